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

// A name longer than the field is cut to the field's size, and one that fills it exactly gets no
// terminating zero.
icqproto::Group NamedGroup(const std::string &name) {
  icqproto::Group group;
  std::memcpy(group.name, name.data(), std::min(name.size(), sizeof(group.name)));
  return group;
}

} // namespace

const Service::Frames &Service::Encoded(Kept &kept, const Message &request) {
  if (kept.frames && kept.changes == state_.changes) return kept.frames;
  auto frames = std::make_shared<std::vector<uint8_t>>();
  bool fits = true;
  icqproto::Answer(*this, request,
                   [&](const Message &m) { fits = fits && icqproto::AppendFrame(m, *frames); });
  kept.changes = state_.changes;
  kept.frames = fits ? std::move(frames) : nullptr;
  return kept.frames;
}

bool Service::FailsAsAsked(Op op) const {
  const char *name = icqproto::ShapeOf(op)->name;
  // Looked up only when some call fails on purpose: the lookup makes a string of the name.
  if (state_.failing.empty() || !state_.failing.count(name)) return false;
  Say(std::string(name) + ": failing as asked");
  return true;
}

const Service::Frames *Service::KeptAnswer(const Message &request) {
  if (request.op != Op::GetOnlineListDetails && request.op != Op::GetGroupOnlineListDetails)
    return nullptr;
  const Frames &frames =
      Encoded(request.op == Op::GetOnlineListDetails ? online_ : groups_, request);
  // Too large to encode: the server refuses it as it would any other reply.
  return frames ? &frames : nullptr;
}

void Service::Answer(const Message &request, const Send &send, const SendFrames &sendFrames) {
  if (FailsAsAsked(request.op)) {
    send(icqproto::MakeReply(false));
    return;
  }
  if (sendFrames)
    if (const Frames *frames = KeptAnswer(request)) return sendFrames(*frames);
  icqproto::Answer(*this, request, send);
}

bool Service::Respond(const Message &request, icqproto::Outbox &out) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (FailsAsAsked(request.op)) {
    out.Add(icqproto::MakeReply(false));
    return false;
  }
  // Kept frames are only ever a success.
  if (const Frames *frames = KeptAnswer(request)) {
    out.Add(*frames);
    return true;
  }
  return icqproto::Service::Respond(request, out);
}

bool Service::Subscribe(int32_t version, const std::vector<uint8_t> &numbers) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_.failing.count("RegisterNotify")) {
      Say("RegisterNotify: failing as asked");
      return false;
    }
  }
  std::string list;
  for (uint8_t n : numbers)
    list += (list.empty() ? "" : ",") + std::to_string(n);
  Say("notifications on: " + list + " (version " + std::to_string(version) + ")");
  return true;
}

void Service::Unsubscribe(bool gone) {
  Say(gone ? "notifications off (library gone)" : "notifications off");
}

bool Service::GetVersion(int32_t &version) {
  version = state_.version;
  return true;
}

bool Service::GetFullOwnerData(int32_t, TBSICQAPI_User &owner) {
  owner = state_.owner;
  return true;
}

bool Service::GetFullUserData(int32_t uin, int32_t, TBSICQAPI_User &user) {
  const TBSICQAPI_User *found = state_.FindUser(uin);
  if (found) user = *found;
  return found != nullptr;
}

bool Service::GetOnlineListDetails(std::vector<TBSICQAPI_User> &users) {
  for (const Contact &c : state_.contacts)
    if (c.online) users.push_back(c.user);
  return true;
}

bool Service::GetGroupOnlineListDetails(std::vector<icqproto::Group> &groups) {
  // Each group's online members, in the order of the contacts, found in one pass.
  std::unordered_map<std::string_view, std::size_t> index;
  for (std::size_t i = 0; i < state_.groups.size(); ++i) {
    index.emplace(state_.groups[i], i);
    groups.push_back(NamedGroup(state_.groups[i]));
  }
  for (const Contact &c : state_.contacts) {
    if (!c.online) continue;
    auto it = index.find(c.group);
    if (it != index.end()) groups[it->second].users.push_back(c.user);
  }
  return true;
}

bool Service::GetDockingState(int32_t &state) {
  state = state_.docking;
  return true;
}

bool Service::GetOnlineListPlacement(int32_t &placement) {
  placement = state_.placement;
  return true;
}

bool Service::GetOnlineListType(int32_t &type) {
  type = state_.listType;
  return true;
}

bool Service::GetWindowHandle(int32_t &window) {
  window = static_cast<int32_t>(state_.window);
  return true;
}

bool Service::GetFirewallSettings(TBSICQAPI_FireWallData &data) {
  std::copy(state_.firewall.begin(), state_.firewall.end(), data.Data);
  return true;
}

// Only to someone the client knows, as a real client sends only to its list.
bool Service::Sends(const char *what, int32_t uin, const std::string &line) {
  if (!state_.FindUser(uin)) {
    Say(std::string(what) + " to " + std::to_string(uin) +
        " refused: neither a contact nor the owner");
    return false;
  }
  Say(std::string(what) + " to " + std::to_string(uin) + ": " + line);
  return true;
}

bool Service::SendMessage(int32_t uin, const std::string &text) {
  return Sends("message", uin, QuoteCodePage(text));
}

bool Service::SendFile(int32_t uin, const std::string &files) {
  return Sends("file", uin, QuoteCodePage(files));
}

bool Service::SendExternal(int32_t uin, int32_t flag, const std::string &text1,
                           const std::string &text2) {
  return Sends("external", uin,
               QuoteCodePage(text1) + " " + QuoteCodePage(text2) + " flag=" + std::to_string(flag));
}

bool Service::SetOwnerState(int32_t state) {
  state_.ownerState = state;
  Say("owner state: " + std::to_string(state));
  return true;
}

bool Service::SetOwnerPhoneState(int32_t state) {
  state_.phoneState = state;
  Say("owner phone state: " + std::to_string(state));
  return true;
}

} // namespace icqsim
