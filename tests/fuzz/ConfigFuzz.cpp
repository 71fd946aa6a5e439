// SPDX-License-Identifier: GPL-2.0-or-later
// Any bytes as the bridge's configuration file: reading it either gives a configuration that
// holds what the bridge relies on (an account, a password, a server, its folders, a port and a
// file policy in range) or refuses it with a ConfigError naming the file, never anything else.
// It links the bridge's code, which links libpurple: GPL, as the bridge is.
#include "FuzzTarget.h"

#include "Config.h"

#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  // A folder that does not exist: a password file named in the input is never found.
  const std::string file = "/nonexistent/icqbridge-fuzz/bridge.json";
  try {
    const icqbridge::Config c = icqbridge::ParseConfig(text, file);
    FUZZ_CHECK(!c.user.empty() && !c.password.empty() && !c.server.empty());
    FUZZ_CHECK(c.protocol.rfind("prpl-", 0) == 0);
    FUZZ_CHECK(c.port >= 1 && c.port <= 65535);
    FUZZ_CHECK(c.firstUin >= 1);
    FUZZ_CHECK(!c.dataDir.empty() && c.dataDir.front() == '/');
    FUZZ_CHECK(!c.downloadDir.empty() && c.downloadDir.front() == '/');
    FUZZ_CHECK(c.resource.find('/') == std::string::npos);
    FUZZ_CHECK(c.password.find('\0') == std::string::npos);
  } catch (const icqbridge::ConfigError &e) {
    FUZZ_CHECK(std::string(e.what()).rfind(file + ": ", 0) == 0);
  }
  return 0;
}

std::vector<std::vector<uint8_t>> FuzzSeeds() {
  const char *const texts[] = {
      R"({"protocol": "xmpp", "user": "alice@example.org", "password": "pw",
          "server": "127.0.0.1", "port": 5222, "resource": "icqbridge",
          "security": "opportunistic_tls", "plaintext_auth": true, "stun_server": "",
          "transfer_addresses": ["127.0.0.1"], "transfer_proxies": "", "data_dir": "d",
          "download_dir": "/tmp/dl", "first_uin": 100000, "accept_files_from": "anyone",
          "max_file_size": 1048576, "api_version": 3, "docking": 0, "placement": 0,
          "list_type": 0, "window": 4660})",
      R"({"user": "a@b", "password_file": "pw"})",
      R"({"user": "a@b", "password": "x", "firewall": [0, 1, 2]})",
      R"({"user": "a@b", "password": "x", "accept_files_from": "nobody", "max_file_size": 0})",
      R"({"protocol": "prpl-irc", "user": "nick", "password": "x", "server": "irc"})",
      R"({"user": "a@b", "password": "x", "port": 70000})",
      R"([1, 2])",
      R"({"user": "a@b", "password": "x",)",
  };
  std::vector<std::vector<uint8_t>> seeds;
  for (const char *text : texts)
    seeds.emplace_back(text, text + std::strlen(text));
  return seeds;
}
