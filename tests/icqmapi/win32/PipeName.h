// A local pipe name that no other test, run or process uses: the test's tag, this process's
// id and a counter.
#pragma once

#include <icqproto/SocketPath.h>

#include <windows.h>

#include <atomic>
#include <string>

namespace icqtest {

inline std::string UniquePipeName(const std::string &tag) {
  static std::atomic<int> next{0};
  return std::string(icqproto::kLocalPipePrefix) + "talvane-" + tag + "-" +
         std::to_string(GetCurrentProcessId()) + "-" + std::to_string(next++);
}

} // namespace icqtest
