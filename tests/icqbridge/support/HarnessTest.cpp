// The harness itself, inside its private network: a prosody of the test's own, peers signing
// on to it, and what the bridge's tests rely on passing between two of them unchanged.
#include "Peer.h"
#include "PrivateNetwork.h"
#include "Prosody.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <sys/stat.h>

namespace bridgetest {
namespace {

// Opens in binary so that the bytes compare unchanged. A file that cannot be opened reads as an
// empty string, not as an error.
std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Each test gets a fresh fixture and so a server of its own. The tests' peers are locals of the
// test body, which ends before the fixture goes, so their destructors sign off before the server
// member is destroyed.
class Harness : public ::testing::Test {
protected:
  void SetUp() override {
    // A fatal failure here leaves SetUp before the server starts, and googletest then skips the
    // test body.
    ASSERT_TRUE(InPrivateNetwork()) << "run through netns-run.sh";
    server.AddAccount("ann", "ann-secret");
    // The space in this password is deliberate: it has to cross the peer's space-separated command
    // line as "bo\ssecret" and still be accepted.
    server.AddAccount("bo", "bo secret");
    // A member written "ann=Ann" carries a display name, while the plain "ann" of the next group
    // carries none. Groups have to be added before Start, which the last lines of
    // GroupsAndNamesItCannotReadAreRefused check; accounts can come later.
    server.AddGroup("Friends", {"ann=Ann", "bo=Bo"});
    server.AddGroup("Work", {"ann", "bo", "cat"});
    server.AddAccount("cat", "cat");
    server.Start();
  }

  Prosody server;
};

// Ann signs on before Bo, so she is there to see him arrive, change his presence twice and leave.
// Each wait takes its line out of Ann's queue, so every step needs a report of its own.
TEST_F(Harness, PeersSignOnWithTheirGroupsAndSeeEachOther) {
  Peer ann(server), bo(server);
  ASSERT_TRUE(ann.SignOn("ann", "ann-secret", "home")) << ann.LastError();
  EXPECT_EQ(ann.FullJid(), "ann@localhost/home");
  ASSERT_TRUE(bo.SignOn("bo", "bo secret")) << bo.LastError();

  // Bo is in both of Ann's groups, under the name the Friends group gives; Cat only in Work.
  std::vector<Peer::RosterItem> roster = ann.Roster();
  // The iterators point into the local copy of the roster, so presence or roster lines that arrive
  // later cannot invalidate them.
  auto find = [&](const std::string &jid) {
    return std::find_if(roster.begin(), roster.end(),
                        [&](const Peer::RosterItem &i) { return i.jid == jid; });
  };
  // Fatal, because the next lines dereference the iterator that find returns.
  ASSERT_NE(find("bo@localhost"), roster.end());
  std::vector<std::string> groups = find("bo@localhost")->groups;
  std::sort(groups.begin(), groups.end());
  EXPECT_EQ(groups, (std::vector<std::string>{"Friends", "Work"}));
  EXPECT_EQ(find("bo@localhost")->subscription, "both");
  EXPECT_EQ(find("bo@localhost")->name, "Bo");
  ASSERT_NE(find("cat@localhost"), roster.end());
  EXPECT_EQ(find("cat@localhost")->groups, std::vector<std::string>{"Work"});

  // Only the arrival of the report counts here: an empty status is still an optional with a value,
  // and so true.
  EXPECT_TRUE(ann.WaitForPresence("bo@localhost", "available"));
  bo.SetPresence("away", "out to lunch");
  // The full JID pins the resource, "peer" being the one Bo gets when SignOn is given none. The
  // bare JID in the waits around it accepts any resource of his.
  EXPECT_EQ(ann.WaitForPresence("bo@localhost/peer", "away"), "out to lunch");
  bo.SetPresence("dnd");
  // An empty string and a timeout stay distinct: a wait that runs out gives nullopt, which does
  // not compare equal to "".
  EXPECT_EQ(ann.WaitForPresence("bo@localhost", "dnd"), "");
  ASSERT_TRUE(bo.SignOff());
  EXPECT_TRUE(ann.WaitForPresence("bo@localhost", "unavailable"));
}

// Text passes through the line escapes, the XML stanza and the escapes again on its way back, so
// each sample aims at a character that one of those layers treats specially.
TEST_F(Harness, MessagesArriveWithTheirExactText) {
  Peer ann(server), bo(server);
  ASSERT_TRUE(ann.SignOn("ann", "ann-secret"));
  ASSERT_TRUE(bo.SignOn("bo", "bo secret"));
  // The fourth sample holds both a real newline and the two characters backslash and n. On the
  // command line they become \n and \\n, so they must come back as different things. The third
  // relies on the last word of a split keeping its spaces.
  const std::string texts[] = {
      "<b>&",
      "&amp; is not unescaped twice; <![CDATA[ neither ]]> is this",
      "  leading and trailing spaces  ",
      "two\nlines and a \\ backslash \\n",
      "\"quotes\" 'and' apostrophes",
      "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
  };
  // Each text is awaited before the next is sent, so a mismatch names the sample that caused it.
  for (const std::string &text : texts) {
    ann.SendMessage("bo@localhost", text);
    EXPECT_EQ(bo.WaitForMessage("ann@localhost"), text);
  }
  bo.SendMessage("ann@localhost/peer", "and back");
  EXPECT_EQ(ann.WaitForMessage("bo@localhost/peer"), "and back");
}

// Ann publishes and Bo fetches, so the values have passed through the server's storage and are not
// just echoed by the program that wrote them.
TEST_F(Harness, AVCardIsStoredAndReadBack) {
  Peer ann(server), bo(server);
  ASSERT_TRUE(ann.SignOn("ann", "ann-secret"));
  ASSERT_TRUE(bo.SignOn("bo", "bo secret"));
  VCard card;
  card.nickname = "Annie";
  card.given = "Ann";
  card.family = "Silva";
  card.email = "ann@example.org";
  card.city = "Lisboa & Porto";
  card.country = "Portugal";
  card.birthday = "1990-04-01";
  card.phone = "+351 21 000 0000";
  card.homePage = "http://ann.example.org/";
  ASSERT_TRUE(ann.PublishVCard(card)) << ann.LastError();

  auto fields = bo.FetchVCard("ann@localhost");
  ASSERT_TRUE(fields.has_value()) << bo.LastError();
  // The map allows lookup by path whatever order the server returns. A missing path reads as an
  // empty string through operator[] and fails its comparison.
  std::map<std::string, std::string> got(fields->begin(), fields->end());
  EXPECT_EQ(got["NICKNAME"], "Annie");
  EXPECT_EQ(got["N/GIVEN"], "Ann");
  EXPECT_EQ(got["N/FAMILY"], "Silva");
  EXPECT_EQ(got["EMAIL/USERID"], "ann@example.org");
  EXPECT_EQ(got["ADR/LOCALITY"], "Lisboa & Porto");
  EXPECT_EQ(got["ADR/CTRY"], "Portugal");
  EXPECT_EQ(got["BDAY"], "1990-04-01");
  EXPECT_EQ(got["TEL/NUMBER"], "+351 21 000 0000");
  EXPECT_EQ(got["URL"], "http://ann.example.org/");
  // The card's state was left empty, and PublishVCard sends no field for an empty value. count is
  // used because operator[] would create the entry.
  EXPECT_EQ(got.count("ADR/REGION"), 0u);

  // A vCard replaces the one before it, and raw XML goes in as it stands.
  ASSERT_TRUE(ann.PublishVCard({{"NICKNAME", "A."}}, "<NOTE>raw</NOTE>"));
  fields = bo.FetchVCard("ann@localhost");
  ASSERT_TRUE(fields.has_value());
  // Comparing the whole list also shows that nothing of the first card, such as N/GIVEN, has
  // survived.
  EXPECT_EQ(*fields, (std::vector<std::pair<std::string, std::string>>{{"NICKNAME", "A."},
                                                                       {"NOTE", "raw"}}));
}

TEST_F(Harness, AFileGoesFromPeerToPeerWhole) {
  Peer ann(server), bo(server);
  ASSERT_TRUE(ann.SignOn("ann", "ann-secret"));
  ASSERT_TRUE(bo.SignOn("bo", "bo secret"));
  testsupport::TempFolder out("icqbridge-files");
  // Has to come before the first offer: a peer with no folder refuses files, as
  // OffersAreRefusedUntilAFolderIsGiven shows.
  bo.ReceiveFilesInto(out.Path());
  // The files are sent to a bare JID, so Ann first waits until she has seen Bo online.
  ASSERT_TRUE(ann.WaitForPresence("bo@localhost", "available"));

  // A fixed seed gives the same bytes on every run, so a failure can be repeated. The generator is
  // shared by the cases, so their contents differ.
  std::mt19937 random(9);
  struct Case {
    std::string offeredName, savedName;
    std::size_t size;
  };
  // Several blocks and a partial one, an empty file, and a name that tries to leave the
  // folder.
  const Case cases[] = {{"photo.bin", "photo.bin", 3 * 4096 + 123},
                        {"empty.txt", "empty.txt", 0},
                        {"../../escape.txt", "escape.txt", 10}};
  for (const Case &c : cases) {
    std::string data(c.size, '\0');
    for (char &b : data)
      b = static_cast<char>(random());
    std::string source = server.Folder() + "/source.bin";
    // The temporary stream is closed at the end of this statement, so the data is on disk before
    // SendFile names the file. Every case overwrites the same source.bin, whose name differs from
    // the offered one, so the saved name can only come from the offer.
    std::ofstream(source, std::ios::binary) << data;
    ASSERT_TRUE(ann.SendFile("bo@localhost", source, c.offeredName)) << ann.LastError();
    std::optional<std::string> path = bo.WaitForFile();
    ASSERT_TRUE(path.has_value()) << bo.LastError();
    // The exact path is compared, so a file written outside the folder or under another name fails
    // even if its contents are right.
    EXPECT_EQ(*path, out.File(c.savedName));
    EXPECT_EQ(ReadFile(*path), data) << c.offeredName;
  }
}

// The refusal has to show on both sides: as an error at the sender and as a report at the
// receiver. With no name given to SendFile, the offer carries the last part of the path, a.txt.
TEST_F(Harness, OffersAreRefusedUntilAFolderIsGiven) {
  Peer ann(server), bo(server);
  ASSERT_TRUE(ann.SignOn("ann", "ann-secret"));
  ASSERT_TRUE(bo.SignOn("bo", "bo secret"));
  ASSERT_TRUE(ann.WaitForPresence("bo@localhost", "available"));
  std::string source = server.Folder() + "/a.txt";
  std::ofstream(source) << "hello";
  EXPECT_FALSE(ann.SendFile("bo@localhost", source));
  EXPECT_NE(ann.LastError().find("forbidden"), std::string::npos) << ann.LastError();
  EXPECT_TRUE(bo.WaitForPrefix("file-refused ann@localhost/peer a.txt"));
}

// A sender that lies: blocks past the size it offered, out of order, or for a stream never
// offered. The receiver stops, removes what it wrote and keeps serving.
TEST_F(Harness, AReceiverStopsAtBlocksItWasNotOffered) {
  // The stanzas are written by hand because SendFile would only produce well-formed transfers. All
  // the cases run against the same receiver, so each one also shows that it survived those before.
  Peer ann(server), bo(server);
  ASSERT_TRUE(ann.SignOn("ann", "ann-secret"));
  ASSERT_TRUE(bo.SignOn("bo", "bo secret"));
  testsupport::TempFolder out("icqbridge-files");
  bo.ReceiveFilesInto(out.Path());
  // Sends the file offer and then the request to open its stream, both under the same sid, without
  // waiting for either answer. The iq ids differ by their first letter: "obig" and "pbig" for sid
  // "big".
  auto offer = [&](const std::string &sid, const std::string &name, int size) {
    ann.SendRaw("<iq type='set' id='o" + sid +
                "' to='bo@localhost/peer'><si "
                "xmlns='http://jabber.org/protocol/si' id='" +
                sid +
                "' profile='http://jabber.org/protocol/si/profile/file-transfer'><file "
                "xmlns='http://jabber.org/protocol/si/profile/file-transfer' name='" +
                name + "' size='" + std::to_string(size) +
                "'/><feature xmlns='http://jabber.org/protocol/feature-neg'><x "
                "xmlns='jabber:x:data' type='form'><field var='stream-method' "
                "type='list-single'><option><value>http://jabber.org/protocol/ibb</value>"
                "</option></field></x></feature></si></iq>");
    ann.SendRaw("<iq type='set' id='p" + sid +
                "' to='bo@localhost/peer'><open "
                "xmlns='http://jabber.org/protocol/ibb' sid='" +
                sid + "' block-size='4096' stanza='iq'/></iq>");
  };
  // The id joins "d", the sid and the sequence number, so block 0 of stream "never" is "dnever0",
  // which the refusal is matched by further down.
  auto data = [&](const std::string &sid, int seq, const std::string &base64) {
    ann.SendRaw("<iq type='set' id='d" + sid + std::to_string(seq) +
                "' to='bo@localhost/peer'><data xmlns='http://jabber.org/protocol/ibb' sid='" +
                sid + "' seq='" + std::to_string(seq) + "'>" + base64 + "</data></iq>");
  };
  struct Case {
    const char *what, *sid, *name;
    std::function<void()> send;
  };
  // The lambdas hold references to offer and data, which outlive the array. In the second case two
  // blocks of four base64 characters carry 3 bytes each, exactly the 6 offered, so the jump from 0
  // to 2 is the only thing wrong.
  const Case cases[] = {
      {"past the offered size", "big", "big.bin",
       [&] {
         offer("big", "big.bin", 3);
         data("big", 0, "aGVsbG8gd29ybGQ="); // 11 bytes
       }},
      {"out of order", "skip", "skip.bin",
       [&] {
         offer("skip", "skip.bin", 6);
         data("skip", 0, "YWJj");
         data("skip", 2, "ZGVm");
       }},
      {"not base64", "junk", "junk.bin",
       [&] {
         offer("junk", "junk.bin", 6);
         data("junk", 0, "@@@@");
       }},
  };
  for (const Case &c : cases) {
    c.send();
    // Waiting for the error first gives the receiver time to clean up; the check for the file that
    // follows would otherwise race with it.
    ASSERT_TRUE(bo.WaitForPrefix(std::string("error file ") + c.name)) << c.what;
    EXPECT_FALSE(std::filesystem::exists(out.File(c.name))) << c.what;
  }
  // Blocks for a stream never offered are refused, and a real transfer still works after.
  data("never", 0, "YWJj");
  EXPECT_TRUE(ann.WaitForPrefix("iq-error bo@localhost/peer dnever0 item-not-found"));
  std::string source = server.Folder() + "/ok.txt";
  std::ofstream(source) << "fine";
  ASSERT_TRUE(ann.SendFile("bo@localhost", source)) << ann.LastError();
  std::optional<std::string> path = bo.WaitForFile();
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(ReadFile(*path), "fine");
}

// Dan belongs to no server group, so his entry can only come from what Ann writes to her own
// roster.
TEST_F(Harness, RosterEntriesWrittenThroughAPeer) {
  server.AddAccount("dan", "dan");
  Peer ann(server);
  ASSERT_TRUE(ann.SignOn("ann", "ann-secret"));
  ASSERT_TRUE(ann.AddRosterEntry("dan@localhost", "Dan D.", {"Clients", "Work"}))
      << ann.LastError();
  // The push reaches every resource of the account, a second one signing on later too.
  Peer again(server);
  // A different resource, so that both sessions of the account stay signed on.
  ASSERT_TRUE(again.SignOn("ann", "ann-secret", "second"));
  // Without this flag a missing entry would pass unnoticed, since the expectations inside the loop
  // would not run.
  bool found = false;
  for (const Peer::RosterItem &item : again.Roster())
    if (item.jid == "dan@localhost") {
      found = true;
      EXPECT_EQ(item.name, "Dan D.");
      std::vector<std::string> groups = item.groups; // the server keeps no order
      std::sort(groups.begin(), groups.end());
      EXPECT_EQ(groups, (std::vector<std::string>{"Clients", "Work"}));
    }
  EXPECT_TRUE(found);
  ASSERT_TRUE(ann.RemoveRosterEntry("dan@localhost"));
  ASSERT_TRUE(again.Sync());
  // Sync has already read and applied the removal if it came first; the line itself stays queued
  // until this wait takes it.
  ASSERT_TRUE(again.WaitForPrefix("roster dan@localhost remove"));
  for (const Peer::RosterItem &item : again.Roster())
    EXPECT_NE(item.jid, "dan@localhost");
}

TEST_F(Harness, AWrongPasswordIsRefused) {
  Peer ann(server);
  EXPECT_FALSE(ann.SignOn("ann", "wrong"));
  EXPECT_NE(ann.LastError().find("not-authorized"), std::string::npos) << ann.LastError();
  // The same program can sign on after the refusal.
  EXPECT_TRUE(ann.SignOn("ann", "ann-secret"));
}

// The port is noted before the stop, to compare with the one after the restart. A Peer can be
// built while the server is down, because its constructor only starts the program and SignOn makes
// the connection.
TEST_F(Harness, AServerRestartedKeepsItsAccountsAndPort) {
  int port = server.Port();
  server.Stop();
  EXPECT_FALSE(server.Running());
  Peer early(server);
  EXPECT_FALSE(early.SignOn("ann", "ann-secret"));
  EXPECT_NE(early.LastError().find("cannot connect"), std::string::npos) << early.LastError();
  server.Start();
  EXPECT_EQ(server.Port(), port);
  Peer ann(server);
  EXPECT_TRUE(ann.SignOn("ann", "ann-secret"));
  // A peer whose server goes away says so.
  server.Stop();
  EXPECT_TRUE(ann.WaitForPrefix("closed "));
}

// The bad names are refused by the Add calls themselves, before any server runs. The last check is
// about timing instead: the name is valid, but the server has started.
TEST(Prosody, GroupsAndNamesItCannotReadAreRefused) {
  Prosody server;
  EXPECT_THROW(server.AddGroup("[bad]", {"ann"}), std::invalid_argument);
  EXPECT_THROW(server.AddGroup("+public", {"ann"}), std::invalid_argument);
  EXPECT_THROW(server.AddGroup("Friends", {"ann@elsewhere"}), std::invalid_argument);
  EXPECT_THROW(server.AddAccount("ann smith", "x"), std::invalid_argument);
  server.Start();
  EXPECT_THROW(server.AddGroup("Late", {"ann"}), std::logic_error);
}

TEST(PrivateNetwork, OnlyLoopbackIsReachable) {
  ASSERT_TRUE(InPrivateNetwork());
  // The peer refuses anything but a loopback address, whatever it is told.
  Prosody server;
  server.AddAccount("ann", "x");
  server.Start();
  Peer peer(server);
  // Sent as a raw command because SignOn takes its address from the server object and could not
  // name another host.
  peer.Command("signon 192.0.2.1:5222 ann@localhost x");
  ASSERT_TRUE(peer.WaitForPrefix("error signon "));
  EXPECT_NE(peer.LastError().find("not a loopback address"), std::string::npos);
}

} // namespace
} // namespace bridgetest
