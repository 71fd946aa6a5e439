// The socket's place on POSIX systems: a Unix socket in a folder of the user's own.
#include "icqproto/SocketPath.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace icqproto {

std::string DefaultSocketDir() {
  const char *runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime) return std::string(runtime) + "/icqsim";
  return "/tmp/icqsim-" + std::to_string(static_cast<unsigned long>(getuid()));
}

std::string DefaultSocketPath() {
  return DefaultSocketDir() + "/api.sock";
}

// Works on the text alone and does not touch the file system. "/run/a//api.sock" gives "/run/a",
// "/api.sock" gives "/", and "api.sock" gives ".".
std::string SocketDirectory(const std::string &path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // Without the slashes before the name: lstat("link/") would look through a symbolic link.
  while (slash > 0 && path[slash - 1] == '/')
    --slash;
  return slash == 0 ? "/" : path.substr(0, slash);
}

// why is written only on refusal. The folder must already exist, since a failed lstat is a refusal
// too.
bool IsPrivateDirectory(const std::string &dir, std::string &why) {
  struct stat st;
  // lstat rather than stat, so that a symbolic link is seen as itself and not as the folder it
  // points to.
  if (::lstat(dir.c_str(), &st) != 0) {
    why = dir + ": " + std::strerror(errno);
    return false;
  }
  if (S_ISLNK(st.st_mode)) {
    why = dir + ": is a symbolic link, not a folder of your own; remove it";
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    why = dir + ": is not a folder; remove it";
    return false;
  }
  const uid_t me = ::geteuid();
  // The mask 077 covers all group and other bits: 0700 passes, while 0750 leaves 050 and is
  // refused.
  if (st.st_uid != me || (st.st_mode & 077) != 0) {
    // Four octal digits and the terminator fit, as the mask 07777 allows no more digits.
    char mode[8];
    std::snprintf(mode, sizeof(mode), "%04o", static_cast<unsigned>(st.st_mode & 07777));
    why = dir + ": owned by uid " + std::to_string(st.st_uid) + " with mode " + mode +
          "; the socket's folder must be yours (uid " + std::to_string(me) +
          ") and closed to others (mode 0700). " +
          (st.st_uid != me ? "Another user may have created it: remove it, or "
                           : "Run chmod 0700 on it, or ") +
          "choose another socket with --socket or " + kSocketEnv;
    return false;
  }
  return true;
}

} // namespace icqproto
