// Starting the driver on POSIX systems: /bin/sh -c COMMAND, its input a pipe from the kit.
#include "../Driver.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/wait.h>

namespace icqconform {

bool Driver::Start(const std::string &command, std::string &why) {
  // A driver that has gone must not end the kit when it writes the next request.
  std::signal(SIGPIPE, SIG_IGN);
  pipe_ = ::popen(command.c_str(), "w");
  if (!pipe_) why = "cannot start the driver: " + std::string(std::strerror(errno));
  return pipe_ != nullptr;
}

int Driver::Finish() {
  if (!pipe_) return -1;
  Send("quit");
  const int status = ::pclose(pipe_);
  pipe_ = nullptr;
  return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace icqconform
