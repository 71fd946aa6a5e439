#include "Channel.h"
#include "Diagnostics.h"

#include <icqproto/Frame.h>
#include <icqproto/Greeting.h>

#include <algorithm>
#include <cstring>

namespace icqmapi {

namespace {

// What one read asks for at least: a small reply, or a good piece of a long one.
constexpr std::size_t kReadSize = 64u << 10;
// An output buffer grown beyond this for one long request is given back once it is sent.
constexpr std::size_t kKeptCapacity = 1u << 20;

// Whether a frame read from the peer is well formed; notes why not.
bool Checked(icqproto::Status status) {
  if (status == icqproto::Status::Ok) return true;
  NoteFailure(std::string("malformed frame from the peer: ") + icqproto::StatusName(status));
  return false;
}

} // namespace

std::unique_ptr<Channel> Channel::Open(const std::string &path, icqproto::Role role,
                                       Deadline deadline) {
  std::unique_ptr<Channel> channel = Connect(path, deadline);
  if (!channel || !channel->Handshake(role, deadline)) return nullptr;
  return channel;
}

std::unique_ptr<Channel> Channel::Connect(const std::string &path, Deadline deadline) {
  std::unique_ptr<Transport> transport = Transport::Connect(path, deadline);
  if (!transport) return nullptr;
  return std::unique_ptr<Channel>(new Channel(std::move(transport)));
}

bool Channel::Handshake(icqproto::Role role, Deadline deadline) {
  icqproto::Message welcome;
  if (!Send(icqproto::MakeHello(role), deadline) || !Receive(welcome, deadline)) return false;
  icqproto::Welcome accepted;
  std::string why;
  if (!icqproto::ReadWelcome(welcome, accepted, why)) {
    const bool ours = welcome.op == icqproto::Op::Welcome && welcome.ints[0] == icqproto::kMagic;
    const int32_t version = ours ? welcome.ints[1] : 0;
    std::string reason =
        welcome.op != icqproto::Op::Welcome ? "answered the greeting with no welcome"
        : !ours                             ? "is no client of this API"
        : welcome.ints[2] == 0              ? "refused the connection"
        : version < icqproto::kOldestVersion || version > icqproto::kVersion
            ? "speaks another protocol version (" + std::to_string(version) +
                  "; this library speaks " + std::to_string(icqproto::kVersion) + ")"
            : "sent a malformed welcome";
    // A refusal says why, and of what version its server is.
    if (ours && welcome.ints[2] == 0)
      reason += " (version " + std::to_string(version) +
                (welcome.texts.empty() ? std::string() : ": " + welcome.texts[0]) + ")";
    NoteFailure("the peer " + reason);
    return false;
  }
  // The peer speaks only when spoken to: anything waiting behind the Welcome was sent before
  // a question.
  if (!Buffered()) return true;
  NoteFailure("the peer sent more than its welcome unasked");
  return false;
}

bool Channel::Send(const icqproto::Message &m, Deadline deadline) {
  out_.clear();
  uint32_t number = number_;
  // 0 is never a request's number, so a reply that carries it was never asked for.
  if (icqproto::IsNumbered(m.op) && ++number == 0) ++number;
  if (!icqproto::AppendFrame(m, number, out_)) {
    NoteFailure("the request is too long for a frame");
    return false;
  }
  if (icqproto::IsNumbered(m.op)) number_ = number;
  if (!transport_->Write(out_.data(), out_.size(), deadline)) return false;
  if (out_.capacity() > kKeptCapacity) std::vector<uint8_t>().swap(out_);
  return true;
}

bool Channel::Fill(std::size_t size, Deadline deadline) {
  if (inEnd_ - inStart_ >= size) return true;
  if (in_.size() - inStart_ < size) {
    // Whatever is left of earlier frames moves to the front to make room.
    std::memmove(in_.data(), in_.data() + inStart_, inEnd_ - inStart_);
    inEnd_ -= inStart_;
    inStart_ = 0;
    if (in_.size() < size) in_.resize(std::max(size, kReadSize));
  }
  while (inEnd_ - inStart_ < size) {
    const std::size_t before = inEnd_;
    if (!transport_->Read(in_.data() + inEnd_, in_.size() - inEnd_, inEnd_, deadline)) return false;
    read_ += inEnd_ - before;
  }
  return true;
}

bool Channel::Receive(icqproto::Message &m, Deadline deadline) {
  if (in_.empty()) in_.resize(kReadSize);
  if (!Fill(icqproto::kHeaderSize, deadline)) return false;
  uint32_t length;
  if (!Checked(icqproto::ReadHeader(in_.data() + inStart_, length))) return false;
  if (!Fill(icqproto::kHeaderSize + length, deadline)) return false;
  const uint8_t *payload = in_.data() + inStart_ + icqproto::kHeaderSize;
  inStart_ += icqproto::kHeaderSize + length;
  bool ok = Checked(icqproto::DecodePayload(payload, length, m));
  // The buffer keeps its size: a long list read again and again then costs no fresh pages.
  if (inStart_ == inEnd_) inStart_ = inEnd_ = 0;
  return ok;
}

bool Channel::ReadTo(uint8_t *data, std::size_t size, Deadline deadline) {
  std::size_t done = 0;
  while (done < size) {
    const std::size_t before = done;
    if (!transport_->Read(data + done, size - done, done, deadline)) return false;
    read_ += done - before;
  }
  return true;
}

bool Channel::Receive(icqproto::Message &m, Deadline deadline, UserArray &records) {
  const std::size_t before = records.size();
  bool ok = false;
  try {
    ok = ReceiveRecords(m, deadline, records);
  } catch (...) {
    records.resize(before);
    throw;
  }
  if (!ok) records.resize(before);
  return ok;
}

// What stands before a reply's user records and what follows them are decoded together by the
// frame module, with the user count put to zero; only the records between are read here.
bool Channel::ReceiveRecords(icqproto::Message &m, Deadline deadline, UserArray &records) {
  using icqproto::kHeaderSize;
  constexpr std::size_t kUserSize = sizeof(TBSICQAPI_User);
  if (in_.empty()) in_.resize(kReadSize);
  if (!Fill(kHeaderSize, deadline)) return false;
  uint32_t length;
  if (!Checked(icqproto::ReadHeader(in_.data() + inStart_, length))) return false;
  if (length < icqproto::kIntCountOffset + 1) return Receive(m, deadline);
  if (!Fill(kHeaderSize + icqproto::kIntCountOffset + 1, deadline)) return false;
  const uint8_t *p = in_.data() + inStart_;
  const auto op = static_cast<icqproto::Op>(p[kHeaderSize]);
  const std::size_t countAt = icqproto::UserCountOffset(p[kHeaderSize + icqproto::kIntCountOffset]);
  const std::size_t prefix = countAt + 4;
  if ((op != icqproto::Op::Reply && op != icqproto::Op::ReplyPart) || length < prefix + 8)
    return Receive(m, deadline);
  if (!Fill(kHeaderSize + prefix, deadline)) return false;
  p = in_.data() + inStart_ + kHeaderSize;
  if (p[countAt - 1] != 0) return Receive(m, deadline); // texts: refused there
  const uint32_t count = icqproto::LoadU32(p + countAt);
  if (count > (length - prefix) / kUserSize) return Receive(m, deadline); // truncated
  const std::size_t usersSize = std::size_t{count} * kUserSize;

  // The prefix, with no users, then the rest of the payload.
  std::vector<uint8_t> &rest = rest_;
  rest.assign(p, p + prefix);
  std::fill(rest.end() - 4, rest.end(), uint8_t{0});
  inStart_ += kHeaderSize + prefix;

  const std::size_t tail = length - prefix - usersSize;
  const std::size_t first = records.size();
  const std::size_t held = std::min(inEnd_ - inStart_, usersSize);
  // What the buffer does not hold yet is read in one go, the frame's last fields with the
  // records: they land in room past the records, which is given up again once they are copied.
  const std::size_t room = held < usersSize ? (tail + kUserSize - 1) / kUserSize : 0;
  records.reserve(first + count + room);
  records.resize(first + count + room);
  auto *to = reinterpret_cast<uint8_t *>(records.data() + first);
  if (held > 0) std::memcpy(to, in_.data() + inStart_, held);
  inStart_ += held;
  if (inStart_ == inEnd_) inStart_ = inEnd_ = 0;
  if (room > 0) {
    if (!ReadTo(to + held, usersSize - held + tail, deadline)) return false;
    rest.insert(rest.end(), to + usersSize, to + usersSize + tail);
  } else {
    if (!Fill(tail, deadline)) return false;
    rest.insert(rest.end(), in_.data() + inStart_, in_.data() + inStart_ + tail);
    inStart_ += tail;
    if (inStart_ == inEnd_) inStart_ = inEnd_ = 0;
  }
  records.resize(first + count);
  return Checked(icqproto::DecodePayload(rest.data(), rest.size(), m));
}

void Channel::Shutdown() {
  transport_->Shutdown();
}

} // namespace icqmapi
