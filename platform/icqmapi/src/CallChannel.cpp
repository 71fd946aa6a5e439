#include "CallChannel.h"

#include <icqproto/SocketPath.h>

#include <condition_variable>
#include <mutex>
#include <new>

namespace icqmapi {

namespace {

// A lock whose wait ends at a deadline, built on a condition variable so that thread
// checkers see every hand-over.
class TurnLock {
public:
  bool Acquire(Deadline deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!free_.wait_until(lock, deadline, [this] { return !busy_; })) return false;
    busy_ = true;
    return true;
  }
  void Release() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      busy_ = false;
    }
    free_.notify_one();
  }

private:
  std::mutex mutex_;
  std::condition_variable free_;
  bool busy_ = false;
};

TurnLock turn;
// Both are touched only by the thread that holds the turn.
std::unique_ptr<Channel> channel;
std::string channelPath;

bool Fits(const icqproto::Message &reply, const ReplyShape &shape) {
  if (reply.ints[0] == 0) return reply.ints.size() == 1;
  return reply.ints.size() == shape.ints &&
         (shape.users < 0 || reply.users.size() == static_cast<std::size_t>(shape.users)) &&
         (shape.groups || reply.groups.empty()) && reply.bytes.size() == shape.bytes;
}

// One request and its answer on channel, all by deadline.
bool Exchange(Channel &channel, const icqproto::Message &request, icqproto::Message &reply,
              const ReplyShape &shape, const PartSink &onPart, Deadline deadline) {
  if (!channel.Send(request, deadline)) return false;
  bool parted = false;
  for (;;) {
    if (!channel.Receive(reply, deadline)) return false;
    if (reply.op != icqproto::Op::ReplyPart) break;
    if (!onPart || !onPart(reply)) return false;
    parted = true;
  }
  if (reply.op != icqproto::Op::Reply || !Fits(reply, shape)) return false;
  // The parts carried the list; records in the closing reply as well would make two lists.
  if (parted && (!reply.users.empty() || !reply.groups.empty())) return false;
  // Nothing may follow a reply; a hang-up may, and the next call finds it.
  return !channel.Pending();
}

} // namespace

bool Transact(const icqproto::Message &request, icqproto::Message &reply, const ReplyShape &shape,
              const PartSink &onPart) {
  const Deadline deadline = Clock::now() + kCallTimeout;
  if (!turn.Acquire(deadline)) return false;
  struct Releaser {
    ~Releaser() { turn.Release(); }
  } releaser;

  // A client restarted since the last call, or a changed variable, leaves the old
  // connection useless; find out before sending rather than by losing the call.
  std::string path = icqproto::SocketPathFromEnvironment();
  if (channel && (path != channelPath || !channel->Idle())) channel.reset();
  if (!channel) {
    channel = Channel::Open(path, icqproto::Role::Calls, deadline);
    if (!channel) return false;
    channelPath = path;
  }
  bool ok = false;
  try {
    ok = Exchange(*channel, request, reply, shape, onPart, deadline);
  } catch (const std::bad_alloc &) {
    // A list too large for the memory there is: the rest of it is still on the way.
  }
  if (!ok) channel.reset();
  return ok;
}

} // namespace icqmapi
