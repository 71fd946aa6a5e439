#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the main job need; with the
# argument "fuzz", also clang and its run time for the libFuzzer preset; with "mingw32", the
# MinGW-w64 i686 cross compilers (POSIX threads) and Wine to run the Windows tests; with "docs",
# Doxygen for the API reference (the target docs).
# Idempotent: when everything is present it prints nothing and changes nothing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  g++-multilib gcc-multilib
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libfltk1.3-dev nlohmann-json3-dev libcli11-dev libedit-dev
  xvfb xauth xdotool x11-apps imagemagick fonts-dejavu-core fonts-dejavu-extra
  clang-format valgrind
)
foreign_arch=""
for configuration in "$@"; do
  case "$configuration" in
  fuzz) packages+=(clang libclang-rt-14-dev) ;;
  docs) packages+=(doxygen) ;;
  mingw32)
    # Wine runs 32-bit programs with its i386 build, hence the foreign architecture.
    packages+=(g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix wine wine32:i386)
    foreign_arch=i386
    ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
if [ -n "$foreign_arch" ] && ! dpkg --print-foreign-architectures | grep -qx "$foreign_arch"; then
  "${sudo_cmd[@]}" dpkg --add-architecture "$foreign_arch"
fi
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
