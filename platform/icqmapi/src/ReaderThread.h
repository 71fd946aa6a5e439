// The thread that delivers one subscription's notifications, and the ways it ends.
//
// A reader is stopped in one of three ways. By the library itself (a subscription ends or is
// replaced): PrepareEnd(false), then the stop and wake, then Join. When the library is unloaded
// while the reader runs: PrepareEnd(true), the stop and wake, then Unload. When the process
// ends: Abandon, since the thread is gone already.
//
// On Windows a thread that is told to stop by the library holds the library loaded until it
// has left its code, so that an application's FreeLibrary never unmaps code that a reader still
// runs; at unload, which happens under the loader lock that every ending thread needs, Unload
// waits only until the reader has finished its last notification and parked, holding nothing,
// and then ends it without waiting for its end.
#pragma once

#include <cstdint>
#include <memory>

namespace icqmapi {

class ReaderThread {
public:
  ReaderThread();
  // The thread must have been joined, unloaded or abandoned, or never started.
  ~ReaderThread();
  ReaderThread(const ReaderThread &) = delete;
  ReaderThread &operator=(const ReaderThread &) = delete;

  // Runs run(arg) on a thread of its own; false when no thread can be made.
  bool Start(void (*run)(void *), void *arg);
  // Before the thread is told to stop: unloading is whether that happens because the library
  // is being unloaded.
  void PrepareEnd(bool unloading);
  // Waits for the thread to end, after it was told to; never from the thread itself.
  void Join();
  // After PrepareEnd(true) and the stop: returns once the thread calls no notification
  // function and runs none of the library's code any more. From the thread itself it returns
  // at once.
  void Unload();
  // The process is ending and the thread is gone: forgets it.
  void Abandon();

private:
  struct State;
  std::unique_ptr<State> state_;
};

} // namespace icqmapi
