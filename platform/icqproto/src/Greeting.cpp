/*
 * Settles protocol version, role and capabilities when a connection opens. The connecting side
 * calls Greet, which sends a hello, reads one frame and has ReadWelcome judge it; the listening
 * side passes the hello to AnswerHello, which builds the welcome to send back whether it accepts
 * or refuses. The third integer of a welcome tells the two apart.
 */
#include "icqproto/Greeting.h"

#include "icqproto/Frame.h"

#include <algorithm>
#include <vector>

namespace icqproto {

namespace {

std::string Range(int32_t oldest, int32_t newest) {
  return oldest == newest ? "version " + std::to_string(oldest)
                          : "versions " + std::to_string(oldest) + " to " + std::to_string(newest);
}

// The text goes both to the local caller in why and, in the newer layout, to the peer.
Greeting Refuse(std::string why, bool oldLayout) {
  Greeting g;
  g.why = std::move(why);
  g.welcome.op = Op::Welcome;
  g.welcome.ints = {kMagic, kVersion, 0};
  // A version 1 peer decodes only its own layout: three integers, no text; it learns the
  // server's version from them.
  if (!oldLayout) {
    g.welcome.ints.push_back(0);
    g.welcome.texts = {g.why};
  }
  return g;
}

} // namespace

// Integers are read by fixed index, so first must have had its shape checked, as DecodePayload
// does.
Greeting AnswerHello(const Message &first, const ServerInfo &server, uint32_t granted) {
  if (first.op != Op::Hello || first.ints[0] != kMagic)
    return Refuse("the first message was no greeting of this protocol", false);
  const int32_t oldest = first.ints[1];
  // This comes before any read of ints[3] or ints[4], which a shorter hello lacks.
  if (oldest == 1 || first.ints.size() < 5)
    return Refuse("the peer speaks protocol version 1; this server speaks " +
                      Range(kOldestVersion, kVersion),
                  true);
  const int32_t newest = first.ints[2];
  // The highest version both sides know. If this side spoke 2 to 4, a peer with 3 to 6 would get
  // 4, while one with 5 to 6 would be refused, as 4 is below its oldest.
  const int32_t version = std::min(newest, kVersion);
  if (oldest > newest || version < std::max(oldest, kOldestVersion))
    return Refuse("the peer speaks " + Range(oldest, newest) + "; this server speaks " +
                      Range(kOldestVersion, kVersion),
                  false);
  const int32_t role = first.ints[3];
  if (role != static_cast<int32_t>(Role::Calls) &&
      role != static_cast<int32_t>(Role::Notifications))
    return Refuse("unknown role " + std::to_string(role), false);
  Greeting g;
  g.accepted = true;
  g.role = static_cast<Role>(role);
  g.version = version;
  // Only bits both asked for and granted survive: 6 & 3 gives 2. The welcome reports the result,
  // so both ends hold the same set.
  g.capabilities = static_cast<uint32_t>(first.ints[4]) & granted;
  g.welcome.op = Op::Welcome;
  g.welcome.ints = {kMagic, version, 1, static_cast<int32_t>(g.capabilities)};
  g.welcome.texts = {server.program, server.version, server.account, server.protocol};
  return g;
}

// Fills welcome only on success; each failure sets why instead.
bool ReadWelcome(const Message &m, Welcome &welcome, std::string &why) {
  if (m.op != Op::Welcome || m.ints[0] != kMagic) {
    why = "the server's first message was no welcome of this protocol";
    return false;
  }
  const int32_t version = m.ints[1];
  // Tested before the version range, so that a refusal from a server outside our range still
  // passes on its reason.
  if (m.ints[2] == 0) {
    why = "refused by a server of protocol version " + std::to_string(version) +
          (m.texts.empty() ? std::string() : ": " + m.texts[0]);
    return false;
  }
  if (version < kOldestVersion || version > kVersion) {
    why = "the server picked protocol version " + std::to_string(version) + "; this build speaks " +
          Range(kOldestVersion, kVersion);
    return false;
  }
  // The exact counts make the fixed indexes below valid.
  if (m.ints.size() != 4 || m.texts.size() != 4) {
    why = "a malformed welcome";
    return false;
  }
  welcome.version = version;
  welcome.capabilities = static_cast<uint32_t>(m.ints[3]);
  welcome.server = {m.texts[0], m.texts[1], m.texts[2], m.texts[3]};
  return true;
}

bool Greet(const WriteAll &write, const ReadExactly &read, Role role, Welcome &welcome,
           std::string &why, uint32_t capabilities) {
  const std::vector<uint8_t> hello = EncodeFrame(MakeHello(role, capabilities));
  uint8_t header[kHeaderSize];
  uint32_t length = 0;
  if (!write(hello.data(), hello.size()) || !read(header, sizeof(header))) {
    why = "the connection failed during the greeting";
    return false;
  }
  // The length is checked before it sizes the payload buffer, so a bad header cannot ask for a
  // huge allocation.
  if (ReadHeader(header, length) != Status::Ok) {
    why = "the server's welcome is too large";
    return false;
  }
  std::vector<uint8_t> payload(length);
  if (!read(payload.data(), payload.size())) {
    why = "the connection failed during the greeting";
    return false;
  }
  Message m;
  // A length of 0 passes the header check and is turned down here as an empty frame.
  const Status s = DecodePayload(payload.data(), payload.size(), m);
  if (s != Status::Ok) {
    why = std::string("the server's welcome: ") + StatusName(s);
    return false;
  }
  return ReadWelcome(m, welcome, why);
}

} // namespace icqproto
