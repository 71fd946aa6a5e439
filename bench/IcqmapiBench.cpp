// Round trips through ICQMAPI and icqsim, beside a raw Unix-socket ping-pong of the same byte
// counts between the same two processes; prints the ratios at the end.
#include "support/FakeServer.h"
#include "support/SimProcess.h"

#include <ICQAPICalls.h>
#include <Talvane.h>
#include <icqproto/Frame.h>

#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kContacts = 1000;
// A list that still fits one frame, but is long enough for the per-record costs to show.
constexpr int kManyContacts = 10000;
// A list long enough to travel in parts: eight frames' worth.
constexpr int kLongList = 100000;

std::string ScenarioWithContacts(int n) {
  std::string s = R"({"version": 3, "groups": ["All"], "contacts": [)";
  for (int i = 0; i < n; ++i)
    s += (i ? "," : "") + std::string(R"({"uin": )") + std::to_string(10000 + i) +
         R"(, "nickname": "contact)" + std::to_string(i) +
         R"(", "city": "Somewhere", "group": "All", "online": true})";
  return s + "]}";
}

// A raw connection on which icqsim answers every request bytes with reply bytes.
class RawPeer {
public:
  RawPeer(const std::string &path, std::size_t request, std::size_t reply)
      : request_(request, 1), reply_(reply) {
    fd_ = icqtest::ConnectRaw(path);
    icqproto::Message welcome;
    if (fd_ < 0 ||
        !icqtest::FakeServer::WriteMessage(fd_, icqproto::MakeHello(icqproto::Role::Raw,
                                                                    static_cast<int32_t>(request),
                                                                    static_cast<int32_t>(reply))) ||
        !icqtest::FakeServer::ReadMessage(fd_, welcome))
      std::abort();
  }
  ~RawPeer() { ::close(fd_); }

  void PingPong() {
    if (::send(fd_, request_.data(), request_.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request_.size()))
      std::abort();
    std::size_t got = 0;
    while (got < reply_.size()) {
      ssize_t n = ::recv(fd_, reply_.data() + got, reply_.size() - got, 0);
      if (n <= 0) std::abort();
      got += static_cast<std::size_t>(n);
    }
  }

private:
  int fd_;
  std::vector<uint8_t> request_;
  std::vector<uint8_t> reply_;
};

std::string socketPath, longListSocket, manySocket;
std::size_t versionRequest, versionReply, listRequest, listReply, manyReply;
TTalvane *component;

void ApiGetVersion(benchmark::State &state) {
  for (auto _ : state) {
    int v = 0;
    if (!ICQAPICall_GetVersion(&v)) state.SkipWithError("GetVersion failed");
    benchmark::DoNotOptimize(v);
  }
}

// Every thread calls at once; items per second over all of them is the throughput.
void ApiGetVersionThreads(benchmark::State &state) {
  for (auto _ : state) {
    int v = 0;
    if (!ICQAPICall_GetVersion(&v)) state.SkipWithError("GetVersion failed");
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(state.iterations());
}

void ComponentGetVersion(benchmark::State &state) {
  for (auto _ : state)
    if (component->GetVersion() != 3) state.SkipWithError("GetVersion failed");
}

// The list as an application gets it: one TUserData per record, freed again.
void ComponentOnlineList(benchmark::State &state, int expected) {
  for (auto _ : state) {
    TList list;
    int count = 0;
    if (!component->GetOnlineListDetails(count, list) || count != expected)
      state.SkipWithError("GetOnlineListDetails failed");
    for (TObject *user : list)
      delete user;
  }
}

void ComponentOnlineList1000(benchmark::State &state) {
  ComponentOnlineList(state, kContacts);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(listReply));
}

void ApiOnlineList10000(benchmark::State &state) {
  setenv("ICQMAPI_SOCKET", manySocket.c_str(), 1);
  for (auto _ : state) {
    int count = 0;
    TBSICQAPI_User *users = nullptr;
    if (!ICQAPICall_GetOnlineListDetails(&count, &users) || count != kManyContacts)
      state.SkipWithError("GetOnlineListDetails failed");
    benchmark::DoNotOptimize(users);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(manyReply));
  setenv("ICQMAPI_SOCKET", socketPath.c_str(), 1);
}

void ComponentOnlineList10000(benchmark::State &state) {
  setenv("ICQMAPI_SOCKET", manySocket.c_str(), 1);
  ComponentOnlineList(state, kManyContacts);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(manyReply));
  setenv("ICQMAPI_SOCKET", socketPath.c_str(), 1);
}

void RawOnlineList10000Bytes(benchmark::State &state) {
  RawPeer peer(socketPath, listRequest, manyReply);
  for (auto _ : state)
    peer.PingPong();
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(manyReply));
}

void RawGetVersionBytes(benchmark::State &state) {
  RawPeer peer(socketPath, versionRequest, versionReply);
  for (auto _ : state)
    peer.PingPong();
}

void ApiOnlineList1000(benchmark::State &state) {
  for (auto _ : state) {
    int count = 0;
    TBSICQAPI_User *users = nullptr;
    if (!ICQAPICall_GetOnlineListDetails(&count, &users) || count != kContacts)
      state.SkipWithError("GetOnlineListDetails failed");
    benchmark::DoNotOptimize(users);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(listReply));
}

void RawOnlineList1000Bytes(benchmark::State &state) {
  RawPeer peer(socketPath, listRequest, listReply);
  for (auto _ : state)
    peer.PingPong();
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(listReply));
}

// Against a second icqsim that holds the long list; the library connects to it for this
// benchmark alone, since it reads the socket's variable at each connection.
void ApiOnlineList100000(benchmark::State &state) {
  setenv("ICQMAPI_SOCKET", longListSocket.c_str(), 1);
  for (auto _ : state) {
    int count = 0;
    TBSICQAPI_User *users = nullptr;
    if (!ICQAPICall_GetOnlineListDetails(&count, &users) || count != kLongList)
      state.SkipWithError("GetOnlineListDetails failed");
    benchmark::DoNotOptimize(users);
  }
  state.SetBytesProcessed(state.iterations() * kLongList *
                          static_cast<int64_t>(sizeof(TBSICQAPI_User)));
  setenv("ICQMAPI_SOCKET", socketPath.c_str(), 1);
}

// Keeps each run's time per iteration, for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &r : runs)
      if (!r.error_occurred) {
        // With repetitions the median, which comes after the single runs, is the one kept.
        const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
        if (r.run_type == Run::RT_Aggregate && !median) continue;
        const std::string name = median ? r.run_name.str() : r.benchmark_name();
        times[name] = r.GetAdjustedRealTime();
        auto items = r.counters.find("items_per_second");
        if (items != r.counters.end()) rates[name] = items->second.value;
      }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
  std::map<std::string, double> rates;
};

} // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  icqtest::TempDir dir;
  std::ofstream(dir.File("scenario.json")) << ScenarioWithContacts(kContacts);
  socketPath = dir.File("api.sock");
  setenv("ICQMAPI_SOCKET", socketPath.c_str(), 1);
  icqtest::SimProcess sim(ICQSIM_PATH,
                          {"--socket", socketPath, "--scenario", dir.File("scenario.json")});
  if (!sim.WaitUntilListening()) return 1;
  std::ofstream(dir.File("long.json")) << ScenarioWithContacts(kLongList);
  longListSocket = dir.File("long.sock");
  icqtest::SimProcess longList(ICQSIM_PATH,
                               {"--socket", longListSocket, "--scenario", dir.File("long.json")});
  if (!longList.WaitUntilListening()) return 1;
  std::ofstream(dir.File("many.json")) << ScenarioWithContacts(kManyContacts);
  manySocket = dir.File("many.sock");
  icqtest::SimProcess many(ICQSIM_PATH,
                           {"--socket", manySocket, "--scenario", dir.File("many.json")});
  if (!many.WaitUntilListening()) return 1;
  component = new TTalvane(nullptr);

  icqproto::Message request;
  request.op = icqproto::Op::GetVersion;
  versionRequest = icqproto::EncodeFrame(request).size();
  versionReply = icqproto::EncodeFrame(icqproto::MakeReply(true, 3)).size();
  request.op = icqproto::Op::GetOnlineListDetails;
  listRequest = icqproto::EncodeFrame(request).size();
  icqproto::Message list = icqproto::MakeReply(true);
  list.users.resize(kContacts);
  listReply = icqproto::EncodeFrame(list).size();
  list.users.resize(kManyContacts);
  manyReply = icqproto::EncodeFrame(list).size();

  benchmark::RegisterBenchmark("ApiGetVersion", ApiGetVersion);
  benchmark::RegisterBenchmark("RawGetVersionBytes", RawGetVersionBytes);
  benchmark::RegisterBenchmark("ComponentGetVersion", ComponentGetVersion);
  benchmark::RegisterBenchmark("ApiGetVersionThreads", ApiGetVersionThreads)
      ->Threads(1)
      ->Threads(8)
      ->UseRealTime();
  benchmark::RegisterBenchmark("ApiOnlineList1000", ApiOnlineList1000);
  benchmark::RegisterBenchmark("ComponentOnlineList1000", ComponentOnlineList1000);
  benchmark::RegisterBenchmark("RawOnlineList1000Bytes", RawOnlineList1000Bytes);
  benchmark::RegisterBenchmark("ApiOnlineList10000", ApiOnlineList10000);
  benchmark::RegisterBenchmark("ComponentOnlineList10000", ComponentOnlineList10000);
  benchmark::RegisterBenchmark("RawOnlineList10000Bytes", RawOnlineList10000Bytes);
  benchmark::RegisterBenchmark("ApiOnlineList100000", ApiOnlineList100000);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  auto ratio = [&](const char *api, const char *raw, double target) {
    if (!reporter.times.count(api) || !reporter.times.count(raw)) return;
    double r = reporter.times[api] / reporter.times[raw];
    std::printf("%s / %s = %.2fx (target %.2fx or less)\n", api, raw, r, target);
  };
  ratio("ApiGetVersion", "RawGetVersionBytes", 1.15);
  ratio("ComponentGetVersion", "RawGetVersionBytes", 1.15);
  ratio("ApiOnlineList1000", "RawOnlineList1000Bytes", 1.3);
  ratio("ComponentOnlineList1000", "RawOnlineList1000Bytes", 2.5);
  ratio("ComponentOnlineList10000", "RawOnlineList10000Bytes", 3.0);
  const char *one = "ApiGetVersionThreads/real_time/threads:1";
  const char *eight = "ApiGetVersionThreads/real_time/threads:8";
  if (reporter.rates.count(one) && reporter.rates.count(eight))
    std::printf("%s / %s = %.2fx the throughput (target 4.0x or more)\n", eight, one,
                reporter.rates[eight] / reporter.rates[one]);
  delete component;
  many.Signal(SIGTERM);
  many.Wait();
  sim.Signal(SIGTERM);
  sim.Wait();
  longList.Signal(SIGTERM);
  longList.Wait();
  return 0;
}
