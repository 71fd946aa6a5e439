/*
 * Runs the server's end of one connection without any input or output of its own. The transport
 * hands in bytes through Received, reports what it has sent through Sent, and calls Tick for the
 * timeouts. Serve decodes frames and gives them to Handle, which expects a greeting first and then
 * either requests or subscriptions, as the role says. Notices go straight to out_ while little
 * waits there, otherwise to backlog_, from which Sent refills out_. Failures end in Fail, which
 * closes the session and drops what is queued.
 */
#include "icqproto/Session.h"

#include "KeptCapacity.h"
#include "icqproto/Frame.h"

#include <algorithm>
#include <utility>

namespace icqproto {

namespace {

// Served bytes at the front of the input are dropped once there are this many.
constexpr std::size_t kCompactAfter = 1u << 20;

} // namespace

// Encodes the notice once in both forms, so that pushing it to many sessions only copies bytes. A
// number outside 0 to 255 gets no frames at all.
Notice::Notice(int32_t number_, ArgKind kind_, int32_t value_, std::string text_,
               uint32_t sequence_)
    : number(number_), kind(kind_), value(value_), text(std::move(text_)), sequence(sequence_) {
  if (number < 0 || number > 255) return;
  Message m;
  m.op = Op::Notify;
  m.ints = {number, static_cast<int32_t>(kind), value};
  if (kind == ArgKind::Text) m.texts.push_back(text);
  valid_ = AppendFrame(m, unnumbered_);
  if (!valid_) return;
  numbered_ = unnumbered_;
  StampNumber(numbered_.data(), numbered_.size(), sequence);
}

const std::vector<uint8_t> &Notice::Frame(bool numbered) const {
  return numbered ? numbered_ : unnumbered_;
}

// partialBytes_ refers to the counter in the settings or to the session's own, so the accounting
// needs no special case. A counter passed in must outlive the session, whose destructor still
// subtracts from it.
Session::Session(Responder &responder, const Settings &settings, Clock::time_point now)
    : responder_(responder), settings_(settings),
      partialBytes_(settings.partialBytes ? *settings.partialBytes : ownCount_), opened_(now),
      lastInput_(now) {}

Session::~Session() {
  partialBytes_ -= counted_;
}

void Session::Received(const uint8_t *data, std::size_t size, Clock::time_point now) {
  if (state_ != Open || size == 0) return;
  in_.insert(in_.end(), data, data + size);
  lastInput_ = now;
  Serve(false);
}

void Session::HungUp() {
  if (state_ != Open) return;
  // Its last requests may come together with its hang-up: they are served first.
  Serve(true);
  if (state_ == Closed) return;
  if (deferred_) {
    // Those behind the limit as well, once it is lifted.
    hungUp_ = true;
    return;
  }
  if (subscribed_) {
    subscribed_ = false;
    responder_.Unsubscribe(true);
  }
  // What its last answers the transport takes at once still goes; nothing waits for more.
  state_ = Closed;
  backlog_.Clear();
}

// Serves the complete frames in the input, one after another. With all set, Held() is ignored, as
// a connection that hung up gets its last requests served at once.
void Session::Serve(bool all) {
  while (state_ == Open && (all || !Held())) {
    std::size_t used;
    const Status s = DecodeFrame(in_.data() + inStart_, in_.size() - inStart_, message_, used);
    if (s == Status::NeedMore) break;
    if (s != Status::Ok) {
      Fail(std::string("dropped a connection: ") + StatusName(s));
      return;
    }
    // The message is not consumed: inStart_ stays before it, so it is decoded again once Limit
    // lets it through.
    if (pass_ && !pass_(message_)) {
      deferred_ = true;
      break;
    }
    // Must come before Handle, which may end in Fail: that empties in_ and sets inStart_ to 0, and
    // adding used afterwards would leave an offset beyond the empty buffer.
    inStart_ += used;
    Handle(message_);
  }
  // Fail has already released the input and settled the count.
  if (state_ == Closed) return;
  Compact();
  Account();
}

void Session::Compact() {
  if (inStart_ == in_.size()) {
    in_.clear();
    inStart_ = 0;
    if (in_.capacity() > kKeptCapacity) std::vector<uint8_t>().swap(in_);
  } else if (inStart_ > kCompactAfter) {
    // Erasing moves all the bytes that remain, so it waits until more than 1048576 served ones
    // have gathered in front.
    in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(inStart_));
    inStart_ = 0;
  }
}

// Counts the storage held, not the bytes in use. The two branches keep the unsigned difference
// from wrapping: going from 4096 to 1024 takes 3072 off the counter.
void Session::Account() {
  const std::size_t now = in_.capacity();
  if (now >= counted_)
    partialBytes_ += now - counted_;
  else
    partialBytes_ -= counted_ - now;
  counted_ = now;
}

void Session::Handle(const Message &m) {
  if (!greeted_) {
    Greet(m);
    return;
  }
  // What is added to out_ from here on carries this request's number, by which an answer belongs
  // to its question.
  out_.Number(m.number);
  if (role_ == Role::Notifications) {
    Notifications(m);
    return;
  }
  if (!IsRequest(m.op)) {
    Fail("dropped a connection: unexpected message");
    return;
  }
  const bool ok = responder_.Respond(m, out_);
  // A false result alone is an ordinary answer and the connection goes on. Only a reply that could
  // not be encoded ends it.
  if (out_.Broken()) {
    Fail("dropped a connection: reply too large");
    return;
  }
  if (onAnswered) onAnswered(m, ok);
}

void Session::Greet(const Message &m) {
  const Greeting g = AnswerHello(m, settings_.server, settings_.granted);
  // The Welcome is queued even for a refusal. Closing then stops further input, and Sent turns it
  // into Closed when the last byte has gone.
  out_.Add(g.welcome);
  if (!g.accepted) {
    orderly_ = true;
    why_ = "refused a library: " + g.why;
    state_ = Closing;
    return;
  }
  greeted_ = true;
  role_ = g.role;
  capabilities_ = g.capabilities;
}

void Session::Notifications(const Message &m) {
  // Subscribe is valid only while not subscribed and Unsubscribe only while subscribed; any other
  // message or order drops the connection. A refused Subscribe leaves subscribed_ false, so it may
  // be tried again.
  if (m.op == Op::Subscribe && !subscribed_) {
    const bool ok = responder_.Subscribe(m.ints[0], m.bytes);
    if (ok) {
      subscribed_ = true;
      for (uint8_t n : m.bytes)
        numbers_.set(n);
    }
    const bool numbered = (capabilities_ & kNotificationSequence) != 0;
    // Read after Subscribe has returned. The cast below keeps the bits, so a sequence above
    // INT32_MAX travels as a negative integer.
    const uint32_t latest = settings_.latestNotice ? settings_.latestNotice->load() : 0;
    out_.Add(ok && numbered ? MakeReply(true, static_cast<int32_t>(latest)) : MakeReply(ok));
    if (onAnswered) onAnswered(m, ok);
  } else if (m.op == Op::Unsubscribe && subscribed_) {
    subscribed_ = false;
    numbers_.reset();
    // Notices still in the backlog are dropped, but those already encoded in out_ go out ahead of
    // the answer.
    backlog_.Clear();
    responder_.Unsubscribe(false);
    if (onAnswered) onAnswered(m, true);
  } else {
    Fail("dropped a connection: unexpected message");
    return;
  }
  // Nothing is answered while a calls connection's answer waits, so only a connection of
  // notifications that asks and never reads can make its output grow.
  if (out_.Size() > kMaxQueued) Fail("dropped a connection that stopped reading");
}

bool Session::Wants(int number) const {
  return subscribed_ && number >= 0 && number < 256 &&
         numbers_.test(static_cast<std::size_t>(number));
}

bool Session::Push(const Notice &notice) {
  if (state_ != Open || !notice.Valid() || !Wants(notice.number)) return false;
  const bool numbered = (capabilities_ & kNotificationSequence) != 0;
  const std::vector<uint8_t> &frame = notice.Frame(numbered);
  // A notice may go straight out only while the backlog is empty, or it would overtake older ones.
  // The limit on out_ keeps the rest in the backlog until the transport has caught up.
  if (backlog_.Empty() && out_.Size() + frame.size() <= kNotificationsAhead) {
    out_.Add(frame);
    return true;
  }
  if (backlog_.Add(notice.number, notice.kind, notice.value, notice.text, notice.sequence))
    return true;
  Fail("dropped a subscriber that fell behind by more than " + Backlog::Bounds());
  return false;
}

void Session::Sent(std::size_t size) {
  out_.Taken(size);
  // A closed session may still have last answers on their way, so the bytes are counted off first
  // and nothing more is done for it.
  if (state_ == Closed || !out_.Empty()) return;
  if (state_ == Closing) {
    state_ = Closed;
    orderly_ = true;
    return;
  }
  Refill();
  // Refill may have filled out_ again; input that was left waiting is then tried once more, since
  // no new bytes need arrive to start it.
  if (state_ == Open && HoldsInput()) Serve(false);
}

// Encoded only as the transport takes it, so that what goes out is as recent as it can be.
void Session::Refill() {
  if (backlog_.Empty()) return;
  std::vector<uint8_t> chunk;
  backlog_.Encode(chunk, kBacklogChunk, (capabilities_ & kNotificationSequence) != 0);
  out_.Add(chunk);
}

// time_point::max() means that nothing is due. The conditions are those of Tick and must change
// together with them, or the transport would wake for nothing or too late.
Session::Clock::time_point Session::Deadline() const {
  Clock::time_point next = Clock::time_point::max();
  if (state_ != Open) return next;
  // A greeting held back by the limit is the server's delay, so the client's time to greet does
  // not run out over it.
  if (!greeted_ && !deferred_) next = opened_ + settings_.greetingTimeout;
  if (HoldsInput() && !Held()) next = std::min(next, lastInput_ + settings_.partialTimeout);
  return next;
}

void Session::Tick(Clock::time_point now) {
  if (state_ != Open) return;
  if (!greeted_ && !deferred_ && now - opened_ >= settings_.greetingTimeout)
    Fail("dropped a connection that did not greet within " +
         std::to_string(settings_.greetingTimeout.count()) + " ms");
  else if (HoldsInput() && !Held() && now - lastInput_ >= settings_.partialTimeout)
    Fail("dropped a connection that sent part of a frame and then nothing for " +
         std::to_string(settings_.partialTimeout.count()) + " ms");
}

// A null pass lifts the limit. Replacing one limit by another leaves a deferred message where it
// is.
void Session::Limit(bool (*pass)(const Message &)) {
  pass_ = pass;
  if (pass_ || !deferred_) return;
  // Cleared before HungUp runs, which would otherwise take the session for deferred and put off
  // the end again.
  deferred_ = false;
  if (state_ != Open) return;
  if (hungUp_) {
    HungUp();
    return;
  }
  Serve(false);
}

void Session::Close(std::string why) {
  if (state_ == Closed) return;
  Fail(std::move(why));
}

void Session::Fail(std::string why) {
  subscribed_ = false;
  orderly_ = false;
  state_ = Closed;
  why_ = std::move(why);
  out_.Clear();
  backlog_.Clear();
  std::vector<uint8_t>().swap(in_);
  inStart_ = 0;
  // Runs after in_ has given up its storage, so that this session's whole share leaves the
  // counter.
  Account();
}

} // namespace icqproto
