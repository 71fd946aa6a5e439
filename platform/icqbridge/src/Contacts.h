// SPDX-License-Identifier: GPL-2.0-or-later
// Each buddy's number kept beside it, and the contacts online with one buddy of each, so that
// what the bridge answers is made from the buddies in hand, with no look-up by name.
#pragma once

#include <purple.h>

#include <cstdint>
#include <map>
#include <unordered_map>

namespace icqbridge {

class Contacts {
public:
  using Buddy = PurpleBuddy;

  // The number known for buddy, 0 when none is.
  int32_t Find(Buddy *buddy) const {
    auto it = numbers_.find(buddy);
    return it == numbers_.end() ? 0 : it->second;
  }
  void Set(Buddy *buddy, int32_t uin) { numbers_[buddy] = uin; }

  // A buddy of the contact numbered uin came online; true when the contact was not online
  // (a contact in several groups is a buddy in each, and comes online once).
  bool SignedOn(int32_t uin, Buddy *buddy) { return online_.emplace(uin, buddy).second; }
  // true when the contact was online.
  bool SignedOff(int32_t uin) { return online_.erase(uin) != 0; }
  // The buddy is going away: it is forgotten, and where it stood for its contact in the
  // online list another of the contact's online buddies takes its place (null: none, and the
  // contact leaves the list). true when the contact left the list.
  bool Removed(Buddy *buddy, Buddy *other);
  void AllOffline() { online_.clear(); }

  // The contacts online by number, each with one of its buddies.
  const std::map<int32_t, Buddy *> &Online() const { return online_; }

private:
  std::unordered_map<Buddy *, int32_t> numbers_;
  std::map<int32_t, Buddy *> online_;
};

} // namespace icqbridge
