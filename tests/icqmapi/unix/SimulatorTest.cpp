// icqsim's socket folder on Linux: a folder that someone else set up is refused with a message
// that says why, and one that is missing is made private. On Windows the pipe itself admits only
// its user (see ServerTest's PipeServer cases); the socket's folder is the guard on Unix.
#include "support/Sim.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using icqtest::WaitUntilListening;
using testsupport::ChildProcess;

namespace {

// A socket folder that someone else set up, and how icqsim refuses it.
struct PlantedFolder {
  const char *name;
  bool needsRoot; // to give a folder to another user
  // Prepares the folder named in the socket's path under dir.
  std::function<void(const std::string &dir)> plant;
  const char *socketName;        // after the folder
  std::vector<std::string> says; // in the refusal line, each after the one before
};

void PrintTo(const PlantedFolder &f, std::ostream *os) {
  *os << f.name;
}

constexpr uid_t kOtherUser = 65534;

void MakeFolder(const std::string &path, mode_t mode, uid_t owner = ::geteuid()) {
  ASSERT_EQ(0, ::mkdir(path.c_str(), 0700));
  ASSERT_EQ(0, ::chown(path.c_str(), owner, static_cast<gid_t>(-1)));
  ASSERT_EQ(0, ::chmod(path.c_str(), mode));
}

void Link(const std::string &target, const std::string &link) {
  ASSERT_EQ(0, ::symlink(target.c_str(), link.c_str()));
}

class PlantedSocketFolder : public testing::TestWithParam<PlantedFolder> {};

TEST_P(PlantedSocketFolder, IsRefusedWithAMessageThatSaysWhy) {
  if (GetParam().needsRoot && ::geteuid() != 0)
    GTEST_SKIP() << "needs root to give the folder to uid " << kOtherUser << "; running as uid "
                 << ::geteuid();
  testsupport::TempFolder dir;
  GetParam().plant(dir.Path());
  ASSERT_FALSE(testing::Test::HasFatalFailure());
  const std::string folder = dir.File("icqsim");
  ChildProcess sim(ICQSIM_PATH, {"--socket", folder + GetParam().socketName},
                   ChildProcess::Stderr::Captured);
  ASSERT_TRUE(sim.WaitForExit(std::chrono::seconds(5)));
  int status = sim.Wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(1, WEXITSTATUS(status));
  ASSERT_TRUE(sim.WaitForLine("icqsim: " + folder + ": "));
  const std::string refusal = sim.Lines().back();
  std::size_t from = 0;
  for (std::string text : GetParam().says) {
    const std::string uid = std::to_string(::geteuid());
    for (auto at = text.find("{uid}"); at != std::string::npos; at = text.find("{uid}"))
      text.replace(at, 5, uid);
    from = refusal.find(text, from);
    EXPECT_NE(std::string::npos, from) << refusal << "\nshould say: " << text;
  }
  struct stat st;
  EXPECT_NE(0, ::stat((folder + "/api.sock").c_str(), &st)) << "a socket was made there";
}

INSTANTIATE_TEST_SUITE_P(
    SimulatorStart, PlantedSocketFolder,
    testing::Values(
        PlantedFolder{"OpenToOthers",
                      false,
                      [](const std::string &dir) { MakeFolder(dir + "/icqsim", 0777); },
                      "/api.sock",
                      {"icqsim: owned by uid {uid} with mode 0777; the socket's folder must be "
                       "yours (uid {uid}) and closed to others (mode 0700). Run chmod 0700 on it",
                       "refusing to listen there"}},
        PlantedFolder{"OfAnotherUser",
                      true,
                      [](const std::string &dir) { MakeFolder(dir + "/icqsim", 0700, kOtherUser); },
                      "/api.sock",
                      {"icqsim: owned by uid 65534 with mode 0700; the socket's folder must be "
                       "yours (uid {uid})",
                       "Another user may have created it: remove it, or choose another socket "
                       "with --socket or ICQMAPI_SOCKET"}},
        PlantedFolder{"LinkToAFolderOfOnesOwn",
                      false,
                      [](const std::string &dir) {
                        MakeFolder(dir + "/real", 0700);
                        Link(dir + "/real", dir + "/icqsim");
                      },
                      "/api.sock",
                      {"icqsim: is a symbolic link, not a folder of your own; remove it"}},
        // lstat of a path that ends in a slash looks through the link.
        PlantedFolder{"LinkNamedWithATrailingSlash",
                      false,
                      [](const std::string &dir) {
                        MakeFolder(dir + "/real", 0700);
                        Link(dir + "/real", dir + "/icqsim");
                      },
                      "//api.sock",
                      {"icqsim: is a symbolic link, not a folder of your own; remove it"}},
        PlantedFolder{"LinkToAFolderOfAnotherUser",
                      true,
                      [](const std::string &dir) {
                        MakeFolder(dir + "/theirs", 0700, kOtherUser);
                        Link(dir + "/theirs", dir + "/icqsim");
                      },
                      "/api.sock",
                      {"icqsim: is a symbolic link, not a folder of your own; remove it"}}),
    [](const testing::TestParamInfo<PlantedFolder> &info) { return std::string(info.param.name); });

TEST(SimulatorStart, DefaultSocketIsInTmpWithoutARuntimeFolder) {
  // Only the help is asked for: the real default folder is left alone.
  std::string runtime = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
  ::unsetenv("XDG_RUNTIME_DIR");
  ChildProcess help(ICQSIM_PATH, {"--help"});
  EXPECT_TRUE(help.WaitForLine("else /tmp/icqsim-" + std::to_string(::getuid()) + "/api.sock)"));
  if (!runtime.empty()) ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
}

TEST(SimulatorStart, DirectoryOpenToOthersIsRefused) {
  testsupport::TempFolder dir;
  std::string open = dir.File("open");
  ASSERT_EQ(0, mkdir(open.c_str(), 0755));
  ASSERT_EQ(0, chmod(open.c_str(), 0755));
  ChildProcess sim(ICQSIM_PATH, {"--socket", open + "/api.sock"});
  int status = sim.Wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(0, WEXITSTATUS(status));
  struct stat st;
  EXPECT_NE(0, stat((open + "/api.sock").c_str(), &st));
}

TEST(SimulatorStart, MissingDirectoryIsCreatedPrivateAndSocketIsOwnerOnly) {
  testsupport::TempFolder dir;
  std::string sub = dir.File("made");
  ChildProcess sim(ICQSIM_PATH, {"--socket", sub + "/api.sock"});
  ASSERT_TRUE(WaitUntilListening(sim));
  struct stat st;
  ASSERT_EQ(0, stat(sub.c_str(), &st));
  EXPECT_EQ(0700u, st.st_mode & 0777);
  ASSERT_EQ(0, stat((sub + "/api.sock").c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
}

} // namespace
