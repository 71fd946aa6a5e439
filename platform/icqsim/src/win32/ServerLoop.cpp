// The server's loop on Windows: a local named pipe in byte mode, open to the current user only,
// with overlapped I/O on one completion port, so that any number of clients is served by one
// thread. One instance of the pipe always waits for the next client. Standard input is read by
// a thread of its own, which hands what it reads to the loop; Ctrl+C, Ctrl+Break and closing
// the console stop the loop through the console's control handler.
#include "Server.h"

#include "ServerConnection.h"
#include "Text.h"

#include <icqproto/SocketPath.h>

#include <windows.h>

#include <sddl.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace icqsim {

namespace {

// What the transport takes of a connection's output at a time; a subscriber's is small, so
// that a slow reader falls behind after a few hundred frames and what it then gets is the
// state as it is now (see Backlog).
constexpr std::size_t kCallChunk = 256u << 10;
constexpr std::size_t kNotificationChunk = 4096;
// What a calls thread writes at a time. The reader takes each piece while the next is on its
// way, so a long answer in pieces of this size is read sooner than in one write (under Wine,
// whose server moves every byte: a 1,000-contact list in 128 KB pieces took about half the
// time of one write of it, and pieces of 16 KB took longer than the one write). The first
// piece is copied together from what it holds: a kept list's frames come in three pieces each
// (the request's number in the middle), and a write of a few bytes alone would wake the reader
// for them.
constexpr std::size_t kThreadWrite = 128u << 10;
constexpr std::size_t kGatherPieces = 16;
constexpr DWORD kPipeBuffer = 64u << 10;
constexpr std::size_t kReadSize = 64u << 10;
// After failing to make a pipe instance, the loop tries again this much later.
constexpr std::chrono::milliseconds kListenerRest{100};
// How long making pipe instances may fail without a break before icqsim gives up, says why
// and ends: a client that nobody can reach is worse than one that has stopped.
constexpr std::chrono::seconds kInstanceGiveUp{30};
// Tries at one go to leave an instance waiting; each failed one was a client that came and
// went at once.
constexpr int kInstanceTries = 64;
// How long the server waits at its end for the cancelled I/O of its connections.
constexpr DWORD kCancelWait = 500;
// Calls connections served on threads of their own at once; more are served in the loop. A
// library keeps 16 at most.
constexpr std::size_t kMaxCallThreads = 64;

// Completion keys: a pipe's I/O, a stop request and console input.
constexpr ULONG_PTR kPipeKey = 1;
constexpr ULONG_PTR kStopKey = 2;
constexpr ULONG_PTR kConsoleKey = 3;

std::string SystemMessage(DWORD code) {
  char *text = nullptr;
  DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<char *>(&text), 0, nullptr);
  std::string message = n && text ? std::string(text, n) : "error " + std::to_string(code);
  if (text) LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.'))
    message.pop_back();
  return message;
}

// The port that a console event posts its stop to, while a loop runs.
std::mutex stopMutex;
HANDLE stopPort = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD event) {
  {
    std::lock_guard<std::mutex> lock(stopMutex);
    if (!stopPort) return FALSE;
    PostQueuedCompletionStatus(stopPort, 0, kStopKey, nullptr);
  }
  // The process ends when the handler of these returns: give the loop time to finish first.
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
    Sleep(4000);
  return TRUE;
}

// Standard input, read on a thread of its own: a console or a pipe cannot be waited on by the
// completion port. Each piece waits until the loop has taken it, so that input that comes
// faster than the loop serves it stays in the pipe. Shared with the thread, which is never
// joined: it may be blocked in a read when the process ends.
struct ConsoleReader {
  std::mutex mutex;
  std::condition_variable taken;
  HANDLE port = nullptr; // null once the server is gone
  std::string piece;
  bool holding = false;
  bool ended = false;

  static void Read(std::shared_ptr<ConsoleReader> self) {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    std::vector<char> buf(64u << 10);
    for (;;) {
      DWORD n = 0;
      const bool ok = in && in != INVALID_HANDLE_VALUE &&
                      ReadFile(in, buf.data(), static_cast<DWORD>(buf.size()), &n, nullptr);
      std::unique_lock<std::mutex> lock(self->mutex);
      if (!self->port) return;
      if (!ok || n == 0) {
        self->ended = true;
        PostQueuedCompletionStatus(self->port, 0, kConsoleKey, nullptr);
        return;
      }
      self->piece.assign(buf.data(), n);
      self->holding = true;
      PostQueuedCompletionStatus(self->port, 0, kConsoleKey, nullptr);
      self->taken.wait(lock, [&] { return !self->holding || !self->port; });
      if (!self->port) return;
    }
  }
};

} // namespace

struct Server::Link {
  enum class Kind { Connect, Read, Write };
  struct Op : OVERLAPPED {
    Link *link;
    Kind kind;
  };

  explicit Link(HANDLE handle) : pipe(handle) {
    for (Op *op : {&connectOp, &readOp, &writeOp})
      op->link = this;
    connectOp.kind = Kind::Connect;
    readOp.kind = Kind::Read;
    writeOp.kind = Kind::Write;
  }

  static void Reset(Op &op) { static_cast<OVERLAPPED &>(op) = OVERLAPPED{}; }
  int Pending() const { return (connecting ? 1 : 0) + (reading ? 1 : 0) + (writing ? 1 : 0); }

  HANDLE pipe;
  Op connectOp, readOp, writeOp;
  bool connecting = false, reading = false, writing = false;
  Connection *connection = nullptr;
  bool closed = false; // the connection is gone; the handle closes once no I/O is pending
  std::size_t chunk = kCallChunk;
  std::vector<uint8_t> input = std::vector<uint8_t>(kReadSize);
  std::vector<uint8_t> output;
  std::size_t outputStart = 0;
};

// A calls connection served on a thread of its own, with blocking reads and writes of the
// pipe's own and none of the port's: what the loop's completion port costs for every call.
struct Server::Worker {
  HANDLE pipe = INVALID_HANDLE_VALUE; // closed by the loop once the thread is joined
  std::size_t number = 0;
  std::atomic<bool> stop{false}; // the server is ending
  std::atomic<bool> done{false};
  std::thread thread;
};

struct Server::Loop {
  HANDLE port = nullptr;
  std::vector<std::unique_ptr<Worker>> workers;
  PSECURITY_DESCRIPTOR security = nullptr;
  SECURITY_ATTRIBUTES attributes{};
  // The instance that waits for the next client. Whenever it is null, the loop makes one
  // before it waits, and waits no longer than kListenerRest (see KeepInstanceReady).
  Link *waiting = nullptr;
  bool instanceFailed = false;
  Clock::time_point failingSince{}; // while instanceFailed
  bool gaveUp = false;
  std::vector<Link *> links; // every link not yet destroyed
  std::shared_ptr<ConsoleReader> console;
  bool consoleEnded = false;
  // A program with no console of its own cannot be sent a stop signal: the parent that
  // started icqsim on a pipe stops it by closing that pipe.
  bool stopAtEndOfInput = false;

  bool MakeInstance(Server &s, bool first, DWORD &error);
  // Makes instances until one waits for the next client, or making one fails; then the loop
  // tries again after kListenerRest, and gives up after kInstanceGiveUp of failures.
  void KeepInstanceReady(Server &s);
  void Connected(Server &s, Link &link);
  void StartRead(Server &s, Connection &c);
  bool StartWrite(Link &link);
  void Complete(Server &s, Link::Op &op, DWORD bytes, DWORD error);
  void TakeConsole(Server &s);
  // Destroys the links that are closed and have nothing pending. Only the loop's top does
  // this, so that no link goes while a completion is being handled.
  void Reap();
  // Joins the workers whose connections have ended; with all, ends the others first.
  void ReapWorkers(bool all);
};

std::string Server::AddressHelp() {
  return "Named pipe to listen on (default: $ICQMAPI_SOCKET, else " +
         icqproto::DefaultSocketPath() + "); a local one (\\\\.\\pipe\\NAME), open to you only";
}

Server::Server(State &state, std::string path)
    : state_(state), service_(state), path_(std::move(path)), loop_(std::make_unique<Loop>()) {}

Server::~Server() {
  Loop &loop = *loop_;
  {
    std::lock_guard<std::mutex> lock(stopMutex);
    if (stopPort == loop.port) stopPort = nullptr;
  }
  if (loop.console) {
    std::lock_guard<std::mutex> lock(loop.console->mutex);
    loop.console->port = nullptr;
    loop.console->taken.notify_all();
  }
  loop.ReapWorkers(true);
  for (auto &c : connections_)
    if (c->link) Close(*c, false);
  if (loop.waiting) {
    loop.waiting->closed = true;
    CancelIoEx(loop.waiting->pipe, nullptr);
  }
  loop.Reap();
  // The cancelled operations still write to their links until they complete.
  const DWORD until = GetTickCount() + kCancelWait;
  while (!loop.links.empty() && loop.port) {
    DWORD left = until - GetTickCount();
    if (static_cast<LONG>(left) <= 0) break;
    OVERLAPPED_ENTRY entries[64];
    ULONG count = 0;
    if (!GetQueuedCompletionStatusEx(loop.port, entries, 64, &count, left, FALSE)) break;
    for (ULONG i = 0; i < count; ++i)
      if (entries[i].lpCompletionKey == kPipeKey && entries[i].lpOverlapped) {
        auto &op = *static_cast<Link::Op *>(entries[i].lpOverlapped);
        loop.Complete(*this, op, 0, ERROR_OPERATION_ABORTED);
      }
    loop.Reap();
  }
  // What still has I/O pending is left as it is: the process is ending.
  if (loop.port) CloseHandle(loop.port);
  if (loop.security) LocalFree(loop.security);
}

bool Server::Listen(std::string &error) {
  Loop &loop = *loop_;
  if (!icqproto::IsLocalPipeName(path_)) {
    error = path_ + ": not a local pipe name (\\\\.\\pipe\\NAME)";
    return false;
  }
  // Only the user that runs icqsim may open the pipe; PIPE_REJECT_REMOTE_CLIENTS keeps other
  // machines away.
  const std::string sid = icqproto::CurrentUserSid();
  const std::string sddl = "D:P(A;;GA;;;" + sid + ")";
  if (sid.empty() || !ConvertStringSecurityDescriptorToSecurityDescriptorA(
                         sddl.c_str(), SDDL_REVISION_1, &loop.security, nullptr)) {
    error =
        path_ + ": cannot make the pipe's security descriptor: " + SystemMessage(GetLastError());
    return false;
  }
  loop.attributes.nLength = sizeof(loop.attributes);
  loop.attributes.lpSecurityDescriptor = loop.security;
  loop.attributes.bInheritHandle = FALSE;
  loop.port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
  if (!loop.port) {
    error = "cannot make a completion port: " + SystemMessage(GetLastError());
    return false;
  }
  // A pipe of that name that answers is served already. FILE_FLAG_FIRST_PIPE_INSTANCE below
  // refuses it as well, and also a server that starts at the same moment, but Wine ignores it.
  HANDLE probe = CreateFileA(path_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             0, nullptr);
  const DWORD probed = probe == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
  if (probe != INVALID_HANDLE_VALUE) CloseHandle(probe);
  if (probed == ERROR_SUCCESS) {
    error = path_ + ": is in use by another icqsim";
    return false;
  }
  if (probed == ERROR_PIPE_BUSY) {
    error = path_ + ": is in use by another icqsim, which takes no connections now";
    return false;
  }
  if (probed == ERROR_ACCESS_DENIED) {
    error = path_ + ": is in use by another icqsim of another user, or another program";
    return false;
  }
  DWORD code = 0;
  if (!loop.MakeInstance(*this, true, code)) {
    if (code == ERROR_ACCESS_DENIED || code == ERROR_PIPE_BUSY)
      error = path_ + ": is in use by another icqsim (or another program holds that pipe)";
    else
      error = path_ + ": cannot listen: " + SystemMessage(code);
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(stopMutex);
    stopPort = loop.port;
  }
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
  return true;
}

// A calls connection goes to a thread of its own once none of its I/O is pending in the loop:
// the read that would follow its Welcome is not started while the Welcome is on its way (see
// StartRead), and the write's completion hands it over.
bool Server::HandOff(Connection &c) {
  Link &link = *c.link;
  if (loop_->workers.size() >= kMaxCallThreads || link.Pending() > 0) return false;
  auto worker = std::make_unique<Worker>();
  worker->pipe = link.pipe;
  worker->number = c.number;
  std::unique_ptr<icqproto::Session> session = std::move(c.session);
  try {
    worker->thread = std::thread([this, w = worker.get(), s = session.get()] {
      ServeCalls(*w, std::unique_ptr<icqproto::Session>(s));
    });
  } catch (const std::system_error &) {
    // No thread to be had: the loop serves it.
    c.session = std::move(session);
    return false;
  }
  // The thread owns it now.
  static_cast<void>(session.release());
  loop_->workers.push_back(std::move(worker));
  // The link goes without its pipe, which is the worker's now.
  link.connection = nullptr;
  link.closed = true;
  link.pipe = INVALID_HANDLE_VALUE;
  Detach(c);
  return true;
}

// One request at a time, as in the loop: the next is read only once the answer before it has
// gone out. The I/O is overlapped, as the pipe was opened for, but waited for here on an event
// whose handle carries the low bit, so that its completions never reach the loop's port.
void Server::ServeCalls(Worker &w, std::unique_ptr<icqproto::Session> session) {
  icqproto::Session &s = *session;
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  const auto tagged = reinterpret_cast<HANDLE>(reinterpret_cast<ULONG_PTR>(event) | 1);
  std::vector<uint8_t> buf(kReadSize);
  std::vector<uint8_t> gather; // a write's pieces copied together
  // Starts one read or write and waits for it, no longer than timeout: the bytes moved, 0 for
  // a timeout (the operation cancelled), or -1 when the pipe has broken or the peer is gone.
  auto transfer = [&](bool write, uint8_t *data, std::size_t size, DWORD timeout) -> long {
    OVERLAPPED ov{};
    ov.hEvent = tagged;
    const auto count = static_cast<DWORD>(std::min(size, kThreadWrite));
    const BOOL started = write ? WriteFile(w.pipe, data, count, nullptr, &ov)
                               : ReadFile(w.pipe, data, count, nullptr, &ov);
    if (!started && GetLastError() != ERROR_IO_PENDING) return -1;
    if (WaitForSingleObject(event, timeout) != WAIT_OBJECT_0) {
      CancelIoEx(w.pipe, &ov);
      WaitForSingleObject(event, INFINITE);
    }
    DWORD n = 0;
    if (GetOverlappedResult(w.pipe, &ov, &n, FALSE)) return n > 0 ? static_cast<long>(n) : -1;
    return GetLastError() == ERROR_OPERATION_ABORTED ? 0 : -1;
  };
  while (event) {
    bool gone = false;
    while (!gone && !s.Output().Empty()) {
      icqproto::Outbox::Piece pieces[kGatherPieces];
      const std::size_t count = s.Output().Pieces(pieces, kGatherPieces);
      const uint8_t *data = pieces[0].data;
      std::size_t size = pieces[0].size;
      if (count > 1 && size < kThreadWrite) {
        gather.assign(data, data + size);
        for (std::size_t i = 1; i < count && gather.size() < kThreadWrite; ++i) {
          const std::size_t take = std::min(pieces[i].size, kThreadWrite - gather.size());
          gather.insert(gather.end(), pieces[i].data, pieces[i].data + take);
        }
        data = gather.data();
        size = gather.size();
      }
      const long n = transfer(true, const_cast<uint8_t *>(data), size, INFINITE);
      if (n <= 0 || w.stop) gone = true;
      if (n > 0) s.Sent(static_cast<std::size_t>(n));
    }
    if (gone || s.state() != icqproto::Session::Open) break;
    if (OverPartialBound(s)) break;
    // Waits for more: without end, or with part of a frame held, until the session's deadline.
    const int ms = MillisecondsUntil(s.Deadline(), Clock::now());
    const DWORD timeout = ms < 0 ? INFINITE : static_cast<DWORD>(ms);
    const long n = transfer(false, buf.data(), buf.size(), timeout);
    if (w.stop) break;
    if (n == 0) {
      s.Tick(Clock::now());
      continue;
    }
    if (n < 0) {
      // The peer's last requests came before its hang-up: served, though none can be answered.
      s.HungUp();
      break;
    }
    s.Received(buf.data(), static_cast<std::size_t>(n), Clock::now());
  }
  Ended(w.number, true, s.Why());
  session.reset();
  if (event) CloseHandle(event);
  // The peer sees the end now; the loop closes the handle once this thread is joined.
  DisconnectNamedPipe(w.pipe);
  w.done = true;
}

void Server::Loop::ReapWorkers(bool all) {
  std::erase_if(workers, [all](const std::unique_ptr<Worker> &w) {
    if (!all && !w->done) return false;
    // Its reads and writes end at once, and it ends with them; one it was about to start when
    // told is cancelled in turn.
    w->stop = true;
    while (!w->done) {
      CancelIoEx(w->pipe, nullptr);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    w->thread.join();
    CloseHandle(w->pipe);
    return true;
  });
}

bool Server::Run(const LineHandler &onLine) {
  Loop &loop = *loop_;
  bool served = true;
  onLine_ = &onLine;
  if (!loop.console) {
    loop.console = std::make_shared<ConsoleReader>();
    loop.console->port = loop.port;
    loop.stopAtEndOfInput = GetFileType(GetStdHandle(STD_INPUT_HANDLE)) == FILE_TYPE_PIPE;
    std::thread(ConsoleReader::Read, loop.console).detach();
  }
  while (running_) {
    const Clock::time_point now = Clock::now();
    Expire(now);
    Sweep();
    loop.Reap();
    loop.ReapWorkers(false);
    if (!loop.waiting && now >= listenerRestsUntil_) loop.KeepInstanceReady(*this);
    if (loop.gaveUp) {
      served = false;
      break;
    }
    int wait = WaitMilliseconds(now);
    // With no instance waiting, nobody can connect: the loop never waits long without one.
    if (!loop.waiting && (wait < 0 || wait > kListenerRest.count()))
      wait = static_cast<int>(kListenerRest.count());
    OVERLAPPED_ENTRY entries[64];
    ULONG count = 0;
    if (!GetQueuedCompletionStatusEx(loop.port, entries, 64, &count,
                                     wait < 0 ? INFINITE : static_cast<DWORD>(wait), FALSE)) {
      if (GetLastError() == WAIT_TIMEOUT) continue;
      Say("error: waiting for the pipe failed: " + SystemMessage(GetLastError()));
      served = false;
      break;
    }
    OutputBatch batch;
    for (ULONG i = 0; i < count; ++i) {
      const OVERLAPPED_ENTRY &entry = entries[i];
      if (entry.lpCompletionKey == kStopKey) {
        running_ = false;
      } else if (entry.lpCompletionKey == kConsoleKey) {
        loop.TakeConsole(*this);
      } else if (entry.lpOverlapped) {
        auto &op = *static_cast<Link::Op *>(entry.lpOverlapped);
        DWORD bytes = 0, error = 0;
        if (!GetOverlappedResult(op.link->pipe, &op, &bytes, FALSE)) error = GetLastError();
        loop.Complete(*this, op, bytes, error);
      }
    }
  }
  loop.ReapWorkers(true);
  onLine_ = nullptr;
  return served;
}

void Server::Loop::TakeConsole(Server &s) {
  std::string piece;
  bool ended;
  {
    std::lock_guard<std::mutex> lock(console->mutex);
    piece.swap(console->piece);
    console->holding = false;
    ended = console->ended;
    console->taken.notify_all();
  }
  if (!piece.empty()) s.ConsoleInput(piece);
  if (ended && !consoleEnded) {
    consoleEnded = true;
    s.ConsoleEnded();
    if (stopAtEndOfInput) s.Stop();
  }
}

bool Server::Loop::MakeInstance(Server &s, bool first, DWORD &error) {
  const DWORD openMode =
      PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
  const DWORD pipeMode =
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS;
  HANDLE pipe = CreateNamedPipeA(s.path_.c_str(), openMode, pipeMode, PIPE_UNLIMITED_INSTANCES,
                                 kPipeBuffer, kPipeBuffer, 0, &attributes);
  if (pipe == INVALID_HANDLE_VALUE) {
    error = GetLastError();
    return false;
  }
  if (!CreateIoCompletionPort(pipe, port, kPipeKey, 0)) {
    error = GetLastError();
    CloseHandle(pipe);
    return false;
  }
  auto *link = new Link(pipe);
  links.push_back(link);
  waiting = link;
  Link::Reset(link->connectOp);
  if (ConnectNamedPipe(pipe, &link->connectOp)) {
    link->connecting = true; // its completion comes through the port
    return true;
  }
  error = GetLastError();
  if (error == ERROR_IO_PENDING) {
    link->connecting = true;
  } else if (error == ERROR_PIPE_CONNECTED) {
    // A client came between the two calls; no completion follows.
    Connected(s, *link);
  } else {
    // The client that came went again; this instance is no use, the next one is made anew.
    waiting = nullptr;
    link->closed = true;
  }
  return true;
}

void Server::Loop::KeepInstanceReady(Server &s) {
  DWORD error = 0;
  for (int i = 0; i < kInstanceTries && !waiting; ++i) {
    if (!MakeInstance(s, false, error)) {
      const Clock::time_point now = Clock::now();
      if (!instanceFailed) {
        Say("cannot make a pipe instance for the next client (" + SystemMessage(error) +
            "); trying again");
        failingSince = now;
      } else if (now - failingSince >= kInstanceGiveUp) {
        Say("error: no pipe instance could be made for " + std::to_string(kInstanceGiveUp.count()) +
            " s (" + SystemMessage(error) + "); nobody can connect, so icqsim ends");
        gaveUp = true;
      }
      instanceFailed = true;
      s.listenerRestsUntil_ = now + kListenerRest;
      return;
    }
    if (instanceFailed) Say("accepting connections again");
    instanceFailed = false;
  }
}

void Server::Loop::Connected(Server &s, Link &link) {
  if (waiting == &link) waiting = nullptr;
  // The next client finds an instance waiting before this one is served.
  if (!waiting) KeepInstanceReady(s);
  Connection &c = s.Adopt(&link);
  link.connection = &c;
  StartRead(s, c);
}

void Server::Loop::StartRead(Server &s, Connection &c) {
  Link &link = *c.link;
  if (link.reading || c.Held()) return;
  // A calls connection just greeted goes to a thread of its own once its Welcome is out: no
  // read of the loop's may be pending then.
  const icqproto::Session &session = *c.session;
  if (link.writing && session.Greeted() && session.role() == icqproto::Role::Calls &&
      session.Output().Empty() && workers.size() < kMaxCallThreads)
    return;
  Link::Reset(link.readOp);
  if (ReadFile(link.pipe, link.input.data(), static_cast<DWORD>(link.input.size()), nullptr,
               &link.readOp) ||
      GetLastError() == ERROR_IO_PENDING) {
    link.reading = true;
    return;
  }
  // The peer is gone; what it sent is served.
  s.Serve(c, true);
}

bool Server::Loop::StartWrite(Link &link) {
  Link::Reset(link.writeOp);
  const auto size = static_cast<DWORD>(link.output.size() - link.outputStart);
  if (WriteFile(link.pipe, link.output.data() + link.outputStart, size, nullptr, &link.writeOp) ||
      GetLastError() == ERROR_IO_PENDING) {
    link.writing = true;
    return true;
  }
  return false;
}

void Server::Loop::Complete(Server &s, Link::Op &op, DWORD bytes, DWORD error) {
  Link &link = *op.link;
  switch (op.kind) {
  case Link::Kind::Connect:
    link.connecting = false;
    if (link.closed) break;
    if (error == 0 || error == ERROR_PIPE_CONNECTED) {
      Connected(s, link);
    } else {
      // The client went before it was served: its instance is closed, another made at once.
      link.closed = true;
      if (waiting == &link) {
        waiting = nullptr;
        KeepInstanceReady(s);
      }
    }
    break;
  case Link::Kind::Read: {
    link.reading = false;
    Connection *c = link.connection;
    if (!c || c->dead) break;
    if (error != 0) {
      s.Serve(*c, true);
      break;
    }
    s.Received(*c, link.input.data(), bytes);
    if (!c->dead) s.Serve(*c, false);
    if (!c->dead) StartRead(s, *c);
    break;
  }
  case Link::Kind::Write: {
    link.writing = false;
    if (error == 0) {
      link.outputStart += bytes;
      if (link.outputStart < link.output.size()) {
        if (!StartWrite(link) && link.connection) s.Drop(*link.connection, "");
        break;
      }
    }
    link.output.clear();
    link.outputStart = 0;
    Connection *c = link.connection;
    if (!c || c->dead) break;
    if (error != 0) {
      s.Drop(*c, "");
      break;
    }
    s.Flush(*c);
    // Requests that came while the answer before them went out.
    if (!c->dead && !c->Held() && c->HoldsInput()) s.Serve(*c, false);
    if (!c->dead) StartRead(s, *c);
    break;
  }
  }
}

void Server::Loop::Reap() {
  std::erase_if(links, [&](Link *link) {
    if (!link->closed || link->Pending() > 0) return false;
    if (link->pipe != INVALID_HANDLE_VALUE) CloseHandle(link->pipe);
    if (waiting == link) waiting = nullptr;
    delete link;
    return true;
  });
}

long Server::Send(Connection &c, const uint8_t *first, std::size_t firstSize, const uint8_t *second,
                  std::size_t secondSize) {
  Link &link = *c.link;
  if (link.writing) return 0;
  // The transport copies what it takes: the caller's bytes may move before the write ends.
  const std::size_t fromFirst = std::min(firstSize, link.chunk);
  const std::size_t fromSecond = std::min(secondSize, link.chunk - fromFirst);
  link.output.assign(first, first + fromFirst);
  if (fromSecond) link.output.insert(link.output.end(), second, second + fromSecond);
  link.outputStart = 0;
  if (!loop_->StartWrite(link)) {
    link.output.clear();
    return -1;
  }
  // At most one chunk, which is far below LONG_MAX.
  const std::size_t taken = fromFirst + fromSecond;
  return static_cast<long>(taken);
}

void Server::KeepTransportSmall(Connection &c) {
  c.link->chunk = kNotificationChunk;
}

void Server::Close(Connection &c, bool finishOutput) {
  Link &link = *c.link;
  link.connection = nullptr;
  link.closed = true;
  // A write under way is let finish when the peer is to read it (a refusal); the pipe's end
  // then closes and the peer still reads what the pipe holds.
  if (finishOutput && link.writing) {
    if (link.reading) CancelIoEx(link.pipe, &link.readOp);
  } else {
    CancelIoEx(link.pipe, nullptr);
  }
}

} // namespace icqsim
