#include <Talvane.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A user record built from raw offsets, so that the conversion is checked against the
// record's byte layout and not against the struct that describes it.
struct RawUser {
  alignas(TBSICQAPI_User) std::array<unsigned char, 612> bytes{};

  void PutInt(std::size_t offset, int32_t value) { std::memcpy(&bytes[offset], &value, 4); }
  void PutText(std::size_t offset, const std::string &text) {
    std::memcpy(&bytes[offset], text.data(), text.size());
  }
  const TBSICQAPI_User *Record() const { return reinterpret_cast<const TBSICQAPI_User *>(&bytes); }
};

struct TextField {
  const char *name;
  std::size_t offset;
  std::size_t size;
  String TUserData::*field;
};

const TextField TextFields[] = {
    {"Nickname", 12, 20, &TUserData::Nickname}, {"Firstname", 32, 20, &TUserData::Firstname},
    {"Lastname", 52, 20, &TUserData::Lastname}, {"Email", 72, 100, &TUserData::Email},
    {"City", 172, 100, &TUserData::City},       {"State", 272, 100, &TUserData::State},
    {"Country", 376, 100, &TUserData::Country}, {"HomePage", 476, 100, &TUserData::HomePage},
    {"Phone", 580, 20, &TUserData::Phone},
};

struct IntField {
  const char *name;
  std::size_t offset;
  int TUserData::*field;
};

const IntField IntFields[] = {
    {"UIN", 0, &TUserData::UIN},         {"Value1", 4, &TUserData::Value1},
    {"IP", 8, &TUserData::IP},           {"Value2", 372, &TUserData::Value2},
    {"Age", 576, &TUserData::Age},       {"Value3", 604, &TUserData::Value3},
    {"Value4", 608, &TUserData::Value4},
};

// Runs check on a TUserData filled from record in each way there is: made from it (as the
// items of a list are), setInfo into a new one, and setInfo over one that held another user.
template <typename Check> void ForEachFilling(const TBSICQAPI_User *record, Check check) {
  {
    SCOPED_TRACE("made from the record");
    TUserData user(record);
    check(user);
  }
  {
    SCOPED_TRACE("setInfo into a new user");
    TUserData user;
    user.setInfo(record);
    check(user);
  }
  {
    SCOPED_TRACE("setInfo over another user");
    TUserData user;
    for (const IntField &f : IntFields)
      user.*f.field = 99;
    for (const TextField &f : TextFields)
      user.*f.field = std::string(150, 'o');
    user.Byte1 = 99;
    user.setInfo(record);
    check(user);
  }
}

TEST(UserRecord, EveryFieldComesFromItsOffset) {
  RawUser raw;
  int32_t value = -1000;
  for (const IntField &f : IntFields)
    raw.PutInt(f.offset, value -= 17);
  for (const TextField &f : TextFields)
    raw.PutText(f.offset, std::string("t-") + f.name);
  raw.bytes[600] = 0xAB;
  raw.bytes[601] = raw.bytes[602] = raw.bytes[603] = 0xFF; // the gap is never read

  ForEachFilling(raw.Record(), [](const TUserData &user) {
    int32_t expected = -1000;
    for (const IntField &f : IntFields)
      EXPECT_EQ(user.*f.field, expected -= 17) << f.name;
    for (const TextField &f : TextFields)
      EXPECT_EQ(user.*f.field, std::string("t-") + f.name) << f.name;
    EXPECT_EQ(user.Byte1, 0xAB);
  });
}

TEST(UserRecord, FullWidthTextHasNoTerminator) {
  RawUser raw;
  std::memset(raw.bytes.data(), 'z', raw.bytes.size()); // no zero byte anywhere
  for (const TextField &f : TextFields)
    raw.PutText(f.offset, std::string(f.size, static_cast<char>('a' + f.offset % 26)));

  ForEachFilling(raw.Record(), [](const TUserData &user) {
    for (const TextField &f : TextFields)
      EXPECT_EQ(user.*f.field, std::string(f.size, static_cast<char>('a' + f.offset % 26)))
          << f.name;
  });
}

TEST(UserRecord, CharactersAfterTheFirstZeroAreIgnored) {
  RawUser raw;
  for (const TextField &f : TextFields) {
    std::memset(&raw.bytes[f.offset], 'x', f.size);
    raw.PutText(f.offset, std::string("ab\0cd", 5));
  }
  ForEachFilling(raw.Record(), [](const TUserData &user) {
    for (const TextField &f : TextFields)
      EXPECT_EQ(user.*f.field, "ab") << f.name;
  });
}

TEST(UserRecord, ZeroTextsAreEmptyAndNegativeIntegersCopyUnchanged) {
  RawUser raw;
  for (const IntField &f : IntFields)
    raw.PutInt(f.offset, INT32_MIN);
  ForEachFilling(raw.Record(), [](const TUserData &user) {
    for (const TextField &f : TextFields)
      EXPECT_EQ(user.*f.field, "") << f.name;
    for (const IntField &f : IntFields)
      EXPECT_EQ(user.*f.field, INT32_MIN) << f.name;
    EXPECT_EQ(user.Byte1, 0);
  });
}

TEST(UserRecord, NewObjectIsZeroAndEmpty) {
  TUserData user;
  for (const IntField &f : IntFields)
    EXPECT_EQ(user.*f.field, 0) << f.name;
  for (const TextField &f : TextFields)
    EXPECT_EQ(user.*f.field, "") << f.name;
  EXPECT_EQ(user.Byte1, 0);
}

// ---- Groups

TBSICQAPI_Group MakeGroup(const std::string &name, int count, TBSICQAPI_User *users) {
  TBSICQAPI_Group group{};
  std::memcpy(group.Name, name.data(), std::min(name.size(), sizeof(group.Name)));
  group.Count = count;
  group.Users = users;
  return group;
}

std::vector<int> Uins(const TGroupData &group) {
  std::vector<int> uins;
  for (TObject *user : group.Users)
    uins.push_back(static_cast<TUserData *>(user)->UIN);
  return uins;
}

TEST(GroupRecord, StartsWithAnEmptyUsersList) {
  TGroupData group;
  EXPECT_EQ(group.Users.Count(), 0);
  EXPECT_EQ(group.Count, 0);
  EXPECT_EQ(group.Name, "");
}

TEST(GroupRecord, MembersComeInRecordOrder) {
  TBSICQAPI_User members[3] = {};
  for (int i = 0; i < 3; ++i)
    members[i].UIN = 100 + i;
  std::strcpy(members[2].Nickname, "third");
  TBSICQAPI_Group record = MakeGroup("Family", 3, members);

  TGroupData group;
  group.setInfo(&record);
  EXPECT_EQ(group.Name, "Family");
  EXPECT_EQ(group.Count, 3);
  EXPECT_EQ(Uins(group), (std::vector<int>{100, 101, 102}));
  EXPECT_EQ(static_cast<TUserData *>(group.Users[2])->Nickname, "third");
}

TEST(GroupRecord, NullMembersOrCountZeroGiveNoUsersButKeepTheName) {
  TBSICQAPI_User member{};
  const TBSICQAPI_Group records[] = {MakeGroup("Null", 4, nullptr), MakeGroup("Zero", 0, &member),
                                     MakeGroup("Negative", -2, &member)};
  for (const TBSICQAPI_Group &record : records) {
    TGroupData group;
    group.setInfo(&record);
    EXPECT_EQ(group.Name, record.Name);
    EXPECT_EQ(group.Count, record.Count);
    EXPECT_EQ(group.Users.Count(), 0) << record.Name;
  }
}

TEST(GroupRecord, FullWidthNameHasNoTerminator) {
  // No zero byte after the name until the null member pointer: the alignment gap is filled
  // and the count is non-zero, so a reading that looks for a terminator runs past the field.
  TBSICQAPI_Group record;
  std::memset(&record, 'g', sizeof(record));
  std::memset(record.Name, 'N', sizeof(record.Name));
  record.Count = 0x01010101;
  record.Users = nullptr;
  TGroupData group;
  group.setInfo(&record);
  EXPECT_EQ(group.Name, std::string(50, 'N'));
  EXPECT_EQ(group.Users.Count(), 0);
}

TEST(GroupRecord, SecondSetInfoAppendsTheMembersAgain) {
  TBSICQAPI_User members[2] = {};
  members[0].UIN = 1;
  members[1].UIN = 2;
  TBSICQAPI_Group record = MakeGroup("Twice", 2, members);
  TGroupData group;
  group.setInfo(&record);
  group.setInfo(&record);
  EXPECT_EQ(Uins(group), (std::vector<int>{1, 2, 1, 2}));
  EXPECT_EQ(group.Count, 2);
}

} // namespace
