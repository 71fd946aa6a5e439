#include "Greeting.h"

#include "ServerConnection.h"

#include <icqproto/Frame.h>
#include <icqproto/Greeting.h>
#include <icqproto/Message.h>

namespace icqctl {

namespace {

// Takes from an accepting welcome what it says of the server: the program and its version,
// and for a server that stands for an account elsewhere, the account and the protocol it
// speaks there (docs/protocol.md, "Greeting").
void Describe(const icqproto::Welcome &welcome, Greeting &g) {
  g.protocol = welcome.version;
  g.accepted = true;
  g.about = {{"program", welcome.server.program}, {"version", welcome.server.version}};
  if (welcome.server.account.empty()) return;
  g.about.emplace_back("account", welcome.server.account);
  g.about.emplace_back("network", welcome.server.protocol);
}

} // namespace

Greeting GreetServer(const std::string &path) {
  Greeting g;
  std::unique_ptr<ServerConnection> connection = ServerConnection::Open(path, g.why);
  if (!connection) return g;
  const std::vector<uint8_t> hello =
      icqproto::EncodeFrame(icqproto::MakeHello(icqproto::Role::Calls));
  uint8_t header[icqproto::kHeaderSize];
  if (!connection->Write(hello.data(), hello.size(), g.why) ||
      !connection->Read(header, sizeof(header), g.why))
    return g;
  uint32_t length = 0;
  if (icqproto::ReadHeader(header, length) != icqproto::Status::Ok) {
    g.why = "it answered with a frame of " + std::to_string(icqproto::LoadU32(header)) +
            " bytes, more than the protocol allows";
    return g;
  }
  std::vector<uint8_t> payload(length);
  if (!connection->Read(payload.data(), payload.size(), g.why)) return g;
  icqproto::Message welcome;
  const icqproto::Status status = icqproto::DecodePayload(payload.data(), payload.size(), welcome);
  if (status != icqproto::Status::Ok) {
    g.why = std::string("its answer is no frame of this protocol (") +
            icqproto::StatusName(status) + ")";
    return g;
  }
  if (welcome.op != icqproto::Op::Welcome || welcome.ints[0] != icqproto::kMagic) {
    g.why = "it answered the greeting with something other than a welcome";
    return g;
  }
  if (welcome.ints[2] == 0) {
    g.answered = true;
    g.protocol = welcome.ints[1];
    if (!welcome.texts.empty()) g.refusal = welcome.texts[0];
    return g;
  }
  icqproto::Welcome accepted;
  if (!icqproto::ReadWelcome(welcome, accepted, g.why)) return g;
  g.answered = true;
  Describe(accepted, g);
  return g;
}

} // namespace icqctl
