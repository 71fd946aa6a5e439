// The owning list: what it holds is deleted with it, by Clear and by Delete, and not by
// Extract; it goes where a TList is expected, the component's lists among them, and frees
// what the component appended. Under the sanitizers (asan preset), LeakSanitizer checks at
// the end that neither an owning list nor a plain one freed by hand leaves anything behind.
#include <FakeIcqApi.h>
#include <Talvane.h>
#include <vcl/TObjectList.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

// Counts the objects alive.
class TCounted : public TObject {
public:
  TCounted() { ++alive; }
  ~TCounted() override { --alive; }
  TCounted(const TCounted &) = delete;
  TCounted &operator=(const TCounted &) = delete;
  static int alive;
};
int TCounted::alive = 0;

// Appends through a TList &, as the component does.
void AppendThree(TList &list) {
  for (int i = 0; i < 3; ++i)
    list.Add(new TCounted);
}

TEST(TObjectList, DeletesWhatItHoldsWhenDestroyed) {
  {
    TObjectList list;
    AppendThree(list);
    EXPECT_EQ(3, list.Count());
    EXPECT_EQ(3, TCounted::alive);
  }
  EXPECT_EQ(0, TCounted::alive);
}

TEST(TObjectList, ClearAndDeleteDeleteExtractHandsOver) {
  TObjectList list;
  AppendThree(list);
  list.Delete(0);
  EXPECT_EQ(2, list.Count());
  EXPECT_EQ(2, TCounted::alive);
  std::unique_ptr<TObject> kept(list.Extract(1));
  EXPECT_EQ(1, list.Count());
  EXPECT_EQ(2, TCounted::alive);
  list.Clear();
  EXPECT_EQ(0, list.Count());
  EXPECT_EQ(1, TCounted::alive);
  kept.reset();
  EXPECT_EQ(0, TCounted::alive);
  EXPECT_THROW(list.Delete(0), Exception);
  EXPECT_THROW(list.Extract(0), Exception);
}

class OwnedLists : public testing::Test {
protected:
  void SetUp() override {
    fake::Reset();
    component = std::make_unique<TTalvane>(nullptr);
    fake::Api().OnlineUsers = {fake::MakeUser(7), fake::MakeUser(8)};
    members = {fake::MakeUser(1), fake::MakeUser(2), fake::MakeUser(3)};
    TBSICQAPI_Group group{};
    std::strcpy(group.Name, "Friends");
    group.Count = static_cast<int32_t>(members.size());
    group.Users = members.data();
    fake::Api().Groups = {group, group};
  }

  std::vector<TBSICQAPI_User> members;
  std::unique_ptr<TTalvane> component;
};

// The component's lists in an owning list: the users, the groups and the groups' members are
// freed with it.
TEST_F(OwnedLists, FreeWhatTheComponentAppended) {
  TObjectList online, groups;
  int count = 0;
  ASSERT_TRUE(component->GetOnlineListDetails(count, online));
  EXPECT_EQ(2, count);
  EXPECT_EQ(8, static_cast<TUserData *>(online[1])->UIN);
  ASSERT_TRUE(component->GetGroupOnlineListDetails(count, groups));
  EXPECT_EQ(2, count);
  EXPECT_EQ(3, static_cast<TGroupData *>(groups[1])->Users.Count());
  // Filled again after Clear, as a program that refreshes its list does.
  online.Clear();
  ASSERT_TRUE(component->GetOnlineListDetails(count, online));
  EXPECT_EQ(2, online.Count());
}

// The contract of a plain TList stays: the caller deletes each item by hand.
TEST_F(OwnedLists, PlainListFreedByHand) {
  TList online, groups;
  int count = 0;
  ASSERT_TRUE(component->GetOnlineListDetails(count, online));
  ASSERT_TRUE(component->GetGroupOnlineListDetails(count, groups));
  for (TObject *user : online)
    delete user;
  for (TObject *group : groups)
    delete group; // and with it its members
  EXPECT_EQ(2, online.Count()) << "a TList only refers to what it held";
}

} // namespace
