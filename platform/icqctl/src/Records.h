// The API's records as icqctl prints them: aligned lines of text, or JSON objects with every
// field under the name the record gives it and the texts in UTF-8.
#pragma once

#include <ICQAPIData.h>

#include <nlohmann/json.hpp>

#include <string>

namespace icqctl {

// Keeps the fields in record order.
using Json = nlohmann::ordered_json;

Json UserJson(const TBSICQAPI_User &user);
Json GroupJson(const TBSICQAPI_Group &group);
Json FirewallJson(const TBSICQAPI_FireWallData &data);

// One "Field  value" line a field, the values in one column, each line after indent.
std::string UserText(const TBSICQAPI_User &user, const std::string &indent = "");
// The group's name and count, then its users indented, a blank line between two.
std::string GroupText(const TBSICQAPI_Group &group);
// The bytes in hexadecimal, sixteen a line.
std::string FirewallText(const TBSICQAPI_FireWallData &data);

// A text field's characters: up to the first zero byte, or the whole field.
std::string FieldText(const char *field, std::size_t size);

} // namespace icqctl
