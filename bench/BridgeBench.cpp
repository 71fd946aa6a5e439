// icqbridge's latency beside plain XMPP through the same prosody. Two paths, each with its
// anchor:
//   - a message from the component (TTalvane::SendMessage, through the client library and the
//     bridge's libpurple) until the peer reports it, beside the same message sent by a second
//     peer (anchor) to the peer;
//   - a peer's sign-on or sign-off until the component's OnOnlineListChange runs, beside the
//     same presence until the anchor reports it.
// Both sides of each pair end in the same peer program reading the same stanza, so the ratio
// is what the bridge adds. The same two paths are measured again against plain clients in this
// process (PlainClient.h), with no relay on either side: Bridge/MessageToClient beside
// Plain/MessageClientToClient, Component/ClientPresenceToOnlineListChange beside
// Plain/PresenceClientToClient. Bridge/OnlineList1000 is GetOnlineListDetails through the
// component from a second account with 1,000 contacts online (each a plain client), beside
// Sim/OnlineList1000, icqsim with the same list. Bridge/Version and Sim/Version are GetVersion
// through the component from that bridge and that icqsim: the call's hop to each server alone.
//
// Bridge/SignOnLargeRoster is a first sign-on of an account with 20,000 contacts (a bridge of
// its own, with no numbers given yet): the time until the number table on disk holds every
// contact, with GetVersion called every 5 ms meanwhile; its counters are the slowest call
// and the calls that failed, and for the same account started again, the time until the
// bridge listens and until it has signed on. Bridge/SlowestCallDuringSignOn is another such
// sign-on, its time the slowest of those calls; its counter slowest_after_table_ms is the
// slowest call in the 7 s after that (the rest of the sign-on's burst), failed_after_table the
// calls that failed then. At the end the ratios are printed, from the medians when the run has
// repetitions, and the slowest call beside its goal of 100 ms.
//
// It enters a private network namespace of its own (unshare -rn) and starts prosody, the
// bridges, icqsim, the peers and the clients there; nothing it does leaves 127.0.0.1.
#include "PlainClient.h"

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
#include <iterator>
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
// Contacts online for the online list's rows, each a plain client of this process.
constexpr int kOnline = 1000;
// Contacts of the account whose first sign-on the large roster's rows time.
constexpr int kLargeRoster = 20000;
// No call may take longer than this while the large roster signs on.
constexpr double kSlowestCallGoal = 0.1;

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

// A second account, lister, with kOnline contacts online, its own bridge, and icqsim with the
// same list; started by the first of the online list's rows.
struct OnlineListSetup {
  bool tried = false, ready = false;
  std::unique_ptr<testsupport::ChildProcess> bridge, sim;
  std::vector<std::unique_ptr<bench::PlainClient>> clients;
  std::string bridgeSocket, simSocket;
};

struct Setup {
  testsupport::TempFolder dir{"icqbridge-bench"};
  OnlineListSetup list;
  std::unique_ptr<bridgetest::Prosody> server;
  std::unique_ptr<bridgetest::Peer> peer, anchor;
  // Plain clients in this process: client, the bridge's contact, and plain, beside the bridge.
  std::unique_ptr<bench::PlainClient> client, plain;
  int clientUin = 0;
  bool clientOnline = true;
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

// The next presence of a client (the peer or the plain client): away and back in turn, so
// that every iteration is a sign-off or a sign-on.
template <class Client> std::string Toggle(Client &client, bool &online) {
  online = !online;
  std::string show = online ? "available" : "unavailable";
  client.SetPresence(show);
  return show;
}

std::string TogglePeer() {
  return Toggle(*setup->peer, setup->peerOnline);
}

std::string ToggleClient() {
  return Toggle(*setup->client, setup->clientOnline);
}

// One message an iteration: from send(text) until receive() gives it; forget() then drops what
// the receiver kept. who names the receiver in an error. The counter sent_us is the mean time
// until send returned: for the component, the call's round trip through the bridge, whose
// reply leaves once the stanza is written.
template <class Send, class Receive, class Forget>
void TimeMessages(benchmark::State &state, const char *who, Send send, Receive receive,
                  Forget forget) {
  double sent = 0;
  for (auto _ : state) {
    const std::string text = "bench <" + std::to_string(++setup->counter) + "> & more";
    const auto start = Clock::now();
    if (!send(text)) return state.SkipWithError("SendMessage failed");
    sent += Seconds(Clock::now() - start);
    std::optional<std::string> got = receive();
    const auto end = Clock::now();
    if (got != text)
      return state.SkipWithError((std::string(who) + " did not get the message").c_str());
    state.SetIterationTime(Seconds(end - start));
    forget();
  }
  if (state.iterations() > 0)
    state.counters["sent_us"] = sent * 1e6 / static_cast<double>(state.iterations());
}

void BridgeMessageToPeer(benchmark::State &state) {
  if (!setup->peerOnline) TogglePeer();
  TimeMessages(
      state, "the peer",
      [](const std::string &text) { return setup->component->SendMessage(setup->peerUin, text); },
      [] { return setup->peer->WaitForMessage("owner@localhost", 5s); },
      [] { setup->peer->ForgetPending(); });
}

void XmppMessagePeerToPeer(benchmark::State &state) {
  if (!setup->peerOnline) TogglePeer();
  TimeMessages(
      state, "the peer",
      [](const std::string &text) {
        setup->anchor->SendMessage("peer@localhost", text);
        return true;
      },
      [] { return setup->peer->WaitForMessage("anchor@localhost", 5s); },
      [] { setup->peer->ForgetPending(); });
}

// The same message as MessageToPeer, to the plain client: no relay on the receiving side.
void BridgeMessageToClient(benchmark::State &state) {
  if (!setup->clientOnline) ToggleClient();
  TimeMessages(
      state, "the client",
      [](const std::string &text) { return setup->component->SendMessage(setup->clientUin, text); },
      [] { return setup->client->WaitForMessage("owner@localhost", 5s); },
      [] { setup->client->Forget(); });
}

void PlainMessageClientToClient(benchmark::State &state) {
  if (!setup->clientOnline) ToggleClient();
  TimeMessages(
      state, "the client",
      [](const std::string &text) {
        setup->plain->SendMessage("client@localhost", text);
        return true;
      },
      [] { return setup->client->WaitForMessage("plain@localhost", 5s); },
      [] { setup->client->Forget(); });
}

// A sign-on or sign-off an iteration, from toggle() until OnOnlineListChange runs; then
// seen(show) waits until the other side has the same presence, and forget() drops what it
// kept. who names that side in an error.
template <class Toggle, class Seen, class Forget>
void TimeOnlineListChanges(benchmark::State &state, const char *who, Toggle toggle, Seen seen,
                           Forget forget) {
  setup->component->OnOnlineListChange =
      TOnlineListChangeEvent(&setup->watch, &OnlineListWatch::Changed);
  if (!setup->component->RegisterNotify()) return state.SkipWithError("RegisterNotify failed");
  const int before = setup->watch.Count();
  for (auto _ : state) {
    const int count = setup->watch.Count();
    const auto start = Clock::now();
    const std::string show = toggle();
    std::optional<Clock::time_point> end = setup->watch.WaitPast(count, 5s);
    if (!end) {
      state.SkipWithError("no OnOnlineListChange within 5 s");
      break;
    }
    state.SetIterationTime(Seconds(*end - start));
    // The other side saw the same presence; the bridge may send more than one event for it.
    if (!seen(show)) {
      state.SkipWithError((std::string(who) + " did not see the presence").c_str());
      break;
    }
    forget();
  }
  // One event per sign-on or sign-off is what the bridge should send; more would also mean
  // that an iteration may have ended on the one before's straggler.
  state.counters["events"] =
      benchmark::Counter(setup->watch.Count() - before, benchmark::Counter::kAvgIterations);
  setup->component->UnRegisterNotify();
  setup->component->OnOnlineListChange = {};
}

// A presence an iteration, from toggle() until seen(show) has it; then forget().
template <class Toggle, class Seen, class Forget>
void TimePresences(benchmark::State &state, const char *who, Toggle toggle, Seen seen,
                   Forget forget) {
  for (auto _ : state) {
    const auto start = Clock::now();
    const std::string show = toggle();
    const bool arrived = seen(show);
    const auto end = Clock::now();
    if (!arrived)
      return state.SkipWithError((std::string(who) + " did not see the presence").c_str());
    state.SetIterationTime(Seconds(end - start));
    forget();
  }
}

bool AnchorSeesPeer(const std::string &show) {
  return setup->anchor->WaitForPresence("peer@localhost", show, 5s).has_value();
}

bool PlainSeesClient(const std::string &show) {
  return setup->plain->WaitForPresence("client@localhost", show, 5s);
}

void ComponentPresenceToOnlineListChange(benchmark::State &state) {
  TimeOnlineListChanges(state, "the anchor", TogglePeer, AnchorSeesPeer,
                        [] { setup->anchor->ForgetPending(); });
}

void XmppPresencePeerToPeer(benchmark::State &state) {
  TimePresences(state, "the anchor", TogglePeer, AnchorSeesPeer,
                [] { setup->anchor->ForgetPending(); });
}

// The plain client's sign-on or sign-off until OnOnlineListChange runs, beside the same
// presence until the other plain client has it.
void ComponentClientPresenceToOnlineListChange(benchmark::State &state) {
  TimeOnlineListChanges(state, "the other client", ToggleClient, PlainSeesClient,
                        [] { setup->plain->Forget(); });
}

void PlainPresenceClientToClient(benchmark::State &state) {
  TimePresences(state, "the other client", ToggleClient, PlainSeesClient,
                [] { setup->plain->Forget(); });
}

void WriteBridgeConfig(const std::string &config, const std::string &user, int port,
                       const std::string &dataDir);

bool StartOnlineList(Setup &s, std::string &why) {
  OnlineListSetup &l = s.list;
  const std::string config = s.dir.File("lister.json");
  l.bridgeSocket = s.dir.File("lister.sock");
  WriteBridgeConfig(config, "lister", s.server->Port(), s.dir.File("lister"));
  l.bridge = std::make_unique<testsupport::ChildProcess>(
      ICQBRIDGE_EXECUTABLE,
      std::vector<std::string>{"--config", config, "--socket", l.bridgeSocket},
      testsupport::ChildProcess::Stderr::Captured);
  if (!l.bridge->WaitForLine("icqbridge: signed on as ", 20s)) {
    why = "the lister's bridge did not sign on:";
    for (const std::string &line : l.bridge->Lines())
      why += "\n  icqbridge| " + line;
    return false;
  }
  try {
    for (int i = 1; i <= kOnline; ++i) {
      l.clients.push_back(std::make_unique<bench::PlainClient>(
          s.server->Port(), "on" + std::to_string(i), kPassword));
      if (!l.clients.back()->SignOn()) {
        why = "on" + std::to_string(i) + " did not sign on";
        return false;
      }
    }
  } catch (const std::exception &e) {
    why = e.what();
    return false;
  }
  // Every one of them reported online by the bridge.
  const auto start = Clock::now();
  for (;;) {
    int online = 0;
    for (const std::string &line : l.bridge->Lines())
      if (line.rfind("contact ", 0) == 0 && line.size() > 7 &&
          line.compare(line.size() - 7, 7, " online") == 0)
        ++online;
    if (online == kOnline) break;
    if (Clock::now() - start > 60s) {
      why = "the lister's bridge saw " + std::to_string(online) + " contacts online";
      return false;
    }
    std::this_thread::sleep_for(50ms);
  }
  // icqsim with the same list: the same numbers, names and group, every contact online.
  const std::string scenario = s.dir.File("online.json");
  {
    std::ofstream out(scenario);
    out << R"({"version": 3, "owner": {"uin": 100000, "nickname": "lister"},)"
        << R"( "groups": ["Online"], "contacts": [)";
    for (int i = 1; i <= kOnline; ++i)
      out << (i > 1 ? "," : "") << R"({"uin": )" << 100000 + i << R"(, "nickname": "Online )" << i
          << R"(", "group": "Online", "online": true})";
    out << "]}\n";
  }
  l.simSocket = s.dir.File("icqsim.sock");
  l.sim = std::make_unique<testsupport::ChildProcess>(
      ICQSIM_EXECUTABLE, std::vector<std::string>{"--socket", l.simSocket, "--scenario", scenario},
      testsupport::ChildProcess::Stderr::Captured);
  if (!l.sim->WaitForLine("icqsim: listening on ", 20s)) {
    why = "icqsim did not start";
    return false;
  }
  return true;
}

// The online list's setup, started by the first row that needs it; false if it did not start.
bool OnlineListReady() {
  OnlineListSetup &l = setup->list;
  if (!l.tried) {
    l.tried = true;
    std::string why;
    l.ready = StartOnlineList(*setup, why);
    if (!l.ready) std::fprintf(stderr, "bridge_bench: online list: %s\n", why.c_str());
  }
  return l.ready;
}

// Sends the calls of this process to the server at socket while it lives, as ICQMAPI_SOCKET
// names it: the calls' connection follows the variable, so the first call opens the one to
// that server.
class CallsTo {
public:
  explicit CallsTo(const std::string &socket)
      : previous_(std::getenv("ICQMAPI_SOCKET") ? std::getenv("ICQMAPI_SOCKET") : "") {
    ::setenv("ICQMAPI_SOCKET", socket.c_str(), 1);
  }
  ~CallsTo() { ::setenv("ICQMAPI_SOCKET", previous_.c_str(), 1); }
  CallsTo(const CallsTo &) = delete;
  CallsTo &operator=(const CallsTo &) = delete;

private:
  std::string previous_;
};

// GetOnlineListDetails of kOnline contacts through the component, from the lister's bridge or
// from icqsim with the same list.
void OnlineList(benchmark::State &state, bool bridge) {
  if (!OnlineListReady()) return state.SkipWithError("the online list's setup did not start");
  const CallsTo server(bridge ? setup->list.bridgeSocket : setup->list.simSocket);
  TTalvane &component = *setup->component;
  int count = 0;
  TList list;
  bool ok = component.GetOnlineListDetails(count, list);
  for (TObject *o : list)
    delete o;
  list.Clear();
  for (auto _ : state) {
    if (!ok || count != kOnline) {
      state.SkipWithError("the list is not the whole list");
      break;
    }
    const auto start = Clock::now();
    ok = component.GetOnlineListDetails(count, list);
    const auto end = Clock::now();
    for (TObject *o : list)
      delete o;
    list.Clear();
    state.SetIterationTime(Seconds(end - start));
  }
}

// GetVersion through the component, from the lister's bridge or from icqsim: a call's hop to
// each server alone, with nothing of the XMPP side in it.
void Version(benchmark::State &state, bool bridge) {
  if (!OnlineListReady()) return state.SkipWithError("the online list's setup did not start");
  const CallsTo server(bridge ? setup->list.bridgeSocket : setup->list.simSocket);
  TTalvane &component = *setup->component;
  component.GetVersion(); // opens the calls' connection to this server
  for (auto _ : state) {
    const auto start = Clock::now();
    const int version = component.GetVersion();
    const auto end = Clock::now();
    if (version <= 0) {
      state.SkipWithError("GetVersion failed");
      break;
    }
    state.SetIterationTime(Seconds(end - start));
  }
}

void BridgeVersion(benchmark::State &state) {
  Version(state, true);
}
void SimVersion(benchmark::State &state) {
  Version(state, false);
}

void BridgeOnlineList(benchmark::State &state) {
  OnlineList(state, true);
}
void SimOnlineList(benchmark::State &state) {
  OnlineList(state, false);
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

// How long calls go on after the number table is whole: libpurple used to save the buddy
// list on a timer 5 s after its last change.
constexpr auto kAfterTable = 7s;

// What a first sign-on of a large roster measured.
struct LargeSignOn {
  double seconds = 0;        // until the number table on disk holds every contact
  double slowestSeconds = 0; // the slowest GetVersion meanwhile
  int failed = 0;            // the calls that failed meanwhile
  // Without restart: the slowest GetVersion in the seconds after that, the rest of the
  // sign-on's burst and where a save of the whole buddy list would fall.
  double slowestAfterTable = 0;
  int failedAfterTable = 0;
  double restartListening = 0, restartSignedOn = 0; // the same account started again
};

// A first sign-on of an account with contacts contacts, none numbered yet, with GetVersion
// called every 5 ms until the number table holds them all; then, when restart is set, the same
// account started again. false with why set when a step did not happen.
bool SignOnLarge(int contacts, bool restart, LargeSignOn &result, std::string &why) {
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
  testsupport::ChildProcess bridge(ICQBRIDGE_EXECUTABLE,
                                   std::vector<std::string>{"--config", config, "--socket", socket},
                                   testsupport::ChildProcess::Stderr::Captured);
  if (!bridge.WaitForLine("icqbridge: listening on ", 10s)) {
    why = "the bridge did not start";
    return false;
  }
  const CallsTo calls(socket);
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
  const int64_t slowestUntilTable = slowestMicros.exchange(0);
  const int failedUntilTable = failures.exchange(0);
  if (done && !restart) {
    std::this_thread::sleep_for(kAfterTable);
    result.slowestAfterTable = static_cast<double>(slowestMicros) / 1e6;
    result.failedAfterTable = failures;
  }
  stop = true;
  caller.join();
  if (!done) {
    why = "the table did not hold every contact within 300 s";
    return false;
  }
  result.seconds = Seconds(end - start);
  result.slowestSeconds = static_cast<double>(slowestUntilTable) / 1e6;
  result.failed = failedUntilTable;
  if (!restart) return true;
  // The same account started again: it listens at once and signs on with the roster the
  // server sends, its numbers read from the table.
  bridge.Stop();
  const auto again = Clock::now();
  testsupport::ChildProcess second(ICQBRIDGE_EXECUTABLE,
                                   std::vector<std::string>{"--config", config, "--socket", socket},
                                   testsupport::ChildProcess::Stderr::Captured);
  if (!second.WaitForLine("icqbridge: listening on ", 300s)) {
    why = "the bridge did not start again";
    return false;
  }
  const auto listening = Clock::now();
  if (!second.WaitForLine("icqbridge: signed on as ", 300s)) {
    why = "the bridge did not sign on again";
    return false;
  }
  result.restartListening = Seconds(listening - again);
  result.restartSignedOn = Seconds(Clock::now() - again);
  return true;
}

void SignOnLargeRoster(benchmark::State &state) {
  const int contacts = static_cast<int>(state.range(0));
  double slowest = 0, failed = 0, restartListening = 0, restartSignedOn = 0;
  for (auto _ : state) {
    LargeSignOn run;
    std::string why;
    if (!SignOnLarge(contacts, true, run, why)) return state.SkipWithError(why.c_str());
    state.SetIterationTime(run.seconds);
    slowest = std::max(slowest, run.slowestSeconds * 1000);
    failed += run.failed;
    restartListening += run.restartListening;
    restartSignedOn += run.restartSignedOn;
  }
  state.counters["slowest_call_ms"] = slowest;
  state.counters["failed_calls"] = benchmark::Counter(failed, benchmark::Counter::kAvgIterations);
  state.counters["restart_listening_s"] =
      benchmark::Counter(restartListening, benchmark::Counter::kAvgIterations);
  state.counters["restart_signed_on_s"] =
      benchmark::Counter(restartSignedOn, benchmark::Counter::kAvgIterations);
}

// The slowest GetVersion during a first sign-on of a large roster, as a row of its own: its
// time is that call's.
void SlowestCallDuringSignOn(benchmark::State &state) {
  const int contacts = static_cast<int>(state.range(0));
  double failed = 0, after = 0, failedAfter = 0;
  for (auto _ : state) {
    LargeSignOn run;
    std::string why;
    if (!SignOnLarge(contacts, false, run, why)) return state.SkipWithError(why.c_str());
    state.SetIterationTime(run.slowestSeconds);
    failed += run.failed;
    after = std::max(after, run.slowestAfterTable * 1000);
    failedAfter += run.failedAfterTable;
  }
  state.counters["failed_calls"] = benchmark::Counter(failed, benchmark::Counter::kAvgIterations);
  state.counters["slowest_after_table_ms"] = after;
  state.counters["failed_after_table"] =
      benchmark::Counter(failedAfter, benchmark::Counter::kAvgIterations);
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
    for (const char *user : {"owner", "peer", "anchor", "client", "plain"})
      s.server->AddAccount(user, kPassword);
    s.server->AddGroup(
        "Friends", {"owner=Owner", "peer=Peer", "anchor=Anchor", "client=Client", "plain=Plain"});
    // The lister's contacts, each in a group with the lister alone, so that none of them
    // hears of the others.
    std::vector<std::string> online;
    for (int i = 1; i <= kOnline; ++i)
      online.push_back("on" + std::to_string(i));
    s.server->AddAccounts(online, kPassword);
    s.server->AddAccount("lister", kPassword);
    for (int i = 1; i <= kOnline; ++i)
      s.server->AddGroup("Online " + std::to_string(i),
                         {"lister", "on" + std::to_string(i) + "=Online " + std::to_string(i)});
    s.server->Start();
    s.anchor = std::make_unique<bridgetest::Peer>(*s.server);
    if (!s.anchor->SignOn("anchor", kPassword)) return fail("the anchor did not sign on");
    s.plain = std::make_unique<bench::PlainClient>(s.server->Port(), "plain", kPassword);
    if (!s.plain->SignOn()) return fail("the plain client did not sign on");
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
  s.client = std::make_unique<bench::PlainClient>(s.server->Port(), "client", kPassword);
  if (!s.client->SignOn()) return fail("the client did not sign on");
  for (const char *who : {"(peer@localhost) online", "(client@localhost) online"})
    if (!s.bridge->WaitForLine(who, 10s)) return fail(std::string("icqbridge did not see ") + who);
  for (const std::string &line : s.bridge->Lines()) {
    if (line.rfind("contact ", 0) != 0) continue;
    if (line.find("(peer@localhost) online") != std::string::npos)
      s.peerUin = std::atoi(line.c_str() + 8);
    if (line.find("(client@localhost) online") != std::string::npos)
      s.clientUin = std::atoi(line.c_str() + 8);
  }
  if (s.peerUin == 0 || s.clientUin == 0) return fail("no numbers in icqbridge's output");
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
  s.client.reset();
  s.plain.reset();
  s.list.clients.clear();
  s.list.bridge.reset();
  s.list.sim.reset();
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
      {"GetOnlineListDetails, 1,000 online, against icqsim with the same list",
       "Bridge/OnlineList1000", "Sim/OnlineList1000"},
      {"message, component to client, against client to client", "Bridge/MessageToClient",
       "Plain/MessageClientToClient"},
      {"GetVersion through the component, the bridge against icqsim", "Bridge/Version",
       "Sim/Version"},
      {"client's presence to OnOnlineListChange, against client to client",
       "Component/ClientPresenceToOnlineListChange", "Plain/PresenceClientToClient"},
  };
  std::printf("\nicqbridge against plain XMPP through the same prosody:\n");
  for (const Pair &p : pairs) {
    std::optional<double> project = reporter.Seconds(p.project),
                          anchor = reporter.Seconds(p.anchor);
    if (!project || !anchor || *anchor <= 0) {
      std::printf("  %-70s  (not measured)\n", p.label);
      continue;
    }
    std::printf("  %-70s  %8.1f us / %8.1f us = %5.2f\n", p.label, *project * 1e6, *anchor * 1e6,
                *project / *anchor);
  }
  const std::string slowestLabel = "slowest call during a first sign-on of " +
                                   std::to_string(kLargeRoster) + " contacts, against the goal";
  if (std::optional<double> slowest = reporter.Seconds("Bridge/SlowestCallDuringSignOn"))
    std::printf("  %-70s  %8.1f ms / %8.1f ms = %5.2f\n", slowestLabel.c_str(), *slowest * 1e3,
                kSlowestCallGoal * 1e3, *slowest / kSlowestCallGoal);
  else
    std::printf("  %-70s  (not measured)\n", slowestLabel.c_str());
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
  for (auto *b :
       {benchmark::RegisterBenchmark("Bridge/MessageToPeer", BridgeMessageToPeer),
        benchmark::RegisterBenchmark("Xmpp/MessagePeerToPeer", XmppMessagePeerToPeer),
        benchmark::RegisterBenchmark("Component/PresenceToOnlineListChange",
                                     ComponentPresenceToOnlineListChange),
        benchmark::RegisterBenchmark("Xmpp/PresencePeerToPeer", XmppPresencePeerToPeer),
        benchmark::RegisterBenchmark("Bridge/Version", BridgeVersion),
        benchmark::RegisterBenchmark("Sim/Version", SimVersion),
        benchmark::RegisterBenchmark("Bridge/MessageToClient", BridgeMessageToClient),
        benchmark::RegisterBenchmark("Plain/MessageClientToClient", PlainMessageClientToClient),
        benchmark::RegisterBenchmark("Component/ClientPresenceToOnlineListChange",
                                     ComponentClientPresenceToOnlineListChange),
        benchmark::RegisterBenchmark("Plain/PresenceClientToClient", PlainPresenceClientToClient),
        benchmark::RegisterBenchmark("Bridge/OnlineList1000", BridgeOnlineList),
        benchmark::RegisterBenchmark("Sim/OnlineList1000", SimOnlineList)})
    b->UseManualTime()->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("Bridge/SignOnLargeRoster", SignOnLargeRoster)
      ->Arg(kLargeRoster)
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Bridge/SlowestCallDuringSignOn", SlowestCallDuringSignOn)
      ->Arg(kLargeRoster)
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  Stop(s);
  PrintRatios(reporter);
  return 0;
}
