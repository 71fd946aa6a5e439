/*
 * Keeps the bounds of each operation's fields in one table and checks messages against it.
 * HasValidShape finds a message's row through ShapeOf, compares the counts of its fields with that
 * row, and checks a notification further with ArgKindOf, which ties the known notification numbers
 * to the one kind of argument they carry. The Make functions build a greeting and plain replies
 * with their integers in a fixed order.
 */
#include "icqproto/Message.h"

#include <ICQAPINotifications.h>

namespace icqproto {

namespace {

// Replies carry whatever the request asks for, so their bounds are the union of all; the
// library checks a reply's fields against the call it made.
const std::vector<Shape> ShapeTable = {
    // Three integers is version 1's Hello, decoded only so that it can be refused with a reason.
    {Op::Hello, "Hello", 3, 5, 0, 0, false, false, 0},
    {Op::Welcome, "Welcome", 3, 4, 0, 4, false, false, 0},
    {Op::Reply, "Reply", 1, 2, 0, 0, true, true, sizeof(TBSICQAPI_FireWallData)},
    {Op::Subscribe, "Subscribe", 1, 1, 0, 0, false, false, 256},
    {Op::Unsubscribe, "Unsubscribe", 0, 0, 0, 0, false, false, 0},
    {Op::Notify, "Notify", 3, 3, 0, 1, false, false, 0},
    {Op::GetVersion, "GetVersion", 0, 0, 0, 0, false, false, 0},
    {Op::GetFullOwnerData, "GetFullOwnerData", 1, 1, 0, 0, false, false, 0},
    {Op::GetFullUserData, "GetFullUserData", 2, 2, 0, 0, false, false, 0},
    {Op::GetOnlineListDetails, "GetOnlineListDetails", 0, 0, 0, 0, false, false, 0},
    {Op::GetGroupOnlineListDetails, "GetGroupOnlineListDetails", 0, 0, 0, 0, false, false, 0},
    {Op::GetDockingState, "GetDockingState", 0, 0, 0, 0, false, false, 0},
    {Op::GetOnlineListPlacement, "GetOnlineListPlacement", 0, 0, 0, 0, false, false, 0},
    {Op::GetOnlineListType, "GetOnlineListType", 0, 0, 0, 0, false, false, 0},
    {Op::GetWindowHandle, "GetWindowHandle", 0, 0, 0, 0, false, false, 0},
    {Op::GetFirewallSettings, "GetFirewallSettings", 0, 0, 0, 0, false, false, 0},
    {Op::SendMessage, "SendMessage", 1, 1, 1, 1, false, false, 0},
    {Op::SendFile, "SendFile", 1, 1, 1, 1, false, false, 0},
    {Op::SendExternal, "SendExternal", 2, 2, 2, 2, false, false, 0},
    {Op::SetOwnerState, "SetOwnerState", 1, 1, 0, 0, false, false, 0},
    {Op::SetOwnerPhoneState, "SetOwnerPhoneState", 1, 1, 0, 0, false, false, 0},
    {Op::ReplyPart, "ReplyPart", 1, 1, 0, 0, true, true, 0},
};

} // namespace

const std::vector<Shape> &Shapes() {
  return ShapeTable;
}

const Shape *ShapeOf(uint8_t op) {
  // The table is in op order from 1 on, as a test checks.
  if (op == 0 || op > ShapeTable.size()) return nullptr;
  // Op 1 is row 0 and op 22 row 21. Zero and numbers past the table's end were turned away above,
  // so any byte may be passed in; callers must check for null.
  return &ShapeTable[op - 1u];
}

const Shape *ShapeOf(Op op) {
  return ShapeOf(static_cast<uint8_t>(op));
}

// The counts are checked before any field is read by index, so code that runs after this check may
// use the fields that the row's minimum promises.
bool HasValidShape(const Message &m) {
  const Shape *s = ShapeOf(m.op);
  if (!s) return false;
  if (m.ints.size() < s->minInts || m.ints.size() > s->maxInts) return false;
  if (m.texts.size() < s->minTexts || m.texts.size() > s->maxTexts) return false;
  if (!s->users && !m.users.empty()) return false;
  if (!s->groups && !m.groups.empty()) return false;
  if (m.bytes.size() > s->maxBytes) return false;
  // Notify's row demands exactly three integers, so ints[0] (the number) and ints[1] (the kind)
  // exist here.
  if (m.op == Op::Notify) {
    int32_t kind = m.ints[1];
    // Integer and Text are taken as the two ends of ArgKind: a kind added outside them would be
    // refused here.
    if (kind < static_cast<int32_t>(ArgKind::Integer) || kind > static_cast<int32_t>(ArgKind::Text))
      return false;
    // A text must be there exactly when the kind is Text: Text without one is refused, and so is
    // Integer with one.
    if ((kind == static_cast<int32_t>(ArgKind::Text)) != (m.texts.size() == 1)) return false;
    int expected = ArgKindOf(m.ints[0]);
    // A number that ArgKindOf does not know gives -1 and passes with any kind; a known one must
    // match, so FileReceived with an Integer is refused.
    if (expected >= 0 && expected != kind) return false;
  }
  return true;
}

// The answer is an int rather than an ArgKind so that -1 can say that the number is unknown.
// Callers test for >= 0 before they compare.
int ArgKindOf(int number) {
  switch (number) {
  case ICQAPINotify_OnlineListChange:
  case ICQAPINotify_OnlineFullUserDataChange:
  case ICQAPINotify_AppBarStateChange:
  case ICQAPINotify_OwnerChange:
    return static_cast<int>(ArgKind::Integer);
  case ICQAPINotify_OnlinePlacementChange:
  case ICQAPINotify_OwnerFullUserDataChange:
    return static_cast<int>(ArgKind::None);
  case ICQAPINotify_OnlineListHandleChange:
    return static_cast<int>(ArgKind::Handle);
  case ICQAPINotify_FileReceived:
    return static_cast<int>(ArgKind::Text);
  default:
    return -1;
  }
}

Message MakeHello(Role role, uint32_t capabilities) {
  Message m;
  m.op = Op::Hello;
  // Offers the versions from kOldestVersion to kVersion. These five integers are the most that
  // Hello's row allows.
  m.ints = {kMagic, kOldestVersion, kVersion, static_cast<int32_t>(role),
            static_cast<int32_t>(capabilities)};
  return m;
}

Message MakeReply(bool ok) {
  Message m;
  m.op = Op::Reply;
  m.ints = {ok ? 1 : 0};
  return m;
}

Message MakeReply(bool ok, int32_t value) {
  Message m = MakeReply(ok);
  // The value goes behind the ok flag, which fills a reply up to its limit of two integers.
  m.ints.push_back(value);
  return m;
}

} // namespace icqproto
