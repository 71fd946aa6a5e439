// A small server of the protocol with one fault of choice, to show that the conformance kit
// reports it: it answers every request with a reply of the right shape, subscribes without
// ever pushing, and breaks the contract only where --fault says. It reads its standard input
// as the kit's driver and ends at "quit" or at the end of it.
//
//   conform_faulty_server --socket PATH --fault none|misnumber|version|accept-v1|keep-malformed
#include <icqproto/Frame.h>
#include <icqproto/Greeting.h>
#include <icqproto/Listen.h>
#include <icqproto/Message.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using icqproto::Message;
using icqproto::Op;

enum class Fault { None, Misnumber, Version, AcceptV1, KeepMalformed };

struct Connection {
  std::vector<uint8_t> in;
  bool greeted = false;
};

void Send(int fd, const Message &m) {
  const std::vector<uint8_t> frame = icqproto::EncodeFrame(m);
  (void)::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
}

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
  case Op::Subscribe:
    reply.ints.push_back(0);
    break;
  default:
    break;
  }
  return reply;
}

// Handles the frames in c.in; false when the connection is to be closed.
bool Serve(int fd, Connection &c, Fault fault) {
  for (;;) {
    Message m;
    std::size_t used = 0;
    const icqproto::Status s = icqproto::DecodeFrame(c.in.data(), c.in.size(), m, used);
    if (s == icqproto::Status::NeedMore) return true;
    if (s != icqproto::Status::Ok) {
      if (fault != Fault::KeepMalformed) return false;
      c.in.clear();
      return true;
    }
    c.in.erase(c.in.begin(), c.in.begin() + static_cast<std::ptrdiff_t>(used));
    if (!c.greeted) {
      icqproto::Greeting g = icqproto::AnswerHello(m, {"conform_faulty_server", "1", "", ""});
      if (fault == Fault::AcceptV1 && !g.accepted && m.op == Op::Hello && m.ints[1] == 1) {
        g.accepted = true;
        g.welcome.ints = {icqproto::kMagic, 1, 1, 0};
        g.welcome.texts = {"conform_faulty_server", "1", "", ""};
      }
      if (fault == Fault::Version && g.accepted) g.welcome.ints[1] = icqproto::kVersion + 1;
      Send(fd, g.welcome);
      if (!g.accepted) return false;
      c.greeted = true;
      continue;
    }
    if (m.op == Op::Hello || m.op == Op::Reply || m.op == Op::ReplyPart || m.op == Op::Welcome)
      return false;
    if (m.op == Op::Unsubscribe) continue;
    Message reply = Answer(m);
    reply.number = fault == Fault::Misnumber ? m.number + 1 : m.number;
    Send(fd, reply);
  }
}

} // namespace

int main(int argc, char **argv) {
  std::string path, faultName = "none";
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--socket") == 0) path = argv[i + 1];
    if (std::strcmp(argv[i], "--fault") == 0) faultName = argv[i + 1];
  }
  const std::map<std::string, Fault> faults = {{"none", Fault::None},
                                               {"misnumber", Fault::Misnumber},
                                               {"version", Fault::Version},
                                               {"accept-v1", Fault::AcceptV1},
                                               {"keep-malformed", Fault::KeepMalformed}};
  if (path.empty() || !faults.count(faultName)) {
    std::fprintf(stderr, "usage: conform_faulty_server --socket PATH --fault "
                         "none|misnumber|version|accept-v1|keep-malformed\n");
    return 2;
  }
  const Fault fault = faults.at(faultName);
  std::string error;
  const int listener = icqproto::ListenOnSocket(path, "another server", error);
  if (listener < 0) {
    std::fprintf(stderr, "conform_faulty_server: %s\n", error.c_str());
    return 1;
  }
  std::map<int, Connection> connections;
  std::string line;
  for (;;) {
    std::vector<pollfd> fds = {{0, POLLIN, 0}, {listener, POLLIN, 0}};
    for (const auto &entry : connections)
      fds.push_back({entry.first, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), -1) < 0) continue;
    if (fds[0].revents) {
      char buffer[4096];
      const ssize_t n = ::read(0, buffer, sizeof(buffer));
      if (n <= 0) break;
      line.append(buffer, static_cast<std::size_t>(n));
      if (line.find("quit\n") != std::string::npos) break;
      line.erase(0, line.rfind('\n') == std::string::npos ? 0 : line.rfind('\n') + 1);
    }
    if (fds[1].revents & POLLIN) {
      const int fd = ::accept(listener, nullptr, nullptr);
      if (fd >= 0) connections[fd];
    }
    for (std::size_t i = 2; i < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      const int fd = fds[i].fd;
      uint8_t buffer[65536];
      const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
      Connection &c = connections[fd];
      if (n > 0) c.in.insert(c.in.end(), buffer, buffer + n);
      if (n <= 0 || !Serve(fd, c, fault)) {
        ::close(fd);
        connections.erase(fd);
      }
    }
  }
  ::unlink(path.c_str());
  return 0;
}
