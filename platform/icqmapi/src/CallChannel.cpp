#include "CallChannel.h"
#include "Diagnostics.h"

#include <icqproto/SocketPath.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <new>

namespace icqmapi {

namespace {

struct Connection {
  std::unique_ptr<Channel> channel;
  std::string path;
};

// The connections not in use, and how many there are in all. A call takes one (the one used
// last, still warm) or opens one while fewer than kMaxCallConnections are open, and gives it
// back; one that failed is closed instead. Those left when the library unloads close with it.
class Pool {
public:
  // False when none is free by the deadline. The connection taken may be empty: the caller
  // opens it.
  bool Take(Connection &taken, Deadline deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!free_.wait_until(lock, deadline,
                          [this] { return !idle_.empty() || open_ < kMaxCallConnections; }))
      return false;
    if (idle_.empty()) {
      ++open_;
      taken = {};
      return true;
    }
    taken = std::move(idle_.back());
    idle_.pop_back();
    return true;
  }
  // Gives back what Take gave; a connection left empty (closed, or never opened) frees its
  // place.
  void Give(Connection &&given) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (given.channel)
        idle_.push_back(std::move(given));
      else
        --open_;
    }
    free_.notify_one();
  }

private:
  std::mutex mutex_;
  std::condition_variable free_;
  std::vector<Connection> idle_;
  std::size_t open_ = 0; // idle and in use
};

Pool pool;

bool Fits(const icqproto::Message &reply, const ReplyShape &shape) {
  if (reply.ints[0] == 0) return reply.ints.size() == 1;
  return reply.ints.size() == shape.ints &&
         (shape.users < 0 || reply.users.size() == static_cast<std::size_t>(shape.users)) &&
         (shape.groups || reply.groups.empty()) && reply.bytes.size() == shape.bytes;
}

// The call's name, as a failure's line gives it.
const char *NameOf(const icqproto::Message &request) {
  const icqproto::Shape *shape = icqproto::ShapeOf(request.op);
  return shape ? shape->name : "call";
}

bool Malformed(const char *what) {
  NoteFailure(std::string("the client answered with ") + what);
  return false;
}

// Reads the answer to the request sent last on channel.
bool Answer(Channel &channel, icqproto::Message &reply, const ReplyShape &shape,
            const PartSink &onPart, UserArray *records, Clock::time_point start,
            Deadline deadline) {
  bool parted = false;
  std::size_t users;
  for (;;) {
    const std::size_t before = records ? records->size() : 0;
    if (!(records ? channel.Receive(reply, deadline, *records) : channel.Receive(reply, deadline)))
      return false;
    // Anything else is no answer to this request: a peer that sends it cannot be trusted.
    if (reply.number != channel.Number()) return Malformed("an answer to another request");
    users = records ? records->size() - before : reply.users.size();
    if (reply.op != icqproto::Op::ReplyPart) break;
    if (!onPart || !onPart(reply))
      return Malformed("a list part that does not belong in the answer");
    parted = true;
    deadline = std::min(start + kListTimeout, Clock::now() + kCallTimeout);
  }
  if (reply.op != icqproto::Op::Reply) return Malformed("a message that is no reply");
  if (!Fits(reply, shape)) return Malformed("a reply without what the call needs");
  // The parts carried the list; records in the closing reply as well would make two lists.
  if (parted && (users != 0 || !reply.groups.empty()))
    return Malformed("a list both in parts and in the closing reply");
  // Nothing may follow a reply in what was read with it; what comes later fails the
  // connection's next call, whose number it does not carry.
  return !channel.Buffered() || Malformed("more than the reply, unasked");
}

enum class Outcome {
  Answered,
  Unsent,  // the request did not go out: the peer was gone before it
  Unheard, // it went out, and nothing came back: the peer may have gone just before it
  Failed,
};

// The requests that change nothing, which may be asked again when it is not known whether
// the peer heard them.
bool AsksOnly(icqproto::Op op) {
  return op >= icqproto::Op::GetVersion && op <= icqproto::Op::GetFirewallSettings;
}

// One request and its answer on channel, by deadline, or by kCallTimeout after the part
// before it for each further part of a long list, and never later than kListTimeout after
// start. The reply and each part must carry the request's number (docs/protocol.md,
// "Requests").
Outcome Exchange(Channel &channel, const icqproto::Message &request, icqproto::Message &reply,
                 const ReplyShape &shape, const PartSink &onPart, UserArray *records,
                 Clock::time_point start, Deadline deadline) {
  if (!channel.Send(request, deadline)) return Outcome::Unsent;
  const uint64_t before = channel.BytesRead();
  if (Answer(channel, reply, shape, onPart, records, start, deadline)) return Outcome::Answered;
  return channel.BytesRead() == before ? Outcome::Unheard : Outcome::Failed;
}

} // namespace

bool Transact(const icqproto::Message &request, icqproto::Message &reply, const ReplyShape &shape,
              const PartSink &onPart, UserArray *records) {
  const Clock::time_point start = Clock::now();
  const Deadline deadline = start + kCallTimeout;
  Connection connection;
  if (!pool.Take(connection, deadline)) {
    NoteFailure("every one of the library's connections stayed busy for the call's time");
    CallFailed(NameOf(request));
    return false;
  }
  struct Giver {
    explicit Giver(Connection &c) : connection(c) {}
    Giver(const Giver &) = delete;
    Giver &operator=(const Giver &) = delete;
    ~Giver() { pool.Give(std::move(connection)); }
    Connection &connection;
  } giver{connection};

  // A changed variable leaves the connection useless. Replies are matched by number, so a
  // pooled connection is used as it is: one whose client has gone since (restarted) fails at
  // the write, before the request reached anybody, and the request goes out once more on a
  // connection opened anew. A client that goes just as the request goes out leaves it
  // unanswered with nothing read: a request that changes nothing is asked once more then
  // too, within the same deadline.
  // Compared where the environment holds it: no copy of the path is made for a call that
  // reuses its connection.
  std::string storage;
  const std::string_view path = icqproto::SocketPathFromEnvironment(storage);
  std::unique_ptr<Channel> &channel = connection.channel;
  if (channel && path != connection.path) channel.reset();
  for (bool reused = channel != nullptr;; reused = false) {
    if (!channel) {
      channel = Channel::Open(std::string(path), icqproto::Role::Calls, deadline);
      if (!channel) {
        CallFailed(NameOf(request));
        return false;
      }
      connection.path = path;
    }
    Outcome outcome = Outcome::Failed;
    try {
      outcome = Exchange(*channel, request, reply, shape, onPart, records, start, deadline);
    } catch (const std::bad_alloc &) {
      // A list too large for the memory there is: the rest of it is still on the way.
      NoteFailure("out of memory for the answer");
    }
    if (outcome == Outcome::Answered) {
      if (reply.ints[0] == 0) {
        NoteFailure("the client answered FALSE");
        CallFailed(NameOf(request));
      } else {
        CallSucceeded();
      }
      return true;
    }
    channel.reset();
    const bool again =
        outcome == Outcome::Unsent || (outcome == Outcome::Unheard && AsksOnly(request.op));
    if (!reused || !again) {
      CallFailed(NameOf(request));
      return false;
    }
    // What the stale connection said is not why this call may fail.
    TakeNote();
  }
}

} // namespace icqmapi
