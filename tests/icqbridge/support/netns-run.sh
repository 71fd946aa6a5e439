#!/bin/sh
# Runs a test program in a network namespace of its own in which only the loopback interface
# exists and is up, so that prosody, libpurple and the test's peer cannot reach past 127.0.0.1.
# When no such namespace can be made here (user namespaces not permitted, no "ip"), it says why
# and exits with 77, which ctest reports as a skipped test.
#
#   netns-run.sh PROGRAM [ARGS...]
set -u
case " $* " in
*" --gtest_list_tests "*) exec "$@" ;; # listing the tests touches no network
esac
if ! command -v unshare >/dev/null 2>&1; then
  echo "skipped: unshare (util-linux) is not installed, so no private network namespace" >&2
  exit 77
fi
if ! why=$(unshare -rn sh -c 'ip link set lo up' 2>&1); then
  echo "skipped: cannot make a private network namespace with loopback (unshare -rn, ip link set lo up): $why" >&2
  exit 77
fi
exec unshare -rn sh -c 'ip link set lo up && exec "$@"' netns-run "$@"
