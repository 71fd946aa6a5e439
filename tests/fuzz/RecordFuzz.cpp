// Any bytes as the client's records, handed to the component through the recording fake: every
// object it makes carries exactly its record's fields, a list grows by exactly the records that
// the reported count and array allow, and nothing else is read, changed or leaked.
//
// Counts lie in every way that a component can and must survive: negative, zero, INT_MIN,
// fewer than there are, and any count at all (INT_MAX, more than there are) with a null array.
// A count larger than the records behind a non-null pointer would be the client breaking its
// own contract, which no component could detect, so it is never made here; every array this
// harness hands out is allocated for exactly its records, so that ASan sees a read past them.
#include "FuzzTarget.h"

#include <FakeIcqApi.h>
#include <Talvane.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr std::size_t RecordSize = 612;
constexpr std::size_t GroupNameSize = 50;

// Control values come from the input's end and record bytes from its front, so that a
// mutation of one seldom shifts the other. Once used up, control bytes read as zero and record
// bytes as the fill byte.
class TByteSource {
public:
  TByteSource(const uint8_t *data, std::size_t size) : data_(data), front_(0), back_(size) {}

  uint8_t Byte() { return back_ > front_ ? data_[--back_] : 0; }
  int32_t Int() {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
      value = value << 8 | Byte();
    return static_cast<int32_t>(value);
  }
  void Bytes(void *out, std::size_t n, uint8_t fill) {
    const std::size_t take = std::min(n, back_ - front_);
    if (take) std::memcpy(out, data_ + front_, take);
    std::memset(static_cast<unsigned char *>(out) + take, fill, n - take);
    front_ += take;
  }

private:
  const uint8_t *data_;
  std::size_t front_, back_;
};

// The record layout by byte offset, independent of the struct that describes it.
struct TTextField {
  std::size_t offset, width;
  String TUserData::*field;
};
const TTextField TextFields[] = {
    {12, 20, &TUserData::Nickname},  {32, 20, &TUserData::Firstname},
    {52, 20, &TUserData::Lastname},  {72, 100, &TUserData::Email},
    {172, 100, &TUserData::City},    {272, 100, &TUserData::State},
    {376, 100, &TUserData::Country}, {476, 100, &TUserData::HomePage},
    {580, 20, &TUserData::Phone},
};
struct TIntField {
  std::size_t offset;
  int TUserData::*field;
};
const TIntField IntFields[] = {
    {0, &TUserData::UIN},      {4, &TUserData::Value1}, {8, &TUserData::IP},
    {372, &TUserData::Value2}, {576, &TUserData::Age},  {604, &TUserData::Value3},
    {608, &TUserData::Value4},
};
constexpr std::size_t Byte1Offset = 600;

// memchr rather than std::find, which is slow enough in an unoptimised sanitizer build to make
// the fixed run in every test build drag.
std::string TextAt(const unsigned char *field, std::size_t width) {
  const void *zero = std::memchr(field, 0, width);
  const std::size_t length =
      zero ? static_cast<std::size_t>(static_cast<const unsigned char *>(zero) - field) : width;
  return std::string(reinterpret_cast<const char *>(field), length);
}

int32_t IntAt(const unsigned char *bytes) {
  int32_t value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

// The object holds exactly what the record's bytes say.
void CheckUser(const TUserData &user, const void *record) {
  const auto *bytes = static_cast<const unsigned char *>(record);
  for (const TIntField &f : IntFields)
    FUZZ_CHECK(user.*f.field == IntAt(bytes + f.offset));
  for (const TTextField &f : TextFields)
    FUZZ_CHECK(user.*f.field == TextAt(bytes + f.offset, f.width));
  FUZZ_CHECK(user.Byte1 == bytes[Byte1Offset]);
}

bool SameUser(const TUserData &a, const TUserData &b) {
  for (const TIntField &f : IntFields)
    if (a.*f.field != b.*f.field) return false;
  for (const TTextField &f : TextFields)
    if (a.*f.field != b.*f.field) return false;
  return a.Byte1 == b.Byte1;
}

// Stale values in an object that a call is to overwrite or leave alone.
TUserData Stale() {
  TUserData user;
  for (const TIntField &f : IntFields)
    user.*f.field = -0x5EED;
  for (const TTextField &f : TextFields)
    user.*f.field = "stale";
  user.Byte1 = 0x5E;
  return user;
}

TBSICQAPI_User Record(TByteSource &in, uint8_t fill) {
  TBSICQAPI_User record;
  in.Bytes(&record, RecordSize, fill);
  return record;
}

BOOL Result(TByteSource &in) {
  const uint8_t b = in.Byte();
  return b % 4 == 0 ? FALSE : static_cast<BOOL>(b); // any non-zero value is success
}

// How a list call reports records of which `real` exist: the count, and whether the array (or
// member pointer) is then null. A count above `real` always comes with a null array.
struct TReport {
  int count;
  bool nullArray;
};
TReport Report(TByteSource &in, int real) {
  switch (in.Byte() % 8) {
  case 0:
    return {real, false};
  case 1:
    return {0, false};
  case 2:
    return {in.Int() | INT_MIN, false}; // some negative count
  case 3:
    return {INT_MIN, false};
  case 4:
    return {real > 0 ? in.Byte() % real : 0, false}; // fewer than there are
  case 5:
    return {INT_MAX, true};
  case 6:
    return {real + 1 + in.Byte(), true}; // more than there are
  default:
    return {in.Int(), true}; // anything with nothing behind it
  }
}

// How many records a component may read: none from a failed call or a null array.
int Readable(BOOL result, bool null, int count) {
  return result != FALSE && !null && count > 0 ? count : 0;
}

// A caller's list that already holds objects of its own; frees everything in it at the end.
template <typename T> struct TCallerList {
  explicit TCallerList(int held) {
    for (int i = 0; i < held; ++i)
      list.Add(new T);
    before.assign(list.begin(), list.end());
  }
  ~TCallerList() {
    for (TObject *item : list)
      delete static_cast<T *>(item);
  }
  // What the caller held is still there, in its place, and `added` objects follow it.
  void CheckAppended(int added, int reported) const {
    FUZZ_CHECK(list.Count() == static_cast<int>(before.size()) + added);
    FUZZ_CHECK(reported == list.Count());
    for (std::size_t i = 0; i < before.size(); ++i)
      FUZZ_CHECK(list[static_cast<int>(i)] == before[i]);
  }
  const T &Added(int i) const {
    return *static_cast<const T *>(list[static_cast<int>(before.size()) + i]);
  }

  TList list;
  std::vector<TObject *> before;
};

void OnlineList(TTalvane &talvane, TByteSource &in, uint8_t fill) {
  const BOOL result = Result(in);
  const int real = in.Byte() % 6;
  const TReport report = Report(in, real);
  TCallerList<TUserData> caller(in.Byte() % 3);
  int count = in.Int();

  std::vector<TBSICQAPI_User> records;
  for (int i = 0; i < real; ++i)
    records.push_back(Record(in, fill));
  fake::Api().OnlineUsers = records; // an allocation of exactly these records
  fake::Api().OnlineUsers.shrink_to_fit();
  fake::Api().CountOverride = report.count;
  fake::Api().NullArray = report.nullArray;
  fake::Api().Results["ICQAPICall_GetOnlineListDetails"] = result;

  FUZZ_CHECK(talvane.GetOnlineListDetails(count, caller.list) == (result != FALSE));
  const int added = Readable(result, report.nullArray || real == 0, report.count);
  caller.CheckAppended(added, count);
  for (int i = 0; i < added; ++i)
    CheckUser(caller.Added(i), &records[static_cast<std::size_t>(i)]);
}

struct TGroupInput {
  TBSICQAPI_Group record;
  std::unique_ptr<TBSICQAPI_User[]> members; // exactly the real members, or none
  int readable;                              // members a component may read
};

void GroupList(TTalvane &talvane, TByteSource &in, uint8_t fill) {
  const BOOL result = Result(in);
  const int real = in.Byte() % 5;
  std::vector<TGroupInput> groups(static_cast<std::size_t>(real));
  for (TGroupInput &g : groups) {
    const int members = in.Byte() % 4;
    const TReport report = Report(in, members);
    g.record = TBSICQAPI_Group{};
    in.Bytes(g.record.Name, GroupNameSize, fill);
    g.record.Count = report.count;
    if (!report.nullArray) {
      // Even for no members the pointer is a real, empty allocation that may not be read.
      g.members.reset(new TBSICQAPI_User[static_cast<std::size_t>(members)]);
      for (int i = 0; i < members; ++i)
        g.members[static_cast<std::size_t>(i)] = Record(in, fill);
    }
    g.record.Users = g.members.get();
    g.readable = Readable(TRUE, report.nullArray, report.count);
  }
  const TReport report = Report(in, real);
  TCallerList<TGroupData> caller(in.Byte() % 3);
  int count = in.Int();

  fake::Api().Groups.clear();
  for (const TGroupInput &g : groups)
    fake::Api().Groups.push_back(g.record);
  fake::Api().Groups.shrink_to_fit();
  fake::Api().CountOverride = report.count;
  fake::Api().NullArray = report.nullArray;
  fake::Api().Results["ICQAPICall_GetGroupOnlineListDetails"] = result;

  FUZZ_CHECK(talvane.GetGroupOnlineListDetails(count, caller.list) == (result != FALSE));
  const int added = Readable(result, report.nullArray || real == 0, report.count);
  caller.CheckAppended(added, count);
  for (int i = 0; i < added; ++i) {
    const TGroupData &group = caller.Added(i);
    const TGroupInput &g = groups[static_cast<std::size_t>(i)];
    FUZZ_CHECK(group.Name ==
               TextAt(reinterpret_cast<const unsigned char *>(g.record.Name), GroupNameSize));
    FUZZ_CHECK(group.Count == g.record.Count);
    FUZZ_CHECK(group.Users.Count() == g.readable);
    for (int u = 0; u < g.readable; ++u)
      CheckUser(*static_cast<const TUserData *>(group.Users[u]),
                &g.members[static_cast<std::size_t>(u)]);
  }
}

void OwnerData(TTalvane &talvane, TByteSource &in, uint8_t fill) {
  const BOOL result = Result(in);
  const uint8_t shape = in.Byte();
  const bool present = shape & 1;
  fake::Api().Version = shape & 2 ? std::optional<int>(in.Int()) : std::nullopt;
  const TBSICQAPI_User owner = Record(in, fill);
  if (present) fake::Api().Owner = owner;
  fake::Api().Results["ICQAPICall_GetFullOwnerData"] = result;
  fake::Api().Calls.clear();
  fake::Api().FreeUserCalls = fake::Api().OwnerRecordsAllocated = 0;

  const TUserData stale = Stale();
  TUserData user = stale;
  FUZZ_CHECK(talvane.GetFullOwnerData(user) == (result != FALSE));
  if (result != FALSE && present)
    CheckUser(user, &owner);
  else
    FUZZ_CHECK(SameUser(user, stale));
  // The record the client handed out goes back to it, on every path, exactly once.
  FUZZ_CHECK(fake::Api().OwnerRecordsAllocated == (present ? 1 : 0));
  FUZZ_CHECK(fake::Api().FreeUserCalls == fake::Api().OwnerRecordsAllocated);
  const std::string asked =
      "ICQAPICall_GetFullOwnerData(" + std::to_string(fake::Api().Version.value_or(0)) + ")";
  FUZZ_CHECK(std::find(fake::Api().Calls.begin(), fake::Api().Calls.end(), asked) !=
             fake::Api().Calls.end());
}

void UserData(TTalvane &talvane, TByteSource &in, uint8_t fill) {
  const BOOL result = Result(in);
  const bool present = in.Byte() & 1;
  const int32_t uin = in.Int();
  const TBSICQAPI_User answer = Record(in, fill);
  fake::Api().User = present ? std::optional<TBSICQAPI_User>(answer) : std::nullopt;
  fake::Api().Results["ICQAPICall_GetFullUserData"] = result;
  fake::Api().FreedRecords.clear();
  fake::Api().UserRecordBytesIn.clear();

  const TUserData stale = Stale();
  TUserData user = stale;
  FUZZ_CHECK(talvane.GetFullUserData(uin, user) == (result != FALSE));

  // The client got a zeroed record that asks for the number, and the component freed it.
  const std::vector<unsigned char> &sent = fake::Api().UserRecordBytesIn;
  FUZZ_CHECK(sent.size() == RecordSize);
  FUZZ_CHECK(IntAt(sent.data()) == uin);
  static const unsigned char zeros[RecordSize] = {};
  FUZZ_CHECK(std::memcmp(sent.data() + 4, zeros, RecordSize - 4) == 0);
  FUZZ_CHECK(fake::Api().FreedRecords.size() == 1);
  FUZZ_CHECK(fake::Api().FreedRecords[0] == fake::Api().UserRecordAddressIn);

  if (result == FALSE)
    FUZZ_CHECK(SameUser(user, stale));
  else if (present)
    CheckUser(user, &answer);
  else // the client wrote nothing: the record is the one the component sent
    CheckUser(user, sent.data());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  TByteSource in(data, size);
  const uint8_t fill = in.Byte();
  fake::Reset();
  TComponent owner(nullptr);
  TTalvane *talvane = new TTalvane(&owner); // the owner frees it
  OnlineList(*talvane, in, fill);
  GroupList(*talvane, in, fill);
  OwnerData(*talvane, in, fill);
  UserData(*talvane, in, fill);
  return 0;
}

namespace {

// Builds an input in the order the target reads it: record bytes at the front, control values
// from the back.
struct TSeed {
  std::vector<uint8_t> front, controls;

  TSeed &Byte(uint8_t b) {
    controls.push_back(b);
    return *this;
  }
  TSeed &Int(int32_t value) {
    const auto v = static_cast<uint32_t>(value);
    for (int shift = 24; shift >= 0; shift -= 8)
      controls.push_back(static_cast<uint8_t>(v >> shift));
    return *this;
  }
  TSeed &User(int32_t uin, const char *nickname, const char *firstname, std::size_t padTo = 0) {
    TBSICQAPI_User user = fake::MakeUser(uin, firstname, "Silva");
    std::memcpy(user.Nickname, nickname, std::min(std::strlen(nickname), sizeof user.Nickname));
    std::strcpy(user.City, "Lisboa");
    user.Age = 33;
    user.Byte1 = 0xC8;
    user.Value4 = -44;
    const auto *bytes = reinterpret_cast<const uint8_t *>(&user);
    front.insert(front.end(), bytes, bytes + (padTo ? padTo : RecordSize));
    return *this;
  }
  TSeed &Name(const char *name) {
    std::vector<uint8_t> field(GroupNameSize, 0);
    std::memcpy(field.data(), name, std::min(std::strlen(name), GroupNameSize));
    front.insert(front.end(), field.begin(), field.end());
    return *this;
  }
  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> input = front;
    input.insert(input.end(), controls.rbegin(), controls.rend());
    return input;
  }
};

} // namespace

std::vector<std::vector<uint8_t>> FuzzSeeds() {
  std::vector<std::vector<uint8_t>> seeds;

  // Honest answers everywhere: two users online, two groups with two and no members.
  TSeed honest;
  honest.Byte(0).Byte(1).Byte(2).Byte(0).Byte(1).Int(-1); // online list
  honest.User(1001, "Ana", "Ana").User(1002, "NickOfTwentyCharsXX!", "Bo");
  honest.Byte(1).Byte(2);                 // group list: two groups
  honest.Byte(2).Byte(0).Name("Friends"); // two members, the real count
  honest.User(2001, "Cy", "Cy").User(2002, "Di", "Di");
  honest.Byte(0).Byte(0).Name(std::string(50, 'W').c_str()); // none, a full-width name
  honest.Byte(0).Byte(1).Int(7);                             // outer count real; one held
  honest.Byte(1).Byte(3).Int(7).User(500, "Owner", "Olga");  // owner, version 7
  honest.Byte(1).Byte(1).Int(4711).User(4711, "Grace", "Grace");
  seeds.push_back(honest.Bytes());

  // Lies: a negative online count, groups whose member counts are INT_MIN and INT_MAX with a
  // null pointer, an outer count above what there is with a null array, failed calls.
  TSeed lies;
  lies.Byte(0x41).Byte(1).Byte(5).Byte(2).Int(-5).Byte(0).Int(0);
  lies.User(1, "x", "y");
  lies.Byte(1).Byte(3);
  lies.Byte(1).Byte(3).Name("Min");
  lies.User(3, "z", "z");
  lies.Byte(2).Byte(5).Name("Max");
  lies.Byte(0).Byte(7).Int(-7).Name("Any");
  lies.Byte(6).Byte(9).Byte(2).Int(INT_MIN);
  lies.Byte(4).Byte(0).User(9, "o", "o");
  lies.Byte(0).Byte(0).Int(-1).User(-1, "u", "u");
  seeds.push_back(lies.Bytes());

  // Fewer than there are, and records cut short that the fill byte completes.
  TSeed fewer;
  fewer.Byte('f').Byte(3).Byte(5).Byte(4).Byte(2).Byte(0).Int(0);
  fewer.User(7, "Seven", "S", 100).User(8, "Eight", "E", 40);
  seeds.push_back(fewer.Bytes());

  seeds.push_back({});
  return seeds;
}
