#include "CallChannel.h"

#include <icqproto/SocketPath.h>

#include <condition_variable>
#include <mutex>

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

} // namespace

bool Transact(const icqproto::Message &request, icqproto::Message &reply, const ReplyShape &shape) {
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
  if (!channel->Send(request, deadline) || !channel->Receive(reply, deadline) ||
      reply.op != icqproto::Op::Reply || !Fits(reply, shape)) {
    channel.reset();
    return false;
  }
  return true;
}

} // namespace icqmapi
