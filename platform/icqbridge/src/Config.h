// SPDX-License-Identifier: GPL-2.0-or-later
// The bridge's configuration: one account and what the API's window calls answer.
#pragma once

#include "FilePolicy.h"

#include <ICQAPIData.h>

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace icqbridge {

// Its message names the file, the place in it and the problem.
class ConfigError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

struct Config {
  // libpurple's protocol id: "xmpp" stands for "prpl-jabber".
  std::string protocol = "prpl-jabber";
  std::string user; // the account's name without resource: "alice@example.org"
  std::string password;
  bool passwordInline = false; // given in the configuration itself, not in a password file
  std::string server; // the host to connect to; also STUN's host unless stunServer is given
  int port = 5222;
  std::string resource = "icqbridge";
  // "require_tls", "opportunistic_tls" or "old_ssl", as libpurple's XMPP names them.
  std::string security = "require_tls";
  bool plaintextAuth = false; // plain SASL over a connection without TLS
  std::string stunServer;     // empty: the server's own host
  // The addresses offered to peers for direct file transfers; none offers no direct stream,
  // so transfers go through the proxies or in-band.
  std::vector<std::string> transferAddresses;
  std::string transferProxies; // comma-separated SOCKS5 bytestream proxies; none by default
  std::string dataDir;         // libpurple's user folder, the number table
  std::string downloadDir;     // where incoming files go; inside dataDir by default
  FilePolicy files;            // whose incoming files are taken, and how large
  int32_t firstUin = 100000;   // the first number handed out

  // What the API's window calls answer, as icqsim's demo by default.
  int32_t apiVersion = 3;
  int32_t docking = 0;
  int32_t placement = 0;
  int32_t listType = 0;
  uint32_t window = 4660;
  std::array<uint8_t, sizeof(TBSICQAPI_FireWallData)> firewall{};

  Config();
};

// Reads and checks the file; a password file must be the user's own and closed to others.
Config LoadConfig(const std::string &file);
// The same from text already read; file names it in errors, and relative paths in it are
// taken from the file's folder.
Config ParseConfig(const std::string &text, const std::string &file);

// The folder under which a configuration without "data_dir" keeps the account's data:
// $XDG_STATE_HOME/icqbridge, or ~/.local/state/icqbridge.
std::string DefaultDataRoot();

} // namespace icqbridge
