// The other side of a bridge test: icqbridge_peer, a small plain XMPP client in a process of
// its own, signed on to the test's prosody as some account and driven over its standard input.
//
// The program's lines (words escaped as LineText.h says):
//   in:  signon HOST:PORT USER@DOMAIN PASSWORD [RESOURCE]   (sends the roster request and
//                                                            an available presence)
//        presence available|away|xa|dnd|chat|unavailable [STATUS]
//        send JID TEXT                  a chat message; TEXT is the body as it stands
//        vcard PATH VALUE               a field of the vCard to publish: FN, NICKNAME, N/GIVEN,
//                                       N/FAMILY, EMAIL/USERID, URL, BDAY, TEL/NUMBER,
//                                       ADR/LOCALITY, ADR/REGION, ADR/CTRY, ...
//        vcard-xml XML                  raw XML added inside <vCard/>
//        vcard-publish                  sends what the two above gathered
//        get-vcard JID
//        roster-add JID NAME [GROUP...] / roster-remove JID
//        subscribe JID                  (requests to this peer are always approved)
//        receive-into FOLDER            accept file offers into FOLDER (refused until then)
//        sendfile JID PATH [NAME [SIZE]] SI file transfer (XEP-0096) over in-band
//                                       bytestreams (XEP-0047); JID may be bare; SIZE is
//                                       the size the offer announces (the file's own by
//                                       default), NAME "" the file's own name
//        sync                           a ping to the server: "synced" once it has handled
//                                       everything sent before
//        raw XML                        sent as it stands
//        quit                           (also at the end of the input)
//   out: ready | signed-on FULLJID | roster JID SUBSCRIPTION NAME [GROUP...]
//        message FROM TEXT | message-error FROM CONDITION
//        presence FROM SHOW [STATUS]    SHOW: available, away, xa, dnd, chat or unavailable
//        subscription FROM TYPE | vcard-set | vcard-of JID PATH VALUE | vcard-end JID
//        roster-set JID | synced | iq-error FROM ID CONDITION (an answer to a raw iq)
//        file-offer FROM NAME SIZE | file-refused FROM NAME
//        file-received FROM PATH SIZE | file-accepted TO SID | file-sent TO NAME SIZE
//        closed REASON | signed-off | error COMMAND REASON
#pragma once

#include "Prosody.h"

#include <testsupport/ChildProcess.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace bridgetest {

using namespace std::chrono_literals;

// The vCard fields a bridge maps; empty ones are left out.
struct VCard {
  std::string fullName, nickname, given, family, email, homePage, birthday, phone, city, state,
      country;
};

class Peer {
public:
  // Starts the peer program; it signs on with SignOn.
  explicit Peer(const Prosody &server);
  // Signs off (if still on) and ends the program.
  ~Peer();
  Peer(const Peer &) = delete;
  Peer &operator=(const Peer &) = delete;

  // Signs on as user@domain and sends an available presence; true once the server has bound
  // the resource. The roster the server gave is in Roster().
  bool SignOn(const std::string &user, const std::string &password,
              const std::string &resource = "peer", std::chrono::milliseconds timeout = 5s);
  // The full JID bound at sign-on, and this peer's bare JID.
  const std::string &FullJid() const { return fullJid_; }
  std::string Jid() const { return fullJid_.substr(0, fullJid_.find('/')); }

  struct RosterItem {
    std::string jid, subscription, name;
    std::vector<std::string> groups;
  };
  // The roster as the server sent it at sign-on, with the pushes read since.
  std::vector<RosterItem> Roster();

  // show: available, away, xa, dnd, chat or unavailable.
  void SetPresence(const std::string &show, const std::string &status = {});
  void SendMessage(const std::string &jid, const std::string &text);
  // Publishes the vCard; true once the server has stored it.
  bool PublishVCard(const VCard &card, std::chrono::milliseconds timeout = 5s);
  // Publishes fields given by path (e.g. {"ADR/LOCALITY", "Lisbon"}) and raw XML.
  bool PublishVCard(const std::vector<std::pair<std::string, std::string>> &fields,
                    const std::string &rawXml = {}, std::chrono::milliseconds timeout = 5s);
  // Fetches someone's vCard as path/value pairs; none when the request fails.
  std::optional<std::vector<std::pair<std::string, std::string>>>
  FetchVCard(const std::string &jid, std::chrono::milliseconds timeout = 5s);
  // Adds (or changes) or removes an entry of this account's roster; true once stored.
  bool AddRosterEntry(const std::string &jid, const std::string &name,
                      const std::vector<std::string> &groups,
                      std::chrono::milliseconds timeout = 5s);
  bool RemoveRosterEntry(const std::string &jid, std::chrono::milliseconds timeout = 5s);
  void Subscribe(const std::string &jid);
  // True once the server has handled everything this peer sent before.
  bool Sync(std::chrono::milliseconds timeout = 5s);
  void SendRaw(const std::string &xml);

  // The text of the next chat message from jid (bare or full), exactly as its body read.
  std::optional<std::string> WaitForMessage(const std::string &jid,
                                            std::chrono::milliseconds timeout = 5s);
  // Waits for a presence of jid (bare: any of its resources) with that show; the status it
  // carried, when it comes.
  std::optional<std::string> WaitForPresence(const std::string &jid, const std::string &show,
                                             std::chrono::milliseconds timeout = 5s);

  // Accepts file offers into folder from now on.
  void ReceiveFilesInto(const std::string &folder);
  // The path of the next file received whole.
  std::optional<std::string> WaitForFile(std::chrono::milliseconds timeout = 10s);
  // Sends a file and waits until the last block is acknowledged; false (see LastError) when
  // the other side refuses or the time runs out.
  bool SendFile(const std::string &jid, const std::string &path, const std::string &name = {},
                std::chrono::milliseconds timeout = 10s);

  // Signs off; true once the server has ended the stream and the program has exited.
  bool SignOff(std::chrono::milliseconds timeout = 5s);

  // The raw command line interface, for what the helpers above do not cover.
  void Command(const std::string &line);
  // The next line not yet taken by a wait that satisfies match; lines it passes over stay for
  // later waits. A line "error ..." is also taken and recorded in LastError.
  std::optional<std::string> WaitFor(const std::function<bool(const std::string &)> &match,
                                     std::chrono::milliseconds timeout = 5s);
  // The next line not yet taken that starts with prefix (e.g. "message peer@localhost/peer ").
  std::optional<std::string> WaitForPrefix(const std::string &prefix,
                                           std::chrono::milliseconds timeout = 5s);
  // Drops the lines read but not taken by a wait, so that a long run does not gather them.
  void ForgetPending() { pending_.clear(); }
  // The last "error ..." line seen, without the word "error".
  const std::string &LastError() const { return lastError_; }
  // Every line the program printed so far.
  std::vector<std::string> Lines() { return process_.Lines(); }

private:
  void ReadRoster(const std::string &line);

  const Prosody &server_;
  testsupport::ChildProcess process_;
  std::vector<std::string> pending_; // read but not yet taken by a wait
  std::vector<RosterItem> roster_;
  std::string fullJid_;
  std::string lastError_;
  bool signedOff_ = false;
};

} // namespace bridgetest
