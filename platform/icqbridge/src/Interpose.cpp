// SPDX-License-Identifier: GPL-2.0-or-later
#include "Interpose.h"

#include <glib.h>

namespace icqbridge {

namespace {
std::vector<std::string> &Addresses() {
  static std::vector<std::string> addresses;
  return addresses;
}
} // namespace

void SetOfferedAddresses(std::vector<std::string> addresses) {
  Addresses() = std::move(addresses);
}

const std::vector<std::string> &OfferedAddresses() {
  return Addresses();
}

} // namespace icqbridge

// These take the place of libpurple's own functions of the same names: the program exports
// them, and the dynamic linker binds the calls of libpurple and its protocol plugins to the
// program's definitions first.
extern "C" {

__attribute__((visibility("default"))) GList *purple_network_get_all_local_system_ips(void) {
  GList *list = nullptr;
  for (const std::string &a : icqbridge::Addresses())
    list = g_list_append(list, g_strdup(a.c_str()));
  return list;
}

// The address libpurple calls its public one. With no address configured it is 0.0.0.0,
// which a peer cannot use, so nothing real is given away.
__attribute__((visibility("default"))) const char *purple_network_get_my_ip(int) {
  const auto &a = icqbridge::Addresses();
  return a.empty() ? "0.0.0.0" : a.front().c_str();
}
}
