// The concurrent server on Windows: a pipe instance waits for each next client; the server's
// end wakes the acceptor through an event, and the connections' threads by disconnecting
// their pipes.
#include "../ConcurrentServer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <windows.h>

namespace icqtest {

namespace {

HANDLE Handle(int fd) {
  return reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd));
}

HANDLE NewInstance(const std::string &path) {
  return CreateNamedPipeA(path.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                          PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES,
                          65536, 65536, 0, nullptr);
}

} // namespace

struct ConcurrentServer::Listener {
  HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE waiting = INVALID_HANDLE_VALUE;
};

ConcurrentServer::ConcurrentServer(const std::string &path, Answer answer)
    : answer_(std::move(answer)), path_(path), listener_(std::make_unique<Listener>()) {
  // The first instance is there before the constructor returns, as a bound socket would be.
  listener_->waiting = NewInstance(path_);
  if (listener_->waiting == INVALID_HANDLE_VALUE) ADD_FAILURE() << "cannot listen at " << path;
  acceptor_ = std::thread([this] { Accept(); });
}

ConcurrentServer::~ConcurrentServer() {
  SetEvent(listener_->stop);
  acceptor_.join();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int fd : fds_) {
      DisconnectNamedPipe(Handle(fd));
      CancelIoEx(Handle(fd), nullptr);
    }
  }
  for (auto &t : serving_)
    t.join();
  for (int fd : fds_)
    CloseHandle(Handle(fd));
  CloseHandle(listener_->stop);
}

void ConcurrentServer::Accept() {
  HANDLE connected = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  for (HANDLE pipe = listener_->waiting; pipe != INVALID_HANDLE_VALUE; pipe = NewInstance(path_)) {
    OVERLAPPED io{};
    io.hEvent = connected;
    bool ok = ConnectNamedPipe(pipe, &io) || GetLastError() == ERROR_PIPE_CONNECTED;
    if (!ok && GetLastError() == ERROR_IO_PENDING) {
      const HANDLE events[2] = {connected, listener_->stop};
      DWORD ignored;
      if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0) {
        CancelIoEx(pipe, &io);
        GetOverlappedResult(pipe, &io, &ignored, TRUE);
        CloseHandle(pipe);
        break;
      }
      ok = GetOverlappedResult(pipe, &io, &ignored, FALSE);
    }
    if (!ok) {
      CloseHandle(pipe);
      continue;
    }
    Serve(static_cast<int>(reinterpret_cast<intptr_t>(pipe)), accepted_++);
  }
  CloseHandle(connected);
}

} // namespace icqtest
