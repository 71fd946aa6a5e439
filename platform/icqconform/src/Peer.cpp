#include "Peer.h"

namespace icqconform {

const char *GotName(Got g) {
  switch (g) {
  case Got::Frame:
    return "a frame";
  case Got::Timeout:
    return "nothing";
  case Got::Closed:
    return "the connection closed";
  case Got::Malformed:
    return "a malformed frame";
  }
  return "?";
}

bool Peer::Open(const std::string &path, std::chrono::milliseconds wait, std::string &why) {
  in_.clear();
  return transport_.Open(path, wait, why);
}

bool Peer::Send(const icqproto::Message &m) {
  return SendBytes(icqproto::EncodeFrame(m));
}

bool Peer::SendBytes(const std::vector<uint8_t> &bytes) {
  return transport_.Write(bytes.data(), bytes.size());
}

Got Peer::Receive(icqproto::Message &m, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  uint8_t chunk[65536];
  for (;;) {
    std::size_t consumed = 0;
    const icqproto::Status s = icqproto::DecodeFrame(in_.data(), in_.size(), m, consumed);
    if (s == icqproto::Status::Ok) {
      in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(consumed));
      lastSize_ = consumed;
      return Got::Frame;
    }
    if (s != icqproto::Status::NeedMore) {
      detail_ = icqproto::StatusName(s);
      in_.clear();
      return Got::Malformed;
    }
    const auto now = std::chrono::steady_clock::now();
    const auto left = now >= deadline
                          ? 0ms
                          : std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    const long n = transport_.Read(chunk, sizeof(chunk), left);
    if (n < 0) return Got::Closed;
    if (n == 0) return Got::Timeout;
    in_.insert(in_.end(), chunk, chunk + n);
  }
}

Got Peer::Hello(icqproto::Role role, uint32_t capabilities, icqproto::Message &welcome,
                int32_t oldest, int32_t newest, std::chrono::milliseconds timeout) {
  icqproto::Message hello = icqproto::MakeHello(role, capabilities);
  hello.ints[1] = oldest;
  hello.ints[2] = newest;
  if (!Send(hello)) return Got::Closed;
  return Receive(welcome, timeout);
}

Got Peer::WaitForClose(std::chrono::milliseconds timeout) {
  if (!in_.empty()) return Got::Frame;
  uint8_t byte[256];
  const long n = transport_.Read(byte, sizeof(byte), timeout);
  if (n < 0) return Got::Closed;
  if (n == 0) return Got::Timeout;
  in_.insert(in_.end(), byte, byte + n);
  return Got::Frame;
}

std::string Describe(const icqproto::Message &m) {
  const icqproto::Shape *shape = icqproto::ShapeOf(m.op);
  std::string s = shape ? shape->name : "op " + std::to_string(static_cast<int>(m.op));
  if (icqproto::IsNumbered(m.op)) s += " #" + std::to_string(m.number);
  s += " ints {";
  for (std::size_t i = 0; i < m.ints.size(); ++i)
    s += (i ? ", " : "") + std::to_string(m.ints[i]);
  s += "}";
  if (!m.texts.empty()) s += ", " + std::to_string(m.texts.size()) + " texts";
  if (!m.users.empty()) s += ", " + std::to_string(m.users.size()) + " users";
  if (!m.groups.empty()) s += ", " + std::to_string(m.groups.size()) + " groups";
  if (!m.bytes.empty()) s += ", " + std::to_string(m.bytes.size()) + " bytes";
  return s;
}

} // namespace icqconform
