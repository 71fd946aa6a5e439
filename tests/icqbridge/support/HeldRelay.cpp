#include "HeldRelay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace bridgetest {

namespace {

bool SendAll(int fd, const char *data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

} // namespace

HeldRelay::HeldRelay(const std::string &host, int port) : host_(host), port_(port) {
  listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof(address);
  if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr *>(&address), size) != 0 ||
      ::listen(listen_, 4) != 0 ||
      ::getsockname(listen_, reinterpret_cast<sockaddr *>(&address), &size) != 0 ||
      ::pipe2(wake_, O_CLOEXEC) != 0)
    throw std::runtime_error("the relay cannot listen");
  listenPort_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { Run(); });
}

HeldRelay::~HeldRelay() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  Wake();
  thread_.join();
  for (int fd : {listen_, wake_[0], wake_[1]})
    if (fd >= 0) ::close(fd);
}

void HeldRelay::Hold(bool on) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = on;
  }
  Wake();
}

void HeldRelay::Wake() {
  const char byte = 1;
  (void)!::write(wake_[1], &byte, 1);
}

void HeldRelay::Run() {
  struct Pair {
    int client, server;
    std::string waiting; // from the client, held back
  };
  std::vector<Pair> pairs;
  for (;;) {
    bool held;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stop_) break;
      held = held_;
    }
    for (Pair &p : pairs)
      if (!held && !p.waiting.empty()) {
        SendAll(p.server, p.waiting.data(), p.waiting.size());
        p.waiting.clear();
      }
    std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listen_, POLLIN, 0}};
    for (const Pair &p : pairs) {
      fds.push_back({p.client, POLLIN, 0});
      fds.push_back({p.server, POLLIN, 0});
    }
    if (::poll(fds.data(), fds.size(), -1) < 0) continue;
    char buffer[65536];
    if (fds[0].revents) (void)!::read(wake_[0], buffer, sizeof(buffer));
    {
      // A Hold(true) made while polling holds what came with it.
      std::lock_guard<std::mutex> lock(mutex_);
      held = held_;
    }
    if (fds[1].revents & POLLIN) {
      const int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(static_cast<uint16_t>(port_));
      ::inet_pton(AF_INET, host_.c_str(), &address.sin_addr);
      if (client >= 0 && server >= 0 &&
          ::connect(server, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0) {
        pairs.push_back({client, server, {}});
      } else {
        if (client >= 0) ::close(client);
        if (server >= 0) ::close(server);
      }
      continue; // the poll set has changed
    }
    std::vector<bool> closed(pairs.size(), false);
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      Pair &p = pairs[i];
      for (int side = 0; side < 2 && !closed[i]; ++side) {
        if (!fds[2 + 2 * i + static_cast<std::size_t>(side)].revents) continue;
        const int from = side == 0 ? p.client : p.server;
        const ssize_t n = ::recv(from, buffer, sizeof(buffer), 0);
        if (n <= 0) {
          closed[i] = true;
        } else if (side == 1) {
          closed[i] = !SendAll(p.client, buffer, static_cast<std::size_t>(n));
        } else if (held) {
          p.waiting.append(buffer, static_cast<std::size_t>(n));
        } else {
          closed[i] = !SendAll(p.server, buffer, static_cast<std::size_t>(n));
        }
      }
    }
    for (std::size_t i = pairs.size(); i-- > 0;)
      if (closed[i]) {
        ::close(pairs[i].client);
        ::close(pairs[i].server);
        pairs.erase(pairs.begin() + static_cast<std::ptrdiff_t>(i));
      }
  }
  for (const Pair &p : pairs) {
    ::close(p.client);
    ::close(p.server);
  }
}

} // namespace bridgetest
