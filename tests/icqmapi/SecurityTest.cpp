// The library talks only to a client of its own user: a socket another user planted, or a
// peer that speaks before it is asked, gets no byte of the application's and no say in its
// answers.
#include "support/Calls.h"
#include "support/Environment.h"
#include "support/FakeServer.h"

#include <testsupport/TempFolder.h>

#include <ICQAPICalls.h>
#include <ICQAPINotifications.h>
#include <Service.h>
#include <icqproto/Frame.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <stdexcept>

#ifndef _WIN32
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using icqproto::Message;
using icqproto::Op;
using icqtest::FakeServer;

namespace {

// What the forger answers for a docking notification, and as the value of every query.
constexpr int32_t kForged = 666;

} // namespace

#ifndef _WIN32
// Another user's socket and unsafe folders, on Unix. On Windows the pipe admits only its own
// user and the library checks the server process's user
// (tests/icqmapi/win32/PipeTransportTest.cpp).
namespace {

constexpr uid_t kNobody = 65534;

std::atomic<int> delivered{0};
void ICQAPI_CALL CountDelivery(int32_t) {
  ++delivered;
}

bool ReadAll(int fd, void *data, std::size_t size) {
  auto *p = static_cast<uint8_t *>(data);
  while (size > 0) {
    ssize_t n = ::read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// In the forked child: serves as icqsim would, forging nothing but who it is, and counts the
// bytes it is sent, until stop becomes readable. No threads, since it runs after a fork.
void ServeAsForger(int listener, int stop, uint64_t &received, uint64_t &connections) {
  icqsim::State state = icqsim::DemoState();
  state.version = kForged;
  icqsim::Service service(state);
  struct Peer {
    int fd;
    std::vector<uint8_t> in;
  };
  std::vector<Peer> peers;
  auto write = [](int fd, const Message &m) { FakeServer::WriteMessage(fd, m); };
  for (;;) {
    std::vector<pollfd> fds = {{stop, POLLIN, 0}, {listener, POLLIN, 0}};
    for (const Peer &p : peers)
      fds.push_back({p.fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), -1) < 0) continue;
    if (fds[0].revents) break;
    if (fds[1].revents & POLLIN) {
      int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        ++connections;
        peers.push_back({fd, {}});
      }
    }
    for (std::size_t i = 2; i < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      Peer &p = peers[i - 2];
      uint8_t buf[65536];
      ssize_t n = ::recv(p.fd, buf, sizeof(buf), 0);
      if (n <= 0) {
        ::close(p.fd);
        p.fd = -1;
        continue;
      }
      received += static_cast<uint64_t>(n);
      p.in.insert(p.in.end(), buf, buf + n);
      Message m;
      std::size_t used;
      while (icqproto::DecodeFrame(p.in.data(), p.in.size(), m, used) == icqproto::Status::Ok) {
        p.in.erase(p.in.begin(), p.in.begin() + static_cast<std::ptrdiff_t>(used));
        if (m.op == Op::Hello) {
          write(p.fd, icqtest::MakeWelcome(true));
        } else if (m.op == Op::Subscribe) {
          write(p.fd, icqproto::MakeReply(true));
          Message notify;
          notify.op = Op::Notify;
          notify.ints = {ICQAPINotify_AppBarStateChange, 0, kForged};
          write(p.fd, notify);
        } else if (icqproto::IsRequest(m.op)) {
          service.Answer(m, [&](const Message &reply) { write(p.fd, reply); });
        }
      }
    }
    std::erase_if(peers, [](const Peer &p) { return p.fd < 0; });
  }
  for (const Peer &p : peers)
    ::close(p.fd);
}

// A server of another user (uid 65534) listening at a path, in a child process.
class ForeignServer {
public:
  explicit ForeignServer(const std::string &path) {
    int ready[2], stop[2];
    if (::pipe(ready) != 0 || ::pipe(stop) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(stop[1]);
      // What icqsim's service prints of the calls it answers would only clutter the log.
      int quiet = ::open("/dev/null", O_WRONLY);
      if (quiet >= 0) ::dup2(quiet, STDOUT_FILENO);
      char status = 'R';
      int listener = -1;
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::memcpy(addr.sun_path, path.data(), std::min(path.size(), sizeof(addr.sun_path) - 1));
      if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
          ::setresuid(kNobody, kNobody, kNobody) != 0) {
        status = 'U';
      } else {
        // Open to anybody, as an attacker wants it.
        ::umask(0);
        listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 ||
            ::listen(listener, 16) != 0)
          status = 'L';
      }
      if (::write(ready[1], &status, 1) != 1 || status != 'R') _exit(1);
      uint64_t counts[2] = {0, 0};
      ServeAsForger(listener, stop[0], counts[0], counts[1]);
      _exit(::write(ready[1], counts, sizeof(counts)) == sizeof(counts) ? 0 : 1);
    }
    ::close(ready[1]);
    ::close(stop[0]);
    results_ = ready[0];
    stop_ = stop[1];
    if (!ReadAll(results_, &status_, 1)) status_ = '?';
  }

  ~ForeignServer() { Stop(); }

  // 'R' once it listens; 'U' when it could not become uid 65534, 'L' when it could not
  // listen.
  char Status() const { return status_; }

  // Stops the child and returns how many bytes it was sent in all, and on how many
  // connections.
  std::pair<uint64_t, uint64_t> Stop() {
    if (pid_ > 0) {
      ::close(stop_);
      if (status_ == 'R' && !ReadAll(results_, counts_, sizeof(counts_))) counts_[0] = ~0ull;
      ::close(results_);
      int status;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
    return {counts_[0], counts_[1]};
  }

private:
  pid_t pid_ = -1;
  int results_ = -1;
  int stop_ = -1;
  char status_ = '?';
  uint64_t counts_[2] = {0, 0};
};

// How another user plants the socket the library will use: the victim's socket path is
// <root>/victim/api.sock.
struct Plant {
  const char *name;
  // Runs as root before the forger starts; returns where the forger listens.
  std::function<std::string(const std::string &root)> before;
  // Runs as root once the forger listens.
  std::function<void(const std::string &root)> after;
  // What the library's line (ICQMAPI_DEBUG) says of the refusal.
  const char *says;
};

void PrintTo(const Plant &p, std::ostream *os) {
  *os << p.name;
}

void OwnedByNobody(const std::string &dir, mode_t mode) {
  ASSERT_EQ(0, ::mkdir(dir.c_str(), mode));
  ASSERT_EQ(0, ::chown(dir.c_str(), kNobody, kNobody));
  ASSERT_EQ(0, ::chmod(dir.c_str(), mode));
}

const Plant Plants[] = {
    {"FolderOpenToAll",
     [](const std::string &root) {
       OwnedByNobody(root + "/victim", 0777);
       return root + "/victim/api.sock";
     },
     [](const std::string &) {}, "owned by uid 65534 with mode 0777"},
    {"LinkToAFolderOfTheirs",
     [](const std::string &root) {
       OwnedByNobody(root + "/theirs", 0700);
       EXPECT_EQ(0, ::symlink((root + "/theirs").c_str(), (root + "/victim").c_str()));
       EXPECT_EQ(0, ::lchown((root + "/victim").c_str(), kNobody, kNobody));
       return root + "/theirs/api.sock";
     },
     [](const std::string &) {}, "is a symbolic link"},
    {"PrivateFolderServedByThem",
     [](const std::string &root) {
       OwnedByNobody(root + "/victim", 0700);
       return root + "/victim/api.sock";
     },
     // The folder passes every check of its own; only the peer's credentials give it away.
     [](const std::string &root) {
       EXPECT_EQ(0, ::chown((root + "/victim").c_str(), 0, 0));
       EXPECT_EQ(0, ::chmod((root + "/victim").c_str(), 0700));
     },
     "it runs as uid 65534"},
};

class PlantedSocket : public testing::TestWithParam<Plant> {};

} // namespace

TEST_P(PlantedSocket, NoCallReachesIt) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to plant the socket as uid 65534 (nobody); running as uid "
                 << geteuid();
  const Plant &plant = GetParam();
  testsupport::TempFolder root;
  // Another user may pass through the folder, as through /tmp, but see nothing in it.
  ASSERT_EQ(0, ::chmod(root.Path().c_str(), 0711));
  const std::string listens = plant.before(root.Path());
  ASSERT_FALSE(HasFailure());
  ForeignServer forger(listens);
  ASSERT_EQ('R', forger.Status()) << "U: could not become uid 65534, L: could not listen";
  plant.after(root.Path());
  setenv("ICQMAPI_SOCKET", root.File("victim/api.sock").c_str(), 1);
  setenv("ICQMAPI_DEBUG", root.File("debug.log").c_str(), 1);

  delivered = 0;
  ICQAPIUtil_SetUserNotificationFunc(ICQAPINotify_AppBarStateChange,
                                     reinterpret_cast<void *>(&CountDelivery));
  for (const icqtest::CallCase &c : icqtest::EveryCall())
    EXPECT_TRUE(c.failsAndWritesNothing()) << c.name;
  BYTE docking[] = {ICQAPINotify_AppBarStateChange};
  EXPECT_FALSE(ICQAPICall_RegisterNotify(3, 1, docking));

  auto [bytes, connections] = forger.Stop();
  EXPECT_EQ(0u, bytes) << "on " << connections << " connections";
  EXPECT_EQ(0, delivered.load());
  std::ifstream log(root.File("debug.log"));
  std::string line;
  EXPECT_TRUE(std::getline(log, line));
  EXPECT_NE(std::string::npos, line.find(plant.says)) << line;
  unsetenv("ICQMAPI_DEBUG");
  ICQAPICall_UnRegisterNotify();
  ICQAPIUtil_SetUserNotificationFunc(ICQAPINotify_AppBarStateChange, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Security, PlantedSocket, testing::ValuesIn(Plants),
                         [](const testing::TestParamInfo<Plant> &info) {
                           return std::string(info.param.name);
                         });

namespace {

// A folder of the user's own that others could still reach into: the library keeps out of it
// even with a server of the same user listening there, since anybody may have put it there.
struct OwnFolder {
  const char *name;
  // Makes <root>/victim and returns where the server listens.
  std::function<std::string(const std::string &root)> make;
  // The socket as the library is told it, under <root>.
  const char *socket = "victim/api.sock";
};

void PrintTo(const OwnFolder &f, std::ostream *os) {
  *os << f.name;
}

class UnsafeFolder : public testing::TestWithParam<OwnFolder> {};

std::string LinkToAPrivateFolder(const std::string &root) {
  EXPECT_EQ(0, ::mkdir((root + "/real").c_str(), 0700));
  EXPECT_EQ(0, ::symlink("real", (root + "/victim").c_str()));
  return root + "/real/api.sock";
}

} // namespace

TEST_P(UnsafeFolder, IsNotConnectedTo) {
  testsupport::TempFolder root;
  const std::string listens = GetParam().make(root.Path());
  ASSERT_FALSE(HasFailure());
  FakeServer server(listens, [](int fd) {
    if (!FakeServer::Greet(fd)) return;
    Message request;
    while (FakeServer::ReadMessage(fd, request))
      FakeServer::WriteMessage(fd, icqproto::MakeReply(true, kForged));
  });
  setenv("ICQMAPI_SOCKET", root.File(GetParam().socket).c_str(), 1);
  int v = -7;
  EXPECT_FALSE(ICQAPICall_GetVersion(&v));
  EXPECT_EQ(-7, v);
  BYTE docking[] = {ICQAPINotify_AppBarStateChange};
  EXPECT_FALSE(ICQAPICall_RegisterNotify(3, 1, docking));
  EXPECT_EQ(0, server.Connections());
}

INSTANTIATE_TEST_SUITE_P(
    Security, UnsafeFolder,
    testing::Values(OwnFolder{"OpenToAll",
                              [](const std::string &root) {
                                EXPECT_EQ(0, ::mkdir((root + "/victim").c_str(), 0700));
                                EXPECT_EQ(0, ::chmod((root + "/victim").c_str(), 0777));
                                return root + "/victim/api.sock";
                              }},
                    OwnFolder{"OpenToTheGroup",
                              [](const std::string &root) {
                                EXPECT_EQ(0, ::mkdir((root + "/victim").c_str(), 0700));
                                EXPECT_EQ(0, ::chmod((root + "/victim").c_str(), 0750));
                                return root + "/victim/api.sock";
                              }},
                    OwnFolder{"LinkToAPrivateFolder", LinkToAPrivateFolder},
                    // A slash at the end of a link's name makes the system look through it.
                    OwnFolder{"LinkNamedWithTwoSlashes", LinkToAPrivateFolder, "victim//api.sock"}),
    [](const testing::TestParamInfo<OwnFolder> &info) { return std::string(info.param.name); });

#else
TEST(PlantedSocket, NoCallReachesIt) {
  GTEST_SKIP() << "Unix users and socket files; the Windows counterpart checks the pipe "
                  "server's user (tests/icqmapi/win32/PipeTransportTest.cpp)";
}

TEST(UnsafeFolder, IsNotConnectedTo) {
  GTEST_SKIP() << "a pipe has no folder: its own access list guards it";
}
#endif

namespace {

// A peer of the same user that puts a forged reply right behind its Welcome, in the same
// write, so that it is already waiting when the Welcome has been read.
class EarlyReply : public testing::Test {
protected:
  void SetUp() override { icqtest::SetEnvironment("ICQMAPI_SOCKET", Path()); }
  std::string Path() const { return icqtest::SimAddress(dir_); }

  // The first connection gets Welcome and the forged reply at once; later ones are served
  // properly with the value 9.
  FakeServer::Script Script() {
    return [this](int fd) {
      Message hello;
      if (!FakeServer::ReadMessage(fd, hello)) return;
      if (connection_++ == 0) {
        std::vector<uint8_t> bytes = icqproto::EncodeFrame(icqtest::MakeWelcome(true));
        icqproto::AppendFrame(icqproto::MakeReply(true, kForged), bytes);
        FakeServer::WriteBytes(fd, bytes);
        FakeServer::WaitForHangUp(fd);
        return;
      }
      FakeServer::WriteMessage(fd, icqtest::MakeWelcome(true));
      Message request;
      while (FakeServer::ReadMessage(fd, request)) {
        if (request.op == Op::Unsubscribe) continue;
        FakeServer::WriteMessage(fd, request.op == Op::Subscribe ? icqproto::MakeReply(true)
                                                                 : icqproto::MakeReply(true, 9));
      }
    };
  }

  testsupport::TempFolder dir_;
  int connection_ = 0; // the server thread's
};

} // namespace

TEST_F(EarlyReply, IsNeverTakenForTheAnswer) {
  FakeServer server(Path(), Script());
  int v = -7;
  EXPECT_FALSE(ICQAPICall_GetVersion(&v));
  EXPECT_EQ(-7, v);
  ASSERT_TRUE(ICQAPICall_GetVersion(&v));
  EXPECT_EQ(9, v);
  EXPECT_EQ(2, server.Connections());
}

TEST_F(EarlyReply, IsNeverTakenForTheSubscriptionsAnswer) {
  FakeServer server(Path(), Script());
  BYTE docking[] = {ICQAPINotify_AppBarStateChange};
  EXPECT_FALSE(ICQAPICall_RegisterNotify(3, 1, docking));
  EXPECT_TRUE(ICQAPICall_RegisterNotify(3, 1, docking));
  EXPECT_TRUE(ICQAPICall_UnRegisterNotify());
}
