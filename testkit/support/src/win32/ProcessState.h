// What ChildProcess keeps of a child on Windows.
#pragma once

#include <testsupport/ChildProcess.h>

#include <mutex>

#include <windows.h>

namespace testsupport {

struct ChildProcess::Native {
  HANDLE process = nullptr;
  DWORD id = 0;
  std::mutex mutex; // guards the exit code
  bool ended = false;
  DWORD code = 0;

  Native() = default;
  Native(const Native &) = delete;
  Native &operator=(const Native &) = delete;
  ~Native() {
    if (process) ::CloseHandle(process);
  }
};

} // namespace testsupport
