// SPDX-License-Identifier: GPL-2.0-or-later
// The account as the bridge models it: set up and connected (again after a loss), its
// contacts numbered as they appear, and libpurple's signals about the connection, the buddies
// and incoming messages turned into the bridge's state and notifications.
#include "Bridge.h"

#include "PurpleGlue.h"
#include "Text.h"

#include <purple.h>

#include <algorithm>

namespace icqbridge {

namespace {

// The number table is written at most this often, but for a notification that needs it.
constexpr gint64 kSaveMicros = gint64{1000} * 1000;
constexpr unsigned kMaxReconnectDelay = 60;
// An incoming message is printed up to this many bytes, then its length.
constexpr std::size_t kMaxPrintedMessage = 300;

} // namespace

void Bridge::SetUpAccount() {
  const bool xmpp = config_.protocol == "prpl-jabber";
  const std::string name = xmpp ? config_.user + "/" + config_.resource : config_.user;
  account_ = purple_accounts_find(name.c_str(), config_.protocol.c_str());
  if (!account_) {
    account_ = purple_account_new(name.c_str(), config_.protocol.c_str());
    purple_accounts_add(account_);
  }
  // The password stays in the configuration: libpurple is told not to save it, and so forgets
  // it at each disconnection (see Connect).
  purple_account_set_remember_password(account_, FALSE);
  purple_account_set_password(account_, config_.password.c_str());
  if (xmpp) {
    purple_account_set_string(account_, "connect_server", config_.server.c_str());
    purple_account_set_int(account_, "port", config_.port);
    purple_account_set_string(account_, "connection_security", config_.security.c_str());
    purple_account_set_bool(account_, "auth_plain_in_clear", config_.plaintextAuth);
    // libpurple's default proxy is a public one, looked up and offered to every peer.
    purple_account_set_string(account_, "ft_proxies", config_.transferProxies.c_str());
    purple_account_set_string(account_, "bosh_url", "");
  } else {
    purple_account_set_string(account_, "server", config_.server.c_str());
    purple_account_set_int(account_, "port", config_.port);
  }
}

void Bridge::ConnectSignals() {
  // Each signal the bridge follows: whose it is, its name, the handler.
  static const struct {
    void *(*owner)();
    const char *name;
    PurpleCallback handler;
  } kSignals[] = {
      {purple_connections_get_handle, "signed-on", PURPLE_CALLBACK(OnSignedOn)},
      {purple_connections_get_handle, "signed-off", PURPLE_CALLBACK(OnSignedOff)},
      {purple_connections_get_handle, "connection-error", PURPLE_CALLBACK(OnConnectionError)},
      {purple_accounts_get_handle, "account-connecting", PURPLE_CALLBACK(OnAccountConnecting)},
      {purple_blist_get_handle, "buddy-added", PURPLE_CALLBACK(OnBuddyAdded)},
      {purple_blist_get_handle, "buddy-removed", PURPLE_CALLBACK(OnBuddyRemoved)},
      {purple_blist_get_handle, "buddy-signed-on", PURPLE_CALLBACK(OnBuddySignedOn)},
      {purple_blist_get_handle, "buddy-signed-off", PURPLE_CALLBACK(OnBuddySignedOff)},
      {purple_blist_get_handle, "buddy-status-changed", PURPLE_CALLBACK(OnBuddyStatusChanged)},
      {purple_conversations_get_handle, "received-im-msg", PURPLE_CALLBACK(OnReceivedIm)},
      {purple_xfers_get_handle, "file-recv-request", PURPLE_CALLBACK(OnFileRecvRequest)},
      {purple_xfers_get_handle, "file-recv-complete", PURPLE_CALLBACK(OnFileRecvComplete)},
      {purple_xfers_get_handle, "file-recv-cancel", PURPLE_CALLBACK(OnFileRecvCancel)},
      {purple_xfers_get_handle, "file-send-complete", PURPLE_CALLBACK(OnFileSendDone)},
      {purple_xfers_get_handle, "file-send-cancel", PURPLE_CALLBACK(OnFileSendDone)},
  };
  for (const auto &signal : kSignals)
    purple_signal_connect(signal.owner(), signal.name, this, signal.handler, this);
  if (PurplePlugin *jabber = purple_find_prpl("prpl-jabber")) {
    purple_signal_connect(jabber, "jabber-receiving-iq", this, PURPLE_CALLBACK(OnReceivingIq),
                          this);
    purple_signal_connect(jabber, "jabber-receiving-presence", this,
                          PURPLE_CALLBACK(OnReceivingPresence), this);
  }
}

void Bridge::Connect() {
  if (purple_account_is_connected(account_) || purple_account_is_connecting(account_)) return;
  // Set again each time: an account that does not keep its password loses it when it
  // disconnects, and would then wait for somebody to type it.
  purple_account_set_password(account_, config_.password.c_str());
  if (!purple_account_get_enabled(account_, kUi)) purple_account_set_enabled(account_, kUi, TRUE);
  PurpleStatus *status = purple_account_get_active_status(account_);
  if (!status || !purple_status_is_online(status))
    purple_account_set_status(account_, "available", TRUE, nullptr);
  if (!purple_account_is_connected(account_) && !purple_account_is_connecting(account_))
    purple_account_connect(account_);
}

bool Bridge::Connected() const {
  return account_ && signedOn_ && purple_account_is_connected(account_);
}

std::string Bridge::NameOf(PurpleBuddy *buddy) const {
  return Normalized(account_, purple_buddy_get_name(buddy));
}

bool Bridge::InAnotherGroup(PurpleBuddy *buddy) const {
  GSList *same = purple_find_buddies(account_, purple_buddy_get_name(buddy));
  bool another = false;
  for (GSList *l = same; l && !another; l = l->next)
    another = l->data != buddy;
  g_slist_free(same);
  return another;
}

int32_t Bridge::Number(const std::string &name) {
  const int32_t n = uins_->NumberOf(name);
  if (uins_->Dirty()) ScheduleSave();
  return n;
}

int32_t Bridge::Number(PurpleBuddy *buddy) {
  if (int32_t n = contacts_.Find(buddy)) return n;
  return Number(buddy, NameOf(buddy));
}

int32_t Bridge::Number(PurpleBuddy *buddy, const std::string &name) {
  if (int32_t n = contacts_.Find(buddy)) return n;
  const int32_t n = Number(name);
  if (n) contacts_.Set(buddy, n);
  return n;
}

void Bridge::ScheduleSave() {
  if (saveSource_) return;
  // The sign-on's burst is written when it is over (OnFlush), or at its latest end.
  const gint64 now = g_get_monotonic_time();
  const gint64 at = std::max({lastSave_ + kSaveMicros, settleUntil_, now});
  saveSource_ =
      g_timeout_add(static_cast<guint>((at - now + 999) / 1000), &Bridge::OnSaveNumbers, this);
}

gboolean Bridge::OnSaveNumbers(gpointer data) {
  auto *self = static_cast<Bridge *>(data);
  self->saveSource_ = 0;
  if (self->SaveNumbers() && !self->usersPending_.empty()) self->ScheduleFlush();
  return G_SOURCE_REMOVE;
}

bool Bridge::SaveNumbers() {
  if (!uins_->Dirty()) return true;
  std::string error;
  const bool saved = uins_->Save(error);
  lastSave_ = g_get_monotonic_time();
  if (!saved) {
    // Tried again a second later; meanwhile the new numbers stay with the bridge.
    SayError(error);
    ScheduleSave();
    return false;
  }
  if (heldBack_) {
    heldBack_ = false;
    ListChanged(true);
  }
  return true;
}

bool Bridge::Durable(int32_t uin) {
  if (uins_->Durable(uin)) return true;
  heldBack_ = true;
  return false;
}

PurpleBuddy *Bridge::FindContact(int32_t uin) const {
  if (uin == ownerUin_) return nullptr;
  const std::string *name = uins_->NameOf(uin);
  return name ? purple_find_buddy(account_, name->c_str()) : nullptr;
}

// Signals.

void Bridge::OnSignedOn(PurpleConnection *gc, Bridge *self) {
  if (!self->Ours(purple_connection_get_account(gc))) return;
  self->signedOn_ = self->everSignedOn_ = true;
  self->reconnectDelay_ = 1;
  self->BurstBegins();
  self->Say("icqbridge: signed on as " + self->config_.user + " (UIN " +
            std::to_string(self->ownerUin_) + ")");
  // libpurple adds the roster's buddies before it reports the sign-on, each numbered as it
  // comes; this numbers any buddy the list still held from before a reconnection without one.
  GSList *buddies = purple_find_buddies(self->account_, nullptr);
  for (GSList *l = buddies; l; l = l->next)
    self->Number(static_cast<PurpleBuddy *>(l->data));
  g_slist_free(buddies);
  self->ownerPending_ = true;
  self->ScheduleFlush();
  self->RequestVCard("");
}

void Bridge::OnSignedOff(PurpleConnection *gc, Bridge *self) {
  if (!self->Ours(purple_connection_get_account(gc))) return;
  self->SignedOff();
  self->vcardRequests_->Clear();
  self->vcardAgain_.clear();
}

void Bridge::OnConnectionError(PurpleConnection *gc, int reason, const char *text, Bridge *self) {
  if (!self->Ours(purple_connection_get_account(gc))) return;
  self->SignedOff();
  const auto why = static_cast<PurpleConnectionError>(reason);
  const std::string message = text ? text : "unknown error";
  if (purple_connection_error_is_fatal(why)) {
    // A wrong password, a refused certificate, a name taken: trying again would not help.
    self->SayError((self->everSignedOn_ ? "the account was disconnected: " : "sign-on failed: ") +
                   message + " (" + self->config_.user + ")");
    self->exitStatus_ = kExitFailure;
    g_main_loop_quit(self->loop_);
    return;
  }
  self->SayError("connection lost: " + message + "; trying again in " +
                 std::to_string(self->reconnectDelay_) + " s");
  if (!self->reconnectSource_)
    self->reconnectSource_ =
        g_timeout_add_seconds(self->reconnectDelay_, &Bridge::OnReconnect, self);
  self->reconnectDelay_ = std::min(self->reconnectDelay_ * 2, kMaxReconnectDelay);
}

// With the account gone its contacts are gone from the list, whatever libpurple reports of
// them on the way.
void Bridge::SignedOff() {
  signedOn_ = false;
  if (contacts_.Online().empty()) return;
  contacts_.AllOffline();
  listed_.clear();
  ListChanged(false);
}

gboolean Bridge::OnReconnect(gpointer data) {
  auto *self = static_cast<Bridge *>(data);
  self->reconnectSource_ = 0;
  self->Connect();
  return G_SOURCE_REMOVE;
}

void Bridge::OnAccountConnecting(PurpleAccount *account, Bridge *self) {
  if (self->Ours(account)) purple_account_set_password(account, self->config_.password.c_str());
}

void Bridge::OnBuddyAdded(PurpleBuddy *buddy, Bridge *self) {
  if (!self->Ours(purple_buddy_get_account(buddy))) return;
  const std::string name = self->NameOf(buddy);
  // libpurple adds the whole roster anew at each sign-on, before it reports the sign-on (the
  // list is kept in memory only): a contact whose number the table already held is no news
  // then. One added while signed on, or first numbered now, is.
  const bool known = self->uins_->Find(name) != 0;
  const int32_t uin = self->Number(buddy, name);
  // A contact in several groups is a buddy in each: it is added once.
  if (self->InAnotherGroup(buddy) || (known && !self->signedOn_)) return;
  self->Say("contact " + std::to_string(uin) + " (" + name + ") added");
}

void Bridge::OnBuddyRemoved(PurpleBuddy *buddy, Bridge *self) {
  if (!self->Ours(purple_buddy_get_account(buddy))) return;
  // The number stays the contact's, for when it comes back.
  const std::string name = self->NameOf(buddy);
  // Where it stood for its contact in the online list, another online buddy of the contact
  // (in another group) takes its place.
  PurpleBuddy *other = nullptr;
  GSList *same = purple_find_buddies(self->account_, purple_buddy_get_name(buddy));
  for (GSList *l = same; l && !other; l = l->next) {
    auto *b = static_cast<PurpleBuddy *>(l->data);
    if (b != buddy && PURPLE_BUDDY_IS_ONLINE(b)) other = b;
  }
  g_slist_free(same);
  const bool left = self->contacts_.Removed(buddy, other);
  if (left) self->listed_.erase(self->uins_->Find(name));
  // Removed from one of its groups only, it is still a contact.
  if (!self->InAnotherGroup(buddy))
    self->Say("contact " + std::to_string(self->uins_->Find(name)) + " (" + name + ") removed");
  if (left || PURPLE_BUDDY_IS_ONLINE(buddy)) self->ListChanged(false);
}

void Bridge::OnBuddySignedOn(PurpleBuddy *buddy, Bridge *self) {
  if (!self->Ours(purple_buddy_get_account(buddy))) return;
  // A contact in several groups is a buddy in each: it comes online once.
  const int32_t uin = self->Number(buddy);
  if (!uin || !self->contacts_.SignedOn(uin, buddy)) return;
  // The application hears of it first; the report and the vCard's request come after.
  self->ListChangedNow(true);
  const std::string name = self->NameOf(buddy);
  self->Say("contact " + std::to_string(uin) + " (" + name + ") online");
  self->VCardSoon(name);
}

void Bridge::OnBuddySignedOff(PurpleBuddy *buddy, Bridge *self) {
  if (!self->Ours(purple_buddy_get_account(buddy))) return;
  const int32_t uin = self->Number(buddy);
  if (!self->contacts_.SignedOff(uin)) return;
  self->listed_.erase(uin);
  self->ListChangedNow(false);
  self->Say("contact " + std::to_string(uin) + " (" + self->NameOf(buddy) + ") offline");
}

void Bridge::OnBuddyStatusChanged(PurpleBuddy *buddy, void *, void *, Bridge *self) {
  if (!self->Ours(purple_buddy_get_account(buddy))) return;
  // Once for the contact, however many groups it is in.
  const int32_t uin = self->Number(buddy);
  if (std::find(self->usersPending_.begin(), self->usersPending_.end(), uin) !=
      self->usersPending_.end())
    return;
  self->UserChanged(uin);
  // A presence that changes may come with a changed vCard (XEP-0153 announces it that way).
  self->VCardSoon(self->NameOf(buddy));
}

void Bridge::OnReceivedIm(PurpleAccount *account, const char *sender, const char *message, void *,
                          int, Bridge *self) {
  if (!self->Ours(account) || !sender) return;
  gchar *plain = purple_markup_strip_html(message ? message : "");
  std::string from = Normalized(account, sender);
  from = from.substr(0, from.find('/'));
  const int32_t uin = self->uins_->Find(from);
  self->Say("message from " + (uin ? std::to_string(uin) : from) + ": " +
            QuoteCut(plain, kMaxPrintedMessage));
  g_free(plain);
}

} // namespace icqbridge
