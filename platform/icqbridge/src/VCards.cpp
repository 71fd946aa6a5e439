// SPDX-License-Identifier: GPL-2.0-or-later
// The vCards of the owner and the contacts: asked for when a presence may announce a change,
// their answers taken only from whom they were asked of, and what changed notified.
#include "Bridge.h"

#include "PurpleGlue.h"
#include "Text.h"

#include <purple.h>

#include <cstring>
#include <limits>

namespace icqbridge {

int Bridge::OnReceivingPresence(PurpleConnection *gc, const char *type, const char *from, xmlnode *,
                                Bridge *self) {
  if (!self->Ours(purple_connection_get_account(gc)) || !from) return FALSE;
  // A contact leaving announces no vCard.
  if (type && std::strcmp(type, "unavailable") == 0) return FALSE;
  // The owner's other clients announce a changed vCard in their presence; the bridge's own
  // presence, echoed back, announces nothing.
  if (from == self->config_.user + "/" + self->config_.resource) return FALSE;
  std::string bare = from;
  bare = bare.substr(0, bare.find('/'));
  if (Normalized(self->account_, bare.c_str()) == self->ownerName_)
    self->VCardSoon("");
  else if (PurpleBuddy *buddy = purple_find_buddy(self->account_, bare.c_str());
           buddy && PURPLE_BUDDY_IS_ONLINE(buddy))
    self->VCardSoon(self->NameOf(buddy));
  // Watched only: libpurple goes on to handle the presence itself.
  return FALSE;
}

void Bridge::VCardSoon(const std::string &name) {
  vcardsDue_.insert(name);
  // After the flush of the same round, which was scheduled first.
  if (!vcardSource_) vcardSource_ = g_idle_add(&Bridge::OnVCardsDue, this);
}

gboolean Bridge::OnVCardsDue(gpointer data) {
  auto *self = static_cast<Bridge *>(data);
  self->vcardSource_ = 0;
  std::set<std::string> due;
  due.swap(self->vcardsDue_);
  for (const std::string &name : due)
    self->RequestVCard(name);
  return G_SOURCE_REMOVE;
}

void Bridge::RequestVCard(const std::string &name) {
  if (!Connected()) return;
  if (vcardRequests_->Pending(name)) {
    vcardAgain_.insert(name);
    return;
  }
  PurpleConnection *gc = purple_account_get_connection(account_);
  PurplePlugin *prpl = purple_connection_get_prpl(gc);
  PurplePluginProtocolInfo *info = prpl ? PURPLE_PLUGIN_PROTOCOL_INFO(prpl) : nullptr;
  if (!info || !info->send_raw || config_.protocol != "prpl-jabber") return;
  const std::string id = vcardRequests_->Add(name);
  std::string iq = "<iq type='get' id='" + id + "'";
  if (!name.empty()) {
    gchar *to = g_markup_escape_text(name.c_str(), -1);
    iq += std::string(" to='") + to + "'";
    g_free(to);
  }
  iq += "><vCard xmlns='vcard-temp'/></iq>";
  // send_raw takes the length as an int; a name that long is nobody's.
  if (iq.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    vcardRequests_->Forget(id);
    return;
  }
  if (debug_) Say("vCard of " + (name.empty() ? config_.user : name) + " asked as " + id);
  info->send_raw(gc, iq.c_str(), static_cast<int>(iq.size()));
}

int Bridge::OnReceivingIq(PurpleConnection *gc, const char *type, const char *id, const char *from,
                          xmlnode *iq, Bridge *self) {
  if (!self->Ours(purple_connection_get_account(gc)) || !id) return FALSE;
  // Only an answer: a request that happens to carry one of the ids is libpurple's to handle.
  if (!type || (std::strcmp(type, "result") != 0 && std::strcmp(type, "error") != 0)) return FALSE;
  std::string sender = from ? from : "";
  sender = sender.substr(0, sender.find('/'));
  if (!sender.empty()) sender = Normalized(self->account_, sender.c_str());
  std::string name;
  switch (self->vcardRequests_->Take(id, sender, name)) {
  case VCardRequests::Verdict::NotOurs:
    // One of the bridge's ids that no request has (a guess, or one answered already): dropped
    // as well; libpurple's own ids never look like these.
    if (!VCardRequests::LooksLikeOurs(id)) return FALSE;
    if (self->debug_)
      self->Say("vCard answer " + Quote(id) + " from " + Quote(from ? from : "") +
                " dropped: no request has that id");
    return TRUE;
  case VCardRequests::Verdict::Forged:
    // Taken before libpurple's own check that an answer comes from whom it asked, so the
    // check is made here; the real answer is still awaited.
    if (self->debug_)
      self->Say("vCard answer " + Quote(id) + " from " + Quote(from ? from : "") +
                " dropped: not from whom it was asked of");
    return TRUE;
  case VCardRequests::Verdict::Answer:
    break;
  }
  if (self->debug_)
    self->Say("vCard of " + (name.empty() ? self->config_.user : name) + " answered");
  // An error is a contact without a vCard (item-not-found) or one the server will not show:
  // either way there is nothing to read.
  Details details;
  if (std::strcmp(type, "result") == 0)
    details = ReadVCard(xmlnode_get_child_with_namespace(iq, "vCard", "vcard-temp"));
  self->VCardArrived(name, details);
  if (self->vcardAgain_.erase(name)) self->RequestVCard(name);
  return TRUE;
}

void Bridge::VCardArrived(const std::string &name, const Details &details) {
  if (name.empty()) {
    if (details == owner_) return;
    owner_ = details;
    OwnerDataChanged();
    return;
  }
  const int32_t uin = uins_->Find(name);
  if (!uin) return;
  Details &known = details_[uin];
  if (known == details) return;
  known = details;
  listed_.erase(uin);
  UserChanged(uin);
}

} // namespace icqbridge
