// The contacts the benchmarks list: every text field filled at a length such a field has in
// use, as an icqsim scenario.
#pragma once

#include <cctype>
#include <cstddef>
#include <string>

namespace benchcontacts {

// Texts of the lengths they have in a contact list: a nickname of 5 to 12 characters, an
// e-mail address of about 25, a home page of about 40, a city or country of one or two words.
const char *const kFirst[] = {"Anna",  "Mikko", "Sofia", "Jonathan",  "Li",  "Maria",
                              "Ahmed", "Olga",  "Pedro", "Katarzyna", "Tom", "Yuki"};
const char *const kLast[] = {"Virtanen", "Smith",   "Rossi", "Kowalski", "Nakamura",  "Schmidt",
                             "Garcia",   "Ivanova", "Cohen", "Dubois",   "Andersson", "Okafor"};
const char *const kCity[] = {"Helsinki", "San Francisco", "Tel Aviv", "Porto Alegre",
                             "Krakow",   "Osaka",         "Toronto",  "Rio de Janeiro"};
const char *const kState[] = {"Uusimaa",           "California",    "Tel Aviv District",
                              "Rio Grande do Sul", "Lesser Poland", "Osaka",
                              "Ontario",           "Rio de Janeiro"};
const char *const kCountry[] = {"Finland", "United States", "Israel", "Brazil",
                                "Poland",  "Japan",         "Canada", "Brazil"};
// Names reserved for examples, of the lengths of common mail domains.
const char *const kMail[] = {"example.com", "mail.test", "ex.test", "mx.test", "my.test"};
const char *const kGroups[] = {"Friends", "Work", "Family", "Club"};

template <typename T, std::size_t N> const T &Pick(const T (&pool)[N], int i) {
  return pool[static_cast<std::size_t>(i) % N];
}

inline std::string Lower(std::string s) {
  for (char &c : s)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

inline std::string RealisticScenario(int n) {
  std::string s = R"({"version": 3, "owner": {"uin": 1, "nickname": "Owner"},)"
                  R"( "groups": ["Friends", "Work", "Family", "Club"], "contacts": [)";
  for (int i = 0; i < n; ++i) {
    const std::string first = Pick(kFirst, i), last = Pick(kLast, i / 12);
    const int place = i / 7;
    const std::string nick = Lower(first.substr(0, 3 + i % 4)) + std::to_string(i % 9973);
    s += (i ? "," : "") + std::string(R"({"uin": )") + std::to_string(100000 + i) +
         R"(, "nickname": ")" + nick + R"(", "firstname": ")" + first + R"(", "lastname": ")" +
         last + R"(", "email": ")" + Lower(first) + "." + Lower(last) + "@" + Pick(kMail, i) +
         R"(", "city": ")" + Pick(kCity, place) + R"(", "state": ")" + Pick(kState, place) +
         R"(", "country": ")" + Pick(kCountry, place) +
         R"(", "homepage": "http://www.geocities.com/)" + nick + R"(/index.html", "phone": "+)" +
         std::to_string(1 + i % 90) + " " + std::to_string(200 + i % 700) + " " +
         std::to_string(1000000 + i) + R"(", "age": )" + std::to_string(16 + i % 50) +
         R"(, "ip": )" + std::to_string(0x0a000000 + i) + R"(, "group": ")" + Pick(kGroups, i) +
         R"(", "online": true})";
  }
  return s + "]}";
}

} // namespace benchcontacts
