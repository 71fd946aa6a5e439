// Notification functions, the subscription, and the thread that delivers notifications.
//
// A subscription is a connection of its own plus a reader thread that calls the installed
// functions on itself, one at a time. Ending a subscription stops its reader and, unless the
// caller is that very reader (a handler that unsubscribes), waits for it: so once
// ICQAPICall_UnRegisterNotify returns, no notification function runs or will start, and an
// application may free whatever its handlers use.
//
// At unload (dlclose, FreeLibrary, the process's end) the library ends what is left in the
// same way, except that on Windows it cannot wait for a thread to end: see ReaderThread.h.
//
// A subscription outlives its connection: when the client goes away, or sends what is no
// notification, the reader subscribes again by itself, with the same numbers and version,
// until a try succeeds or the subscription ends.
#include "CallChannel.h"
#include "Diagnostics.h"
#include "ReaderThread.h"
#include "Unload.h"

#include <ICQAPICalls.h>
#include <ICQAPINotifications.h>
#include <icqproto/SocketPath.h>

#include <algorithm>
#include <atomic>
#include <bitset>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

using icqmapi::Channel;
using icqmapi::Clock;
using icqmapi::Deadline;
using icqproto::ArgKind;
using icqproto::Message;
using icqproto::Op;

namespace {

constexpr int kNumbers = 256;
std::atomic<void *> installed[kNumbers];

// When the client goes away the reader subscribes again by itself: first after kRetryFirst,
// then after twice as long each time a try fails, but never less often than every
// kRetryMost, so that a client started later is found soon without a dead one costing much.
constexpr std::chrono::milliseconds kRetryFirst{50};
constexpr std::chrono::milliseconds kRetryMost{1000};

struct Subscription {
  int32_t version = 0;
  std::vector<uint8_t> list; // the numbers as the application gave them
  std::bitset<kNumbers> numbers;
  icqmapi::ReaderThread reader;

  // Guards what follows. The reader uses channel without it, since only the reader (and,
  // before it starts, RegisterNotify) replaces it; others use channel only under it.
  std::mutex mutex;
  std::condition_variable stopping;
  bool stop = false;
  // The connection in use, or the one being set up while the reader subscribes again.
  std::unique_ptr<Channel> channel;
  // Whether channel carries an accepted subscription.
  bool subscribed = false;

  bool Stopped() {
    std::lock_guard<std::mutex> lock(mutex);
    return stop;
  }
};

// Guards current and retired, never held while a notification function runs.
std::mutex subscriptionMutex;
std::unique_ptr<Subscription> current;
// Ended by their own reader from inside a handler; joined by the next thread that can.
std::vector<std::unique_ptr<Subscription>> retired;

thread_local const Subscription *readerOf = nullptr;

// Calls the function installed for m's number, if s subscribed to it.
void Deliver(const Subscription &s, const Message &m) {
  const int32_t number = m.ints[0];
  if (number < 0 || number >= kNumbers || !s.numbers.test(static_cast<std::size_t>(number))) return;
  void *function = installed[number].load();
  if (!function) return;
  const int32_t value = m.ints[2];
  switch (static_cast<ArgKind>(m.ints[1])) {
  case ArgKind::Integer:
    reinterpret_cast<TICQAPINotifyInteger>(function)(value);
    break;
  case ArgKind::None:
    reinterpret_cast<TICQAPINotifyNone>(function)();
    break;
  case ArgKind::Handle:
    reinterpret_cast<TICQAPINotifyHandle>(function)(
        reinterpret_cast<HWND>(static_cast<uintptr_t>(static_cast<uint32_t>(value))));
    break;
  case ArgKind::Text:
    reinterpret_cast<TICQAPINotifyText>(function)(m.texts[0].c_str());
    break;
  }
}

// Asks the client on channel for s's notifications. False when it refuses or does not
// answer in time; otherwise result is what it answered.
bool Subscribe(Channel &channel, const Subscription &s, Deadline deadline, BOOL &result) {
  Message subscribe;
  subscribe.op = Op::Subscribe;
  subscribe.ints = {s.version};
  subscribe.bytes = s.list;
  Message reply;
  if (!channel.Send(subscribe, deadline) || !channel.Receive(reply, deadline)) return false;
  if (reply.op != Op::Reply || reply.number != channel.Number() || reply.ints[0] == 0) {
    icqmapi::NoteFailure(reply.op != Op::Reply || reply.number != channel.Number()
                             ? "the client answered the subscription with no reply to it"
                             : "the client refused the subscription");
    return false;
  }
  result = reply.ints[0];
  return true;
}

// One try of the reader to subscribe again. The connection is published in s before the
// handshake, so that Stop can cut short a client that is slow to answer.
bool Resubscribe(Subscription &s) {
  const Deadline deadline = Clock::now() + icqmapi::kCallTimeout;
  std::unique_ptr<Channel> fresh =
      Channel::Connect(icqproto::SocketPathFromEnvironment(), deadline);
  if (!fresh) return false;
  Channel &channel = *fresh;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.stop) return false;
    s.channel = std::move(fresh);
  }
  BOOL result;
  bool ok = channel.Handshake(icqproto::Role::Notifications, deadline) &&
            Subscribe(channel, s, deadline, result);
  std::unique_ptr<Channel> failed;
  std::lock_guard<std::mutex> lock(s.mutex);
  if (ok && !s.stop) {
    s.subscribed = true;
    return true;
  }
  failed = std::move(s.channel);
  return false;
}

// One try of Resubscribe, its outcome reported as a call's would be.
bool Resubscribed(Subscription &s) {
  const bool ok = Resubscribe(s);
  if (ok)
    icqmapi::CallSucceeded();
  else if (!s.Stopped())
    icqmapi::CallFailed("RegisterNotify, again");
  return ok;
}

// Waits for delay or for s to stop; true when it stopped.
bool Pause(Subscription &s, std::chrono::milliseconds delay) {
  std::unique_lock<std::mutex> lock(s.mutex);
  return s.stopping.wait_for(lock, delay, [&] { return s.stop; });
}

void Read(void *subscription) {
  auto *s = static_cast<Subscription *>(subscription);
  readerOf = s;
  Message m;
  auto delay = kRetryFirst;
  for (;;) {
    const Clock::time_point since = Clock::now();
    Channel &channel = *s->channel;
    while (channel.Receive(m, icqmapi::kNoDeadline) && m.op == Op::Notify) {
      // Checked again after the wait, which may have ended because of an unsubscription.
      if (s->Stopped()) return;
      Deliver(*s, m);
    }
    // The client hung up or sent something that is no notification: drop the connection
    // and subscribe anew, with the same numbers and version, until one try succeeds.
    std::unique_ptr<Channel> lost;
    {
      std::lock_guard<std::mutex> lock(s->mutex);
      if (s->stop) return;
      s->subscribed = false;
      lost = std::move(s->channel);
    }
    lost.reset();
    // A failed read has noted its reason already, and that note stands.
    if (m.op != Op::Notify) icqmapi::NoteFailure("the client sent what is no notification");
    icqmapi::CallFailed("notifications");
    // A subscription that lasted starts the pauses over; one that is lost as soon as it is
    // made keeps them growing.
    if (Clock::now() - since >= kRetryMost) delay = kRetryFirst;
    do {
      if (Pause(*s, delay)) return;
      delay = std::min(delay * 2, kRetryMost);
    } while (!Resubscribed(*s));
  }
}

// Tells s's reader to stop, waking it wherever it waits.
void Halt(Subscription &s, bool unloading) {
  s.reader.PrepareEnd(unloading);
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.stop = true;
    if (s.channel) s.channel->Shutdown();
  }
  s.stopping.notify_all();
}

// Stops s's reader. Returns s when the caller may join it, or null when the caller is the
// reader itself, in which case s is kept for a later join.
std::unique_ptr<Subscription> Stop(std::unique_ptr<Subscription> s) {
  if (!s) return nullptr;
  Halt(*s, false);
  if (readerOf == s.get()) {
    std::lock_guard<std::mutex> lock(subscriptionMutex);
    retired.push_back(std::move(s));
    return nullptr;
  }
  return s;
}

void Join(std::unique_ptr<Subscription> s) {
  if (s) s->reader.Join();
}

// Takes the retired subscriptions that this thread can join (all but its own).
std::vector<std::unique_ptr<Subscription>> TakeRetired() {
  std::lock_guard<std::mutex> lock(subscriptionMutex);
  std::vector<std::unique_ptr<Subscription>> joinable;
  for (auto it = retired.begin(); it != retired.end();) {
    if (it->get() == readerOf) {
      ++it;
    } else {
      joinable.push_back(std::move(*it));
      it = retired.erase(it);
    }
  }
  return joinable;
}

void JoinRetired() {
  for (auto &s : TakeRetired())
    Join(std::move(s));
}

std::unique_ptr<Subscription> Replace(std::unique_ptr<Subscription> next) {
  std::lock_guard<std::mutex> lock(subscriptionMutex);
  current.swap(next);
  return next;
}

// Without a platform's own hook (DllMain on Windows) the subscriptions end with the static
// objects; where the hook ran first this finds nothing left.
struct Unloader {
  Unloader() = default;
  Unloader(const Unloader &) = delete;
  Unloader &operator=(const Unloader &) = delete;
  ~Unloader() { icqmapi::EndSubscriptionsAtUnload(false); }
} unloader;

} // namespace

void icqmapi::EndSubscriptionsAtUnload(bool processEnding) {
  std::vector<std::unique_ptr<Subscription>> left;
  {
    std::lock_guard<std::mutex> lock(subscriptionMutex);
    if (current) left.push_back(std::move(current));
    for (auto &s : retired)
      left.push_back(std::move(s));
    retired.clear();
  }
  for (auto &s : left) {
    if (processEnding) {
      // Its thread is gone, perhaps in the middle of its work: nothing of it is touched, not
      // even its memory, which is left to the ending process.
      s->reader.Abandon();
      static_cast<void>(s.release());
      continue;
    }
    // The retired ones were told to stop when they ended.
    if (!s->Stopped()) Halt(*s, true);
    s->reader.Unload();
  }
}

extern "C" {

void ICQAPI_CALL ICQAPIUtil_SetUserNotificationFunc(int notification, void *function) {
  if (notification < 0 || notification >= kNumbers) return;
  installed[notification].store(function);
}

BOOL ICQAPI_CALL ICQAPICall_RegisterNotify(int version, int count, const BYTE *notifications) {
  if (count < 0 || count > kNumbers || (count > 0 && !notifications)) return FALSE;
  const Deadline deadline = Clock::now() + icqmapi::kCallTimeout;
  auto s = std::make_unique<Subscription>();
  s->version = version;
  s->list.assign(notifications, notifications + count);
  for (BYTE n : s->list)
    s->numbers.set(n);
  s->channel =
      Channel::Open(icqproto::SocketPathFromEnvironment(), icqproto::Role::Notifications, deadline);
  BOOL result;
  if (!s->channel || !Subscribe(*s->channel, *s, deadline, result)) {
    icqmapi::CallFailed("RegisterNotify");
    return FALSE;
  }
  s->subscribed = true;

  if (!s->reader.Start(Read, s.get())) {
    icqmapi::NoteFailure("the thread for notifications cannot be started");
    icqmapi::CallFailed("RegisterNotify");
    return FALSE;
  }
  icqmapi::CallSucceeded();
  Join(Stop(Replace(std::move(s))));
  JoinRetired();
  return result;
}

BOOL ICQAPI_CALL ICQAPICall_UnRegisterNotify(void) {
  std::unique_ptr<Subscription> s = Replace(nullptr);
  BOOL ok = FALSE;
  if (s) {
    // While the reader subscribes again there is no client to tell.
    std::lock_guard<std::mutex> lock(s->mutex);
    if (s->subscribed) {
      Message unsubscribe;
      unsubscribe.op = Op::Unsubscribe;
      ok = s->channel->Send(unsubscribe, Clock::now() + icqmapi::kCallTimeout) ? TRUE : FALSE;
      if (ok)
        icqmapi::CallSucceeded();
      else
        icqmapi::CallFailed("UnRegisterNotify");
    }
  }
  Join(Stop(std::move(s)));
  JoinRetired();
  return ok;
}

} // extern "C"
