// icqsim's server as a client that speaks the frames itself meets it, on a Unix socket or on
// Windows a named pipe: many clients at once, the lines of --verbose, peers that misbehave,
// and what ends it.
#include "support/RawClient.h"
#include "support/Sim.h"

#include <icqproto/Frame.h>
#include <icqproto/Message.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#endif

using icqproto::Message;
using icqproto::Op;
using icqproto::Role;
using icqtest::OnlineScenario;
using icqtest::RawClient;
using icqtest::Sim;

namespace {

Message Request(Op op, std::vector<int32_t> ints = {}) {
  Message m;
  m.op = op;
  m.ints = std::move(ints);
  return m;
}

// The demo's version, which GetVersion answers.
constexpr int32_t kDemoVersion = 3;

// Asks for the version on a greeted connection: whether the answer came, and right.
bool AsksVersion(RawClient &client) {
  Message reply;
  return client.Write(Request(Op::GetVersion)) && client.Read(reply) && reply.op == Op::Reply &&
         reply.ints.size() == 2 && reply.ints[0] == 1 && reply.ints[1] == kDemoVersion;
}

// More than one wait for many objects can watch on Windows (63 besides its own), all connected
// at the same time, each answered.
TEST(Server, ServesMoreClientsAtOnceThanOneWaitCanWatch) {
  Sim sim;
  ASSERT_TRUE(sim.Listening());
  constexpr int kClients = 100;
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<RawClient>(sim.SocketPath()));
    ASSERT_TRUE(clients.back()->Connected()) << "client " << i;
    ASSERT_TRUE(clients.back()->Greet(i % 2 ? Role::Notifications : Role::Calls)) << "client " << i;
  }
  // Each asks while all stay connected; the last ones first, to reach those accepted last.
  for (int i = kClients - 1; i >= 0; --i) {
    if (i % 2) continue;
    EXPECT_TRUE(AsksVersion(*clients[i])) << "client " << i;
  }
  Message subscribe;
  subscribe.op = Op::Subscribe;
  subscribe.ints = {kDemoVersion};
  subscribe.bytes = {2};
  for (int i = 1; i < kClients; i += 2)
    ASSERT_TRUE(clients[i]->Write(subscribe));
  for (int i = 1; i < kClients; i += 2) {
    Message reply;
    ASSERT_TRUE(clients[i]->Read(reply)) << "client " << i;
    EXPECT_EQ(reply.op, Op::Reply);
  }
  sim.Process().Send("dock 7");
  ASSERT_TRUE(
      sim.Process().WaitForLine("notify 2 to " + std::to_string(kClients / 2) + " subscribers"));
  for (int i = 1; i < kClients; i += 2) {
    Message notice;
    ASSERT_TRUE(clients[i]->Read(notice)) << "client " << i;
    EXPECT_EQ(notice.op, Op::Notify);
    EXPECT_EQ(notice.ints, (std::vector<int32_t>{2, 0, 7}));
  }
}

// Connections that send garbage, then a flood of connections that go again at once, some
// before the server has seen them, round after round: the server listens throughout, and a
// client that comes after each round is served.
TEST(Server, MalformedFramesThenAFloodLeaveItListening) {
  Sim sim;
  ASSERT_TRUE(sim.Listening());
  const std::vector<uint8_t> garbage = {3, 0, 0, 0, 0xee, 0xee, 0xee};
  for (int round = 0; round < 5; ++round) {
    for (int i = 0; i < 5; ++i) {
      RawClient bad(sim.SocketPath());
      ASSERT_TRUE(bad.Connected()) << "round " << round;
      ASSERT_TRUE(bad.Greet(Role::Calls));
      bad.Write(garbage);
    }
    std::vector<std::unique_ptr<RawClient>> flood;
    for (int i = 0; i < 70; ++i) {
      flood.push_back(std::make_unique<RawClient>(sim.SocketPath()));
      // Every other one goes at once, the rest together at the end.
      if (i % 2 == 0) flood.back()->Close();
    }
    flood.clear();
    RawClient good(sim.SocketPath());
    ASSERT_TRUE(good.Connected()) << "round " << round;
    ASSERT_TRUE(good.Greet(Role::Calls)) << "round " << round;
    EXPECT_TRUE(AsksVersion(good)) << "round " << round;
  }
}

// A connection that says nothing is closed once the greeting's time is up; one that greeted
// stays, however long it is idle.
TEST(Server, AConnectionThatDoesNotGreetIsClosedInTime) {
  Sim sim({}, {"--greeting-timeout-ms", "300"});
  ASSERT_TRUE(sim.Listening());
  RawClient greeted(sim.SocketPath()), silent(sim.SocketPath());
  ASSERT_TRUE(greeted.Greet(Role::Calls));
  EXPECT_TRUE(silent.HungUp());
  EXPECT_TRUE(sim.Process().WaitForLine("dropped a connection that did not greet within 300 ms"));
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_TRUE(AsksVersion(greeted));
}

// Calls connections served on threads of their own, one of them idle, one waiting for the rest
// of a request, do not keep the server from ending when it is told to.
TEST(Server, EndsPromptlyWhileCallsConnectionsAreServed) {
  Sim sim;
  ASSERT_TRUE(sim.Listening());
  RawClient idle(sim.SocketPath()), partial(sim.SocketPath());
  ASSERT_TRUE(idle.Greet(Role::Calls));
  ASSERT_TRUE(partial.Greet(Role::Calls));
  EXPECT_TRUE(AsksVersion(idle));
  EXPECT_TRUE(AsksVersion(partial));
  Message request;
  request.op = Op::GetVersion;
  std::vector<uint8_t> frame = icqproto::EncodeFrame(request);
  frame.resize(frame.size() - 2);
  ASSERT_TRUE(partial.Write(frame));
  const auto start = std::chrono::steady_clock::now();
#ifdef _WIN32
  // Started on a pipe, icqsim.exe ends with its input.
  sim.Process().CloseInput();
#else
  sim.Process().Signal(SIGTERM);
#endif
  ASSERT_TRUE(sim.Process().WaitForExit(std::chrono::seconds(5)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ(0, sim.Process().ExitCode());
  EXPECT_TRUE(idle.HungUp());
}

// Each answer carries its request's number, the answers kept for the lists too, however often
// they are handed out again.
TEST(Server, EveryAnswerEchoesItsRequestsNumber) {
  Sim sim(OnlineScenario(3));
  ASSERT_TRUE(sim.Listening());
  RawClient client(sim.SocketPath());
  ASSERT_TRUE(client.Greet(Role::Calls));
  const Op ops[] = {Op::GetVersion, Op::GetOnlineListDetails, Op::GetOnlineListDetails,
                    Op::GetGroupOnlineListDetails, Op::GetOnlineListDetails};
  uint32_t number = 0xfffffff0u;
  for (Op op : ops) {
    Message request, reply;
    request.op = op;
    request.number = ++number;
    ASSERT_TRUE(client.Write(request));
    ASSERT_TRUE(client.Read(reply));
    EXPECT_EQ(reply.op, Op::Reply);
    EXPECT_EQ(reply.number, number) << icqproto::ShapeOf(op)->name;
    EXPECT_EQ(reply.ints.at(0), 1);
  }
}

// The Welcome names icqsim and its version. Notifications carry sequence numbers only for a
// connection that asked for them, whose reply to Subscribe gives the latest number pushed so
// far: a library that subscribes again learns how many it missed.
TEST(Server, WelcomeNamesTheServerAndNotificationsAreNumberedWhenAsked) {
  Sim sim;
  ASSERT_TRUE(sim.Listening());
  auto subscribe = [&](RawClient &client, uint32_t capabilities, Message &reply) {
    Message welcome;
    if (!client.Write(icqproto::MakeHello(Role::Notifications, capabilities)) ||
        !client.Read(welcome) || welcome.op != Op::Welcome || welcome.ints.size() != 4 ||
        welcome.texts.size() != 4)
      return false;
    EXPECT_EQ(welcome.texts[0], "icqsim");
    EXPECT_FALSE(welcome.texts[1].empty());
    EXPECT_EQ(static_cast<uint32_t>(welcome.ints[3]), capabilities);
    Message m;
    m.op = Op::Subscribe;
    m.number = 5;
    m.ints = {kDemoVersion};
    m.bytes = {2};
    return client.Write(m) && client.Read(reply) && reply.op == Op::Reply && reply.number == 5;
  };
  RawClient numbered(sim.SocketPath()), plain(sim.SocketPath());
  Message reply;
  ASSERT_TRUE(subscribe(numbered, icqproto::kNotificationSequence, reply));
  ASSERT_EQ(reply.ints.size(), 2u);
  const auto latest = static_cast<uint32_t>(reply.ints[1]);
  ASSERT_TRUE(subscribe(plain, 0, reply));
  EXPECT_EQ(reply.ints.size(), 1u);
  sim.Process().Send("dock 5");
  sim.Process().Send("dock 6");
  for (uint32_t i = 1; i <= 2; ++i) {
    Message notice;
    ASSERT_TRUE(numbered.Read(notice));
    EXPECT_EQ(notice.number, latest + i);
    ASSERT_TRUE(plain.Read(notice));
    EXPECT_EQ(notice.number, 0u);
  }
  RawClient again(sim.SocketPath());
  ASSERT_TRUE(subscribe(again, icqproto::kNotificationSequence, reply));
  ASSERT_EQ(reply.ints.size(), 2u);
  EXPECT_EQ(static_cast<uint32_t>(reply.ints[1]), latest + 2);
}

// More callers than icqsim gives threads of their own: those past them are served in its loop,
// and every one is answered, again and again.
TEST(Server, MoreCallersThanItGivesThreadsAreAllAnswered) {
  Sim sim;
  ASSERT_TRUE(sim.Listening());
  constexpr int kCallers = 80;
  std::vector<std::unique_ptr<RawClient>> callers;
  for (int i = 0; i < kCallers; ++i) {
    callers.push_back(std::make_unique<RawClient>(sim.SocketPath()));
    ASSERT_TRUE(callers.back()->Greet(Role::Calls)) << "caller " << i;
  }
  for (int round = 0; round < 3; ++round)
    for (int i = 0; i < kCallers; ++i)
      ASSERT_TRUE(AsksVersion(*callers[i])) << "caller " << i << ", round " << round;
}

// A caller that stops reading a long answer holds up neither the other callers nor the console:
// its answer waits for it outside what they need.
TEST(Server, CallerThatStopsReadingHoldsUpNobody) {
  constexpr int kOnline = 3000; // about 1.8 MB, far more than the socket holds
  Sim sim(OnlineScenario(kOnline), {"--verbose"});
  ASSERT_TRUE(sim.Listening());
  auto &icqsim = sim.Process();
  RawClient stuck(sim.SocketPath());
  ASSERT_TRUE(stuck.Greet(Role::Calls));
  ASSERT_TRUE(stuck.Write(Request(Op::GetOnlineListDetails)));
  ASSERT_TRUE(icqsim.WaitForLine("[1] GetOnlineListDetails: ok"));

  RawClient other(sim.SocketPath());
  ASSERT_TRUE(other.Greet(Role::Calls));
  Message reply;
  ASSERT_TRUE(other.Write(Request(Op::GetVersion)));
  ASSERT_TRUE(other.Read(reply));
  EXPECT_EQ(reply.ints.at(0), 1);
  icqsim.Send("offline 1000");
  EXPECT_TRUE(icqsim.WaitForLine("1000 offline: "));
  ASSERT_TRUE(other.Write(Request(Op::GetOnlineListDetails)));
  ASSERT_TRUE(other.Read(reply));
  EXPECT_EQ(reply.users.size(), static_cast<std::size_t>(kOnline - 1));

  // The stuck caller's answer is the list as it was asked for, whole.
  ASSERT_TRUE(stuck.Read(reply));
  ASSERT_EQ(reply.users.size(), static_cast<std::size_t>(kOnline));
  EXPECT_EQ(reply.users.front().UIN, 1000);
}

// Callers on several threads at once while the console changes the list: every answer is the
// list before a change or after it, never a mixture or a torn record. Each change waits until
// every caller has been answered since the one before, so that the changes overlap the calls
// however the threads are scheduled (on a loaded machine the console could otherwise make all
// its changes before a caller got its second answer).
TEST(Server, ListsStayWholeWhileTheConsoleChangesThem) {
  constexpr int kOnline = 200;
  constexpr int kCallers = 8;
  constexpr int kChanges = 100;
  Sim sim(OnlineScenario(kOnline));
  ASSERT_TRUE(sim.Listening());
  std::atomic<bool> changing{true};
  std::vector<std::atomic<int>> answers(kCallers);
  std::vector<std::string> failures(kCallers);
  std::atomic<int> failed{0};
  // Connected one after the other: a pipe takes one connection at a time.
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int t = 0; t < kCallers; ++t) {
    clients.push_back(std::make_unique<RawClient>(sim.SocketPath()));
    ASSERT_TRUE(clients.back()->Greet(Role::Calls)) << "caller " << t;
  }
  std::vector<std::thread> callers;
  for (int t = 0; t < kCallers; ++t)
    callers.emplace_back([&, t] {
      const auto at = static_cast<std::size_t>(t);
      RawClient &client = *clients[at];
      Message reply;
      while (changing && failures[at].empty()) {
        if (!client.Write(Request(Op::GetOnlineListDetails)) || !client.Read(reply)) {
          failures[at] = "no answer";
          break;
        }
        std::set<int> uins;
        for (const auto &user : reply.users)
          uins.insert(user.UIN);
        const bool whole = uins.size() == reply.users.size() &&
                           (reply.users.size() == kOnline || reply.users.size() == kOnline - 1) &&
                           *uins.begin() >= 1000 && *uins.rbegin() < 1000 + kOnline;
        if (!whole) failures[at] = std::to_string(reply.users.size()) + " users, not a list";
        ++answers[at];
      }
      if (!failures[at].empty()) ++failed;
    });
  // Whether every caller has been answered more often than seen, within a bound.
  auto answeredSince = [&](const std::vector<int> &seen) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      bool all = true;
      for (std::size_t t = 0; t < seen.size(); ++t)
        all = all && answers[t] > seen[t];
      if (all) return true;
      if (failed > 0 || std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  // The callers are joined before the test can end, whatever happens here.
  bool changed = true, overlapped = true;
  for (int i = 0; i < kChanges && changed && overlapped; ++i) {
    std::vector<int> seen;
    for (const auto &n : answers)
      seen.push_back(n.load());
    sim.Process().Send(i % 2 ? "online 1100" : "offline 1100");
    changed = sim.Process().WaitForLine(i % 2 ? "1100 online: " : "1100 offline: ");
    overlapped = answeredSince(seen);
  }
  EXPECT_TRUE(changed) << "the console stopped answering";
  changing = false;
  for (auto &caller : callers)
    caller.join();
  for (std::size_t t = 0; t < failures.size(); ++t)
    EXPECT_EQ(failures[t], "") << "caller " << t;
  EXPECT_TRUE(overlapped) << "a caller was not answered between two changes";
}

TEST(Server, VerboseShowsEachConnectionItsCallsAndItsEnd) {
  Sim sim({}, {"--verbose"});
  ASSERT_TRUE(sim.Listening());
  auto &icqsim = sim.Process();
  RawClient calls(sim.SocketPath());
  ASSERT_TRUE(calls.Greet(Role::Calls));
  EXPECT_TRUE(icqsim.WaitForLine("[1] connected (calls)"));
  ASSERT_TRUE(AsksVersion(calls));
  EXPECT_TRUE(icqsim.WaitForLine("[1] GetVersion: ok"));

  icqsim.Send("fail GetDockingState on");
  ASSERT_TRUE(icqsim.WaitForLine("GetDockingState fails"));
  Message reply;
  ASSERT_TRUE(calls.Write(Request(Op::GetDockingState)));
  ASSERT_TRUE(calls.Read(reply));
  EXPECT_EQ(reply.ints.at(0), 0);
  EXPECT_TRUE(icqsim.WaitForLine("[1] GetDockingState: failed"));

  // A list's answer comes whole from what icqsim keeps, and is named as any other.
  ASSERT_TRUE(calls.Write(Request(Op::GetOnlineListDetails)));
  ASSERT_TRUE(calls.Read(reply));
  EXPECT_EQ(reply.users.size(), 3u);
  EXPECT_TRUE(icqsim.WaitForLine("[1] GetOnlineListDetails: ok"));

  RawClient notices(sim.SocketPath());
  ASSERT_TRUE(notices.Greet(Role::Notifications));
  EXPECT_TRUE(icqsim.WaitForLine("[2] connected (notifications)"));
  calls.Close();
  EXPECT_TRUE(icqsim.WaitForLine("[1] disconnected"));
  notices.Close();
  EXPECT_TRUE(icqsim.WaitForLine("[2] disconnected"));
}

TEST(Server, WithoutVerboseConnectionsAndCallsPassQuietly) {
  Sim sim;
  ASSERT_TRUE(sim.Listening());
  {
    RawClient calls(sim.SocketPath());
    ASSERT_TRUE(calls.Greet(Role::Calls));
    ASSERT_TRUE(AsksVersion(calls));
  }
  // A line that comes after whatever the call and the hang-up made icqsim say.
  sim.Process().Send("version 9");
  ASSERT_TRUE(sim.Process().WaitForLine("version 9"));
  for (const std::string &line : sim.Process().Lines()) {
    EXPECT_EQ(line.find("connected"), std::string::npos) << line;
    EXPECT_EQ(line.find("GetVersion"), std::string::npos) << line;
  }
}

TEST(Server, RefusedLibraryReadsItsRefusalBeforeTheHangUp) {
  struct Case {
    const char *name;
    std::vector<int32_t> hello;
    std::size_t welcomeInts; // a peer of version 1 gets its own layout: three, no text
    const char *line;
  };
  const Case cases[] = {
      {"newer",
       {icqproto::kMagic, icqproto::kVersion + 1, icqproto::kVersion + 2, 0, 0},
       4,
       "refused a library: the peer speaks versions"},
      {"version 1",
       {icqproto::kMagic, 1, 0},
       3,
       "refused a library: the peer speaks protocol version 1"},
  };
  Sim sim;
  ASSERT_TRUE(sim.Listening());
  for (const Case &c : cases) {
    RawClient client(sim.SocketPath());
    Message hello;
    hello.op = Op::Hello;
    hello.ints = c.hello;
    ASSERT_TRUE(client.Write(hello)) << c.name;
    Message welcome;
    ASSERT_TRUE(client.Read(welcome)) << c.name;
    EXPECT_EQ(welcome.op, Op::Welcome) << c.name;
    ASSERT_EQ(welcome.ints.size(), c.welcomeInts) << c.name;
    EXPECT_EQ(welcome.ints[1], icqproto::kVersion) << c.name;
    EXPECT_EQ(welcome.ints[2], 0) << c.name;
    // The reason the server gives is the one the peer reads.
    EXPECT_EQ(welcome.texts.size(), c.welcomeInts == 4 ? 1u : 0u) << c.name;
    EXPECT_TRUE(client.HungUp()) << c.name;
    EXPECT_TRUE(sim.Process().WaitForLine(c.line)) << c.name;
  }
}

struct Misbehaviour {
  const char *name;
  // What is sent after the greeting; made when the case runs, since the frame module's tables
  // need not be ready while this table is.
  std::vector<uint8_t> (*bytes)();
  std::string line; // what icqsim says as it drops the connection
};

void PrintTo(const Misbehaviour &m, std::ostream *out) {
  *out << m.name;
}

// A frame around payload, whatever the payload holds.
std::vector<uint8_t> FrameOf(const std::vector<uint8_t> &payload) {
  std::vector<uint8_t> bytes(icqproto::kHeaderSize + payload.size());
  const auto size = static_cast<uint32_t>(payload.size());
  for (std::size_t i = 0; i < icqproto::kHeaderSize; ++i)
    bytes[i] = static_cast<uint8_t>(size >> (8 * i));
  std::copy(payload.begin(), payload.end(), bytes.begin() + icqproto::kHeaderSize);
  return bytes;
}

const Misbehaviour Misbehaviours[] = {
    {"PartOfAFrameThenNothing",
     [] {
       return std::vector<uint8_t>{10, 0, 0, 0, 7};
     },
     "sent part of a frame and then nothing"},
    {"OversizedHeader",
     [] {
       return std::vector<uint8_t>{0xff, 0xff, 0xff, 0x7f};
     },
     std::string("dropped a connection: ") + icqproto::StatusName(icqproto::Status::Oversized)},
    {"UnknownOp",
     [] {
       return FrameOf({200, 0, 0, 0, 0});
     },
     std::string("dropped a connection: ") + icqproto::StatusName(icqproto::Status::UnknownOp)},
    {"NotificationOnTheCallsConnection",
     [] {
       Message m;
       m.op = Op::Notify;
       m.ints = {0, 0, 1};
       return icqproto::EncodeFrame(m);
     },
     "dropped a connection: unexpected message"},
};

class DroppedPeer : public testing::TestWithParam<Misbehaviour> {};

TEST_P(DroppedPeer, IsHungUpOnAndTheNextClientIsServed) {
  Sim sim({}, {"--partial-frame-timeout-ms", "300"});
  ASSERT_TRUE(sim.Listening());
  RawClient peer(sim.SocketPath());
  ASSERT_TRUE(peer.Greet(Role::Calls));
  const std::vector<uint8_t> bytes = GetParam().bytes();
  ASSERT_FALSE(bytes.empty());
  ASSERT_TRUE(peer.Write(bytes));
  EXPECT_TRUE(peer.HungUp());
  EXPECT_TRUE(sim.Process().WaitForLine(GetParam().line));
  RawClient next(sim.SocketPath());
  ASSERT_TRUE(next.Greet(Role::Calls));
  EXPECT_TRUE(AsksVersion(next));
}

INSTANTIATE_TEST_SUITE_P(Server, DroppedPeer, testing::ValuesIn(Misbehaviours),
                         [](const auto &info) { return std::string(info.param.name); });

// A program with no console cannot be sent a stop signal on Windows, so there the parent that
// started icqsim on a pipe stops it by closing that pipe; elsewhere icqsim serves on until a
// signal, so that it can run with its input at an end.
TEST(Server, EndOfPipedInput) {
  Sim sim;
  ASSERT_TRUE(sim.Listening());
  sim.Process().Send("show");
  ASSERT_TRUE(sim.Process().WaitForLine("owner 100000"));
  sim.Process().CloseInput();
#ifdef _WIN32
  EXPECT_TRUE(sim.Process().WaitForExit(std::chrono::seconds(5)));
  EXPECT_EQ(sim.Process().ExitCode(), 0);
#else
  EXPECT_FALSE(sim.Process().WaitForExit(std::chrono::milliseconds(300)));
  RawClient client(sim.SocketPath());
  ASSERT_TRUE(client.Greet(Role::Calls));
  EXPECT_TRUE(AsksVersion(client));
#endif
}

TEST(Server, QuitEndsItWithStatusZero) {
  Sim sim;
  ASSERT_TRUE(sim.Listening());
  RawClient client(sim.SocketPath());
  ASSERT_TRUE(client.Greet(Role::Calls));
  sim.Process().Send("quit");
  EXPECT_TRUE(sim.Process().WaitForExit(std::chrono::seconds(5)));
  EXPECT_EQ(sim.Process().ExitCode(), 0);
  EXPECT_TRUE(client.HungUp());
}

#ifdef _WIN32

std::string CurrentUser() {
  HANDLE token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<uint8_t> info(size);
  std::string sid;
  LPSTR text = nullptr;
  if (GetTokenInformation(token, TokenUser, info.data(), size, &size) &&
      ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER *>(info.data())->User.Sid, &text)) {
    sid = text;
    LocalFree(text);
  }
  CloseHandle(token);
  return sid;
}

// The pipe's own access list: one entry, which admits the user that runs icqsim, and nobody
// else (no entry for Everyone, the local group or the anonymous user).
TEST(PipeServer, AdmitsTheCurrentUserOnly) {
  Sim sim;
  ASSERT_TRUE(sim.Listening());
  HANDLE pipe = CreateFileA(sim.SocketPath().c_str(), GENERIC_READ | GENERIC_WRITE | READ_CONTROL,
                            0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE) << GetLastError();
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  DWORD got = GetSecurityInfo(pipe, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                              &dacl, nullptr, &descriptor);
  CloseHandle(pipe);
  ASSERT_EQ(got, static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_NE(dacl, nullptr) << "a pipe without an access list admits everybody";
  ASSERT_EQ(dacl->AceCount, 1);
  void *ace = nullptr;
  ASSERT_TRUE(GetAce(dacl, 0, &ace));
  auto *allowed = static_cast<ACCESS_ALLOWED_ACE *>(ace);
  EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
  LPSTR text = nullptr;
  ASSERT_TRUE(ConvertSidToStringSidA(reinterpret_cast<PSID>(&allowed->SidStart), &text));
  EXPECT_EQ(std::string(text), CurrentUser());
  LocalFree(text);
  LocalFree(descriptor);
}

TEST(PipeServer, SecondIcqsimOnTheSamePipeIsRefused) {
  Sim first;
  ASSERT_TRUE(first.Listening());
  testsupport::ChildProcess second(ICQSIM_PATH, {"--socket", first.SocketPath()},
                                   testsupport::ChildProcess::Stderr::Apart);
  EXPECT_TRUE(second.WaitForErrorLine("is in use by another icqsim"));
  ASSERT_TRUE(second.WaitForExit(std::chrono::seconds(10)));
  EXPECT_EQ(second.ExitCode(), 1);
  // The first one serves on.
  RawClient client(first.SocketPath());
  ASSERT_TRUE(client.Greet(Role::Calls));
  EXPECT_TRUE(AsksVersion(client));
}

TEST(PipeServer, NameThatIsNoLocalPipeIsRefused) {
  testsupport::TempFolder folder;
  for (const std::string &name : {folder.File("api.sock"), std::string("\\\\server\\pipe\\x")}) {
    testsupport::ChildProcess icqsim(ICQSIM_PATH, {"--socket", name},
                                     testsupport::ChildProcess::Stderr::Apart);
    EXPECT_TRUE(icqsim.WaitForErrorLine("not a local pipe name")) << name;
    ASSERT_TRUE(icqsim.WaitForExit(std::chrono::seconds(10))) << name;
    EXPECT_EQ(icqsim.ExitCode(), 1) << name;
  }
}

#endif

} // namespace
