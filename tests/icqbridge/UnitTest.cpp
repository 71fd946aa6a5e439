// SPDX-License-Identifier: GPL-2.0-or-later
// The bridge's parts that need no server: the code page, vCards and records, the number
// table, the configuration and the names incoming files get.
#include "Config.h"
#include "DownloadName.h"
#include "FilePolicy.h"
#include "Records.h"
#include "Text.h"
#include "UinTable.h"
#include "VCardRequests.h"

#include <testsupport/TempFolder.h>

#include <gtest/gtest.h>
#include <purple.h>

#include <cstring>
#include <fstream>
#include <set>
#include <sys/stat.h>
#include <vector>

namespace icqbridge {
namespace {

// One '?' stands for each well-formed character outside the code page but for each byte of a
// malformed sequence: the four-byte emoji gives one, the three bytes of a surrogate give three,
// and the cut "\xe2\x82" gives two. A NUL is dropped, not replaced, so nine bytes become the eight
// of "zerobyte".
TEST(CodePage, Utf8BecomesWindows1252) {
  // std::string pairs let the last row pass an explicit length; as a bare literal, its text would
  // end at the NUL and the case would test nothing.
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
  // The input is printed on failure, since the rows have no names of their own.
  for (const auto &[in, out] : cases)
    EXPECT_EQ(ToCodePage(in), out) << in;
}

// The round trip fixes both tables against each other; the two literal checks at the end keep it
// from passing when both directions share the same mistake.
TEST(CodePage, Windows1252BecomesUtf8AndBack) {
  std::string all;
  // It starts at 1 because ToCodePage drops a NUL, which would leave the result a byte shorter
  // than expected. The counter is an int so that it can reach 256 and end the loop.
  for (int b = 1; b < 256; ++b)
    all += static_cast<char>(b);
  const std::string utf8 = FromCodePage(all);
  // The five undefined bytes come back as '?', everything else as itself.
  std::string expected = all;
  // Both sides of each comparison are plain char, so it holds whether char is signed or not.
  for (char &c : expected)
    if (c == '\x81' || c == '\x8d' || c == '\x8f' || c == '\x90' || c == '\x9d') c = '?';
  // Equal strings also show that the length is kept: 255 bytes go in and 255 come back, however
  // many UTF-8 bytes each took in between.
  EXPECT_EQ(ToCodePage(utf8), expected);
  EXPECT_EQ(FromCodePage("\x80"), "\xe2\x82\xac");
  EXPECT_EQ(FromCodePage("\xe9"), "\xc3\xa9");
}

// These fields have a fixed size and need not end in a NUL, so code that reads one must stop at
// its size.
TEST(CodePage, FieldsAreCutAndZeroFilled) {
  char field[6];
  // Filling with 'x' first makes bytes left over from an earlier value visible; a zeroed array
  // would hide a SetField that writes only the text.
  std::memset(field, 'x', sizeof(field));
  SetField(field, "abc");
  // The explicit length of 6 brings the three NULs into the comparison. Without it the expected
  // string would end after "abc".
  EXPECT_EQ(std::string(field, 6), std::string("abc\0\0\0", 6));
  SetField(field, "abcdefgh");
  EXPECT_EQ(std::string(field, 6), "abcdef"); // full, with no terminator
}

// A "\r\n" pair counts as one line end, and a lone "\r" or "\n" as one each, so the four letters
// are parted by exactly three <br>. Quote escapes a quote and a backslash with a backslash, and a
// newline as \x0a.
TEST(CodePage, PlainTextBecomesHtml) {
  EXPECT_EQ(PlainToHtml("<b>&"), "&lt;b&gt;&amp;");
  EXPECT_EQ(PlainToHtml("\"'"), "&quot;&apos;");
  EXPECT_EQ(PlainToHtml("a\nb\r\nc\rd"), "a<br>b<br>c<br>d");
  EXPECT_EQ(Quote("a\"b\\c\n"), "\"a\\\"b\\\\c\\x0a\"");
}

// A SendFile's list of files, as the bridge splits it before it looks at any of them.
TEST(CodePage, FileListsAreSplitAtCommas) {
  // An item is what lies between commas with the blanks at its ends removed, and is left out if
  // nothing remains. Order and repeats are kept, and a tab counts as part of the name.
  const struct {
    const char *list;
    std::vector<std::string> items;
  } cases[] = {
      {"", {}},
      {"/tmp/a", {"/tmp/a"}},
      {"/tmp/a,/tmp/b", {"/tmp/a", "/tmp/b"}},
      {"  /tmp/a , /tmp/b  ", {"/tmp/a", "/tmp/b"}},
      {"/tmp/my file.txt", {"/tmp/my file.txt"}}, // blanks inside a name stay
      {",,/tmp/a,, ,", {"/tmp/a"}},               // empty items are no files
      {" , ", {}},
      {"\t/tmp/a", {"\t/tmp/a"}}, // only blanks are trimmed
      {"/tmp/a,/tmp/a", {"/tmp/a", "/tmp/a"}},
  };
  for (const auto &c : cases)
    EXPECT_EQ(SplitList(c.list), c.items) << Quote(c.list);
}

// A vCard read from XML with libpurple's own parser.
Details Read(const std::string &xml) {
  // The length -1 tells libpurple that the string ends at its NUL. Text that does not parse gives
  // a null node, which ReadVCard accepts.
  xmlnode *node = xmlnode_from_str(xml.c_str(), -1);
  Details d = ReadVCard(node);
  // The tree is freed before the result is used, so Details must hold copies and never point into
  // the nodes. xmlnode_free does not take null, hence the check.
  if (node) xmlnode_free(node);
  return d;
}

TEST(VCard, FieldsAreReadFromTheirPlaces) {
  // Several elements are there to be passed over: the first EMAIL lacks PREF, the first TEL is a
  // fax and the first ADR is the work address. Each comes before the one wanted, so a reader that
  // took the first match would fail. The blanks around Smith must be trimmed as well.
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

// A null node, a root that is no vCard and an empty vCard give the same default Details, so a
// caller cannot tell them apart by the result.
TEST(VCard, MissingOrForeignElementsGiveNothing) {
  EXPECT_EQ(ReadVCard(nullptr), Details{});
  // The NICKNAME here would be read if only the child's name counted; the root element decides
  // first.
  EXPECT_EQ(Read("<query xmlns='jabber:iq:roster'><NICKNAME>x</NICKNAME></query>"), Details{});
  EXPECT_EQ(Read("<vCard xmlns='vcard-temp'/>"), Details{});
  // An address written as the element's text, as some clients do.
  EXPECT_EQ(Read("<vCard xmlns='vcard-temp'><EMAIL> a@b.c </EMAIL></vCard>").email, "a@b.c");
}

TEST(VCard, AgeComesFromTheBirthday) {
  // The age is the difference of the years, less one if the birthday has not yet come: on
  // 2026-06-15, 2000-06-16 gives 26 - 1 = 25. The value 0 also stands for a date that is
  // malformed, impossible, in the future or before 1900, so it does not mean a newborn for
  // certain.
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
      {"0000-01-01", 0}, // year 0000: not given
      {"1899-12-31", 0}, // before 1900
      {"1900-01-01", 126},
      {"2027-01-01", 0}, // a year after today's
  };
  for (const auto &c : cases)
    EXPECT_EQ(AgeOn(c.birthday, 2026, 6, 15), c.age) << c.birthday;
}

TEST(Records, DetailsBecomeTheApiRecord) {
  Details d;
  d.firstname = "Jos\xc3\xa9";
  // Thirty letters overfill the 20-byte field. It then has no terminator, which is why the check
  // below reads it by its size and not as a C string.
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
  // The values are joined with OR so that one check fails if any bit in any of them is set.
  EXPECT_EQ(u.Value1 | u.Value2 | u.Value3 | u.Value4 | u.Byte1, 0);
  d.nickname = "vcard nick";
  // The roster name is only a fallback: once the vCard gives a nickname, that one wins.
  EXPECT_STREQ(MakeRecord(1, d, "roster name").Nickname, "vcard nick");
}

// Plain ASCII is copied as it stands and everything else converted: either way each field
// holds what the field's conversion makes of the text, cut to the field.
TEST(Records, EveryFieldIsTheConvertedText) {
  // The texts cover both ways of copying and where they meet: plain ASCII, control characters, a
  // NUL inside, malformed UTF-8, and a non-ASCII character that comes only after 30 plain bytes,
  // where a shorter field is already full.
  for (const std::string &text :
       {std::string(), std::string("plain"), std::string(200, 'x'), std::string("tab\there"),
        std::string("line\nbreak\r"), std::string("nul\0inside", 10), std::string("\x7f del"),
        std::string("caf\xc3\xa9 \xe2\x82\xac"), std::string(40, '\xc3') + "bad",
        std::string(30, 'a') + "\xc3\xa9"}) {
    Details d;
    d.nickname = d.firstname = d.lastname = d.email = d.city = d.state = d.country = d.homePage =
        d.phone = text;
    const TBSICQAPI_User u = MakeRecord(1, d, "fallback");
    // The expected record starts zeroed and is filled by the slow route, ToFieldText and then
    // SetField, so any shortcut MakeRecord takes must give the same bytes.
    TBSICQAPI_User want{};
    const std::string converted = ToFieldText(text);
    SetField(want.Firstname, converted);
    SetField(want.City, converted);
    SetField(want.HomePage, converted);
    SetField(want.Phone, converted);
    // Comparing by size and not as C strings also covers the bytes after the terminator.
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
    // The first table lives in a block of its own, so the one opened after it can know the numbers
    // only from the file.
    UinTable t(file, 500);
    EXPECT_EQ(t.NumberOf("owner@x"), 500);
    EXPECT_EQ(t.NumberOf("a@x"), 501);
    EXPECT_EQ(t.NumberOf("owner@x"), 500);
    // Find only looks up. Had it given a number, b@x below would get 503 and not 502.
    EXPECT_EQ(t.Find("nobody@x"), 0);
    ASSERT_TRUE(t.Save(error)) << error;
  }
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask keeps the permission bits: only the owner may read or write the table.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  UinTable t(file, 1); // the table's own numbering wins over the first number
  EXPECT_EQ(t.Find("a@x"), 501);
  ASSERT_NE(t.NameOf(500), nullptr);
  EXPECT_EQ(*t.NameOf(500), "owner@x");
  // The next number is saved with the table: 500 and 501 are taken, so 502 follows, although this
  // table was opened with 1 as its first number.
  EXPECT_EQ(t.NumberOf("b@x"), 502);
  EXPECT_EQ(t.NameOf(999), nullptr);
}

// What a crash leaves: the file as the last save wrote it. A number counts as durable only
// when that file holds it, and a failed save makes nothing durable.
TEST(UinTable, ANumberIsDurableOnlyOnceTheFileOnDiskHoldsIt) {
  testsupport::TempFolder folder("icqbridge-uins");
  const std::string file = folder.File("uins.json");
  // Each call opens a fresh table from the file, so it sees what a crash would leave and nothing
  // of what t holds in memory. Before the first save there is no file, and such a table is simply
  // empty.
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
  // With 100 given to a@x, the batch takes 101 to 1100. None of these is durable until the one
  // save that follows, while the number saved earlier stays so.
  for (int i = 0; i < 1000; ++i)
    batch.push_back(t.NumberOf("c" + std::to_string(i) + "@x"));
  EXPECT_FALSE(t.Durable(batch.front()));
  EXPECT_FALSE(t.Durable(batch.back()));
  EXPECT_TRUE(t.Durable(a));
  ASSERT_TRUE(t.Save(error)) << error;
  EXPECT_TRUE(t.Durable(batch.back()));
  UinTable reread(file, 1);
  // The count is the 1000 of the batch and a@x.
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
  // A folder with the name of the temporary file keeps it from being opened for writing, and does
  // so even for root, whom permissions would not stop.
  ASSERT_EQ(::mkdir((file + ".new").c_str(), 0700), 0);
  EXPECT_FALSE(t.Save(error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(t.Durable(late));
  // The failed save takes nothing back: what the last good one wrote is still on disk.
  EXPECT_TRUE(t.Durable(o));
}

TEST(UinTable, ADamagedTableIsRefused) {
  testsupport::TempFolder folder("icqbridge-uins");
  const std::string file = folder.File("uins.json");
  // Each row would break the promise that a number belongs to one name. With next at 10 and "a"
  // already holding 10, for example, the next new name would be given 10 again.
  const char *damaged[] = {
      "not json",
      "{\"numbers\": {}}",
      "{\"next\": 10, \"numbers\": {\"a\": 10}}",          // at or past next
      "{\"next\": 10, \"numbers\": {\"a\": 3, \"b\": 3}}", // given twice
      "{\"next\": 10, \"numbers\": {\"a\": \"3\"}}",
      "{\"next\": 0, \"numbers\": {}}",
  };
  for (const char *text : damaged) {
    // The stream is a temporary, closed at the end of the statement, so the text is on disk before
    // the table reads it. Opening it truncates what the row before left.
    std::ofstream(file) << text;
    EXPECT_THROW(UinTable(file, 1), UinTableError) << text;
  }
}

// After INT32_MAX no number is left, and 0, which Find also returns for an unknown name, is given
// instead of wrapping round.
TEST(UinTable, TheLastNumberIsGivenOnce) {
  testsupport::TempFolder folder("icqbridge-uins");
  UinTable t(folder.File("uins.json"), INT32_MAX);
  EXPECT_EQ(t.NumberOf("a"), INT32_MAX);
  EXPECT_EQ(t.NumberOf("b"), 0);
  std::string error;
  ASSERT_TRUE(t.Save(error));
  UinTable again(folder.File("uins.json"), 1);
  // That the numbers are used up must survive the save; otherwise this table would start over at
  // its first number, 1.
  EXPECT_EQ(again.NumberOf("c"), 0);
  EXPECT_EQ(again.Find("a"), INT32_MAX);
}

TEST(Config, DefaultsAndPaths) {
  // The second argument serves to resolve relative paths: "d" beside /etc/icq/bridge.json becomes
  // /etc/icq/d, and the download folder defaults to a place inside that.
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
  // The two ends of the table are checked: an entry left at its default equals its index.
  EXPECT_EQ(c.firewall[0], 0);
  EXPECT_EQ(c.firewall[63], 63);
}

TEST(Config, PasswordFilesMustBePrivate) {
  testsupport::TempFolder folder("icqbridge-config");
  const std::string file = folder.File("pw");
  std::ofstream(file) << "s3cret\n";
  ::chmod(file.c_str(), 0600);
  // The relative password_file is looked for beside c.json, which itself need not exist because
  // its text is passed in.
  const std::string config = R"({"user": "a@b", "password_file": "pw"})";
  // The line end after the password is not part of it.
  EXPECT_EQ(ParseConfig(config, folder.File("c.json")).password, "s3cret");
  ::chmod(file.c_str(), 0640);
  EXPECT_THROW(ParseConfig(config, folder.File("c.json")), ConfigError);
  ::chmod(file.c_str(), 0600);
  // The mode is back at 0600, and rewriting a file keeps its mode, so this refusal and the next
  // come from the content: two lines, then an empty password.
  std::ofstream(file) << "two\nlines\n";
  EXPECT_THROW(ParseConfig(config, folder.File("c.json")), ConfigError);
  std::ofstream(file) << "\n";
  EXPECT_THROW(ParseConfig(config, folder.File("c.json")), ConfigError);
}

TEST(DownloadName, NamesStayInTheFolder) {
  testsupport::TempFolder folder("icqbridge-names");
  // Both kinds of slash part the path, and only the last piece is kept. Leading dots are removed,
  // and if nothing is left, as with "..", the name is "file". Control characters and characters
  // outside the code page become one '_' each.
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
  // The limit is 200 bytes, not characters; it matters for names in UTF-8, which are cut further
  // down.
  EXPECT_EQ(DownloadName(folder.Path(), std::string(300, 'n')).size(), 200u);
}

TEST(DownloadName, TakenNamesGetANumber) {
  testsupport::TempFolder folder("icqbridge-names");
  std::ofstream(folder.File("a.txt")) << "1";
  std::ofstream(folder.File("a (2).txt")) << "2";
  std::ofstream(folder.File("noext")) << "3";
  // Numbering starts at 2 and goes on to the first free name. The number stands before the
  // extension, or at the end if there is none.
  EXPECT_EQ(DownloadName(folder.Path(), "a.txt"), "a (3).txt");
  EXPECT_EQ(DownloadName(folder.Path(), "noext"), "noext (2)");
}

// Small faults in what a peer's data turns into, one row each.
TEST(PeerData, OddInputGivesSoundOutput) {
  testsupport::TempFolder folder("icqbridge-names");
  const std::string longStem(250, 's');
  // 196 bytes and the four of ".pdf" make the 200 allowed. With ".gz", three bytes, the stem may
  // keep 197.
  const std::string cutStem(196, 's');
  // Beside ".txt" the stem may have 196 bytes, which would end in the middle of the first two-byte
  // character. The cut moves back to 195, and the name has 199 bytes.
  const std::string wideStem = std::string(195, 'w') + "\xc3\xa9\xc3\xa9"; // 199 bytes
  const struct {
    const char *what;
    std::string got, expected;
  } cases[] = {
      {"a birthday in year 0000", std::to_string(AgeOn("0000-00-00", 2027, 1, 1)), "0"},
      {"a birthday in 0001", std::to_string(AgeOn("0001-01-01", 2027, 1, 1)), "0"},
      {"a birthday after today", std::to_string(AgeOn("2027-01-02", 2027, 1, 1)), "0"},
      {"a long name keeps its extension", DownloadName(folder.Path(), longStem + ".pdf"),
       cutStem + ".pdf"},
      {"a long name with two dots keeps the last",
       DownloadName(folder.Path(), longStem + ".tar.gz"), std::string(197, 's') + ".gz"},
      {"a long name is cut between characters", DownloadName(folder.Path(), wideStem + ".txt"),
       std::string(195, 'w') + ".txt"},
      {"a long extension is not kept", DownloadName(folder.Path(), "a." + std::string(300, 'e')),
       "a." + std::string(198, 'e')},
      {"control characters in a vCard field",
       [] {
         Details d;
         // Each control character becomes one space, so "\r\n" gives two and the final \x7f leaves
         // one at the end.
         d.firstname = "tab\there\r\nnext\x7f";
         return std::string(MakeRecord(1, d, "").Firstname);
       }(),
       "tab here  next "},
      {"control characters in a roster name", std::string(MakeRecord(1, {}, "a\tb\nc").Nickname),
       "a b c"},
      {"a long message printed", QuoteCut(std::string(1000000, 'm'), 300),
       "\"" + std::string(300, 'm') + "\"... (1000000 bytes)"},
      {"a long message cut between characters",
       QuoteCut(std::string(299, 'm') + "\xc3\xa9" + std::string(10, 'x'), 300),
       "\"" + std::string(299, 'm') + "\"... (311 bytes)"},
      {"a short message printed whole", QuoteCut("hi\n", 300), "\"hi\\x0a\""},
  };
  for (const auto &c : cases)
    EXPECT_EQ(c.got, c.expected) << c.what;
}

// Answers to the bridge's vCard requests, by who sends them: only the one asked is heard.
TEST(VCardRequests, AnAnswerIsTakenOnlyFromWhomItWasAsked) {
  using Verdict = VCardRequests::Verdict;
  const struct {
    const char *what;
    const char *asked; // "" the owner
    bool rightId;
    const char *sender; // bare, normalised; "" no from
    Verdict verdict;
  } cases[] = {
      {"the contact asked", "bob@x", true, "bob@x", Verdict::Answer},
      {"a stranger", "bob@x", true, "mallory@evil", Verdict::Forged},
      {"another contact", "bob@x", true, "carol@x", Verdict::Forged},
      {"no sender for a contact's request", "bob@x", true, "", Verdict::Forged},
      {"the owner's own JID for a contact's request", "bob@x", true, "owner@x", Verdict::Forged},
      {"the right contact with a wrong id", "bob@x", false, "bob@x", Verdict::NotOurs},
      {"the owner's request answered by the server", "", true, "", Verdict::Answer},
      {"the owner's request answered from the owner's JID", "", true, "owner@x", Verdict::Answer},
      {"the owner's request answered by a contact", "", true, "bob@x", Verdict::Forged},
      {"the owner's request answered by a stranger", "", true, "mallory@evil", Verdict::Forged},
  };
  for (const auto &c : cases) {
    // A new object for each row keeps requests left pending by one row out of the next.
    VCardRequests requests("owner@x");
    const std::string id = requests.Add(c.asked);
    EXPECT_TRUE(requests.Pending(c.asked)) << c.what;
    std::string name = "unchanged";
    // An appended digit makes an id that was never given out. It must yield NotOurs even when the
    // sender is right, since the id is looked at before the sender can matter.
    EXPECT_EQ(requests.Take(c.rightId ? id : id + "0", c.sender, name), c.verdict) << c.what;
    if (c.verdict == Verdict::Answer) {
      // Take hands back the name as it was given to Add, so for the owner's request it is empty,
      // even if the answer came from owner@x.
      EXPECT_EQ(name, c.asked) << c.what;
      EXPECT_FALSE(requests.Pending(c.asked)) << c.what;
      // Answered once: the same id again is nobody's.
      EXPECT_EQ(requests.Take(id, c.sender, name), Verdict::NotOurs) << c.what;
    } else {
      EXPECT_EQ(name, "unchanged") << c.what;
      // A forged answer leaves the request for the real one.
      EXPECT_TRUE(requests.Pending(c.asked)) << c.what;
      // The same id with the right sender is still accepted, so a false answer cannot use up the
      // request. The owner's request is answered here with no sender, as the server does it.
      EXPECT_EQ(requests.Take(id, c.asked[0] ? c.asked : "", name), Verdict::Answer) << c.what;
    }
  }
}

TEST(VCardRequests, IdsCannotBeGuessed) {
  VCardRequests requests("owner@x");
  std::set<std::string> ids;
  std::string previous;
  for (int i = 0; i < 1000; ++i) {
    const std::string id = requests.Add("c" + std::to_string(i) + "@x");
    // The prefix "icqbridge-vcard-" has 16 characters, and 32 hexadecimal digits follow, which is
    // 128 bits.
    ASSERT_EQ(id.size(), 16u + 32u) << id;
    EXPECT_EQ(id.rfind("icqbridge-vcard-", 0), 0u) << id;
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef", 16), std::string::npos) << id;
    // Nothing shared with the one before beyond what chance gives.
    std::size_t same = 0;
    // Random digits agree in about 32 / 16 = 2 places, so 16 or more all but rules out chance,
    // while a counter would agree nearly everywhere. The first round has nothing to compare with
    // and counts 0.
    for (std::size_t k = 16; k < id.size() && !previous.empty(); ++k)
      same += id[k] == previous[k];
    EXPECT_LT(same, 16u) << id << " after " << previous;
    ids.insert(id);
    previous = id;
  }
  EXPECT_EQ(ids.size(), 1000u);
  EXPECT_TRUE(VCardRequests::LooksLikeOurs(previous));
  EXPECT_FALSE(VCardRequests::LooksLikeOurs("purple1a2b3c4d"));
  // Forgotten ones are nobody's.
  std::string name;
  requests.Clear();
  // This is the last id with the very name it was made for, so only Clear can be the reason that
  // it is unknown.
  EXPECT_EQ(requests.Take(previous, "c999@x", name), VCardRequests::Verdict::NotOurs);
}

// Whose offers are taken and how large, each refusal with its reason.
TEST(FilePolicy, OffersAreTakenOnTheOwnersTerms) {
  constexpr uint64_t MiB = uint64_t{1} << 20;
  const uint64_t plenty = uint64_t{1} << 40;
  // Sender, size and free space are varied one at a time, with plenty of room where the size is
  // tested: 10^12 bytes would fit into 2^40, so only max_file_size can refuse it. Both limits are
  // inclusive, each shown by a row at the limit and one a byte past it.
  const struct {
    const char *what;
    FileSenders senders;
    uint64_t maxSize;
    bool fromContact;
    uint64_t size;
    // No value means that the free space could not be found out, and that refuses the offer rather
    // than letting it through.
    std::optional<uint64_t> freeBytes;
    const char *reason; // a part of it; null: taken
  } cases[] = {
      {"a contact, by default", FileSenders::Roster, 100 * MiB, true, 1000, plenty, nullptr},
      {"a stranger, by default", FileSenders::Roster, 100 * MiB, false, 1000, plenty,
       "not in the roster"},
      {"a stranger, from anyone", FileSenders::Anyone, 100 * MiB, false, 1000, plenty, nullptr},
      {"a contact, from nobody", FileSenders::Nobody, 100 * MiB, true, 1000, plenty, "nobody"},
      {"the largest allowed", FileSenders::Roster, 100 * MiB, true, 100 * MiB, plenty, nullptr},
      {"a byte too many", FileSenders::Roster, 100 * MiB, true, 100 * MiB + 1, plenty,
       "more than max_file_size"},
      {"a terabyte", FileSenders::Anyone, 100 * MiB, true, uint64_t{1000000000000}, plenty,
       "1000000000000 bytes, more than max_file_size (104857600)"},
      {"room for it and the margin", FileSenders::Roster, plenty, true, 10 * MiB,
       10 * MiB + kFreeSpaceMargin, nullptr},
      {"a byte short of room", FileSenders::Roster, plenty, true, 10 * MiB + 1,
       10 * MiB + kFreeSpaceMargin, "stay free"},
      {"less free than the margin", FileSenders::Roster, plenty, true, 0, kFreeSpaceMargin - 1,
       "stay free"},
      {"free space unknown", FileSenders::Roster, plenty, true, 1, std::nullopt, "cannot be told"},
  };
  for (const auto &c : cases) {
    FilePolicy policy;
    policy.senders = c.senders;
    policy.maxSize = c.maxSize;
    const auto why = policy.Refuse({c.fromContact, c.size}, c.freeBytes);
    if (!c.reason) {
      // The text after << is evaluated only when the check fails, which is when why holds a
      // reason; otherwise *why would read an empty optional.
      EXPECT_FALSE(why) << c.what << ": " << *why;
    } else {
      ASSERT_TRUE(why) << c.what;
      EXPECT_NE(why->find(c.reason), std::string::npos) << c.what << ": " << *why;
    }
  }
  FilePolicy policy;
  // The size is checked again for what has arrived, with the same inclusive limit; a policy left
  // at its defaults allows 100 MiB.
  EXPECT_FALSE(policy.RefuseArrived(100 * MiB));
  const auto why = policy.RefuseArrived(100 * MiB + 1);
  ASSERT_TRUE(why);
  EXPECT_NE(why->find("more than max_file_size"), std::string::npos) << *why;
  // The download folder's own free space, as the file system tells it.
  testsupport::TempFolder folder("icqbridge-free");
  EXPECT_TRUE(FreeBytes(folder.Path()));
  // A folder that does not exist gives no value and not 0, which is the unknown case in the table
  // above.
  EXPECT_FALSE(FreeBytes(folder.File("missing")));
}

TEST(Config, FilePolicyKeys) {
  // The closing brace is left off on purpose: each use appends either the brace alone or more keys
  // and then the brace.
  const std::string base = R"({"user": "a@b", "password": "pw", "data_dir": "/d")";
  const Config defaults = ParseConfig(base + "}", "c.json");
  EXPECT_EQ(defaults.files.senders, FileSenders::Roster);
  EXPECT_EQ(defaults.files.maxSize, uint64_t{100} << 20);
  // 5000000000 does not fit into 32 bits, so the size must be read and kept as 64 bits.
  const Config set = ParseConfig(
      base + R"(, "accept_files_from": "nobody", "max_file_size": 5000000000})", "c.json");
  EXPECT_EQ(set.files.senders, FileSenders::Nobody);
  EXPECT_EQ(set.files.maxSize, 5000000000u);
  EXPECT_EQ(ParseConfig(base + R"(, "accept_files_from": "anyone"})", "c.json").files.senders,
            FileSenders::Anyone);
  // An unknown word, a negative size and values of the wrong JSON type are errors; falling back to
  // the default would hide a mistyped setting from the owner.
  for (const char *bad : {R"(, "accept_files_from": "friends"})", R"(, "max_file_size": -1})",
                          R"(, "max_file_size": "1M"})", R"(, "accept_files_from": true})"})
    EXPECT_THROW(ParseConfig(base + bad, "c.json"), ConfigError) << bad;
}

} // namespace
} // namespace icqbridge
