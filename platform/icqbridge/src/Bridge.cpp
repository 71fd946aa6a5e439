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
// The number table is written at most this often, but for a notification that needs it.
constexpr gint64 kSaveMicros = gint64{1000} * 1000;
constexpr unsigned kMaxReconnectDelay = 60;
// An incoming file's name is at most this long, an extension of at most kMaxKeptExtension
// bytes (with its dot) kept when it is cut.
constexpr std::size_t kMaxDownloadName = 200;
constexpr std::size_t kMaxKeptExtension = 16;
// An incoming message is printed up to this many bytes, then its length.
constexpr std::size_t kMaxPrintedMessage = 300;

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

// Only the progress of transfers is watched; libpurple does the rest itself.
PurpleXferUiOps xferOps = {};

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

// Refuses an offer from inside its file-recv-request signal: the sender is told (XMPP's
// "forbidden"), and libpurple, finding the transfer cancelled, drops it.
void Decline(PurpleXfer *xfer) {
  if (xfer->ops.request_denied) xfer->ops.request_denied(xfer);
  xfer->status = PURPLE_XFER_STATUS_CANCEL_LOCAL;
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
  if (clean.empty()) clean = "file";
  const auto dot = clean.rfind('.');
  std::string stem = dot == std::string::npos || dot == 0 ? clean : clean.substr(0, dot);
  std::string extension = stem.size() == clean.size() ? "" : clean.substr(dot);
  if (clean.size() > kMaxDownloadName) {
    // The stem is cut and a short extension kept, so that the file still opens as its kind.
    if (extension.size() > kMaxKeptExtension) {
      stem = clean;
      extension.clear();
    }
    std::size_t cut = kMaxDownloadName - extension.size();
    // Not inside a character.
    while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80)
      --cut;
    stem.resize(cut);
    clean = stem + extension;
  }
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
  // The owner's number is on disk before any application can ask for it.
  ownerUin_ = uins_->NumberOf(Normalized(account_, config_.user.c_str()));
  if (!uins_->Save(error)) {
    SayError(error);
    return kExitFailure;
  }
  lastSave_ = g_get_monotonic_time();
  vcardRequests_ = std::make_unique<VCardRequests>(Normalized(account_, config_.user.c_str()));
  Say("icqbridge: listening on " + server_->Path());
  Connect();
  g_main_loop_run(loop_);

  if (reconnectSource_) g_source_remove(reconnectSource_);
  if (flushSource_) g_source_remove(flushSource_);
  if (saveSource_) g_source_remove(saveSource_);
  if (vcardSource_) g_source_remove(vcardSource_);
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
  xferOps.update_progress = &Bridge::OnFileProgress;
  purple_xfers_set_ui_ops(&xferOps);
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
  const int32_t n = Number(NameOf(buddy));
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

int Bridge::OnSaveNumbers(void *data) {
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
  self->settleUntil_ = g_get_monotonic_time() + kSettleMicros;
  self->Say("icqbridge: signed on as " + self->config_.user + " (UIN " +
            std::to_string(self->ownerUin_) + ")");
  // Contacts kept from an earlier run keep their numbers; new ones get theirs now.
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
  const int32_t uin = self->Number(buddy);
  // A contact in several groups is a buddy in each: it is added once.
  if (self->InAnotherGroup(buddy)) return;
  self->Say("contact " + std::to_string(uin) + " (" + self->NameOf(buddy) + ") added");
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
  self->ListChanged(true);
  self->ListChangedNow();
  const std::string name = self->NameOf(buddy);
  self->Say("contact " + std::to_string(uin) + " (" + name + ") online");
  self->VCardSoon(name);
}

void Bridge::OnBuddySignedOff(PurpleBuddy *buddy, Bridge *self) {
  if (!self->Ours(purple_buddy_get_account(buddy))) return;
  const int32_t uin = self->Number(buddy);
  if (!self->contacts_.SignedOff(uin)) return;
  self->ListChanged(false);
  self->ListChangedNow();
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
  if (Normalized(self->account_, bare.c_str()) ==
      Normalized(self->account_, self->config_.user.c_str()))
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

int Bridge::OnVCardsDue(void *data) {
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
  UserChanged(uin);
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

void Bridge::OnFileRecvRequest(PurpleXfer *xfer, Bridge *self) {
  if (!self->Ours(purple_xfer_get_account(xfer))) return;
  const char *offered = purple_xfer_get_filename(xfer);
  const char *remote = purple_xfer_get_remote_user(xfer);
  std::string sender = Normalized(self->account_, remote ? remote : "");
  sender = sender.substr(0, sender.find('/'));
  FileOffer offer;
  offer.fromContact = !sender.empty() && purple_find_buddy(self->account_, sender.c_str());
  offer.size = static_cast<uint64_t>(purple_xfer_get_size(xfer));
  if (const auto why = self->config_.files.Refuse(offer, FreeBytes(self->config_.downloadDir))) {
    self->Say("file offered by " + std::string(remote ? remote : "") + ": " +
              Quote(offered ? offered : "") + " refused: " + *why);
    Decline(xfer);
    return;
  }
  const std::string name = DownloadName(self->config_.downloadDir, offered ? offered : "");
  const std::string path = self->config_.downloadDir + "/" + name;
  // Made now, so that another transfer cannot take the same name before this one starts.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    self->SayError(path + ": cannot receive a file there: " + std::strerror(errno));
    Decline(xfer);
    return;
  }
  ::close(fd);
  self->reserved_.insert(path);
  // Marks the transfer as one whose bytes OnFileProgress counts.
  xfer->ui_data = self;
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

void Bridge::OnFileProgress(PurpleXfer *xfer, double) {
  auto *self = static_cast<Bridge *>(xfer->ui_data);
  if (!self || purple_xfer_get_type(xfer) != PURPLE_XFER_RECEIVE) return;
  const auto why = self->config_.files.RefuseArrived(purple_xfer_get_bytes_sent(xfer));
  if (!why) return;
  // Stopped once, when the loop is back: libpurple is still inside the transfer here.
  xfer->ui_data = nullptr;
  self->Say("file from " + std::string(purple_xfer_get_remote_user(xfer)) + " refused: " + *why);
  purple_xfer_ref(xfer);
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto *x = static_cast<PurpleXfer *>(data);
        if (!purple_xfer_is_completed(x) && !purple_xfer_is_canceled(x))
          purple_xfer_cancel_local(x);
        return G_SOURCE_REMOVE;
      },
      xfer, [](gpointer data) { purple_xfer_unref(static_cast<PurpleXfer *>(data)); });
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

void Bridge::ListChangedNow() {
  if (!listPending_ || g_get_monotonic_time() < settleUntil_) return;
  server_->Notify(ICQAPINotify_OnlineListChange, ArgKind::Integer, listSignedOn_ ? 1 : 0);
  listPending_ = listSignedOn_ = false;
}

int Bridge::OnFlush(void *data) {
  auto *self = static_cast<Bridge *>(data);
  self->flushSource_ = 0;
  // The burst of the sign-on is over: from now on each change goes out at once.
  const bool burstOver = self->settleUntil_ != 0;
  self->settleUntil_ = 0;
  // The burst's numbers are written now, and each number a notification names is on disk
  // before it leaves.
  bool unsaved = false;
  for (int32_t uin : self->usersPending_)
    unsaved = unsaved || !self->uins_->Durable(uin);
  if (unsaved || (burstOver && self->uins_->Dirty())) self->SaveNumbers();
  ProtocolServer &server = *self->server_;
  if (self->ownerPending_)
    server.Notify(ICQAPINotify_OwnerChange, ArgKind::Integer, self->ownerUin_);
  if (self->ownerDataPending_)
    server.Notify(ICQAPINotify_OwnerFullUserDataChange, ArgKind::None, 0);
  if (self->listPending_)
    server.Notify(ICQAPINotify_OnlineListChange, ArgKind::Integer, self->listSignedOn_ ? 1 : 0);
  std::vector<int32_t> unheld;
  for (int32_t uin : self->usersPending_)
    if (self->uins_->Durable(uin))
      server.Notify(ICQAPINotify_OnlineFullUserDataChange, ArgKind::Integer, uin);
    else
      unheld.push_back(uin); // sent after the save that is tried again
  self->ownerPending_ = self->ownerDataPending_ = self->listPending_ = self->listSignedOn_ = false;
  self->usersPending_.swap(unheld);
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
  record = ContactRecord(uin, buddy);
  return true;
}

TBSICQAPI_User Bridge::ContactRecord(int32_t uin, PurpleBuddy *buddy) const {
  auto it = details_.find(uin);
  // Named by the vCard's NICKNAME, else the roster item's name, else the bare JID.
  const char *rosterName = purple_buddy_get_local_buddy_alias(buddy);
  return MakeRecord(uin, it == details_.end() ? Details{} : it->second,
                    rosterName && *rosterName ? rosterName : NameOf(buddy));
}

std::vector<TBSICQAPI_User> Bridge::OnlineList() {
  std::vector<TBSICQAPI_User> users;
  users.reserve(contacts_.Online().size());
  for (const auto &[uin, buddy] : contacts_.Online())
    if (Durable(uin)) users.push_back(ContactRecord(uin, buddy));
  return users;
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
          out.users.push_back(ContactRecord(uin, buddy));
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
