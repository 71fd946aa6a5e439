#include "Service.h"

#include "Text.h"

#include <algorithm>
#include <cstring>

namespace icqsim {

using icqproto::Message;
using icqproto::Op;

bool Service::IsRequest(Op op) {
  return op >= Op::GetVersion && op <= Op::SetOwnerPhoneState;
}

void Service::Answer(const Message &request, const Send &send) {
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
    for (const Contact &c : state_.contacts)
      if (c.online) reply.users.push_back(c.user);
    break;
  case Op::GetGroupOnlineListDetails:
    for (const std::string &g : state_.groups) {
      icqproto::Group group;
      std::memcpy(group.Name, g.data(), std::min(g.size(), sizeof(group.Name)));
      for (const Contact &c : state_.contacts)
        if (c.online && c.group == g) group.Users.push_back(c.user);
      reply.groups.push_back(std::move(group));
    }
    break;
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

} // namespace icqsim
