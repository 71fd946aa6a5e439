// A client that serves every connection on a thread of its own, each request answered by
// answer(connection number) with the value it returns; the FakeServer serves one connection
// at a time and so cannot show calls side by side. It listens on a socket's path, or on
// Windows a pipe's name; the platform's half is in unix/ or win32/ConcurrentServer.cpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace icqtest {

class ConcurrentServer {
public:
  using Answer = std::function<int32_t(int connection)>;

  // Listens at path before it returns, as a bound socket does; a failure to listen fails the
  // running test.
  ConcurrentServer(const std::string &path, Answer answer);
  ~ConcurrentServer();
  ConcurrentServer(const ConcurrentServer &) = delete;
  ConcurrentServer &operator=(const ConcurrentServer &) = delete;

  int Accepted() const { return accepted_.load(); }
  int MostOpenAtOnce() const { return most_.load(); }

private:
  // The platform's listening end.
  struct Listener;

  void Accept();
  // A connection is an int, as in FakeServer: a socket, or the value of a pipe's handle.
  void Serve(int fd, int number);
  void Served(int fd, int number);

  Answer answer_;
  std::string path_;
  std::unique_ptr<Listener> listener_;
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<int> fds_;
  std::vector<std::thread> serving_;
  std::atomic<int> accepted_{0}, open_{0}, most_{0};
};

} // namespace icqtest
