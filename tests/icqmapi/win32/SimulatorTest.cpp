// icqsim's socket folder is Unix's: on Windows a pipe has no folder, and its own access list
// admits only its user (ServerTest's PipeServer cases). The default pipe is the user's and the
// session's.
#include "support/Sim.h"

#include <icqproto/SocketPath.h>

#include <gtest/gtest.h>

#include <string>

using testsupport::ChildProcess;

TEST(PlantedSocketFolder, IsRefusedWithAMessageThatSaysWhy) {
  GTEST_SKIP() << "a socket's folder is Unix's; a pipe has none";
}

TEST(SimulatorStart, DefaultSocketIsInTmpWithoutARuntimeFolder) {
  GTEST_SKIP() << "a socket's folder is Unix's; SimulatorStart.DefaultPipeIsTheUsersAndSessions "
                  "covers Windows";
}

TEST(SimulatorStart, DirectoryOpenToOthersIsRefused) {
  GTEST_SKIP() << "a socket's folder is Unix's; a pipe has none";
}

TEST(SimulatorStart, MissingDirectoryIsCreatedPrivateAndSocketIsOwnerOnly) {
  GTEST_SKIP() << "a socket's folder is Unix's; a pipe has none";
}

TEST(SimulatorStart, DefaultPipeIsTheUsersAndSessions) {
  const std::string pipe = icqproto::DefaultSocketPath();
  ASSERT_EQ(0u, pipe.rfind("\\\\.\\pipe\\icqsim-" + icqproto::CurrentUserSid() + "-", 0)) << pipe;
  ChildProcess help(ICQSIM_PATH, {"--help"});
  // The help's lines are fitted to 80 columns, so the name may start a line of its own.
  EXPECT_TRUE(help.WaitForLine(pipe + ")"));
}
