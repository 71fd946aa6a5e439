// SPDX-License-Identifier: GPL-2.0-or-later
// The bridge's own filing of new buddies at the end of their group: the buddy list it makes is
// the one libpurple's function makes, node for node, through additions, removals, re-additions,
// moves, a merge and contacts placed by hand.
#include "BlistAppend.h"

#include <testsupport/TempFolder.h>

#include <gtest/gtest.h>
#include <purple.h>

#include <functional>
#include <string>
#include <vector>

namespace icqbridge {
namespace {

PurpleEventLoopUiOps loopOps = {g_timeout_add,         g_source_remove, nullptr, nullptr, nullptr,
                                g_timeout_add_seconds, nullptr,         nullptr, nullptr};
PurpleBlistUiOps blistOps = {}; // nothing saved

PurpleAccount *Account() {
  static PurpleAccount *account = [] {
    static testsupport::TempFolder folder{"icqbridge-blist"};
    purple_util_set_user_dir(folder.File("purple").c_str());
    purple_debug_set_enabled(FALSE);
    purple_eventloop_set_ui_ops(&loopOps);
    if (!purple_core_init("icqbridge-blist-test")) return static_cast<PurpleAccount *>(nullptr);
    purple_set_blist(purple_blist_new());
    purple_blist_set_ui_ops(&blistOps);
    return purple_account_new("owner@localhost", "prpl-jabber");
  }();
  return account;
}

// Every group whose name starts with prefix, its contacts and their buddies, the prefix taken
// off the names: "A{[b1][b2 b3]}".
std::string Shape(const std::string &prefix) {
  std::string shape;
  auto cut = [&](const char *name) { return std::string(name).substr(prefix.size()); };
  for (PurpleBlistNode *g = purple_blist_get_root(); g; g = g->next) {
    const char *name = purple_group_get_name(reinterpret_cast<PurpleGroup *>(g));
    if (std::string(name).rfind(prefix, 0) != 0) continue;
    shape += cut(name) + "{";
    for (PurpleBlistNode *c = g->child; c; c = c->next) {
      if (c->parent != g) shape += "!parent";
      shape += "[";
      for (PurpleBlistNode *b = c->child; b; b = b->next) {
        if (b->parent != c) shape += "!parent";
        if (b != c->child && b->prev->next != b) shape += "!prev";
        shape += cut(purple_buddy_get_name(reinterpret_cast<PurpleBuddy *>(b))) + " ";
      }
      shape += "]";
    }
    shape += "}";
  }
  return shape;
}

// The same steps for either way of filing, on groups and buddies named with prefix.
void Steps(const std::string &prefix) {
  PurpleAccount *account = Account();
  auto group = [&](const std::string &name) {
    PurpleGroup *g = purple_find_group((prefix + name).c_str());
    if (!g) {
      g = purple_group_new((prefix + name).c_str());
      purple_blist_add_group(g, nullptr);
    }
    return g;
  };
  auto buddy = [&](const std::string &name) {
    return purple_find_buddy(account, (prefix + name).c_str());
  };
  auto add = [&](const std::string &name, PurpleGroup *g) {
    purple_blist_add_buddy(purple_buddy_new(account, (prefix + name).c_str(), nullptr), nullptr, g,
                           nullptr);
  };
  auto remove = [&](const std::string &name) {
    if (PurpleBuddy *b = buddy(name)) purple_blist_remove_buddy(b);
  };

  // Two groups filled in turn, and a group libpurple has not listed yet.
  for (int i = 0; i < 40; ++i)
    add("b" + std::to_string(i) + "@x", group(i % 3 ? "A" : "B"));
  PurpleGroup *unlisted = purple_group_new((prefix + "C").c_str());
  add("c0@x", unlisted);
  add("c1@x", unlisted);
  // Removed in the middle, at the start and at the end (the last contact freed), added again.
  for (const char *name : {"b4@x", "b1@x", "b38@x", "b39@x", "b0@x"})
    remove(name);
  for (const char *name : {"b39@x", "b4@x", "b0@x"})
    add(name, group("A"));
  // A second buddy in an existing contact, and one into a contact given with a place.
  PurpleBuddy *b5 = buddy("b5@x");
  purple_blist_add_buddy(purple_buddy_new(account, (prefix + "d0@x").c_str(), nullptr),
                         purple_buddy_get_contact(b5), nullptr, nullptr);
  purple_blist_add_buddy(purple_buddy_new(account, (prefix + "d1@x").c_str(), nullptr), nullptr,
                         nullptr, reinterpret_cast<PurpleBlistNode *>(b5));
  add("b40@x", group("A"));
  // A buddy already listed moved to another group's end, and its old contact emptied.
  purple_blist_add_buddy(buddy("b7@x"), nullptr, group("B"), nullptr);
  add("b41@x", group("A"));
  add("b42@x", group("B"));
  // A contact placed by hand at the start and one after the last: the end has moved.
  PurpleContact *first = purple_contact_new();
  purple_blist_add_contact(first, group("A"), nullptr);
  purple_blist_add_buddy(purple_buddy_new(account, (prefix + "e0@x").c_str(), nullptr), first,
                         nullptr, nullptr);
  add("b43@x", group("A"));
  PurpleBlistNode *lastOfA = reinterpret_cast<PurpleBlistNode *>(group("A"))->child;
  while (lastOfA->next)
    lastOfA = lastOfA->next;
  PurpleContact *after = purple_contact_new();
  purple_blist_add_contact(after, group("A"), lastOfA);
  purple_blist_add_buddy(purple_buddy_new(account, (prefix + "e1@x").c_str(), nullptr), after,
                         nullptr, nullptr);
  add("b44@x", group("A"));
  // A whole contact moved into another group; a group emptied, removed and made again.
  purple_blist_add_contact(purple_buddy_get_contact(buddy("b44@x")), group("B"), nullptr);
  add("b45@x", group("A"));
  // The group's last contact merged into another, which empties and removes it.
  add("b46@x", group("A"));
  purple_blist_merge_contact(purple_buddy_get_contact(buddy("b46@x")),
                             reinterpret_cast<PurpleBlistNode *>(buddy("b2@x")));
  add("b47@x", group("A"));
  remove("c0@x");
  remove("c1@x");
  purple_blist_remove_group(unlisted);
  add("c2@x", group("C"));
  add("c3@x", group("C"));
}

TEST(BlistAppend, TheListIsTheOneLibpurpleMakes) {
  ASSERT_NE(Account(), nullptr) << "libpurple did not start";
  SetBlistAppendShortcut(false);
  Steps("plain-");
  const std::string plain = Shape("plain-");
  EXPECT_EQ(BlistAppendCounted().shortcut, 0u);

  SetBlistAppendShortcut(true);
  Steps("short-");
  const std::string shortcut = Shape("short-");
  const BlistAppendCounts counts = BlistAppendCounted();
  // Most filings took the shortcut; a few, after the end had moved, walked to find it.
  EXPECT_GT(counts.shortcut, 40u);
  EXPECT_GT(counts.walked, 0u);
  EXPECT_LT(counts.walked, 15u);

  EXPECT_EQ(shortcut, plain);
  // What libpurple makes: new buddies at the end of their groups, each in a contact of its own;
  // one added into a contact goes first in it, one added after a buddy goes into its contact
  // (so a place given as the group's last buddy would not do the same).
  EXPECT_NE(plain.find("A{[e0@x ][b2@x b46@x ][d0@x b5@x d1@x ][b8@x ]"), std::string::npos)
      << plain;
  EXPECT_NE(plain.find("[b45@x ][b47@x ]}"), std::string::npos) << plain;
  EXPECT_NE(plain.find("C{[c2@x ][c3@x ]}"), std::string::npos) << plain;
}

// Many buddies filed into one group: each goes after the one before, in its own contact.
TEST(BlistAppend, ALargeGroupIsFilledInOrder) {
  ASSERT_NE(Account(), nullptr) << "libpurple did not start";
  SetBlistAppendShortcut(true);
  PurpleGroup *g = purple_group_new("many");
  purple_blist_add_group(g, nullptr);
  const BlistAppendCounts before = BlistAppendCounted();
  constexpr int kBuddies = 5000;
  for (int i = 0; i < kBuddies; ++i)
    purple_blist_add_buddy(
        purple_buddy_new(Account(), ("m" + std::to_string(i) + "@x").c_str(), nullptr), nullptr, g,
        nullptr);
  const BlistAppendCounts after = BlistAppendCounted();
  EXPECT_EQ(after.shortcut - before.shortcut, static_cast<unsigned long>(kBuddies));
  EXPECT_EQ(after.walked - before.walked, 1u); // the first, into the empty group
  int i = 0;
  for (PurpleBlistNode *c = reinterpret_cast<PurpleBlistNode *>(g)->child; c; c = c->next, ++i) {
    ASSERT_NE(c->child, nullptr);
    EXPECT_EQ(c->child->next, nullptr);
    EXPECT_STREQ(purple_buddy_get_name(reinterpret_cast<PurpleBuddy *>(c->child)),
                 ("m" + std::to_string(i) + "@x").c_str());
  }
  EXPECT_EQ(i, kBuddies);
}

} // namespace
} // namespace icqbridge
