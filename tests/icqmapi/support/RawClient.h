// A client of icqsim that speaks the frames itself, on a Unix socket or a named pipe, for the
// tests that need to see what the server does with each connection.
#pragma once

#include <icqproto/Message.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace icqtest {

class RawClient {
public:
  // Connects to the socket or pipe at address; Connected() tells whether that worked.
  explicit RawClient(const std::string &address);
  ~RawClient();
  RawClient(const RawClient &) = delete;
  RawClient &operator=(const RawClient &) = delete;

  bool Connected() const;
  // Writes bytes whole; false when the server is gone.
  bool Write(const std::vector<uint8_t> &bytes);
  bool Write(const icqproto::Message &m);
  // Reads the next whole frame; false when the server hangs up, the frame is malformed or the
  // timeout passes first.
  bool Read(icqproto::Message &m, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Whether the server hung up (reading nothing more) within the timeout.
  bool HungUp(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Sends a Hello for role and reads the Welcome: whether the server accepted.
  bool Greet(icqproto::Role role);
  // Hangs up.
  void Close();

private:
  enum class Got { Data, HangUp, Nothing };
  // Reads what arrives within the timeout into buffer_.
  Got Fill(std::chrono::milliseconds timeout);

  struct Native;
  std::unique_ptr<Native> native_;
  std::vector<uint8_t> buffer_;
};

} // namespace icqtest
