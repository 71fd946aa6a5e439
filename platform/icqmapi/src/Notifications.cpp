// Notification functions, the subscription, and the thread that delivers notifications.
//
// A subscription is a connection of its own plus a reader thread that calls the installed
// functions on itself, one at a time. Ending a subscription stops its reader and, unless the
// caller is that very reader (a handler that unsubscribes), waits for it: so once
// ICQAPICall_UnRegisterNotify returns, no notification function runs or will start, and an
// application may free whatever its handlers use.
#include "CallChannel.h"

#include <ICQAPICalls.h>
#include <ICQAPINotifications.h>
#include <icqproto/SocketPath.h>

#include <atomic>
#include <bitset>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

using icqmapi::Channel;
using icqmapi::Clock;
using icqproto::ArgKind;
using icqproto::Message;
using icqproto::Op;

namespace {

constexpr int kNumbers = 256;
std::atomic<void *> installed[kNumbers];

struct Subscription {
  std::unique_ptr<Channel> channel;
  std::bitset<kNumbers> numbers;
  std::atomic<bool> stop{false};
  // Set by the reader when the client hung up or sent something that is no notification.
  std::atomic<bool> lost{false};
  std::thread reader;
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
  if (number < 0 || number >= kNumbers || !s.numbers.test(number)) return;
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

void Read(Subscription *s) {
  readerOf = s;
  Message m;
  while (!s->stop.load()) {
    if (!s->channel->Receive(m, icqmapi::kNoDeadline) || m.op != Op::Notify) {
      s->lost = true;
      break;
    }
    // Checked again after the wait, which may have ended because of an unsubscription.
    if (s->stop.load()) break;
    Deliver(*s, m);
  }
}

// Stops s's reader. Returns s when the caller may join it, or null when the caller is the
// reader itself, in which case s is kept for a later join.
std::unique_ptr<Subscription> Stop(std::unique_ptr<Subscription> s) {
  if (!s) return nullptr;
  s->stop = true;
  s->channel->Shutdown();
  if (readerOf == s.get()) {
    std::lock_guard<std::mutex> lock(subscriptionMutex);
    retired.push_back(std::move(s));
    return nullptr;
  }
  return s;
}

void Join(std::unique_ptr<Subscription> s) {
  if (s && s->reader.joinable()) s->reader.join();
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

// At unload nothing may be left reading; a reader that is itself exiting the process is
// let go instead of joined.
struct Unloader {
  ~Unloader() {
    Join(Stop(Replace(nullptr)));
    JoinRetired();
    std::lock_guard<std::mutex> lock(subscriptionMutex);
    for (auto &s : retired)
      if (s->reader.joinable()) s->reader.detach();
    retired.clear();
  }
} unloader;

} // namespace

extern "C" {

void ICQAPI_CALL ICQAPIUtil_SetUserNotificationFunc(int notification, void *function) {
  if (notification < 0 || notification >= kNumbers) return;
  installed[notification].store(function);
}

BOOL ICQAPI_CALL ICQAPICall_RegisterNotify(int version, int count, const BYTE *notifications) {
  if (count < 0 || count > kNumbers || (count > 0 && !notifications)) return FALSE;
  const icqmapi::Deadline deadline = Clock::now() + icqmapi::kCallTimeout;
  auto s = std::make_unique<Subscription>();
  s->channel =
      Channel::Open(icqproto::SocketPathFromEnvironment(), icqproto::Role::Notifications, deadline);
  if (!s->channel) return FALSE;

  Message subscribe;
  subscribe.op = Op::Subscribe;
  subscribe.ints = {version};
  subscribe.bytes.assign(notifications, notifications + count);
  for (BYTE n : subscribe.bytes)
    s->numbers.set(n);
  Message reply;
  if (!s->channel->Send(subscribe, deadline) || !s->channel->Receive(reply, deadline) ||
      reply.op != Op::Reply || reply.ints[0] == 0)
    return FALSE;

  Subscription *raw = s.get();
  s->reader = std::thread(Read, raw);
  Join(Stop(Replace(std::move(s))));
  JoinRetired();
  return reply.ints[0];
}

BOOL ICQAPI_CALL ICQAPICall_UnRegisterNotify(void) {
  std::unique_ptr<Subscription> s = Replace(nullptr);
  BOOL ok = FALSE;
  if (s && !s->lost.load()) {
    Message unsubscribe;
    unsubscribe.op = Op::Unsubscribe;
    ok = s->channel->Send(unsubscribe, Clock::now() + icqmapi::kCallTimeout) ? TRUE : FALSE;
  }
  Join(Stop(std::move(s)));
  JoinRetired();
  return ok;
}

} // extern "C"
