// The library inside a sandboxed application. In a Snap's private runtime folder it finds the
// client in the user's runtime folder, with the same checks as at its own place; in a bubblewrap
// sandbox made as Flatpak makes one (the runtime folder hidden but for icqsim/), calls and
// notifications work, and a server of another user is still refused.
#include "support/Environment.h"
#include "support/FakeServer.h"
#include "support/Sim.h"

#include <testsupport/ChildProcess.h>
#include <testsupport/RunToEnd.h>
#include <testsupport/TempFolder.h>

#include <ICQAPICalls.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

using icqproto::Message;
using icqtest::FakeServer;

#ifndef _WIN32
namespace {

// Answers every request with value.
FakeServer::Script Serving(int32_t value) {
  return [value](int fd) {
    if (!FakeServer::Greet(fd)) return;
    Message request;
    while (FakeServer::ReadMessage(fd, request))
      FakeServer::WriteMessage(fd, icqproto::MakeReply(true, value));
  };
}

std::string FirstLine(const std::string &file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// The variables a test changes, put back as they were.
class SavedEnvironment {
public:
  explicit SavedEnvironment(std::vector<const char *> names) {
    for (const char *name : names) {
      const char *value = std::getenv(name);
      saved_.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
    }
  }
  ~SavedEnvironment() {
    for (const auto &[name, value] : saved_)
      if (value)
        ::setenv(name, value->c_str(), 1);
      else
        ::unsetenv(name);
  }
  SavedEnvironment(const SavedEnvironment &) = delete;
  SavedEnvironment &operator=(const SavedEnvironment &) = delete;

private:
  std::vector<std::pair<const char *, std::optional<std::string>>> saved_;
};

// A user's runtime folder <root>/user with a Snap's private one in it, user/snap.app, as the
// application's XDG_RUNTIME_DIR; ICQMAPI_SOCKET unset, so the library takes its default place.
class SnapLayout : public testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(0, ::mkdir(User().c_str(), 0700));
    ASSERT_EQ(0, ::mkdir(Snap().c_str(), 0700));
    ::setenv("XDG_RUNTIME_DIR", Snap().c_str(), 1);
    ::unsetenv("ICQMAPI_SOCKET");
    ::setenv("ICQMAPI_DEBUG", root_.File("debug.log").c_str(), 1);
  }
  std::string User() const { return root_.File("user"); }
  std::string Snap() const { return root_.File("user/snap.app"); }
  std::string Host() const { return User() + "/icqsim/api.sock"; }
  std::string Own() const { return Snap() + "/icqsim/api.sock"; }
  static void Folder(const std::string &dir, mode_t mode) {
    ASSERT_EQ(0, ::mkdir(dir.c_str(), 0700));
    ASSERT_EQ(0, ::chmod(dir.c_str(), mode));
  }
  std::string Line() const { return FirstLine(root_.File("debug.log")); }

  SavedEnvironment saved_{{"XDG_RUNTIME_DIR", "ICQMAPI_SOCKET", "ICQMAPI_DEBUG"}};
  testsupport::TempFolder root_;
};

} // namespace

TEST_F(SnapLayout, FindsTheClientInTheUsersRuntimeFolder) {
  Folder(User() + "/icqsim", 0700);
  FakeServer host(Host(), Serving(2));
  int v = 0;
  ASSERT_TRUE(ICQAPICall_GetVersion(&v)) << Line();
  EXPECT_EQ(2, v);
}

TEST_F(SnapLayout, LooksInItsOwnFolderFirst) {
  Folder(User() + "/icqsim", 0700);
  Folder(Snap() + "/icqsim", 0700);
  FakeServer host(Host(), Serving(2));
  FakeServer own(Own(), Serving(1));
  int v = 0;
  ASSERT_TRUE(ICQAPICall_GetVersion(&v)) << Line();
  EXPECT_EQ(1, v);
  EXPECT_EQ(0, host.Connections());
}

// The user's folder passes the checks of the application's own: open to others, it is refused,
// and the line says what was met at both places.
TEST_F(SnapLayout, ChecksTheUsersFolderAsItsOwn) {
  Folder(User() + "/icqsim", 0700);
  FakeServer host(Host(), Serving(2));
  ASSERT_EQ(0, ::chmod((User() + "/icqsim").c_str(), 0777));
  int v = -7;
  EXPECT_FALSE(ICQAPICall_GetVersion(&v));
  EXPECT_EQ(-7, v);
  EXPECT_EQ(0, host.Connections());
  const std::string line = Line();
  EXPECT_NE(std::string::npos, line.find("no client is listening at " + Own())) << line;
  EXPECT_NE(std::string::npos, line.find("refused the socket " + Host())) << line;
  EXPECT_NE(std::string::npos, line.find("mode 0777")) << line;
}

// Only where nobody listens at its own place: a refusal there is the answer.
TEST_F(SnapLayout, DoesNotLookFurtherWhenItsOwnFolderIsRefused) {
  Folder(User() + "/icqsim", 0700);
  Folder(Snap() + "/icqsim", 0750);
  FakeServer host(Host(), Serving(2));
  int v = -7;
  EXPECT_FALSE(ICQAPICall_GetVersion(&v));
  EXPECT_EQ(0, host.Connections());
  EXPECT_NE(std::string::npos, Line().find("refused the socket " + Own())) << Line();
}

namespace {

struct NoSnap {
  const char *name;
  // The runtime folder under <root>/user, or, with socket, ICQMAPI_SOCKET at the Snap's own
  // default place.
  const char *runtime;
  bool socket = false;
};

void PrintTo(const NoSnap &c, std::ostream *os) {
  *os << c.name;
}

class NoSnapLayout : public SnapLayout, public testing::WithParamInterface<NoSnap> {};

} // namespace

TEST_P(NoSnapLayout, KeepsToItsOwnPlace) {
  const NoSnap &c = GetParam();
  Folder(User() + "/icqsim", 0700);
  FakeServer host(Host(), Serving(2));
  const std::string runtime = User() + "/" + c.runtime;
  if (runtime != Snap()) {
    ASSERT_EQ(0, ::mkdir(runtime.c_str(), 0700));
  }
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  if (c.socket) ::setenv("ICQMAPI_SOCKET", Own().c_str(), 1);
  int v = -7;
  EXPECT_FALSE(ICQAPICall_GetVersion(&v));
  EXPECT_EQ(0, host.Connections());
}

INSTANTIATE_TEST_SUITE_P(Sandbox, NoSnapLayout,
                         testing::Values(NoSnap{"AnotherFolder", "app"},
                                         NoSnap{"SnapWithoutAName", "snap."},
                                         NoSnap{"NotSnapsPrefix", "snapx.app"},
                                         NoSnap{"ASocketNamedByTheVariable", "snap.app", true}),
                         [](const testing::TestParamInfo<NoSnap> &info) {
                           return std::string(info.param.name);
                         });

namespace {

constexpr uid_t kNobody = 65534;

// A runtime folder of the test's own, <root>/run, with icqsim/ in it and a file that the
// sandbox must hide; the client runs in bubblewrap as Flatpak runs an application granted
// --filesystem=xdg-run/icqsim: a user namespace, a private tmpfs as the runtime folder, and
// icqsim/ alone bound into it.
class Bubblewrap : public testing::Test {
protected:
  void SetUp() override {
    const testsupport::RunResult probe = testsupport::RunToEnd(
        "/bin/sh",
        {"-c", "command -v bwrap >/dev/null || { echo 'bwrap is not installed'; exit 1; }; "
               "bwrap --unshare-user --ro-bind / / /bin/true 2>&1"});
    if (probe.ExitCode != 0)
      GTEST_SKIP() << "no sandbox here: " << (probe.Out.empty() ? probe.Err : probe.Out);
    ASSERT_EQ(0, ::mkdir(Run().c_str(), 0700));
    ASSERT_EQ(0, ::mkdir(Folder().c_str(), 0700));
    std::ofstream(Run() + "/secret") << "not for the application";
  }

  std::string Run() const { return root_.File("run"); }
  std::string Folder() const { return Run() + "/icqsim"; }
  std::string Socket() const { return Folder() + "/api.sock"; }

  // The client in the sandbox; it fails at once when the rest of the runtime folder shows.
  std::unique_ptr<testsupport::ChildProcess> StartClient() {
    const std::string run = Run();
    return std::make_unique<testsupport::ChildProcess>(
        std::vector<std::string>{
            "bwrap",
            "--unshare-user",
            "--unshare-pid",
            "--die-with-parent",
            "--ro-bind",
            "/",
            "/",
            "--dev",
            "/dev",
            "--proc",
            "/proc",
            "--perms",
            "0700",
            "--tmpfs",
            run,
            "--bind",
            Folder(),
            Folder(),
            "--setenv",
            "XDG_RUNTIME_DIR",
            run,
            "--unsetenv",
            "ICQMAPI_SOCKET",
            "--setenv",
            "ICQMAPI_DEBUG",
            "1",
            "--",
            "/bin/sh",
            "-c",
            "if test -e \"$XDG_RUNTIME_DIR/secret\"; then echo 'the runtime folder shows'; "
            "exit 3; fi; exec \"$0\"",
            ICQMAPI_SANDBOX_CLIENT},
        testsupport::ChildProcess::Stderr::Apart);
  }

  testsupport::TempFolder root_;
};

} // namespace

TEST_F(Bubblewrap, CallsAndNotificationsReachTheClientThroughTheGrantedFolder) {
  testsupport::ChildProcess icqsim(ICQSIM_PATH, {"--socket", Socket()},
                                   testsupport::ChildProcess::Stderr::Apart);
  ASSERT_TRUE(icqtest::WaitUntilListening(icqsim));
  std::unique_ptr<testsupport::ChildProcess> client = StartClient();
  ASSERT_TRUE(client->WaitForLine("subscribed"))
      << testing::PrintToString(client->Lines()) << testing::PrintToString(client->ErrorLines());
  EXPECT_EQ(0u, client->Lines().front().rfind("version ", 0));
  icqsim.Send("dock 1");
  EXPECT_TRUE(client->WaitForLine("docking 1")) << testing::PrintToString(client->Lines());
  EXPECT_EQ(0, client->ExitCode()) << testing::PrintToString(client->ErrorLines());
}

// The folder is the user's and private, but the process listening in it runs as another user:
// the peer's credentials, read through the sandbox's user namespace, still give it away.
TEST_F(Bubblewrap, AServerOfAnotherUserIsStillRefused) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root to start icqsim as uid 65534 (nobody); running as uid "
                 << ::geteuid();
  ASSERT_EQ(0, ::chmod(root_.Path().c_str(), 0711));
  ASSERT_EQ(0, ::chmod(Run().c_str(), 0711));
  ASSERT_EQ(0, ::chown(Folder().c_str(), kNobody, kNobody));
  testsupport::ChildProcess icqsim({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                    ICQSIM_PATH, "--socket", Socket()},
                                   testsupport::ChildProcess::Stderr::Apart);
  ASSERT_TRUE(icqtest::WaitUntilListening(icqsim)) << testing::PrintToString(icqsim.ErrorLines());
  // Open to anybody, as another user who plants it wants it: in the sandbox's user namespace
  // this user is no root to pass a socket's own permissions.
  ASSERT_EQ(0, ::chmod(Socket().c_str(), 0777));
  ASSERT_EQ(0, ::chown(Folder().c_str(), 0, 0));
  ASSERT_EQ(0, ::chmod(Run().c_str(), 0700));
  std::unique_ptr<testsupport::ChildProcess> client = StartClient();
  // The outputs are read on threads of their own: waited for, not taken as they stand at the
  // exit.
  EXPECT_TRUE(client->WaitForLine("GetVersion failed")) << testing::PrintToString(client->Lines());
  EXPECT_TRUE(client->WaitForErrorLine("it runs as uid 65534"))
      << testing::PrintToString(client->ErrorLines());
  EXPECT_EQ(1, client->ExitCode());
  EXPECT_EQ(std::nullopt, client->ReadLine(std::chrono::seconds(5))) << "and nothing after it";
}

#else
TEST(SnapLayout, FindsTheClientInTheUsersRuntimeFolder) {
  GTEST_SKIP() << "a pipe's name is the same inside an application's container and out of it";
}

TEST(Bubblewrap, CallsAndNotificationsReachTheClientThroughTheGrantedFolder) {
  GTEST_SKIP() << "bubblewrap sandboxes are Linux's";
}
#endif
