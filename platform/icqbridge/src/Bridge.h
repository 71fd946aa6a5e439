// SPDX-License-Identifier: GPL-2.0-or-later
// The bridge: one libpurple account behind the library's protocol, all in one GLib main loop.
// Its life is in Bridge.cpp, the account and its signals in Account.cpp, the batching of
// notifications in Notifications.cpp, the vCards in VCards.cpp, files in Transfers.cpp and the
// answers to the library in Requests.cpp; what libpurple needs of a UI is in PurpleGlue.cpp.
#pragma once

#include "Config.h"
#include "Contacts.h"
#include "ProtocolServer.h"
#include "Records.h"
#include "UinTable.h"
#include "VCardRequests.h"

#include <glib.h>
#include <purple.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace icqbridge {

// The exit statuses, as icqsim's: 0 stopped by a signal, 1 the bridge could not serve (the
// socket, libpurple, the account refused), 2 a usage or configuration error.
enum ExitStatus { kExitOk = 0, kExitFailure = 1, kExitUsage = 2 };

class Bridge {
public:
  Bridge(Config config, std::string socketPath, bool debug);
  ~Bridge();
  Bridge(const Bridge &) = delete;
  Bridge &operator=(const Bridge &) = delete;

  // Listens, starts libpurple, signs on and serves until SIGINT or SIGTERM; the exit status.
  int Run();

private:
  // The account (Account.cpp).
  void SetUpAccount();
  void ConnectSignals();
  void Connect();
  void SignedOff();
  bool Ours(PurpleAccount *account) const { return account == account_; }
  bool Connected() const;
  std::string NameOf(PurpleBuddy *buddy) const;
  // Whether another of the account's buddies than buddy has its name: the same contact in
  // another group.
  bool InAnotherGroup(PurpleBuddy *buddy) const;
  // The number of name or buddy, given now when it has none; see SaveNumbers.
  int32_t Number(const std::string &name);
  int32_t Number(PurpleBuddy *buddy);
  // The same for a buddy whose name (NameOf) is in hand.
  int32_t Number(PurpleBuddy *buddy, const std::string &name);
  // The number table is written in batches: at the end of the sign-on's burst, then at most
  // once a second, and at once before a number not yet on disk would leave in a notification.
  // Replies leave out the contacts whose numbers are not yet on disk, and an
  // OnlineListChange follows once they are.
  void ScheduleSave();
  bool SaveNumbers();
  bool Durable(int32_t uin);
  PurpleBuddy *FindContact(int32_t uin) const;
  static void OnSignedOn(PurpleConnection *gc, Bridge *self);
  static void OnConnectionError(PurpleConnection *gc, int reason, const char *text, Bridge *self);
  static void OnSignedOff(PurpleConnection *gc, Bridge *self);
  static void OnAccountConnecting(PurpleAccount *account, Bridge *self);
  static void OnBuddyAdded(PurpleBuddy *buddy, Bridge *self);
  static void OnBuddyRemoved(PurpleBuddy *buddy, Bridge *self);
  static void OnBuddySignedOn(PurpleBuddy *buddy, Bridge *self);
  static void OnBuddySignedOff(PurpleBuddy *buddy, Bridge *self);
  static void OnBuddyStatusChanged(PurpleBuddy *buddy, void *, void *, Bridge *self);
  static void OnReceivedIm(PurpleAccount *account, const char *sender, const char *message,
                           void *conv, int flags, Bridge *self);
  static gboolean OnReconnect(gpointer self);
  static gboolean OnSaveNumbers(gpointer self);

  // Notifications wait here until the burst they belong to is over (Notifications.cpp).
  void BurstBegins();
  void ListChanged(bool signedOn);
  void UserChanged(int32_t uin);
  void OwnerDataChanged();
  void ScheduleFlush();
  // ListChanged, sent at once unless the sign-on's burst is still on.
  void ListChangedNow(bool signedOn);
  static gboolean OnFlush(gpointer self);

  // The vCards (VCards.cpp).
  void RequestVCard(const std::string &name); // the owner's for an empty name
  // Asks for name's vCard once the notifications of this round of the loop are out.
  void VCardSoon(const std::string &name);
  void VCardArrived(const std::string &name, const Details &details);
  static int OnReceivingIq(PurpleConnection *gc, const char *type, const char *id, const char *from,
                           xmlnode *iq, Bridge *self);
  static int OnReceivingPresence(PurpleConnection *gc, const char *type, const char *from,
                                 xmlnode *presence, Bridge *self);
  static gboolean OnVCardsDue(gpointer self);

  // Files (Transfers.cpp).
  static void OnFileRecvRequest(PurpleXfer *xfer, Bridge *self);
  static void OnFileRecvComplete(PurpleXfer *xfer, Bridge *self);
  static void OnFileRecvCancel(PurpleXfer *xfer, Bridge *self);
  static void OnFileSendDone(PurpleXfer *xfer, Bridge *self);
  static void OnFileProgress(PurpleXfer *xfer, double);

  // The requests of the library (Requests.cpp).
  class Requests;
  void Answer(const icqproto::Message &request, std::vector<uint8_t> &out);
  bool SendMessage(int32_t uin, const std::string &text);
  bool SendFiles(int32_t uin, const std::string &files);
  bool SetOwnerState(int32_t state);
  TBSICQAPI_User OwnerRecord() const;
  bool ContactRecord(int32_t uin, TBSICQAPI_User &record) const;
  TBSICQAPI_User ContactRecord(int32_t uin, PurpleBuddy *buddy) const;
  // ContactRecord for the lists, kept from the list before while the contact is online and
  // what it is made of stays: the vCard (VCardArrived forgets the record when it changes), the
  // roster name (compared each time) and, for a contact with a birthday, the day.
  const TBSICQAPI_User &ListedRecord(int32_t uin, PurpleBuddy *buddy);
  std::vector<icqproto::Group> GroupList();

  // The bridge's life (Bridge.cpp).
  static gboolean OnStopSignal(gpointer self);
  void Say(const std::string &line) const;
  void SayError(const std::string &line) const;

  Config config_;
  std::string socketPath_;
  bool debug_;
  std::unique_ptr<UinTable> uins_;
  std::unique_ptr<ProtocolServer> server_;
  GMainLoop *loop_ = nullptr;
  PurpleAccount *account_ = nullptr;
  int exitStatus_ = kExitOk;
  bool everSignedOn_ = false;
  bool signedOn_ = false;
  int32_t ownerUin_ = 0;
  std::string ownerName_; // the owner's name as the protocol compares names
  Details owner_;
  std::map<int32_t, Details> details_; // the contacts' vCards as last read
  struct Listed {
    std::string rosterName; // the roster name it was made with
    bool dated = false;     // it has an age, so it is not kept
    TBSICQAPI_User record{};
  };
  std::unordered_map<int32_t, Listed> listed_; // the online contacts' records, see ListedRecord
  Contacts contacts_;
  std::unique_ptr<VCardRequests> vcardRequests_; // the vCards asked for and not yet answered
  std::set<std::string> vcardAgain_;             // names whose vCard changed meanwhile
  unsigned reconnectSource_ = 0;
  unsigned reconnectDelay_ = 1;
  unsigned flushSource_ = 0;
  unsigned saveSource_ = 0;
  gint64 lastSave_ = 0;
  bool heldBack_ = false; // a reply left out contacts whose numbers were not yet on disk
  std::set<std::string> vcardsDue_;
  unsigned vcardSource_ = 0;
  int64_t settleUntil_ = 0; // the login's burst: notifications are held together until then
  bool listPending_ = false;
  bool listSignedOn_ = false;
  std::vector<int32_t> usersPending_;
  bool ownerPending_ = false;
  bool ownerDataPending_ = false;
  std::set<std::string> reserved_; // download files made for transfers still running
  unsigned stopSources_[2] = {0, 0};
};

} // namespace icqbridge
