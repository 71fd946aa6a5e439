/*
 * Keeps the contact list and the UIN index over it in step, and builds the demo state. Lookups go
 * through the index and repair it when its size or the entry found disagrees with the list. The
 * methods that assign a UIN first ask Taken whether it is free and change nothing when it is not.
 * Those that alter the contacts also raise the change count, which tells holders of a built list
 * answer to build it again.
 */
#include "State.h"

#include "UserFields.h"

#include <algorithm>

namespace icqsim {

// Should two contacts share a UIN, emplace keeps the first. The index then stays smaller than the
// list, and Find rebuilds it at every call.
void State::Reindex() const {
  index_.clear();
  index_.reserve(contacts.size());
  for (std::size_t i = 0; i < contacts.size(); ++i)
    index_.emplace(contacts[i].user.UIN, i);
}

// The pointer leads into the contacts vector, so adding or removing a contact can invalidate it.
const Contact *State::Find(int32_t uin) const {
  if (index_.size() != contacts.size()) Reindex();
  auto it = index_.find(uin);
  if (it == index_.end()) return nullptr;
  const Contact *c = &contacts[it->second];
  if (c->user.UIN == uin) return c;
  // The list was changed without the index; it is rebuilt from the list as it is now.
  Reindex();
  it = index_.find(uin);
  return it == index_.end() ? nullptr : &contacts[it->second];
}

Contact *State::Find(int32_t uin) {
  return const_cast<Contact *>(static_cast<const State &>(*this).Find(uin));
}

const TBSICQAPI_User *State::FindUser(int32_t uin) const {
  if (const Contact *c = Find(uin)) return &c->user;
  return owner.UIN == uin ? &owner : nullptr;
}

// keeping is compared by address, so it must be the element in contacts and not a copy. The owner
// passes isOwner, which lets it keep its own UIN.
std::string State::Taken(int32_t uin, const Contact *keeping, bool isOwner) const {
  const Contact *other = Find(uin);
  if (other && other != keeping)
    return std::string(keeping ? "another contact" : "a contact") + " has the UIN " +
           std::to_string(uin);
  if (!isOwner && owner.UIN == uin) return "the owner has the UIN " + std::to_string(uin);
  return {};
}

std::string State::AddContact(Contact contact) {
  if (index_.size() != contacts.size()) Reindex();
  std::string problem = Taken(contact.user.UIN, nullptr, false);
  if (!problem.empty()) return problem;
  // The size before push_back is the new contact's position: with five contacts listed, the sixth
  // is indexed at 5.
  index_.emplace(contact.user.UIN, contacts.size());
  contacts.push_back(std::move(contact));
  Changed();
  return {};
}

std::string State::SetContactUin(Contact &contact, int32_t uin) {
  std::string problem = Taken(uin, &contact, false);
  // Giving a contact the UIN it already has succeeds without counting a change, so kept answers
  // stay valid.
  if (!problem.empty() || contact.user.UIN == uin) return problem;
  index_.erase(contact.user.UIN);
  // The position comes from pointer subtraction, which requires contact to be an element of
  // contacts.
  index_.emplace(uin, static_cast<std::size_t>(&contact - contacts.data()));
  contact.user.UIN = uin;
  Changed();
  return {};
}

std::string State::SetOwnerUin(int32_t uin) {
  std::string problem = Taken(uin, nullptr, true);
  // No call to Changed: the list answers are built from contacts and groups, and the owner is in
  // neither.
  if (problem.empty()) owner.UIN = uin;
  return problem;
}

void State::PromoteToOwner(Contact &contact) {
  // Copied before the erase, which moves later contacts down and leaves the reference on another
  // record or past the end.
  owner = contact.user;
  contacts.erase(contacts.begin() + (&contact - contacts.data()));
  // Every position after the erased one has dropped by one: removing position 1 of five moves 2, 3
  // and 4 to 1, 2 and 3.
  Reindex();
  Changed();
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
  // Value-initialised, so that fields not set below read as zero or empty. The names looked up
  // must exist in the field table, since the result is dereferenced unchecked.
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
  // Taken by value because the elements of an initializer list are const; the copy can then be
  // moved into the list.
  for (Contact c : {
           Contact{MakeUser(1234, "Ann", "Ana", "Silva", "Porto", 28), "Friends", true},
           Contact{MakeUser(2345, "Bo", "Bruno", "Costa", "Braga", 35), "Friends", false},
           Contact{MakeUser(3456, "Cat", "Catarina", "Lopes", "Faro", 41), "Work", true},
           Contact{MakeUser(4567, "Dan", "Daniel", "Reis", "Evora", 23), "Work", true},
           Contact{MakeUser(5678, "Eve", "Eva", "Pinto", "Aveiro", 52), "Work", false},
       })
    s.AddContact(std::move(c));
  s.window = 0x1234;
  for (std::size_t i = 0; i < s.firewall.size(); ++i)
    s.firewall[i] = static_cast<uint8_t>(i);
  return s;
}

} // namespace icqsim
