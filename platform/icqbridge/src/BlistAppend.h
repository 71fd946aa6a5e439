// SPDX-License-Identifier: GPL-2.0-or-later
// A new buddy filed into a group without a place given goes into a new contact at the end of
// the group. libpurple finds that end by walking the whole group each time, which makes the
// first filing of a large roster quadratic; the bridge defines purple_blist_add_buddy (see
// Interpose.h for how that takes libpurple's place) and, for exactly that case, makes the
// same contact and adds it after the group's last child, kept from the call before and
// checked on the node itself. Every other call goes to libpurple's function unchanged.
#pragma once

#include <functional>

namespace icqbridge {

// Called after each call of purple_blist_add_buddy, either way, once the buddy is in the list
// and its signals have run: a point where a large roster's parse is between two buddies and
// the list is whole, for work that must not wait for the whole parse (the bridge answers the
// requests that only read there). Nothing by default; an empty function removes it.
void SetAfterEachBuddy(std::function<void()> after);

// On by default; off sends every call to libpurple's own function, the order to compare with.
void SetBlistAppendShortcut(bool on);

// How many filings took the shortcut and how many of them had to walk the group to find its
// end (the kept node was no longer the last child), since the program started.
struct BlistAppendCounts {
  unsigned long shortcut = 0, walked = 0;
};
BlistAppendCounts BlistAppendCounted();

} // namespace icqbridge
