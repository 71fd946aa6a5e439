// The server's loop on Unix: a listening Unix socket in a private folder, poll over it, the
// connections, standard input and a signalfd for SIGINT and SIGTERM; greeted calls connections
// on threads of their own, each blocking in its own reads and writes.
#include "Server.h"

#include "ServerConnection.h"
#include "Text.h"

#include <icqproto/Backlog.h>
#include <icqproto/Frame.h>
#include <icqproto/Listen.h>
#include <icqproto/SocketPath.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <thread>
#include <unistd.h>

namespace icqsim {

namespace {

// Read from one connection per round, so that a fast peer cannot keep the loop to itself.
constexpr std::size_t kMaxReadPerRound = 1u << 20;
// With no descriptor left and none spare, the listener rests this long.
constexpr std::chrono::milliseconds kListenerRest{100};
// Calls connections served on threads of their own at once; more are served in the loop. A
// library keeps 16 at most.
constexpr std::size_t kMaxCallThreads = 64;

// Sends what waits in out, waiting as long as it takes; false when the peer is gone.
bool SendAll(int fd, icqproto::Outbox &out, icqproto::Session &session) {
  icqproto::Outbox::Piece pieces[16];
  iovec vectors[16];
  while (!out.Empty()) {
    const std::size_t n = out.Pieces(pieces, 16);
    for (std::size_t i = 0; i < n; ++i)
      vectors[i] = {const_cast<uint8_t *>(pieces[i].data), pieces[i].size};
    ssize_t sent;
    if (n == 1) {
      sent = ::send(fd, vectors[0].iov_base, vectors[0].iov_len, MSG_NOSIGNAL);
    } else {
      msghdr message{};
      message.msg_iov = vectors;
      message.msg_iovlen = n;
      sent = ::sendmsg(fd, &message, MSG_NOSIGNAL);
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    session.Sent(static_cast<std::size_t>(sent));
  }
  return true;
}

} // namespace

struct Server::Link {
  int fd = -1;
};

struct Server::Worker {
  int fd = -1; // closed by the loop once the thread is joined
  std::size_t number = 0;
  std::atomic<bool> done{false};
  std::thread thread;
};

struct Server::Loop {
  int listener = -1;
  int signals = -1;
  // Kept open to be closed when no descriptor is left, to make room to refuse a connection.
  int spare = -1;
  bool exhausted = false;
  std::size_t refused = 0;
  std::vector<std::unique_ptr<Worker>> workers;

  // Joins the workers whose connections have ended; with all, ends the others first.
  void Reap(bool all);
  void Accept(Server &s);
  bool Shed(Server &s);
  void Readable(Server &s, Connection &c);
  void ReadConsole(Server &s);
};

std::string Server::AddressHelp() {
  return "Socket to listen on (default: $ICQMAPI_SOCKET, else " + icqproto::DefaultSocketPath() +
         "); its folder must be a folder of yours, closed to others (mode 0700)";
}

Server::Server(State &state, std::string path)
    : state_(state), service_(state), path_(std::move(path)), loop_(std::make_unique<Loop>()) {}

Server::~Server() {
  loop_->Reap(true);
  for (auto &c : connections_)
    if (c->link) Close(*c, false);
  if (loop_->listener >= 0) {
    ::close(loop_->listener);
    ::unlink(path_.c_str());
  }
  if (loop_->signals >= 0) ::close(loop_->signals);
  if (loop_->spare >= 0) ::close(loop_->spare);
}

bool Server::Listen(std::string &error) {
  const int listener = icqproto::ListenOnSocket(path_, "another icqsim", error);
  if (listener < 0) return false;
  loop_->listener = listener;

  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  ::sigprocmask(SIG_BLOCK, &set, nullptr);
  loop_->signals = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  std::signal(SIGPIPE, SIG_IGN);
  loop_->spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  return true;
}

bool Server::Run(const LineHandler &onLine) {
  onLine_ = &onLine;
  bool served = true;
  std::vector<pollfd> fds;
  while (running_) {
    const Clock::time_point now = Clock::now();
    Expire(now);
    Sweep();
    loop_->Reap(false);
    fds.clear();
    fds.push_back({loop_->signals, POLLIN, 0});
    fds.push_back({now < listenerRestsUntil_ ? -1 : loop_->listener, POLLIN, 0});
    fds.push_back({consoleOpen_ ? STDIN_FILENO : -1, POLLIN, 0});
    for (auto &c : connections_) {
      short events = c->Held() ? 0 : POLLIN;
      if (c->Waiting()) events |= POLLOUT;
      fds.push_back({c->link->fd, events, 0});
    }
    if (::poll(fds.data(), fds.size(), WaitMilliseconds(now)) < 0) {
      if (errno == EINTR) continue;
      Say(std::string("error: waiting for connections failed: ") + std::strerror(errno));
      served = false;
      break;
    }
    if (fds[0].revents) break;
    OutputBatch batch;
    if (fds[2].revents) loop_->ReadConsole(*this);
    for (std::size_t i = 3; i < fds.size(); ++i) {
      Connection &c = *connections_[i - 3];
      if (c.dead) continue;
      // Sending serves the requests that came while the answer before them went out.
      if (fds[i].revents & POLLOUT) Flush(c);
      if (!c.dead && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) loop_->Readable(*this, c);
    }
    // Last, so that the descriptors of connections that hung up in this round are free again;
    // those accepted here are polled from the next round on.
    if (fds[1].revents & POLLIN) loop_->Accept(*this);
  }
  loop_->Reap(true);
  onLine_ = nullptr;
  return served;
}

void Server::Loop::Reap(bool all) {
  std::erase_if(workers, [all](const std::unique_ptr<Worker> &w) {
    if (!all && !w->done) return false;
    // Its reads and writes end at once, and it ends with them.
    if (!w->done) ::shutdown(w->fd, SHUT_RDWR);
    w->thread.join();
    ::close(w->fd);
    return true;
  });
}

bool Server::HandOff(Connection &c) {
  if (loop_->workers.size() >= kMaxCallThreads) return false;
  const int fd = c.link->fd;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return false;
  auto worker = std::make_unique<Worker>();
  worker->fd = fd;
  worker->number = c.number;
  std::unique_ptr<icqproto::Session> session = std::move(c.session);
  try {
    worker->thread = std::thread([this, w = worker.get(), s = session.get()] {
      ServeCalls(*w, std::unique_ptr<icqproto::Session>(s));
    });
  } catch (const std::system_error &) {
    // No thread to be had: the loop serves it.
    c.session = std::move(session);
    ::fcntl(fd, F_SETFL, flags);
    return false;
  }
  // The thread owns it now.
  static_cast<void>(session.release());
  loop_->workers.push_back(std::move(worker));
  delete c.link;
  Detach(c);
  return true;
}

// One request at a time, as in the loop: the next is read only once the answer before it has
// gone out. The bounds are the loop's, kept by the session, and all partial frames together.
void Server::ServeCalls(Worker &w, std::unique_ptr<icqproto::Session> session) {
  icqproto::Session &s = *session;
  uint8_t buf[65536];
  for (;;) {
    if (!SendAll(w.fd, s.Output(), s) || s.state() != icqproto::Session::Open) break;
    if (OverPartialBound(s)) break;
    // Waits for more: in the read itself, or with part of a frame held, no longer than the
    // session's deadline.
    const int ms = MillisecondsUntil(s.Deadline(), Clock::now());
    if (ms >= 0) {
      pollfd p{w.fd, POLLIN, 0};
      const int ready = ::poll(&p, 1, ms);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) break;
      if (ready == 0) {
        s.Tick(Clock::now());
        continue;
      }
    }
    ssize_t n;
    do
      n = ::recv(w.fd, buf, sizeof(buf), 0);
    while (n < 0 && errno == EINTR);
    if (n <= 0) {
      // The peer's last requests may arrive together with its hang-up: they are served, and
      // what of their answers the socket takes at once goes.
      s.HungUp();
      icqproto::Outbox::Piece piece[1];
      while (s.Output().Pieces(piece, 1) == 1) {
        const ssize_t sent =
            ::send(w.fd, piece[0].data, piece[0].size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent <= 0) break;
        s.Sent(static_cast<std::size_t>(sent));
      }
      break;
    }
    s.Received(buf, static_cast<std::size_t>(n), Clock::now());
  }
  Ended(w.number, true, s.Why());
  session.reset();
  // The peer sees the end now; the loop closes the descriptor once this thread is joined.
  ::shutdown(w.fd, SHUT_RDWR);
  w.done = true;
}

void Server::Loop::ReadConsole(Server &s) {
  char buf[65536];
  ssize_t n = ::read(STDIN_FILENO, buf, sizeof(buf));
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (n <= 0)
    s.ConsoleEnded();
  else
    s.ConsoleInput(std::string_view(buf, static_cast<std::size_t>(n)));
}

void Server::Loop::Accept(Server &s) {
  for (;;) {
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if ((errno == EMFILE || errno == ENFILE) && Shed(s)) continue;
      return;
    }
    if (exhausted) {
      Say("accepting connections again (" + std::to_string(refused) +
          " refused while no file descriptor was left)");
      exhausted = false;
      refused = 0;
    }
    ucred peer{};
    socklen_t len = sizeof(peer);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::geteuid()) {
      Say("refused a connection from uid " + std::to_string(peer.uid));
      ::close(fd);
      continue;
    }
    s.Adopt(new Link{fd});
  }
}

// With no descriptor left, a waiting connection keeps the listener readable, and poll would
// return at once for as long as that lasts. The spare descriptor makes room to take the
// connection and close it, so that its library fails at once rather than at its timeout; with
// no spare, the listener rests for a moment. Either way a connection that closes frees a
// descriptor for the next library. True when one was refused and there may be more.
bool Server::Loop::Shed(Server &s) {
  if (!exhausted) {
    Say("no file descriptor left: refusing new connections until some close");
    exhausted = true;
  }
  if (spare >= 0) {
    ::close(spare);
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    int acceptErrno = errno;
    if (fd >= 0) {
      ::close(fd);
      ++refused;
    }
    spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd >= 0 && spare >= 0) return true;
    if (fd < 0 && acceptErrno == EAGAIN && spare >= 0) return false;
  }
  s.listenerRestsUntil_ = Clock::now() + kListenerRest;
  return false;
}

void Server::Loop::Readable(Server &s, Connection &c) {
  uint8_t buf[65536];
  // The peer's last frames may arrive together with its hang-up: they are served first.
  bool hungUp = false;
  for (std::size_t got = 0; got < kMaxReadPerRound;) {
    ssize_t n = ::recv(c.link->fd, buf, sizeof(buf), 0);
    if (n > 0) {
      s.Received(c, buf, static_cast<std::size_t>(n));
      if (c.dead || c.Held()) return;
      got += static_cast<std::size_t>(n);
      if (static_cast<std::size_t>(n) < sizeof(buf)) break;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    hungUp = true;
    break;
  }
  s.Serve(c, hungUp);
}

long Server::Send(Connection &c, const uint8_t *first, std::size_t firstSize, const uint8_t *second,
                  std::size_t secondSize) {
  for (;;) {
    ssize_t n;
    if (secondSize == 0) {
      n = ::send(c.link->fd, first, firstSize, MSG_NOSIGNAL);
    } else {
      iovec pieces[2] = {{const_cast<uint8_t *>(first), firstSize},
                         {const_cast<uint8_t *>(second), secondSize}};
      msghdr message{};
      message.msg_iov = pieces;
      message.msg_iovlen = 2;
      n = ::sendmsg(c.link->fd, &message, MSG_NOSIGNAL);
    }
    if (n > 0) return static_cast<long>(n);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    return -1;
  }
}

void Server::KeepTransportSmall(Connection &c) {
  ::setsockopt(c.link->fd, SOL_SOCKET, SO_SNDBUF, &icqproto::kNotificationSendBuffer,
               sizeof(icqproto::kNotificationSendBuffer));
}

void Server::Close(Connection &c, bool) {
  // What the socket holds still reaches the peer after close.
  ::close(c.link->fd);
  delete c.link;
}

} // namespace icqsim
