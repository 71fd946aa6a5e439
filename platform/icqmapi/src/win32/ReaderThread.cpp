// The reader on Windows. Its thread ends in one of two ways, neither of which returns into the
// library's code once the library may be unmapped:
//  - told to stop by the library, it holds a reference to the library (taken by whoever stops
//    it, outside the loader) and ends with FreeLibraryAndExitThread;
//  - at unload, DllMain holds the loader lock, which a thread needs to end, so it cannot wait
//    for the end. The reader, done with its last notification, signals so and goes into a wait
//    that never ends, in one step, holding no lock; Unload then terminates it. Terminating a
//    thread that waits in the kernel and holds nothing is safe, and it runs no code of any
//    module again; what the run time keeps for the thread (a few hundred bytes) is not freed,
//    once per library freed while subscribed. (An ExitThread queued to it as an asynchronous
//    procedure call would free that too, but under Wine such a wait sometimes returns first.)
#include "../ReaderThread.h"

#include <windows.h>

#include <mutex>

namespace icqmapi {

struct ReaderThread::State {
  void (*run)(void *) = nullptr;
  void *arg = nullptr;
  HANDLE thread = nullptr;
  DWORD id = 0;

  std::mutex mutex;
  HMODULE held = nullptr;  // the reference the thread gives back as it ends; none at unload
  bool unloading = false;  // told to stop by DllMain
  HANDLE parked = nullptr; // set by the thread once done, at unload
  HANDLE never = nullptr;  // never set: what a parked thread waits on until it is terminated

  State() = default;
  // The thread holds the address of its state.
  State(const State &) = delete;
  State &operator=(const State &) = delete;
  ~State() {
    if (thread) CloseHandle(thread);
    if (parked) CloseHandle(parked);
    if (never) CloseHandle(never);
  }

  static DWORD WINAPI Main(void *p) {
    State &s = *static_cast<State *>(p);
    s.run(s.arg);
    HMODULE held;
    bool unloading;
    HANDLE parked, never;
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      held = s.held;
      unloading = s.unloading;
      parked = s.parked;
      never = s.never;
    }
    // From here on s may be gone.
    if (held) FreeLibraryAndExitThread(held, 0);
    if (unloading) SignalObjectAndWait(parked, never, INFINITE, FALSE); // ends by termination
    // Told to stop without a reference to hold (the loader refused one): a plain end.
    return 0;
  }
};

ReaderThread::ReaderThread() : state_(std::make_unique<State>()) {}

ReaderThread::~ReaderThread() = default;

bool ReaderThread::Start(void (*run)(void *), void *arg) {
  State &s = *state_;
  s.run = run;
  s.arg = arg;
  s.parked = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  s.never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!s.parked || !s.never) return false;
  s.thread = CreateThread(nullptr, 0, &State::Main, &s, 0, &s.id);
  return s.thread != nullptr;
}

void ReaderThread::PrepareEnd(bool unloading) {
  State &s = *state_;
  if (!s.thread) return;
  // At unload the loader is busy with this very library: the thread parks instead.
  if (unloading) {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.unloading = true;
    return;
  }
  HMODULE self = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                          reinterpret_cast<LPCWSTR>(&State::Main), &self))
    return;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.held) {
      s.held = self;
      return;
    }
  }
  FreeLibrary(self); // prepared twice: one reference is enough
}

void ReaderThread::Join() {
  State &s = *state_;
  if (!s.thread || s.id == GetCurrentThreadId()) return;
  WaitForSingleObject(s.thread, INFINITE);
  CloseHandle(s.thread);
  s.thread = nullptr;
}

void ReaderThread::Unload() {
  State &s = *state_;
  if (!s.thread) return;
  bool held;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    held = s.held != nullptr;
  }
  // A reader that holds the library ends by itself and gives it back; the reader whose ending
  // unloads the library is the caller.
  if (!held && s.id != GetCurrentThreadId()) {
    WaitForSingleObject(s.parked, INFINITE);
    TerminateThread(s.thread, 0);
  }
  CloseHandle(s.thread);
  s.thread = nullptr;
}

void ReaderThread::Abandon() {
  // The thread and the loader's bookkeeping for it are gone with the process; the state's
  // handles go with it too, and so does the state's memory.
  static_cast<void>(state_.release());
}

} // namespace icqmapi
