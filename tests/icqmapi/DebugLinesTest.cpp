// ICQMAPI_DEBUG as an application meets it through the shared library: set before the first
// call (as a program may do with setenv), it prints one line for each cause and change of
// cause, to a file it names or to standard error for "1", and nothing for "0".
#include "support/Environment.h"
#include "support/FakeServer.h"

#include <testsupport/TempFolder.h>

#include <ICQAPICalls.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using icqproto::Message;
using icqtest::FakeServer;

namespace {

std::vector<std::string> Lines(const std::string &file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

void ServeVersion(int fd) {
  if (!FakeServer::Greet(fd)) return;
  Message request;
  while (FakeServer::ReadMessage(fd, request))
    FakeServer::WriteMessage(fd, icqproto::MakeReply(true, 4));
}

// Welcomes in a protocol version of the future.
void WelcomeFromTheFuture(int fd) {
  Message hello;
  Message welcome = icqtest::MakeWelcome(true);
  welcome.ints[1] = icqproto::kVersion + 1;
  if (FakeServer::ReadMessage(fd, hello) && FakeServer::WriteMessage(fd, welcome))
    FakeServer::WaitForHangUp(fd);
}

class DebugLines : public testing::Test {
protected:
  void SetUp() override { icqtest::SetEnvironment("ICQMAPI_SOCKET", address_); }
  void TearDown() override { icqtest::UnsetEnvironment("ICQMAPI_DEBUG"); }
  testsupport::TempFolder dir_;
  const std::string address_ = icqtest::SimAddress(dir_);
  const std::string log_ = dir_.File("debug.log");
};

} // namespace

TEST_F(DebugLines, AreAppendedToTheFileOncePerCauseAndChangeOfCause) {
  icqtest::SetEnvironment("ICQMAPI_DEBUG", log_);
  int v = 0;
  // The same cause, met by three calls: one line.
  EXPECT_FALSE(ICQAPICall_GetVersion(&v));
  EXPECT_FALSE(ICQAPICall_GetVersion(&v));
  EXPECT_FALSE(ICQAPICall_GetDockingState(&v));
  std::vector<std::string> lines = Lines(log_);
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ("ICQMAPI: GetVersion: no client is listening at " + address_,
            lines[0].substr(0, lines[0].find(" (")));
  // Another cause: a line of its own.
  {
    FakeServer future(address_, WelcomeFromTheFuture);
    EXPECT_FALSE(ICQAPICall_GetVersion(&v));
    EXPECT_FALSE(ICQAPICall_GetVersion(&v));
  }
  icqtest::RemoveLeftover(address_);
  lines = Lines(log_);
  ASSERT_EQ(2u, lines.size());
  EXPECT_NE(std::string::npos,
            lines[1].find("GetVersion: the peer speaks another protocol version"))
      << lines[1];
  // A success in between: the first cause is told again when it comes back.
  {
    FakeServer good(address_, ServeVersion);
    ASSERT_TRUE(ICQAPICall_GetVersion(&v));
    ASSERT_TRUE(ICQAPICall_GetVersion(&v));
  }
  icqtest::RemoveLeftover(address_);
  EXPECT_FALSE(ICQAPICall_SetOwnerState(1));
  lines = Lines(log_);
  ASSERT_EQ(3u, lines.size());
  EXPECT_EQ(0u, lines[2].find("ICQMAPI: SetOwnerState: no client is listening at ")) << lines[2];
}

TEST_F(DebugLines, GoToStandardErrorForOne) {
  icqtest::SetEnvironment("ICQMAPI_DEBUG", "1");
  testing::internal::CaptureStderr();
  int v = 0;
  EXPECT_FALSE(ICQAPICall_GetOnlineListType(&v));
  EXPECT_FALSE(ICQAPICall_GetOnlineListType(&v));
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(0u, printed.find("ICQMAPI: GetOnlineListType: no client is listening at " + address_))
      << printed;
  EXPECT_EQ(1, std::count(printed.begin(), printed.end(), '\n')) << printed;
}

TEST_F(DebugLines, AreNotPrintedForZeroOrWithoutTheVariable) {
  for (const char *value : {"0", ""}) {
    icqtest::SetEnvironment("ICQMAPI_DEBUG", value);
    testing::internal::CaptureStderr();
    int v = 0;
    // Each round its own cause, so that only the variable keeps the line back.
    icqtest::SetEnvironment("ICQMAPI_SOCKET", address_ + value);
    EXPECT_FALSE(ICQAPICall_GetVersion(&v));
    EXPECT_EQ("", testing::internal::GetCapturedStderr()) << "ICQMAPI_DEBUG=" << value;
  }
}

// The reader's own lines: its connection lost, and why a try to subscribe again failed.
TEST_F(DebugLines, TellWhyTheNotificationsStoppedAndWhyTheyAreNotBack) {
  icqtest::SetEnvironment("ICQMAPI_DEBUG", log_);
  std::atomic<int> connection{0};
  FakeServer server(address_, [&](int fd) {
    Message m;
    if (connection++ == 0) {
      // Subscribed, then gone.
      if (FakeServer::Greet(fd) && FakeServer::ReadMessage(fd, m))
        FakeServer::WriteMessage(fd, icqproto::MakeReply(true));
      return;
    }
    if (FakeServer::ReadMessage(fd, m)) FakeServer::WriteMessage(fd, icqtest::MakeWelcome(false));
  });
  BYTE docking[] = {2};
  ASSERT_TRUE(ICQAPICall_RegisterNotify(3, 1, docking));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (Lines(log_).size() < 2 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ICQAPICall_UnRegisterNotify();
  const std::vector<std::string> lines = Lines(log_);
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ("ICQMAPI: notifications: the client closed the connection", lines[0]);
  // The refusal's own reason and version follow.
  EXPECT_EQ(0u, lines[1].rfind("ICQMAPI: RegisterNotify, again: the peer refused the connection "
                               "(version " +
                                   std::to_string(icqproto::kVersion) + ": ",
                               0))
      << lines[1];
}
