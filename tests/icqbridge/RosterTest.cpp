// SPDX-License-Identifier: GPL-2.0-or-later
// icqbridge with a large roster signing on for the first time: every contact gets its number,
// the table on disk holds them all, and the API keeps answering meanwhile: the requests that
// read between the roster's buddies, those that change state once the parse is over, each
// connection's in order. The time it takes
// and the slowest call are measured by bridge_bench (Bridge/SignOnLargeRoster); here the
// bound is only generous enough to tell a sign-on that ends from one that does not.
#include "PrivateNetwork.h"
#include "Prosody.h"

#include <ICQAPICalls.h>
#include <icqproto/Frame.h>
#include <icqproto/Greeting.h>
#include <icqproto/Message.h>
#include <testsupport/ChildProcess.h>
#include <testsupport/TempFolder.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kContacts = 20000;

// GetVersion every few milliseconds on a thread of its own, counting the calls and those that
// failed.
class Caller {
public:
  Caller()
      : thread_([this] {
          while (!stop_) {
            int version = 0;
            if (ICQAPICall_GetVersion(&version) == FALSE || version <= 0) ++failed_;
            ++calls_;
            std::this_thread::sleep_for(5ms);
          }
        }) {}
  ~Caller() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  int Calls() const { return calls_; }
  int Failed() const { return failed_; }

private:
  std::atomic<bool> stop_{false};
  std::atomic<int> calls_{0}, failed_{0};
  std::thread thread_;
};

// On a calls connection of its own, over and over: a read, a request that changes state (the
// owner's phone state, which the bridge only logs and refuses) and a read, sent together; the
// three replies must come back in that order, whenever the bridge answers each.
class Pipeliner {
public:
  explicit Pipeliner(const std::string &path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", path.c_str());
    if (::connect(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0) return;
    timeval tv{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    auto write = [this](const uint8_t *data, std::size_t size) { return Send(data, size); };
    auto read = [this](uint8_t *data, std::size_t size) {
      for (std::size_t done = 0; done < size;) {
        const ssize_t n = ::recv(fd_, data + done, size - done, 0);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
      }
      return true;
    };
    icqproto::Welcome welcome;
    std::string why;
    if (!icqproto::Greet(write, read, icqproto::Role::Calls, welcome, why)) return;
    thread_ = std::thread([this] { Run(); });
  }
  ~Pipeliner() {
    Stop();
    if (fd_ >= 0) ::close(fd_);
  }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  bool Started() const { return thread_.joinable() || rounds_ > 0; }
  int Rounds() const { return rounds_; }
  // Rounds whose replies were missing, out of order or not what their requests ask.
  int Wrong() const { return wrong_; }

private:
  bool Send(const uint8_t *data, std::size_t size) {
    return ::send(fd_, data, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size);
  }
  bool Next(icqproto::Message &m) {
    for (;;) {
      std::size_t used;
      const icqproto::Status s = icqproto::DecodeFrame(in_.data(), in_.size(), m, used);
      if (s == icqproto::Status::Ok) {
        in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(used));
        return true;
      }
      if (s != icqproto::Status::NeedMore) return false;
      uint8_t buf[4096];
      const ssize_t n = ::recv(fd_, buf, sizeof(buf), 0);
      if (n <= 0) return false;
      in_.insert(in_.end(), buf, buf + n);
    }
  }
  void Run() {
    uint32_t number = 0;
    while (!stop_) {
      std::vector<uint8_t> frames;
      const uint32_t first = number + 1;
      for (icqproto::Op op :
           {icqproto::Op::GetVersion, icqproto::Op::SetOwnerPhoneState, icqproto::Op::GetVersion}) {
        icqproto::Message m;
        m.op = op;
        m.number = ++number;
        if (op == icqproto::Op::SetOwnerPhoneState) m.ints = {1};
        icqproto::AppendFrame(m, frames);
      }
      if (!Send(frames.data(), frames.size())) {
        ++wrong_;
        return;
      }
      // The reads succeed with the version, the phone state is refused.
      const std::vector<int32_t> expected[] = {{1, 4}, {0}, {1, 4}};
      for (uint32_t i = 0; i < 3; ++i) {
        icqproto::Message reply;
        if (!Next(reply)) {
          ++wrong_;
          return;
        }
        if (reply.op != icqproto::Op::Reply || reply.number != first + i || reply.ints.empty() ||
            reply.ints[0] != expected[i][0])
          ++wrong_;
      }
      ++rounds_;
      std::this_thread::sleep_for(5ms);
    }
  }

  int fd_ = -1;
  std::vector<uint8_t> in_;
  std::atomic<bool> stop_{false};
  std::atomic<int> rounds_{0}, wrong_{0};
  std::thread thread_;
};

TEST(LargeRoster, AFirstSignOnNumbersEveryContactWhileCallsAreAnswered) {
  ASSERT_TRUE(bridgetest::InPrivateNetwork()) << "run through netns-run.sh";
  bridgetest::Prosody server;
  server.SetDebugLog(false);
  server.AddAccount("alice", "alice-secret");
  std::vector<std::string> members{"alice"};
  for (int i = 1; i <= kContacts; ++i)
    members.push_back("c" + std::to_string(i));
  server.AddGroup("Many", members);
  server.Start();

  testsupport::TempFolder folder{"icqbridge-roster"};
  ::mkdir(folder.File("socket").c_str(), 0700);
  const std::string config = folder.File("bridge.json"), socket = folder.File("socket/api.sock");
  std::ofstream(config) << "{\"protocol\": \"xmpp\", \"user\": \"alice@localhost\", "
                        << "\"password\": \"alice-secret\", \"server\": \"" << server.Host()
                        << "\", \"port\": " << server.Port()
                        << ", \"security\": \"opportunistic_tls\", \"plaintext_auth\": true, "
                        << "\"data_dir\": \"" << folder.File("data") << "\"}";
  ::chmod(config.c_str(), 0600);
  testsupport::ChildProcess bridge({ICQBRIDGE_PATH, "--config", config, "--socket", socket},
                                   testsupport::ChildProcess::Stderr::Captured);
  ASSERT_TRUE(bridge.WaitForLine("icqbridge: listening on ", 10s));
  ::setenv("ICQMAPI_SOCKET", socket.c_str(), 1);
  Caller caller;
  Pipeliner pipeliner(socket);
  ASSERT_TRUE(pipeliner.Started());

  // What the bridge prints, in the order it did it: a contact added, a request that changes
  // state, the reads it answered in the middle of a long turn of the loop.
  const auto start = Clock::now();
  const std::string lastAdded = "(c" + std::to_string(kContacts) + "@localhost) added";
  std::vector<std::string> lines;
  auto readUntil = [&](const std::string &text, std::chrono::seconds within) {
    while (Clock::now() - start < within)
      if (auto line = bridge.ReadLine(1s)) {
        lines.push_back(*line);
        if (line->find(text) != std::string::npos) return true;
      }
    return false;
  };
  ASSERT_TRUE(readUntil(lastAdded, 120s));
  // The last contact's number is kept on disk within the second after it was given.
  const std::string table = folder.File("data/uins.json");
  nlohmann::json numbers;
  while (Clock::now() - start < 120s) {
    std::ifstream in(table);
    numbers = nlohmann::json::parse(in, nullptr, false);
    if (numbers.is_object() && numbers["numbers"].size() == static_cast<std::size_t>(kContacts + 1))
      break;
    std::this_thread::sleep_for(100ms);
  }
  caller.Stop();
  pipeliner.Stop();
  std::string peak;
  std::ifstream status("/proc/" + std::to_string(bridge.Pid()) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) peak = line.substr(6);
  std::printf("sign-on of %d contacts: %.1f s, %d calls, peak RSS %s\n", kContacts,
              std::chrono::duration<double>(Clock::now() - start).count(), caller.Calls(),
              peak.c_str());

  ASSERT_TRUE(numbers.is_object());
  ASSERT_EQ(numbers["numbers"].size(), static_cast<std::size_t>(kContacts + 1));
  std::set<int> distinct;
  for (const auto &[name, n] : numbers["numbers"].items())
    distinct.insert(n.get<int>());
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kContacts + 1));
  struct stat st {};
  ASSERT_EQ(::stat(table.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::printf("%d of the calls failed\n", caller.Failed());
  // None of them failed at its 2 s bound: the bridge files the roster in linear time, so even
  // libpurple's turn with the whole roster stanza holds the loop well under that.
  EXPECT_GT(caller.Calls(), 0);
  EXPECT_EQ(caller.Failed(), 0);

  // The roster's contacts are added in one turn of the loop, and no request that changes state
  // is served in the middle of it; the reads were, and the turn's end says how many, with the
  // connection whose change of state waited for it.
  ASSERT_TRUE(readUntil("during a long turn of the loop", 130s));
  EXPECT_GT(pipeliner.Rounds(), 0);
  EXPECT_EQ(pipeliner.Wrong(), 0);
  std::size_t firstAdded = lines.size(), lastAddedAt = 0, answeredAt = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find("@localhost) added") != std::string::npos) {
      firstAdded = std::min(firstAdded, i);
      lastAddedAt = i;
    }
    if (lines[i].find("during a long turn of the loop") != std::string::npos) answeredAt = i;
  }
  ASSERT_LT(firstAdded, lastAddedAt);
  for (std::size_t i = firstAdded; i <= lastAddedAt; ++i)
    EXPECT_EQ(lines[i].find("owner phone state"), std::string::npos)
        << "a change of state among the roster's contacts, line " << i << ": " << lines[i];
  EXPECT_GT(answeredAt, lastAddedAt);
  const std::string &summary = lines[answeredAt];
  EXPECT_EQ(summary.rfind("answered 0 ", 0), std::string::npos) << summary;
  EXPECT_NE(summary.find("; 1 connection waited"), std::string::npos) << summary;

  // A contact's record is there by its number, whoever it is among the many.
  const int last = numbers["numbers"]["c" + std::to_string(kContacts) + "@localhost"].get<int>();
  TBSICQAPI_User user{};
  user.UIN = last;
  ASSERT_TRUE(ICQAPICall_GetFullUserData(&user, 0));
  EXPECT_EQ(user.UIN, last);
  ::unsetenv("ICQMAPI_SOCKET");
}

} // namespace
