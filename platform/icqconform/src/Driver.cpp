#include "Driver.h"

namespace icqconform {

Driver::~Driver() {
  Finish();
}

bool Driver::Send(const std::string &line) {
  if (!pipe_) return false;
  return std::fputs((line + "\n").c_str(), pipe_) >= 0 && std::fflush(pipe_) == 0;
}

} // namespace icqconform
