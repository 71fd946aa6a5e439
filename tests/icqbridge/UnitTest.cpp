// SPDX-License-Identifier: GPL-2.0-or-later
// The bridge's parts that need no server: the code page, vCards and records, the number
// table, the configuration and the names incoming files get.
#include "Bridge.h"
#include "Config.h"
#include "Records.h"
#include "Text.h"
#include "UinTable.h"

#include <testsupport/TempFolder.h>

#include <gtest/gtest.h>
#include <purple.h>

#include <cstring>
#include <fstream>
#include <sys/stat.h>
#include <vector>

namespace icqbridge {
namespace {

TEST(CodePage, Utf8BecomesWindows1252) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain ASCII", "plain ASCII"},
      {"caf\xc3\xa9 \xc3\xbf", "caf\xe9 \xff"},                                   // Latin-1 range
      {"\xe2\x82\xac \xe2\x80\x9cq\xe2\x80\x9d \xc5\xbd", "\x80 \x93q\x94 \x8e"}, // 0x80-0x9F
      {"\xe4\xb8\xad\xe6\x96\x87", "??"}, // not in the code page
      {"\xf0\x9f\x98\x80!", "?!"},        // four bytes, one character
      {"\xc2\x81", "?"},                  // C1 control, undefined there
      {"bad \xff\xfe end", "bad ?? end"}, // malformed bytes, one '?' each
      {"cut \xe2\x82", "cut ??"},         // a sequence cut short
      {"\xc0\xaf", "??"},                 // overlong '/'
      {"\xed\xa0\x80", "???"},            // a surrogate
      {std::string("zero\0byte", 9), "zerobyte"},
  };
  for (const auto &[in, out] : cases)
    EXPECT_EQ(ToCodePage(in), out) << in;
}

TEST(CodePage, Windows1252BecomesUtf8AndBack) {
  std::string all;
  for (int b = 1; b < 256; ++b)
    all += static_cast<char>(b);
  const std::string utf8 = FromCodePage(all);
  // The five undefined bytes come back as '?', everything else as itself.
  std::string expected = all;
  for (char &c : expected)
    if (c == '\x81' || c == '\x8d' || c == '\x8f' || c == '\x90' || c == '\x9d') c = '?';
  EXPECT_EQ(ToCodePage(utf8), expected);
  EXPECT_EQ(FromCodePage("\x80"), "\xe2\x82\xac");
  EXPECT_EQ(FromCodePage("\xe9"), "\xc3\xa9");
}

TEST(CodePage, FieldsAreCutAndZeroFilled) {
  char field[6];
  std::memset(field, 'x', sizeof(field));
  SetField(field, "abc");
  EXPECT_EQ(std::string(field, 6), std::string("abc\0\0\0", 6));
  SetField(field, "abcdefgh");
  EXPECT_EQ(std::string(field, 6), "abcdef"); // full, with no terminator
}

TEST(CodePage, PlainTextBecomesHtml) {
  EXPECT_EQ(PlainToHtml("<b>&"), "&lt;b&gt;&amp;");
  EXPECT_EQ(PlainToHtml("\"'"), "&quot;&apos;");
  EXPECT_EQ(PlainToHtml("a\nb\r\nc\rd"), "a<br>b<br>c<br>d");
  EXPECT_EQ(Quote("a\"b\\c\n"), "\"a\\\"b\\\\c\\x0a\"");
}

// A vCard read from XML with libpurple's own parser.
Details Read(const std::string &xml) {
  xmlnode *node = xmlnode_from_str(xml.c_str(), -1);
  Details d = ReadVCard(node);
  if (node) xmlnode_free(node);
  return d;
}

TEST(VCard, FieldsAreReadFromTheirPlaces) {
  const Details d = Read(R"(<vCard xmlns='vcard-temp'>
      <FN>Ann Smith</FN><N><FAMILY> Smith </FAMILY><GIVEN>Ann</GIVEN></N>
      <NICKNAME>annie</NICKNAME><URL>http://ann.example</URL><BDAY>1985-03-04</BDAY>
      <EMAIL><INTERNET/><USERID>first@example.org</USERID></EMAIL>
      <EMAIL><INTERNET/><PREF/><USERID>preferred@example.org</USERID></EMAIL>
      <TEL><FAX/><NUMBER>111</NUMBER></TEL><TEL><HOME/><VOICE/><NUMBER>222</NUMBER></TEL>
      <ADR><WORK/><LOCALITY>Work town</LOCALITY><CTRY>Workland</CTRY></ADR>
      <ADR><HOME/><LOCALITY>Home town</LOCALITY><REGION>Home region</REGION><CTRY>Homeland</CTRY></ADR>
    </vCard>)");
  EXPECT_EQ(d.firstname, "Ann");
  EXPECT_EQ(d.lastname, "Smith");
  EXPECT_EQ(d.nickname, "annie");
  EXPECT_EQ(d.homePage, "http://ann.example");
  EXPECT_EQ(d.birthday, "1985-03-04");
  EXPECT_EQ(d.email, "preferred@example.org");
  EXPECT_EQ(d.phone, "222");
  EXPECT_EQ(d.city, "Home town");
  EXPECT_EQ(d.state, "Home region");
  EXPECT_EQ(d.country, "Homeland");
}

TEST(VCard, MissingOrForeignElementsGiveNothing) {
  EXPECT_EQ(ReadVCard(nullptr), Details{});
  EXPECT_EQ(Read("<query xmlns='jabber:iq:roster'><NICKNAME>x</NICKNAME></query>"), Details{});
  EXPECT_EQ(Read("<vCard xmlns='vcard-temp'/>"), Details{});
  // An address written as the element's text, as some clients do.
  EXPECT_EQ(Read("<vCard xmlns='vcard-temp'><EMAIL> a@b.c </EMAIL></vCard>").email, "a@b.c");
}

TEST(VCard, AgeComesFromTheBirthday) {
  const struct {
    const char *birthday;
    int age;
  } cases[] = {
      {"2000-06-15", 26},           // the birthday today
      {"2000-06-16", 25},           // tomorrow
      {"2000-06-14", 26},           // yesterday
      {"2000-07-01", 25},           // later in the year
      {"2000-06-15T10:00:00Z", 26}, // with a time
      {"2026-06-15", 0},            // born today
      {"2030-01-01", 0},            // in the future
      {"2000-02-30", 0},            // no such day
      {"2000-13-01", 0},
      {"15/06/2000", 0},
      {"2000-6-15", 0},
      {"", 0},
  };
  for (const auto &c : cases)
    EXPECT_EQ(AgeOn(c.birthday, 2026, 6, 15), c.age) << c.birthday;
}

TEST(Records, DetailsBecomeTheApiRecord) {
  Details d;
  d.firstname = "Jos\xc3\xa9";
  d.lastname = std::string(30, 'L');
  d.email = "e@x";
  const TBSICQAPI_User u = MakeRecord(1234, d, "roster name");
  EXPECT_EQ(u.UIN, 1234);
  EXPECT_STREQ(u.Nickname, "roster name"); // the vCard names none
  EXPECT_STREQ(u.Firstname, "Jos\xe9");
  EXPECT_EQ(std::string(u.Lastname, sizeof(u.Lastname)), std::string(20, 'L'));
  EXPECT_STREQ(u.Email, "e@x");
  EXPECT_EQ(u.Age, 0);
  EXPECT_EQ(u.IP, 0);
  EXPECT_EQ(u.Value1 | u.Value2 | u.Value3 | u.Value4 | u.Byte1, 0);
  d.nickname = "vcard nick";
  EXPECT_STREQ(MakeRecord(1, d, "roster name").Nickname, "vcard nick");
}

// Plain ASCII is copied as it stands and everything else converted: either way each field
// holds what the code page conversion makes of the text, cut to the field.
TEST(Records, EveryFieldIsTheConvertedText) {
  for (const std::string &text :
       {std::string(), std::string("plain"), std::string(200, 'x'), std::string("tab\there"),
        std::string("line\nbreak\r"), std::string("nul\0inside", 10), std::string("\x7f del"),
        std::string("caf\xc3\xa9 \xe2\x82\xac"), std::string(40, '\xc3') + "bad",
        std::string(30, 'a') + "\xc3\xa9"}) {
    Details d;
    d.nickname = d.firstname = d.lastname = d.email = d.city = d.state = d.country = d.homePage =
        d.phone = text;
    const TBSICQAPI_User u = MakeRecord(1, d, "fallback");
    TBSICQAPI_User want{};
    const std::string converted = ToCodePage(text);
    SetField(want.Firstname, converted);
    SetField(want.City, converted);
    SetField(want.HomePage, converted);
    SetField(want.Phone, converted);
    EXPECT_EQ(std::string(u.Firstname, sizeof u.Firstname),
              std::string(want.Firstname, sizeof want.Firstname));
    EXPECT_EQ(std::string(u.City, sizeof u.City), std::string(want.City, sizeof want.City));
    EXPECT_EQ(std::string(u.HomePage, sizeof u.HomePage),
              std::string(want.HomePage, sizeof want.HomePage));
    EXPECT_EQ(std::string(u.Phone, sizeof u.Phone), std::string(want.Phone, sizeof want.Phone));
  }
}

TEST(UinTable, NumbersAreStableAcrossRestartsAndNeverReused) {
  testsupport::TempFolder folder("icqbridge-uins");
  const std::string file = folder.File("uins.json");
  std::string error;
  {
    UinTable t(file, 500);
    EXPECT_EQ(t.NumberOf("owner@x"), 500);
    EXPECT_EQ(t.NumberOf("a@x"), 501);
    EXPECT_EQ(t.NumberOf("owner@x"), 500);
    EXPECT_EQ(t.Find("nobody@x"), 0);
    ASSERT_TRUE(t.Save(error)) << error;
  }
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  UinTable t(file, 1); // the table's own numbering wins over the first number
  EXPECT_EQ(t.Find("a@x"), 501);
  ASSERT_NE(t.NameOf(500), nullptr);
  EXPECT_EQ(*t.NameOf(500), "owner@x");
  EXPECT_EQ(t.NumberOf("b@x"), 502);
  EXPECT_EQ(t.NameOf(999), nullptr);
}

// What a crash leaves: the file as the last save wrote it. A number counts as durable only
// when that file holds it, and a failed save makes nothing durable.
TEST(UinTable, ANumberIsDurableOnlyOnceTheFileOnDiskHoldsIt) {
  testsupport::TempFolder folder("icqbridge-uins");
  const std::string file = folder.File("uins.json");
  auto onDisk = [&](const std::string &name) { return UinTable(file, 1).Find(name); };
  std::string error;
  UinTable t(file, 100);
  const int32_t a = t.NumberOf("a@x");
  EXPECT_TRUE(t.Dirty());
  EXPECT_FALSE(t.Durable(a));
  EXPECT_EQ(onDisk("a@x"), 0);
  ASSERT_TRUE(t.Save(error)) << error;
  EXPECT_FALSE(t.Dirty());
  EXPECT_TRUE(t.Durable(a));
  EXPECT_EQ(onDisk("a@x"), a);

  // A batch: many numbers, one save.
  std::vector<int32_t> batch;
  for (int i = 0; i < 1000; ++i)
    batch.push_back(t.NumberOf("c" + std::to_string(i) + "@x"));
  EXPECT_FALSE(t.Durable(batch.front()));
  EXPECT_FALSE(t.Durable(batch.back()));
  EXPECT_TRUE(t.Durable(a));
  ASSERT_TRUE(t.Save(error)) << error;
  EXPECT_TRUE(t.Durable(batch.back()));
  UinTable reread(file, 1);
  EXPECT_EQ(reread.Size(), 1001u);
  for (int i = 0; i < 1000; ++i)
    ASSERT_EQ(reread.Find("c" + std::to_string(i) + "@x"), batch[static_cast<std::size_t>(i)]);
  // Names that JSON must escape come back as they were.
  const std::string odd = "q\"uo\\te\x01@x";
  const int32_t o = t.NumberOf(odd);
  ASSERT_TRUE(t.Save(error)) << error;
  EXPECT_EQ(onDisk(odd), o);

  // The file beside it, that the save writes first, cannot be made: the save fails and the
  // new number stays unheld.
  const int32_t late = t.NumberOf("late@x");
  ASSERT_EQ(::mkdir((file + ".new").c_str(), 0700), 0);
  EXPECT_FALSE(t.Save(error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(t.Durable(late));
  EXPECT_TRUE(t.Durable(o));
}

TEST(UinTable, ADamagedTableIsRefused) {
  testsupport::TempFolder folder("icqbridge-uins");
  const std::string file = folder.File("uins.json");
  const char *damaged[] = {
      "not json",
      "{\"numbers\": {}}",
      "{\"next\": 10, \"numbers\": {\"a\": 10}}",          // at or past next
      "{\"next\": 10, \"numbers\": {\"a\": 3, \"b\": 3}}", // given twice
      "{\"next\": 10, \"numbers\": {\"a\": \"3\"}}",
      "{\"next\": 0, \"numbers\": {}}",
  };
  for (const char *text : damaged) {
    std::ofstream(file) << text;
    EXPECT_THROW(UinTable(file, 1), UinTableError) << text;
  }
}

TEST(UinTable, TheLastNumberIsGivenOnce) {
  testsupport::TempFolder folder("icqbridge-uins");
  UinTable t(folder.File("uins.json"), INT32_MAX);
  EXPECT_EQ(t.NumberOf("a"), INT32_MAX);
  EXPECT_EQ(t.NumberOf("b"), 0);
  std::string error;
  ASSERT_TRUE(t.Save(error));
  UinTable again(folder.File("uins.json"), 1);
  EXPECT_EQ(again.NumberOf("c"), 0);
  EXPECT_EQ(again.Find("a"), INT32_MAX);
}

TEST(Config, DefaultsAndPaths) {
  const Config c = ParseConfig(R"({"user": "ann@example.org", "password": "pw", "data_dir": "d"})",
                               "/etc/icq/bridge.json");
  EXPECT_EQ(c.protocol, "prpl-jabber");
  EXPECT_EQ(c.server, "example.org"); // the account's domain, with no look-up of its own
  EXPECT_EQ(c.port, 5222);
  EXPECT_EQ(c.resource, "icqbridge");
  EXPECT_EQ(c.security, "require_tls");
  EXPECT_FALSE(c.plaintextAuth);
  EXPECT_TRUE(c.transferAddresses.empty());
  EXPECT_EQ(c.dataDir, "/etc/icq/d");
  EXPECT_EQ(c.downloadDir, "/etc/icq/d/downloads");
  EXPECT_EQ(c.apiVersion, 3);
  EXPECT_EQ(c.window, 4660u);
  EXPECT_EQ(c.firewall[0], 0);
  EXPECT_EQ(c.firewall[63], 63);
}

TEST(Config, PasswordFilesMustBePrivate) {
  testsupport::TempFolder folder("icqbridge-config");
  const std::string file = folder.File("pw");
  std::ofstream(file) << "s3cret\n";
  ::chmod(file.c_str(), 0600);
  const std::string config = R"({"user": "a@b", "password_file": "pw"})";
  EXPECT_EQ(ParseConfig(config, folder.File("c.json")).password, "s3cret");
  ::chmod(file.c_str(), 0640);
  EXPECT_THROW(ParseConfig(config, folder.File("c.json")), ConfigError);
  ::chmod(file.c_str(), 0600);
  std::ofstream(file) << "two\nlines\n";
  EXPECT_THROW(ParseConfig(config, folder.File("c.json")), ConfigError);
  std::ofstream(file) << "\n";
  EXPECT_THROW(ParseConfig(config, folder.File("c.json")), ConfigError);
}

TEST(DownloadName, NamesStayInTheFolder) {
  testsupport::TempFolder folder("icqbridge-names");
  const std::pair<std::string, std::string> cases[] = {
      {"report.pdf", "report.pdf"},
      {"../../etc/passwd", "passwd"},
      {"..\\..\\windows\\win.ini", "win.ini"},
      {"/absolute/path.txt", "path.txt"},
      {"..", "file"},
      {"", "file"},
      {"...hidden", "hidden"},
      {"tab\tand\nnewline", "tab_and_newline"},
      {"caf\xc3\xa9.txt", "caf\xc3\xa9.txt"}, // in the code page: kept
      {"\xe4\xb8\xad.txt", "_.txt"},          // not: replaced
      {"dir/", "file"},
  };
  for (const auto &[offered, expected] : cases)
    EXPECT_EQ(DownloadName(folder.Path(), offered), expected) << offered;
  EXPECT_EQ(DownloadName(folder.Path(), std::string(300, 'n')).size(), 200u);
}

TEST(DownloadName, TakenNamesGetANumber) {
  testsupport::TempFolder folder("icqbridge-names");
  std::ofstream(folder.File("a.txt")) << "1";
  std::ofstream(folder.File("a (2).txt")) << "2";
  std::ofstream(folder.File("noext")) << "3";
  EXPECT_EQ(DownloadName(folder.Path(), "a.txt"), "a (3).txt");
  EXPECT_EQ(DownloadName(folder.Path(), "noext"), "noext (2)");
}

} // namespace
} // namespace icqbridge
