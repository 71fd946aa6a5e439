// What the simulated client knows: its owner, its contacts and the state of its window.
#pragma once

#include <ICQAPIData.h>

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace icqsim {

struct Contact {
  TBSICQAPI_User user{};
  std::string group;
  bool online = false;
};

struct State {
  int32_t version = 1;
  TBSICQAPI_User owner{};
  std::vector<Contact> contacts;   // in the order they are listed
  std::vector<std::string> groups; // in the order they are listed
  int32_t docking = 0;
  int32_t placement = 0;
  int32_t listType = 0;
  uint32_t window = 0;
  std::array<uint8_t, sizeof(TBSICQAPI_FireWallData)> firewall{};
  int32_t ownerState = 0;
  int32_t phoneState = 0;
  std::set<std::string> failing; // names of calls that fail on purpose

  Contact *Find(int32_t uin);
  // The owner or a contact.
  const TBSICQAPI_User *FindUser(int32_t uin) const;
};

// The names of the calls that can be made to fail, as the API names them without prefix.
const std::vector<std::string> &CallNames();
bool IsCallName(const std::string &name);

// A handful of contacts in two groups.
State DemoState();

} // namespace icqsim
