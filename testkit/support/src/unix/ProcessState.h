// What ChildProcess keeps of a child on Linux.
#pragma once

#include <testsupport/ChildProcess.h>

#include <mutex>

#include <sys/types.h>

namespace testsupport {

struct ChildProcess::Native {
  pid_t pid = -1;
  std::mutex mutex; // guards the reaping
  bool reaped = false;
  int status = 0;
};

} // namespace testsupport
