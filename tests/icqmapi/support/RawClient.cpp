/*
 * Turns messages into frames for sending and cuts the received bytes back into messages. Bytes
 * gather in buffer_ across calls, so whatever arrives behind one frame stays there for the next
 * Read, while HungUp throws it away.
 */
#include "support/RawClient.h"

#include <icqproto/Frame.h>

namespace icqtest {

bool RawClient::Write(const icqproto::Message &m) {
  return Write(icqproto::EncodeFrame(m));
}

bool RawClient::Read(icqproto::Message &m, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::size_t used = 0;
    // Decoding comes before the clock is looked at, so a whole frame already in buffer_ is
    // returned even with a timeout of zero.
    const icqproto::Status s = icqproto::DecodeFrame(buffer_.data(), buffer_.size(), m, used);
    if (s == icqproto::Status::Ok) {
      buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(used));
      return true;
    }
    if (s != icqproto::Status::NeedMore) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0 || Fill(left) != Got::Data) return false;
  }
}

bool RawClient::HungUp(std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // Data does not count as a hang-up: it is dropped, and the wait goes on with the time left.
    buffer_.clear();
    const Got got = Fill(left);
    if (got != Got::Data) return got == Got::HangUp;
  }
}

bool RawClient::Greet(icqproto::Role role) {
  icqproto::Message welcome;
  return Write(icqproto::MakeHello(role)) && Read(welcome) && welcome.op == icqproto::Op::Welcome &&
         welcome.ints.size() == 4 && welcome.ints[2] == 1;
}

} // namespace icqtest
