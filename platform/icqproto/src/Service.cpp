#include "icqproto/Service.h"

#include <utility>

namespace icqproto {

namespace {

// The reply of a call that returns one integer. value and user are taken by reference, so
// that they are read after the call that fills them, whatever the order of the arguments.
bool WithValue(bool ok, const int32_t &value, Message &reply) {
  if (ok) reply.ints.push_back(value);
  return ok;
}

bool WithUser(bool ok, const TBSICQAPI_User &user, Message &reply) {
  if (ok) reply.users.push_back(user);
  return ok;
}

} // namespace

bool Responder::Subscribe(int32_t, const std::vector<uint8_t> &) {
  return true;
}

void Responder::Unsubscribe(bool) {}

bool Service::Respond(const Message &request, Outbox &out) {
  struct Result {
    Outbox &out;
    bool ok = false;
    bool fits = true;
  } result{out};
  // One pointer captured, which the function keeps without allocating.
  Answer(*this, request, [r = &result](const Message &m) {
    // The last message, the Reply, carries the result.
    r->ok = m.op == Op::Reply && !m.ints.empty() && m.ints[0] != 0;
    r->fits = r->out.Add(m) && r->fits;
  });
  return result.ok && result.fits;
}

void Answer(Service &service, const Message &request, const MessageSink &send) {
  // Reused from call to call, so that its vectors keep their storage.
  thread_local Message reply;
  reply.op = Op::Reply;
  reply.number = 0;
  reply.ints.assign(1, 1);
  reply.texts.clear();
  reply.users.clear();
  reply.groups.clear();
  reply.bytes.clear();
  const std::vector<int32_t> &ints = request.ints;
  int32_t value = 0;
  bool ok = false;
  switch (request.op) {
  case Op::GetVersion:
    ok = WithValue(service.GetVersion(value), value, reply);
    break;
  case Op::GetFullOwnerData: {
    TBSICQAPI_User user{};
    ok = WithUser(service.GetFullOwnerData(ints[0], user), user, reply);
    break;
  }
  case Op::GetFullUserData: {
    TBSICQAPI_User user{};
    ok = WithUser(service.GetFullUserData(ints[0], ints[1], user), user, reply);
    break;
  }
  case Op::GetOnlineListDetails: {
    std::vector<TBSICQAPI_User> users;
    if (!service.GetOnlineListDetails(users)) break;
    SplitUserList(std::move(users), send);
    return;
  }
  case Op::GetGroupOnlineListDetails: {
    std::vector<Group> groups;
    if (!service.GetGroupOnlineListDetails(groups)) break;
    SplitGroupList(std::move(groups), send);
    return;
  }
  case Op::GetDockingState:
    ok = WithValue(service.GetDockingState(value), value, reply);
    break;
  case Op::GetOnlineListPlacement:
    ok = WithValue(service.GetOnlineListPlacement(value), value, reply);
    break;
  case Op::GetOnlineListType:
    ok = WithValue(service.GetOnlineListType(value), value, reply);
    break;
  case Op::GetWindowHandle:
    ok = WithValue(service.GetWindowHandle(value), value, reply);
    break;
  case Op::GetFirewallSettings: {
    TBSICQAPI_FireWallData data{};
    ok = service.GetFirewallSettings(data);
    if (ok) reply.bytes.assign(data.Data, data.Data + sizeof(data.Data));
    break;
  }
  case Op::SendMessage:
    ok = service.SendMessage(ints[0], request.texts[0]);
    break;
  case Op::SendFile:
    ok = service.SendFile(ints[0], request.texts[0]);
    break;
  case Op::SendExternal:
    ok = service.SendExternal(ints[0], ints[1], request.texts[0], request.texts[1]);
    break;
  case Op::SetOwnerState:
    ok = service.SetOwnerState(ints[0]);
    break;
  case Op::SetOwnerPhoneState:
    ok = service.SetOwnerPhoneState(ints[0]);
    break;
  default:
    break;
  }
  if (!ok) {
    reply.ints.assign(1, 0);
    reply.users.clear();
    reply.bytes.clear();
  }
  send(reply);
}

} // namespace icqproto
