// SPDX-License-Identifier: GPL-2.0-or-later
// icqbridge end to end: a private prosody, the bridge signed on to it as the owner, the real
// component and client library on the bridge's socket, and a peer XMPP client as the contact.
#include "HeldRelay.h"
#include "LineText.h"
#include "Peer.h"
#include "PrivateNetwork.h"
#include "Prosody.h"

#include <EventRecorder.h>
#include <Talvane.h>
#include <testsupport/ChildProcess.h>
#include <testsupport/RunToEnd.h>
#include <testsupport/TempFolder.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace {

using bridgetest::Peer;
using bridgetest::Prosody;
using talvane::testing::TEventRecorder;
using namespace std::chrono_literals;

std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteFile(const std::string &path, const std::string &text, mode_t mode = 0600) {
  std::ofstream(path, std::ios::binary) << text;
  ::chmod(path.c_str(), mode);
}

// The bridge as a child process, signed on as alice, on a socket in a folder of its own. Its
// data folder outlives it, so that a bridge started again finds what the last one kept.
class BridgeProcess {
public:
  BridgeProcess(const Prosody &server, const std::string &password = "alice-secret")
      : server_(server) {
    ::mkdir(folder_.File("socket").c_str(), 0700);
    WriteConfig(password);
  }

  // Settings added to the configuration (", \"key\": value ..."), from the next Start() on.
  void SetExtraConfig(const std::string &extra) {
    extra_ = extra;
    WriteConfig(password_);
  }
  // The port it connects to, another than the server's (a relay's), from the next Start() on.
  void SetServerPort(int port) {
    port_ = port;
    WriteConfig(password_);
  }
  // Whether the next Start() runs it with --debug, which also prints its vCard traffic.
  void SetDebug(bool on) { debug_ = on; }

  void WriteConfig(const std::string &password) {
    password_ = password;
    std::ostringstream config;
    config << "{\"protocol\": \"xmpp\", \"user\": \"alice@localhost\", \"password\": \"" << password
           << "\", \"server\": \"" << server_.Host()
           << "\", \"port\": " << (port_ ? port_ : server_.Port())
           << ", \"security\": \"opportunistic_tls\", \"plaintext_auth\": true, \"data_dir\": \""
           << DataDir() << "\", \"download_dir\": \"" << Downloads() << "\", \"window\": 4321"
           << extra_ << "}";
    WriteFile(ConfigPath(), config.str());
  }

  // Starts it and waits until it has signed on, or only until it listens.
  ::testing::AssertionResult Start(bool signOn = true) {
    std::vector<std::string> args{ICQBRIDGE_PATH, "--config", ConfigPath(), "--socket", Socket()};
    // libpurple's own account of a failure, when asked for.
    if (debug_ || std::getenv("ICQBRIDGE_TEST_DEBUG")) args.push_back("--debug");
    process_ = std::make_unique<testsupport::ChildProcess>(
        args, testsupport::ChildProcess::Stderr::Captured);
    if (!process_->WaitForLine(
            signOn ? "icqbridge: signed on as alice@localhost" : "icqbridge: listening on ", 10s)) {
      std::string output;
      for (const std::string &line : process_->Lines())
        output += "\n  " + line;
      return ::testing::AssertionFailure() << "the bridge did not sign on:" << output;
    }
    ::setenv("ICQMAPI_SOCKET", Socket().c_str(), 1);
    return ::testing::AssertionSuccess();
  }
  void Stop() { process_.reset(); }
  bool Running() const { return process_ != nullptr; }

  testsupport::ChildProcess &Process() { return *process_; }
  std::string ConfigPath() const { return folder_.File("bridge.json"); }
  std::string Socket() const { return folder_.File("socket/api.sock"); }
  std::string DataDir() const { return folder_.File("data"); }
  std::string Downloads() const { return folder_.File("downloads"); }

private:
  const Prosody &server_;
  std::string password_, extra_;
  int port_ = 0;
  bool debug_ = false;
  testsupport::TempFolder folder_{"icqbridge-test"};
  std::unique_ptr<testsupport::ChildProcess> process_;
};

// Alice is the bridge's account, Bob the peer: both in Friends and Work, Carol only in Work.
class EndToEnd : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(bridgetest::InPrivateNetwork()) << "run through netns-run.sh";
    server_.AddAccount("alice", "alice-secret");
    server_.AddAccount("bob", "bob-secret");
    server_.AddAccount("carol", "carol-secret");
    server_.AddGroup("Friends", {"alice=Alice", "bob=Bobby"});
    server_.AddGroup("Work", {"alice", "bob", "carol=Carol"});
    server_.Start();
  }

  void TearDown() override {
    if (HasFailure() && bridge_.Running()) {
      std::string output;
      for (const std::string &line : bridge_.Process().Lines())
        output += "\n  " + line;
      ADD_FAILURE() << "the bridge said:" << output;
    }
    talvane_.reset();
    ::unsetenv("ICQMAPI_SOCKET");
  }

  // Publishes user's vCard from a session of its own, which then signs off.
  void PublishVCard(const std::string &user, const bridgetest::VCard &card) {
    Peer session(server_);
    ASSERT_TRUE(session.SignOn(user, user + "-secret", "setup")) << session.LastError();
    ASSERT_TRUE(session.PublishVCard(card)) << session.LastError();
    ASSERT_TRUE(session.SignOff());
  }

  // The component on the bridge's socket, subscribed to its notifications.
  void Attach() {
    talvane_ = std::make_unique<TTalvane>(nullptr);
    log_.Bind(*talvane_);
    ASSERT_TRUE(talvane_->RegisterNotify());
    ASSERT_TRUE(bridge_.Process().WaitForLine("notifications on"));
  }

  // The number the bridge gave the contact, from its report of the contact coming online.
  int NumberOf(const std::string &jid) {
    for (const std::string &line : bridge_.Process().Lines()) {
      const std::string tail = " (" + jid + ") online";
      if (line.rfind("contact ", 0) == 0 && line.size() > tail.size() &&
          line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
        return std::atoi(line.c_str() + 8);
    }
    return 0;
  }

  int NumberOfOwner() {
    TUserData owner;
    return talvane_->GetFullOwnerData(owner) ? owner.UIN : 0;
  }

  // Signs peer on as user and waits until the component has heard of it; its number.
  int SignOnAndWait(Peer &peer, const std::string &user) {
    EXPECT_TRUE(peer.SignOn(user, user + "-secret")) << peer.LastError();
    EXPECT_TRUE(bridge_.Process().WaitForLine("(" + user + "@localhost) online"));
    EXPECT_TRUE(log_.WaitFor("OnlineListChange 1"));
    return NumberOf(user + "@localhost");
  }

  Prosody server_;
  BridgeProcess bridge_{server_};
  TEventRecorder log_;
  std::unique_ptr<TTalvane> talvane_;
};

std::vector<TUserData *> Users(TList &list) {
  std::vector<TUserData *> users;
  for (TObject *o : list)
    users.push_back(static_cast<TUserData *>(o));
  return users;
}

void FreeAll(TList &list) {
  for (TObject *o : list)
    delete o;
  list.Clear();
}

// The next line of process holding text, as WaitForLine finds it.
std::optional<std::string> WaitForLine(testsupport::ChildProcess &process,
                                       const std::string &text) {
  if (!process.WaitForLine(text)) return std::nullopt;
  const std::vector<std::string> lines = process.Lines();
  for (auto it = lines.rbegin(); it != lines.rend(); ++it)
    if (it->find(text) != std::string::npos) return *it;
  return std::nullopt;
}

int YearsSince(int year, int month, int day) {
  std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  return t.tm_year + 1900 - year -
         ((t.tm_mon + 1 < month || (t.tm_mon + 1 == month && t.tm_mday < day)) ? 1 : 0);
}

TEST_F(EndToEnd, OwnersDetailsComeFromTheVCard) {
  bridgetest::VCard card;
  card.nickname = "Alice in Wonderland, the long name";
  card.given = "Alicia";
  card.family = "Gonçalves €";
  card.email = "alice@example.org";
  card.city = "Lisboa";
  card.state = "Lisboa district";
  card.country = "Portugal";
  card.homePage = "http://alice.example/";
  card.phone = "+351 21 000 0000";
  card.birthday = "1990-06-15";
  ASSERT_NO_FATAL_FAILURE(PublishVCard("alice", card));
  ASSERT_TRUE(bridge_.Start());
  ASSERT_NO_FATAL_FAILURE(Attach());

  TUserData owner;
  // The vCard is asked for at sign-on; the record holds it once the answer is in.
  for (int i = 0; i < 100 && owner.Firstname != "Alicia"; ++i) {
    ASSERT_TRUE(talvane_->GetFullOwnerData(owner));
    if (owner.Firstname != "Alicia") std::this_thread::sleep_for(50ms);
  }
  EXPECT_NE(owner.UIN, 0);
  // Cut to the field's 20 bytes.
  EXPECT_EQ(owner.Nickname, "Alice in Wonderland,");
  EXPECT_EQ(owner.Firstname, "Alicia");
  // In the API's code page: ç and € are single bytes there.
  EXPECT_EQ(owner.Lastname, "Gon\xe7"
                            "alves \x80");
  EXPECT_EQ(owner.Email, "alice@example.org");
  EXPECT_EQ(owner.City, "Lisboa");
  EXPECT_EQ(owner.State, "Lisboa district");
  EXPECT_EQ(owner.Country, "Portugal");
  EXPECT_EQ(owner.HomePage, "http://alice.example/");
  EXPECT_EQ(owner.Phone, "+351 21 000 0000");
  EXPECT_EQ(owner.Age, YearsSince(1990, 6, 15));
  // No equivalent in XMPP.
  EXPECT_EQ(owner.IP, 0);
  EXPECT_EQ(owner.Value1, 0);
  EXPECT_EQ(owner.Byte1, 0);

  // The owner is also found by number, and the window calls answer from the configuration.
  TUserData byNumber;
  ASSERT_TRUE(talvane_->GetFullUserData(owner.UIN, byNumber));
  EXPECT_EQ(byNumber.Firstname, "Alicia");
  EXPECT_EQ(reinterpret_cast<uintptr_t>(talvane_->GetWindowHandle()), 4321u);
  // The rest as icqsim's demo has them.
  int value = -1;
  ASSERT_TRUE(talvane_->GetDockingState(value));
  EXPECT_EQ(value, 0);
  ASSERT_TRUE(talvane_->GetOnlineListPlacement(value));
  EXPECT_EQ(value, 0);
  EXPECT_EQ(talvane_->GetVersion(), 3);
  TBSICQAPI_FireWallData firewall{};
  ASSERT_TRUE(talvane_->GetFirewallSettings(firewall));
  EXPECT_EQ(firewall.Data[0], 0);
  EXPECT_EQ(firewall.Data[63], 63);

  // A changed vCard, announced by another of the owner's clients, is read again.
  Peer other(server_);
  ASSERT_TRUE(other.SignOn("alice", "alice-secret", "phone"));
  ASSERT_TRUE(
      other.PublishVCard(std::vector<std::pair<std::string, std::string>>{{"N/GIVEN", "Alice"}}));
  other.SetPresence("available", "new vCard");
  ASSERT_TRUE(log_.WaitFor("OwnerFullUserDataChange"));
  ASSERT_TRUE(talvane_->GetFullOwnerData(owner));
  EXPECT_EQ(owner.Firstname, "Alice");
  EXPECT_EQ(owner.Lastname, "");
}

TEST_F(EndToEnd, AContactSigningOnIsListedWithItsVCardUnderEachOfItsGroups) {
  bridgetest::VCard card;
  card.nickname = "Bob";
  card.given = "Robert";
  card.family = "Builder";
  card.email = "bob@example.org";
  card.city = "Porto";
  card.country = "Portugal";
  card.birthday = "1980-01-01";
  ASSERT_NO_FATAL_FAILURE(PublishVCard("bob", card));
  ASSERT_TRUE(bridge_.Start());
  ASSERT_NO_FATAL_FAILURE(Attach());

  int count = -1;
  TList online;
  ASSERT_TRUE(talvane_->GetOnlineListDetails(count, online));
  EXPECT_EQ(count, 0);
  FreeAll(online);

  Peer bob(server_);
  const int uin = SignOnAndWait(bob, "bob");
  ASSERT_NE(uin, 0);
  // The vCard is read when the presence comes, or was read already while the contact was off
  // (then its coming changes nothing in it): either way a change of the contact's data was
  // announced, and after the announcement the record holds the vCard.
  for (std::size_t from = 0;;) {
    std::optional<std::size_t> at =
        log_.WaitFrom(from, "OnlineFullUserDataChange " + std::to_string(uin));
    ASSERT_TRUE(at) << "no change of the contact's data announced with its vCard";
    TUserData announced;
    if (talvane_->GetFullUserData(uin, announced) && announced.Nickname == "Bob") break;
    from = *at + 1;
  }

  ASSERT_TRUE(talvane_->GetOnlineListDetails(count, online));
  ASSERT_EQ(count, 1);
  const TUserData &u = *Users(online)[0];
  EXPECT_EQ(u.UIN, uin);
  EXPECT_EQ(u.Nickname, "Bob");
  EXPECT_EQ(u.Firstname, "Robert");
  EXPECT_EQ(u.Lastname, "Builder");
  EXPECT_EQ(u.Email, "bob@example.org");
  EXPECT_EQ(u.City, "Porto");
  EXPECT_EQ(u.Country, "Portugal");
  EXPECT_EQ(u.Age, YearsSince(1980, 1, 1));
  FreeAll(online);

  // In both of its groups; Work also lists Carol's group membership but not Carol, who is off.
  TList groups;
  ASSERT_TRUE(talvane_->GetGroupOnlineListDetails(count, groups));
  std::map<std::string, std::vector<int>> members;
  for (TObject *o : groups) {
    auto *g = static_cast<TGroupData *>(o);
    for (TObject *m : g->Users)
      members[g->Name.c_str()].push_back(static_cast<TUserData *>(m)->UIN);
    members[g->Name.c_str()];
  }
  for (TObject *o : groups)
    delete o;
  EXPECT_EQ(members,
            (std::map<std::string, std::vector<int>>{{"Friends", {uin}}, {"Work", {uin}}}));

  // A contact that is not there is not found; one that is, is.
  TUserData byNumber;
  ASSERT_TRUE(talvane_->GetFullUserData(uin, byNumber));
  EXPECT_EQ(byNumber.Lastname, "Builder");
  TUserData unknown;
  EXPECT_FALSE(talvane_->GetFullUserData(999, unknown));

  // A change of presence is a change of the contact's data.
  bob.SetPresence("away", "lunch");
  EXPECT_TRUE(log_.WaitFor("OnlineFullUserDataChange " + std::to_string(uin)));

  ASSERT_TRUE(bob.SignOff());
  EXPECT_TRUE(log_.WaitFor("OnlineListChange 0"));
  ASSERT_TRUE(talvane_->GetOnlineListDetails(count, online));
  EXPECT_EQ(count, 0);
  FreeAll(online);
}

// The lists are made from records kept between calls: a vCard that changes while the contact
// is online must reach them as it reaches GetFullUserData.
TEST_F(EndToEnd, TheListsFollowAVCardChangedWhileTheContactIsOnline) {
  ASSERT_TRUE(bridge_.Start());
  ASSERT_NO_FATAL_FAILURE(Attach());
  Peer bob(server_);
  const int uin = SignOnAndWait(bob, "bob");
  ASSERT_NE(uin, 0);
  auto listedName = [&] {
    int count = 0;
    TList online;
    EXPECT_TRUE(talvane_->GetOnlineListDetails(count, online));
    std::string name;
    for (TUserData *u : Users(online))
      if (u->UIN == uin) name = u->Nickname.c_str();
    FreeAll(online);
    return name;
  };
  auto groupedNames = [&] {
    int count = 0;
    TList groups;
    EXPECT_TRUE(talvane_->GetGroupOnlineListDetails(count, groups));
    std::set<std::string> names;
    for (TObject *o : groups)
      for (TObject *m : static_cast<TGroupData *>(o)->Users)
        if (static_cast<TUserData *>(m)->UIN == uin)
          names.insert(static_cast<TUserData *>(m)->Nickname.c_str());
    for (TObject *o : groups)
      delete o;
    return names;
  };
  // A new vCard is read when the contact's presence next changes; GetFullUserData has it first.
  auto publish = [&](const std::string &nickname, const std::string &status) {
    bridgetest::VCard card;
    card.nickname = nickname;
    ASSERT_TRUE(bob.PublishVCard(card)) << bob.LastError();
    bob.SetPresence("away", status);
    TUserData record;
    for (int i = 0; i < 100 && record.Nickname != nickname; ++i) {
      std::this_thread::sleep_for(50ms);
      ASSERT_TRUE(talvane_->GetFullUserData(uin, record));
    }
    ASSERT_EQ(record.Nickname, nickname);
  };
  for (const char *nickname : {"First", "Second"}) {
    SCOPED_TRACE(nickname);
    ASSERT_NO_FATAL_FAILURE(publish(nickname, std::string("now ") + nickname));
    EXPECT_EQ(listedName(), nickname);
    EXPECT_EQ(groupedNames(), std::set<std::string>{nickname});
  }
}

TEST_F(EndToEnd, TheBurstOfASignOnIsOneNotificationOfEachKind) {
  Peer bob(server_), carol(server_);
  ASSERT_TRUE(bob.SignOn("bob", "bob-secret"));
  ASSERT_TRUE(carol.SignOn("carol", "carol-secret"));
  // Subscribed before the bridge signs on, so that the whole burst is seen.
  ASSERT_TRUE(bridge_.Start(false));
  ASSERT_NO_FATAL_FAILURE(Attach());
  ASSERT_TRUE(bridge_.Process().WaitForLine("icqbridge: signed on as alice@localhost"));
  ASSERT_TRUE(log_.WaitFor("OwnerChange "));
  const int bobUin = NumberOf("bob@localhost"), carolUin = NumberOf("carol@localhost");
  ASSERT_NE(bobUin, 0);
  ASSERT_NE(carolUin, 0);
  // A change after the burst marks its end in the order the notifications came.
  bob.SetPresence("away");
  ASSERT_TRUE(log_.WaitFor("OnlineFullUserDataChange " + std::to_string(bobUin)));
  const std::vector<std::string> entries = log_.Entries();
  std::map<std::string, int> seen;
  for (std::size_t i = 0; i + 1 < entries.size(); ++i)
    ++seen[entries[i]];
  EXPECT_EQ(seen["OnlineListChange 1"], 1);
  EXPECT_EQ(seen["OnlineListChange 0"], 0);
  EXPECT_EQ(seen["OwnerChange " + std::to_string(NumberOfOwner())], 1);
  EXPECT_LE(seen["OnlineFullUserDataChange " + std::to_string(bobUin)], 1);
  EXPECT_LE(seen["OnlineFullUserDataChange " + std::to_string(carolUin)], 1);
  // Both are in the list the one notification announced.
  int count = 0;
  TList online;
  ASSERT_TRUE(talvane_->GetOnlineListDetails(count, online));
  EXPECT_EQ(count, 2);
  FreeAll(online);
}

TEST_F(EndToEnd, MessagesReachThePeerWithTheirExactText) {
  ASSERT_TRUE(bridge_.Start());
  ASSERT_NO_FATAL_FAILURE(Attach());
  Peer bob(server_);
  const int uin = SignOnAndWait(bob, "bob");
  ASSERT_NE(uin, 0);
  const std::string texts[] = {
      "<b>&",
      "a <i>tag</i> &amp; an entity stay as typed",
      "\"quotes\" and 'apostrophes'",
      "two\nlines",
  };
  for (const std::string &text : texts) {
    ASSERT_TRUE(talvane_->SendMessage(uin, text.c_str())) << text;
    EXPECT_EQ(bob.WaitForMessage("alice@localhost"), text);
  }
  // The API's code page on the way in, UTF-8 on the wire.
  ASSERT_TRUE(talvane_->SendURL(uin, "caf\xe9 \x80 http://example.org/?a=1&b=2"));
  EXPECT_EQ(bob.WaitForMessage("alice@localhost"),
            "caf\xc3\xa9 \xe2\x82\xac http://example.org/?a=1&b=2");
  // Nobody by that number.
  EXPECT_FALSE(talvane_->SendMessage(4242, "hello"));
  // Sent with no conversation, none of them made libpurple or GLib complain.
  for (const std::string &line : bridge_.Process().Lines()) {
    EXPECT_EQ(line.find("CRITICAL"), std::string::npos) << line;
    EXPECT_EQ(line.find("assertion"), std::string::npos) << line;
  }
}

TEST_F(EndToEnd, TheOwnersStateIsSeenByThePeer) {
  ASSERT_TRUE(bridge_.Start());
  ASSERT_NO_FATAL_FAILURE(Attach());
  Peer bob(server_);
  ASSERT_TRUE(bob.SignOn("bob", "bob-secret"));
  ASSERT_TRUE(bob.WaitForPresence("alice@localhost", "available"));
  const std::pair<int, const char *> states[] = {
      {1, "away"}, {2, "xa"}, {3, "dnd"}, {4, "chat"}, {0, "available"}};
  for (const auto &[state, show] : states) {
    ASSERT_TRUE(talvane_->SetOwnerState(state)) << state;
    EXPECT_TRUE(bob.WaitForPresence("alice@localhost", show)) << state << " " << show;
  }
  EXPECT_FALSE(talvane_->SetOwnerState(77));
  // No equivalent on an IM network.
  EXPECT_FALSE(talvane_->SetOwnerPhoneState(1));
  EXPECT_FALSE(talvane_->SendExternal(1, "a", "b", true));
}

TEST_F(EndToEnd, FilesGoBothWaysAndArriveWhole) {
  ASSERT_TRUE(bridge_.Start());
  ASSERT_NO_FATAL_FAILURE(Attach());
  Peer bob(server_);
  const int uin = SignOnAndWait(bob, "bob");
  ASSERT_NE(uin, 0);
  testsupport::TempFolder files("icqbridge-files");
  std::string content;
  for (int i = 0; i < 20000; ++i)
    content += static_cast<char>(i * 7 + i / 256);
  WriteFile(files.File("report.bin"), content);

  // From the peer, under a name that tries to leave the download folder. libpurple takes the
  // stream's end without acknowledging it, so the peer's own report of the end is not waited
  // for: the bridge's notification is what counts.
  bob.Command("sendfile alice@localhost/icqbridge " +
              bridgetest::EscapeWord(files.File("report.bin")) + " ../escape.bin");
  const std::optional<std::string> event = log_.WaitFor("FileReceived ");
  ASSERT_TRUE(event);
  // The name between the brackets of "FileReceived [name]".
  const std::string opening = "FileReceived [";
  const std::string path = event->substr(opening.size(), event->size() - opening.size() - 1);
  EXPECT_EQ(path, bridge_.Downloads() + "/escape.bin");
  EXPECT_EQ(ReadFile(path), content);

  // To the peer, through the protocol's own transfer.
  testsupport::TempFolder inbox("icqbridge-inbox");
  bob.ReceiveFilesInto(inbox.Path());
  ASSERT_TRUE(talvane_->SendFile(uin, files.File("report.bin").c_str()));
  const std::optional<std::string> received = bob.WaitForFile();
  ASSERT_TRUE(received) << bob.LastError();
  EXPECT_EQ(ReadFile(*received), content);
  // A file that is not there is refused before anything is offered.
  EXPECT_FALSE(talvane_->SendFile(uin, files.File("missing.bin").c_str()));
}

TEST_F(EndToEnd, NumbersSurviveRestartsAndRemoval) {
  ASSERT_TRUE(bridge_.Start());
  ASSERT_NO_FATAL_FAILURE(Attach());
  TUserData owner;
  ASSERT_TRUE(talvane_->GetFullOwnerData(owner));
  Peer bob(server_), carol(server_);
  const int bobUin = SignOnAndWait(bob, "bob");
  const int carolUin = SignOnAndWait(carol, "carol");
  ASSERT_NE(bobUin, 0);
  ASSERT_NE(carolUin, 0);
  EXPECT_NE(bobUin, carolUin);
  EXPECT_NE(bobUin, owner.UIN);

  // Dave is added to the owner's roster, removed and added again: his number stays his, and
  // stays his after a restart.
  server_.AddAccount("dave", "dave-secret");
  Peer aliceElsewhere(server_);
  ASSERT_TRUE(aliceElsewhere.SignOn("alice", "alice-secret", "desk"));
  auto readd = [&]() -> std::string {
    if (!aliceElsewhere.AddRosterEntry("dave@localhost", "Dave", {"Friends"})) return "not added";
    if (!bridge_.Process().WaitForLine("(dave@localhost) added")) return "not seen added";
    const std::vector<std::string> lines = bridge_.Process().Lines();
    const auto it = std::find_if(lines.rbegin(), lines.rend(), [](const std::string &l) {
      return l.find("(dave@localhost) added") != std::string::npos;
    });
    if (!aliceElsewhere.RemoveRosterEntry("dave@localhost")) return "not removed";
    if (!bridge_.Process().WaitForLine("(dave@localhost) removed")) return "not seen removed";
    return *it;
  };
  const std::string daveFirst = readd();
  ASSERT_EQ(daveFirst.rfind("contact ", 0), 0u) << daveFirst;
  EXPECT_EQ(readd(), daveFirst);
  const int daveUin = std::atoi(daveFirst.c_str() + 8);
  EXPECT_NE(daveUin, bobUin);
  EXPECT_NE(daveUin, carolUin);
  EXPECT_NE(daveUin, owner.UIN);

  talvane_.reset();
  ASSERT_TRUE(bob.SignOff());
  ASSERT_TRUE(carol.SignOff());
  bridge_.Stop();
  ASSERT_TRUE(bridge_.Start());
  ASSERT_NO_FATAL_FAILURE(Attach());
  TUserData again;
  ASSERT_TRUE(talvane_->GetFullOwnerData(again));
  EXPECT_EQ(again.UIN, owner.UIN);
  // In the other order than before: the numbers go by the contact, not by who came first.
  Peer carol2(server_), bob2(server_);
  EXPECT_EQ(SignOnAndWait(carol2, "carol"), carolUin);
  EXPECT_EQ(SignOnAndWait(bob2, "bob"), bobUin);
  EXPECT_EQ(readd(), daveFirst);
}

// The buddy list is the server's roster, kept in memory: no copy of it is written, not even at
// a clean exit right after a change, and a copy an earlier version left is removed, never
// read, so a contact it lists but the roster no longer holds does not come back. At each sign-on
// the roster comes whole; only the contacts new to the number table are announced.
TEST_F(EndToEnd, TheBuddyListIsKeptInMemoryOnly) {
  const std::string purple = bridge_.DataDir() + "/purple", copy = purple + "/blist.xml";
  ASSERT_EQ(::mkdir(bridge_.DataDir().c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(purple.c_str(), 0700), 0);
  WriteFile(copy, "<?xml version='1.0' encoding='UTF-8' ?>\n"
                  "<purple version='1.0'><blist><group name='Gone'><setting name='collapsed' "
                  "type='bool'>0</setting><contact><buddy account='alice@localhost/' "
                  "proto='prpl-jabber'><name>ghost@localhost</name><alias>Ghost</alias></buddy>"
                  "</contact></group></blist><privacy/></purple>\n");
  // Whether a line the bridge printed up to its sign-on holds text.
  auto said = [&](const std::string &text) {
    const std::vector<std::string> lines = bridge_.Process().Lines();
    return std::any_of(lines.begin(), lines.end(), [&](const std::string &line) {
      return line.find(text) != std::string::npos;
    });
  };
  ASSERT_TRUE(bridge_.Start());
  EXPECT_TRUE(said("icqbridge: removed " + copy));
  ASSERT_NO_FATAL_FAILURE(Attach());
  EXPECT_FALSE(said("ghost@localhost"));
  EXPECT_EQ(ReadFile(bridge_.DataDir() + "/uins.json").find("ghost@localhost"), std::string::npos)
      << "a name only the old copy held was given a number";

  // A contact added to the roster, then a clean exit at once.
  server_.AddAccount("dave", "dave-secret");
  Peer aliceElsewhere(server_);
  ASSERT_TRUE(aliceElsewhere.SignOn("alice", "alice-secret", "desk"));
  ASSERT_TRUE(aliceElsewhere.AddRosterEntry("dave@localhost", "Dave", {"Friends"}));
  ASSERT_TRUE(bridge_.Process().WaitForLine("(dave@localhost) added"));
  int dave = 0;
  for (const std::string &line : bridge_.Process().Lines())
    if (line.rfind("contact ", 0) == 0 && line.find(" (dave@localhost) added") != std::string::npos)
      dave = std::atoi(line.c_str() + 8);
  ASSERT_NE(dave, 0);
  talvane_.reset();
  bridge_.Stop();
  struct stat st {};
  EXPECT_NE(::stat(copy.c_str(), &st), 0) << copy << " was written";
  // And one added while the bridge is away.
  server_.AddAccount("erin", "erin-secret");
  ASSERT_TRUE(aliceElsewhere.AddRosterEntry("erin@localhost", "Erin", {"Friends"}));

  // Started again, it has the roster from the server, Dave with his number. The roster comes
  // whole at the sign-on, but only what is new in it is announced: Erin, not Dave.
  ASSERT_TRUE(bridge_.Start());
  ASSERT_NO_FATAL_FAILURE(Attach());
  TUserData record;
  // Known once the roster is in, which may be just after the sign-on's line.
  for (int i = 0; i < 100 && !talvane_->GetFullUserData(dave, record); ++i)
    std::this_thread::sleep_for(50ms);
  EXPECT_EQ(record.UIN, dave);
  EXPECT_EQ(record.Nickname, "Dave");
  EXPECT_FALSE(said("(dave@localhost) added"));
  EXPECT_TRUE(said("(erin@localhost) added"));
  EXPECT_FALSE(said("icqbridge: removed"));
}

// The table is written in batches, but every number the application is given is on disk by
// then: a crash right after (SIGKILL, nothing saved at exit) hands out the same numbers.
TEST_F(EndToEnd, EveryNumberGivenToTheApplicationIsOnDiskFirst) {
  ASSERT_TRUE(bridge_.Start());
  ASSERT_NO_FATAL_FAILURE(Attach());
  const std::string table = bridge_.DataDir() + "/uins.json";
  auto onDisk = [&](int uin) {
    return ReadFile(table).find(": " + std::to_string(uin) + "\n") != std::string::npos ||
           ReadFile(table).find(": " + std::to_string(uin) + ",") != std::string::npos;
  };
  TUserData owner;
  ASSERT_TRUE(talvane_->GetFullOwnerData(owner));
  EXPECT_TRUE(onDisk(owner.UIN));
  // Within the sign-on's burst, before the bridge's own save of it.
  Peer bob(server_), carol(server_);
  ASSERT_TRUE(bob.SignOn("bob", "bob-secret")) << bob.LastError();
  ASSERT_TRUE(carol.SignOn("carol", "carol-secret")) << carol.LastError();
  std::map<std::string, int> given;
  // Asked over and over, not only when told: a list made in the burst holds no unsaved number.
  for (int round = 0; round < 1000 && given.size() < 2; ++round) {
    std::this_thread::sleep_for(5ms);
    int count = 0;
    TList online;
    ASSERT_TRUE(talvane_->GetOnlineListDetails(count, online));
    for (TUserData *u : Users(online)) {
      EXPECT_TRUE(onDisk(u->UIN)) << u->UIN << " handed out before it was written:\n"
                                  << ReadFile(table);
      given[std::string(u->Nickname.c_str())] = u->UIN;
    }
    FreeAll(online);
  }
  ASSERT_EQ(given.size(), 2u);

  bridge_.Process().Signal(SIGKILL);
  bridge_.Process().Wait();
  talvane_.reset();
  ASSERT_TRUE(bridge_.Start());
  ASSERT_NO_FATAL_FAILURE(Attach());
  EXPECT_TRUE(log_.WaitFor("OnlineListChange"));
  int count = 0;
  TList online;
  for (int round = 0; round < 50 && count < 2; ++round) {
    FreeAll(online);
    ASSERT_TRUE(talvane_->GetOnlineListDetails(count, online));
    if (count < 2) log_.WaitFor("OnlineListChange", 2s);
  }
  std::map<std::string, int> again;
  for (TUserData *u : Users(online))
    again[std::string(u->Nickname.c_str())] = u->UIN;
  FreeAll(online);
  EXPECT_EQ(again, given);
}

// Nor does a contact's record answer for a number not yet on disk, when the application asks
// for numbers it guesses (they are given in order) while new contacts come in.
TEST_F(EndToEnd, ARecordIsNotGivenForANumberNotYetOnDisk) {
  ASSERT_TRUE(bridge_.Start());
  ASSERT_NO_FATAL_FAILURE(Attach());
  const std::string table = bridge_.DataDir() + "/uins.json";
  const int owner = NumberOfOwner();
  ASSERT_NE(owner, 0);
  server_.AddAccount("dave", "dave-secret");
  server_.AddAccount("erin", "erin-secret");
  Peer aliceElsewhere(server_);
  ASSERT_TRUE(aliceElsewhere.SignOn("alice", "alice-secret", "desk"));
  // The first may be saved at once, the second then waits for the next save.
  ASSERT_TRUE(aliceElsewhere.AddRosterEntry("dave@localhost", "Dave", {"Friends"}));
  ASSERT_TRUE(aliceElsewhere.AddRosterEntry("erin@localhost", "Erin", {"Friends"}));
  std::set<int> answered;
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (answered.size() < 2 && std::chrono::steady_clock::now() < until) {
    for (int uin = owner + 1; uin <= owner + 8; ++uin) {
      TUserData user;
      if (!talvane_->GetFullUserData(uin, user) || user.Nickname == "Bobby" ||
          user.Nickname == "Carol")
        continue;
      const std::string onDisk = ReadFile(table);
      EXPECT_NE(onDisk.find(": " + std::to_string(uin)), std::string::npos)
          << user.Nickname << " answered for " << uin << " before it was written:\n"
          << onDisk;
      answered.insert(uin);
    }
  }
  EXPECT_EQ(answered.size(), 2u) << "Dave and Erin were not both found by their numbers";
}

TEST_F(EndToEnd, ALostConnectionIsMadeAgain) {
  ASSERT_TRUE(bridge_.Start());
  ASSERT_NO_FATAL_FAILURE(Attach());
  Peer bob(server_);
  const int uin = SignOnAndWait(bob, "bob");
  ASSERT_NE(uin, 0);
  server_.Stop();
  ASSERT_TRUE(bridge_.Process().WaitForLine("connection lost"));
  // The contacts went with the connection.
  EXPECT_TRUE(log_.WaitFor("OnlineListChange 0"));
  int count = -1;
  TList online;
  ASSERT_TRUE(talvane_->GetOnlineListDetails(count, online));
  EXPECT_EQ(count, 0);
  FreeAll(online);
  // Tried again until the server is back; the contacts keep their numbers.
  server_.Start();
  ASSERT_TRUE(bridge_.Process().WaitForLine("icqbridge: signed on as alice@localhost", 15s));
  Peer again(server_);
  EXPECT_EQ(SignOnAndWait(again, "bob"), uin);
  ASSERT_TRUE(talvane_->SendMessage(uin, "back"));
  EXPECT_EQ(again.WaitForMessage("alice@localhost"), "back");
}

TEST_F(EndToEnd, AWrongPasswordEndsTheBridgeWithAClearError) {
  BridgeProcess wrong(server_, "not-the-password");
  const testsupport::RunResult r = testsupport::RunToEnd(
      ICQBRIDGE_PATH, {"--config", wrong.ConfigPath(), "--socket", wrong.Socket()});
  EXPECT_EQ(r.ExitCode, 1) << r.Out << r.Err;
  EXPECT_NE(r.Err.find("sign-on failed"), std::string::npos) << r.Err;
  EXPECT_NE(r.Err.find("alice@localhost"), std::string::npos) << r.Err;
  // The socket is gone with it.
  struct stat st;
  EXPECT_NE(::lstat(wrong.Socket().c_str(), &st), 0);
}

TEST_F(EndToEnd, ASecondBridgeOnTheSameSocketIsRefused) {
  ASSERT_TRUE(bridge_.Start());
  const testsupport::RunResult r = testsupport::RunToEnd(
      ICQBRIDGE_PATH, {"--config", bridge_.ConfigPath(), "--socket", bridge_.Socket()});
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_NE(r.Err.find("in use"), std::string::npos) << r.Err;
  // The first one still serves.
  ASSERT_NO_FATAL_FAILURE(Attach());
  TUserData owner;
  EXPECT_TRUE(talvane_->GetFullOwnerData(owner));

  // Stopped by a signal, it signs off, takes its socket away and exits with 0.
  Peer bob(server_);
  ASSERT_TRUE(bob.SignOn("bob", "bob-secret"));
  ASSERT_TRUE(bob.WaitForPresence("alice@localhost", "available"));
  bridge_.Process().Signal(SIGTERM);
  EXPECT_EQ(bridge_.Process().ExitCode(), 0);
  EXPECT_TRUE(bob.WaitForPresence("alice@localhost", "unavailable"));
  struct stat st;
  EXPECT_NE(::lstat(bridge_.Socket().c_str(), &st), 0);
}

// Forged answers to the bridge's vCard requests, sent while a request waits for its answer
// (the bridge's way to the server held in a relay meanwhile): from a stranger, from a contact
// other than the one asked, from the contact asked but with another id, and a contact's answer
// to the owner's own request. Each is dropped and the request still waits: the real answer,
// let through after, is the one taken.
TEST_F(EndToEnd, ForgedVCardAnswersAreDropped) {
  server_.AddAccount("mallory", "mallory-secret"); // in nobody's roster
  bridgetest::VCard bobCard, aliceCard;
  bobCard.nickname = "Bob";
  aliceCard.nickname = "Alice";
  ASSERT_NO_FATAL_FAILURE(PublishVCard("bob", bobCard));
  ASSERT_NO_FATAL_FAILURE(PublishVCard("alice", aliceCard));
  bridgetest::HeldRelay relay(server_.Host(), server_.Port());
  bridge_.SetServerPort(relay.Port());
  bridge_.SetDebug(true);
  ASSERT_TRUE(bridge_.Start());
  ASSERT_NO_FATAL_FAILURE(Attach());
  Peer bob(server_), carol(server_), mallory(server_), aliceElsewhere(server_);
  const int uin = SignOnAndWait(bob, "bob");
  ASSERT_NE(uin, 0);
  ASSERT_TRUE(bridge_.Process().WaitForLine("vCard of bob@localhost answered"));
  ASSERT_TRUE(carol.SignOn("carol", "carol-secret")) << carol.LastError();
  ASSERT_TRUE(mallory.SignOn("mallory", "mallory-secret")) << mallory.LastError();
  ASSERT_TRUE(aliceElsewhere.SignOn("alice", "alice-secret", "desk"));

  const struct {
    const char *what;
    Peer &attacker;
    bool owner;   // the owner's request is answered, else Bob's
    bool rightId; // the id the bridge used, else one it did not
  } cases[] = {
      {"a stranger", mallory, false, true},
      {"another contact", carol, false, true},
      {"the contact asked, with another id", bob, false, false},
      {"a contact answering the owner's request", carol, true, true},
  };
  // Until every request the bridge made is answered, and stays so for a while: a request for a
  // name already waiting is made again when its answer comes, a line after the answer's. The
  // number of lines by then, from which the round's own lines are looked for.
  auto settle = [&]() -> std::optional<std::size_t> {
    int quiet = 0;
    for (int i = 0; i < 200; ++i) {
      const std::vector<std::string> lines = bridge_.Process().Lines();
      std::size_t asked = 0, answered = 0;
      for (const std::string &line : lines) {
        asked += line.find(" asked as ") != std::string::npos;
        answered += line.rfind("vCard of ", 0) == 0 && line.find(" answered") != std::string::npos;
      }
      quiet = asked == answered ? quiet + 1 : 0;
      if (quiet == 5) return lines.size();
      std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
  };
  int round = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ++round;
    const std::optional<std::size_t> settled = settle();
    ASSERT_TRUE(settled);
    const std::size_t before = *settled;
    const std::string asked = c.owner ? "alice@localhost" : "bob@localhost";
    relay.Hold(true);
    // A change of presence makes the bridge ask for the vCard again.
    const std::string status = "round " + std::to_string(round);
    if (c.owner)
      aliceElsewhere.SetPresence("available", status);
    else
      bob.SetPresence(round % 2 ? "away" : "available", status);
    std::optional<std::string> request;
    for (int i = 0; i < 200 && !request; ++i) {
      const std::vector<std::string> lines = bridge_.Process().Lines();
      for (std::size_t k = before; k < lines.size() && !request; ++k)
        if (lines[k].rfind("vCard of " + asked + " asked as ", 0) == 0) request = lines[k];
      if (!request) std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(request);
    const std::string id = request->substr(request->rfind(' ') + 1);
    // The id, or another; and what a counting scheme would have used.
    std::vector<std::string> ids{c.rightId ? id : id + "0"};
    for (int n = 1; n <= 20; ++n)
      ids.push_back("icqbridge-vcard-" + std::to_string(n));
    for (const std::string &forged : ids)
      c.attacker.SendRaw("<iq type='result' to='alice@localhost/icqbridge' id='" + forged +
                         "'><vCard xmlns='vcard-temp'><NICKNAME>forged</NICKNAME>"
                         "<N><GIVEN>forged</GIVEN></N></vCard></iq>");
    EXPECT_TRUE(bridge_.Process().WaitForLine(
        "vCard answer \"" + ids[0] + "\" from \"" + c.attacker.FullJid() +
        "\" dropped: " + (c.rightId ? "not from whom" : "no request")));
    // A message after them arrives after them: once it is seen, they have been handled.
    c.attacker.SendMessage("alice@localhost/icqbridge", status);
    ASSERT_TRUE(bridge_.Process().WaitForLine(": \"" + status + "\""));
    TUserData record;
    ASSERT_TRUE(c.owner ? talvane_->GetFullOwnerData(record)
                        : talvane_->GetFullUserData(uin, record));
    EXPECT_EQ(record.Nickname, c.owner ? "Alice" : "Bob");
    EXPECT_EQ(record.Firstname, "");
    // The request still waits, and takes its real answer once it reaches the server.
    relay.Hold(false);
    ASSERT_TRUE(bridge_.Process().WaitForLine("vCard of " + asked + " answered"));
  }
  TUserData owner, contact;
  ASSERT_TRUE(talvane_->GetFullOwnerData(owner));
  ASSERT_TRUE(talvane_->GetFullUserData(uin, contact));
  EXPECT_EQ(owner.Nickname, "Alice");
  EXPECT_EQ(contact.Nickname, "Bob");
}

// Incoming files on the owner's terms: whom they come from, what they announce, the room the
// download folder has; every refusal said with its reason, and nothing written.
TEST_F(EndToEnd, FileOffersAreTakenOnTheOwnersTerms) {
  server_.AddAccount("mallory", "mallory-secret"); // in nobody's roster
  testsupport::TempFolder files("icqbridge-files");
  WriteFile(files.File("small.bin"), std::string(1000, 'x'));
  const struct {
    const char *what;
    const char *config;
    const char *sender;
    const char *announced; // the size the offer states; "" the file's own
    const char *reason;    // null: received
  } cases[] = {
      {"a contact, by default", "", "bob", "", nullptr},
      {"a stranger, by default", "", "mallory", "", "not in the roster"},
      {"a stranger, from anyone", ", \"accept_files_from\": \"anyone\"", "mallory", "", nullptr},
      {"a contact, from nobody", ", \"accept_files_from\": \"nobody\"", "bob", "", "from nobody"},
      {"10^12 bytes announced", "", "bob", "1000000000000",
       "1000000000000 bytes, more than max_file_size (104857600)"},
      {"more than a lower limit", ", \"max_file_size\": 999", "bob", "", "more than max_file_size"},
      {"more than the folder holds", ", \"max_file_size\": 4611686018427387904", "bob",
       "2305843009213693952", "stay free"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    talvane_.reset();
    bridge_.Stop();
    bridge_.SetExtraConfig(c.config);
    ASSERT_TRUE(bridge_.Start());
    ASSERT_NO_FATAL_FAILURE(Attach());
    Peer sender(server_);
    if (std::string(c.sender) == "bob")
      ASSERT_NE(SignOnAndWait(sender, "bob"), 0);
    else
      ASSERT_TRUE(sender.SignOn(c.sender, std::string(c.sender) + "-secret"));
    const std::string name = std::string("from-") + c.sender + ".bin";
    sender.Command("sendfile alice@localhost/icqbridge " +
                   bridgetest::EscapeWord(files.File("small.bin")) + " " + name +
                   (*c.announced ? std::string(" ") + c.announced : ""));
    if (!c.reason) {
      const std::optional<std::string> event = log_.WaitFor("FileReceived ");
      ASSERT_TRUE(event);
      EXPECT_EQ(ReadFile(bridge_.Downloads() + "/" + name), std::string(1000, 'x'));
      ::unlink((bridge_.Downloads() + "/" + name).c_str());
      continue;
    }
    const std::optional<std::string> refused =
        WaitForLine(bridge_.Process(), name + "\" refused: ");
    ASSERT_TRUE(refused);
    EXPECT_NE(refused->find(c.reason), std::string::npos) << *refused;
    // The sender is told no.
    EXPECT_TRUE(sender.WaitForPrefix("error sendfile ")) << c.what;
    struct stat st;
    EXPECT_NE(::lstat((bridge_.Downloads() + "/" + name).c_str(), &st), 0);
    // And the bridge goes on serving: the refusal took nothing down with it.
    EXPECT_EQ(talvane_->GetVersion(), 3);
    EXPECT_FALSE(bridge_.Process().Exited()) << "exit status " << bridge_.Process().ExitCode();
  }
}

// A contact's Nickname: the vCard's NICKNAME, else the roster item's name (an empty one is
// none), else the bare JID, cut to the field; from the moment it is in the roster.
TEST(Naming, EveryContactHasAName) {
  ASSERT_TRUE(bridgetest::InPrivateNetwork()) << "run through netns-run.sh";
  Prosody server;
  for (const char *user : {"alice", "bob", "carol", "dave", "erin", "frankenstein-the-long"})
    server.AddAccount(user, std::string(user) + "-secret");
  server.AddGroup("Friends", {"alice", "bob=Bobby", "carol=Carol", "dave", "erin=Erin E."});
  server.AddGroup("Work", {"alice", "bob", "frankenstein-the-long"});
  server.Start();
  auto publish = [&](const std::string &user, const bridgetest::VCard &card) {
    Peer session(server);
    ASSERT_TRUE(session.SignOn(user, user + "-secret", "setup")) << session.LastError();
    ASSERT_TRUE(session.PublishVCard(card)) << session.LastError();
    ASSERT_TRUE(session.SignOff());
  };
  bridgetest::VCard bobCard, erinCard;
  bobCard.nickname = "Bob";
  bobCard.given = "Robert";
  erinCard.given = "Erin"; // and no NICKNAME
  ASSERT_NO_FATAL_FAILURE(publish("bob", bobCard));
  ASSERT_NO_FATAL_FAILURE(publish("erin", erinCard));

  BridgeProcess bridge(server);
  ASSERT_TRUE(bridge.Start());
  TTalvane talvane(nullptr);
  // Each contact is announced once, however many groups hold it.
  std::map<std::string, int> numbers, added;
  const std::string contacts[] = {"bob", "carol", "dave", "erin", "frankenstein-the-long"};
  // libpurple reads the roster before it reports the sign-on: its items are all added by now.
  for (const std::string &line : bridge.Process().Lines()) {
    const auto open = line.find(" (");
    if (line.rfind("contact ", 0) != 0 || line.size() < 7 ||
        line.compare(line.size() - 7, 7, ") added") != 0 || open == std::string::npos)
      continue;
    const std::string jid = line.substr(open + 2, line.size() - 7 - open - 2);
    numbers[jid] = std::atoi(line.c_str() + 8);
    ++added[jid];
  }
  for (const std::string &user : contacts)
    EXPECT_EQ(added[user + "@localhost"], 1) << user;

  const struct {
    const char *user;
    bool online;       // signed on, so that its vCard is read
    const char *given; // the vCard's given name, once read
    const char *nickname;
  } cases[] = {
      {"bob", true, "Robert", "Bob"},                               // NICKNAME before the roster's
      {"erin", true, "Erin", "Erin E."},                            // a vCard without NICKNAME
      {"carol", false, "", "Carol"},                                // no vCard: the roster's name
      {"dave", false, "", "dave@localhost"},                        // an empty roster name
      {"frankenstein-the-long", false, "", "frankenstein-the-lon"}, // the JID, cut to the field
  };
  std::vector<std::unique_ptr<Peer>> peers;
  for (const auto &c : cases) {
    const int uin = numbers[std::string(c.user) + "@localhost"];
    ASSERT_NE(uin, 0) << c.user;
    TUserData record;
    // The number printed is the contact's for the application once the table holding it is
    // on disk, at the end of the sign-on's burst.
    bool found = talvane.GetFullUserData(uin, record);
    for (int i = 0; i < 100 && !found; ++i) {
      std::this_thread::sleep_for(50ms);
      found = talvane.GetFullUserData(uin, record);
    }
    ASSERT_TRUE(found) << c.user;
    if (c.online) {
      peers.push_back(std::make_unique<Peer>(server));
      ASSERT_TRUE(peers.back()->SignOn(c.user, std::string(c.user) + "-secret"));
      // The vCard is asked for when the contact comes online; the record has it once its
      // given name is there.
      for (int i = 0; i < 100 && record.Firstname != c.given; ++i) {
        std::this_thread::sleep_for(50ms);
        ASSERT_TRUE(talvane.GetFullUserData(uin, record)) << c.user;
      }
      EXPECT_EQ(record.Firstname, c.given) << c.user;
    }
    EXPECT_EQ(record.Nickname, c.nickname) << c.user;
  }
}

// Configurations that are refused before anything starts, each with where and why.
TEST(Configuration, BadFilesAreRefusedWithTheirPlaceAndStatusTwo) {
  testsupport::TempFolder folder("icqbridge-config");
  WriteFile(folder.File("open-password"), "secret\n", 0644);
  WriteFile(folder.File("password"), "secret\n", 0600);
  struct Case {
    const char *text;
    const char *expected;
  } cases[] = {
      {"{\"user\": \"a@b\", \"password\": \"x\",", "not valid JSON"},
      {"[1, 2]", "must be a JSON object"},
      {"{\"password\": \"x\"}", "\"user\" is missing"},
      {"{\"user\": \"a@b\"}", "\"password\" or \"password_file\" is missing"},
      {"{\"user\": \"nodomain\", \"password\": \"x\"}", "/user"},
      {"{\"user\": \"nodomain@\", \"password\": \"x\"}", "/user"},
      {"{\"user\": \"@example.org\", \"password\": \"x\"}", "/user"},
      {"{\"user\": \"a@b\", \"password\": \"x\", \"port\": 70000}",
       "/port: must be from 1 to 65535"},
      {"{\"user\": \"a@b\", \"password\": \"x\", \"colour\": 1}", "/colour: no such setting"},
      {"{\"user\": \"a@b\", \"password_file\": \"open-password\"}", "chmod 0600"},
      {"{\"user\": \"a@b\", \"password_file\": \"missing\"}", "/password_file"},
      {"{\"user\": \"a@b\", \"password\": \"x\", \"password_file\": \"password\"}", "not both"},
      {"{\"user\": \"a@b\", \"password\": \"x\", \"security\": \"none\"}", "/security"},
      {"{\"user\": \"a@b\", \"password\": \"x\", \"firewall\": [1, 2]}", "64 bytes"},
      {"{\"user\": \"a@b\", \"password\": \"x\", \"port\": 1e400}", "number overflow"},
      {"{\"user\": \"a@b\", \"password\": \"x\", \"accept_files_from\": \"friends\"}",
       "/accept_files_from: one of"},
      {"{\"user\": \"a@b\", \"password\": \"x\", \"max_file_size\": -5}",
       "/max_file_size: must be from 0"},
  };
  for (const Case &c : cases) {
    WriteFile(folder.File("bridge.json"), c.text);
    const testsupport::RunResult r = testsupport::RunToEnd(
        ICQBRIDGE_PATH, {"--config", folder.File("bridge.json"), "--socket", folder.File("s")});
    EXPECT_EQ(r.ExitCode, 2) << c.text;
    EXPECT_NE(r.Err.find(c.expected), std::string::npos) << c.text << "\n" << r.Err;
    EXPECT_NE(r.Err.find(folder.File("bridge.json")), std::string::npos) << r.Err;
  }

  // A password in the configuration itself makes it a secret file: open to others, refused.
  WriteFile(folder.File("bridge.json"), "{\"user\": \"a@b\", \"password\": \"x\"}", 0644);
  const testsupport::RunResult open = testsupport::RunToEnd(
      ICQBRIDGE_PATH, {"--config", folder.File("bridge.json"), "--socket", folder.File("s")});
  EXPECT_EQ(open.ExitCode, 2);
  EXPECT_NE(open.Err.find("/password: the file is owned by uid"), std::string::npos) << open.Err;
  EXPECT_NE(open.Err.find("chmod 0600"), std::string::npos) << open.Err;
}

// libpurple's protocols find the bridge's own address functions only when the program exports
// them; without, every address of the machine would be offered to peers.
TEST(OfferedAddresses, TheProgramExportsItsAddressFunctions) {
  const testsupport::RunResult r =
      testsupport::RunToEnd("nm", {"-D", "--defined-only", ICQBRIDGE_PATH});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  for (const char *name : {"purple_network_get_all_local_system_ips", "purple_network_get_my_ip"})
    EXPECT_NE(r.Out.find(std::string(" T ") + name + "\n"), std::string::npos) << name;
}

TEST(CommandLine, HelpVersionAndUsageErrors) {
  testsupport::RunResult r = testsupport::RunToEnd(ICQBRIDGE_PATH, {"--help"});
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_NE(r.Out.find("--config"), std::string::npos);
  EXPECT_NE(r.Out.find("Exit status"), std::string::npos);
  r = testsupport::RunToEnd(ICQBRIDGE_PATH, {"--version"});
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(r.Out.rfind("icqbridge ", 0), 0u) << r.Out;
  r = testsupport::RunToEnd(ICQBRIDGE_PATH, {});
  EXPECT_EQ(r.ExitCode, 2);
  EXPECT_NE(r.Err.find("--config"), std::string::npos) << r.Err;
  r = testsupport::RunToEnd(ICQBRIDGE_PATH, {"--config", "/nonexistent/bridge.json"});
  EXPECT_EQ(r.ExitCode, 2);
  EXPECT_NE(r.Err.find("/nonexistent/bridge.json"), std::string::npos) << r.Err;
}

} // namespace
