// A private XMPP server for one test: Debian's prosody, run as the test's own user on 127.0.0.1
// with its configuration, data, log and pid file in a temporary folder. Client connections
// only (no server-to-server, no HTTP, no TLS), plaintext SASL allowed, registration off; the
// accounts are made with prosodyctl, the rosters' groups come from mod_groups.
//
// It must run inside a private network namespace (see PrivateNetwork.h); the constructor
// refuses otherwise, so that nothing a test starts can reach past loopback.
#pragma once

#include <testsupport/ChildProcess.h>
#include <testsupport/TempFolder.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace bridgetest {

class Prosody {
public:
  // Makes the folder and picks a free port; the server starts with Start().
  Prosody();
  // Stops the server.
  ~Prosody();
  Prosody(const Prosody &) = delete;
  Prosody &operator=(const Prosody &) = delete;

  // Creates the account user@Domain() with prosodyctl: at once when the server runs,
  // otherwise at Start() (all of them side by side). Throws std::runtime_error with
  // prosodyctl's output when that fails.
  void AddAccount(const std::string &user, const std::string &password);
  // Many accounts with one password, written straight into the server's own account storage
  // at Start() (a prosodyctl for each of a thousand would take minutes). Only before Start().
  void AddAccounts(const std::vector<std::string> &users, const std::string &password);

  // A shared roster group: every member has every other member in its roster, under this
  // group's name and with a subscription both ways. A member is a user name, optionally with
  // the name the others see: "ann" or "ann=Ann Smith" (given once, it holds in every group).
  // A user in several groups appears in each. Only before Start(): prosody reads the groups
  // when it starts.
  void AddGroup(const std::string &name, const std::vector<std::string> &members);

  // Whether the log holds every stanza (the default, for a failure's message) or only
  // prosody's notices, as a benchmark wants. Takes effect at Start().
  void SetDebugLog(bool on) { debugLog_ = on; }

  // Writes the configuration, starts prosody and waits until its client port takes
  // connections; throws std::runtime_error with the end of its log when it does not within
  // the timeout.
  void Start(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Ends prosody (SIGTERM, then SIGKILL after a short grace); Start() may follow, on the same
  // port, with the same accounts and data.
  void Stop();
  bool Running() const { return process_ != nullptr; }

  std::string Domain() const { return "localhost"; }
  std::string Host() const { return "127.0.0.1"; }
  int Port() const { return port_; }
  // "127.0.0.1:PORT", as the peer's signon takes it.
  std::string Address() const;
  std::string Jid(const std::string &user) const { return user + "@" + Domain(); }

  const std::string &Folder() const { return folder_.Path(); }
  std::string ConfigPath() const { return folder_.File("prosody.cfg.lua"); }
  std::string LogPath() const { return folder_.File("prosody.log"); }
  // The last lines of prosody's log, for a failure's message.
  std::string LogTail(std::size_t lines = 40) const;

private:
  void WriteConfig() const;
  void Register(const std::vector<std::pair<std::string, std::string>> &accounts);

  testsupport::TempFolder folder_;
  int port_ = 0;
  bool debugLog_ = true;
  std::vector<std::pair<std::string, std::vector<std::string>>> groups_;
  std::vector<std::pair<std::string, std::string>> accounts_; // to register at Start()
  std::vector<std::pair<std::string, std::string>> stored_;   // to write at Start()
  std::unique_ptr<testsupport::ChildProcess> process_;
};

} // namespace bridgetest
