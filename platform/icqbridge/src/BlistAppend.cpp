// SPDX-License-Identifier: GPL-2.0-or-later
#include "BlistAppend.h"

#include <purple.h>

#include <dlfcn.h>
#include <unordered_map>
#include <utility>

namespace icqbridge {

namespace {

using AddBuddy = void (*)(PurpleBuddy *, PurpleContact *, PurpleGroup *, PurpleBlistNode *);

struct State {
  bool on = true;
  // 0 until the removal signal is connected; the shortcut is not taken without it, since a
  // kept node could otherwise be freed behind its back.
  gulong removals = 0;
  bool tried = false;
  // Each group's last child as it was after the last filing into it.
  std::unordered_map<PurpleBlistNode *, PurpleBlistNode *> last;
  BlistAppendCounts counts;
  std::function<void()> after;
};

State &Shared() {
  static State state;
  return state;
}

int handle; // the owner of the signal connection

// A node removed from the list is freed after: forget every kept node, since the one removed
// may be one of them (or a group whose address a later group takes). Removals are rare.
void OnNodeRemoved(PurpleBlistNode *node) {
  if (node->type == PURPLE_BLIST_CONTACT_NODE || node->type == PURPLE_BLIST_GROUP_NODE ||
      node->type == PURPLE_BLIST_CHAT_NODE)
    Shared().last.clear();
}

bool Ready(State &s) {
  if (!s.on) return false;
  if (!s.tried) {
    s.tried = true;
    s.removals = purple_signal_connect(purple_blist_get_handle(), "blist-node-removed", &handle,
                                       PURPLE_CALLBACK(OnNodeRemoved), nullptr);
  }
  return s.removals != 0;
}

// The group's last child, from the one kept when it still is (still in this group, nothing
// after it), else by walking the group once.
PurpleBlistNode *LastChild(State &s, PurpleBlistNode *group) {
  auto it = s.last.find(group);
  if (it != s.last.end() && it->second->parent == group && it->second->next == nullptr)
    return it->second;
  ++s.counts.walked;
  PurpleBlistNode *last = group->child;
  while (last && last->next)
    last = last->next;
  return last;
}

AddBuddy Real() {
  static const auto real = reinterpret_cast<AddBuddy>(dlsym(RTLD_NEXT, "purple_blist_add_buddy"));
  return real;
}

} // namespace

void SetAfterEachBuddy(std::function<void()> after) {
  Shared().after = std::move(after);
}

void SetBlistAppendShortcut(bool on) {
  State &s = Shared();
  s.on = on;
  s.last.clear();
}

BlistAppendCounts BlistAppendCounted() {
  return Shared().counts;
}

} // namespace icqbridge

extern "C" {

__attribute__((visibility("default"))) void purple_blist_add_buddy(PurpleBuddy *buddy,
                                                                   PurpleContact *contact,
                                                                   PurpleGroup *group,
                                                                   PurpleBlistNode *node) {
  using namespace icqbridge;
  State &s = Shared();
  auto *g = reinterpret_cast<PurpleBlistNode *>(group);
  // Only a buddy not yet in the list, with a group and no contact or place: what libpurple
  // does then is make a contact, add it after the group's last child and the buddy into it.
  if (buddy == nullptr || contact != nullptr || node != nullptr || g == nullptr ||
      buddy->node.parent != nullptr || g->type != PURPLE_BLIST_GROUP_NODE || !Ready(s)) {
    Real()(buddy, contact, group, node);
    if (s.after) s.after();
    return;
  }
  ++s.counts.shortcut;
  PurpleBlistNode *after = LastChild(s, g);
  PurpleContact *made = purple_contact_new();
  purple_blist_add_contact(made, group, after);
  s.last[g] = reinterpret_cast<PurpleBlistNode *>(made);
  Real()(buddy, made, group, nullptr);
  if (s.after) s.after();
}
}
