// The fields of a user record by name: one table for the scenario file, the console and the
// state listing.
#pragma once

#include <ICQAPIData.h>

#include <cstddef>
#include <string>

namespace icqsim {

struct UserField {
  enum Kind { Integer, Byte, Text };
  const char *name;
  Kind kind;
  std::size_t offset;
  std::size_t size;
};

// Every field, in record order.
const UserField *UserFieldsBegin();
const UserField *UserFieldsEnd();
const UserField *FindUserField(const std::string &name);

// Parses text into the field; an empty result means success, else it says what is wrong.
std::string SetUserField(TBSICQAPI_User &user, const UserField &field, const std::string &text);
// Sets an integer or byte field from a number; the same checks as SetUserField.
std::string SetUserField(TBSICQAPI_User &user, const UserField &field, long long value);

std::string UserFieldText(const TBSICQAPI_User &user, const UserField &field);

} // namespace icqsim
