// Why a call failed, as the library's internals give it to a program linked with them
// statically: one case for each cause, from no client at all to a reply that is not one.
#include "support/Environment.h"
#include "support/FakeServer.h"

#include <Diagnostics.h>
#include <testsupport/TempFolder.h>

#include <ICQAPICalls.h>
#include <ICQAPINotifications.h>
#include <icqproto/Frame.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

using icqproto::Message;
using icqproto::Op;
using icqtest::FakeServer;

namespace {

// Greets, then answers each request as answer makes it.
FakeServer::Script Answering(std::function<std::vector<uint8_t>(const Message &)> answer) {
  return [answer](int fd) {
    if (!FakeServer::Greet(fd)) return;
    Message request;
    while (FakeServer::ReadMessage(fd, request))
      if (!FakeServer::WriteBytes(fd, answer(request))) return;
  };
}

// m as one frame, an answer to the request read last.
std::vector<uint8_t> Frame(const Message &m) {
  std::vector<uint8_t> frame = icqproto::EncodeFrame(m);
  icqproto::StampNumber(frame.data(), frame.size(), icqtest::lastRequestNumber);
  return frame;
}

// Reads the Hello and welcomes with ints.
FakeServer::Script Welcoming(std::vector<int32_t> ints) {
  return [ints](int fd) {
    Message hello, welcome;
    welcome.op = Op::Welcome;
    welcome.ints = ints;
    if (FakeServer::ReadMessage(fd, hello) && FakeServer::WriteMessage(fd, welcome))
      FakeServer::WaitForHangUp(fd);
  };
}

struct Cause {
  const char *name;
  // The server at the test's address; none for no server.
  FakeServer::Script serve;
  // What the reason says, after "GetVersion: ".
  std::string says;
  // Where the library is pointed, made under the test's folder; none for the server's address.
  std::function<std::string(const testsupport::TempFolder &)> place = nullptr;
};

void PrintTo(const Cause &c, std::ostream *os) {
  *os << c.name;
}

std::vector<Cause> Causes() {
  std::vector<Cause> causes = {
      {"NoClient", nullptr, "no client is listening at "},
      {"Timeout",
       [](int fd) {
         Message request;
         if (FakeServer::Greet(fd) && FakeServer::ReadMessage(fd, request))
           FakeServer::WaitForHangUp(fd);
       },
       "timed out waiting for the client's answer"},
      {"ClosedBeforeTheAnswer",
       [](int fd) {
         Message request;
         if (FakeServer::Greet(fd)) FakeServer::ReadMessage(fd, request);
       },
       "the client closed the connection"},
      {"OtherProtocolVersion", Welcoming({icqproto::kMagic, icqproto::kVersion + 98, 1}),
       "the peer speaks another protocol version (" + std::to_string(icqproto::kVersion + 98) +
           "; this library speaks " + std::to_string(icqproto::kVersion) + ")"},
      {"NoClientOfThisApi", Welcoming({0x12345678, icqproto::kVersion, 1}),
       "the peer is no client of this API"},
      {"ConnectionRefused", Welcoming({icqproto::kMagic, icqproto::kVersion, 0}),
       "the peer refused the connection"},
      {"NoWelcome",
       [](int fd) {
         Message hello;
         if (FakeServer::ReadMessage(fd, hello) &&
             FakeServer::WriteMessage(fd, icqproto::MakeReply(true)))
           FakeServer::WaitForHangUp(fd);
       },
       "the peer answered the greeting with no welcome"},
      {"OversizedFrame", Answering([](const Message &) {
         return std::vector<uint8_t>{0xff, 0xff, 0xff, 0x7f};
       }),
       "malformed frame from the peer: frame too large"},
      {"TruncatedReply",
       Answering([](const Message &) { return std::vector<uint8_t>{2, 0, 0, 0, 3, 1}; }),
       "malformed frame from the peer: "},
      {"NoReply", Answering([](const Message &) {
         Message m;
         m.op = Op::Notify;
         m.ints = {ICQAPINotify_AppBarStateChange, 0, 1};
         return Frame(m);
       }),
       "the client answered with a message that is no reply"},
      {"ReplyWithoutTheValue",
       Answering([](const Message &) { return Frame(icqproto::MakeReply(true)); }),
       "the client answered with a reply without what the call needs"},
      {"MoreThanTheReply", Answering([](const Message &) {
         std::vector<uint8_t> bytes = Frame(icqproto::MakeReply(true, 5));
         icqproto::AppendFrame(icqproto::MakeReply(true, 6), bytes);
         return bytes;
       }),
       "the client answered with more than the reply, unasked"},
      {"AnsweredFalse",
       Answering([](const Message &) { return Frame(icqproto::MakeReply(false)); }),
       "the client answered FALSE"},
  };
#ifdef _WIN32
  causes.push_back(
      {"NoLocalPipe", nullptr, "\"\\\\.\\pipe\\..\\x\" is no local pipe name",
       [](const testsupport::TempFolder &) { return std::string("\\\\.\\pipe\\..\\x"); }});
#else
  causes.push_back({"NoFolder", nullptr, "(there is no folder ",
                    [](const testsupport::TempFolder &dir) { return dir.File("gone/api.sock"); }});
  causes.push_back(
      {"FolderOpenToOthers", nullptr, "with mode 0777", [](const testsupport::TempFolder &dir) {
         ::mkdir(dir.File("open").c_str(), 0700);
         ::chmod(dir.File("open").c_str(), 0777);
         return dir.File("open/api.sock");
       }});
  causes.push_back(
      {"FolderIsALink", nullptr, "is a symbolic link", [](const testsupport::TempFolder &dir) {
         ::mkdir(dir.File("real").c_str(), 0700);
         (void)::symlink("real", dir.File("link").c_str());
         return dir.File("link/api.sock");
       }});
  causes.push_back({"PathTooLong", nullptr, "is empty or longer than 107 bytes",
                    [](const testsupport::TempFolder &dir) {
                      return dir.File(std::string(120, 'x') + ".sock");
                    }});
#endif
  return causes;
}

class Reason : public testing::TestWithParam<Cause> {};

} // namespace

TEST_P(Reason, NamesTheCause) {
  const Cause &cause = GetParam();
  testsupport::TempFolder dir;
  const std::string address = icqtest::SimAddress(dir);
  std::optional<FakeServer> server;
  if (cause.serve) server.emplace(address, cause.serve);
  const std::string place = cause.place ? cause.place(dir) : address;
  icqtest::SetEnvironment("ICQMAPI_SOCKET", place);
  int v = -7;
  EXPECT_FALSE(ICQAPICall_GetVersion(&v));
  EXPECT_EQ(-7, v);
  const std::string reason = icqmapi::LastFailure();
  EXPECT_EQ(0u, reason.rfind("GetVersion: ", 0)) << reason;
  EXPECT_NE(std::string::npos, reason.find(cause.says)) << reason;
  // A check that refuses the place, or finds nobody there, names it.
  if (!cause.serve) {
    EXPECT_NE(std::string::npos, reason.find(place)) << reason;
  }
}

INSTANTIATE_TEST_SUITE_P(Diagnostics, Reason, testing::ValuesIn(Causes()),
                         [](const testing::TestParamInfo<Cause> &info) {
                           return std::string(info.param.name);
                         });

TEST(Reason, IsGoneAfterACallThatSucceedsAndComesBackWithTheNextFailure) {
  testsupport::TempFolder dir;
  const std::string address = icqtest::SimAddress(dir);
  icqtest::SetEnvironment("ICQMAPI_SOCKET", address);
  EXPECT_EQ("", icqmapi::LastFailure());
  int v = 0;
  EXPECT_FALSE(ICQAPICall_GetDockingState(&v));
  EXPECT_EQ(0u, icqmapi::LastFailure().rfind("GetDockingState: no client is listening at ", 0))
      << icqmapi::LastFailure();
  {
    FakeServer server(
        address, Answering([](const Message &) { return Frame(icqproto::MakeReply(true, 3)); }));
    ASSERT_TRUE(ICQAPICall_GetDockingState(&v));
    EXPECT_EQ("", icqmapi::LastFailure());
  }
  icqtest::RemoveLeftover(address);
  EXPECT_FALSE(ICQAPICall_SetOwnerState(1));
  EXPECT_EQ(0u, icqmapi::LastFailure().rfind("SetOwnerState: ", 0)) << icqmapi::LastFailure();
}

TEST(Reason, OfASubscriptionIsGivenToo) {
  testsupport::TempFolder dir;
  const std::string address = icqtest::SimAddress(dir);
  FakeServer server(address,
                    Answering([](const Message &) { return Frame(icqproto::MakeReply(false)); }));
  icqtest::SetEnvironment("ICQMAPI_SOCKET", address);
  BYTE docking[] = {ICQAPINotify_AppBarStateChange};
  EXPECT_FALSE(ICQAPICall_RegisterNotify(3, 1, docking));
  EXPECT_EQ("RegisterNotify: the client refused the subscription", icqmapi::LastFailure());
}
