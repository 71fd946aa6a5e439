// The raw client on a named pipe, with overlapped reads so that a read can time out.
#include "support/RawClient.h"
#include "Pipe.h"

#include <windows.h>

namespace icqtest {

HANDLE OpenPipe(const std::string &path) {
  // Only a busy pipe is tried again, at most 20 times with waits of up to 100 ms, so about two
  // seconds in all. A successful wait reserves nothing: another client can take the instance
  // first, and the next open then finds the pipe busy again.
  for (int tries = 0; tries < 20; ++tries) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED, nullptr);
    if (h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_PIPE_BUSY) return h;
    WaitNamedPipeA(path.c_str(), 100);
  }
  return INVALID_HANDLE_VALUE;
}

struct RawClient::Native {
  HANDLE pipe = INVALID_HANDLE_VALUE;
  HANDLE event = nullptr;
};

RawClient::RawClient(const std::string &address) : native_(std::make_unique<Native>()) {
  native_->pipe = OpenPipe(address);
  // One manual-reset event serves both Write and Fill, since each finishes or cancels its
  // operation before it returns.
  native_->event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
}

RawClient::~RawClient() {
  Close();
  if (native_->event) CloseHandle(native_->event);
}

bool RawClient::Connected() const {
  return native_->pipe != INVALID_HANDLE_VALUE;
}

bool RawClient::Write(const std::vector<uint8_t> &bytes) {
  std::size_t done = 0;
  while (Connected() && done < bytes.size()) {
    OVERLAPPED ov{};
    ov.hEvent = native_->event;
    DWORD n = 0;
    // Started and already finished writes both go on to GetOverlappedResult, which gives the byte
    // count.
    if (!WriteFile(native_->pipe, bytes.data() + done, static_cast<DWORD>(bytes.size() - done),
                   nullptr, &ov) &&
        GetLastError() != ERROR_IO_PENDING)
      return false;
    if (!GetOverlappedResult(native_->pipe, &ov, &n, TRUE)) return false;
    done += n;
  }
  return Connected();
}

RawClient::Got RawClient::Fill(std::chrono::milliseconds timeout) {
  if (!Connected()) return Got::HangUp;
  uint8_t buf[65536];
  OVERLAPPED ov{};
  ov.hEvent = native_->event;
  DWORD n = 0;
  if (!ReadFile(native_->pipe, buf, sizeof(buf), nullptr, &ov) &&
      GetLastError() != ERROR_IO_PENDING)
    return Got::HangUp;
  if (WaitForSingleObject(native_->event, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) {
    // buf and ov live on this stack frame, so the wait for the cancelled read to finish must come
    // before the return; until then the system may still write to them.
    CancelIoEx(native_->pipe, &ov);
    // What came before the cancel still counts.
    if (GetOverlappedResult(native_->pipe, &ov, &n, TRUE) && n > 0) {
      buffer_.insert(buffer_.end(), buf, buf + n);
      return Got::Data;
    }
    return Got::Nothing;
  }
  // The event is already signalled, so there is no need to wait here; failure means the read ended
  // with an error, such as a closed pipe.
  if (!GetOverlappedResult(native_->pipe, &ov, &n, FALSE)) return Got::HangUp;
  buffer_.insert(buffer_.end(), buf, buf + n);
  return Got::Data;
}

void RawClient::Close() {
  if (Connected()) CloseHandle(native_->pipe);
  native_->pipe = INVALID_HANDLE_VALUE;
}

} // namespace icqtest
