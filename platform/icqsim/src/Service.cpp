#include "Service.h"

#include "Text.h"

#include <icqproto/Frame.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_map>

namespace icqsim {

using icqproto::Message;
using icqproto::Op;

namespace {

constexpr std::size_t kUserSize = sizeof(TBSICQAPI_User);
// A group's name and its member count.
constexpr std::size_t kGroupSize = sizeof(icqproto::Group::name) + 4;

// The payload that records may fill in a reply or a part, both of which carry one integer.
std::size_t RecordBudget() {
  static const std::size_t budget = [] {
    Message empty;
    empty.op = Op::ReplyPart;
    empty.ints = {0};
    return icqproto::kMaxPayload - (icqproto::EncodeFrame(empty).size() - icqproto::kHeaderSize);
  }();
  return budget;
}

Message Part(bool continues) {
  Message part;
  part.op = Op::ReplyPart;
  part.ints = {continues ? 1 : 0};
  return part;
}

icqproto::Group NamedGroup(const std::string &name) {
  icqproto::Group group;
  std::memcpy(group.name, name.data(), std::min(name.size(), sizeof(group.name)));
  return group;
}

} // namespace

bool Service::IsRequest(Op op) {
  return op >= Op::GetVersion && op <= Op::SetOwnerPhoneState;
}

const Service::Frames &Service::Encoded(Kept &kept, void (Service::*build)(const Send &)) {
  if (kept.frames && kept.changes == state_.changes) return kept.frames;
  auto frames = std::make_shared<std::vector<uint8_t>>();
  bool fits = true;
  (this->*build)([&](const Message &m) { fits = fits && icqproto::AppendFrame(m, *frames); });
  kept.changes = state_.changes;
  kept.frames = fits ? std::move(frames) : nullptr;
  return kept.frames;
}

void Service::Answer(const Message &request, const Send &send, const SendFrames &sendFrames) {
  Message &reply = reply_;
  // The reply is reused from call to call, so that long lists keep their storage.
  reply.op = Op::Reply;
  reply.ints = {1};
  reply.texts.clear();
  reply.users.clear();
  reply.groups.clear();
  reply.bytes.clear();
  const char *name = icqproto::ShapeOf(request.op)->name;
  if (state_.failing.count(name)) {
    Say(std::string(name) + ": failing as asked");
    reply.ints = {0};
    send(reply);
    return;
  }
  const auto &ints = request.ints;
  switch (request.op) {
  case Op::GetVersion:
    reply.ints.push_back(state_.version);
    break;
  case Op::GetFullOwnerData:
    reply.users.push_back(state_.owner);
    break;
  case Op::GetFullUserData:
    if (const TBSICQAPI_User *user = state_.FindUser(ints[0]))
      reply.users.push_back(*user);
    else
      reply.ints = {0};
    break;
  case Op::GetOnlineListDetails:
  case Op::GetGroupOnlineListDetails: {
    const bool online = request.op == Op::GetOnlineListDetails;
    void (Service::*build)(const Send &) =
        online ? &Service::SendOnlineList : &Service::SendGroupList;
    if (!sendFrames) return (this->*build)(send);
    if (const Frames &frames = Encoded(online ? online_ : groups_, build))
      return sendFrames(frames);
    // Too large to encode: the server refuses it as it would any other reply.
    return (this->*build)(send);
  }
  case Op::GetDockingState:
    reply.ints.push_back(state_.docking);
    break;
  case Op::GetOnlineListPlacement:
    reply.ints.push_back(state_.placement);
    break;
  case Op::GetOnlineListType:
    reply.ints.push_back(state_.listType);
    break;
  case Op::GetWindowHandle:
    reply.ints.push_back(static_cast<int32_t>(state_.window));
    break;
  case Op::GetFirewallSettings:
    reply.bytes.assign(state_.firewall.begin(), state_.firewall.end());
    break;
  case Op::SendMessage:
    Say("message to " + std::to_string(ints[0]) + ": " + Quote(request.texts[0]));
    break;
  case Op::SendFile:
    Say("file to " + std::to_string(ints[0]) + ": " + Quote(request.texts[0]));
    break;
  case Op::SendExternal:
    Say("external to " + std::to_string(ints[0]) + ": " + Quote(request.texts[0]) + " " +
        Quote(request.texts[1]) + " flag=" + std::to_string(ints[1]));
    break;
  case Op::SetOwnerState:
    state_.ownerState = ints[0];
    Say("owner state: " + std::to_string(ints[0]));
    break;
  case Op::SetOwnerPhoneState:
    state_.phoneState = ints[0];
    Say("owner phone state: " + std::to_string(ints[0]));
    break;
  default:
    reply.ints = {0};
    break;
  }
  send(reply);
}

void Service::SendOnlineList(const Send &send) {
  std::size_t online = 0;
  for (const Contact &c : state_.contacts)
    online += c.online ? 1 : 0;
  const std::size_t perFrame = RecordBudget() / kUserSize;
  if (online <= perFrame) {
    for (const Contact &c : state_.contacts)
      if (c.online) reply_.users.push_back(c.user);
    send(reply_);
    return;
  }
  Message part = Part(false);
  part.users.reserve(perFrame);
  for (const Contact &c : state_.contacts) {
    if (!c.online) continue;
    part.users.push_back(c.user);
    if (part.users.size() == perFrame) {
      send(part);
      part.users.clear();
    }
  }
  if (!part.users.empty()) send(part);
  send(icqproto::MakeReply(true));
}

void Service::SendGroupList(const Send &send) {
  // Each group's online members, in the order of the contacts, found in one pass.
  std::unordered_map<std::string_view, std::size_t> index;
  for (std::size_t i = 0; i < state_.groups.size(); ++i)
    index.emplace(state_.groups[i], i);
  std::vector<std::vector<const TBSICQAPI_User *>> members(state_.groups.size());
  for (const Contact &c : state_.contacts) {
    if (!c.online) continue;
    auto it = index.find(c.group);
    if (it != index.end()) members[it->second].push_back(&c.user);
  }
  const std::size_t budget = RecordBudget();
  std::size_t total = 0;
  for (const auto &m : members)
    total += kGroupSize + m.size() * kUserSize;

  if (total <= budget) {
    for (std::size_t i = 0; i < members.size(); ++i) {
      icqproto::Group group = NamedGroup(state_.groups[i]);
      for (const TBSICQAPI_User *u : members[i])
        group.users.push_back(*u);
      reply_.groups.push_back(std::move(group));
    }
    send(reply_);
    return;
  }

  // Parts filled to the frame's bound; a group that does not fit in what is left of one goes
  // on in the next, which says so.
  Message part = Part(false);
  std::size_t used = 0;
  auto flush = [&](bool continues) {
    send(part);
    part = Part(continues);
    used = 0;
  };
  for (std::size_t i = 0; i < members.size(); ++i) {
    const std::vector<const TBSICQAPI_User *> &users = members[i];
    std::size_t next = 0;
    // Room for the name and one member, or the whole of an empty group.
    if (used + kGroupSize + (users.empty() ? 0 : kUserSize) > budget) flush(false);
    for (;;) {
      const std::size_t take =
          std::min(users.size() - next, (budget - used - kGroupSize) / kUserSize);
      icqproto::Group group = NamedGroup(state_.groups[i]);
      group.users.reserve(take);
      for (std::size_t k = 0; k < take; ++k)
        group.users.push_back(*users[next + k]);
      part.groups.push_back(std::move(group));
      used += kGroupSize + take * kUserSize;
      next += take;
      if (next == users.size()) break;
      flush(true);
    }
  }
  if (!part.groups.empty()) send(part);
  send(icqproto::MakeReply(true));
}

} // namespace icqsim
