// Filling lists of known length: TList's capacity and the bounds it keeps, the component
// making room once for the records the client hands out, and the texts it takes from them.
#include <FakeIcqApi.h>
#include <Talvane.h>
#include <vcl/SysUtils.h>
#include <vcl/TList.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

// A list holding n distinct objects, in order.
struct Filled {
  explicit Filled(int n) : objects(static_cast<std::size_t>(n)) {
    for (TObject &o : objects)
      list.Add(&o);
  }
  void ExpectInOrder() const {
    ASSERT_EQ(list.Count(), static_cast<int>(objects.size()));
    for (int i = 0; i < list.Count(); ++i)
      EXPECT_EQ(list[i], &objects[static_cast<std::size_t>(i)]) << "at " << i;
  }
  std::vector<TObject> objects;
  TList list;
};

TEST(TListCapacity, RoomMadeOnceIsFilledWithoutGrowing) {
  Filled f(0);
  EXPECT_EQ(f.list.Capacity(), 0);
  f.list.SetCapacity(1000);
  ASSERT_GE(f.list.Capacity(), 1000);
  EXPECT_EQ(f.list.Count(), 0);
  const int room = f.list.Capacity();
  f.objects.resize(1000);
  for (TObject &o : f.objects)
    f.list.Add(&o);
  // Growing on the way would have left a capacity of its own choosing.
  EXPECT_EQ(f.list.Capacity(), room);
  f.ExpectInOrder();
}

TEST(TListCapacity, LargerCapacityKeepsTheItems) {
  Filled f(5);
  f.list.SetCapacity(300);
  EXPECT_GE(f.list.Capacity(), 300);
  f.ExpectInOrder();
}

TEST(TListCapacity, SmallerCapacityGivesStorageBackAndKeepsTheItems) {
  Filled f(3);
  f.list.SetCapacity(4096);
  f.list.SetCapacity(3);
  EXPECT_GE(f.list.Capacity(), 3);
  EXPECT_LT(f.list.Capacity(), 4096);
  f.ExpectInOrder();
}

TEST(TListCapacity, ClearKeepsTheRoomForTheNextFill) {
  Filled f(10);
  f.list.SetCapacity(500);
  const int room = f.list.Capacity();
  f.list.Clear();
  EXPECT_EQ(f.list.Count(), 0);
  EXPECT_EQ(f.list.Capacity(), room);
}

struct BadCapacity {
  const char *name;
  int items;
  int capacity;
};

void PrintTo(const BadCapacity &c, std::ostream *out) {
  *out << c.items << " items, capacity " << c.capacity;
}

class TListBadCapacity : public testing::TestWithParam<BadCapacity> {};

TEST_P(TListBadCapacity, RaisesWithTheCapacityAndChangesNothing) {
  const BadCapacity &c = GetParam();
  Filled f(c.items);
  f.list.SetCapacity(c.items + 8);
  const int room = f.list.Capacity();
  try {
    f.list.SetCapacity(c.capacity);
    ADD_FAILURE() << "no exception for capacity " << c.capacity;
  } catch (const Exception &e) {
    EXPECT_EQ(e.Message, "List capacity out of bounds (" + std::to_string(c.capacity) + ")");
  }
  EXPECT_EQ(f.list.Capacity(), room);
  f.ExpectInOrder();
}

INSTANTIATE_TEST_SUITE_P(
    Bounds, TListBadCapacity,
    testing::Values(BadCapacity{"Negative", 0, -1}, BadCapacity{"BelowCount", 3, 2},
                    BadCapacity{"BelowCountByOne", 1, 0},
                    BadCapacity{"AboveMaxListSize", 0, TList::MaxListSize + 1}),
    [](const testing::TestParamInfo<BadCapacity> &info) { return info.param.name; });

TEST(TListCapacity, CapacityOfExactlyCountIsAllowed) {
  Filled f(4);
  f.list.SetCapacity(64);
  EXPECT_NO_THROW(f.list.SetCapacity(4));
  EXPECT_LT(f.list.Capacity(), 64);
  f.ExpectInOrder();
  TList empty;
  EXPECT_NO_THROW(empty.SetCapacity(0));
  EXPECT_EQ(empty.Count(), 0);
}

// ---- The component's lists

// Capacity() equal to Count() after a fill tells room made once for exactly the records; a
// list grown one Add at a time ends with room to spare (1,024 for 1,000 here).
class ListFilling : public testing::Test {
protected:
  void SetUp() override {
    fake::Reset();
    component = std::make_unique<TTalvane>(nullptr);
  }
  // The objects the component appended are the caller's to free.
  void TearDown() override {
    for (TObject *item : list)
      delete item;
  }
  template <typename T> const T &At(int index) const {
    return *static_cast<const T *>(list.Items(index));
  }

  std::unique_ptr<TTalvane> component;
  TList list;
};

TEST_F(ListFilling, OnlineListMakesRoomOnceForAllItsRecords) {
  for (int uin = 1; uin <= 1000; ++uin)
    fake::Api().OnlineUsers.push_back(fake::MakeUser(uin));
  int count = 0;
  ASSERT_TRUE(component->GetOnlineListDetails(count, list));
  EXPECT_EQ(count, 1000);
  EXPECT_EQ(list.Capacity(), 1000);
  EXPECT_EQ(At<TUserData>(999).UIN, 1000);
}

TEST_F(ListFilling, RoomIsMadeForTheRecordsBesideWhatTheListHeld) {
  fake::Api().OnlineUsers = {fake::MakeUser(7), fake::MakeUser(8), fake::MakeUser(9)};
  list.Add(new TUserData);
  list.Add(new TUserData);
  int count = 0;
  ASSERT_TRUE(component->GetOnlineListDetails(count, list));
  EXPECT_EQ(count, 5);
  EXPECT_EQ(list.Capacity(), 5);
  EXPECT_EQ(At<TUserData>(4).UIN, 9);
}

TEST_F(ListFilling, GroupMembersGetRoomOnceEach) {
  std::vector<TBSICQAPI_User> members;
  for (int uin = 1; uin <= 300; ++uin)
    members.push_back(fake::MakeUser(uin));
  TBSICQAPI_Group group{};
  std::strcpy(group.Name, "Friends");
  group.Count = static_cast<int32_t>(members.size());
  group.Users = members.data();
  fake::Api().Groups = {group};
  int count = 0;
  ASSERT_TRUE(component->GetGroupOnlineListDetails(count, list));
  ASSERT_EQ(count, 1);
  EXPECT_EQ(At<TGroupData>(0).Users.Count(), 300);
  EXPECT_EQ(At<TGroupData>(0).Users.Capacity(), 300);
}

// ---- Texts taken from a record at their length

// Every text field of a record, with its size.
struct TextField {
  const char *name;
  std::size_t offset, size;
  String TUserData::*member;
};

#define TEXT_FIELD(field)                                                                          \
  TextField {                                                                                      \
#field, offsetof(TBSICQAPI_User, field), sizeof(TBSICQAPI_User::field), &TUserData::field      \
  }

const TextField TextFields[] = {
    TEXT_FIELD(Nickname), TEXT_FIELD(Firstname), TEXT_FIELD(Lastname),
    TEXT_FIELD(Email),    TEXT_FIELD(City),      TEXT_FIELD(State),
    TEXT_FIELD(Country),  TEXT_FIELD(HomePage),  TEXT_FIELD(Phone),
};

#undef TEXT_FIELD

void PrintTo(const TextField &f, std::ostream *out) {
  *out << f.name;
}

class RecordText : public testing::TestWithParam<TextField> {};

// A text ends at its field's first zero byte wherever that is, word boundaries included, and
// fills the whole field when there is none; the bytes after the zero are never taken.
TEST_P(RecordText, EndsAtTheFirstZeroByteOrTheFieldsEnd) {
  const TextField &f = GetParam();
  for (std::size_t length = 0; length <= f.size; ++length) {
    TBSICQAPI_User record;
    std::memset(&record, 0x5a, sizeof(record));
    char *text = reinterpret_cast<char *>(&record) + f.offset;
    for (std::size_t i = 0; i < length; ++i)
      text[i] = static_cast<char>('a' + i % 26);
    if (length < f.size) text[length] = 0;
    TUserData filled;
    filled.setInfo(&record);
    EXPECT_EQ(filled.*f.member, String(text, length)) << f.name << " of length " << length;
    TUserData made(&record);
    EXPECT_EQ(made.*f.member, String(text, length)) << f.name << " of length " << length;
  }
}

INSTANTIATE_TEST_SUITE_P(Fields, RecordText, testing::ValuesIn(TextFields),
                         [](const testing::TestParamInfo<TextField> &info) {
                           return std::string(info.param.name);
                         });

} // namespace
