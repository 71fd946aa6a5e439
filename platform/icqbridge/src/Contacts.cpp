// SPDX-License-Identifier: GPL-2.0-or-later
#include "Contacts.h"

namespace icqbridge {

bool Contacts::Removed(Buddy *buddy, Buddy *other) {
  auto number = numbers_.find(buddy);
  if (number == numbers_.end()) return false;
  auto online = online_.find(number->second);
  numbers_.erase(number);
  if (online == online_.end() || online->second != buddy) return false;
  if (other) {
    online->second = other;
    return false;
  }
  online_.erase(online);
  return true;
}

} // namespace icqbridge
