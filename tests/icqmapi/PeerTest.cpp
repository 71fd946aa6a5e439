// icqsim refuses a peer of another user id, whatever the permissions of its socket.
#include "support/FakeServer.h"
#include "support/Sim.h"

#include <icqproto/Frame.h>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

#ifndef _WIN32
constexpr uid_t kNobody = 65534;
#endif

// Connects, says Hello and reports whether a Welcome came back: 0 for refused, 1 for
// welcomed, 2 when the connection itself failed.
int TryHello(const std::string &path) {
  int fd = icqtest::ConnectRaw(path);
  if (fd < 0) return 2;
  icqtest::FakeServer::WriteMessage(fd, icqproto::MakeHello(icqproto::Role::Calls));
  icqproto::Message welcome;
  bool welcomed = icqtest::FakeServer::ReadMessage(fd, welcome) &&
                  welcome.op == icqproto::Op::Welcome && welcome.ints[2] != 0;
  icqtest::CloseRaw(fd);
  return welcomed ? 1 : 0;
}

} // namespace

TEST(Peer, SameUserIsWelcomed) {
  icqtest::Sim sim;
  ASSERT_TRUE(sim.Listening());
  EXPECT_EQ(1, TryHello(sim.SocketPath()));
}

TEST(Peer, AnotherUserIdIsRefused) {
#ifdef _WIN32
  GTEST_SKIP() << "a user id is a Unix peer's; on Windows the pipe's access list admits only its "
                  "own user (ServerTest's PipeServer cases)";
#else
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to run the connecting side as uid 65534 (nobody); running as uid "
                 << geteuid();
  icqtest::Sim sim;
  ASSERT_TRUE(sim.Listening());
  // Open the way to the socket, so that only icqsim's check of the peer stands between.
  ASSERT_EQ(0, chmod(sim.Dir().Path().c_str(), 0711));
  ASSERT_EQ(0, chmod(sim.SocketPath().c_str(), 0666));

  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(3);
    _exit(TryHello(sim.SocketPath()));
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status))
      << "1: welcomed, 2: could not connect, 3: could not drop to nobody";
  EXPECT_TRUE(sim.Process().WaitForLine("refused a connection from uid 65534"));
#endif
}
