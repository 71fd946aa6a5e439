// The request-and-reply calls of the client API. Each writes its out-arguments only after a
// complete, well-formed reply that reports success.
#include "CallChannel.h"
#include "ThreadLists.h"

#include <ICQAPICalls.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

using icqmapi::Transact;
using icqproto::Message;
using icqproto::Op;

namespace {

// Fills in just the operation, integers and texts; a request built here carries no users, groups
// or bytes.
Message Request(Op op, std::vector<int32_t> ints = {}, std::vector<std::string> texts = {}) {
  Message m;
  m.op = op;
  m.ints = std::move(ints);
  m.texts = std::move(texts);
  return m;
}

// For replies that Transact has accepted. A reply reporting failure holds this one integer and
// nothing more is promised, so test it before reading ints[1], users or bytes.
bool Succeeded(const Message &reply) {
  return reply.ints[0] != 0;
}

// The shape counts the result itself: a reply with the integers 1 and 7 fits WithValue, while a
// lone 1 is refused. A lone 0, the client's failure, passes either shape and is caught by
// Succeeded.
const icqmapi::ReplyShape WithValue{2};
const icqmapi::ReplyShape WithUser{1, 1};

// Returns the client's own nonzero result rather than TRUE, so callers should test for nonzero.
BOOL SimpleCall(const Message &request) {
  Message reply;
  if (!Transact(request, reply) || !Succeeded(reply)) return FALSE;
  return reply.ints[0];
}

BOOL QueryInt(Op op, int *out) {
  if (!out) return FALSE;
  Message reply;
  if (!Transact(Request(op), reply, WithValue) || !Succeeded(reply)) return FALSE;
  *out = reply.ints[1];
  return reply.ints[0];
}

// The most records (users and groups together) that one list may bring: far beyond any
// contact list, and few enough that a peer sending parts without end cannot take all the
// memory there is.
constexpr std::size_t kMaxListRecords = 1000000;

// Gathers the parts of a long list; a list that fits one frame comes in its reply instead.
struct Assembly {
  bool parted = false;
  std::size_t records = 0;

  // Counts one part in, or refuses it. Comparing with what is left avoids an overflowing sum: with
  // 999990 records held, 10 more are taken and 11 are refused. Empty parts are refused too, as
  // they would let a list go on without ever nearing the limit.
  bool Take(std::size_t more) {
    if (more == 0 || more > kMaxListRecords - records) return false;
    records += more;
    parted = true;
    return true;
  }
};

// Compares the whole fixed-size array, including bytes after a terminator, so two names that print
// alike can still differ.
bool SameName(const icqproto::Group &a, const icqproto::Group &b) {
  return std::memcmp(a.name, b.name, sizeof(a.name)) == 0;
}

} // namespace

extern "C" {

BOOL ICQAPI_CALL ICQAPICall_GetVersion(int *version) {
  return QueryInt(Op::GetVersion, version);
}

BOOL ICQAPI_CALL ICQAPICall_GetFullOwnerData(TBSICQAPI_User **user, int version) {
  if (!user) return FALSE;
  Message reply;
  if (!Transact(Request(Op::GetFullOwnerData, {version}), reply, WithUser) || !Succeeded(reply))
    return FALSE;
  // Allocated with malloc because ICQAPIUtil_FreeUser releases it with free. The caller owns the
  // record from here on.
  auto *record = static_cast<TBSICQAPI_User *>(std::malloc(sizeof(TBSICQAPI_User)));
  if (!record) return FALSE;
  std::memcpy(record, &reply.users[0], sizeof(TBSICQAPI_User));
  *user = record;
  return reply.ints[0];
}

// The record is both input and output: its UIN selects the contact, and the whole record is
// overwritten on success.
BOOL ICQAPI_CALL ICQAPICall_GetFullUserData(TBSICQAPI_User *user, int version) {
  if (!user) return FALSE;
  Message reply;
  if (!Transact(Request(Op::GetFullUserData, {user->UIN, version}), reply, WithUser) ||
      !Succeeded(reply))
    return FALSE;
  std::memcpy(user, &reply.users[0], sizeof(TBSICQAPI_User));
  return reply.ints[0];
}

// Meant for the record from ICQAPICall_GetFullOwnerData. The arrays of the list calls belong to
// per-thread vectors and must not be passed here. Null is harmless.
void ICQAPI_CALL ICQAPIUtil_FreeUser(TBSICQAPI_User *user) {
  std::free(user);
}

// The array handed out stays owned by this thread's lists, so the caller must not free it, and
// later calls on the same thread reuse its storage.
BOOL ICQAPI_CALL ICQAPICall_GetOnlineListDetails(int *count, TBSICQAPI_User **users) {
  if (!count || !users) return FALSE;
  icqmapi::ThreadLists &lists = icqmapi::ListsOfThisThread();
  Message &reply = lists.onlineReply;
  icqmapi::UserArray &received = lists.onlineReceived;
  received.clear();
  Assembly list;
  std::size_t taken = 0;
  auto part = [&](Message &p) {
    // The records of a part are already in received when this runs, so its size is the growth
    // since the last part: after parts of 300 and 200, the second counts 500 - 300 = 200.
    if (p.ints[0] != 0 || !p.groups.empty() || !list.Take(received.size() - taken)) return false;
    taken = received.size();
    return true;
  };
  if (!Transact(Request(Op::GetOnlineListDetails), reply, {1, -1}, part, &received) ||
      !Succeeded(reply))
    return FALSE;
  icqmapi::UserArray &onlineUsers = lists.onlineUsers;
  // Swapping only after success leaves the earlier list intact when a call fails. The old storage
  // becomes the buffer for the next call.
  onlineUsers.swap(received);
  *count = static_cast<int>(onlineUsers.size());
  *users = onlineUsers.empty() ? nullptr : onlineUsers.data();
  return reply.ints[0];
}

BOOL ICQAPI_CALL ICQAPICall_GetGroupOnlineListDetails(int *count, TBSICQAPI_Group **groups) {
  if (!count || !groups) return FALSE;
  Message reply;
  std::vector<icqproto::Group> assembled;
  Assembly list;
  auto part = [&](Message &p) {
    // The integer says whether the first group continues the previous part's last one (1) or is
    // new (0). At least one group is required, because the first is dereferenced below.
    if (p.ints[0] < 0 || p.ints[0] > 1 || !p.users.empty() || p.groups.empty()) return false;
    // Groups count as records as well as their members, so two groups with 3 and 0 users make 5.
    std::size_t records = p.groups.size();
    for (const icqproto::Group &g : p.groups)
      records += g.users.size();
    if (!list.Take(records)) return false;
    auto g = p.groups.begin();
    // A group too long for one part goes on in the next, under the same name.
    if (p.ints[0] == 1) {
      if (assembled.empty() || !SameName(assembled.back(), *g)) return false;
      std::vector<TBSICQAPI_User> &members = assembled.back().users;
      members.insert(members.end(), g->users.begin(), g->users.end());
      ++g;
    }
    for (; g != p.groups.end(); ++g)
      assembled.push_back(std::move(*g));
    return true;
  };
  if (!Transact(Request(Op::GetGroupOnlineListDetails), reply, {1, 0, true}, part) ||
      !Succeeded(reply))
    return FALSE;
  // A short list arrives whole in the closing reply. After parts, that reply is accepted only
  // without groups, so there is exactly one source.
  std::vector<icqproto::Group> &received = list.parted ? assembled : reply.groups;
  icqmapi::ThreadLists &lists = icqmapi::ListsOfThisThread();
  std::vector<std::vector<TBSICQAPI_User>> &groupMembers = lists.groupMembers;
  std::vector<TBSICQAPI_Group> &groupRecords = lists.groupRecords;
  // From here on the groups this thread got earlier are invalid; a failed call returns before this
  // point.
  groupMembers.clear();
  groupMembers.reserve(received.size());
  groupRecords.assign(received.size(), TBSICQAPI_Group{});
  for (std::size_t i = 0; i < received.size(); ++i) {
    icqproto::Group &g = received[i];
    TBSICQAPI_Group &record = groupRecords[i];
    std::memcpy(record.Name, g.name, sizeof(record.Name));
    record.Count = static_cast<int32_t>(g.users.size());
    // The size must be read before this move empties g.users. The member pointer is then taken
    // from the vector that keeps the storage alive.
    groupMembers.push_back(std::move(g.users));
    record.Users = groupMembers.back().empty() ? nullptr : groupMembers.back().data();
  }
  *count = static_cast<int>(groupRecords.size());
  *groups = groupRecords.empty() ? nullptr : groupRecords.data();
  return reply.ints[0];
}

BOOL ICQAPI_CALL ICQAPICall_GetDockingState(int *state) {
  return QueryInt(Op::GetDockingState, state);
}

BOOL ICQAPI_CALL ICQAPICall_GetOnlineListPlacement(int *placement) {
  return QueryInt(Op::GetOnlineListPlacement, placement);
}

BOOL ICQAPI_CALL ICQAPICall_GetOnlineListType(int *type) {
  return QueryInt(Op::GetOnlineListType, type);
}

BOOL ICQAPI_CALL ICQAPICall_GetWindowHandle(HWND *window) {
  if (!window) return FALSE;
  // Left unset on purpose: it is read only when QueryInt succeeds, which is when it has been
  // written.
  int value;
  BOOL ok = QueryInt(Op::GetWindowHandle, &value);
  // Handles travel as their 32-bit value, as on the client's own platform.
  if (ok) *window = reinterpret_cast<HWND>(static_cast<uintptr_t>(static_cast<uint32_t>(value)));
  return ok;
}

BOOL ICQAPI_CALL ICQAPICall_GetFirewallSettings(TBSICQAPI_FireWallData *data) {
  if (!data) return FALSE;
  Message reply;
  // The shape demands exactly as many bytes as data->Data holds, so the copy below cannot read
  // past the reply.
  if (!Transact(Request(Op::GetFirewallSettings), reply, {1, 0, false, sizeof(data->Data)}) ||
      !Succeeded(reply))
    return FALSE;
  std::memcpy(data->Data, reply.bytes.data(), sizeof(data->Data));
  return reply.ints[0];
}

BOOL ICQAPI_CALL ICQAPICall_SendMessage(int uin, const char *text) {
  // Checked first because building a std::string from a null pointer is undefined.
  if (!text) return FALSE;
  return SimpleCall(Request(Op::SendMessage, {uin}, {text}));
}

BOOL ICQAPI_CALL ICQAPICall_SendFile(int uin, const char *files) {
  if (!files) return FALSE;
  return SimpleCall(Request(Op::SendFile, {uin}, {files}));
}

BOOL ICQAPI_CALL ICQAPICall_SendExternal(int uin, const char *text1, const char *text2, BOOL flag) {
  if (!text1 || !text2) return FALSE;
  return SimpleCall(Request(Op::SendExternal, {uin, flag}, {text1, text2}));
}

BOOL ICQAPI_CALL ICQAPICall_SetOwnerState(int state) {
  return SimpleCall(Request(Op::SetOwnerState, {state}));
}

BOOL ICQAPI_CALL ICQAPICall_SetOwnerPhoneState(int state) {
  return SimpleCall(Request(Op::SetOwnerPhoneState, {state}));
}

} // extern "C"
