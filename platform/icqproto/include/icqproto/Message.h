// The messages that the stand-in client API library and its servers exchange, and the shape
// that each kind of message must have. docs/protocol.md is the contract: sections "Messages"
// and "Greeting" there say what each field means.
#pragma once

#include <ICQAPIData.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace icqproto {

// Sent first on every connection, both ways, so that a peer of another protocol is refused
// before anything else is read.
inline constexpr int32_t kMagic = 0x53514349; // "ICQS"
// The versions this build speaks, oldest and newest (docs/protocol.md, "Versions").
inline constexpr int32_t kOldestVersion = 2;
inline constexpr int32_t kVersion = 2;

enum class Op : uint8_t {
  // The greeting's two kinds carry no number field, and keep their layout in every version.
  Hello = 1,   // ints: magic, oldest version, newest version, role, capabilities
  Welcome,     // ints: magic, version, accepted [, capabilities]; texts: the server or a reason
  Reply,       // ints: result [, value]; users, groups or bytes as the request asks
  Subscribe,   // ints: API version; bytes: the notification numbers
  Unsubscribe, // nothing
  // ints: number, argument kind, integer or handle value; texts: [text]. Its frame's number
  // field is the notification's sequence number when the greeting asked for it, else 0.
  Notify,
  GetVersion,
  GetFullOwnerData, // ints: version
  GetFullUserData,  // ints: UIN, version
  GetOnlineListDetails,
  GetGroupOnlineListDetails,
  GetDockingState,
  GetOnlineListPlacement,
  GetOnlineListType,
  GetWindowHandle,
  GetFirewallSettings,
  SendMessage,        // ints: UIN; texts: text
  SendFile,           // ints: UIN; texts: file list
  SendExternal,       // ints: UIN, flag; texts: text1, text2
  SetOwnerState,      // ints: state
  SetOwnerPhoneState, // ints: state
  // ints: 1 when its first group continues the last group of the part before, else 0;
  // users or groups. A list too long for one frame travels as ReplyPart frames followed by a
  // Reply that carries only the result; a list that fits comes in its Reply alone.
  ReplyPart,
};

// What a connection is for, announced in its Hello.
enum class Role : int32_t {
  Calls = 0,         // requests and their replies
  Notifications = 1, // one Subscribe, then notifications pushed by the client
};

// What a peer may ask for in its Hello, one bit each; the Welcome gives those granted.
enum Capability : uint32_t {
  // Notify frames carry the server's sequence number of each notification, and the reply to
  // Subscribe the number of the latest one pushed so far (docs/protocol.md, "Notifications").
  kNotificationSequence = 1u << 0,
};
// Every capability that this build's servers grant.
inline constexpr uint32_t kServerCapabilities = kNotificationSequence;

// How a notification's argument is passed to the installed function.
enum class ArgKind : int32_t { Integer = 0, None = 1, Handle = 2, Text = 3 };

struct Group {
  char name[50] = {};
  std::vector<TBSICQAPI_User> users;
};

struct Message {
  Op op = Op::GetVersion;
  // A request's number, which its reply and each of the reply's parts echo; a notification's
  // sequence number. Not on the wire for Hello and Welcome.
  uint32_t number = 0;
  std::vector<int32_t> ints;
  std::vector<std::string> texts;
  std::vector<TBSICQAPI_User> users;
  std::vector<Group> groups;
  std::vector<uint8_t> bytes;
};

// The bounds that a message of one kind must keep; decoding rejects anything outside them.
struct Shape {
  Op op;
  const char *name;
  uint8_t minInts, maxInts;
  uint8_t minTexts, maxTexts;
  bool users;  // may carry user records
  bool groups; // may carry groups
  uint32_t maxBytes;
};

// The shape of op, or null for a number that is no op.
const Shape *ShapeOf(Op op);
const Shape *ShapeOf(uint8_t op);

// Every shape, in op order.
const std::vector<Shape> &Shapes();

// True when m keeps the bounds of its kind.
bool HasValidShape(const Message &m);

// The argument kind that belongs to a notification number, or -1 for a number of no known
// shape (which then travels with the kind its sender gives).
int ArgKindOf(int number);

// Whether frames of op carry a number field.
inline bool IsNumbered(Op op) {
  return op != Op::Hello && op != Op::Welcome;
}

// Whether op is one of the requests of a calls connection.
inline bool IsRequest(Op op) {
  return op >= Op::GetVersion && op <= Op::SetOwnerPhoneState;
}

Message MakeHello(Role role, uint32_t capabilities = 0);
Message MakeReply(bool ok);
Message MakeReply(bool ok, int32_t value);

} // namespace icqproto
