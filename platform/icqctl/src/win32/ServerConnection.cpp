// Windows: a local named pipe served by a process of the same user, every transfer
// overlapped and bounded.
#include "../ServerConnection.h"

#include <icqproto/SocketPath.h>

#include <windows.h>

namespace icqctl {

namespace {

// How long the server has to take the hello and answer it.
constexpr DWORD kWaitMilliseconds = 5000;

// Reads the thread's last error, so it has to come before another Windows call replaces it.
std::string LastError(const char *what) {
  return std::string(what) + ": Windows error " + std::to_string(GetLastError());
}

// Owns both handles. One event is enough, because Transfer does not return while its transfer is
// still under way.
class PipeConnection final : public ServerConnection {
public:
  PipeConnection(HANDLE pipe, HANDLE event) : pipe_(pipe), event_(event) {}
  PipeConnection(const PipeConnection &) = delete;
  PipeConnection &operator=(const PipeConnection &) = delete;
  ~PipeConnection() override {
    CloseHandle(event_);
    CloseHandle(pipe_);
  }

  bool Write(const uint8_t *data, std::size_t size, std::string &why) override {
    // The cast lets both directions share Transfer; WriteFile only reads the bytes.
    return Transfer(false, const_cast<uint8_t *>(data), size, why);
  }

  bool Read(uint8_t *data, std::size_t size, std::string &why) override {
    return Transfer(true, data, size, why);
  }

private:
  // Repeats until all size bytes have moved, waiting up to kWaitMilliseconds for each part.
  bool Transfer(bool reading, uint8_t *data, std::size_t size, std::string &why) {
    for (std::size_t done = 0; done < size;) {
      // Windows uses this structure until the transfer ends, and it lies on the stack, so no path
      // may leave the loop with a transfer pending.
      OVERLAPPED io{};
      io.hEvent = event_;
      const auto part = static_cast<DWORD>(size - done);
      DWORD n = 0;
      const BOOL started = reading ? ReadFile(pipe_, data + done, part, nullptr, &io)
                                   : WriteFile(pipe_, data + done, part, nullptr, &io);
      // ERROR_IO_PENDING is no failure: the transfer has begun and will signal the event.
      if (!started && GetLastError() != ERROR_IO_PENDING) {
        why = GetLastError() == ERROR_BROKEN_PIPE ? "it hung up without answering the greeting"
                                                  : LastError(reading ? "ReadFile" : "WriteFile");
        return false;
      }
      if (!started && WaitForSingleObject(event_, kWaitMilliseconds) != WAIT_OBJECT_0) {
        // Cancelling is only a request. The call after it waits, with TRUE, until the transfer has
        // really ended and io and data are no longer in use.
        CancelIoEx(pipe_, &io);
        GetOverlappedResult(pipe_, &io, &n, TRUE);
        why = "no answer to the greeting within " + std::to_string(kWaitMilliseconds / 1000) + " s";
        return false;
      }
      // Fetches the byte count, whether the transfer ended at once or after the wait. A count of 0
      // has to end the loop, as done would never advance.
      if (!GetOverlappedResult(pipe_, &io, &n, FALSE) || n == 0) {
        why = "it hung up without answering the greeting";
        return false;
      }
      done += n;
    }
    return true;
  }

  HANDLE pipe_, event_;
};

} // namespace

std::unique_ptr<ServerConnection> ServerConnection::Open(const std::string &path,
                                                         std::string &why) {
  // A zero byte is refused because c_str() would end there, and the name opened would be shorter
  // than the name checked.
  if (!icqproto::IsLocalPipeName(path) || path.find('\0') != std::string::npos) {
    why = "it is no local pipe name (\\\\.\\pipe\\...)";
    return nullptr;
  }
  HANDLE pipe;
  for (;;) {
    // The identification level lets the server learn who the client is but not act as that user;
    // it counts only together with SECURITY_SQOS_PRESENT.
    pipe = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                       nullptr);
    if (pipe != INVALID_HANDLE_VALUE) break;
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) {
      why = "no pipe of that name exists";
      return nullptr;
    }
    // When every instance is busy, wait for one and try again. Another client may take it first,
    // hence the loop.
    if (error != ERROR_PIPE_BUSY || !WaitNamedPipeA(path.c_str(), kWaitMilliseconds)) {
      why = LastError("opening the pipe");
      return nullptr;
    }
  }
  // Manual reset, so it stays signalled after the wait in Transfer; the next ReadFile or WriteFile
  // clears it.
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!event) {
    why = LastError("CreateEvent");
    CloseHandle(pipe);
    return nullptr;
  }
  // Takes over both handles, so the returns below close nothing themselves.
  auto connection = std::make_unique<PipeConnection>(pipe, event);
  // The pipe's file system names the server's process; where it does not (Wine gives 0)
  // there is nothing to check.
  ULONG server = 0;
  if (GetFileType(pipe) != FILE_TYPE_PIPE || !GetNamedPipeServerProcessId(pipe, &server)) {
    why = "it is no pipe with a server";
    return nullptr;
  }
  if (server != 0) {
    const std::string theirs = icqproto::ProcessUserSid(server);
    // An empty answer is refused by itself, so that two failed lookups do not count as the same
    // user.
    if (theirs.empty() || theirs != icqproto::CurrentUserSid()) {
      why = "the server runs as another user" + (theirs.empty() ? "" : " (" + theirs + ")");
      return nullptr;
    }
  }
  return connection;
}

} // namespace icqctl
