#include "Server.h"

#include "Text.h"

#include <ICQAPINotifications.h>
#include <icqproto/Frame.h>
#include <icqproto/SocketPath.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <poll.h>
#include <string_view>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>
#include <unordered_set>

namespace icqsim {

using icqproto::ArgKind;
using icqproto::Message;
using icqproto::Op;
using icqproto::Role;

namespace {

// A subscriber whose frames wait beyond its backlog's care, or a connection that stops reading
// before it is greeted, is dropped rather than let grow without end. Connections of requests
// need no such bound: none is answered while the answer before it waits, so what they queue is
// one answer at most, whatever its length.
constexpr std::size_t kMaxQueued = 64u << 20;
// A notification connection's send buffer is kept small, so that a slow reader falls behind
// after a few hundred frames and what it then gets is the state as it is now, not as it was
// tens of thousands of notifications ago.
constexpr int kNotificationSendBuffer = 4096;
// The kernel charges a whole buffer's overhead to each small frame sent alone, so a few
// hundred frames are let wait here, as they are, before a subscriber counts as behind.
constexpr std::size_t kNotificationsAhead = 16u << 10;
// How much of a backlog is encoded at a time, as the socket takes it.
constexpr std::size_t kBacklogChunk = 8192;
// Read from one connection per round, so that a fast peer cannot keep the loop to itself.
constexpr std::size_t kMaxReadPerRound = 1u << 20;
// Buffers larger than this are given back once empty.
constexpr std::size_t kKeptCapacity = 64u << 10;
// With no descriptor left and none spare, the listener rests this long.
constexpr std::chrono::milliseconds kListenerRest{100};
// A console line holds at most one text of a frame, and a little more for its command.
constexpr std::size_t kMaxConsoleLine = icqproto::kMaxPayload + 4096;

bool FillAddress(const std::string &path, sockaddr_un &addr) {
  addr = {};
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof(addr.sun_path)) return false;
  std::memcpy(addr.sun_path, path.data(), path.size());
  return true;
}

// The socket's folder is the only guard against other users reaching the socket before the
// peer check, so it must be the user's own and closed to everybody else.
bool PrepareDirectory(const std::string &dir, std::string &error) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    error = dir + ": cannot create the socket's folder: " + std::strerror(errno);
    return false;
  }
  if (!icqproto::IsPrivateDirectory(dir, error)) {
    error += "; refusing to listen there";
    return false;
  }
  return true;
}

std::string NumberList(const std::vector<uint8_t> &numbers) {
  std::string list;
  for (uint8_t n : numbers)
    list += (list.empty() ? "" : ",") + std::to_string(n);
  return list;
}

std::string Mebibytes(std::size_t bytes) {
  return std::to_string(bytes >> 20) + " MiB";
}

void Release(std::vector<uint8_t> &buffer) {
  std::vector<uint8_t>().swap(buffer);
}

} // namespace

// The notifications for a subscriber whose socket takes no more for now. Memory stays bounded
// while nothing a handler needs is lost: a notification of state (0, 2-6, and the numbers of
// no known shape) is held once, with its latest argument; number 1 once for each UIN it names;
// every FileReceived in order. They go out in the order they were first held.
class Server::Backlog {
public:
  static constexpr std::size_t kMaxFiles = 65536;
  static constexpr std::size_t kMaxUsers = 65536;
  static constexpr std::size_t kMaxBytes = 16u << 20;

  bool Empty() const { return items_.empty(); }

  // False, leaving the backlog as it was, when holding the notification would pass a bound.
  bool Add(int32_t number, ArgKind kind, int32_t value, const std::string &text) {
    const std::size_t cost = Cost(text);
    if (number == ICQAPINotify_FileReceived) {
      if (files_ == kMaxFiles || bytes_ + cost > kMaxBytes) return false;
      ++files_;
    } else if (number == ICQAPINotify_OnlineFullUserDataChange) {
      if (users_.count(value)) return true;
      if (users_.size() == kMaxUsers || bytes_ + cost > kMaxBytes) return false;
      users_.insert(value);
    } else if (latest_[number] != 0) {
      Item &held = items_[latest_[number] - 1 - first_];
      if (bytes_ - Cost(held.text) + cost > kMaxBytes) return false;
      bytes_ = bytes_ - Cost(held.text) + cost;
      held.kind = kind;
      held.value = value;
      held.text = text;
      return true;
    } else {
      if (bytes_ + cost > kMaxBytes) return false;
      latest_[number] = first_ + items_.size() + 1;
    }
    bytes_ += cost;
    items_.push_back({number, kind, value, text});
    return true;
  }

  // Encodes the oldest notifications into out until it holds at least limit bytes.
  void Encode(std::vector<uint8_t> &out, std::size_t limit) {
    while (!items_.empty() && out.size() < limit) {
      Item &item = items_.front();
      message_.op = Op::Notify;
      message_.ints = {item.number, static_cast<int32_t>(item.kind), item.value};
      message_.texts.clear();
      bytes_ -= Cost(item.text);
      if (item.kind == ArgKind::Text) message_.texts.push_back(std::move(item.text));
      // Notify encoded the same notification before holding it, so this cannot fail.
      icqproto::AppendFrame(message_, out);
      if (item.number == ICQAPINotify_FileReceived)
        --files_;
      else if (item.number == ICQAPINotify_OnlineFullUserDataChange)
        users_.erase(item.value);
      else
        latest_[item.number] = 0;
      items_.pop_front();
      ++first_;
    }
  }

  void Clear() { *this = Backlog(); }

  static std::string Bounds() {
    return std::to_string(kMaxFiles) + " files, " + std::to_string(kMaxUsers) + " users or " +
           Mebibytes(kMaxBytes);
  }

private:
  struct Item {
    int32_t number;
    ArgKind kind;
    int32_t value;
    std::string text;
  };

  static std::size_t Cost(const std::string &text) { return sizeof(Item) + text.size(); }

  std::deque<Item> items_;
  uint64_t first_ = 0; // how many have left the front, which numbers the items
  // For each number held latest-wins, 1 + the number of its item; 0 when none is held.
  std::array<uint64_t, 256> latest_{};
  std::unordered_set<int32_t> users_;
  std::size_t files_ = 0;
  std::size_t bytes_ = 0;
  Message message_;
};

struct Server::Connection {
  int fd = -1;
  bool greeted = false;
  Role role = Role::Calls;
  bool subscribed = false;
  std::bitset<256> numbers;
  std::vector<uint8_t> in;
  std::size_t inStart = 0;
  std::size_t counted = 0; // in's capacity as partialBytes_ counts it
  Clock::time_point lastInput;
  std::vector<uint8_t> out;
  std::size_t outStart = 0;
  // An answer kept by the service, sent from where it is kept; it goes out after out.
  Service::Frames shared;
  std::size_t sharedStart = 0;
  Backlog backlog;
  bool closing = false; // close once out is flushed
  bool dead = false;
  std::size_t rawRequest = 0;
  std::vector<uint8_t> rawReply;

  bool HoldsInput() const { return inStart < in.size(); }
  bool Sending() const { return outStart < out.size() || shared; }
  bool Waiting() const { return Sending() || !backlog.Empty(); }
  // Requests and their answers, one at a time.
  bool Answers() const { return greeted && role != Role::Notifications; }
  // An answer is still on its way out, so the next request waits, unread, in the socket.
  bool Held() const { return Answers() && Sending(); }
};

std::string Server::LimitsHelp() {
  return "A subscriber that reads too slowly gets, once it catches up, the latest of each change "
         "of\nstate, every user changed and every file, in order; it is dropped when more than " +
         std::to_string(Backlog::kMaxFiles) + "\nfiles or users, or " +
         Mebibytes(Backlog::kMaxBytes) +
         ", wait for it. A connection that sends part of a request and then\nnothing for " +
         std::to_string(kPartialFrameTimeout.count() / 1000) +
         " s is dropped, as is the one holding the most when partial requests hold more\nthan " +
         Mebibytes(kMaxPartialFrames) +
         " together. With no file descriptor left, new connections are refused at once\nuntil "
         "some close. Output that standard output does not take is dropped and counted, "
         "never\nwaited for.";
}

Server::Server(State &state, std::string path)
    : state_(state), service_(state), path_(std::move(path)) {}

Server::~Server() {
  for (auto &c : connections_)
    if (c->fd >= 0) ::close(c->fd);
  if (listener_ >= 0) {
    ::close(listener_);
    ::unlink(path_.c_str());
  }
  if (signals_ >= 0) ::close(signals_);
  if (spare_ >= 0) ::close(spare_);
}

bool Server::Listen(std::string &error) {
  sockaddr_un addr;
  if (!FillAddress(path_, addr)) {
    error = path_ + ": not a usable socket path (empty, or longer than " +
            std::to_string(sizeof(addr.sun_path) - 1) + " bytes)";
    return false;
  }
  if (!PrepareDirectory(icqproto::SocketDirectory(path_), error)) return false;

  struct stat st;
  if (::lstat(path_.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      error = path_ + ": exists and is not a socket";
      return false;
    }
    // Without blocking: a listener whose queue is full (stopped, or swamped) would keep a
    // blocking connect waiting for as long as it stays so.
    int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int probed = ::connect(probe, reinterpret_cast<sockaddr *>(&addr), sizeof(addr));
    int probeErrno = errno;
    ::close(probe);
    if (probed == 0) {
      error = path_ + ": is in use by another icqsim";
      return false;
    }
    if (probeErrno == EAGAIN || probeErrno == EINPROGRESS) {
      error = path_ + ": is in use by another icqsim, which takes no connections now (stopped, or "
                      "its queue of connections is full)";
      return false;
    }
    // Left behind by an icqsim that was killed.
    if (probeErrno == ECONNREFUSED) ::unlink(path_.c_str());
  }

  listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  mode_t old = ::umask(0177);
  int bound = ::bind(listener_, reinterpret_cast<sockaddr *>(&addr), sizeof(addr));
  int bindErrno = errno;
  ::umask(old);
  if (bound != 0) {
    error = path_ + (bindErrno == EADDRINUSE
                         ? ": is in use by another icqsim"
                         : std::string(": cannot listen: ") + std::strerror(bindErrno));
    ::close(listener_);
    listener_ = -1;
    return false;
  }
  ::chmod(path_.c_str(), 0600);
  if (::listen(listener_, 64) != 0) {
    error = path_ + ": cannot listen: " + std::strerror(errno);
    return false;
  }

  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  ::sigprocmask(SIG_BLOCK, &set, nullptr);
  signals_ = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  std::signal(SIGPIPE, SIG_IGN);
  spare_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  return true;
}

void Server::Run(const std::function<void(const std::string &)> &onLine) {
  std::vector<pollfd> fds;
  while (running_) {
    const Clock::time_point now = Clock::now();
    Expire(now);
    std::erase_if(connections_, [](const std::unique_ptr<Connection> &c) { return c->dead; });
    fds.clear();
    fds.push_back({signals_, POLLIN, 0});
    fds.push_back({now < listenerRestsUntil_ ? -1 : listener_, POLLIN, 0});
    fds.push_back({consoleOpen_ ? STDIN_FILENO : -1, POLLIN, 0});
    for (auto &c : connections_) {
      short events = c->Held() ? 0 : POLLIN;
      if (c->Waiting()) events |= POLLOUT;
      fds.push_back({c->fd, events, 0});
    }
    if (::poll(fds.data(), fds.size(), PollTimeout(now)) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents) break;
    OutputBatch batch;
    if (fds[2].revents) ReadConsole(onLine);
    for (std::size_t i = 3; i < fds.size(); ++i) {
      Connection &c = *connections_[i - 3];
      if (c.dead) continue;
      if (fds[i].revents & POLLOUT) {
        Flush(c);
        // Requests that came while the answer before them went out.
        if (!c.dead && !c.Held() && c.HoldsInput()) Serve(c, false);
      }
      if (!c.dead && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) Readable(c);
    }
    // Last, so that the descriptors of connections that hung up in this round are free again;
    // those accepted here are polled from the next round on.
    if (fds[1].revents & POLLIN) Accept();
  }
}

// Drops the connections that hold part of a frame and have sent nothing more for too long.
void Server::Expire(Clock::time_point now) {
  for (auto &c : connections_)
    if (!c->dead && c->HoldsInput() && !c->Held() && now - c->lastInput >= partialTimeout_)
      Drop(*c, "dropped a connection that sent part of a frame and then nothing for " +
                   std::to_string(partialTimeout_.count()) + " ms");
}

int Server::PollTimeout(Clock::time_point now) const {
  Clock::time_point next = Clock::time_point::max();
  for (const auto &c : connections_)
    if (c->HoldsInput() && !c->Held()) next = std::min(next, c->lastInput + partialTimeout_);
  if (now < listenerRestsUntil_) next = std::min(next, listenerRestsUntil_);
  if (next == Clock::time_point::max()) return -1;
  if (next <= now) return 0;
  // Rounded up, so that the wait never ends before the time it waits for.
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
  return static_cast<int>(std::min<decltype(ms)>(ms, 60000));
}

void Server::ReadConsole(const std::function<void(const std::string &)> &onLine) {
  char buf[65536];
  ssize_t n = ::read(STDIN_FILENO, buf, sizeof(buf));
  if (n <= 0) {
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    // The console is gone; serving goes on until a signal.
    consoleOpen_ = false;
    if (!consoleBuffer_.empty() && !consoleSkipping_) onLine(consoleBuffer_);
    consoleBuffer_.clear();
    return;
  }
  std::string_view data(buf, static_cast<std::size_t>(n));
  if (consoleSkipping_) {
    std::size_t end = data.find('\n');
    if (end == std::string_view::npos) return;
    data.remove_prefix(end + 1);
    consoleSkipping_ = false;
  }
  // Only the new bytes are searched, so a long line costs its length once.
  std::size_t from = consoleBuffer_.size();
  consoleBuffer_.append(data);
  std::size_t start = 0, pos;
  while (running_ && (pos = consoleBuffer_.find('\n', from)) != std::string::npos) {
    std::string line = consoleBuffer_.substr(start, pos - start);
    start = from = pos + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    onLine(line);
  }
  consoleBuffer_.erase(0, start);
  if (consoleBuffer_.size() > kMaxConsoleLine) {
    Say("error: a console line longer than " + std::to_string(kMaxConsoleLine) +
        " bytes is ignored");
    consoleBuffer_.clear();
    consoleBuffer_.shrink_to_fit();
    consoleSkipping_ = true;
  }
}

void Server::Accept() {
  for (;;) {
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if ((errno == EMFILE || errno == ENFILE) && Shed()) continue;
      return;
    }
    if (exhausted_) {
      Say("accepting connections again (" + std::to_string(refused_) +
          " refused while no file descriptor was left)");
      exhausted_ = false;
      refused_ = 0;
    }
    ucred peer{};
    socklen_t len = sizeof(peer);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::geteuid()) {
      Say("refused a connection from uid " + std::to_string(peer.uid));
      ::close(fd);
      continue;
    }
    auto c = std::make_unique<Connection>();
    c->fd = fd;
    connections_.push_back(std::move(c));
  }
}

// With no descriptor left, a waiting connection keeps the listener readable, and poll would
// return at once for as long as that lasts. The spare descriptor makes room to take the
// connection and close it, so that its library fails at once rather than at its timeout; with
// no spare, the listener rests for a moment. Either way a connection that closes frees a
// descriptor for the next library. True when one was refused and there may be more.
bool Server::Shed() {
  if (!exhausted_) {
    Say("no file descriptor left: refusing new connections until some close");
    exhausted_ = true;
  }
  if (spare_ >= 0) {
    ::close(spare_);
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    int acceptErrno = errno;
    if (fd >= 0) {
      ::close(fd);
      ++refused_;
    }
    spare_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd >= 0 && spare_ >= 0) return true;
    if (fd < 0 && acceptErrno == EAGAIN && spare_ >= 0) return false;
  }
  listenerRestsUntil_ = Clock::now() + kListenerRest;
  return false;
}

void Server::Readable(Connection &c) {
  uint8_t buf[65536];
  // The peer's last frames may arrive together with its hang-up: they are served first.
  bool hungUp = false;
  for (std::size_t got = 0; got < kMaxReadPerRound;) {
    ssize_t n = ::recv(c.fd, buf, sizeof(buf), 0);
    if (n > 0) {
      c.in.insert(c.in.end(), buf, buf + n);
      c.lastInput = Clock::now();
      got += static_cast<std::size_t>(n);
      // Counted as it grows, so that all the buffers together never pass their bound by more
      // than one piece.
      Account(c);
      if (c.dead) return;
      if (static_cast<std::size_t>(n) < sizeof(buf)) break;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    hungUp = true;
    break;
  }
  Serve(c, hungUp);
}

void Server::Serve(Connection &c, bool hungUp) {
  Message m;
  // A peer that has hung up sends nothing more, so what it sent is all served at once.
  while (!c.dead && !c.closing && (hungUp || !c.Held())) {
    const uint8_t *data = c.in.data() + c.inStart;
    std::size_t size = c.in.size() - c.inStart;
    if (c.greeted && c.role == Role::Raw) {
      if (size < c.rawRequest) break;
      c.inStart += c.rawRequest;
      Queue(c, c.rawReply);
      continue;
    }
    std::size_t used;
    icqproto::Status s = icqproto::DecodeFrame(data, size, m, used);
    if (s == icqproto::Status::NeedMore) break;
    if (s != icqproto::Status::Ok) {
      Drop(c, std::string("dropped a connection: ") + icqproto::StatusName(s));
      return;
    }
    c.inStart += used;
    Handle(c, m);
  }
  if (hungUp && !c.dead) {
    if (c.subscribed) Say("notifications off (library gone)");
    Drop(c, "");
    return;
  }
  if (c.dead) return;
  if (c.inStart == c.in.size()) {
    c.in.clear();
    c.inStart = 0;
    if (c.in.capacity() > kKeptCapacity) Release(c.in);
  } else if (c.inStart > (1u << 20)) {
    c.in.erase(c.in.begin(), c.in.begin() + static_cast<std::ptrdiff_t>(c.inStart));
    c.inStart = 0;
  }
  Account(c);
}

// Counts what c's input buffer holds now and, while all of them hold more than their bound
// together, drops the connection that holds the most.
void Server::Account(Connection &c) {
  partialBytes_ = partialBytes_ - c.counted + c.in.capacity();
  c.counted = c.in.capacity();
  while (partialBytes_ > kMaxPartialFrames) {
    Connection *most = nullptr;
    for (auto &other : connections_)
      if (!other->dead && (!most || other->counted > most->counted)) most = other.get();
    if (!most) break;
    Drop(*most, "dropped the connection holding the most of a partial frame (" +
                    std::to_string(most->counted) + " bytes; all of them held more than " +
                    Mebibytes(kMaxPartialFrames) + ")");
  }
}

void Server::Handle(Connection &c, const Message &m) {
  if (!c.greeted) {
    if (!icqproto::IsCompatibleHello(m) || m.ints[2] < 0 || m.ints[2] > 2) {
      Say("refused a library of another protocol version");
      c.closing = true;
      Queue(c, icqproto::MakeWelcome(false));
      return;
    }
    c.greeted = true;
    c.role = static_cast<Role>(m.ints[2]);
    if (c.role == Role::Notifications)
      ::setsockopt(c.fd, SOL_SOCKET, SO_SNDBUF, &kNotificationSendBuffer,
                   sizeof(kNotificationSendBuffer));
    if (c.role == Role::Raw) {
      if (m.ints.size() != 5 || m.ints[3] <= 0 || m.ints[4] <= 0 ||
          static_cast<uint32_t>(m.ints[3]) > icqproto::kMaxPayload ||
          static_cast<uint32_t>(m.ints[4]) > icqproto::kMaxPayload) {
        Drop(c, "dropped a connection: malformed message");
        return;
      }
      c.rawRequest = static_cast<std::size_t>(m.ints[3]);
      c.rawReply.assign(static_cast<std::size_t>(m.ints[4]), 0x5a);
    }
    Queue(c, icqproto::MakeWelcome(true));
    return;
  }
  if (c.role == Role::Notifications) {
    if (m.op == Op::Subscribe && !c.subscribed) {
      if (state_.failing.count("RegisterNotify")) {
        Say("RegisterNotify: failing as asked");
        Queue(c, icqproto::MakeReply(false));
        return;
      }
      c.subscribed = true;
      for (uint8_t n : m.bytes)
        c.numbers.set(n);
      Say("notifications on: " + NumberList(m.bytes) + " (version " + std::to_string(m.ints[0]) +
          ")");
      Queue(c, icqproto::MakeReply(true));
    } else if (m.op == Op::Unsubscribe && c.subscribed) {
      c.subscribed = false;
      c.numbers.reset();
      c.backlog.Clear();
      Say("notifications off");
    } else {
      Drop(c, "dropped a connection: unexpected message");
    }
    return;
  }
  if (!Service::IsRequest(m.op)) {
    Drop(c, "dropped a connection: unexpected message");
    return;
  }
  service_.Answer(
      m, [&](const Message &reply) { Queue(c, reply); },
      [&](const Service::Frames &frames) { Queue(c, frames); });
}

int Server::Notify(int number, ArgKind kind, int32_t value, const std::string &text) {
  if (number < 0 || number > 255) return 0;
  Message m;
  m.op = Op::Notify;
  m.ints = {number, static_cast<int32_t>(kind), value};
  if (kind == ArgKind::Text) m.texts.push_back(text);
  notice_.clear();
  bool encoded = false;
  int sent = 0;
  for (auto &c : connections_) {
    if (c->dead || !c->subscribed || !c->numbers.test(number)) continue;
    // Encoded once, for the first subscriber; one that is too large reaches nobody.
    if (!encoded && !icqproto::AppendFrame(m, notice_)) return 0;
    encoded = true;
    if (!c->backlog.Empty() || c->out.size() - c->outStart + notice_.size() > kNotificationsAhead) {
      if (c->backlog.Add(number, kind, value, text))
        ++sent;
      else
        Drop(*c, "dropped a subscriber that fell behind by more than " + Backlog::Bounds());
      continue;
    }
    Queue(*c, notice_);
    // Queueing drops a connection that has hung up: not reached.
    if (!c->dead) ++sent;
  }
  return sent;
}

void Server::Queue(Connection &c, const Message &m) {
  frame_.clear();
  if (icqproto::AppendFrame(m, frame_))
    Queue(c, frame_);
  else
    Drop(c, "dropped a connection: reply too large");
}

// Sends what the socket takes of bytes now, from sent on, without waiting; false when the
// peer is gone, and c dropped.
bool Server::SendNow(Connection &c, const std::vector<uint8_t> &bytes, std::size_t &sent) {
  while (sent < bytes.size()) {
    ssize_t n = ::send(c.fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return true;
    } else {
      Drop(c, "");
      return false;
    }
  }
  return true;
}

void Server::Queue(Connection &c, const Service::Frames &frames) {
  if (c.dead) return;
  if (c.Sending()) {
    // Behind other bytes, as only a peer that hung up with requests unanswered has: copied.
    Queue(c, *frames);
    return;
  }
  std::size_t sent = 0;
  if (!SendNow(c, *frames, sent)) return;
  if (sent == frames->size()) return;
  // What the socket does not take now waits where it is kept, not copied.
  c.shared = frames;
  c.sharedStart = sent;
}

void Server::Queue(Connection &c, const std::vector<uint8_t> &bytes) {
  if (c.dead) return;
  if (c.shared) {
    // Bytes behind a kept answer: the rest of it joins out, before them.
    c.out.insert(c.out.end(), c.shared->begin() + static_cast<std::ptrdiff_t>(c.sharedStart),
                 c.shared->end());
    c.shared.reset();
    c.sharedStart = 0;
  }
  std::size_t sent = 0;
  // Straight from the caller's bytes when nothing waits before them; only what the socket
  // does not take now is copied.
  if (c.outStart == c.out.size()) {
    if (!SendNow(c, bytes, sent)) return;
    if (sent == bytes.size()) {
      if (c.closing) Drop(c, "");
      return;
    }
  }
  if (!c.Answers() && c.out.size() - c.outStart + bytes.size() - sent > kMaxQueued) {
    Drop(c, "dropped a connection that stopped reading");
    return;
  }
  c.out.insert(c.out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(sent), bytes.end());
}

void Server::Flush(Connection &c) {
  for (;;) {
    while (c.Sending()) {
      // Both pieces in one call when both wait.
      iovec pieces[2];
      int count = 0;
      if (c.outStart < c.out.size())
        pieces[count++] = {c.out.data() + c.outStart, c.out.size() - c.outStart};
      if (c.shared)
        pieces[count++] = {const_cast<uint8_t *>(c.shared->data()) + c.sharedStart,
                           c.shared->size() - c.sharedStart};
      msghdr message{};
      message.msg_iov = pieces;
      message.msg_iovlen = static_cast<std::size_t>(count);
      ssize_t n = ::sendmsg(c.fd, &message, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n <= 0) {
        Drop(c, "");
        return;
      }
      auto done = static_cast<std::size_t>(n);
      const std::size_t fromOut = std::min(done, c.out.size() - c.outStart);
      c.outStart += fromOut;
      done -= fromOut;
      if (c.shared) {
        c.sharedStart += done;
        if (c.sharedStart == c.shared->size()) {
          c.shared.reset();
          c.sharedStart = 0;
        }
      }
    }
    c.out.clear();
    c.outStart = 0;
    if (c.backlog.Empty()) break;
    // Encoded only now, so that what goes out is as recent as it can be.
    c.backlog.Encode(c.out, kBacklogChunk);
  }
  if (c.out.capacity() > kKeptCapacity) Release(c.out);
  if (c.closing) Drop(c, "");
}

void Server::Drop(Connection &c, const std::string &why) {
  if (c.dead) return;
  if (!why.empty()) Say(why);
  ::close(c.fd);
  c.fd = -1;
  c.dead = true;
  partialBytes_ -= c.counted;
  c.counted = 0;
  Release(c.in);
  Release(c.out);
  c.shared.reset();
  c.backlog.Clear();
  // A descriptor is free again.
  listenerRestsUntil_ = {};
}

} // namespace icqsim
