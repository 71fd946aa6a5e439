#include "icqproto/Listen.h"

#include "icqproto/SocketPath.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace icqproto {

namespace {

bool FillAddress(const std::string &path, sockaddr_un &addr) {
  addr = {};
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof(addr.sun_path)) return false;
  std::memcpy(addr.sun_path, path.data(), path.size());
  return true;
}

// The socket's folder is the only guard against other users reaching the socket before the
// peer check, so it must be the user's own and closed to everybody else.
bool PrepareDirectory(const std::string &dir, std::string &error) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    error = dir + ": cannot create the socket's folder: " + std::strerror(errno);
    return false;
  }
  if (!IsPrivateDirectory(dir, error)) {
    error += "; refusing to listen there";
    return false;
  }
  return true;
}

} // namespace

int ListenOnSocket(const std::string &path, const std::string &others, std::string &error,
                   int backlog) {
  sockaddr_un addr;
  if (!FillAddress(path, addr)) {
    error = path + ": not a usable socket path (empty, or longer than " +
            std::to_string(sizeof(addr.sun_path) - 1) + " bytes)";
    return -1;
  }
  if (!PrepareDirectory(SocketDirectory(path), error)) return -1;

  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      error = path + ": exists and is not a socket";
      return -1;
    }
    // Without blocking: a listener whose queue is full (stopped, or swamped) would keep a
    // blocking connect waiting for as long as it stays so.
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int probed = ::connect(probe, reinterpret_cast<sockaddr *>(&addr), sizeof(addr));
    const int probeErrno = errno;
    ::close(probe);
    if (probed == 0) {
      error = path + ": is in use by " + others;
      return -1;
    }
    if (probeErrno == EAGAIN || probeErrno == EINPROGRESS) {
      error = path + ": is in use by " + others +
              ", which takes no connections now (stopped, or its queue of connections is full)";
      return -1;
    }
    // Left behind by a server that was killed.
    if (probeErrno == ECONNREFUSED) ::unlink(path.c_str());
  }

  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listener < 0) {
    error = path + ": cannot listen: " + std::strerror(errno);
    return -1;
  }
  const mode_t old = ::umask(0177);
  const int bound = ::bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof(addr));
  const int bindErrno = errno;
  ::umask(old);
  if (bound != 0) {
    error = path + (bindErrno == EADDRINUSE
                        ? ": is in use by " + others
                        : std::string(": cannot listen: ") + std::strerror(bindErrno));
    ::close(listener);
    return -1;
  }
  ::chmod(path.c_str(), 0600);
  if (::listen(listener, backlog) != 0) {
    error = path + ": cannot listen: " + std::strerror(errno);
    ::close(listener);
    ::unlink(path.c_str());
    return -1;
  }
  return listener;
}

} // namespace icqproto
