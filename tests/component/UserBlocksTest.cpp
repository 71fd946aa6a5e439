// TUserData objects share blocks: each stays whole until its own delete, whatever order and
// thread the others of its list are freed in, and a block goes with the last of its objects
// (the sanitizer presets report one freed early or never).
#include <FakeIcqApi.h>
#include <Talvane.h>
#include <vcl/TList.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <numeric>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// Texts longer than a string keeps in itself, so that every user holds heap storage too.
std::string LongText(const char *what, int uin) {
  return std::string(what) + " of user number " + std::to_string(uin) + " at its full length";
}

TBSICQAPI_User UserRecord(int uin) {
  TBSICQAPI_User user = fake::MakeUser(uin, "Firstname", "Lastname");
  auto put = [](char *field, std::size_t size, const std::string &text) {
    std::memcpy(field, text.data(), std::min(text.size(), size - 1));
  };
  put(user.Email, sizeof(user.Email), LongText("mail", uin));
  put(user.HomePage, sizeof(user.HomePage), LongText("page", uin));
  put(user.City, sizeof(user.City), "Oulu"); // one short text among the long ones
  user.Age = uin % 90;
  user.Byte1 = static_cast<BYTE>(uin);
  return user;
}

void ExpectWhole(const TUserData &user, int uin) {
  EXPECT_EQ(user.UIN, uin);
  EXPECT_EQ(user.Email, LongText("mail", uin));
  EXPECT_EQ(user.HomePage, LongText("page", uin));
  EXPECT_EQ(user.City, "Oulu");
  EXPECT_EQ(user.Firstname, "Firstname");
  EXPECT_EQ(user.Age, uin % 90);
  EXPECT_EQ(user.Byte1, static_cast<BYTE>(uin));
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(&user) % alignof(TUserData), 0u);
}

class UserBlocks : public testing::Test {
protected:
  void SetUp() override {
    fake::Reset();
    component = std::make_unique<TTalvane>(nullptr);
  }
  void TearDown() override {
    for (TObject *item : list)
      delete item;
  }
  // The online list of users numbered 1 to n, appended to list.
  void Fill(int n) {
    for (int uin = 1; uin <= n; ++uin)
      fake::Api().OnlineUsers.push_back(UserRecord(uin));
    const int before = list.Count();
    int count = 0;
    ASSERT_TRUE(component->GetOnlineListDetails(count, list));
    ASSERT_EQ(count, before + n);
  }
  TUserData &User(int index) const { return *static_cast<TUserData *>(list.Items(index)); }

  std::unique_ptr<TTalvane> component;
  TList list;
};

// The order in which an application frees the objects of a list.
struct FreeingOrder {
  const char *name;
  int users;
  std::vector<int> (*order)(int n);
};

void PrintTo(const FreeingOrder &o, std::ostream *out) {
  *out << o.name << " of " << o.users;
}

std::vector<int> Forward(int n) {
  std::vector<int> order(static_cast<std::size_t>(n));
  std::iota(order.begin(), order.end(), 0);
  return order;
}

std::vector<int> Backward(int n) {
  std::vector<int> order = Forward(n);
  std::reverse(order.begin(), order.end());
  return order;
}

// Every seventh first, then every seventh from the next, and so on: each block loses objects
// a few at a time.
std::vector<int> Strided(int n) {
  std::vector<int> order;
  for (int start = 0; start < 7; ++start)
    for (int i = start; i < n; i += 7)
      order.push_back(i);
  return order;
}

std::vector<int> Shuffled(int n) {
  std::vector<int> order = Forward(n);
  std::shuffle(order.begin(), order.end(), std::mt19937(12345));
  return order;
}

// Lists of one, of a block's size (64) and one either side, and of many blocks.
const FreeingOrder FreeingOrders[] = {
    {"forward", 1, Forward},      {"forward", 63, Forward},  {"backward", 64, Backward},
    {"shuffled", 65, Shuffled},   {"strided", 200, Strided}, {"shuffled", 1000, Shuffled},
    {"backward", 1000, Backward},
};

class UserBlocksFreeing : public UserBlocks, public testing::WithParamInterface<FreeingOrder> {};

// After each delete, every object still held reads as it was made.
TEST_P(UserBlocksFreeing, EachObjectStaysWholeUntilItsOwnDelete) {
  const FreeingOrder &o = GetParam();
  ASSERT_NO_FATAL_FAILURE(Fill(o.users));
  std::vector<TUserData *> held;
  for (int i = 0; i < list.Count(); ++i)
    held.push_back(&User(i));
  list.Clear();
  const std::vector<int> order = o.order(o.users);
  ASSERT_EQ(order.size(), held.size());
  for (std::size_t step = 0; step < order.size(); ++step) {
    TUserData *&gone = held[static_cast<std::size_t>(order[step])];
    delete gone;
    gone = nullptr;
    if (step % 50 != 0 && step + 3 < order.size()) continue; // a check now and then, and at the end
    for (std::size_t i = 0; i < held.size(); ++i)
      if (held[i]) ExpectWhole(*held[i], static_cast<int>(i) + 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Orders, UserBlocksFreeing, testing::ValuesIn(FreeingOrders),
                         [](const testing::TestParamInfo<FreeingOrder> &info) {
                           return std::string(info.param.name) + "_" +
                                  std::to_string(info.param.users);
                         });

// An object kept from a list outlives the list and the rest of its block, and is an ordinary
// object still: its texts take new values, longer and empty, and it is copied and freed.
TEST_F(UserBlocks, KeptObjectOutlivesItsListAndTakesNewTexts) {
  ASSERT_NO_FATAL_FAILURE(Fill(20));
  auto *kept = static_cast<TUserData *>(list.Items(5));
  list.Delete(5);
  for (TObject *item : list)
    delete item;
  list.Clear();
  ExpectWhole(*kept, 6);
  TUserData copy = *kept;
  kept->Email = std::string(300, 'e');
  kept->HomePage.clear();
  kept->setInfo(&fake::Api().OnlineUsers[11]);
  ExpectWhole(*kept, 12);
  ExpectWhole(copy, 6);
  delete kept;
  ExpectWhole(copy, 6);
}

// Threads that each free a share of one list's objects, the shares crossing every block.
TEST_F(UserBlocks, ObjectsOfOneListFreedOnManyThreads) {
  constexpr int Threads = 8;
  ASSERT_NO_FATAL_FAILURE(Fill(2000));
  std::vector<TUserData *> held;
  for (int i = 0; i < list.Count(); ++i)
    held.push_back(&User(i));
  list.Clear();
  std::vector<std::thread> threads;
  for (int t = 0; t < Threads; ++t)
    threads.emplace_back([&held, t] {
      for (std::size_t i = static_cast<std::size_t>(t); i < held.size(); i += Threads)
        delete held[i];
    });
  for (std::thread &thread : threads)
    thread.join();
}

// A group's members come from blocks as well: the group frees those it holds, and one taken
// out of its Users beforehand stays the application's.
TEST_F(UserBlocks, MemberTakenOutOfAGroupOutlivesTheGroup) {
  std::vector<TBSICQAPI_User> members;
  for (int uin = 1; uin <= 40; ++uin)
    members.push_back(UserRecord(uin));
  TBSICQAPI_Group record{};
  std::strcpy(record.Name, "Friends");
  record.Count = static_cast<int32_t>(members.size());
  record.Users = members.data();
  auto group = std::make_unique<TGroupData>();
  group->setInfo(&record);
  ASSERT_EQ(group->Users.Count(), 40);
  auto *taken = static_cast<TUserData *>(group->Users.Items(17));
  group->Users.Delete(17);
  group.reset();
  ExpectWhole(*taken, 18);
  delete taken;
}

// An object made by the application with new, of the class or of one derived from it, is freed
// through a pointer to its base as well; a derived class's own fields stay its own.
struct TMarkedUser : public TUserData {
  std::string Mark = std::string(200, 'm');
  std::int64_t Stamp = 0x0123456789abcdef;
};

TEST_F(UserBlocks, ObjectsMadeWithNewAreFreedThroughTheirBase) {
  const TBSICQAPI_User record = UserRecord(42);
  std::unique_ptr<TObject> plain(new TUserData(&record));
  ExpectWhole(*static_cast<TUserData *>(plain.get()), 42);
  auto *marked = new TMarkedUser;
  marked->setInfo(&record);
  ExpectWhole(*marked, 42);
  EXPECT_EQ(marked->Mark, std::string(200, 'm'));
  EXPECT_EQ(marked->Stamp, 0x0123456789abcdef);
  // Put into a list beside the component's, and freed with them.
  list.Add(plain.release());
  list.Add(marked);
  ASSERT_NO_FATAL_FAILURE(Fill(3));
  EXPECT_EQ(list.Count(), 5);
  ExpectWhole(User(4), 3);
}

} // namespace
