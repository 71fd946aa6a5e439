// The project's paths beside their anchors, measured in one run: calls through the client
// library (ICQMAPI) and through the component against icqsim, each beside the same bytes over a
// plain Unix socket (bench_peer echo) and an sd-bus peer-to-peer call of the same sizes
// (bench_peer bus); notifications beside a relay of the same bytes (pipe, process, socket,
// reader thread); the component's conversion beside memcpy and the object model alone; eight
// calling threads beside one; icqsim's start at two list sizes.
//
// The contacts have every text field filled at a length such a field has in use. At the end a
// table gives each path's ratio to its anchor, from the medians when the run has repetitions
// (the single runs otherwise), with its target and a mark where it is missed.
//
//   --table=FILE      also writes the table as Markdown
//   --plot-data=FILE  also writes the cost per contact against the list size, for gnuplot
#include "Contacts.h"
#include "Table.h"

#include <testsupport/ChildProcess.h>
#include <testsupport/TempFolder.h>

#include <ICQAPICalls.h>
#include <ICQAPINotifications.h>
#include <Talvane.h>
#include <icqproto/Frame.h>

#include <benchmark/benchmark.h>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

using benchcontacts::RealisticScenario;
using namespace std::chrono_literals;

// The list sizes measured; kVersionSim's icqsim also answers the calls that carry no list.
constexpr int kSizes[] = {10, 100, 1000, 10000, 100000};
constexpr int kVersionSim = 1000;
constexpr int kStartSizes[] = {10000, 100000};
// What the API reports, as icqsim's scenario sets it.
constexpr int kVersion = 3;

// A blocking Unix-socket connection; aborts the run when the peer is not there.
int Connect(const std::string &path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), std::min(path.size(), sizeof(addr.sun_path) - 1));
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0) {
    std::fprintf(stderr, "cannot connect to %s\n", path.c_str());
    std::abort();
  }
  return fd;
}

bool SendAll(int fd, const uint8_t *data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool ReceiveAll(int fd, uint8_t *data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::recv(fd, data, size, 0);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// One frame from fd; its size in all, or 0 when the stream ends or the frame is malformed.
std::size_t ReceiveFrame(int fd, icqproto::Message &m) {
  uint8_t header[icqproto::kHeaderSize];
  uint32_t length;
  if (!ReceiveAll(fd, header, sizeof(header)) ||
      icqproto::ReadHeader(header, length) != icqproto::Status::Ok)
    return 0;
  std::vector<uint8_t> payload(length);
  if (!ReceiveAll(fd, payload.data(), length) ||
      icqproto::DecodePayload(payload.data(), length, m) != icqproto::Status::Ok)
    return 0;
  return sizeof(header) + length;
}

bool SendMessage(int fd, const icqproto::Message &m) {
  const std::vector<uint8_t> frame = icqproto::EncodeFrame(m);
  return SendAll(fd, frame.data(), frame.size());
}

// A fixed-size ping-pong with the echo peer, announced by the two sizes.
class PingPong {
public:
  PingPong(const std::string &path, std::size_t request, std::size_t reply)
      : fd_(Connect(path)), request_(request, 1), reply_(reply) {
    uint8_t sizes[8];
    for (int i = 0; i < 4; ++i) {
      sizes[i] = static_cast<uint8_t>(request >> (8 * i));
      sizes[4 + i] = static_cast<uint8_t>(reply >> (8 * i));
    }
    if (!SendAll(fd_, sizes, sizeof(sizes))) std::abort();
  }
  ~PingPong() { ::close(fd_); }
  PingPong(const PingPong &) = delete;
  PingPong &operator=(const PingPong &) = delete;

  bool Once() {
    return SendAll(fd_, request_.data(), request_.size()) &&
           ReceiveAll(fd_, reply_.data(), reply_.size());
  }

private:
  int fd_;
  std::vector<uint8_t> request_;
  std::vector<uint8_t> reply_;
};

// A direct sd-bus connection to bench_peer bus.
class BusPeer {
public:
  explicit BusPeer(const std::string &path) {
    const std::string address = "unix:path=" + path;
    if (sd_bus_new(&bus_) < 0 || sd_bus_set_address(bus_, address.c_str()) < 0 ||
        sd_bus_start(bus_) < 0)
      std::abort();
  }
  ~BusPeer() { sd_bus_flush_close_unref(bus_); }
  BusPeer(const BusPeer &) = delete;
  BusPeer &operator=(const BusPeer &) = delete;

  // Asks for size bytes; false unless exactly that many come back.
  bool Call(std::size_t size) {
    sd_bus_message *reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const void *data = nullptr;
    std::size_t got = 0;
    bool ok = sd_bus_call_method(bus_, nullptr, "/bench", "org.talvane.Bench", "Bytes", &error,
                                 &reply, "u", static_cast<uint32_t>(size)) >= 0 &&
              sd_bus_message_read_array(reply, 'y', &data, &got) >= 0 && got == size;
    benchmark::DoNotOptimize(data);
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    return ok;
  }

private:
  sd_bus *bus_ = nullptr;
};

// What the processes started by main tell about the frames, and where they listen.
struct Setup {
  testsupport::TempFolder dir;
  std::map<int, std::string> simSocket;
  std::map<int, std::unique_ptr<testsupport::ChildProcess>> sim;
  std::map<int, std::string> scenario;
  std::map<int, std::size_t> listReply;               // what icqsim sends for the online list of n
  std::map<int, std::vector<TBSICQAPI_User>> records; // the list of n as the API hands it out
  std::size_t listRequest = 0, versionRequest = 0, versionReply = 0, notifyFrame = 0;
  std::string echoSocket, busSocket, relaySocket;
  std::unique_ptr<testsupport::ChildProcess> echo, bus, relay;
  int relayFd = -1;
  std::thread relayReader;
  TTalvane *component = nullptr;
};

Setup *setup;

void UseSim(int n) {
  setenv("ICQMAPI_SOCKET", setup->simSocket.at(n).c_str(), 1);
}

int Contacts(const benchmark::State &state) {
  return static_cast<int>(state.range(0));
}

void PerContact(benchmark::State &state) {
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Calls that carry no list.

void ApiGetVersion(benchmark::State &state) {
  // One thread changes the environment, before any of them calls: the threads start their
  // loops together.
  if (state.thread_index() == 0) UseSim(kVersionSim);
  for (auto _ : state) {
    int v = 0;
    if (!ICQAPICall_GetVersion(&v) || v != kVersion) state.SkipWithError("GetVersion failed");
  }
  state.SetItemsProcessed(state.iterations());
}

void ComponentGetVersion(benchmark::State &state) {
  UseSim(kVersionSim);
  for (auto _ : state)
    if (setup->component->GetVersion() != kVersion) state.SkipWithError("GetVersion failed");
}

void EchoGetVersion(benchmark::State &state) {
  PingPong peer(setup->echoSocket, setup->versionRequest, setup->versionReply);
  for (auto _ : state)
    if (!peer.Once()) state.SkipWithError("the echo failed");
  state.SetItemsProcessed(state.iterations());
}

void BusGetVersion(benchmark::State &state) {
  BusPeer peer(setup->busSocket);
  for (auto _ : state)
    if (!peer.Call(setup->versionReply)) state.SkipWithError("the sd-bus call failed");
}

// The online list.

void ApiOnlineList(benchmark::State &state) {
  const int n = Contacts(state);
  UseSim(n);
  for (auto _ : state) {
    int count = 0;
    TBSICQAPI_User *users = nullptr;
    if (!ICQAPICall_GetOnlineListDetails(&count, &users) || count != n)
      state.SkipWithError("GetOnlineListDetails failed");
    benchmark::DoNotOptimize(users);
  }
  PerContact(state);
}

// The list as an application gets it: one TUserData per record, freed again.
void ComponentOnlineList(benchmark::State &state) {
  const int n = Contacts(state);
  UseSim(n);
  for (auto _ : state) {
    // A list of its own each time, as a handler has.
    TList list;
    int count = 0;
    if (!setup->component->GetOnlineListDetails(count, list) || count != n)
      state.SkipWithError("GetOnlineListDetails failed");
    for (TObject *user : list)
      delete user;
  }
  PerContact(state);
}

void EchoOnlineList(benchmark::State &state) {
  PingPong peer(setup->echoSocket, setup->listRequest, setup->listReply.at(Contacts(state)));
  for (auto _ : state)
    if (!peer.Once()) state.SkipWithError("the echo failed");
  PerContact(state);
}

void BusOnlineList(benchmark::State &state) {
  BusPeer peer(setup->busSocket);
  const std::size_t size = setup->listReply.at(Contacts(state));
  for (auto _ : state)
    if (!peer.Call(size)) state.SkipWithError("the sd-bus call failed");
  PerContact(state);
}

// The records copied once more, as the least a conversion can cost.
void MemcpyRecords(benchmark::State &state) {
  const std::vector<TBSICQAPI_User> &records = setup->records.at(Contacts(state));
  std::vector<TBSICQAPI_User> copy(records.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), records.data(), records.size() * sizeof(TBSICQAPI_User));
    benchmark::ClobberMemory();
  }
  PerContact(state);
}

// The object model alone: a TUserData per record with its ten texts assigned at lengths known
// beforehand, kept in storage reserved beforehand, and freed again, as the component's caller
// frees them.
void ObjectModelFloor(benchmark::State &state) {
  const std::vector<TBSICQAPI_User> &records = setup->records.at(Contacts(state));
  using Texts = std::array<std::string_view, 10>;
  auto text = [](const auto &field) {
    return std::string_view(field, strnlen(field, sizeof(field)));
  };
  std::vector<Texts> texts;
  for (const TBSICQAPI_User &u : records)
    texts.push_back({text(u.Nickname),
                     text(u.Firstname),
                     text(u.Lastname),
                     text(u.Email),
                     text(u.City),
                     text(u.State),
                     text(u.Country),
                     text(u.HomePage),
                     text(u.Phone),
                     {}});
  std::vector<TUserData *> objects;
  objects.reserve(records.size());
  for (auto _ : state) {
    for (const Texts &t : texts) {
      auto *user = new TUserData;
      user->Nickname.assign(t[0]);
      user->Firstname.assign(t[1]);
      user->Lastname.assign(t[2]);
      user->Email.assign(t[3]);
      user->City.assign(t[4]);
      user->State.assign(t[5]);
      user->Country.assign(t[6]);
      user->HomePage.assign(t[7]);
      user->Phone.assign(t[8]);
      objects.push_back(user);
    }
    benchmark::DoNotOptimize(objects.data());
    for (TUserData *user : objects)
      delete user;
    objects.clear();
  }
  PerContact(state);
}

// The component's conversion on its own: what GetOnlineListDetails does with the records the
// API hands out (a TUserData made from each, into a list whose room is made once), from
// records already in memory, and the objects freed again. A group's setInfo fills its Users
// the same way, so the records go in as one group's members.
void ConversionFromRecords(benchmark::State &state) {
  std::vector<TBSICQAPI_User> &records = setup->records.at(Contacts(state));
  TBSICQAPI_Group group{};
  group.Count = static_cast<int32_t>(records.size());
  group.Users = records.data();
  for (auto _ : state) {
    TGroupData filled;
    filled.setInfo(&group);
    benchmark::DoNotOptimize(filled.Users.Count());
  }
  PerContact(state);
}

// Notifications: a console line into icqsim, a frame out to the library's reader thread, the
// function called there; beside the relay doing the same with the same bytes.

const std::string kNotifyLine =
    "notify " + std::to_string(ICQAPINotify_AppBarStateChange) + " int 1";

std::mutex deliveredMutex;
std::condition_variable deliveredChanged;
uint64_t delivered = 0;

void ICQAPI_CALL Delivered(int32_t) {
  {
    std::lock_guard<std::mutex> lock(deliveredMutex);
    ++delivered;
  }
  deliveredChanged.notify_one();
}

uint64_t DeliveredSoFar() {
  std::lock_guard<std::mutex> lock(deliveredMutex);
  return delivered;
}

bool WaitDelivered(uint64_t count) {
  std::unique_lock<std::mutex> lock(deliveredMutex);
  return deliveredChanged.wait_for(lock, 5s, [&] { return delivered >= count; });
}

// Sends the line to process once per iteration and waits for each to be delivered.
void Push(benchmark::State &state, testsupport::ChildProcess &process) {
  uint64_t count = DeliveredSoFar();
  // The first reaches the reader only once the subscription has settled.
  process.Send(kNotifyLine);
  if (!WaitDelivered(++count)) return state.SkipWithError("no notification came");
  for (auto _ : state) {
    process.Send(kNotifyLine);
    if (!WaitDelivered(++count)) return state.SkipWithError("no notification came");
  }
}

void ApiNotification(benchmark::State &state) {
  UseSim(kVersionSim);
  const BYTE numbers[] = {ICQAPINotify_AppBarStateChange};
  ICQAPIUtil_SetUserNotificationFunc(ICQAPINotify_AppBarStateChange,
                                     reinterpret_cast<void *>(&Delivered));
  if (!ICQAPICall_RegisterNotify(kVersion, 1, numbers))
    return state.SkipWithError("RegisterNotify failed");
  Push(state, *setup->sim.at(kVersionSim));
  ICQAPICall_UnRegisterNotify();
  ICQAPIUtil_SetUserNotificationFunc(ICQAPINotify_AppBarStateChange, nullptr);
}

struct Handler {
  void AppBarStateChange(int value) { Delivered(value); }
};

void ComponentNotification(benchmark::State &state) {
  UseSim(kVersionSim);
  Handler handler;
  setup->component->OnAppBarStateChange =
      TAppBarStateChangeEvent(&handler, &Handler::AppBarStateChange);
  if (!setup->component->RegisterNotify()) return state.SkipWithError("RegisterNotify failed");
  Push(state, *setup->sim.at(kVersionSim));
  setup->component->UnRegisterNotify();
  setup->component->OnAppBarStateChange = {};
}

void RelayNotification(benchmark::State &state) {
  Push(state, *setup->relay);
}

// Reads what the relay sends and calls the function once per frame, reading what the socket
// holds each time as the library's reader does.
void ReadRelay(int fd, std::size_t frame) {
  std::vector<uint8_t> buffer(64u << 10);
  std::size_t pending = 0;
  for (;;) {
    ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n <= 0) return;
    for (pending += static_cast<std::size_t>(n); pending >= frame; pending -= frame)
      Delivered(1);
  }
}

// icqsim's start: from the process's creation to its listening line.
void IcqsimStart(benchmark::State &state) {
  const int n = Contacts(state);
  const std::string socket = setup->dir.File("start.sock");
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    testsupport::ChildProcess sim(ICQSIM_EXECUTABLE,
                                  {"--socket", socket, "--scenario", setup->scenario.at(n)});
    if (!sim.WaitForLine("icqsim: listening on ", 120s))
      return state.SkipWithError("icqsim did not start");
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    sim.Stop();
  }
  PerContact(state);
}

// What icqsim sends, in all, for the online list: read from a connection of its own.
std::size_t ListReplySize(const std::string &path) {
  int fd = Connect(path);
  icqproto::Message m, request;
  request.op = icqproto::Op::GetOnlineListDetails;
  std::size_t total = 0;
  if (SendMessage(fd, icqproto::MakeHello(icqproto::Role::Calls)) && ReceiveFrame(fd, m) &&
      m.op == icqproto::Op::Welcome && SendMessage(fd, request)) {
    for (std::size_t size; (size = ReceiveFrame(fd, m)) != 0;) {
      total += size;
      if (m.op == icqproto::Op::Reply) break;
    }
  }
  ::close(fd);
  return m.op == icqproto::Op::Reply ? total : 0;
}

std::unique_ptr<testsupport::ChildProcess> StartPeer(const std::vector<std::string> &args) {
  auto peer = std::make_unique<testsupport::ChildProcess>(BENCH_PEER_EXECUTABLE, args);
  if (!peer->WaitForLine("bench_peer: listening on ")) {
    std::fprintf(stderr, "bench_peer %s did not start\n", args[0].c_str());
    std::exit(1);
  }
  return peer;
}

bool Start(Setup &s) {
  for (int n : kSizes) {
    s.scenario[n] = s.dir.File("contacts" + std::to_string(n) + ".json");
    std::ofstream(s.scenario[n]) << RealisticScenario(n);
    s.simSocket[n] = s.dir.File("icqsim" + std::to_string(n) + ".sock");
    s.sim[n] = std::make_unique<testsupport::ChildProcess>(
        ICQSIM_EXECUTABLE,
        std::vector<std::string>{"--socket", s.simSocket[n], "--scenario", s.scenario[n]});
  }
  for (int n : kSizes) {
    if (!s.sim[n]->WaitForLine("icqsim: listening on ", 120s)) {
      std::fprintf(stderr, "icqsim with %d contacts did not start\n", n);
      return false;
    }
    s.listReply[n] = ListReplySize(s.simSocket[n]);
    UseSim(n);
    int count = 0;
    TBSICQAPI_User *users = nullptr;
    if (s.listReply[n] == 0 || !ICQAPICall_GetOnlineListDetails(&count, &users) || count != n) {
      std::fprintf(stderr, "icqsim with %d contacts does not answer its list\n", n);
      return false;
    }
    s.records[n].assign(users, users + count);
  }

  icqproto::Message request;
  request.op = icqproto::Op::GetVersion;
  s.versionRequest = icqproto::EncodeFrame(request).size();
  s.versionReply = icqproto::EncodeFrame(icqproto::MakeReply(true, kVersion)).size();
  request.op = icqproto::Op::GetOnlineListDetails;
  s.listRequest = icqproto::EncodeFrame(request).size();
  icqproto::Message notify;
  notify.op = icqproto::Op::Notify;
  notify.ints = {ICQAPINotify_AppBarStateChange, static_cast<int32_t>(icqproto::ArgKind::Integer),
                 1};
  s.notifyFrame = icqproto::EncodeFrame(notify).size();

  s.echoSocket = s.dir.File("echo.sock");
  s.echo = StartPeer({"echo", s.echoSocket});
  s.busSocket = s.dir.File("bus.sock");
  s.bus = StartPeer({"bus", s.busSocket});
  s.relaySocket = s.dir.File("relay.sock");
  s.relay = StartPeer({"relay", s.relaySocket, std::to_string(s.notifyFrame)});
  s.relayFd = Connect(s.relaySocket);
  s.relayReader = std::thread(ReadRelay, s.relayFd, s.notifyFrame);
  s.component = new TTalvane(nullptr);
  return true;
}

void Stop(Setup &s) {
  delete s.component;
  ::shutdown(s.relayFd, SHUT_RDWR);
  s.relayReader.join();
  ::close(s.relayFd);
  for (auto *p : {&s.echo, &s.bus, &s.relay}) {
    (*p)->Stop();
  }
  for (auto &[n, sim] : s.sim) {
    sim->Stop();
  }
}

void RegisterBenchmarks() {
  auto each = [](benchmark::internal::Benchmark *b) {
    for (int n : kSizes)
      b->Arg(n);
  };
  benchmark::RegisterBenchmark("Api/GetVersion", ApiGetVersion);
  benchmark::RegisterBenchmark("Component/GetVersion", ComponentGetVersion);
  benchmark::RegisterBenchmark("Echo/GetVersion", EchoGetVersion);
  benchmark::RegisterBenchmark("Bus/GetVersion", BusGetVersion);
  for (auto *b : {benchmark::RegisterBenchmark("Api/GetVersionThreads", ApiGetVersion),
                  benchmark::RegisterBenchmark("Echo/GetVersionThreads", EchoGetVersion)})
    b->Threads(1)->Threads(8)->UseRealTime();
  benchmark::RegisterBenchmark("Api/Notification", ApiNotification);
  benchmark::RegisterBenchmark("Component/Notification", ComponentNotification);
  benchmark::RegisterBenchmark("Relay/Notification", RelayNotification);
  benchmark::RegisterBenchmark("Api/OnlineList", ApiOnlineList)->Apply(each);
  benchmark::RegisterBenchmark("Component/OnlineList", ComponentOnlineList)->Apply(each);
  benchmark::RegisterBenchmark("Echo/OnlineList", EchoOnlineList)->Apply(each);
  benchmark::RegisterBenchmark("Bus/OnlineList", BusOnlineList)->Apply(each);
  benchmark::RegisterBenchmark("Memcpy/Records", MemcpyRecords)->Apply(each);
  benchmark::RegisterBenchmark("Floor/ObjectModel", ObjectModelFloor)->Apply(each);
  benchmark::RegisterBenchmark("Conversion/Records", ConversionFromRecords)->Apply(each);
  auto *start = benchmark::RegisterBenchmark("Icqsim/Start", IcqsimStart);
  for (int n : kStartSizes)
    start->Arg(n);
  start->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
}

// The rows of the table: the project's path, its anchor, and what the ratio must keep.
std::vector<benchmarktable::Row> Rows() {
  using benchmarktable::Row;
  using K = Row::Kind;
  auto at = [](const char *who, int n) { return std::string(who) + std::to_string(n); };
  auto time = [](std::string label, std::string project, std::string anchor, double target) {
    return Row{std::move(label), std::move(project), std::move(anchor), K::Time, target};
  };
  auto perItem = [](std::string label, std::string project, double items, std::string anchor,
                    double anchorItems, double target) {
    Row row{std::move(label), std::move(project), std::move(anchor), K::PerItem, target};
    row.projectItems = items;
    row.anchorItems = anchorItems;
    return row;
  };
  auto conversion = [&](std::string label, int n) {
    Row row{std::move(label), at("Component/OnlineList/", n), at("Floor/ObjectModel/", n),
            K::Difference};
    row.subtract = at("Api/OnlineList/", n);
    return row;
  };
  auto threads = [](std::string label, const std::string &name, double target) {
    Row row{std::move(label), name + "/real_time/threads:8", name + "/real_time/threads:1",
            K::Throughput, target};
    row.atLeast = true;
    return row;
  };
  const char *start = "Icqsim/Start/";
  const char *manual = "/iterations:1/manual_time";
  return {
      time("GetVersion through the component", "Component/GetVersion", "Echo/GetVersion", 1.07),
      time("GetVersion through the C API", "Api/GetVersion", "Echo/GetVersion", 1.05),
      time("GetVersion through the component, against sd-bus", "Component/GetVersion",
           "Bus/GetVersion", 0),
      time("notification, icqsim pushes, notification function runs", "Api/Notification",
           "Relay/Notification", 1.2),
      time("notification, icqsim pushes, component's handler runs", "Component/Notification",
           "Relay/Notification", 1.2),
      time("online list, 1,000 contacts, C API", at("Api/OnlineList/", 1000),
           at("Echo/OnlineList/", 1000), 1.3),
      time("online list, 1,000 contacts, component", at("Component/OnlineList/", 1000),
           at("Echo/OnlineList/", 1000), 2.5),
      time("online list, 10,000 contacts, component", at("Component/OnlineList/", 10000),
           at("Echo/OnlineList/", 10000), 3.0),
      time("online list, 1,000 contacts, C API, against sd-bus", at("Api/OnlineList/", 1000),
           at("Bus/OnlineList/", 1000), 0),
      time("online list, 10,000 contacts, component, against sd-bus",
           at("Component/OnlineList/", 10000), at("Bus/OnlineList/", 10000), 0),
      perItem("online list, 100,000 contacts, C API, per contact against 1,000",
              at("Api/OnlineList/", 100000), 100000, at("Api/OnlineList/", 1000), 1000, 1.5),
      perItem("online list, 100,000 contacts, component, per contact against 1,000",
              at("Component/OnlineList/", 100000), 100000, at("Component/OnlineList/", 1000), 1000,
              1.5),
      time("conversion (a TUserData made from each record, into a list made room for), 1,000 "
           "contacts, against the object "
           "model",
           at("Conversion/Records/", 1000), at("Floor/ObjectModel/", 1000), 0),
      time("conversion (a TUserData made from each record, into a list made room for), 10,000 "
           "contacts, against the object "
           "model",
           at("Conversion/Records/", 10000), at("Floor/ObjectModel/", 10000), 0),
      conversion("conversion (component less C API), 1,000 contacts, against the object model",
                 1000),
      conversion("conversion (component less C API), 10,000 contacts, against the object model",
                 10000),
      time("object model, 10,000 contacts, against memcpy of the records",
           at("Floor/ObjectModel/", 10000), at("Memcpy/Records/", 10000), 0),
      perItem("object model alone, 100,000 contacts, per contact against 1,000",
              at("Floor/ObjectModel/", 100000), 100000, at("Floor/ObjectModel/", 1000), 1000, 0),
      perItem("memcpy of the records, 100,000 contacts, per contact against 1,000",
              at("Memcpy/Records/", 100000), 100000, at("Memcpy/Records/", 1000), 1000, 0),
      perItem("raw echo, 100,000 contacts' bytes, per contact against 1,000",
              at("Echo/OnlineList/", 100000), 100000, at("Echo/OnlineList/", 1000), 1000, 0),
      threads("8 threads calling GetVersion, against one", "Api/GetVersionThreads", 4.0),
      threads("8 threads on the raw echo, against one (what the transport gives)",
              "Echo/GetVersionThreads", 0),
      perItem("icqsim start, 100,000 contacts, per contact against 10,000",
              std::string(start) + "100000" + manual, 100000, std::string(start) + "10000" + manual,
              10000, 1.5),
  };
}

std::string TakeFlag(int &argc, char **argv, const std::string &flag) {
  std::string value;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind(flag + "=", 0) == 0)
      value = arg.substr(flag.size() + 1);
    else
      argv[kept++] = argv[i];
  }
  argc = kept;
  return value;
}

} // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  const std::string tableFile = TakeFlag(argc, argv, "--table");
  const std::string plotFile = TakeFlag(argc, argv, "--plot-data");
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  Setup s;
  setup = &s;
  if (!Start(s)) return 1;
  RegisterBenchmarks();
  benchmarktable::Reporter reporter(::isatty(STDOUT_FILENO) != 0);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  Stop(s);

  const benchmarktable::Table table(reporter.Results(), Rows());
  std::fputs(table.Text().c_str(), stdout);
  if (!tableFile.empty()) std::ofstream(tableFile) << table.Markdown();
  if (!plotFile.empty()) {
    std::ofstream plot(plotFile);
    plot << "# contacts, then nanoseconds per contact: C API, component, raw echo, sd-bus, "
            "memcpy, object model, conversion\n";
    const char *series[] = {"Api/OnlineList/",    "Component/OnlineList/", "Echo/OnlineList/",
                            "Bus/OnlineList/",    "Memcpy/Records/",       "Floor/ObjectModel/",
                            "Conversion/Records/"};
    for (int n : kSizes) {
      plot << n;
      for (const char *name : series)
        plot << ' ' << table.NanosecondsPerItem(name + std::to_string(n), n);
      plot << '\n';
    }
  }
  return 0;
}
