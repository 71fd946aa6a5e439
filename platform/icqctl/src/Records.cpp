/*
 * Turns the client library's user, group and firewall records into JSON or plain text. kUserFields
 * describes the user record's layout once, and both forms walk it through Value, so they show the
 * same fields in the same terms. The group forms reuse the user forms for their members. Texts
 * pass through FieldText and then from code page 1252 to UTF-8.
 */
#include "Records.h"

#include "Text1252.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace icqctl {

namespace {

// Where one member lies in the record and how to read it. kind has to match the member's type:
// Integer copies four bytes whatever size says, and size bounds only the texts.
struct Field {
  enum Kind { Integer, Byte, Text };
  const char *name;
  Kind kind;
  std::size_t offset;
  std::size_t size;
};

// The member's own name becomes the printed one, so renaming a member changes the output.
#define ICQCTL_FIELD(kind, member)                                                                 \
  Field {                                                                                          \
#member, Field::kind, offsetof(TBSICQAPI_User, member), sizeof(TBSICQAPI_User::member)         \
  }

// Every field of the user record, in record order.
const Field kUserFields[] = {
    ICQCTL_FIELD(Integer, UIN),    ICQCTL_FIELD(Integer, Value1), ICQCTL_FIELD(Integer, IP),
    ICQCTL_FIELD(Text, Nickname),  ICQCTL_FIELD(Text, Firstname), ICQCTL_FIELD(Text, Lastname),
    ICQCTL_FIELD(Text, Email),     ICQCTL_FIELD(Text, City),      ICQCTL_FIELD(Text, State),
    ICQCTL_FIELD(Integer, Value2), ICQCTL_FIELD(Text, Country),   ICQCTL_FIELD(Text, HomePage),
    ICQCTL_FIELD(Integer, Age),    ICQCTL_FIELD(Text, Phone),     ICQCTL_FIELD(Byte, Byte1),
    ICQCTL_FIELD(Integer, Value3), ICQCTL_FIELD(Integer, Value4),
};

#undef ICQCTL_FIELD

// The widest field name and two blanks.
constexpr std::size_t kColumn = 11;

const char *At(const TBSICQAPI_User &user, const Field &f) {
  return reinterpret_cast<const char *>(&user) + f.offset;
}

int32_t IntegerAt(const TBSICQAPI_User &user, const Field &f) {
  // Copied rather than read through a cast pointer, so the field's alignment does not matter.
  int32_t v;
  std::memcpy(&v, At(user, f), sizeof(v));
  return v;
}

// The field's value: a number, or the text in UTF-8.
Json Value(const TBSICQAPI_User &user, const Field &f) {
  switch (f.kind) {
  case Field::Integer:
    return IntegerAt(user, f);
  case Field::Byte:
    // Goes through unsigned char, so that 0xFF gives 255 and not -1 where char is signed.
    return static_cast<unsigned>(static_cast<unsigned char>(*At(user, f)));
  case Field::Text:
    break;
  }
  return Utf8From1252(FieldText(At(user, f), f.size));
}

std::string Line(const std::string &indent, const std::string &name, const std::string &value) {
  std::string line = indent + name;
  if (!value.empty()) {
    // Pads the name so that values line up: Age gets eight blanks. resize would cut a name longer
    // than kColumn, so a longer field name needs a wider column. An empty value leaves no trailing
    // blanks.
    line.resize(indent.size() + kColumn, ' ');
    line += value;
  }
  return line + "\n";
}

} // namespace

std::string FieldText(const char *field, std::size_t size) {
  // A text that fills its array has no final zero; the search stops at size and the whole array is
  // taken.
  const void *zero = std::memchr(field, 0, size);
  return std::string(field, zero ? static_cast<const char *>(zero) : field + size);
}

Json UserJson(const TBSICQAPI_User &user) {
  Json j = Json::object();
  for (const Field &f : kUserFields)
    j[f.name] = Value(user, f);
  return j;
}

Json GroupJson(const TBSICQAPI_Group &group) {
  Json users = Json::array();
  // With a null Users the list stays empty, while Count is still reported as the record has it.
  for (int32_t i = 0; group.Users && i < group.Count; ++i)
    users.push_back(UserJson(group.Users[i]));
  Json j = Json::object();
  j["Name"] = Utf8From1252(FieldText(group.Name, sizeof(group.Name)));
  j["Count"] = group.Count;
  j["Users"] = std::move(users);
  return j;
}

Json FirewallJson(const TBSICQAPI_FireWallData &data) {
  Json j = Json::object();
  j["Data"] = std::vector<unsigned>(std::begin(data.Data), std::end(data.Data));
  return j;
}

std::string UserText(const TBSICQAPI_User &user, const std::string &indent) {
  std::string text;
  for (const Field &f : kUserFields) {
    const Json v = Value(user, f);
    // dump would put a string in quotes and escape it, so only numbers go through it.
    text += Line(indent, f.name, v.is_string() ? v.get<std::string>() : v.dump());
  }
  return text;
}

std::string GroupText(const TBSICQAPI_Group &group) {
  std::string text = Line("", "Name", Utf8From1252(FieldText(group.Name, sizeof(group.Name))));
  text += Line("", "Count", std::to_string(group.Count));
  for (int32_t i = 0; group.Users && i < group.Count; ++i)
    text += "\n" + UserText(group.Users[i], "  ");
  return text;
}

std::string FirewallText(const TBSICQAPI_FireWallData &data) {
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < sizeof(data.Data); ++i) {
    text += kHex[data.Data[i] >> 4];
    text += kHex[data.Data[i] & 0xF];
    // Sixteen bytes a line: the break follows bytes 15, 31 and so on.
    text += (i % 16 == 15) ? '\n' : ' ';
  }
  return text;
}

} // namespace icqctl
