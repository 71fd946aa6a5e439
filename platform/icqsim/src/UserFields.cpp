/*
 * Reads and writes a user record through a table that gives each field's name, kind, offset and
 * size. A caller looks up a field with FindUserField and passes it to SetUserField or
 * UserFieldText, which work on the record's bytes at that offset. Text for a numeric field is
 * parsed and handed to the numeric overload, so both share its range checks. Setting the UIN this
 * way touches the record alone: State's index and change count remain the caller's concern.
 */
#include "UserFields.h"

#include "Text.h"

#include <cstdint>
#include <cstring>

namespace icqsim {

namespace {

// The kind must agree with the member's type, as the accessors copy four bytes for Integer and one
// for Byte without consulting size.
#define ICQSIM_FIELD(name, kind, member)                                                           \
  UserField {                                                                                      \
    name, UserField::kind, offsetof(TBSICQAPI_User, member), sizeof(TBSICQAPI_User::member)        \
  }

const UserField Fields[] = {
    ICQSIM_FIELD("uin", Integer, UIN),
    ICQSIM_FIELD("value1", Integer, Value1),
    ICQSIM_FIELD("ip", Integer, IP),
    ICQSIM_FIELD("nickname", Text, Nickname),
    ICQSIM_FIELD("firstname", Text, Firstname),
    ICQSIM_FIELD("lastname", Text, Lastname),
    ICQSIM_FIELD("email", Text, Email),
    ICQSIM_FIELD("city", Text, City),
    ICQSIM_FIELD("state", Text, State),
    ICQSIM_FIELD("value2", Integer, Value2),
    ICQSIM_FIELD("country", Text, Country),
    ICQSIM_FIELD("homepage", Text, HomePage),
    ICQSIM_FIELD("age", Integer, Age),
    ICQSIM_FIELD("phone", Text, Phone),
    ICQSIM_FIELD("byte1", Byte, Byte1),
    ICQSIM_FIELD("value3", Integer, Value3),
    ICQSIM_FIELD("value4", Integer, Value4),
};

#undef ICQSIM_FIELD

// Gives a byte pointer with no promise of alignment for wider types, which is why integers are
// moved with memcpy.
unsigned char *At(TBSICQAPI_User &user, const UserField &field) {
  return reinterpret_cast<unsigned char *>(&user) + field.offset;
}

const unsigned char *At(const TBSICQAPI_User &user, const UserField &field) {
  return reinterpret_cast<const unsigned char *>(&user) + field.offset;
}

} // namespace

const UserField *UserFieldsBegin() {
  return Fields;
}
const UserField *UserFieldsEnd() {
  return Fields + sizeof(Fields) / sizeof(Fields[0]);
}

// The match is exact and case-sensitive; an unknown name gives null, which callers must rule out
// before dereferencing.
const UserField *FindUserField(const std::string &name) {
  for (const UserField *f = UserFieldsBegin(); f != UserFieldsEnd(); ++f)
    if (name == f->name) return f;
  return nullptr;
}

// The checks come before any write, so a refused value leaves the record as it was: 256 is refused
// for a byte, 3000000000 for an integer.
std::string SetUserField(TBSICQAPI_User &user, const UserField &field, long long value) {
  if (field.kind == UserField::Text) return "a text is expected";
  if (field.kind == UserField::Byte) {
    if (value < 0 || value > 255) return "a byte from 0 to 255 is expected";
    *At(user, field) = static_cast<unsigned char>(value);
    return {};
  }
  if (value < INT32_MIN || value > INT32_MAX) return "a 32-bit integer is expected";
  int32_t v = static_cast<int32_t>(value);
  std::memcpy(At(user, field), &v, sizeof(v));
  return {};
}

std::string SetUserField(TBSICQAPI_User &user, const UserField &field, const std::string &text) {
  if (field.kind != UserField::Text) {
    long long value;
    if (!ParseInteger(text, value)) return "a number is expected, not " + Quote(text);
    return SetUserField(user, field, value);
  }
  // A text of exactly the field's size is accepted; one character more is refused, not cut.
  if (text.size() > field.size)
    return "a text of " + std::to_string(text.size()) + " characters does not fit in " +
           std::to_string(field.size);
  // Reading stops at the first zero, so anything after an embedded one would be lost.
  if (text.find('\0') != std::string::npos) return "a text may not hold a zero byte";
  // A text that fills the field keeps no terminating zero, as in the client's records.
  std::memset(At(user, field), 0, field.size);
  // The field was cleared first, so a shorter text leaves no tail: "Bo" written over "Anna" reads
  // back as "Bo", not "Bona".
  std::memcpy(At(user, field), text.data(), text.size());
  return {};
}

std::string UserFieldText(const TBSICQAPI_User &user, const UserField &field) {
  const unsigned char *p = At(user, field);
  switch (field.kind) {
  case UserField::Byte:
    return std::to_string(*p);
  case UserField::Integer: {
    int32_t v;
    std::memcpy(&v, p, sizeof(v));
    return std::to_string(v);
  }
  // The search for the end is bounded by the field's size, because a full field has no zero and an
  // unbounded one would run into the next member.
  case UserField::Text:
    return std::string(reinterpret_cast<const char *>(p),
                       strnlen(reinterpret_cast<const char *>(p), field.size));
  }
  // Reached when kind holds none of the three enumerators; the switch has no default.
  return {};
}

} // namespace icqsim
