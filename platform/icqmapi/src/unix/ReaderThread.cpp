// The reader on POSIX systems: a plain thread, joined at unload as at any other end.
#include "../ReaderThread.h"

#include <system_error>
#include <thread>

namespace icqmapi {

struct ReaderThread::State {
  std::thread thread;
};

ReaderThread::ReaderThread() : state_(std::make_unique<State>()) {}

ReaderThread::~ReaderThread() = default;

bool ReaderThread::Start(void (*run)(void *), void *arg) {
  try {
    state_->thread = std::thread(run, arg);
  } catch (const std::system_error &) {
    return false;
  }
  return true;
}

void ReaderThread::PrepareEnd(bool) {}

void ReaderThread::Join() {
  if (state_->thread.joinable()) state_->thread.join();
}

void ReaderThread::Unload() {
  std::thread &thread = state_->thread;
  if (!thread.joinable()) return;
  // A reader that unloads the library itself (exit called from a handler) cannot join itself;
  // it is let go instead.
  if (thread.get_id() == std::this_thread::get_id())
    thread.detach();
  else
    thread.join();
}

void ReaderThread::Abandon() {
  if (state_->thread.joinable()) state_->thread.detach();
}

} // namespace icqmapi
