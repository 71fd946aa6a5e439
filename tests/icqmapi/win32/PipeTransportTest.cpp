// The client library's named-pipe transport, through the import library: every call is
// bounded (at once without a server, within its deadline without an answer), a reader blocked
// on its pipe is woken by UnRegisterNotify, only local pipes are opened, and the default name
// follows the user and the logon session.
#include "PipeName.h"
#include "support/Calls.h"
#include "support/FakeServer.h"

#include <ICQAPICalls.h>
#include <ICQAPINotifications.h>
#include <icqproto/SocketPath.h>

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

using icqproto::Message;
using icqproto::Op;
using icqtest::FakeServer;
using Clock = std::chrono::steady_clock;

namespace {

// The bound of one call (two seconds), with room for a loaded machine.
constexpr auto kCallBound = std::chrono::seconds(6);

void SetSocket(const std::string &value) {
  _putenv_s(icqproto::kSocketEnv, value.c_str());
}

class Pipe : public testing::Test {
protected:
  void SetUp() override { SetSocket(name_); }
  void TearDown() override { SetSocket(""); }
  const std::string name_ = icqtest::UniquePipeName("pipe-test");
};

// Answers every request on the connection with success and value.
void ServeVersion(int fd, int32_t value) {
  if (!FakeServer::Greet(fd)) return;
  Message request;
  while (FakeServer::ReadMessage(fd, request))
    FakeServer::WriteMessage(fd, icqproto::MakeReply(true, value));
}

} // namespace

TEST_F(Pipe, WithoutServerEveryCallFailsAtOnceAndWritesNothing) {
  for (const icqtest::CallCase &c : icqtest::EveryCall()) {
    auto start = Clock::now();
    EXPECT_TRUE(c.failsAndWritesNothing()) << c.name;
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500)) << c.name;
  }
}

TEST_F(Pipe, CallsReuseTheirConnection) {
  FakeServer server(name_, [](int fd) { ServeVersion(fd, 42); });
  for (int round = 0; round < 3; ++round) {
    int v = 0;
    ASSERT_TRUE(ICQAPICall_GetVersion(&v)) << round;
    EXPECT_EQ(42, v);
  }
  EXPECT_EQ(1, server.Connections());
}

TEST_F(Pipe, ServerThatNeverAnswersFailsTheCallWithinItsBound) {
  FakeServer server(name_, [](int fd) {
    Message request;
    if (FakeServer::Greet(fd) && FakeServer::ReadMessage(fd, request))
      FakeServer::WaitForHangUp(fd);
  });
  int v = -7;
  auto start = Clock::now();
  EXPECT_FALSE(ICQAPICall_GetVersion(&v));
  EXPECT_LT(Clock::now() - start, kCallBound);
  EXPECT_EQ(-7, v);
}

// A request longer than the pipe holds, to a server that stops reading: the write waits for
// room only until the call's deadline.
TEST_F(Pipe, ServerThatStopsReadingFailsALongRequestWithinItsBound) {
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(nullptr, release);
  {
    FakeServer server(name_, [&](int fd) {
      if (FakeServer::Greet(fd)) WaitForSingleObject(release, 20000);
    });
    const std::string files(4u << 20, 'f');
    auto start = Clock::now();
    EXPECT_FALSE(ICQAPICall_SendFile(1, files.c_str()));
    EXPECT_LT(Clock::now() - start, kCallBound);
    SetEvent(release);
  }
  CloseHandle(release);
}

TEST_F(Pipe, AnswerThatComesLateButInTimeIsWaitedFor) {
  FakeServer server(name_, [](int fd) {
    Message request;
    if (!FakeServer::Greet(fd) || !FakeServer::ReadMessage(fd, request)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    FakeServer::WriteMessage(fd, icqproto::MakeReply(true, 5));
    FakeServer::WaitForHangUp(fd);
  });
  int v = 0;
  EXPECT_TRUE(ICQAPICall_GetVersion(&v));
  EXPECT_EQ(5, v);
}

// A reply cut off by the server's end, and a connection that the server closes between calls:
// the first fails, the second finds the closed connection before it sends and connects anew.
TEST_F(Pipe, ServerThatHangsUpIsNoticedAndLeftBehind) {
  std::atomic<int> connection{0};
  FakeServer server(name_, [&](int fd) {
    Message request;
    const int n = connection++;
    if (!FakeServer::Greet(fd) || !FakeServer::ReadMessage(fd, request)) return;
    if (n == 0) {
      FakeServer::WriteBytes(fd, {20, 0, 0, 0, 3}); // a frame's start, then the end
      return;
    }
    FakeServer::WriteMessage(fd, icqproto::MakeReply(true, n)); // one answer, then the end
  });
  int v = 0;
  EXPECT_FALSE(ICQAPICall_GetVersion(&v));
  ASSERT_TRUE(ICQAPICall_GetVersion(&v));
  EXPECT_EQ(1, v);
  ASSERT_TRUE(ICQAPICall_GetVersion(&v));
  EXPECT_EQ(2, v);
  EXPECT_EQ(3, server.Connections());
}

namespace {

// A pipe with a single instance, which a client of the test holds until Release.
class BusyPipe {
public:
  explicit BusyPipe(const std::string &name)
      : name_(name), pipe_(CreateNamedPipeA(name.c_str(), PIPE_ACCESS_DUPLEX,
                                            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1,
                                            4096, 4096, 0, nullptr)) {
    holder_ = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                          nullptr);
  }
  ~BusyPipe() {
    if (thread_.joinable()) thread_.join();
    if (holder_ != INVALID_HANDLE_VALUE) CloseHandle(holder_);
    CloseHandle(pipe_);
  }
  bool Held() const { return pipe_ != INVALID_HANDLE_VALUE && holder_ != INVALID_HANDLE_VALUE; }

  // After delay, lets the holder go and serves the next client on the same instance.
  void ReleaseAfter(std::chrono::milliseconds delay) {
    thread_ = std::thread([this, delay] {
      std::this_thread::sleep_for(delay);
      CloseHandle(holder_);
      holder_ = INVALID_HANDLE_VALUE;
      DisconnectNamedPipe(pipe_);
      if (ConnectNamedPipe(pipe_, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED)
        ServeVersion(static_cast<int>(reinterpret_cast<intptr_t>(pipe_)), 77);
    });
  }

private:
  std::string name_;
  HANDLE pipe_;
  HANDLE holder_ = INVALID_HANDLE_VALUE;
  std::thread thread_;
};

} // namespace

TEST_F(Pipe, PipeWithEveryInstanceTakenFailsTheCallWithinItsBound) {
  BusyPipe busy(name_);
  ASSERT_TRUE(busy.Held());
  int v = -7;
  auto start = Clock::now();
  EXPECT_FALSE(ICQAPICall_GetVersion(&v));
  EXPECT_LT(Clock::now() - start, kCallBound);
  EXPECT_EQ(-7, v);
}

TEST_F(Pipe, InstanceThatFreesUpWithinTheCallIsTaken) {
  BusyPipe busy(name_);
  ASSERT_TRUE(busy.Held());
  busy.ReleaseAfter(std::chrono::milliseconds(300));
  int v = 0;
  EXPECT_TRUE(ICQAPICall_GetVersion(&v));
  EXPECT_EQ(77, v);
  SetSocket(""); // the served instance hangs up once the library lets go of it
  ICQAPICall_GetVersion(&v);
}

namespace {

struct NameCase {
  const char *name;
  std::string value;
};

void PrintTo(const NameCase &c, std::ostream *os) {
  *os << c.name;
}

std::string TempFile() {
  char dir[MAX_PATH], file[MAX_PATH];
  GetTempPathA(MAX_PATH, dir);
  GetTempFileNameA(dir, "tlv", 0, file);
  return file;
}

class NoLocalPipe : public testing::TestWithParam<NameCase> {};

} // namespace

// Names that are no pipe of this machine are never opened: a file named there is not written,
// another machine is not asked.
TEST_P(NoLocalPipe, IsNeverOpened) {
  const std::string file = TempFile();
  { std::ofstream(file, std::ios::binary) << "keep"; }
  // "{file}" stands for the file's own name.
  std::string value = GetParam().value.empty() ? file : GetParam().value;
  if (const auto at = value.find("{file}"); at != std::string::npos) value.replace(at, 6, file);
  SetSocket(value);
  // The library's line says the name was refused before anything was opened.
  const std::string log = TempFile();
  _putenv_s("ICQMAPI_DEBUG", log.c_str());
  int v = -7;
  auto start = Clock::now();
  EXPECT_FALSE(ICQAPICall_GetVersion(&v));
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
  EXPECT_EQ(-7, v);
  SetSocket("");
  _putenv_s("ICQMAPI_DEBUG", "");
  {
    std::ifstream lines(log);
    std::string line;
    EXPECT_TRUE(std::getline(lines, line));
    EXPECT_NE(std::string::npos, line.find("is no local pipe name")) << line;
  }
  DeleteFileA(log.c_str());
  std::ifstream in(file, std::ios::binary);
  EXPECT_EQ("keep", std::string(std::istreambuf_iterator<char>(in), {}));
  in.close();
  DeleteFileA(file.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Pipe, NoLocalPipe,
    testing::Values(NameCase{"AFile", ""},
                    NameCase{"AnotherMachinesPipe", "\\\\server\\pipe\\icqsim"},
                    NameCase{"ThePrefixAlone", "\\\\.\\pipe\\"}, NameCase{"ADevice", "\\\\.\\NUL"},
                    NameCase{"ARelativeName", "icqsim"},
                    // Windows folds these into the file's own name, or another machine's
                    // share, before it opens them.
                    NameCase{"AFileBehindDotDot", "\\\\.\\pipe\\..\\{file}"},
                    NameCase{"AFileBehindSlashes", "\\\\.\\pipe/../{file}"},
                    NameCase{"AShareBehindDotDot", "\\\\.\\pipe\\..\\UNC\\server\\share\\f"},
                    NameCase{"AShareNamedInThePipe", "\\\\.\\pipe\\UNC\\server\\share"},
                    NameCase{"ASecondDoubleBackslash", "\\\\.\\pipe\\\\server\\pipe\\x"}),
    [](const testing::TestParamInfo<NameCase> &info) { return std::string(info.param.name); });

TEST(PipeName, DefaultIsPerUserAndLogonSession) {
  const std::string sid = icqproto::CurrentUserSid();
  const std::string session = icqproto::CurrentLogonSession();
  ASSERT_EQ(0u, sid.rfind("S-1-", 0)) << sid;
  ASSERT_EQ(16u, session.size()) << session;
  EXPECT_EQ(std::string::npos, session.find_first_not_of("0123456789abcdef")) << session;
  EXPECT_EQ("\\\\.\\pipe\\icqsim-" + sid + "-" + session, icqproto::DefaultSocketPath());
}

TEST(PipeName, LibraryFindsAServerAtTheDefaultName) {
  SetSocket("");
  FakeServer server(icqproto::DefaultSocketPath(), [](int fd) { ServeVersion(fd, 31); });
  int v = 0;
  EXPECT_TRUE(ICQAPICall_GetVersion(&v));
  EXPECT_EQ(31, v);
}

TEST(PipeName, LocalPipeNamesAreRecognisedInAnyCase) {
  EXPECT_TRUE(icqproto::IsLocalPipeName("\\\\.\\pipe\\icqsim"));
  EXPECT_TRUE(icqproto::IsLocalPipeName("\\\\.\\PIPE\\icqsim"));
  EXPECT_FALSE(icqproto::IsLocalPipeName("\\\\.\\pipe\\"));
  EXPECT_FALSE(icqproto::IsLocalPipeName("\\\\.\\pip\\icqsim"));
  EXPECT_FALSE(icqproto::IsLocalPipeName("\\\\?\\pipe\\icqsim"));
  EXPECT_FALSE(icqproto::IsLocalPipeName("C:\\pipe\\icqsim"));
}

TEST(PipeName, NamesThatWindowsFoldsIntoAnotherPlaceAreRefused) {
  EXPECT_TRUE(icqproto::IsLocalPipeName("\\\\.\\pipe\\icqsim\\calls"));
  EXPECT_TRUE(icqproto::IsLocalPipeName("\\\\.\\pipe\\icqsim-S-1-5-21-1-2-3-1000-x"));
  EXPECT_TRUE(icqproto::IsLocalPipeName("\\\\.\\pipe\\a..b"));
  for (const char *name :
       {"\\\\.\\pipe\\..\\C:\\file", "\\\\.\\pipe\\a\\..\\..\\x", "\\\\.\\pipe\\.\\x",
        "\\\\.\\pipe\\x\\..", "\\\\.\\pipe\\UNC\\host\\share", "\\\\.\\pipe\\unc\\host",
        "\\\\.\\pipe\\x\\\\y", "\\\\.\\pipe\\\\host\\pipe", "\\\\.\\pipe\\x\\", "\\\\.\\pipe/x",
        "\\\\.\\pipe\\x/../y"})
    EXPECT_FALSE(icqproto::IsLocalPipeName(name)) << name;
}

// The library accepts a server only when the process serving the pipe runs as this user. The
// check's two halves: the pipe names its server, and a process's user can be read.
TEST(PeerCheck, ServerProcessRunsAsThisUser) {
  const std::string name = icqtest::UniquePipeName("pipe-test");
  FakeServer server(name, [](int fd) { FakeServer::WaitForHangUp(fd); });
  int fd = icqtest::ConnectRaw(name);
  ASSERT_GE(fd, 0);
  ULONG pid = 0;
  const BOOL named = GetNamedPipeServerProcessId(reinterpret_cast<HANDLE>(intptr_t{fd}), &pid);
  icqtest::CloseRaw(fd);
  ASSERT_TRUE(named);
  // A pipe that names no server is refused by the library (Wine 8 names it, as Windows does).
  EXPECT_EQ(GetCurrentProcessId(), pid);
  EXPECT_EQ(icqproto::CurrentUserSid(), icqproto::ProcessUserSid(pid));
}

TEST(PeerCheck, UserOfAProcessIsReadOrUnknown) {
  EXPECT_EQ(icqproto::CurrentUserSid(), icqproto::ProcessUserSid(GetCurrentProcessId()));
  // No process has an odd id: a server named so is refused.
  EXPECT_EQ("", icqproto::ProcessUserSid(0xfffffff1ul));
}

namespace {

// What the notification functions received, in order.
std::mutex received;
std::condition_variable arrived;
std::vector<std::string> events;

void Record(std::string event) {
  {
    std::lock_guard<std::mutex> lock(received);
    events.push_back(std::move(event));
  }
  arrived.notify_all();
}

void ICQAPI_CALL OnInteger(int32_t value) {
  Record("int " + std::to_string(value));
}
void ICQAPI_CALL OnNone() {
  Record("none");
}
void ICQAPI_CALL OnHandle(HWND window) {
  Record("hwnd " + std::to_string(reinterpret_cast<uintptr_t>(window)));
}
void ICQAPI_CALL OnText(const char *text) {
  Record(std::string("text ") + text);
}

Message Notify(int number, icqproto::ArgKind kind, int32_t value, std::string text = {}) {
  Message m;
  m.op = Op::Notify;
  m.ints = {number, static_cast<int32_t>(kind), value};
  if (kind == icqproto::ArgKind::Text) m.texts = {std::move(text)};
  return m;
}

} // namespace

// The reader waits on its pipe without a deadline; UnRegisterNotify wakes it, tells the
// server, and returns with the reader gone.
TEST_F(Pipe, NotificationsArriveAndUnRegisterWakesTheBlockedReader) {
  std::atomic<bool> unsubscribed{false};
  std::optional<FakeServer> server(std::in_place, name_, [&](int fd) {
    Message m;
    if (!FakeServer::Greet(fd) || !FakeServer::ReadMessage(fd, m) || m.op != Op::Subscribe) return;
    using icqproto::ArgKind;
    FakeServer::WriteMessage(fd, icqproto::MakeReply(true));
    FakeServer::WriteMessage(fd, Notify(ICQAPINotify_OnlineListChange, ArgKind::Integer, 1234));
    FakeServer::WriteMessage(fd, Notify(ICQAPINotify_OwnerFullUserDataChange, ArgKind::None, 0));
    FakeServer::WriteMessage(fd,
                             Notify(ICQAPINotify_OnlineFullUserDataChange, ArgKind::Integer, 7));
    FakeServer::WriteMessage(fd, Notify(ICQAPINotify_FileReceived, ArgKind::Text, 0, "C:\\a.txt"));
    FakeServer::WriteMessage(fd,
                             Notify(ICQAPINotify_OnlineListHandleChange, ArgKind::Handle, 0x4321));
    if (FakeServer::ReadMessage(fd, m) && m.op == Op::Unsubscribe) unsubscribed = true;
    FakeServer::WaitForHangUp(fd);
  });
  {
    std::lock_guard<std::mutex> lock(received);
    events.clear();
  }
  const std::pair<int, void *> functions[] = {
      {ICQAPINotify_OnlineListChange, reinterpret_cast<void *>(&OnInteger)},
      {ICQAPINotify_OwnerFullUserDataChange, reinterpret_cast<void *>(&OnNone)},
      {ICQAPINotify_OnlineFullUserDataChange, reinterpret_cast<void *>(&OnInteger)},
      {ICQAPINotify_FileReceived, reinterpret_cast<void *>(&OnText)},
      {ICQAPINotify_OnlineListHandleChange, reinterpret_cast<void *>(&OnHandle)}};
  for (const auto &[number, function] : functions)
    ICQAPIUtil_SetUserNotificationFunc(number, function);
  // Subscribed to all but OnlineFullUserDataChange, which is dropped though a function is set.
  BYTE numbers[] = {ICQAPINotify_OnlineListChange, ICQAPINotify_OwnerFullUserDataChange,
                    ICQAPINotify_FileReceived, ICQAPINotify_OnlineListHandleChange};
  ASSERT_TRUE(ICQAPICall_RegisterNotify(3, 4, numbers));
  {
    std::unique_lock<std::mutex> lock(received);
    ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(5), [] { return events.size() >= 4; }))
        << events.size();
  }
  // The reader now waits for more on its pipe.
  auto start = Clock::now();
  EXPECT_TRUE(ICQAPICall_UnRegisterNotify());
  EXPECT_LT(Clock::now() - start, kCallBound);
  std::vector<std::string> got;
  {
    std::lock_guard<std::mutex> lock(received);
    got = events;
  }
  EXPECT_EQ((std::vector<std::string>{"int 1234", "none", "text C:\\a.txt",
                                      "hwnd " + std::to_string(0x4321)}),
            got);
  for (const auto &[number, function] : functions)
    ICQAPIUtil_SetUserNotificationFunc(number, nullptr);
  server.reset(); // the script has ended once the server is gone
  EXPECT_TRUE(unsubscribed);
}
