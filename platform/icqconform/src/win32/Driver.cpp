// Starting the driver on Windows: cmd /c COMMAND, its input a pipe from the kit.
#include "../Driver.h"

#include <cerrno>
#include <cstring>

namespace icqconform {

bool Driver::Start(const std::string &command, std::string &why) {
  pipe_ = ::_popen(command.c_str(), "wb");
  if (!pipe_) why = "cannot start the driver: " + std::string(std::strerror(errno));
  return pipe_ != nullptr;
}

int Driver::Finish() {
  if (!pipe_) return -1;
  Send("quit");
  const int status = ::_pclose(pipe_);
  pipe_ = nullptr;
  return status;
}

} // namespace icqconform
