// The fake server on Windows: a local named pipe in byte mode. One instance always waits for
// the next client while a script runs, so that a client connecting then is kept waiting (as by
// a socket's backlog) rather than told that nobody listens.
#include "../FakeServer.h"
#include "Pipe.h"

#include <windows.h>

#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace icqtest {

namespace {

constexpr DWORD kBufferSize = 64u << 10;

HANDLE FromInt(int fd) {
  return reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd));
}

int ToInt(HANDLE h) {
  return static_cast<int>(reinterpret_cast<intptr_t>(h));
}

// One event per thread for the helpers' overlapped I/O, which each wait for their own.
HANDLE ThreadEvent() {
  struct Event {
    HANDLE h = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ~Event() { CloseHandle(h); }
  };
  thread_local Event event;
  return event.h;
}

// One overlapped read or write on h, waited for without end; a server that stops cancels it.
bool Transfer(HANDLE h, bool reading, uint8_t *data, DWORD size, DWORD &done) {
  OVERLAPPED io{};
  io.hEvent = ThreadEvent();
  const BOOL started =
      reading ? ReadFile(h, data, size, nullptr, &io) : WriteFile(h, data, size, nullptr, &io);
  if (!started && GetLastError() != ERROR_IO_PENDING) return false;
  return GetOverlappedResult(h, &io, &done, TRUE) != FALSE;
}

} // namespace

struct FakeServer::Listener {
  std::string path;
  HANDLE stop = nullptr;
  HANDLE waiting = INVALID_HANDLE_VALUE; // the instance the next client connects to
  std::mutex mutex;
  HANDLE current = nullptr;
  bool stopping = false;
  std::thread thread;

  HANDLE NewInstance(bool first) {
    return CreateNamedPipeA(
        path.c_str(),
        PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
        PIPE_UNLIMITED_INSTANCES, kBufferSize, kBufferSize, 0, nullptr);
  }

  // Waits for a client on the waiting instance; false when the server stops first.
  bool Accept() {
    OVERLAPPED io{};
    io.hEvent = ThreadEvent();
    if (ConnectNamedPipe(waiting, &io)) return true;
    switch (GetLastError()) {
    case ERROR_PIPE_CONNECTED: // the client came before the call
      return true;
    case ERROR_IO_PENDING:
      break;
    default:
      return false;
    }
    const HANDLE events[2] = {io.hEvent, stop};
    if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0) {
      CancelIoEx(waiting, &io);
      DWORD ignored;
      GetOverlappedResult(waiting, &io, &ignored, TRUE);
      return false;
    }
    DWORD ignored;
    return GetOverlappedResult(waiting, &io, &ignored, FALSE) != FALSE;
  }

  void Serve(FakeServer &server) {
    while (WaitForSingleObject(stop, 0) != WAIT_OBJECT_0) {
      if (!Accept()) {
        if (WaitForSingleObject(stop, 0) == WAIT_OBJECT_0) return;
        // A client that came and went at once: the instance is started over.
        DisconnectNamedPipe(waiting);
        continue;
      }
      HANDLE connection = waiting;
      waiting = NewInstance(false);
      ++server.connections_;
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (stopping) {
          CloseHandle(connection);
          return;
        }
        current = connection;
      }
      server.script_(ToInt(connection));
      {
        std::lock_guard<std::mutex> lock(mutex);
        current = nullptr;
      }
      // The client still reads what the script wrote before the end.
      CloseHandle(connection);
      if (waiting == INVALID_HANDLE_VALUE) return;
    }
  }
};

FakeServer::FakeServer(std::string path, Script script)
    : script_(std::move(script)), listener_(std::make_unique<Listener>()) {
  Listener &l = *listener_;
  l.path = std::move(path);
  l.stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  l.waiting = l.NewInstance(true);
  if (!l.stop || l.waiting == INVALID_HANDLE_VALUE)
    throw std::runtime_error("the fake server cannot listen at " + l.path + " (error " +
                             std::to_string(GetLastError()) + ")");
  l.thread = std::thread(&Listener::Serve, &l, std::ref(*this));
}

FakeServer::~FakeServer() {
  Listener &l = *listener_;
  SetEvent(l.stop);
  // A script blocked on a connection that the library keeps open is woken by its end: the
  // disconnect fails every later read and write, the cancel the one in progress.
  {
    std::lock_guard<std::mutex> lock(l.mutex);
    l.stopping = true;
    if (l.current) {
      DisconnectNamedPipe(l.current);
      CancelIoEx(l.current, nullptr);
    }
  }
  l.thread.join();
  if (l.waiting != INVALID_HANDLE_VALUE) CloseHandle(l.waiting);
  CloseHandle(l.stop);
}

int ConnectRaw(const std::string &path) {
  HANDLE h = OpenPipe(path);
  return h == INVALID_HANDLE_VALUE ? -1 : ToInt(h);
}

void CloseRaw(int fd) {
  CloseHandle(FromInt(fd));
}

bool FakeServer::ReadBytes(int fd, uint8_t *data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    DWORD n = 0;
    if (!Transfer(FromInt(fd), true, data + done, static_cast<DWORD>(size - done), n) || n == 0)
      return false;
    done += n;
  }
  return true;
}

bool FakeServer::WriteBytes(int fd, const std::vector<uint8_t> &bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD n = 0;
    if (!Transfer(FromInt(fd), false, const_cast<uint8_t *>(bytes.data() + done),
                  static_cast<DWORD>(bytes.size() - done), n) ||
        n == 0)
      return false;
    done += n;
  }
  return true;
}

void FakeServer::WaitForHangUp(int fd) {
  uint8_t buf[256];
  DWORD n = 0;
  while (Transfer(FromInt(fd), true, buf, sizeof(buf), n) && n > 0) {
  }
}

} // namespace icqtest
