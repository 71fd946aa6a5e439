// Round trips through ICQMAPI and icqsim, beside a raw Unix-socket ping-pong of the same byte
// counts between the same two processes; prints the ratios at the end.
#include "support/FakeServer.h"
#include "support/SimProcess.h"

#include <ICQAPICalls.h>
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

std::string socketPath, longListSocket;
std::size_t versionRequest, versionReply, listRequest, listReply;

void ApiGetVersion(benchmark::State &state) {
  for (auto _ : state) {
    int v = 0;
    if (!ICQAPICall_GetVersion(&v)) state.SkipWithError("GetVersion failed");
    benchmark::DoNotOptimize(v);
  }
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
      if (!r.error_occurred) times[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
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

  icqproto::Message request;
  request.op = icqproto::Op::GetVersion;
  versionRequest = icqproto::EncodeFrame(request).size();
  versionReply = icqproto::EncodeFrame(icqproto::MakeReply(true, 3)).size();
  request.op = icqproto::Op::GetOnlineListDetails;
  listRequest = icqproto::EncodeFrame(request).size();
  icqproto::Message list = icqproto::MakeReply(true);
  list.users.resize(kContacts);
  listReply = icqproto::EncodeFrame(list).size();

  benchmark::RegisterBenchmark("ApiGetVersion", ApiGetVersion);
  benchmark::RegisterBenchmark("RawGetVersionBytes", RawGetVersionBytes);
  benchmark::RegisterBenchmark("ApiOnlineList1000", ApiOnlineList1000);
  benchmark::RegisterBenchmark("RawOnlineList1000Bytes", RawOnlineList1000Bytes);
  benchmark::RegisterBenchmark("ApiOnlineList100000", ApiOnlineList100000);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  auto ratio = [&](const char *api, const char *raw, double target) {
    if (!reporter.times.count(api) || !reporter.times.count(raw)) return;
    double r = reporter.times[api] / reporter.times[raw];
    std::printf("%s / %s = %.2fx (target %.1fx or less)\n", api, raw, r, target);
  };
  ratio("ApiGetVersion", "RawGetVersionBytes", 1.5);
  ratio("ApiOnlineList1000", "RawOnlineList1000Bytes", 2.0);
  sim.Signal(SIGTERM);
  sim.Wait();
  longList.Signal(SIGTERM);
  longList.Wait();
  return 0;
}
