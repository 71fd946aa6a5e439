// SPDX-License-Identifier: GPL-2.0-or-later
// The library's requests, answered from the account through the protocol's one dispatcher
// (icqproto/Service.h): each request a method of its own, the records made from the buddies
// in hand, messages, files and the owner's state handed to libpurple.
#include "Bridge.h"
#include "Text.h"

#include <icqproto/Frame.h>
#include <icqproto/ListParts.h>
#include <icqproto/Service.h>

#include <purple.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace icqbridge {

namespace {

std::string StatusIdFor(PurpleAccount *account, int32_t state) {
  // The API's owner states in the order the client's menu lists them.
  PurpleStatusPrimitive primitive;
  bool chat = false;
  switch (state) {
  case 0:
    primitive = PURPLE_STATUS_AVAILABLE;
    break;
  case 1:
    primitive = PURPLE_STATUS_AWAY;
    break;
  case 2:
    primitive = PURPLE_STATUS_EXTENDED_AWAY;
    break;
  case 3:
    primitive = PURPLE_STATUS_UNAVAILABLE;
    break;
  case 4:
    primitive = PURPLE_STATUS_AVAILABLE;
    chat = true;
    break;
  default:
    return {};
  }
  std::string id;
  for (GList *l = purple_account_get_status_types(account); l; l = l->next) {
    auto *type = static_cast<PurpleStatusType *>(l->data);
    if (!purple_status_type_is_user_settable(type)) continue;
    const char *typeId = purple_status_type_get_id(type);
    if (chat && (std::strcmp(typeId, "freeforchat") == 0 || std::strcmp(typeId, "chat") == 0))
      return typeId;
    if (purple_status_type_get_primitive(type) == primitive && id.empty()) id = typeId;
  }
  return id;
}

// libjabber looks for custom smileys in each message it sends, and asks the message's
// conversation for its type to see whose they may be. A message sent without a conversation
// has none, so GLib's check of the null in libpurple's getter logs a CRITICAL line for every
// such message (libjabber then sends it without custom smileys, as it should). While the
// bridge hands a message over, that one line is dropped; every other goes on as before.
constexpr const char kNoConversation[] =
    "purple_conversation_get_type: assertion 'conv != NULL' failed";

void DropNoConversation(const gchar *domain, GLogLevelFlags level, const gchar *message, gpointer) {
  if (message && std::strcmp(message, kNoConversation) == 0) return;
  g_log_default_handler(domain, level, message, nullptr);
}

} // namespace

class Bridge::Requests final : public icqproto::Service {
public:
  explicit Requests(Bridge &bridge) : b_(bridge) {}

  bool GetVersion(int32_t &version) override {
    version = b_.config_.apiVersion;
    return true;
  }
  bool GetFullOwnerData(int32_t, TBSICQAPI_User &owner) override {
    owner = b_.OwnerRecord();
    return true;
  }
  bool GetFullUserData(int32_t uin, int32_t, TBSICQAPI_User &user) override {
    // A number not yet on disk is no contact's for the application, even if it guessed it: a
    // crash before the table's save could give the number to another contact.
    if (uin != b_.ownerUin_) return b_.uins_->Durable(uin) && b_.ContactRecord(uin, user);
    user = b_.OwnerRecord();
    return true;
  }
  // Bridge::Answer sends the kept records themselves; here they are the same list, copied.
  bool GetOnlineListDetails(std::vector<TBSICQAPI_User> &users) override {
    const std::vector<const TBSICQAPI_User *> records = OnlineRecords(b_);
    users.clear();
    users.reserve(records.size());
    for (const TBSICQAPI_User *record : records)
      users.push_back(*record);
    return true;
  }
  bool GetGroupOnlineListDetails(std::vector<icqproto::Group> &groups) override {
    groups = b_.GroupList();
    return true;
  }
  bool GetDockingState(int32_t &state) override {
    state = b_.config_.docking;
    return true;
  }
  bool GetOnlineListPlacement(int32_t &placement) override {
    placement = b_.config_.placement;
    return true;
  }
  bool GetOnlineListType(int32_t &type) override {
    type = b_.config_.listType;
    return true;
  }
  bool GetWindowHandle(int32_t &window) override {
    window = static_cast<int32_t>(b_.config_.window);
    return true;
  }
  bool GetFirewallSettings(TBSICQAPI_FireWallData &data) override {
    std::copy(b_.config_.firewall.begin(), b_.config_.firewall.end(), data.Data);
    return true;
  }
  bool SendMessage(int32_t uin, const std::string &text) override {
    const bool ok = b_.SendMessage(uin, text);
    b_.Say("message to " + std::to_string(uin) + ": " + Quote(text) + (ok ? "" : " (not sent)"));
    return ok;
  }
  bool SendFile(int32_t uin, const std::string &files) override {
    const bool ok = b_.SendFiles(uin, files);
    b_.Say("file to " + std::to_string(uin) + ": " + Quote(files) + (ok ? "" : " (not sent)"));
    return ok;
  }
  bool SendExternal(int32_t uin, int32_t, const std::string &, const std::string &) override {
    // No IM network has the client's external requests.
    b_.Say("external to " + std::to_string(uin) + ": not supported");
    return false;
  }
  bool SetOwnerState(int32_t state) override {
    const bool ok = b_.SetOwnerState(state);
    b_.Say("owner state: " + std::to_string(state) + (ok ? "" : " (no such state)"));
    return ok;
  }
  bool SetOwnerPhoneState(int32_t) override {
    b_.Say("owner phone state: not supported");
    return false;
  }

  // The records of the online list, where they are kept: ListedRecord may add to listed_
  // while they are collected, which moves none of its elements.
  static std::vector<const TBSICQAPI_User *> OnlineRecords(Bridge &b) {
    std::vector<const TBSICQAPI_User *> records;
    if (!b.Connected()) return records;
    records.reserve(b.contacts_.Online().size());
    for (const auto &[uin, buddy] : b.contacts_.Online())
      if (b.Durable(uin)) records.push_back(&b.ListedRecord(uin, buddy));
    return records;
  }

private:
  Bridge &b_;
};

void Bridge::Answer(const icqproto::Message &request, std::vector<uint8_t> &out) {
  if (request.op == icqproto::Op::GetOnlineListDetails) {
    // The kept records go into the reply as they are, with no list of copies between.
    icqproto::AppendUserList(Requests::OnlineRecords(*this), out);
    return;
  }
  Requests requests(*this);
  icqproto::Answer(requests, request,
                   [&](const icqproto::Message &m) { icqproto::AppendFrame(m, out); });
}

TBSICQAPI_User Bridge::OwnerRecord() const {
  const char *alias = purple_account_get_alias(account_);
  std::string fallback = alias && *alias ? alias : config_.user.substr(0, config_.user.find('@'));
  return MakeRecord(ownerUin_, owner_, fallback);
}

bool Bridge::ContactRecord(int32_t uin, TBSICQAPI_User &record) const {
  PurpleBuddy *buddy = FindContact(uin);
  if (!buddy) return false;
  record = ContactRecord(uin, buddy);
  return true;
}

TBSICQAPI_User Bridge::ContactRecord(int32_t uin, PurpleBuddy *buddy) const {
  static const Details none;
  auto it = details_.find(uin);
  // Named by the vCard's NICKNAME, else the roster item's name, else the bare JID.
  const char *rosterName = purple_buddy_get_local_buddy_alias(buddy);
  return MakeRecord(uin, it == details_.end() ? none : it->second,
                    rosterName && *rosterName ? rosterName : NameOf(buddy));
}

const TBSICQAPI_User &Bridge::ListedRecord(int32_t uin, PurpleBuddy *buddy) {
  const char *alias = purple_buddy_get_local_buddy_alias(buddy);
  const std::string_view rosterName = alias ? alias : "";
  auto it = listed_.find(uin);
  if (it != listed_.end() && !it->second.dated && it->second.rosterName == rosterName)
    return it->second.record;
  Listed &listed = listed_[uin];
  listed.rosterName = rosterName;
  // An age is a matter of the day: a record with a birthday is made anew each time.
  auto details = details_.find(uin);
  listed.dated = details != details_.end() && !details->second.birthday.empty();
  listed.record = ContactRecord(uin, buddy);
  return listed.record;
}

std::vector<icqproto::Group> Bridge::GroupList() {
  std::vector<icqproto::Group> groups;
  for (PurpleBlistNode *g = purple_blist_get_root(); g; g = purple_blist_node_get_sibling_next(g)) {
    if (!PURPLE_BLIST_NODE_IS_GROUP(g)) continue;
    auto *group = reinterpret_cast<PurpleGroup *>(g);
    if (!purple_group_on_account(group, account_)) continue;
    icqproto::Group out;
    SetField(out.name, ToCodePage(purple_group_get_name(group)));
    std::set<int32_t> members;
    for (PurpleBlistNode *c = purple_blist_node_get_first_child(g); c;
         c = purple_blist_node_get_sibling_next(c)) {
      if (!PURPLE_BLIST_NODE_IS_CONTACT(c)) continue;
      for (PurpleBlistNode *b = purple_blist_node_get_first_child(c); b;
           b = purple_blist_node_get_sibling_next(b)) {
        if (!PURPLE_BLIST_NODE_IS_BUDDY(b)) continue;
        auto *buddy = reinterpret_cast<PurpleBuddy *>(b);
        if (!Ours(purple_buddy_get_account(buddy)) || !PURPLE_BUDDY_IS_ONLINE(buddy)) continue;
        if (int32_t uin = Number(buddy); uin && Durable(uin) && members.insert(uin).second)
          out.users.push_back(ListedRecord(uin, buddy));
      }
    }
    groups.push_back(std::move(out));
  }
  return groups;
}

bool Bridge::SendMessage(int32_t uin, const std::string &text) {
  PurpleBuddy *buddy = FindContact(uin);
  if (!buddy || !Connected()) return false;
  const std::string html = PlainToHtml(FromCodePage(text));
  if (html.empty()) return true; // an empty text is nothing to send
  // Straight to the protocol: a conversation would only keep a copy of every message for a
  // window the bridge does not have, and turn addresses into links nobody asked for. A
  // conversation the contact began (libpurple names it after the resource that wrote) keeps
  // the answers going to that resource.
  const char *name = purple_buddy_get_name(buddy);
  PurpleConversation *conv =
      purple_find_conversation_with_account(PURPLE_CONV_TYPE_IM, name, account_);
  const unsigned filter =
      conv ? 0 : g_log_set_handler(nullptr, G_LOG_LEVEL_CRITICAL, DropNoConversation, nullptr);
  serv_send_im(purple_account_get_connection(account_),
               conv ? purple_conversation_get_name(conv) : name, html.c_str(), PURPLE_MESSAGE_SEND);
  if (filter) g_log_remove_handler(nullptr, filter);
  return true;
}

bool Bridge::SendFiles(int32_t uin, const std::string &files) {
  PurpleBuddy *buddy = FindContact(uin);
  if (!buddy || !Connected() || !PURPLE_BUDDY_IS_ONLINE(buddy)) return false;
  PurpleConnection *gc = purple_account_get_connection(account_);
  PurplePlugin *prpl = purple_connection_get_prpl(gc);
  PurplePluginProtocolInfo *info = prpl ? PURPLE_PLUGIN_PROTOCOL_INFO(prpl) : nullptr;
  if (!info || !info->send_file) return false;
  const char *name = purple_buddy_get_name(buddy);
  if (info->can_receive_file && !info->can_receive_file(gc, name)) return false;
  // Each file must be there before any is offered.
  const std::vector<std::string> paths = SplitList(FromCodePage(files));
  for (const std::string &path : paths) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(path.c_str(), R_OK) != 0)
      return false;
  }
  if (paths.empty()) return false;
  for (const std::string &path : paths)
    serv_send_file(gc, name, path.c_str());
  return true;
}

bool Bridge::SetOwnerState(int32_t state) {
  const std::string id = StatusIdFor(account_, state);
  if (id.empty()) return false;
  purple_account_set_status(account_, id.c_str(), TRUE, nullptr);
  return true;
}

} // namespace icqbridge
