// Allocation failing at every point of filling a group's members: the failure reaches the
// caller, and once the caller frees what it holds, nothing that the fill allocated is left.
// The program replaces the global operator new and delete to fail on request and to keep the
// addresses allocated while it watches.
#include <Talvane.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

// What is allocated while watching: kept in a fixed table, since the table must not allocate.
struct Watch {
  bool on = false;
  long failAt = 0; // the allocation, counted from 1, that fails; 0 for none
  long made = 0;
  void *live[4096] = {};
  std::size_t liveCount = 0;
};

Watch watch;

void *Allocate(std::size_t size) {
  if (watch.on && ++watch.made == watch.failAt) throw std::bad_alloc();
  void *memory = std::malloc(size ? size : 1);
  if (!memory) throw std::bad_alloc();
  if (watch.on) {
    if (watch.liveCount == std::size(watch.live)) std::abort();
    watch.live[watch.liveCount++] = memory;
  }
  return memory;
}

void Free(void *memory) {
  if (!memory) return;
  for (std::size_t i = 0; i < watch.liveCount; ++i)
    if (watch.live[i] == memory) {
      watch.live[i] = watch.live[--watch.liveCount];
      break;
    }
  std::free(memory);
}

} // namespace

void *operator new(std::size_t size) {
  return Allocate(size);
}
void *operator new[](std::size_t size) {
  return Allocate(size);
}
void operator delete(void *memory) noexcept {
  Free(memory);
}
void operator delete[](void *memory) noexcept {
  Free(memory);
}
void operator delete(void *memory, std::size_t) noexcept {
  Free(memory);
}
void operator delete[](void *memory, std::size_t) noexcept {
  Free(memory);
}

namespace {

TBSICQAPI_User Member(int uin) {
  TBSICQAPI_User user{};
  user.UIN = uin;
  const std::string mail = "member" + std::to_string(uin) + "@mail.example.test";
  std::memcpy(user.Email, mail.data(), mail.size());
  std::memcpy(user.Nickname, "nick", 4);
  return user;
}

// 150 members: two full blocks of 64 and part of a third, each member with one text on the
// heap.
TEST(UserBlocksAllocation, FailureAnywhereInAGroupsFillLeavesNothingOnceFreed) {
  std::vector<TBSICQAPI_User> members;
  for (int uin = 1; uin <= 150; ++uin)
    members.push_back(Member(uin));
  TBSICQAPI_Group record{};
  std::strcpy(record.Name, "A group's name longer than a string keeps in itself");
  record.Count = static_cast<int32_t>(members.size());
  record.Users = members.data();

  bool completed = false;
  long failures = 0;
  for (long failAt = 1; !completed; ++failAt) {
    auto group = std::make_unique<TGroupData>();
    watch = Watch{};
    watch.on = true;
    watch.failAt = failAt;
    try {
      group->setInfo(&record);
      completed = true;
    } catch (const std::bad_alloc &) {
      ++failures;
    }
    watch.on = false;
    if (completed) {
      ASSERT_EQ(group->Users.Count(), 150);
      EXPECT_EQ(static_cast<TUserData *>(group->Users.Items(149))->Email,
                "member150@mail.example.test");
    }
    group.reset();
    ASSERT_EQ(watch.liveCount, 0u) << "left allocated when allocation " << failAt << " failed";
  }
  // A failure at each allocation of the fill at least: the name, one text per member and, where
  // they come from operator new, the three blocks (on Windows they come from a heap of the
  // component's own); and the list's room where the framework's library, which makes it, takes
  // this program's operator new: on Linux, not on Windows.
#ifdef _WIN32
  constexpr long kBlocksFromNew = 0;
#else
  constexpr long kBlocksFromNew = 3;
#endif
  EXPECT_GE(failures, 1 + kBlocksFromNew + 150);
}

} // namespace
