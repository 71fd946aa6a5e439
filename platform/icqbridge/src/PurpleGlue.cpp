// SPDX-License-Identifier: GPL-2.0-or-later
#include "PurpleGlue.h"

#include "Interpose.h"

#include <icqproto/SocketPath.h>

#include <glib-unix.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace icqbridge {

namespace {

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

// The buddy list is the account's roster, which libjabber asks whole of the server at every
// sign-on, so it is kept in memory only: libpurple neither writes it to blist.xml (for a large
// roster a long turn of the loop, building and freeing the file's XML) nor reads it back at
// start (which grows with the square of the roster). With these three set, libpurple's own
// saving is never called.
void SaveNoNode(PurpleBlistNode *) {}
void SaveNoAccount(PurpleAccount *) {}
PurpleBlistUiOps blistOps = [] {
  PurpleBlistUiOps ops{};
  ops.save_node = SaveNoNode;
  ops.remove_node = SaveNoNode;
  ops.save_account = SaveNoAccount;
  return ops;
}();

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

bool StartLibpurple(const Config &config, bool debug, void (*progress)(PurpleXfer *, double),
                    std::string &error) {
  purple_util_set_user_dir((config.dataDir + "/purple").c_str());
  purple_debug_set_enabled(debug ? TRUE : FALSE);
  purple_core_set_ui_ops(&coreOps);
  purple_eventloop_set_ui_ops(&eventLoopOps);
  xferOps.update_progress = progress;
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
  purple_prefs_load();

  // No look-ups of its own: the STUN server is the account's own server unless another is
  // given, the public address the first offered one, no port mapping through the router.
  const std::string stun = config.stunServer.empty() ? config.server : config.stunServer;
  purple_prefs_set_string("/purple/network/stun_server", stun.c_str());
  purple_network_set_stun_server(stun.c_str());
  purple_prefs_set_string("/purple/network/turn_server", "");
  purple_network_set_turn_server("");
  purple_prefs_set_bool("/purple/network/auto_ip", FALSE);
  purple_prefs_set_string("/purple/network/public_ip", config.transferAddresses.empty()
                                                           ? ""
                                                           : config.transferAddresses[0].c_str());
  purple_prefs_set_bool("/purple/network/map_ports", FALSE);
  // Nothing of the conversations is written to disk.
  purple_prefs_set_bool("/purple/logging/log_ims", FALSE);
  purple_prefs_set_bool("/purple/logging/log_chats", FALSE);
  purple_prefs_set_bool("/purple/logging/log_system", FALSE);
  purple_prefs_set_string("/purple/away/idle_reporting", "none");

  if (!purple_find_prpl(config.protocol.c_str())) {
    error = "libpurple has no protocol " + config.protocol;
    return false;
  }
  return true;
}

bool RemoveSavedBuddyList(const Config &config) {
  return ::unlink((config.dataDir + "/purple/blist.xml").c_str()) == 0;
}

std::string Normalized(PurpleAccount *account, const char *name) {
  const char *n = purple_normalize(account, name);
  return n ? n : name;
}

} // namespace icqbridge
