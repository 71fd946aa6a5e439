// What the simulated client knows: its owner, its contacts and the state of its window.
#pragma once

#include <ICQAPIData.h>

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace icqsim {

struct Contact {
  TBSICQAPI_User user{};
  std::string group;
  bool online = false;
};

// No two contacts share a UIN, and none has the owner's. The contacts are found by UIN through
// an index: add them with AddContact and change a UIN only with SetContactUin or SetOwnerUin,
// which keep the index and the rule; any other field may be changed in place.
struct State {
  int32_t version = 1;
  TBSICQAPI_User owner{};
  std::vector<Contact> contacts;   // in the order they are listed; see above
  std::vector<std::string> groups; // in the order they are listed
  int32_t docking = 0;
  int32_t placement = 0;
  int32_t listType = 0;
  uint32_t window = 0;
  std::array<uint8_t, sizeof(TBSICQAPI_FireWallData)> firewall{};
  int32_t ownerState = 0;
  int32_t phoneState = 0;
  std::set<std::string> failing; // names of calls that fail on purpose
  // Counts the changes to the contacts and groups, so that an answer built from them can be
  // kept until the next one. Whoever changes them in place calls Changed; AddContact,
  // SetContactUin and PromoteToOwner do so themselves.
  uint64_t changes = 0;
  void Changed() { ++changes; }

  Contact *Find(int32_t uin);
  const Contact *Find(int32_t uin) const;
  // The owner or a contact.
  const TBSICQAPI_User *FindUser(int32_t uin) const;

  // Each returns an empty text on success, else the one-line reason it changed nothing.
  std::string AddContact(Contact contact);
  std::string SetContactUin(Contact &contact, int32_t uin);
  std::string SetOwnerUin(int32_t uin);
  // Makes the contact the owner: its record replaces the owner's and it leaves the list.
  void PromoteToOwner(Contact &contact);

private:
  // Why uin cannot be given to a contact or the owner (keeping the one it has is allowed).
  std::string Taken(int32_t uin, const Contact *keeping, bool owner) const;
  void Reindex() const;

  // UIN to position in contacts. Rebuilt when contacts was replaced or grew behind its back.
  mutable std::unordered_map<int32_t, std::size_t> index_;
};

// The names of the calls that can be made to fail, as the API names them without prefix.
const std::vector<std::string> &CallNames();
bool IsCallName(const std::string &name);

// A handful of contacts in two groups.
State DemoState();

} // namespace icqsim
