// icqbridge's latency beside plain XMPP through the same prosody. Two paths, each with its
// anchor:
//   - a message from the component (TTalvane::SendMessage, through the client library and the
//     bridge's libpurple) until the peer reports it, beside the same message sent by a second
//     peer (anchor) to the peer;
//   - a peer's sign-on or sign-off until the component's OnOnlineListChange runs, beside the
//     same presence until the anchor reports it.
// Both sides of each pair end in the same peer program reading the same stanza, so the ratio
// is what the bridge adds.
//
// Bridge/SignOnLargeRoster is a first sign-on of an account with 20,000 contacts (a bridge of
// its own, with no numbers given yet): the time until the number table on disk holds every
// contact, with GetVersion called every 5 ms meanwhile; its counters are the slowest call
// and the calls that failed. At the end the ratios are printed, from the medians when the run has
// repetitions.
//
// It enters a private network namespace of its own (unshare -rn) and starts prosody, the bridge
// and the two peers there; nothing it does leaves 127.0.0.1.
#include <Peer.h>
#include <PrivateNetwork.h>
#include <Prosody.h>

#include <testsupport/ChildProcess.h>
#include <testsupport/TempFolder.h>

#include <ICQAPICalls.h>
#include <Talvane.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <thread>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char *kPassword = "bench-secret";

// Counts the component's OnOnlineListChange events and when the last one ran.
class OnlineListWatch {
public:
  void Changed(int) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++count_;
    last_ = Clock::now();
    changed_.notify_all();
  }
  int Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
  }
  // The time of the first event after the count was seen, if one comes within timeout.
  std::optional<Clock::time_point> WaitPast(int seen, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!changed_.wait_for(lock, timeout, [&] { return count_ > seen; })) return std::nullopt;
    return last_;
  }

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
  Clock::time_point last_;
};

struct Setup {
  testsupport::TempFolder dir{"icqbridge-bench"};
  std::unique_ptr<bridgetest::Prosody> server;
  std::unique_ptr<bridgetest::Peer> peer, anchor;
  std::unique_ptr<testsupport::ChildProcess> bridge;
  TTalvane *component = nullptr;
  OnlineListWatch watch;
  int peerUin = 0;
  bool peerOnline = true;
  unsigned long counter = 0;
};

Setup *setup;

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// The next presence of the peer: away and back in turn, so that every iteration is a sign-off
// or a sign-on.
std::string TogglePeer() {
  setup->peerOnline = !setup->peerOnline;
  std::string show = setup->peerOnline ? "available" : "unavailable";
  setup->peer->SetPresence(show);
  return show;
}

void BridgeMessageToPeer(benchmark::State &state) {
  if (!setup->peerOnline) TogglePeer();
  for (auto _ : state) {
    const std::string text = "bench <" + std::to_string(++setup->counter) + "> & more";
    const auto start = Clock::now();
    if (!setup->component->SendMessage(setup->peerUin, text))
      return state.SkipWithError("SendMessage failed");
    std::optional<std::string> got = setup->peer->WaitForMessage("owner@localhost", 5s);
    const auto end = Clock::now();
    if (got != text) return state.SkipWithError("the peer did not get the message");
    state.SetIterationTime(Seconds(end - start));
    setup->peer->ForgetPending();
  }
}

void XmppMessagePeerToPeer(benchmark::State &state) {
  if (!setup->peerOnline) TogglePeer();
  for (auto _ : state) {
    const std::string text = "bench <" + std::to_string(++setup->counter) + "> & more";
    const auto start = Clock::now();
    setup->anchor->SendMessage("peer@localhost", text);
    std::optional<std::string> got = setup->peer->WaitForMessage("anchor@localhost", 5s);
    const auto end = Clock::now();
    if (got != text) return state.SkipWithError("the peer did not get the message");
    state.SetIterationTime(Seconds(end - start));
    setup->peer->ForgetPending();
  }
}

void ComponentPresenceToOnlineListChange(benchmark::State &state) {
  setup->component->OnOnlineListChange =
      TOnlineListChangeEvent(&setup->watch, &OnlineListWatch::Changed);
  if (!setup->component->RegisterNotify()) return state.SkipWithError("RegisterNotify failed");
  const int before = setup->watch.Count();
  for (auto _ : state) {
    const int seen = setup->watch.Count();
    const auto start = Clock::now();
    TogglePeer();
    std::optional<Clock::time_point> end = setup->watch.WaitPast(seen, 5s);
    if (!end) {
      state.SkipWithError("no OnOnlineListChange within 5 s");
      break;
    }
    state.SetIterationTime(Seconds(*end - start));
    // The anchor saw the same presence; the bridge may send more than one event for it.
    if (!setup->anchor->WaitForPresence("peer@localhost",
                                        setup->peerOnline ? "available" : "unavailable", 5s)) {
      state.SkipWithError("the anchor did not see the presence");
      break;
    }
    setup->anchor->ForgetPending();
  }
  // One event per sign-on or sign-off is what the bridge should send; more would also mean
  // that an iteration may have ended on the one before's straggler.
  state.counters["events"] =
      benchmark::Counter(setup->watch.Count() - before, benchmark::Counter::kAvgIterations);
  setup->component->UnRegisterNotify();
  setup->component->OnOnlineListChange = {};
}

void XmppPresencePeerToPeer(benchmark::State &state) {
  for (auto _ : state) {
    const auto start = Clock::now();
    const std::string show = TogglePeer();
    std::optional<std::string> seen = setup->anchor->WaitForPresence("peer@localhost", show, 5s);
    const auto end = Clock::now();
    if (!seen) return state.SkipWithError("the anchor did not see the presence");
    state.SetIterationTime(Seconds(end - start));
    setup->anchor->ForgetPending();
  }
}

void WriteBridgeConfig(const std::string &config, const std::string &user, int port,
                       const std::string &dataDir) {
  std::ofstream(config) << "{\"protocol\": \"xmpp\", \"user\": \"" << user << "@localhost\", "
                        << "\"password\": \"" << kPassword << "\", \"server\": \"127.0.0.1\", "
                        << "\"port\": " << port << ", \"resource\": \"bridge\", "
                        << "\"security\": \"opportunistic_tls\", \"plaintext_auth\": true, "
                        << "\"data_dir\": \"" << dataDir << "\"}\n";
  ::chmod(config.c_str(), 0600); // it holds a password
}

// How many names the number table in file holds, 0 while it cannot be read.
std::size_t NumbersIn(const std::string &file) {
  std::ifstream in(file);
  std::size_t count = 0;
  // One number a line, each line of the object ending in a digit or a digit and a comma.
  for (std::string line; std::getline(in, line);)
    if (line.size() > 3 && line[0] == ' ' && line[1] == ' ' && line[2] == '"') ++count;
  return count;
}

void SignOnLargeRoster(benchmark::State &state) {
  const int contacts = static_cast<int>(state.range(0));
  double slowest = 0, failed = 0;
  for (auto _ : state) {
    testsupport::TempFolder dir{"icqbridge-roster-bench"};
    bridgetest::Prosody server;
    server.SetDebugLog(false);
    server.AddAccount("many", kPassword);
    std::vector<std::string> members{"many"};
    for (int i = 1; i <= contacts; ++i)
      members.push_back("c" + std::to_string(i));
    server.AddGroup("Many", members);
    server.Start();
    const std::string config = dir.File("bridge.json"), socket = dir.File("roster.sock");
    WriteBridgeConfig(config, "many", server.Port(), dir.File("bridge"));
    testsupport::ChildProcess bridge(
        ICQBRIDGE_EXECUTABLE, std::vector<std::string>{"--config", config, "--socket", socket},
        testsupport::ChildProcess::Stderr::Captured);
    if (!bridge.WaitForLine("icqbridge: listening on ", 10s))
      return state.SkipWithError("the bridge did not start");
    const std::string previous = std::getenv("ICQMAPI_SOCKET") ? std::getenv("ICQMAPI_SOCKET") : "";
    ::setenv("ICQMAPI_SOCKET", socket.c_str(), 1);
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::atomic<int64_t> slowestMicros{0};
    std::thread caller([&] {
      while (!stop) {
        int version = 0;
        const auto start = Clock::now();
        if (!ICQAPICall_GetVersion(&version)) ++failures;
        const int64_t took =
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
        if (took > slowestMicros) slowestMicros = took;
        std::this_thread::sleep_for(5ms);
      }
    });
    const auto start = Clock::now();
    const std::string table = dir.File("bridge/uins.json");
    bool done = false;
    while (!done && Clock::now() - start < 300s) {
      done = NumbersIn(table) == static_cast<std::size_t>(contacts + 1);
      if (!done) std::this_thread::sleep_for(20ms);
    }
    const auto end = Clock::now();
    stop = true;
    caller.join();
    ::setenv("ICQMAPI_SOCKET", previous.c_str(), 1);
    if (!done) return state.SkipWithError("the table did not hold every contact within 300 s");
    state.SetIterationTime(Seconds(end - start));
    slowest = std::max(slowest, static_cast<double>(slowestMicros) / 1000);
    failed += failures;
  }
  state.counters["slowest_call_ms"] = slowest;
  state.counters["failed_calls"] = benchmark::Counter(failed, benchmark::Counter::kAvgIterations);
}

// Keeps each benchmark's time per iteration, the median where there are repetitions.
class Reporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &run : runs) {
      if (run.error_occurred) continue;
      bool aggregate = run.run_type == Run::RT_Aggregate;
      if (aggregate && run.aggregate_name != "median") continue;
      const std::string &name = run.run_name.function_name;
      if (!aggregate && medians_.count(name)) continue;
      seconds_[name] = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      if (aggregate) medians_[name] = true;
    }
  }
  std::optional<double> Seconds(const std::string &name) const {
    auto it = seconds_.find(name);
    return it == seconds_.end() ? std::nullopt : std::optional<double>(it->second);
  }

private:
  std::map<std::string, double> seconds_;
  std::map<std::string, bool> medians_;
};

bool Start(Setup &s) {
  auto fail = [&](const std::string &why) {
    std::fprintf(stderr, "bridge_bench: %s\n", why.c_str());
    if (s.server) std::fprintf(stderr, "prosody's log:\n%s", s.server->LogTail().c_str());
    if (s.bridge)
      for (const std::string &line : s.bridge->Lines())
        std::fprintf(stderr, "icqbridge| %s\n", line.c_str());
    return false;
  };
  try {
    s.server = std::make_unique<bridgetest::Prosody>();
    s.server->SetDebugLog(false);
    for (const char *user : {"owner", "peer", "anchor"})
      s.server->AddAccount(user, kPassword);
    s.server->AddGroup("Friends", {"owner=Owner", "peer=Peer", "anchor=Anchor"});
    s.server->Start();
    s.anchor = std::make_unique<bridgetest::Peer>(*s.server);
    if (!s.anchor->SignOn("anchor", kPassword)) return fail("the anchor did not sign on");
  } catch (const std::exception &e) {
    return fail(e.what());
  }

  const std::string config = s.dir.File("bridge.json");
  WriteBridgeConfig(config, "owner", s.server->Port(), s.dir.File("bridge"));
  const std::string socket = s.dir.File("api.sock");
  s.bridge = std::make_unique<testsupport::ChildProcess>(
      ICQBRIDGE_EXECUTABLE, std::vector<std::string>{"--config", config, "--socket", socket},
      testsupport::ChildProcess::Stderr::Captured);
  if (!s.bridge->WaitForLine("icqbridge: signed on as ", 20s))
    return fail("icqbridge did not sign on");
  // The peer signs on after the bridge, so that its sign-on is one the bridge reports.
  s.peer = std::make_unique<bridgetest::Peer>(*s.server);
  if (!s.peer->SignOn("peer", kPassword)) return fail("the peer did not sign on");
  if (!s.bridge->WaitForLine("(peer@localhost) online", 10s))
    return fail("icqbridge did not see the peer online");
  for (const std::string &line : s.bridge->Lines())
    if (line.rfind("contact ", 0) == 0 && line.find("(peer@localhost) online") != std::string::npos)
      s.peerUin = std::atoi(line.c_str() + 8);
  if (s.peerUin == 0) return fail("no number for the peer in icqbridge's output");
  ::setenv("ICQMAPI_SOCKET", socket.c_str(), 1);
  s.component = new TTalvane(nullptr);
  return true;
}

void Stop(Setup &s) {
  delete s.component;
  s.component = nullptr;
  if (s.bridge) s.bridge->Stop();
  s.peer.reset();
  s.anchor.reset();
  s.server.reset();
}

void PrintRatios(const Reporter &reporter) {
  struct Pair {
    const char *label, *project, *anchor;
  };
  const Pair pairs[] = {
      {"message, component to peer, against peer to peer", "Bridge/MessageToPeer",
       "Xmpp/MessagePeerToPeer"},
      {"peer's presence to OnOnlineListChange, against peer to peer",
       "Component/PresenceToOnlineListChange", "Xmpp/PresencePeerToPeer"},
  };
  std::printf("\nicqbridge against plain XMPP through the same prosody:\n");
  for (const Pair &p : pairs) {
    std::optional<double> project = reporter.Seconds(p.project),
                          anchor = reporter.Seconds(p.anchor);
    if (!project || !anchor || *anchor <= 0) {
      std::printf("  %-62s  (not measured)\n", p.label);
      continue;
    }
    std::printf("  %-62s  %8.1f us / %8.1f us = %5.2f\n", p.label, *project * 1e6, *anchor * 1e6,
                *project / *anchor);
  }
}

} // namespace

int main(int argc, char **argv) {
  std::string why;
  if (!bridgetest::EnterPrivateNetwork(argc, argv, why)) {
    std::fprintf(stderr, "bridge_bench: skipped: %s\n", why.c_str());
    return 77;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  Setup s;
  setup = &s;
  if (!Start(s)) {
    Stop(s);
    return 1;
  }
  for (auto *b : {benchmark::RegisterBenchmark("Bridge/MessageToPeer", BridgeMessageToPeer),
                  benchmark::RegisterBenchmark("Xmpp/MessagePeerToPeer", XmppMessagePeerToPeer),
                  benchmark::RegisterBenchmark("Component/PresenceToOnlineListChange",
                                               ComponentPresenceToOnlineListChange),
                  benchmark::RegisterBenchmark("Xmpp/PresencePeerToPeer", XmppPresencePeerToPeer)})
    b->UseManualTime()->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("Bridge/SignOnLargeRoster", SignOnLargeRoster)
      ->Arg(20000)
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  Stop(s);
  PrintRatios(reporter);
  return 0;
}
