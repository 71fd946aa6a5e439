// A storm of notifications: a thread of its own keeps icqsim raising events through its
// console until the storm is destroyed.
#pragma once

#include <testsupport/ChildProcess.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

namespace icqtest {

// Waits up to 5 s for done to hold; false when it never did.
inline bool WaitUntil(const std::function<bool()> &done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

class NotificationStorm {
public:
  explicit NotificationStorm(testsupport::ChildProcess &sim)
      : sim_(sim), thread_([this] { Run(); }) {}
  ~NotificationStorm() {
    stop_ = true;
    thread_.join();
  }
  NotificationStorm(const NotificationStorm &) = delete;
  NotificationStorm &operator=(const NotificationStorm &) = delete;

  // True once icqsim stopped answering the storm's commands.
  bool Broken() const { return broken_.load(); }

private:
  // Commands go in batches, each closed by a file with a name of its own that icqsim echoes;
  // waiting for that echo before the next batch keeps icqsim's input from piling up, while
  // the batch itself arrives faster than a subscriber handles it. The storm's thread is the
  // only one that waits on icqsim's output while it runs.
  void Run() {
    const std::string commands = "dock 3\nnotify 0 int 1\nfile storm.txt\n";
    try {
      for (long batch = 0; !stop_.load(); ++batch) {
        std::string lines;
        for (int i = 0; i < 20; ++i)
          lines += commands;
        const std::string marker = "end of batch " + std::to_string(batch);
        sim_.Send(lines + "file " + marker);
        if (!sim_.WaitForLine("file \"" + marker + "\"")) throw std::runtime_error("no echo");
      }
    } catch (const std::exception &) {
      broken_ = true;
    }
  }

  testsupport::ChildProcess &sim_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> broken_{false};
  std::thread thread_;
};

} // namespace icqtest
