#include <icqproto/Frame.h>
#include <icqproto/ListParts.h>

#include <algorithm>
#include <cstring>

namespace icqproto {

namespace {

constexpr std::size_t kUserSize = sizeof(TBSICQAPI_User);
// A group's name and its member count.
constexpr std::size_t kGroupSize = sizeof(Group::name) + 4;

Message Part(bool continues) {
  Message part;
  part.op = Op::ReplyPart;
  part.ints = {continues ? 1 : 0};
  return part;
}

// Appends a frame of op with the one integer result and users [from, to): the frame without
// records as AppendFrame makes it, with the records after its user count.
void AppendRecords(Op op, int32_t result, const TBSICQAPI_User *const *from,
                   const TBSICQAPI_User *const *to, std::vector<uint8_t> &out) {
  Message m;
  m.op = op;
  m.ints = {result};
  const std::size_t at = out.size();
  AppendFrame(m, out);
  if (from == to) return;
  // It ends in the user count, the group count and the bytes' count, all 0: the records go
  // between the first two.
  constexpr std::size_t kTrailer = 8;
  out.resize(out.size() - kTrailer);
  for (const TBSICQAPI_User *const *u = from; u != to; ++u) {
    const auto *bytes = reinterpret_cast<const uint8_t *>(*u);
    out.insert(out.end(), bytes, bytes + kUserSize);
  }
  out.insert(out.end(), kTrailer, 0);
  const auto count = static_cast<std::size_t>(to - from);
  StoreU32(out.data() + at, static_cast<uint32_t>(LoadU32(out.data() + at) + count * kUserSize));
  StoreU32(out.data() + at + kHeaderSize + UserCountOffset(1), static_cast<uint32_t>(count));
}

} // namespace

// Measured by encoding an empty part rather than by adding up field sizes, so it follows changes
// in the layout. That payload is 19 bytes, which leaves 8388589 for records.
std::size_t RecordBudget() {
  static const std::size_t budget = [] {
    Message empty = Part(false);
    return kMaxPayload - (EncodeFrame(empty).size() - kHeaderSize);
  }();
  return budget;
}

void SplitUserList(std::vector<TBSICQAPI_User> users, const MessageSink &send, std::size_t budget) {
  // At least one user per message, even for a tiny budget; a step of zero would keep the loop
  // below from ending. Five users at two per message go out as 2, 2 and 1, then the closing Reply.
  const std::size_t perFrame = std::max<std::size_t>(1, budget / kUserSize);
  if (users.size() <= perFrame) {
    Message reply = MakeReply(true);
    reply.users = std::move(users);
    send(reply);
    return;
  }
  Message part = Part(false);
  for (std::size_t from = 0; from < users.size(); from += perFrame) {
    const std::size_t to = std::min(users.size(), from + perFrame);
    part.users.assign(users.begin() + static_cast<std::ptrdiff_t>(from),
                      users.begin() + static_cast<std::ptrdiff_t>(to));
    send(part);
  }
  send(MakeReply(true));
}

void AppendUserList(const std::vector<const TBSICQAPI_User *> &users, std::vector<uint8_t> &out,
                    std::size_t budget) {
  const std::size_t perFrame = std::max<std::size_t>(1, budget / kUserSize);
  const TBSICQAPI_User *const *first = users.data();
  const std::size_t n = users.size();
  // Room for every frame at once, so that the buffer grows at most once: each is the frame of
  // one integer and nothing else (ending in three counts of 4 bytes), and its records.
  const std::size_t frame = kHeaderSize + UserCountOffset(1) + 3 * sizeof(uint32_t);
  const std::size_t frames = n <= perFrame ? 1 : (n + perFrame - 1) / perFrame + 1;
  out.reserve(out.size() + n * kUserSize + frames * frame);
  if (n <= perFrame) {
    AppendRecords(Op::Reply, 1, first, first + n, out);
    return;
  }
  for (std::size_t from = 0; from < n; from += perFrame)
    AppendRecords(Op::ReplyPart, 0, first + from, first + std::min(n, from + perFrame), out);
  AppendRecords(Op::Reply, 1, first, first, out);
}

void SplitGroupList(std::vector<Group> groups, const MessageSink &send, std::size_t budget) {
  std::size_t total = 0;
  for (const Group &g : groups)
    total += kGroupSize + g.users.size() * kUserSize;
  if (total <= budget) {
    Message reply = MakeReply(true);
    reply.groups = std::move(groups);
    send(reply);
    return;
  }
  // Room for a group's name and one member in every part.
  budget = std::max(budget, kGroupSize + kUserSize);
  Message part = Part(false);
  std::size_t used = 0;
  auto flush = [&](bool continues) {
    send(part);
    part = Part(continues);
    used = 0;
  };
  for (const Group &g : groups) {
    // Room for the name and one member, or the whole of an empty group.
    if (used + kGroupSize + (g.users.empty() ? 0 : kUserSize) > budget) flush(false);
    std::size_t next = 0;
    for (;;) {
      // The check before the loop, or the flush after a full piece, guarantees room for the name,
      // so the subtraction cannot wrap. With room for three members, a group of five gives a piece
      // of 3, then one of 2 in a part marked as continuing.
      const std::size_t take =
          std::min(g.users.size() - next, (budget - used - kGroupSize) / kUserSize);
      Group piece;
      std::memcpy(piece.name, g.name, sizeof(piece.name));
      piece.users.assign(g.users.begin() + static_cast<std::ptrdiff_t>(next),
                         g.users.begin() + static_cast<std::ptrdiff_t>(next + take));
      part.groups.push_back(std::move(piece));
      used += kGroupSize + take * kUserSize;
      next += take;
      if (next == g.users.size()) break;
      flush(true);
    }
  }
  if (!part.groups.empty()) send(part);
  send(MakeReply(true));
}

} // namespace icqproto
