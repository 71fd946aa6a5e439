// SPDX-License-Identifier: GPL-2.0-or-later
// Any bytes as the XML of a vCard answer, parsed by libpurple's XML reader as the bridge's
// stanzas are, read by the bridge's vCard reader and made into the API's record: the reading
// never fails, every field of the record is one line of code page text, and the age is that of
// a birthday from 1900 on.
// It links the bridge's code, which links libpurple: GPL, as the bridge is.
#include "FuzzTarget.h"

#include "Records.h"

#include <purple.h>

#include <cstring>
#include <string>

namespace {

void CheckField(const char *field, std::size_t size) {
  for (std::size_t i = 0; i < size && field[i]; ++i) {
    const auto b = static_cast<unsigned char>(field[i]);
    FUZZ_CHECK(b >= 0x20 && b != 0x7F);
  }
}

// libpurple's XML nodes unregister themselves from its bus interface, which a process that
// never started libpurple lacks; GLib's complaint about that, once per node, is no finding.
void QuietGlib() {
  static const bool done = [] {
    g_log_set_default_handler([](const gchar *, GLogLevelFlags, const gchar *, gpointer) {},
                              nullptr);
    return true;
  }();
  (void)done;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  QuietGlib();
  const std::string xml(reinterpret_cast<const char *>(data), size);
  xmlnode *node = xmlnode_from_str(xml.c_str(), static_cast<gssize>(xml.size()));
  const icqbridge::Details details = icqbridge::ReadVCard(node);
  if (node) xmlnode_free(node);
  // Trimmed as read.
  for (const std::string *text : {&details.nickname, &details.firstname, &details.lastname,
                                  &details.email, &details.city, &details.country}) {
    FUZZ_CHECK(text->empty() || (text->front() != ' ' && text->back() != ' '));
  }
  const TBSICQAPI_User u = icqbridge::MakeRecord(7, details, "fallback\tname");
  FUZZ_CHECK(u.UIN == 7);
  for (const auto &[field, n] :
       {std::pair<const char *, std::size_t>{u.Nickname, sizeof(u.Nickname)},
        {u.Firstname, sizeof(u.Firstname)},
        {u.Lastname, sizeof(u.Lastname)},
        {u.Email, sizeof(u.Email)},
        {u.City, sizeof(u.City)},
        {u.State, sizeof(u.State)},
        {u.Country, sizeof(u.Country)},
        {u.HomePage, sizeof(u.HomePage)},
        {u.Phone, sizeof(u.Phone)}})
    CheckField(field, n);
  FUZZ_CHECK(u.Age >= 0 && u.Age < 3000 - 1900);
  FUZZ_CHECK(u.IP == 0 && u.Value1 == 0 && u.Byte1 == 0);
  return 0;
}

std::vector<std::vector<uint8_t>> FuzzSeeds() {
  const char *const texts[] = {
      "<vCard xmlns='vcard-temp'><FN>Ann Smith</FN><N><FAMILY> Smith </FAMILY><GIVEN>Ann</GIVEN>"
      "</N><NICKNAME>annie</NICKNAME><URL>http://ann.example</URL><BDAY>1985-03-04</BDAY>"
      "<EMAIL><INTERNET/><USERID>first@example.org</USERID></EMAIL><EMAIL><INTERNET/><PREF/>"
      "<USERID>preferred@example.org</USERID></EMAIL><TEL><FAX/><NUMBER>111</NUMBER></TEL>"
      "<TEL><HOME/><VOICE/><NUMBER>222</NUMBER></TEL><ADR><WORK/><LOCALITY>Work town</LOCALITY>"
      "<CTRY>Workland</CTRY></ADR><ADR><HOME/><LOCALITY>Home</LOCALITY><REGION>R</REGION>"
      "<CTRY>Homeland</CTRY></ADR></vCard>",
      "<vCard xmlns='vcard-temp'/>",
      "<vCard xmlns='vcard-temp'><EMAIL> a@b.c </EMAIL><BDAY>0000-01-01</BDAY></vCard>",
      "<vCard xmlns='vcard-temp'><NICKNAME>tab\there&#10;line&#13;</NICKNAME>"
      "<BDAY>2000-02-29T10:00:00Z</BDAY></vCard>",
      "<vCard xmlns='vcard-temp'><NICKNAME>caf\xc3\xa9 \xe2\x82\xac \xe4\xb8\xad</NICKNAME>"
      "<N><GIVEN>&lt;b&gt;&amp;</GIVEN></N></vCard>",
      "<query xmlns='jabber:iq:roster'><NICKNAME>x</NICKNAME></query>",
      "<vCard xmlns='vcard-temp'><TEL><PAGER/><NUMBER>1</NUMBER></TEL><TEL><NUMBER>2</NUMBER>"
      "<PREF/></TEL><ADR><PREF/><REGION>only</REGION></ADR></vCard>",
  };
  std::vector<std::vector<uint8_t>> seeds;
  for (const char *text : texts)
    seeds.emplace_back(text, text + std::strlen(text));
  return seeds;
}
