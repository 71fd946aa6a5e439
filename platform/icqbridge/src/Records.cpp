// SPDX-License-Identifier: GPL-2.0-or-later
#include "Records.h"

#include "Text.h"

#include <purple.h>

#include <cstring>
#include <ctime>

namespace icqbridge {

namespace {

constexpr int kFirstBirthYear = 1900;

// Gives the trimmed text of the first child with that name. A null node, a missing child and a
// child with only blanks all give an empty string, so ReadVCard can pass on the result of a lookup
// without testing it. The data libpurple returns is a copy that has to be released here.
std::string TextOf(const xmlnode *node, const char *child) {
  if (!node) return {};
  xmlnode *c = xmlnode_get_child(node, child);
  if (!c) return {};
  char *data = xmlnode_get_data(c);
  std::string text = data ? data : "";
  g_free(data);
  // Surrounding blanks are layout, not content.
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

bool Has(const xmlnode *node, const char *child) {
  return xmlnode_get_child(node, child) != nullptr;
}

// The preferred one of the vCard's elements named name that hold what has yields, else the
// first such; ranked lets a kind (the home address) come before the rest.
template <typename Value, typename Rank>
const xmlnode *Choose(const xmlnode *vcard, const char *name, Value value, Rank rank) {
  // An element without a usable value is skipped before ranking, so an empty PREF entry cannot
  // hide a filled one. PREF counts 2 and the callers' ranks reach at most 1, so preference
  // outweighs kind: a PREF fax scores 2 and beats a plain voice number with 1.
  const xmlnode *best = nullptr;
  int bestRank = -1;
  for (xmlnode *n = xmlnode_get_child(vcard, name); n; n = xmlnode_get_next_twin(n)) {
    if (value(n).empty()) continue;
    const int r = (Has(n, "PREF") ? 2 : 0) + rank(n);
    // The strict comparison keeps the earliest element on a tie, and starting from -1 lets a rank
    // of 0 be chosen.
    if (r > bestRank) best = n, bestRank = r;
  }
  return best;
}

} // namespace

Details ReadVCard(const xmlnode *vcard) {
  Details d;
  if (!vcard || std::strcmp(vcard->name, "vCard") != 0) return d;
  const xmlnode *n = xmlnode_get_child(vcard, "N");
  d.firstname = TextOf(n, "GIVEN");
  d.lastname = TextOf(n, "FAMILY");
  d.nickname = TextOf(vcard, "NICKNAME");
  d.homePage = TextOf(vcard, "URL");
  d.birthday = TextOf(vcard, "BDAY");

  // vcard-temp puts the address in USERID; some clients write it as the element's text.
  auto email = [](const xmlnode *e) {
    std::string s = TextOf(e, "USERID");
    if (s.empty()) {
      char *data = xmlnode_get_data(e);
      s = data ? data : "";
      g_free(data);
    }
    // Text that is all blanks counts as no address, so that Choose moves on to the next EMAIL
    // element.
    return s.find_first_not_of(" \t\r\n") == std::string::npos ? std::string() : s;
  };
  auto none = [](const xmlnode *) { return 0; };
  if (const xmlnode *e = Choose(vcard, "EMAIL", email, none)) d.email = email(e);
  auto number = [](const xmlnode *t) { return TextOf(t, "NUMBER"); };
  // A voice number before a fax or a pager.
  auto voice = [](const xmlnode *t) { return Has(t, "FAX") || Has(t, "PAGER") ? 0 : 1; };
  if (const xmlnode *t = Choose(vcard, "TEL", number, voice)) d.phone = number(t);
  auto place = [](const xmlnode *a) {
    // The joined string serves only as a test for emptiness: an address with none of these three
    // parts is passed over.
    return TextOf(a, "LOCALITY") + TextOf(a, "REGION") + TextOf(a, "CTRY");
  };
  auto home = [](const xmlnode *a) { return Has(a, "HOME") ? 1 : 0; };
  // City, state and country come from one chosen address, so parts of two addresses are not mixed.
  if (const xmlnode *a = Choose(vcard, "ADR", place, home)) {
    d.city = TextOf(a, "LOCALITY");
    d.state = TextOf(a, "REGION");
    d.country = TextOf(a, "CTRY");
  }
  // Trimmed above; an e-mail taken from the element's own text is trimmed here.
  const auto first = d.email.find_first_not_of(" \t\r\n");
  const auto last = d.email.find_last_not_of(" \t\r\n");
  d.email = first == std::string::npos ? "" : d.email.substr(first, last - first + 1);
  return d;
}

int AgeOn(const std::string &birthday, int year, int month, int day) {
  if (birthday.size() < 10 || birthday[4] != '-' || birthday[7] != '-') return 0;
  auto digits = [&](std::size_t from, std::size_t count, int &value) {
    value = 0;
    for (std::size_t i = from; i < from + count; ++i) {
      if (birthday[i] < '0' || birthday[i] > '9') return false;
      value = value * 10 + (birthday[i] - '0');
    }
    return true;
  };
  int y, m, d;
  if (!digits(0, 4, y) || !digits(5, 2, m) || !digits(8, 2, d)) return 0;
  if (birthday.size() > 10 && birthday[10] != 'T' && birthday[10] != ' ') return 0;
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12 || d < 1 || d > kDays[m - 1]) return 0;
  // Year 0000 and the like stand for "not given", not for an age of two thousand years.
  if (y < kFirstBirthYear || y > year) return 0;
  int age = year - y - ((month < m || (month == m && day < d)) ? 1 : 0);
  return age > 0 ? age : 0;
}

int Age(const std::string &birthday) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // The C calendar counts years from 1900 and months from 0, while AgeOn takes both as written.
  return AgeOn(birthday, local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

TBSICQAPI_User MakeRecord(int32_t uin, const Details &d, const std::string &fallbackNickname) {
  TBSICQAPI_User u{};
  u.UIN = uin;
  SetField(u.Nickname, ToFieldText(d.nickname.empty() ? fallbackNickname : d.nickname));
  SetField(u.Firstname, ToFieldText(d.firstname));
  SetField(u.Lastname, ToFieldText(d.lastname));
  SetField(u.Email, ToFieldText(d.email));
  SetField(u.City, ToFieldText(d.city));
  SetField(u.State, ToFieldText(d.state));
  SetField(u.Country, ToFieldText(d.country));
  SetField(u.HomePage, ToFieldText(d.homePage));
  SetField(u.Phone, ToFieldText(d.phone));
  u.Age = Age(d.birthday);
  return u;
}

} // namespace icqbridge
