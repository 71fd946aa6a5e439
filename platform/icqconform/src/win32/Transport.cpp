// The kit's connection on Windows: a client end of the server's named pipe in byte mode.
#include "../Transport.h"

#include <windows.h>

#include <thread>

namespace icqconform {

namespace {

// The system's messages end in a line break, which would split the line they are put into, so
// trailing breaks and blanks are cut. For an error without a message the zeroed buffer stays empty
// and the number is given instead.
std::string ErrorText(DWORD error) {
  char text[256] = {};
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                 text, sizeof(text), nullptr);
  std::string s(text);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' '))
    s.pop_back();
  return s.empty() ? "error " + std::to_string(error) : s;
}

} // namespace

Transport::~Transport() {
  Close();
}

bool Transport::Open(const std::string &path, std::chrono::milliseconds wait, std::string &why) {
  Close();
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    // SECURITY_IDENTIFICATION lets the pipe's server learn who the client is but not act in its
    // name; it counts only together with SECURITY_SQOS_PRESENT.
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      pipe_ = h;
      return true;
    }
    const DWORD error = GetLastError();
    // The deadline is looked at after an attempt, so even a wait of 0 tries once.
    if ((error != ERROR_FILE_NOT_FOUND && error != ERROR_PIPE_BUSY) ||
        std::chrono::steady_clock::now() >= deadline) {
      why = path + ": " + ErrorText(error);
      return false;
    }
    // WaitNamedPipe returns at once when the pipe does not exist, so that case sleeps instead. Its
    // result is not needed: the next CreateFile decides.
    if (error == ERROR_PIPE_BUSY)
      WaitNamedPipeA(path.c_str(), 50);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool Transport::Write(const uint8_t *data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    DWORD n = 0;
    // At most 1 MiB a call, which also keeps the size within a DWORD.
    const DWORD chunk = static_cast<DWORD>(size - done > (1u << 20) ? (1u << 20) : size - done);
    if (!WriteFile(pipe_, data + done, chunk, &n, nullptr) || n == 0) return false;
    done += n;
  }
  return true;
}

long Transport::Read(uint8_t *data, std::size_t size, std::chrono::milliseconds timeout) {
  if (!pipe_) return -1;
  // A byte-mode pipe has no wait with a timeout short of overlapped I/O; the kit is no
  // benchmark, so it looks every millisecond.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    DWORD available = 0;
    if (!PeekNamedPipe(pipe_, nullptr, 0, nullptr, &available, nullptr)) return -1;
    if (available > 0) {
      DWORD n = 0;
      // Asks for no more than has already arrived, so ReadFile does not block beyond the timeout.
      const DWORD want = static_cast<DWORD>(available < size ? available : size);
      if (!ReadFile(pipe_, data, want, &n, nullptr) || n == 0) return -1;
      return static_cast<long>(n);
    }
    // Comes after the look at the pipe, so a timeout of 0 still takes what is waiting.
    if (std::chrono::steady_clock::now() >= deadline) return 0;
    Sleep(1);
  }
}

void Transport::Close() {
  if (pipe_) CloseHandle(pipe_);
  pipe_ = nullptr;
}

bool Transport::IsOpen() const {
  return pipe_ != nullptr;
}

} // namespace icqconform
