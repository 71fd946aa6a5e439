// The Windows edition's calls beside a raw named-pipe echo of the same frames, timed in one
// program in interleaved rounds (Google Benchmark is not built for MinGW): GetVersion through
// the C API and the component, eight calling threads against one, the 1,000-contact online list
// through the component, and the component's conversion of that list alone.
//
//   win_pipe_bench [--rounds=N] [--round-ms=MS] [--table=FILE] [--rows=ROW,ROW...]
//       runs every row once per round, in an order shuffled anew for each round, for at least
//       MS milliseconds each (default 15 rounds of 100 ms), and prints the medians and the
//       table of ratios (also written to FILE as Markdown); with --rows, only the rows named
//       (to compare two builds on a few rows in more rounds), their medians and no table;
//   win_pipe_bench --trace=ROW --calls=N
//       makes the calls of one row (api-version, component-version, echo-version) N times
//       between two named events, win-pipe-bench-begin and win-pipe-bench-end, so that a trace
//       of the wineserver (scripts/wine-server-requests.sh) can count the requests in between;
//   win_pipe_bench --echo=PIPE
//       the echo: each connection first sends its request and reply sizes (two little-endian
//       32-bit numbers); then every request of that size is answered with a reply of that size,
//       a thread per connection, blocking reads and writes.
//
// icqsim.exe and the echo are processes of their own, started by the program.
#include "Contacts.h"

#include <testsupport/ChildProcess.h>
#include <testsupport/TempFolder.h>

#include <ICQAPICalls.h>
#include <Talvane.h>
#include <icqproto/Frame.h>
#include <icqproto/Message.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kContacts = 1000;
constexpr int kThreads = 8;
constexpr int kVersion = 3;
// Far beyond the largest reply measured.
constexpr uint32_t kMaxSize = 16u << 20;

// Ends the run through main, so that icqsim and the echo are stopped.
struct Failed {
  const char *what;
};

[[noreturn]] void Fail(const char *what) {
  throw Failed{what};
}

// --- the pipe's two ends ---------------------------------------------------------------------

bool ReadAll(HANDLE pipe, uint8_t *data, std::size_t size) {
  while (size > 0) {
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 20));
    if (!ReadFile(pipe, data, want, &got, nullptr) || got == 0) return false;
    data += got;
    size -= got;
  }
  return true;
}

// The echo writes a reply in the pieces icqsim.exe's calls threads write an answer in: under
// Wine a piece is read while the next is written, so a long reply written whole would make
// the raw bytes slower than the server they are the measure of.
constexpr std::size_t kWritePiece = 128u << 10;

bool WriteAll(HANDLE pipe, const uint8_t *data, std::size_t size) {
  while (size > 0) {
    DWORD put = 0;
    const DWORD want = static_cast<DWORD>(std::min(size, kWritePiece));
    if (!WriteFile(pipe, data, want, &put, nullptr) || put == 0) return false;
    data += put;
    size -= put;
  }
  return true;
}

uint32_t Load32(const uint8_t *p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void EchoConnection(HANDLE pipe) {
  uint8_t sizes[8];
  if (ReadAll(pipe, sizes, sizeof(sizes))) {
    const uint32_t request = Load32(sizes), reply = Load32(sizes + 4);
    if (request > 0 && request <= kMaxSize && reply > 0 && reply <= kMaxSize) {
      std::vector<uint8_t> in(request), out(reply, 0x5a);
      while (ReadAll(pipe, in.data(), in.size()) && WriteAll(pipe, out.data(), out.size())) {
      }
    }
  }
  DisconnectNamedPipe(pipe);
  CloseHandle(pipe);
}

int RunEcho(const std::string &name) {
  bool announced = false;
  for (;;) {
    HANDLE pipe = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_DUPLEX,
                                   PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT |
                                       PIPE_REJECT_REMOTE_CLIENTS,
                                   PIPE_UNLIMITED_INSTANCES, 64u << 10, 64u << 10, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) {
      std::fprintf(stderr, "win_pipe_bench: cannot make the pipe %s (error %lu)\n", name.c_str(),
                   GetLastError());
      return 1;
    }
    if (!announced) {
      std::printf("win_pipe_bench: listening on %s\n", name.c_str());
      std::fflush(stdout);
      announced = true;
    }
    if (ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED) {
      std::thread(EchoConnection, pipe).detach();
    } else {
      CloseHandle(pipe);
    }
  }
}

HANDLE OpenPipe(const std::string &name) {
  for (int tries = 0; tries < 100; ++tries) {
    HANDLE pipe = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              0, nullptr);
    if (pipe != INVALID_HANDLE_VALUE) return pipe;
    if (GetLastError() != ERROR_PIPE_BUSY && GetLastError() != ERROR_FILE_NOT_FOUND) break;
    WaitNamedPipeA(name.c_str(), 100);
  }
  std::fprintf(stderr, "win_pipe_bench: cannot open %s (error %lu)\n", name.c_str(),
               GetLastError());
  throw Failed{"opening a pipe"};
}

// A fixed-size ping-pong with the echo.
class PingPong {
public:
  PingPong(const std::string &name, std::size_t request, std::size_t reply)
      : pipe_(OpenPipe(name)), request_(request, 1), reply_(reply) {
    uint8_t sizes[8];
    for (int i = 0; i < 4; ++i) {
      sizes[i] = static_cast<uint8_t>(request >> (8 * i));
      sizes[4 + i] = static_cast<uint8_t>(reply >> (8 * i));
    }
    if (!WriteAll(pipe_, sizes, sizeof(sizes))) {
      CloseHandle(pipe_);
      throw Failed{"greeting the echo"};
    }
  }
  ~PingPong() { CloseHandle(pipe_); }
  PingPong(const PingPong &) = delete;
  PingPong &operator=(const PingPong &) = delete;

  bool Once() {
    return WriteAll(pipe_, request_.data(), request_.size()) &&
           ReadAll(pipe_, reply_.data(), reply_.size());
  }

private:
  HANDLE pipe_;
  std::vector<uint8_t> request_;
  std::vector<uint8_t> reply_;
};

// One frame read from the pipe; its size in all, 0 when the stream ends or it is malformed.
std::size_t ReceiveFrame(HANDLE pipe, icqproto::Message &m) {
  uint8_t header[icqproto::kHeaderSize];
  uint32_t length = 0;
  if (!ReadAll(pipe, header, sizeof(header)) ||
      icqproto::ReadHeader(header, length) != icqproto::Status::Ok || length > kMaxSize)
    return 0;
  std::vector<uint8_t> payload(length);
  if (!ReadAll(pipe, payload.data(), length) ||
      icqproto::DecodePayload(payload.data(), length, m) != icqproto::Status::Ok)
    return 0;
  return sizeof(header) + length;
}

bool SendMessage(HANDLE pipe, const icqproto::Message &m) {
  const std::vector<uint8_t> frame = icqproto::EncodeFrame(m);
  return WriteAll(pipe, frame.data(), frame.size());
}

// The bytes icqsim sends for the online list: every frame up to its reply.
std::size_t ListReplySize(const std::string &name) {
  HANDLE pipe = OpenPipe(name);
  icqproto::Message m, request;
  request.op = icqproto::Op::GetOnlineListDetails;
  std::size_t total = 0;
  if (SendMessage(pipe, icqproto::MakeHello(icqproto::Role::Calls)) && ReceiveFrame(pipe, m) &&
      m.op == icqproto::Op::Welcome && SendMessage(pipe, request)) {
    for (std::size_t size; (size = ReceiveFrame(pipe, m)) != 0;) {
      total += size;
      if (m.op == icqproto::Op::Reply) break;
    }
  }
  CloseHandle(pipe);
  return m.op == icqproto::Op::Reply ? total : 0;
}

// --- what is measured ------------------------------------------------------------------------

struct Setup {
  testsupport::TempFolder dir;
  std::string simPipe, echoPipe;
  std::unique_ptr<testsupport::ChildProcess> sim, echo;
  std::size_t versionRequest = 0, versionReply = 0, listRequest = 0, listReply = 0;
  std::vector<TBSICQAPI_User> records;
  TTalvane *component = nullptr;
};

Setup *setup;

// A row's work: one call per step, made from one thread.
using Step = std::function<void()>;
using StepMaker = std::function<Step()>;

Step ApiGetVersion() {
  return [] {
    int v = 0;
    if (!ICQAPICall_GetVersion(&v) || v != kVersion) Fail("GetVersion");
  };
}

Step ComponentGetVersion() {
  return [] {
    if (setup->component->GetVersion() != kVersion) Fail("the component's GetVersion");
  };
}

Step EchoGetVersion() {
  auto peer =
      std::make_shared<PingPong>(setup->echoPipe, setup->versionRequest, setup->versionReply);
  return [peer] {
    if (!peer->Once()) Fail("the echo");
  };
}

Step ComponentOnlineList() {
  return [] {
    TList list;
    int count = 0;
    if (!setup->component->GetOnlineListDetails(count, list) || count != kContacts)
      Fail("the component's GetOnlineListDetails");
    for (TObject *user : list)
      delete user;
  };
}

Step ApiOnlineList() {
  return [] {
    int count = 0;
    TBSICQAPI_User *users = nullptr;
    if (!ICQAPICall_GetOnlineListDetails(&count, &users) || count != kContacts)
      Fail("GetOnlineListDetails");
  };
}

Step EchoOnlineList() {
  auto peer = std::make_shared<PingPong>(setup->echoPipe, setup->listRequest, setup->listReply);
  return [peer] {
    if (!peer->Once()) Fail("the echo");
  };
}

// What GetOnlineListDetails does with the records: a group's setInfo fills its Users the same
// way, from the records as one group's members; the objects are freed with the group.
Step Conversion() {
  return [] {
    TBSICQAPI_Group group{};
    group.Count = static_cast<int32_t>(setup->records.size());
    group.Users = setup->records.data();
    TGroupData filled;
    filled.setInfo(&group);
    if (filled.Users.Count() != kContacts) Fail("the conversion");
  };
}

struct Measure {
  const char *name;
  StepMaker make;
  int threads;
};

const Measure kMeasures[] = {
    {"api-version", ApiGetVersion, 1},
    {"component-version", ComponentGetVersion, 1},
    {"echo-version", EchoGetVersion, 1},
    {"api-version-8", ApiGetVersion, kThreads},
    {"echo-version-8", EchoGetVersion, kThreads},
    {"component-list", ComponentOnlineList, 1},
    {"api-list", ApiOnlineList, 1},
    {"echo-list", EchoOnlineList, 1},
    {"conversion", Conversion, 1},
};

// Runs the measure for at least the given time on its threads, each with its own step (its own
// connection); the wall time per call of all threads together, in nanoseconds.
double RunFor(const Measure &m, std::chrono::milliseconds length) {
  std::vector<Step> steps;
  for (int i = 0; i < m.threads; ++i)
    steps.push_back(m.make());
  steps.front()(); // a warm connection before the clock starts
  std::atomic<bool> go{false}, stop{false};
  std::vector<uint64_t> calls(static_cast<std::size_t>(m.threads));
  std::vector<std::thread> threads;
  for (int i = 0; i < m.threads; ++i)
    threads.emplace_back([&, i] {
      while (!go.load())
        std::this_thread::yield();
      uint64_t n = 0;
      while (!stop.load()) {
        steps[static_cast<std::size_t>(i)]();
        ++n;
      }
      calls[static_cast<std::size_t>(i)] = n;
    });
  const auto start = Clock::now();
  go.store(true);
  std::this_thread::sleep_for(length);
  stop.store(true);
  for (std::thread &t : threads)
    t.join();
  const double elapsed = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
  uint64_t total = 0;
  for (uint64_t n : calls)
    total += n;
  return elapsed / static_cast<double>(std::max<uint64_t>(total, 1));
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void Start(Setup &s) {
  const DWORD pid = GetCurrentProcessId();
  s.simPipe = "\\\\.\\pipe\\win-pipe-bench-" + std::to_string(pid) + "-icqsim";
  s.echoPipe = "\\\\.\\pipe\\win-pipe-bench-" + std::to_string(pid) + "-echo";
  const std::string scenario = s.dir.File("contacts.json");
  std::ofstream(scenario) << benchcontacts::RealisticScenario(kContacts);
  s.sim = std::make_unique<testsupport::ChildProcess>(
      ICQSIM_EXECUTABLE, std::vector<std::string>{"--socket", s.simPipe, "--scenario", scenario});
  char self[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, self, sizeof(self));
  if (length == 0 || length >= sizeof(self)) Fail("GetModuleFileName");
  s.echo = std::make_unique<testsupport::ChildProcess>(
      std::string(self), std::vector<std::string>{"--echo=" + s.echoPipe});
  if (!s.sim->WaitForLine("icqsim: listening on ", std::chrono::seconds(60)))
    Fail("starting icqsim");
  if (!s.echo->WaitForLine("win_pipe_bench: listening on ", std::chrono::seconds(60)))
    Fail("starting the echo");
  _putenv_s("ICQMAPI_SOCKET", s.simPipe.c_str());

  icqproto::Message request;
  request.op = icqproto::Op::GetVersion;
  s.versionRequest = icqproto::EncodeFrame(request).size();
  s.versionReply = icqproto::EncodeFrame(icqproto::MakeReply(true, kVersion)).size();
  request.op = icqproto::Op::GetOnlineListDetails;
  s.listRequest = icqproto::EncodeFrame(request).size();
  s.listReply = ListReplySize(s.simPipe);
  if (s.listReply == 0) Fail("reading icqsim's list raw");
  int count = 0;
  TBSICQAPI_User *users = nullptr;
  if (!ICQAPICall_GetOnlineListDetails(&count, &users) || count != kContacts)
    Fail("reading icqsim's list through the C API");
  s.records.assign(users, users + count);
  s.component = new TTalvane(nullptr);
}

void Stop(Setup &s) {
  delete s.component;
  s.echo->Stop(std::chrono::milliseconds(200));
  s.sim->Stop();
}

// --- the table -------------------------------------------------------------------------------

struct TableRow {
  std::string label, project, anchor;
  double value, goal;
  bool atLeast;
};

std::string Format(const char *format, double value) {
  char text[64];
  std::snprintf(text, sizeof(text), format, value);
  return text;
}

std::string Table(const std::map<std::string, double> &ns) {
  auto us = [&](const char *name) { return ns.at(name) / 1000; };
  // Calls per second of eight threads over one.
  auto scaling = [&](const char *one, const char *eight) { return ns.at(one) / ns.at(eight); };
  const double apiScaling = scaling("api-version", "api-version-8");
  const double echoScaling = scaling("echo-version", "echo-version-8");
  const std::vector<TableRow> rows = {
      {"GetVersion, C API, vs the raw pipe echo", Format("%.1f us", us("api-version")),
       Format("%.1f us", us("echo-version")), us("api-version") / us("echo-version"), 1.3, false},
      {"GetVersion, component, vs the raw pipe echo", Format("%.1f us", us("component-version")),
       Format("%.1f us", us("echo-version")), us("component-version") / us("echo-version"), 1.3,
       false},
      {"8 threads vs 1, C API GetVersion, over the echo's own scaling", Format("%.2fx", apiScaling),
       Format("%.2fx", echoScaling), apiScaling / echoScaling, 0.9, true},
      {"1,000-contact list, component, vs the raw bytes", Format("%.0f us", us("component-list")),
       Format("%.0f us", us("echo-list")), us("component-list") / us("echo-list"), 1.3, false},
      {"1,000-contact list, C API, vs the raw bytes", Format("%.0f us", us("api-list")),
       Format("%.0f us", us("echo-list")), us("api-list") / us("echo-list"), 0, false},
      {"the component's conversion of 1,000 records alone", Format("%.0f us", us("conversion")), "",
       0, 0, false},
  };
  std::string table = "| path | project | anchor | ratio | goal |\n|---|---|---|---|---|\n";
  for (const TableRow &row : rows) {
    std::string ratio, goal;
    if (row.value > 0) ratio = Format("%.2fx", row.value);
    if (row.goal > 0) {
      goal = (row.atLeast ? ">= " : "<= ") + Format("%.1f", row.goal);
      const bool met = row.atLeast ? row.value >= row.goal : row.value <= row.goal;
      if (!met) goal += " (missed)";
    }
    table += "| " + row.label + " | " + row.project + " | " + row.anchor + " | " + ratio + " | " +
             goal + " |\n";
  }
  return table;
}

std::string Option(int argc, char **argv, const std::string &name, const std::string &fallback) {
  const std::string prefix = "--" + name + "=";
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0) return argv[i] + prefix.size();
  return fallback;
}

int Number(const std::string &text, int fallback) {
  char *end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  return end != text.c_str() && *end == 0 && value > 0 && value < (1L << 30)
             ? static_cast<int>(value)
             : fallback;
}

int Trace(const std::string &row, int calls) {
  const Measure *measure = nullptr;
  for (const Measure &m : kMeasures)
    if (row == m.name && m.threads == 1) measure = &m;
  if (!measure) {
    std::fprintf(stderr, "win_pipe_bench: no single-thread row %s\n", row.c_str());
    return 2;
  }
  Step step = measure->make();
  for (int i = 0; i < 10; ++i)
    step();
  HANDLE begin = CreateEventA(nullptr, TRUE, FALSE, "win-pipe-bench-begin");
  for (int i = 0; i < calls; ++i)
    step();
  HANDLE end = CreateEventA(nullptr, TRUE, FALSE, "win-pipe-bench-end");
  CloseHandle(begin);
  CloseHandle(end);
  std::printf("win_pipe_bench: %d calls of %s traced\n", calls, row.c_str());
  return 0;
}

int Measured(int argc, char **argv) {
  const int rounds = Number(Option(argc, argv, "rounds", ""), 15);
  const std::chrono::milliseconds length(Number(Option(argc, argv, "round-ms", ""), 100));
  const std::string only = Option(argc, argv, "rows", "");
  std::map<std::string, std::vector<double>> times;
  std::vector<const Measure *> order;
  for (const Measure &m : kMeasures)
    if (only.empty() ||
        ("," + only + ",").find("," + std::string(m.name) + ",") != std::string::npos)
      order.push_back(&m);
  if (order.empty()) {
    std::fprintf(stderr, "win_pipe_bench: no row of those names: %s\n", only.c_str());
    return 2;
  }
  std::mt19937 shuffle(20270102);
  for (int round = 0; round < rounds; ++round) {
    std::shuffle(order.begin(), order.end(), shuffle);
    for (const Measure *m : order)
      times[m->name].push_back(RunFor(*m, length));
  }
  std::map<std::string, double> medians;
  std::printf("%-20s %14s  (median of %d rounds of %lld ms; wall time per call, all threads)\n",
              "row", "ns per call", rounds, static_cast<long long>(length.count()));
  for (const Measure *m : order) {
    medians[m->name] = Median(times[m->name]);
  }
  for (const Measure &m : kMeasures)
    if (medians.count(m.name)) std::printf("%-20s %14.0f\n", m.name, medians[m.name]);
  if (!only.empty()) return 0;
  const std::string table = Table(medians);
  std::printf("\n%s", table.c_str());
  const std::string file = Option(argc, argv, "table", "");
  if (!file.empty()) std::ofstream(file) << table;
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  const std::string echo = Option(argc, argv, "echo", "");
  if (!echo.empty()) return RunEcho(echo);

  Setup s;
  setup = &s;
  const std::string trace = Option(argc, argv, "trace", "");
  int status = 0;
  try {
    Start(s);
    status = trace.empty() ? Measured(argc, argv)
                           : Trace(trace, Number(Option(argc, argv, "calls", ""), 1000));
  } catch (const Failed &failed) {
    std::fprintf(stderr, "win_pipe_bench: %s failed\n", failed.what);
    status = 1;
  }
  if (s.component) Stop(s);
  return status;
}
