// icqsim under abuse: no file descriptor left, a standard output nobody reads, peers that
// send part of a frame and stop, a console line without end. Each time it keeps serving.
#include "support/FakeServer.h"
#include "support/Sim.h"

#include <ICQAPICalls.h>
#include <icqproto/Frame.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#ifdef _WIN32
#include <windows.h>

#include <psapi.h>
#else
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

using icqtest::FakeServer;
using icqtest::Sim;

namespace {

#ifdef _WIN32
// The peak of the process's working set, its resident memory.
std::size_t PeakMemory(testsupport::ProcessId pid) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_VM_READ, FALSE, pid);
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof(counters);
  const bool got = process && K32GetProcessMemoryInfo(process, &counters, sizeof(counters));
  if (process) CloseHandle(process);
  return got ? counters.PeakWorkingSetSize : 0;
}
#else
// User and system time the process has used so far.
double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The fields after the command name, which may hold blanks, start with the state (3rd).
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoll(field);
    if (i == 15) stime = std::stoll(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// A line of /proc/<pid>/status in bytes, such as VmHWM, the peak resident memory.
std::size_t StatusBytes(pid_t pid, const std::string &key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key + ":", 0) == 0) return std::stoull(line.substr(key.size() + 1)) * 1024;
  return 0;
}

// The peak resident memory.
std::size_t PeakMemory(pid_t pid) {
  return StatusBytes(pid, "VmHWM");
}
#endif

bool Greet(int fd, icqproto::Role role) {
  icqproto::Message welcome;
  return FakeServer::WriteMessage(fd, icqproto::MakeHello(role)) &&
         FakeServer::ReadMessage(fd, welcome) && welcome.op == icqproto::Op::Welcome;
}

// The sanitizers keep shadow memory beside what the program uses, so the bounds on the resident
// memory grow with them.
#if defined(__SANITIZE_THREAD__)
constexpr double kMemoryScale = 5;
#elif defined(__SANITIZE_ADDRESS__)
constexpr double kMemoryScale = 1.5;
#else
constexpr double kMemoryScale = 1;
#endif

} // namespace

TEST(Abuse, NoFileDescriptorLeftNeitherSpinsNorStopsServing) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no limit of open handles that a test can lower for a process";
#else
  Sim sim;
  ASSERT_TRUE(sim.Listening());
  const pid_t pid = sim.Process().Pid();
  rlimit limit{64, 64};
  ASSERT_EQ(0, ::prlimit(pid, RLIMIT_NOFILE, &limit, nullptr));
  std::vector<int> idle;
  for (int i = 0; i < 100; ++i) {
    int fd = icqtest::ConnectRaw(sim.SocketPath());
    ASSERT_GE(fd, 0);
    idle.push_back(fd);
  }
  EXPECT_TRUE(sim.Process().WaitForLine("no file descriptor left"));

  // The connections that did not fit were refused and closed, and nothing wakes icqsim.
  const double before = CpuSeconds(pid);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_LT(CpuSeconds(pid) - before, 0.3) << "icqsim is busy with nothing to do";

  for (int fd : idle)
    ::close(fd);
  int version = 0;
  EXPECT_TRUE(ICQAPICall_GetVersion(&version));
  EXPECT_EQ(3, version);
  EXPECT_TRUE(sim.Process().WaitForLine("accepting connections again ("));
#endif
}

// Connections that never greet are closed after the greeting's timeout, so that they cannot
// hold every descriptor; a library that comes later is served while they are still open on
// their side. One that has greeted stays, however long it is idle.
TEST(Abuse, ConnectionsThatNeverGreetAreClosedInTime) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no limit of open handles that a test can lower for a process";
#else
  Sim sim({}, {"--greeting-timeout-ms", "300"});
  ASSERT_TRUE(sim.Listening());
  const pid_t pid = sim.Process().Pid();
  rlimit limit{64, 64};
  ASSERT_EQ(0, ::prlimit(pid, RLIMIT_NOFILE, &limit, nullptr));
  int greeted = icqtest::ConnectRaw(sim.SocketPath());
  ASSERT_GE(greeted, 0);
  ASSERT_TRUE(Greet(greeted, icqproto::Role::Calls));
  std::vector<int> silent;
  for (int i = 0; i < 100; ++i) {
    int fd = icqtest::ConnectRaw(sim.SocketPath());
    ASSERT_GE(fd, 0);
    silent.push_back(fd);
  }
  EXPECT_TRUE(sim.Process().WaitForLine("dropped a connection that did not greet within 300 ms"));
  int version = 0;
  EXPECT_TRUE(ICQAPICall_GetVersion(&version));
  EXPECT_EQ(3, version);
  uint8_t byte;
  EXPECT_FALSE(FakeServer::ReadBytes(silent.front(), &byte, 1)) << "closed by icqsim";
  icqproto::Message request, reply;
  request.op = icqproto::Op::GetVersion;
  ASSERT_TRUE(FakeServer::WriteMessage(greeted, request));
  ASSERT_TRUE(FakeServer::ReadMessage(greeted, reply));
  EXPECT_EQ(icqproto::Op::Reply, reply.op);
  for (int fd : silent)
    ::close(fd);
  ::close(greeted);
#endif
}

TEST(Abuse, StandardOutputNobodyReadsNeverStallsACall) {
  Sim sim;
  ASSERT_TRUE(sim.Listening());
  sim.Process().HoldOutput(true);
  // Each call prints its 100 KB text: far more than a pipe holds, and than icqsim keeps.
  const std::string text(100000, 'm');
  for (int i = 0; i < 100; ++i)
    ASSERT_TRUE(ICQAPICall_SendMessage(1234, text.c_str())) << "call " << i;
  sim.Process().HoldOutput(false);
  EXPECT_TRUE(sim.Process().WaitForLine("lines of output dropped"));
  ASSERT_TRUE(ICQAPICall_SendMessage(1234, "after"));
  EXPECT_TRUE(sim.Process().WaitForLine("message to 1234: \"after\""));
}

TEST(Abuse, PartialFramesTogetherStayWithinTheirBound) {
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer keeps up to 256 MiB of freed memory aside, which would hide what icqsim
  // itself holds.
  const char *options = std::getenv("ASAN_OPTIONS");
  const std::string asan =
      std::string(options && *options ? options + std::string(":") : "") + "quarantine_size_mb=16";
  ::setenv("ASAN_OPTIONS", asan.c_str(), 1);
#endif
  Sim sim;
  ASSERT_TRUE(sim.Listening());
  const auto pid = sim.Process().Pid();

  // Each peer announces the largest frame and sends most of it, far more than all of them
  // may hold together.
  constexpr int kPeers = 24;
  constexpr std::size_t kSend = 7u << 20;
  std::vector<uint8_t> chunk(64 << 10, 'x');
  const uint32_t length = icqproto::kMaxPayload;
  std::memcpy(chunk.data(), &length, sizeof(length));
  std::vector<int> peers;
  std::vector<std::size_t> sent(kPeers, 0);
  for (int i = 0; i < kPeers; ++i) {
    int fd = icqtest::ConnectRaw(sim.SocketPath());
    ASSERT_GE(fd, 0);
    peers.push_back(fd);
  }
  int dropped = 0;
  for (int live = kPeers; live > 0;) {
    live = 0;
    for (int i = 0; i < kPeers; ++i) {
      if (peers[i] < 0 || sent[i] >= kSend) continue;
      // The header goes once, at the front of the first piece.
      const uint8_t *from = sent[i] == 0 ? chunk.data() : chunk.data() + sizeof(length);
      std::size_t size = std::min(kSend - sent[i], chunk.size() - (sent[i] == 0 ? 0 : 4));
      if (!FakeServer::WriteBytes(peers[i], std::vector<uint8_t>(from, from + size))) {
        icqtest::CloseRaw(peers[i]);
        peers[i] = -1;
        ++dropped;
        continue;
      }
      sent[i] += size;
      ++live;
    }
  }
  EXPECT_GT(dropped, 0);
  EXPECT_TRUE(sim.Process().WaitForLine("dropped the connection holding the most"));
  // Served in a round that also read what the peers' sockets still held.
  int version = 0;
  EXPECT_TRUE(ICQAPICall_GetVersion(&version));
  // The bound, with room for icqsim itself, for a buffer as it grows and for what the allocator
  // keeps of those it freed.
  const double bound = ((64u << 20) + (48u << 20)) * kMemoryScale;
  const std::size_t peak = PeakMemory(pid);
  ASSERT_GT(peak, 0u) << "the peak resident memory cannot be read";
  EXPECT_LT(static_cast<double>(peak), bound) << "peak resident memory";
  for (int fd : peers)
    if (fd >= 0) icqtest::CloseRaw(fd);
}

TEST(Abuse, PeerStalledMidFrameIsDroppedAfterTheTimeout) {
  Sim sim({}, {"--partial-frame-timeout-ms", "300"});
  ASSERT_TRUE(sim.Listening());
  // One peer holds nothing but its connection; it is left alone.
  int idle = icqtest::ConnectRaw(sim.SocketPath());
  ASSERT_GE(idle, 0);
  ASSERT_TRUE(Greet(idle, icqproto::Role::Calls));
  int stalled = icqtest::ConnectRaw(sim.SocketPath());
  ASSERT_GE(stalled, 0);
  ASSERT_TRUE(Greet(stalled, icqproto::Role::Calls));
  icqproto::Message request;
  request.op = icqproto::Op::GetVersion;
  std::vector<uint8_t> frame = icqproto::EncodeFrame(request);
  frame.pop_back();
  ASSERT_TRUE(FakeServer::WriteBytes(stalled, frame));

  EXPECT_TRUE(sim.Process().WaitForLine("dropped a connection that sent part of a frame and then "
                                        "nothing for 300 ms"));
  uint8_t byte;
  EXPECT_FALSE(FakeServer::ReadBytes(stalled, &byte, 1)) << "the stalled peer is closed";
  icqproto::Message reply;
  ASSERT_TRUE(FakeServer::WriteMessage(idle, request));
  ASSERT_TRUE(FakeServer::ReadMessage(idle, reply));
  EXPECT_EQ(icqproto::Op::Reply, reply.op);
  icqtest::CloseRaw(stalled);
  icqtest::CloseRaw(idle);
}

TEST(Abuse, ConsoleLineWithoutEndIsIgnored) {
  Sim sim;
  ASSERT_TRUE(sim.Listening());
  // What the line costs is the growth: the program's own image counts in the peak under Wine,
  // debugging information and all, and grows with every build.
  const std::size_t before = PeakMemory(sim.Process().Pid());
  ASSERT_GT(before, 0u) << "the peak resident memory cannot be read";
  sim.Process().Send("dock 1 " + std::string(64u << 20, 'x'));
  EXPECT_TRUE(sim.Process().WaitForLine("error: a console line longer than"));
  sim.Process().Send("dock 2");
  EXPECT_TRUE(sim.Process().WaitForLine("docking 2: notify 2 to 0 subscribers"));
  const std::size_t peak = PeakMemory(sim.Process().Pid());
  // The longest line kept is a frame's payload and a little more; the 64 MiB are never held.
  EXPECT_LT(static_cast<double>(peak - before), (20u << 20) * kMemoryScale)
      << "from " << before << " to " << peak << " bytes";
}
