// SPDX-License-Identifier: GPL-2.0-or-later
// A contact's details as its vCard (vcard-temp) gives them, and the API's record made of them.
#pragma once

#include <ICQAPIData.h>
#include <xmlnode.h>

#include <string>

namespace icqbridge {

// The vCard's fields the API has a place for, in UTF-8 as they came.
struct Details {
  std::string nickname, firstname, lastname, email, city, state, country, homePage, phone;
  std::string birthday; // as written, "YYYY-MM-DD" when well formed

  bool operator==(const Details &) const = default;
};

// Reads the fields of a <vCard xmlns='vcard-temp'/> element; null or another element gives
// no fields. Of repeated fields (several e-mail addresses, addresses, numbers) the one marked
// PREF wins, else the first; of addresses the home one before others.
Details ReadVCard(const xmlnode *vcard);

// Whole years from the birthday "YYYY-MM-DD" (a time part after it is ignored) to the date
// given; 0 for a birthday that is malformed, not in the past or before 1900.
int AgeOn(const std::string &birthday, int year, int month, int day);
// The same for today's date, as the local calendar has it.
int Age(const std::string &birthday);

// The API's record for uin: the details converted to the code page (control characters as
// spaces) and cut to the fields;
// the fields with no equivalent (IP, Value1 to Value4, Byte1) are 0.
// fallbackNickname is used when the vCard names none.
TBSICQAPI_User MakeRecord(int32_t uin, const Details &details, const std::string &fallbackNickname);

} // namespace icqbridge
