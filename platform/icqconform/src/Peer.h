// One connection to the server under test, in frames: what the kit sends and what it makes of
// what comes back. Nothing here judges the server; the checks do.
#pragma once

#include "Transport.h"

#include <icqproto/Frame.h>
#include <icqproto/Message.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace icqconform {

using namespace std::chrono_literals;

enum class Got {
  Frame,     // a frame that decodes
  Timeout,   // nothing whole within the time
  Closed,    // the server hung up (after what it had sent, if anything)
  Malformed, // a frame that does not decode; detail says how
};

const char *GotName(Got g);

class Peer {
public:
  // Connects, waiting as long as the server may take to start listening.
  bool Open(const std::string &path, std::chrono::milliseconds wait, std::string &why);
  bool Send(const icqproto::Message &m);
  bool SendBytes(const std::vector<uint8_t> &bytes);
  // The next frame within timeout. size is the frame's size on the wire.
  Got Receive(icqproto::Message &m, std::chrono::milliseconds timeout);
  // The server's greeting: Hello for role, with capabilities and a version range; the
  // Welcome, decoded, in welcome.
  Got Hello(icqproto::Role role, uint32_t capabilities, icqproto::Message &welcome,
            int32_t oldest = icqproto::kOldestVersion, int32_t newest = icqproto::kVersion,
            std::chrono::milliseconds timeout = 5s);
  // Waits for the server to hang up with nothing more sent: Closed, Frame when something came
  // first, Timeout when the connection stays.
  Got WaitForClose(std::chrono::milliseconds timeout);
  void Close() { transport_.Close(); }

  std::size_t LastSize() const { return lastSize_; }
  const std::string &Detail() const { return detail_; }

private:
  Transport transport_;
  std::vector<uint8_t> in_;
  std::size_t lastSize_ = 0;
  std::string detail_;
};

// A frame as it stands, for a report: its kind, number and fields in brief.
std::string Describe(const icqproto::Message &m);

} // namespace icqconform
