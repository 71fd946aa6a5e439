#include "Service.h"

#include "Text.h"

#include <icqproto/Frame.h>
#include <icqproto/ListParts.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_map>

namespace icqsim {

using icqproto::Message;
using icqproto::Op;

namespace {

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
  // The reply is reused from call to call, so that its vectors keep their storage.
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
  case Op::SendFile:
  case Op::SendExternal: {
    const char *what = request.op == Op::SendMessage ? "message"
                       : request.op == Op::SendFile  ? "file"
                                                     : "external";
    // Only to someone the client knows, as a real client sends only to its list.
    if (!state_.FindUser(ints[0])) {
      Say(std::string(what) + " to " + std::to_string(ints[0]) +
          " refused: neither a contact nor the owner");
      reply.ints = {0};
      break;
    }
    std::string line = std::string(what) + " to " + std::to_string(ints[0]) + ": " +
                       QuoteCodePage(request.texts[0]);
    if (request.op == Op::SendExternal)
      line += " " + QuoteCodePage(request.texts[1]) + " flag=" + std::to_string(ints[1]);
    Say(line);
    break;
  }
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
  std::vector<TBSICQAPI_User> online;
  for (const Contact &c : state_.contacts)
    if (c.online) online.push_back(c.user);
  icqproto::SplitUserList(std::move(online), send);
}

void Service::SendGroupList(const Send &send) {
  // Each group's online members, in the order of the contacts, found in one pass.
  std::unordered_map<std::string_view, std::size_t> index;
  std::vector<icqproto::Group> groups;
  for (std::size_t i = 0; i < state_.groups.size(); ++i) {
    index.emplace(state_.groups[i], i);
    groups.push_back(NamedGroup(state_.groups[i]));
  }
  for (const Contact &c : state_.contacts) {
    if (!c.online) continue;
    auto it = index.find(c.group);
    if (it != index.end()) groups[it->second].users.push_back(c.user);
  }
  icqproto::SplitGroupList(std::move(groups), send);
}

} // namespace icqsim
