// The messages that the stand-in client API library and the simulated client exchange, and
// the shape that each kind of message must have.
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
inline constexpr int32_t kVersion = 1;

enum class Op : uint8_t {
  Hello = 1,   // ints: magic, version, role [, raw request size, raw reply size]
  Welcome,     // ints: magic, version, accepted
  Reply,       // ints: result [, value]; users, groups or bytes as the request asks
  Subscribe,   // ints: API version; bytes: the notification numbers
  Unsubscribe, // nothing
  Notify,      // ints: number, argument kind, integer or handle value; texts: [text]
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
  Raw = 2,           // fixed-size byte ping-pong, for measuring the transport alone
};

// How a notification's argument is passed to the installed function.
enum class ArgKind : int32_t { Integer = 0, None = 1, Handle = 2, Text = 3 };

struct Group {
  char name[50] = {};
  std::vector<TBSICQAPI_User> users;
};

struct Message {
  Op op = Op::GetVersion;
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

Message MakeHello(Role role, int32_t rawRequest = 0, int32_t rawReply = 0);
Message MakeWelcome(bool accepted);
Message MakeReply(bool ok);
Message MakeReply(bool ok, int32_t value);

// True when hello is a Hello of this protocol's magic and version.
bool IsCompatibleHello(const Message &hello);

} // namespace icqproto
