// The transport on Windows: a local named pipe in byte mode, opened for overlapped I/O so that
// every read and write waits for its deadline or for Shutdown, whichever comes first.
#include "../Transport.h"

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
    if (wait == 0) return false;
    OVERLAPPED io{};
    io.hEvent = reading ? read_.get() : write_.get();
    const BOOL started = reading ? ReadFile(pipe_.get(), data, size, nullptr, &io)
                                 : WriteFile(pipe_.get(), data, size, nullptr, &io);
    if (!started) {
      if (GetLastError() != ERROR_IO_PENDING) return false;
      const HANDLE events[2] = {io.hEvent, stop_.get()};
      if (WaitForMultipleObjects(2, events, FALSE, wait) != WAIT_OBJECT_0) {
        CancelIoEx(pipe_.get(), &io);
        GetOverlappedResult(pipe_.get(), &io, &done, TRUE);
        return false;
      }
    }
    return GetOverlappedResult(pipe_.get(), &io, &done, FALSE);
  }

  Handle pipe_, read_, write_, stop_;
  std::atomic<bool> stopped_{false};
};

// Whether the process serving pipe runs as the same user as this one. The pipe's file system
// names the server's process; where it does not (Wine gives 0) there is nothing to check.
bool ServedBySameUser(HANDLE pipe) {
  ULONG server = 0;
  if (!GetNamedPipeServerProcessId(pipe, &server)) return false;
  if (server == 0) return true;
  const std::string theirs = icqproto::ProcessUserSid(server);
  return !theirs.empty() && theirs == icqproto::CurrentUserSid();
}

} // namespace

std::unique_ptr<Transport> Transport::Connect(const std::string &path, Deadline deadline) {
  // Only a pipe on this machine: a name of a file or a device would be written to, another
  // machine's pipe would carry the calls off it.
  if (!icqproto::IsLocalPipeName(path) || path.find('\0') != std::string::npos) return nullptr;
  HANDLE pipe;
  for (;;) {
    // SECURITY_IDENTIFICATION: the server may learn who calls, never act as the caller.
    pipe = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                       nullptr);
    if (pipe != INVALID_HANDLE_VALUE) break;
    // No pipe of that name fails at once. A pipe whose instances are all taken has a server,
    // which makes the next instance soon: that is worth waiting for, within the deadline.
    if (GetLastError() != ERROR_PIPE_BUSY) return nullptr;
    const DWORD wait = Remaining(deadline);
    if (wait == 0 || wait == INFINITE) return nullptr;
    if (!WaitNamedPipeA(path.c_str(), wait) && GetLastError() != ERROR_SEM_TIMEOUT) return nullptr;
  }
  Handle opened(pipe);
  if (GetFileType(pipe) != FILE_TYPE_PIPE || !ServedBySameUser(pipe)) return nullptr;
  auto transport = std::make_unique<PipeTransport>(opened.release());
  if (!transport->Usable()) return nullptr;
  return transport;
}

} // namespace icqmapi
