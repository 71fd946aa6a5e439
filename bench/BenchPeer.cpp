// The far ends that the benchmark measures the project against, each a process of its own as
// icqsim is, and none of them more than a transport:
//
//   bench_peer echo SOCKET    each connection first sends its request and reply sizes (two
//                             little-endian 32-bit numbers); then every request of that size
//                             is answered with a reply of that size. A thread per connection,
//                             blocking reads and writes: the plain socket at its cheapest.
//   bench_peer relay SOCKET N takes one connection; each line read from standard input is sent
//                             on it as N bytes, as icqsim turns a console line into a frame.
//   bench_peer bus SOCKET     an sd-bus server on each connection, peer to peer with no bus
//                             daemon: method Bytes(u size) on /bench, interface
//                             org.talvane.Bench, answers an array of size bytes.
//
// Each prints "bench_peer: listening on SOCKET" once it listens, and runs until it is killed.
#include <systemd/sd-bus.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Far beyond the largest list measured (100,000 records of 612 bytes, 61 MB).
constexpr uint32_t kMaxSize = 96u << 20;

int Listen(const std::string &path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof(addr.sun_path)) return -1;
  std::memcpy(addr.sun_path, path.data(), path.size());
  ::unlink(path.c_str());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 ||
      ::listen(fd, 64) != 0)
    return -1;
  std::printf("bench_peer: listening on %s\n", path.c_str());
  std::fflush(stdout);
  return fd;
}

bool ReadAll(int fd, uint8_t *data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::recv(fd, data, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool WriteAll(int fd, const uint8_t *data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

uint32_t Load32(const uint8_t *p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void Echo(int fd) {
  uint8_t sizes[8];
  if (ReadAll(fd, sizes, sizeof(sizes))) {
    const uint32_t request = Load32(sizes), reply = Load32(sizes + 4);
    if (request > 0 && request <= kMaxSize && reply > 0 && reply <= kMaxSize) {
      std::vector<uint8_t> in(request), out(reply, 0x5a);
      while (ReadAll(fd, in.data(), in.size()) && WriteAll(fd, out.data(), out.size())) {
      }
    }
  }
  ::close(fd);
}

int RunEcho(int listener) {
  for (;;) {
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return 1;
    }
    std::thread(Echo, fd).detach();
  }
}

int RunRelay(int listener, std::size_t frame) {
  int fd;
  while ((fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)) < 0)
    if (errno != EINTR) return 1;
  std::vector<uint8_t> out(frame, 0x5a);
  char in[65536];
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, in, sizeof(in));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    // One frame per line, however the lines came in.
    for (ssize_t i = 0; i < n; ++i)
      if (in[i] == '\n' && !WriteAll(fd, out.data(), out.size())) return 1;
  }
}

std::vector<uint8_t> busBytes;

int BusBytes(sd_bus_message *m, void *, sd_bus_error *) {
  uint32_t size = 0;
  int r = sd_bus_message_read(m, "u", &size);
  if (r < 0) return r;
  if (size > busBytes.size()) return -EINVAL;
  sd_bus_message *reply = nullptr;
  r = sd_bus_message_new_method_return(m, &reply);
  if (r >= 0) r = sd_bus_message_append_array(reply, 'y', busBytes.data(), size);
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return r < 0 ? r : 1;
}

const sd_bus_vtable busTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Bytes", "u", "ay", BusBytes, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

void Bus(int fd) {
  sd_bus *bus = nullptr;
  sd_id128_t id;
  if (sd_bus_new(&bus) >= 0 && sd_id128_randomize(&id) >= 0 && sd_bus_set_fd(bus, fd, fd) >= 0 &&
      sd_bus_set_server(bus, 1, id) >= 0 &&
      sd_bus_add_object_vtable(bus, nullptr, "/bench", "org.talvane.Bench", busTable, nullptr) >=
          0 &&
      sd_bus_start(bus) >= 0) {
    for (;;) {
      int r = sd_bus_process(bus, nullptr);
      if (r < 0) break;
      if (r > 0) continue;
      if (sd_bus_wait(bus, UINT64_MAX) < 0) break;
    }
  }
  // The bus closes fd with itself once it has taken it.
  if (bus)
    sd_bus_flush_close_unref(bus);
  else
    ::close(fd);
}

int RunBus(int listener) {
  busBytes.assign(kMaxSize, 0x5a);
  for (;;) {
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return 1;
    }
    std::thread(Bus, fd).detach();
  }
}

} // namespace

int main(int argc, char **argv) {
  std::signal(SIGPIPE, SIG_IGN);
  const std::string mode = argc > 1 ? argv[1] : "";
  const bool relay = mode == "relay";
  if (argc != (relay ? 4 : 3) || (mode != "echo" && mode != "bus" && !relay)) {
    std::fprintf(stderr, "usage: bench_peer echo SOCKET | relay SOCKET BYTES | bus SOCKET\n");
    return 2;
  }
  std::size_t frame = 0;
  if (relay) {
    frame = std::strtoul(argv[3], nullptr, 10);
    if (frame == 0 || frame > kMaxSize) return 2;
  }
  int listener = Listen(argv[2]);
  if (listener < 0) {
    std::fprintf(stderr, "bench_peer: cannot listen on %s: %s\n", argv[2], std::strerror(errno));
    return 1;
  }
  if (mode == "echo") return RunEcho(listener);
  if (relay) return RunRelay(listener, frame);
  return RunBus(listener);
}
