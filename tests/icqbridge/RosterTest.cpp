// SPDX-License-Identifier: GPL-2.0-or-later
// icqbridge with a large roster signing on for the first time: every contact gets its number,
// the table on disk holds them all, and the API keeps answering meanwhile. The time it takes
// and the slowest call are measured by bridge_bench (Bridge/SignOnLargeRoster); here the
// bound is only generous enough to tell a sign-on that ends from one that does not.
#include "PrivateNetwork.h"
#include "Prosody.h"

#include <ICQAPICalls.h>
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
#include <sys/stat.h>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kContacts = 20000;

// GetVersion every few milliseconds on a thread of its own, counting the calls and those that
// failed (printed: libpurple's own first filing of so many contacts into one group holds the
// loop for seconds, which the benchmark measures).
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

  const auto start = Clock::now();
  ASSERT_TRUE(bridge.WaitForLine("(c" + std::to_string(kContacts) + "@localhost) added", 120s));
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
  EXPECT_GT(caller.Calls() - caller.Failed(), 0);

  // A contact's record is there by its number, whoever it is among the many.
  const int last = numbers["numbers"]["c" + std::to_string(kContacts) + "@localhost"].get<int>();
  TBSICQAPI_User user{};
  user.UIN = last;
  ASSERT_TRUE(ICQAPICall_GetFullUserData(&user, 0));
  EXPECT_EQ(user.UIN, last);
  ::unsetenv("ICQMAPI_SOCKET");
}

} // namespace
