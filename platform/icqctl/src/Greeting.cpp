/*
 * Exchanges one hello and one welcome with a server and returns the outcome as a Greeting.
 * GreetServer opens the connection, sends the encoded hello, reads the fixed-size header and then
 * as many payload bytes as it announces, and decodes them. Each early return leaves answered
 * false, with why for the reason; a welcome with the right magic sets it and lets Describe copy
 * the details.
 */
#include "Greeting.h"

#include "ServerConnection.h"

#include <icqproto/Frame.h>
#include <icqproto/Message.h>

#include <iterator>

namespace icqctl {

namespace {

// The names of the texts a welcome may carry about the server, in their order.
const char *const kAboutNames[] = {"program", "version", "account"};

// Takes from the welcome what it says of the server.
void Describe(const icqproto::Message &welcome, Greeting &g) {
  g.protocol = welcome.ints[1];
  g.accepted = welcome.ints[2] != 0;
  for (std::size_t i = 0; i < welcome.texts.size() && i < std::size(kAboutNames); ++i)
    g.about.emplace_back(kAboutNames[i], welcome.texts[i]);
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
  // Judges the announced length before a buffer of that size is allocated.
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
  // A server that refuses this version has answered too; the refusal shows only in accepted.
  g.answered = true;
  Describe(welcome, g);
  return g;
}

} // namespace icqctl
