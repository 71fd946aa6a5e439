// The transport on Windows: a local named pipe in byte mode, opened for overlapped I/O so that
// every read and write waits for its deadline or for Shutdown, whichever comes first.
#include "../Transport.h"
#include "../Diagnostics.h"
#include "ServerCheck.h"

#include <icqproto/SocketPath.h>

#include <windows.h>

#include <algorithm>
#include <atomic>

namespace icqmapi {

namespace {

// The most that one ReadFile or WriteFile is asked to move.
constexpr std::size_t kMaxTransfer = 1u << 20;

// What is left of deadline in milliseconds, rounded up; INFINITE for no deadline.
DWORD Remaining(Deadline deadline) {
  if (deadline == kNoDeadline) return INFINITE;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return static_cast<DWORD>(std::min<long long>(left, INFINITE - 1));
}

// What failed, with the system's error code.
std::string Error(const char *what) {
  return std::string(what) + " (error " + std::to_string(GetLastError()) + ")";
}

class Handle {
public:
  explicit Handle(HANDLE h = nullptr) : h_(h) {}
  ~Handle() {
    if (h_ && h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  Handle(const Handle &) = delete;
  Handle &operator=(const Handle &) = delete;
  HANDLE get() const { return h_; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  explicit operator bool() const { return h_ && h_ != INVALID_HANDLE_VALUE; }

private:
  HANDLE h_;
};

class PipeTransport final : public Transport {
public:
  explicit PipeTransport(HANDLE pipe)
      : pipe_(pipe), read_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
        write_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
        stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

  bool Usable() const { return pipe_ && read_ && write_ && stop_; }

  bool Write(const uint8_t *data, std::size_t size, Deadline deadline) override {
    std::size_t done = 0;
    while (done < size) {
      DWORD n = 0;
      if (!Transfer(false, const_cast<uint8_t *>(data + done),
                    static_cast<DWORD>(std::min(size - done, kMaxTransfer)), n, deadline) ||
          n == 0)
        return false;
      done += n;
    }
    return true;
  }

  bool Read(uint8_t *data, std::size_t size, std::size_t &count, Deadline deadline) override {
    DWORD n = 0;
    if (!Transfer(true, data, static_cast<DWORD>(std::min(size, kMaxTransfer)), n, deadline) ||
        n == 0)
      return false;
    count += n;
    return true;
  }

  void Shutdown() override {
    stopped_ = true;
    SetEvent(stop_.get());
  }

private:
  // The flag spares each transfer a look at the event; a transfer that starts just before
  // Shutdown still sees the event in its wait.
  bool Stopped() const { return stopped_.load(); }

  // One overlapped ReadFile or WriteFile, waited for until the deadline or Shutdown; an I/O
  // still pending then is cancelled, and finished, before the buffer is given back.
  bool Transfer(bool reading, uint8_t *data, DWORD size, DWORD &done, Deadline deadline) {
    if (Stopped()) return false;
    const DWORD wait = Remaining(deadline);
    if (wait == 0) return TimedOut(reading);
    OVERLAPPED io{};
    io.hEvent = reading ? read_.get() : write_.get();
    const BOOL started = reading ? ReadFile(pipe_.get(), data, size, nullptr, &io)
                                 : WriteFile(pipe_.get(), data, size, nullptr, &io);
    if (!started) {
      if (GetLastError() != ERROR_IO_PENDING) return Broken(reading);
      const HANDLE events[2] = {io.hEvent, stop_.get()};
      const DWORD woken = WaitForMultipleObjects(2, events, FALSE, wait);
      if (woken != WAIT_OBJECT_0) {
        CancelIoEx(pipe_.get(), &io);
        GetOverlappedResult(pipe_.get(), &io, &done, TRUE);
        return woken == WAIT_TIMEOUT && TimedOut(reading);
      }
    }
    return GetOverlappedResult(pipe_.get(), &io, &done, FALSE) || Broken(reading);
  }

  // Note why a transfer failed; false.
  static bool TimedOut(bool reading) {
    NoteFailure(reading ? "timed out waiting for the client's answer"
                        : "timed out sending to the client: it reads nothing");
    return false;
  }
  static bool Broken(bool reading) {
    const DWORD error = GetLastError();
    NoteFailure(
        error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA || error == ERROR_PIPE_NOT_CONNECTED
            ? std::string("the client closed the connection")
            : Error(reading ? "reading from the client failed" : "writing to the client failed"));
    return false;
  }

  Handle pipe_, read_, write_, stop_;
  std::atomic<bool> stopped_{false};
};

} // namespace

std::unique_ptr<Transport> Transport::Connect(const std::string &path, Deadline deadline) {
  // Only a pipe on this machine: a name of a file or a device would be written to, another
  // machine's pipe or share would carry the calls off it.
  if (!icqproto::IsLocalPipeName(path) || path.find('\0') != std::string::npos) {
    NoteFailure("\"" + path +
                "\" is no local pipe name (\\\\.\\pipe\\NAME, without \"\\..\\\", UNC or a second "
                "\"\\\\\")");
    return nullptr;
  }
  HANDLE pipe;
  for (;;) {
    // SECURITY_IDENTIFICATION: the server may learn who calls, never act as the caller.
    pipe = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                       nullptr);
    if (pipe != INVALID_HANDLE_VALUE) break;
    // No pipe of that name fails at once. A pipe whose instances are all taken has a server,
    // which makes the next instance soon: that is worth waiting for, within the deadline.
    const DWORD error = GetLastError();
    if (error != ERROR_PIPE_BUSY) {
      NoteFailure(error == ERROR_FILE_NOT_FOUND ? "no client is listening at " + path
                  : error == ERROR_ACCESS_DENIED
                      ? "the pipe " + path + " is not open to this user (access denied)"
                      : Error(("cannot open " + path).c_str()));
      return nullptr;
    }
    const DWORD wait = Remaining(deadline);
    if (wait == 0 || wait == INFINITE ||
        (!WaitNamedPipeA(path.c_str(), wait) && GetLastError() != ERROR_SEM_TIMEOUT)) {
      NoteFailure("every instance of " + path + " stayed busy for the call's time");
      return nullptr;
    }
  }
  Handle opened(pipe);
  if (GetFileType(pipe) != FILE_TYPE_PIPE) {
    NoteFailure(path + " is not a pipe");
    return nullptr;
  }
  if (!ServerIsOurs(pipe, path)) return nullptr;
  auto transport = std::make_unique<PipeTransport>(opened.release());
  if (!transport->Usable()) {
    NoteFailure(Error("cannot make the transfer events"));
    return nullptr;
  }
  return transport;
}

} // namespace icqmapi
