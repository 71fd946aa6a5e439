// SPDX-License-Identifier: GPL-2.0-or-later
#include "Bridge.h"

#include "Interpose.h"
#include "Text.h"

#include <ICQAPINotifications.h>
#include <icqproto/Frame.h>
#include <icqproto/SocketPath.h>

#include <glib-unix.h>
#include <purple.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <limits>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef ICQBRIDGE_VERSION
#define ICQBRIDGE_VERSION "0"
#endif

namespace icqbridge {

using icqproto::ArgKind;
using icqproto::Message;
using icqproto::Op;

namespace {

constexpr const char *kUi = "icqbridge";
// libpurple reports the roster, the presences and the vCards of a sign-on as a burst of
// changes. Until the burst is over (nothing new for kQuietMicros), at most kSettleMicros after
// signing on, what comes goes out as one notification of each kind.
constexpr gint64 kSettleMicros = gint64{2000} * 1000;
constexpr gint64 kQuietMicros = gint64{100} * 1000;
constexpr unsigned kMaxReconnectDelay = 60;

// libpurple's event loop on GLib's default context, as libpurple's own clients run it.
struct Input {
  PurpleInputFunction function;
  gpointer data;
};

gboolean InvokeInput(gint fd, GIOCondition condition, gpointer data) {
  auto *input = static_cast<Input *>(data);
  int purpleCondition = 0;
  if (condition & (G_IO_IN | G_IO_HUP | G_IO_ERR)) purpleCondition |= PURPLE_INPUT_READ;
  if (condition & (G_IO_OUT | G_IO_HUP | G_IO_ERR | G_IO_NVAL))
    purpleCondition |= PURPLE_INPUT_WRITE;
  input->function(input->data, fd, static_cast<PurpleInputCondition>(purpleCondition));
  return TRUE;
}

guint AddInput(gint fd, PurpleInputCondition condition, PurpleInputFunction function,
               gpointer data) {
  // Every connection libpurple makes comes through here. Small stanzas would otherwise wait
  // behind Nagle's algorithm for the server's delayed acknowledgement, some 40 ms each.
  int type = 0;
  socklen_t size = sizeof(type);
  sockaddr_storage address{};
  socklen_t addressSize = sizeof(address);
  if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) == 0 && type == SOCK_STREAM &&
      ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &addressSize) == 0 &&
      (address.ss_family == AF_INET || address.ss_family == AF_INET6)) {
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
  }
  auto *input = g_new0(Input, 1);
  input->function = function;
  input->data = data;
  int glibCondition = 0;
  if (condition & PURPLE_INPUT_READ) glibCondition |= G_IO_IN | G_IO_HUP | G_IO_ERR;
  if (condition & PURPLE_INPUT_WRITE) glibCondition |= G_IO_OUT | G_IO_HUP | G_IO_ERR | G_IO_NVAL;
  return g_unix_fd_add_full(G_PRIORITY_DEFAULT, fd, static_cast<GIOCondition>(glibCondition),
                            InvokeInput, input, g_free);
}

PurpleEventLoopUiOps eventLoopOps = {g_timeout_add,   g_source_remove, AddInput,
                                     g_source_remove, nullptr,         g_timeout_add_seconds,
                                     nullptr,         nullptr,         nullptr};

GHashTable *UiInfo() {
  static GHashTable *info = [] {
    GHashTable *t = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(t, const_cast<char *>("name"), const_cast<char *>("icqbridge"));
    g_hash_table_insert(t, const_cast<char *>("version"), const_cast<char *>("1"));
    g_hash_table_insert(t, const_cast<char *>("client_type"), const_cast<char *>("bot"));
    return t;
  }();
  return info;
}

PurpleCoreUiOps coreOps = {nullptr, nullptr, nullptr, nullptr, UiInfo, nullptr, nullptr, nullptr};

// Given to libpurple with no function of its own set, so that libpurple saves the buddy list
// itself: without blist ops it saves nothing.
PurpleBlistUiOps blistOps = {};

bool MakePrivateFolder(const std::string &dir, std::string &error) {
  // Each missing parent as well, each made closed to others.
  for (std::size_t at = 1; at <= dir.size(); ++at) {
    if (at != dir.size() && dir[at] != '/') continue;
    const std::string part = dir.substr(0, at);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      error = part + ": cannot create the folder: " + std::strerror(errno);
      return false;
    }
  }
  if (!icqproto::IsPrivateDirectory(dir, error)) return false;
  return true;
}

std::string Normalized(PurpleAccount *account, const char *name) {
  const char *n = purple_normalize(account, name);
  return n ? n : name;
}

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

struct FileNotice {
  Bridge *bridge;
  std::string path;
  int32_t uin;
};

} // namespace

bool PrepareEnvironment(const Config &config, std::string &error) {
  if (!MakePrivateFolder(config.dataDir, error) ||
      !MakePrivateFolder(config.dataDir + "/purple", error) ||
      !MakePrivateFolder(config.dataDir + "/gstreamer-plugins", error) ||
      !MakePrivateFolder(config.downloadDir, error))
    return false;
  // libpurple reaches for the session bus (its remote control) and the system bus (the
  // network manager) by itself; addresses that lead nowhere make both give up at once.
  const std::string noBus = "unix:path=" + config.dataDir + "/no-bus";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", noBus.c_str(), 1);
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", noBus.c_str(), 1);
  ::unsetenv("DBUS_STARTER_ADDRESS");
  ::unsetenv("DBUS_STARTER_BUS_TYPE");
  // libpurple starts GStreamer for voice and video; its plugin scan stays in the folder,
  // which holds no plugins, so no device is probed.
  const std::string gst = config.dataDir + "/gstreamer-plugins";
  ::setenv("GST_PLUGIN_SYSTEM_PATH_1_0", gst.c_str(), 1);
  ::setenv("GST_PLUGIN_PATH_1_0", gst.c_str(), 1);
  ::setenv("GST_REGISTRY_1_0", (config.dataDir + "/gstreamer-registry.bin").c_str(), 1);
  ::setenv("GST_REGISTRY_FORK", "no", 1);
  SetOfferedAddresses(config.transferAddresses);
  return true;
}

std::string DownloadName(const std::string &folder, const std::string &offered) {
  std::string name = offered;
  const auto slash = name.find_last_of("/\\");
  if (slash != std::string::npos) name.erase(0, slash + 1);
  // Only what the API's code page can carry, so that the path it is told names this file.
  name = FromCodePage(ToCodePage(name));
  std::string clean;
  for (char c : name) {
    const auto b = static_cast<unsigned char>(c);
    clean += b < 0x20 || b == 0x7F || c == '?' || c == ':' || c == '*' ? '_' : c;
  }
  const auto start = clean.find_first_not_of(". ");
  clean = start == std::string::npos ? "" : clean.substr(start);
  if (clean.size() > 200) {
    std::size_t cut = 200;
    // Not inside a character.
    while (cut > 0 && (static_cast<unsigned char>(clean[cut]) & 0xC0) == 0x80)
      --cut;
    clean.resize(cut);
  }
  if (clean.empty()) clean = "file";
  const auto dot = clean.rfind('.');
  const std::string stem = dot == std::string::npos || dot == 0 ? clean : clean.substr(0, dot);
  const std::string extension = stem.size() == clean.size() ? "" : clean.substr(dot);
  std::string candidate = clean;
  std::string path;
  struct stat st;
  for (int n = 2;; ++n) {
    path.assign(folder).append("/").append(candidate);
    if (::lstat(path.c_str(), &st) != 0) break;
    candidate.assign(stem).append(" (").append(std::to_string(n)).append(")").append(extension);
  }
  return candidate;
}

Bridge::Bridge(Config config, std::string socketPath, bool debug)
    : config_(std::move(config)), socketPath_(std::move(socketPath)), debug_(debug) {}

Bridge::~Bridge() {
  if (loop_) g_main_loop_unref(loop_);
}

void Bridge::Say(const std::string &line) const {
  std::fprintf(stdout, "%s\n", line.c_str());
  std::fflush(stdout);
}

void Bridge::SayError(const std::string &line) const {
  std::fprintf(stderr, "icqbridge: %s\n", line.c_str());
  std::fflush(stderr);
}

int Bridge::Run() {
  try {
    uins_ = std::make_unique<UinTable>(config_.dataDir + "/uins.json", config_.firstUin);
  } catch (const UinTableError &e) {
    SayError(e.what());
    return kExitFailure;
  }
  server_ = std::make_unique<ProtocolServer>(
      socketPath_, [this](const Message &m, std::vector<uint8_t> &out) { Answer(m, out); },
      [this](const std::string &line) { Say(line); });
  server_->SetServerInfo({"icqbridge", ICQBRIDGE_VERSION, config_.user, config_.protocol});
  std::string error;
  if (!server_->Listen(error)) {
    SayError(error);
    return kExitFailure;
  }
  loop_ = g_main_loop_new(nullptr, FALSE);
  stopSources_[0] = g_unix_signal_add(SIGINT, &Bridge::OnStopSignal, this);
  stopSources_[1] = g_unix_signal_add(SIGTERM, &Bridge::OnStopSignal, this);
  ::signal(SIGPIPE, SIG_IGN);
  if (!StartPurple(error)) {
    SayError(error);
    return kExitFailure;
  }
  ownerUin_ = Number(Normalized(account_, config_.user.c_str()));
  Say("icqbridge: listening on " + server_->Path());
  Connect();
  g_main_loop_run(loop_);

  if (reconnectSource_) g_source_remove(reconnectSource_);
  if (flushSource_) g_source_remove(flushSource_);
  for (unsigned &s : stopSources_)
    if (s) g_source_remove(s);
  for (const std::string &path : reserved_)
    ::unlink(path.c_str());
  server_.reset();
  purple_signals_disconnect_by_handle(this);
  purple_core_quit();
  std::string saveError;
  if (!uins_->Save(saveError)) SayError(saveError);
  return exitStatus_;
}

bool Bridge::StartPurple(std::string &error) {
  purple_util_set_user_dir((config_.dataDir + "/purple").c_str());
  purple_debug_set_enabled(debug_ ? TRUE : FALSE);
  purple_core_set_ui_ops(&coreOps);
  purple_eventloop_set_ui_ops(&eventLoopOps);
  if (!purple_core_init(kUi)) {
    error = "libpurple did not start (run with --debug to see why)";
    return false;
  }
#if defined(__SANITIZE_ADDRESS__)
  // Kept mapped after libpurple unloads them, so that what the leak checker finds at exit
  // still names the plugin it came from.
  for (GList *l = purple_plugins_get_all(); l; l = l->next)
    if (const char *path = static_cast<PurplePlugin *>(l->data)->path)
      ::dlopen(path, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
#endif
  purple_set_blist(purple_blist_new());
  purple_blist_set_ui_ops(&blistOps);
  purple_blist_load();
  purple_prefs_load();

  // No look-ups of its own: the STUN server is the account's own server unless another is
  // given, the public address the first offered one, no port mapping through the router.
  const std::string stun = config_.stunServer.empty() ? config_.server : config_.stunServer;
  purple_prefs_set_string("/purple/network/stun_server", stun.c_str());
  purple_network_set_stun_server(stun.c_str());
  purple_prefs_set_string("/purple/network/turn_server", "");
  purple_network_set_turn_server("");
  purple_prefs_set_bool("/purple/network/auto_ip", FALSE);
  purple_prefs_set_string("/purple/network/public_ip", config_.transferAddresses.empty()
                                                           ? ""
                                                           : config_.transferAddresses[0].c_str());
  purple_prefs_set_bool("/purple/network/map_ports", FALSE);
  // Nothing of the conversations is written to disk.
  purple_prefs_set_bool("/purple/logging/log_ims", FALSE);
  purple_prefs_set_bool("/purple/logging/log_chats", FALSE);
  purple_prefs_set_bool("/purple/logging/log_system", FALSE);
  purple_prefs_set_string("/purple/away/idle_reporting", "none");

  if (!purple_find_prpl(config_.protocol.c_str())) {
    error = "libpurple has no protocol " + config_.protocol;
    return false;
  }
  SetUpAccount();
  ConnectSignals();
  return true;
}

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
  void *connections = purple_connections_get_handle();
  purple_signal_connect(connections, "signed-on", this, PURPLE_CALLBACK(OnSignedOn), this);
  purple_signal_connect(connections, "signed-off", this, PURPLE_CALLBACK(OnSignedOff), this);
  purple_signal_connect(connections, "connection-error", this, PURPLE_CALLBACK(OnConnectionError),
                        this);
  purple_signal_connect(purple_accounts_get_handle(), "account-connecting", this,
                        PURPLE_CALLBACK(OnAccountConnecting), this);
  void *blist = purple_blist_get_handle();
  purple_signal_connect(blist, "buddy-added", this, PURPLE_CALLBACK(OnBuddyAdded), this);
  purple_signal_connect(blist, "buddy-removed", this, PURPLE_CALLBACK(OnBuddyRemoved), this);
  purple_signal_connect(blist, "buddy-signed-on", this, PURPLE_CALLBACK(OnBuddySignedOn), this);
  purple_signal_connect(blist, "buddy-signed-off", this, PURPLE_CALLBACK(OnBuddySignedOff), this);
  purple_signal_connect(blist, "buddy-status-changed", this, PURPLE_CALLBACK(OnBuddyStatusChanged),
                        this);
  purple_signal_connect(purple_conversations_get_handle(), "received-im-msg", this,
                        PURPLE_CALLBACK(OnReceivedIm), this);
  void *xfers = purple_xfers_get_handle();
  purple_signal_connect(xfers, "file-recv-request", this, PURPLE_CALLBACK(OnFileRecvRequest), this);
  purple_signal_connect(xfers, "file-recv-complete", this, PURPLE_CALLBACK(OnFileRecvComplete),
                        this);
  purple_signal_connect(xfers, "file-recv-cancel", this, PURPLE_CALLBACK(OnFileRecvCancel), this);
  purple_signal_connect(xfers, "file-send-complete", this, PURPLE_CALLBACK(OnFileSendDone), this);
  purple_signal_connect(xfers, "file-send-cancel", this, PURPLE_CALLBACK(OnFileSendDone), this);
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

int32_t Bridge::Number(const std::string &name) {
  const int32_t n = uins_->NumberOf(name);
  std::string error;
  if (!uins_->Save(error)) SayError(error);
  return n;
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
  self->settleUntil_ = g_get_monotonic_time() + kSettleMicros;
  self->Say("icqbridge: signed on as " + self->config_.user + " (UIN " +
            std::to_string(self->ownerUin_) + ")");
  // Contacts kept from an earlier run keep their numbers; new ones get theirs now.
  GSList *buddies = purple_find_buddies(self->account_, nullptr);
  for (GSList *l = buddies; l; l = l->next)
    self->Number(self->NameOf(static_cast<PurpleBuddy *>(l->data)));
  g_slist_free(buddies);
  self->ownerPending_ = true;
  self->ScheduleFlush();
  self->RequestVCard("");
}

void Bridge::OnSignedOff(PurpleConnection *gc, Bridge *self) {
  if (!self->Ours(purple_connection_get_account(gc))) return;
  self->SignedOff();
  self->vcardRequests_.clear();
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
  if (online_.empty()) return;
  online_.clear();
  ListChanged(false);
}

int Bridge::OnReconnect(void *data) {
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
  self->Say("contact " + std::to_string(self->Number(name)) + " (" + name + ") added");
}

void Bridge::OnBuddyRemoved(PurpleBuddy *buddy, Bridge *self) {
  if (!self->Ours(purple_buddy_get_account(buddy))) return;
  // The number stays the contact's, for when it comes back.
  const std::string name = self->NameOf(buddy);
  self->Say("contact " + std::to_string(self->uins_->Find(name)) + " (" + name + ") removed");
  if (PURPLE_BUDDY_IS_ONLINE(buddy)) self->ListChanged(false);
}

void Bridge::OnBuddySignedOn(PurpleBuddy *buddy, Bridge *self) {
  if (!self->Ours(purple_buddy_get_account(buddy))) return;
  // A contact in several groups is a buddy in each: it comes online once.
  const std::string name = self->NameOf(buddy);
  if (!self->online_.insert(name).second) return;
  self->Say("contact " + std::to_string(self->Number(name)) + " (" + name + ") online");
  self->ListChanged(true);
  self->RequestVCard(name);
}

void Bridge::OnBuddySignedOff(PurpleBuddy *buddy, Bridge *self) {
  if (!self->Ours(purple_buddy_get_account(buddy))) return;
  const std::string name = self->NameOf(buddy);
  if (!self->online_.erase(name)) return;
  self->Say("contact " + std::to_string(self->Number(name)) + " (" + name + ") offline");
  self->ListChanged(false);
}

void Bridge::OnBuddyStatusChanged(PurpleBuddy *buddy, void *, void *, Bridge *self) {
  if (!self->Ours(purple_buddy_get_account(buddy))) return;
  const std::string name = self->NameOf(buddy);
  // Once for the contact, however many groups it is in.
  const int32_t uin = self->Number(name);
  if (std::find(self->usersPending_.begin(), self->usersPending_.end(), uin) !=
      self->usersPending_.end())
    return;
  self->UserChanged(uin);
  // A presence that changes may come with a changed vCard (XEP-0153 announces it that way).
  self->RequestVCard(name);
}

int Bridge::OnReceivingPresence(PurpleConnection *gc, const char *, const char *from, xmlnode *,
                                Bridge *self) {
  if (!self->Ours(purple_connection_get_account(gc)) || !from) return FALSE;
  // The owner's other clients announce a changed vCard in their presence; the bridge's own
  // presence, echoed back, announces nothing.
  if (from == self->config_.user + "/" + self->config_.resource) return FALSE;
  std::string bare = from;
  bare = bare.substr(0, bare.find('/'));
  if (Normalized(self->account_, bare.c_str()) ==
      Normalized(self->account_, self->config_.user.c_str()))
    self->RequestVCard("");
  else if (PurpleBuddy *buddy = purple_find_buddy(self->account_, bare.c_str());
           buddy && PURPLE_BUDDY_IS_ONLINE(buddy))
    self->RequestVCard(self->NameOf(buddy));
  // Watched only: libpurple goes on to handle the presence itself.
  return FALSE;
}

void Bridge::RequestVCard(const std::string &name) {
  if (!Connected()) return;
  for (const auto &[id, who] : vcardRequests_)
    if (who == name) {
      vcardAgain_.insert(name);
      return;
    }
  PurpleConnection *gc = purple_account_get_connection(account_);
  PurplePlugin *prpl = purple_connection_get_prpl(gc);
  PurplePluginProtocolInfo *info = prpl ? PURPLE_PLUGIN_PROTOCOL_INFO(prpl) : nullptr;
  if (!info || !info->send_raw || config_.protocol != "prpl-jabber") return;
  const std::string id = "icqbridge-vcard-" + std::to_string(++vcardCounter_);
  std::string iq = "<iq type='get' id='" + id + "'";
  if (!name.empty()) {
    gchar *to = g_markup_escape_text(name.c_str(), -1);
    iq += std::string(" to='") + to + "'";
    g_free(to);
  }
  iq += "><vCard xmlns='vcard-temp'/></iq>";
  // send_raw takes the length as an int; a name that long is nobody's.
  if (iq.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return;
  vcardRequests_[id] = name;
  info->send_raw(gc, iq.c_str(), static_cast<int>(iq.size()));
}

int Bridge::OnReceivingIq(PurpleConnection *gc, const char *type, const char *id, const char *,
                          xmlnode *iq, Bridge *self) {
  if (!self->Ours(purple_connection_get_account(gc)) || !id) return FALSE;
  auto it = self->vcardRequests_.find(id);
  if (it == self->vcardRequests_.end()) return FALSE;
  const std::string name = it->second;
  self->vcardRequests_.erase(it);
  // An error is a contact without a vCard (item-not-found) or one the server will not show:
  // either way there is nothing to read.
  Details details;
  if (type && std::strcmp(type, "result") == 0)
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
  UserChanged(uin);
}

void Bridge::OnReceivedIm(PurpleAccount *account, const char *sender, const char *message, void *,
                          int, Bridge *self) {
  if (!self->Ours(account) || !sender) return;
  gchar *plain = purple_markup_strip_html(message ? message : "");
  std::string from = Normalized(account, sender);
  from = from.substr(0, from.find('/'));
  const int32_t uin = self->uins_->Find(from);
  self->Say("message from " + (uin ? std::to_string(uin) : from) + ": " + Quote(plain));
  g_free(plain);
}

void Bridge::OnFileRecvRequest(PurpleXfer *xfer, Bridge *self) {
  if (!self->Ours(purple_xfer_get_account(xfer))) return;
  const char *offered = purple_xfer_get_filename(xfer);
  const std::string name = DownloadName(self->config_.downloadDir, offered ? offered : "");
  const std::string path = self->config_.downloadDir + "/" + name;
  // Made now, so that another transfer cannot take the same name before this one starts.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    self->SayError(path + ": cannot receive a file there: " + std::strerror(errno));
    xfer->status = PURPLE_XFER_STATUS_CANCEL_LOCAL;
    return;
  }
  ::close(fd);
  self->reserved_.insert(path);
  // With a name set here libpurple asks nobody; the transfer is accepted once libpurple is
  // done with the offer.
  purple_xfer_set_local_filename(xfer, path.c_str());
  purple_xfer_ref(xfer);
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto *x = static_cast<PurpleXfer *>(data);
        if (purple_xfer_get_status(x) == PURPLE_XFER_STATUS_UNKNOWN ||
            purple_xfer_get_status(x) == PURPLE_XFER_STATUS_NOT_STARTED)
          purple_xfer_request_accepted(x, purple_xfer_get_local_filename(x));
        return G_SOURCE_REMOVE;
      },
      xfer, [](gpointer data) { purple_xfer_unref(static_cast<PurpleXfer *>(data)); });
  self->Say("file offered by " + std::string(purple_xfer_get_remote_user(xfer)) + ": " +
            Quote(offered ? offered : "") + " to " + Quote(path));
}

void Bridge::OnFileRecvComplete(PurpleXfer *xfer, Bridge *self) {
  if (!self->Ours(purple_xfer_get_account(xfer))) return;
  const char *local = purple_xfer_get_local_filename(xfer);
  if (!local) return;
  std::string from = Normalized(self->account_, purple_xfer_get_remote_user(xfer));
  from = from.substr(0, from.find('/'));
  // libpurple closes the file only after this signal: the notification waits until the
  // loop is back, when the file is whole on disk.
  auto *notice = new FileNotice{self, local, self->uins_->Find(from)};
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto *n = static_cast<FileNotice *>(data);
        n->bridge->reserved_.erase(n->path);
        n->bridge->Say("file received from " + std::to_string(n->uin) + ": " + Quote(n->path));
        n->bridge->server_->Notify(ICQAPINotify_FileReceived, ArgKind::Text, 0,
                                   ToCodePage(n->path));
        return G_SOURCE_REMOVE;
      },
      notice, [](gpointer data) { delete static_cast<FileNotice *>(data); });
}

void Bridge::OnFileRecvCancel(PurpleXfer *xfer, Bridge *self) {
  if (!self->Ours(purple_xfer_get_account(xfer))) return;
  const char *local = purple_xfer_get_local_filename(xfer);
  if (!local || !self->reserved_.erase(local)) return;
  // What came of a transfer that did not finish is no file.
  ::unlink(local);
  self->Say("file from " + std::string(purple_xfer_get_remote_user(xfer)) + " cancelled");
}

void Bridge::OnFileSendDone(PurpleXfer *xfer, Bridge *self) {
  if (!self->Ours(purple_xfer_get_account(xfer))) return;
  const char *local = purple_xfer_get_local_filename(xfer);
  self->Say(std::string(purple_xfer_is_completed(xfer) ? "file sent to " : "file not sent to ") +
            purple_xfer_get_remote_user(xfer) + ": " + Quote(local ? local : ""));
}

int Bridge::OnStopSignal(void *data) {
  auto *self = static_cast<Bridge *>(data);
  g_main_loop_quit(self->loop_);
  return G_SOURCE_CONTINUE;
}

// Notifications.

void Bridge::ListChanged(bool signedOn) {
  listPending_ = true;
  listSignedOn_ = listSignedOn_ || signedOn;
  ScheduleFlush();
}

void Bridge::UserChanged(int32_t uin) {
  if (!uin) return;
  if (std::find(usersPending_.begin(), usersPending_.end(), uin) == usersPending_.end())
    usersPending_.push_back(uin);
  ScheduleFlush();
}

void Bridge::OwnerDataChanged() {
  ownerDataPending_ = true;
  ScheduleFlush();
}

void Bridge::ScheduleFlush() {
  const gint64 now = g_get_monotonic_time();
  if (now < settleUntil_) {
    // Each change of the burst puts the notifications off a little more.
    if (flushSource_) g_source_remove(flushSource_);
    const gint64 at = std::min(now + kQuietMicros, settleUntil_);
    flushSource_ =
        g_timeout_add(static_cast<guint>((at - now + 999) / 1000), &Bridge::OnFlush, this);
    return;
  }
  // Whatever else this round of the loop brings goes out with it.
  if (!flushSource_) flushSource_ = g_idle_add(&Bridge::OnFlush, this);
}

int Bridge::OnFlush(void *data) {
  auto *self = static_cast<Bridge *>(data);
  self->flushSource_ = 0;
  // The burst of the sign-on is over: from now on each change goes out at once.
  self->settleUntil_ = 0;
  ProtocolServer &server = *self->server_;
  if (self->ownerPending_)
    server.Notify(ICQAPINotify_OwnerChange, ArgKind::Integer, self->ownerUin_);
  if (self->ownerDataPending_)
    server.Notify(ICQAPINotify_OwnerFullUserDataChange, ArgKind::None, 0);
  if (self->listPending_)
    server.Notify(ICQAPINotify_OnlineListChange, ArgKind::Integer, self->listSignedOn_ ? 1 : 0);
  for (int32_t uin : self->usersPending_)
    server.Notify(ICQAPINotify_OnlineFullUserDataChange, ArgKind::Integer, uin);
  self->ownerPending_ = self->ownerDataPending_ = self->listPending_ = self->listSignedOn_ = false;
  self->usersPending_.clear();
  return G_SOURCE_REMOVE;
}

// Requests.

TBSICQAPI_User Bridge::OwnerRecord() const {
  const char *alias = purple_account_get_alias(account_);
  std::string fallback = alias && *alias ? alias : config_.user.substr(0, config_.user.find('@'));
  return MakeRecord(ownerUin_, owner_, fallback);
}

bool Bridge::ContactRecord(int32_t uin, TBSICQAPI_User &record) const {
  PurpleBuddy *buddy = FindContact(uin);
  if (!buddy) return false;
  auto it = details_.find(uin);
  record =
      MakeRecord(uin, it == details_.end() ? Details{} : it->second, purple_buddy_get_alias(buddy));
  return true;
}

std::vector<TBSICQAPI_User> Bridge::OnlineList() const {
  std::map<int32_t, PurpleBuddy *> online;
  GSList *buddies = purple_find_buddies(account_, nullptr);
  for (GSList *l = buddies; l; l = l->next) {
    auto *b = static_cast<PurpleBuddy *>(l->data);
    if (!PURPLE_BUDDY_IS_ONLINE(b)) continue;
    if (int32_t uin = uins_->Find(NameOf(b))) online.emplace(uin, b);
  }
  g_slist_free(buddies);
  std::vector<TBSICQAPI_User> users;
  for (const auto &[uin, buddy] : online) {
    TBSICQAPI_User u;
    if (ContactRecord(uin, u)) users.push_back(u);
  }
  return users;
}

std::vector<icqproto::Group> Bridge::GroupList() const {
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
        if (int32_t uin = uins_->Find(NameOf(buddy)); uin && members.insert(uin).second) {
          TBSICQAPI_User u;
          if (ContactRecord(uin, u)) out.users.push_back(u);
        }
      }
    }
    groups.push_back(std::move(out));
  }
  return groups;
}

bool Bridge::SendMessage(int32_t uin, const std::string &text) {
  PurpleBuddy *buddy = FindContact(uin);
  if (!buddy || !Connected()) return false;
  const char *name = purple_buddy_get_name(buddy);
  PurpleConversation *conv =
      purple_find_conversation_with_account(PURPLE_CONV_TYPE_IM, name, account_);
  if (!conv) conv = purple_conversation_new(PURPLE_CONV_TYPE_IM, account_, name);
  if (!conv) return false;
  purple_conv_im_send(PURPLE_CONV_IM(conv), PlainToHtml(FromCodePage(text)).c_str());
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
  // The files are listed separated by commas; each must be there before any is offered.
  std::vector<std::string> paths;
  const std::string list = FromCodePage(files);
  for (std::size_t from = 0; from <= list.size();) {
    std::size_t comma = list.find(',', from);
    if (comma == std::string::npos) comma = list.size();
    std::string path = list.substr(from, comma - from);
    const auto first = path.find_first_not_of(' ');
    const auto last = path.find_last_not_of(' ');
    path = first == std::string::npos ? "" : path.substr(first, last - first + 1);
    from = comma + 1;
    if (path.empty()) continue;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(path.c_str(), R_OK) != 0)
      return false;
    paths.push_back(path);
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
