#include "State.h"

#include "UserFields.h"

#include <algorithm>

namespace icqsim {

Contact *State::Find(int32_t uin) {
  for (Contact &c : contacts)
    if (c.user.UIN == uin) return &c;
  return nullptr;
}

const TBSICQAPI_User *State::FindUser(int32_t uin) const {
  for (const Contact &c : contacts)
    if (c.user.UIN == uin) return &c.user;
  return owner.UIN == uin ? &owner : nullptr;
}

const std::vector<std::string> &CallNames() {
  static const std::vector<std::string> names = {
      "GetVersion",        "RegisterNotify",         "GetFullOwnerData",
      "GetFullUserData",   "GetOnlineListDetails",   "GetGroupOnlineListDetails",
      "GetDockingState",   "GetOnlineListPlacement", "GetOnlineListType",
      "GetWindowHandle",   "GetFirewallSettings",    "SendMessage",
      "SendFile",          "SendExternal",           "SetOwnerState",
      "SetOwnerPhoneState"};
  return names;
}

bool IsCallName(const std::string &name) {
  const auto &names = CallNames();
  return std::find(names.begin(), names.end(), name) != names.end();
}

namespace {

TBSICQAPI_User MakeUser(int32_t uin, const char *nick, const char *first, const char *last,
                        const char *city, int32_t age) {
  TBSICQAPI_User u{};
  u.UIN = uin;
  SetUserField(u, *FindUserField("nickname"), nick);
  SetUserField(u, *FindUserField("firstname"), first);
  SetUserField(u, *FindUserField("lastname"), last);
  SetUserField(u, *FindUserField("email"), std::string(nick) + "@example.org");
  SetUserField(u, *FindUserField("city"), city);
  SetUserField(u, *FindUserField("country"), "Portugal");
  u.Age = age;
  return u;
}

} // namespace

State DemoState() {
  State s;
  s.version = 3;
  s.owner = MakeUser(100000, "Owner", "Olga", "Nunes", "Lisbon", 30);
  s.groups = {"Friends", "Work"};
  s.contacts = {
      {MakeUser(1234, "Ann", "Ana", "Silva", "Porto", 28), "Friends", true},
      {MakeUser(2345, "Bo", "Bruno", "Costa", "Braga", 35), "Friends", false},
      {MakeUser(3456, "Cat", "Catarina", "Lopes", "Faro", 41), "Work", true},
      {MakeUser(4567, "Dan", "Daniel", "Reis", "Evora", 23), "Work", true},
      {MakeUser(5678, "Eve", "Eva", "Pinto", "Aveiro", 52), "Work", false},
  };
  s.window = 0x1234;
  for (std::size_t i = 0; i < s.firewall.size(); ++i)
    s.firewall[i] = static_cast<uint8_t>(i);
  return s;
}

} // namespace icqsim
