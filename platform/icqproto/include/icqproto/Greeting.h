// The greeting that opens every connection: the client's Hello with the versions it speaks,
// its role and the capabilities it asks for; the server's Welcome with the version picked, the
// capabilities granted and who the server is, or a refusal with its reason. docs/protocol.md,
// "Greeting" and "Versions", is the contract. No I/O: servers pass a Hello in and send the
// Welcome that comes out; Greet does both ends' reading and writing through the caller's
// functions.
#pragma once

#include "icqproto/Message.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace icqproto {

// Who serves the connection, as the Welcome names it: the program and its version, and for a
// server that stands for an account elsewhere, the account and the protocol it speaks there
// (empty for icqsim).
struct ServerInfo {
  std::string program;
  std::string version;
  std::string account;
  std::string protocol;
};

// What a server makes of the first message of a connection.
struct Greeting {
  bool accepted = false;
  Role role = Role::Calls;
  int32_t version = 0;       // the version picked
  uint32_t capabilities = 0; // those asked for and granted
  // On refusal, the reason, which the Welcome carries to the peer too.
  std::string why;
  Message welcome; // the answer to send, either way
};

// The answer to first, a connection's first message, from a server that grants granted.
Greeting AnswerHello(const Message &first, const ServerInfo &server,
                     uint32_t granted = kServerCapabilities);

// What a client learns from an accepting Welcome.
struct Welcome {
  int32_t version = 0;
  uint32_t capabilities = 0;
  ServerInfo server;
};

// False, with why, when m is no Welcome of this protocol, is malformed, picks a version this
// build does not speak, or refuses (why then gives the server's reason and version).
bool ReadWelcome(const Message &m, Welcome &welcome, std::string &why);

// Writes all of size bytes, or reads exactly size bytes; false when the stream fails.
using WriteAll = std::function<bool(const uint8_t *data, std::size_t size)>;
using ReadExactly = std::function<bool(uint8_t *data, std::size_t size)>;

// A client's whole greeting over any byte stream, for tools that want to say what they talk
// to: sends a Hello for role asking for capabilities, reads one frame and fills welcome from
// it. False, with why, when the stream fails, the frame is malformed, or ReadWelcome refuses.
//
//   icqproto::Welcome w;
//   std::string why;
//   if (icqproto::Greet(write, read, icqproto::Role::Calls, w, why))
//     std::cout << w.server.program << " " << w.server.version << " " << w.server.account;
bool Greet(const WriteAll &write, const ReadExactly &read, Role role, Welcome &welcome,
           std::string &why, uint32_t capabilities = 0);

} // namespace icqproto
