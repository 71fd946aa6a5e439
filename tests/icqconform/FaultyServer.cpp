// A small server of the protocol with one fault of choice, to show that the conformance kit
// reports it. Without a fault it keeps the contract as far as the kit's quick checks go: it
// answers every request with a reply of the right shape, drops a peer that breaks the rules,
// and pushes what the kit's driver lines ask for (it reads them on its standard input, and ends
// at "quit" or at the end of it), folding what a slow subscriber misses in icqproto's backlog.
// It has no timeouts, so the kit runs it with --quick.
//
//   conform_faulty_server --socket PATH --fault FAULT    (FAULT: one of kFaults below)
#include <icqproto/Backlog.h>
#include <icqproto/Frame.h>
#include <icqproto/Greeting.h>
#include <icqproto/Listen.h>
#include <icqproto/Message.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using icqproto::Message;
using icqproto::Op;
using icqproto::Role;

enum class Fault {
  None,
  Misnumber,        // a reply carries its request's number plus one
  Version,          // the Welcome picks a version the client did not offer
  AcceptV1,         // a version 1 Hello is accepted
  KeepMalformed,    // a frame that does not decode is skipped instead of dropping the peer
  NoFold,           // what a slow subscriber misses is all kept, however much
  AnswerUnsubscribe // Unsubscribe gets a Reply
};

const std::map<std::string, Fault> kFaults = {
    {"none", Fault::None},
    {"misnumber", Fault::Misnumber},
    {"version", Fault::Version},
    {"accept-v1", Fault::AcceptV1},
    {"keep-malformed", Fault::KeepMalformed},
    {"no-fold", Fault::NoFold},
    {"answer-unsubscribe", Fault::AnswerUnsubscribe},
};

struct Connection {
  std::vector<uint8_t> in, out;
  bool greeted = false;
  Role role = Role::Calls;
  bool numbered = false;
  bool subscribed = false;
  std::set<int> numbers;
  icqproto::Backlog backlog;
};

class FaultyServer {
public:
  explicit FaultyServer(Fault fault) : fault_(fault) {}

  void Accept(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    connections_[fd];
  }
  // Reads what came on fd; false when the connection is to be closed.
  bool Read(int fd);
  // Writes what waits for fd; false when the connection failed.
  bool Write(int fd);
  // Carries out one of the driver's lines.
  void Drive(const std::string &line);
  bool Waiting(int fd) const { return !connections_.at(fd).out.empty(); }
  void Forget(int fd) {
    ::close(fd);
    connections_.erase(fd);
  }
  std::vector<int> Descriptors() const {
    std::vector<int> fds;
    for (const auto &entry : connections_)
      fds.push_back(entry.first);
    return fds;
  }

private:
  bool Serve(int fd, Connection &c, const Message &m);
  void Push(int32_t number, icqproto::ArgKind kind, int32_t value, const std::string &text);

  Fault fault_;
  std::map<int, Connection> connections_;
  uint32_t sequence_ = 0;
};

Message Answer(const Message &request) {
  Message reply = icqproto::MakeReply(true);
  switch (request.op) {
  case Op::GetVersion:
  case Op::GetDockingState:
  case Op::GetOnlineListPlacement:
  case Op::GetOnlineListType:
  case Op::GetWindowHandle:
    reply.ints.push_back(1);
    break;
  case Op::GetFullOwnerData:
  case Op::GetFullUserData: {
    TBSICQAPI_User user{};
    user.UIN = 1000;
    reply.users.push_back(user);
    break;
  }
  case Op::GetFirewallSettings:
    reply.bytes.assign(64, 0);
    break;
  default:
    break;
  }
  return reply;
}

bool FaultyServer::Read(int fd) {
  Connection &c = connections_.at(fd);
  uint8_t buffer[65536];
  const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
  if (n <= 0) return n < 0 && errno == EAGAIN;
  c.in.insert(c.in.end(), buffer, buffer + n);
  for (;;) {
    Message m;
    std::size_t used = 0;
    const icqproto::Status s = icqproto::DecodeFrame(c.in.data(), c.in.size(), m, used);
    if (s == icqproto::Status::NeedMore) return true;
    if (s != icqproto::Status::Ok) {
      if (fault_ != Fault::KeepMalformed) return false;
      c.in.clear();
      return true;
    }
    c.in.erase(c.in.begin(), c.in.begin() + static_cast<std::ptrdiff_t>(used));
    if (!Serve(fd, c, m)) return false;
  }
}

bool FaultyServer::Serve(int fd, Connection &c, const Message &m) {
  auto send = [&c](const Message &reply) { icqproto::AppendFrame(reply, c.out); };
  if (!c.greeted) {
    icqproto::Greeting g = icqproto::AnswerHello(m, {"conform_faulty_server", "1", "", ""});
    if (fault_ == Fault::AcceptV1 && !g.accepted && m.op == Op::Hello && m.ints[1] == 1) {
      g.accepted = true;
      g.welcome.ints = {icqproto::kMagic, 1, 1, 0};
      g.welcome.texts = {"conform_faulty_server", "1", "", ""};
    }
    if (fault_ == Fault::Version && g.accepted) g.welcome.ints[1] = icqproto::kVersion + 1;
    send(g.welcome);
    if (!g.accepted) {
      Write(fd);
      return false;
    }
    c.greeted = true;
    c.role = g.role;
    c.numbered = (g.capabilities & icqproto::kNotificationSequence) != 0;
    return true;
  }
  if (c.role == Role::Notifications) {
    if (m.op == Op::Subscribe && !c.subscribed) {
      c.subscribed = true;
      c.numbers = std::set<int>(m.bytes.begin(), m.bytes.end());
      // A small send buffer, so that a subscriber that reads nothing falls behind soon.
      ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &icqproto::kNotificationSendBuffer,
                   sizeof(icqproto::kNotificationSendBuffer));
      Message reply = c.numbered ? icqproto::MakeReply(true, static_cast<int32_t>(sequence_))
                                 : icqproto::MakeReply(true);
      reply.number = m.number;
      send(reply);
      return true;
    }
    if (m.op == Op::Unsubscribe && c.subscribed) {
      c.subscribed = false;
      c.backlog.Clear();
      if (fault_ == Fault::AnswerUnsubscribe) {
        Message reply = icqproto::MakeReply(true);
        reply.number = m.number;
        send(reply);
      }
      return true;
    }
    return false;
  }
  if (m.op < Op::GetVersion || m.op > Op::SetOwnerPhoneState) return false;
  Message reply = Answer(m);
  reply.number = fault_ == Fault::Misnumber ? m.number + 1 : m.number;
  send(reply);
  return true;
}

bool FaultyServer::Write(int fd) {
  Connection &c = connections_.at(fd);
  for (;;) {
    if (c.out.empty() && !c.backlog.Empty())
      c.backlog.Encode(c.out, icqproto::kBacklogChunk, c.numbered);
    if (c.out.empty()) return true;
    const ssize_t n = ::send(fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
    if (n < 0) return errno == EAGAIN;
    c.out.erase(c.out.begin(), c.out.begin() + n);
  }
}

void FaultyServer::Push(int32_t number, icqproto::ArgKind kind, int32_t value,
                        const std::string &text) {
  ++sequence_;
  Message m;
  m.op = Op::Notify;
  m.ints = {number, static_cast<int32_t>(kind), value};
  if (kind == icqproto::ArgKind::Text) m.texts = {text};
  for (auto &[fd, c] : connections_) {
    if (!c.subscribed || !c.numbers.count(number)) continue;
    if (fault_ != Fault::NoFold &&
        (!c.backlog.Empty() || c.out.size() > icqproto::kNotificationsAhead)) {
      c.backlog.Add(number, kind, value, text, sequence_);
      continue;
    }
    m.number = c.numbered ? sequence_ : 0;
    icqproto::AppendFrame(m, c.out);
    Write(fd);
  }
}

void FaultyServer::Drive(const std::string &line) {
  std::istringstream words(line);
  std::string command;
  words >> command;
  if (command == "notify") {
    int32_t number = 0, value = 0;
    std::string kind;
    words >> number >> kind >> value;
    Push(number, icqproto::ArgKind::Integer, value, "");
  } else if (command == "file") {
    Push(8, icqproto::ArgKind::Text, 0, line.substr(line.find(' ') + 1));
  }
}

} // namespace

int main(int argc, char **argv) {
  std::string path, faultName = "none";
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--socket") == 0) path = argv[i + 1];
    if (std::strcmp(argv[i], "--fault") == 0) faultName = argv[i + 1];
  }
  if (path.empty() || !kFaults.count(faultName)) {
    std::string names;
    for (const auto &entry : kFaults)
      names += (names.empty() ? "" : "|") + entry.first;
    std::fprintf(stderr, "usage: conform_faulty_server --socket PATH --fault %s\n", names.c_str());
    return 2;
  }
  FaultyServer server(kFaults.at(faultName));
  std::string error;
  const int listener = icqproto::ListenOnSocket(path, "another server", error);
  if (listener < 0) {
    std::fprintf(stderr, "conform_faulty_server: %s\n", error.c_str());
    return 1;
  }
  std::string input;
  bool quit = false;
  while (!quit) {
    std::vector<pollfd> fds = {{0, POLLIN, 0}, {listener, POLLIN, 0}};
    for (int fd : server.Descriptors())
      fds.push_back({fd, static_cast<short>(POLLIN | (server.Waiting(fd) ? POLLOUT : 0)), 0});
    if (::poll(fds.data(), fds.size(), -1) < 0) continue;
    if (fds[0].revents) {
      char buffer[4096];
      const ssize_t n = ::read(0, buffer, sizeof(buffer));
      if (n <= 0) break;
      input.append(buffer, static_cast<std::size_t>(n));
      for (std::size_t end; !quit && (end = input.find('\n')) != std::string::npos;) {
        const std::string line = input.substr(0, end);
        input.erase(0, end + 1);
        quit = line == "quit";
        server.Drive(line);
      }
    }
    if (fds[1].revents & POLLIN) {
      const int fd = ::accept(listener, nullptr, nullptr);
      if (fd >= 0) server.Accept(fd);
    }
    for (std::size_t i = 2; i < fds.size(); ++i) {
      const int fd = fds[i].fd;
      const bool ok = (!(fds[i].revents & POLLOUT) || server.Write(fd)) &&
                      (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)) || server.Read(fd)) &&
                      server.Write(fd);
      if (!ok) server.Forget(fd);
    }
  }
  ::unlink(path.c_str());
  return 0;
}
