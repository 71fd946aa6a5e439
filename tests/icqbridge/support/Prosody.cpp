#include "Prosody.h"

#include "PrivateNetwork.h"

#include <testsupport/RunToEnd.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <deque>
#include <fstream>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace bridgetest {

namespace {

// A Lua string literal holding text.
std::string LuaString(const std::string &text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

sockaddr_in Loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  return addr;
}

// A port nobody listens on now. Each test has a network namespace of its own, so nothing
// else takes it before prosody binds it.
int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = Loopback(0);
  socklen_t size = sizeof(addr);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &size) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("no free port on 127.0.0.1");
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

bool Accepts(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = Loopback(port);
  bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0;
  if (fd >= 0) ::close(fd);
  return ok;
}

bool PlainName(const std::string &text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c == '[' || c == ']' || c == '=' || c == '\n' || c == '\r' || c == '@' || c == '/' ||
        c == ' ')
      return false;
  return true;
}

} // namespace

Prosody::Prosody() : folder_("icqbridge-prosody") {
  if (!InPrivateNetwork())
    throw std::runtime_error("prosody is only started inside a private network namespace: run "
                             "the test through netns-run.sh (unshare -rn)");
  port_ = FreePort();
  ::mkdir(folder_.File("data").c_str(), 0700);
  ::mkdir(folder_.File("certs").c_str(), 0700);
  WriteConfig();
}

Prosody::~Prosody() {
  Stop();
}

std::string Prosody::Address() const {
  return Host() + ":" + std::to_string(port_);
}

void Prosody::WriteConfig() const {
  std::ofstream cfg(ConfigPath());
  // Only what the tests use is loaded; everything that could look beyond loopback (s2s, its
  // DNS look-ups, HTTP, plugin installs) stays off.
  cfg << "-- A private server for one test.\n"
      << "pidfile = " << LuaString(folder_.File("prosody.pid")) << "\n"
      << "data_path = " << LuaString(folder_.File("data")) << "\n"
      << "certificates = " << LuaString(folder_.File("certs")) << "\n"
      << "plugin_paths = {}\n"
      << "installer_plugin_path = " << LuaString(folder_.File("plugins"))
      << "\n"
      // Inside "unshare -rn" the test's user is uid 0 of the namespace.
      << "run_as_root = true\n"
      << "log = { { levels = { min = " << LuaString(debugLog_ ? "debug" : "info")
      << " }, to = \"file\", filename = " << LuaString(LogPath()) << " } }\n"
      << "modules_enabled = { \"roster\", \"saslauth\", \"disco\", \"ping\", \"vcard\", "
         "\"groups\" }\n"
      << "modules_disabled = { \"s2s\", \"s2s_auth_certs\", \"dialback\", \"offline\", "
         "\"tls\" }\n"
      << "interfaces = { \"127.0.0.1\" }\n"
      << "local_interfaces = { \"127.0.0.1\" }\n"
      << "c2s_interfaces = { \"127.0.0.1\" }\n"
      << "c2s_ports = { " << port_ << " }\n"
      << "c2s_direct_tls_ports = {}\n"
      << "legacy_ssl_ports = {}\n"
      << "s2s_ports = {}\n"
      << "s2s_direct_tls_ports = {}\n"
      << "component_ports = {}\n"
      << "http_ports = {}\n"
      << "https_ports = {}\n"
      // Stanzas are small and answered one by one: Nagle would only add delay.
      << "network_settings = { nagle = false }\n"
      << "c2s_require_encryption = false\n"
      << "allow_unencrypted_plain_auth = true\n"
      << "allow_registration = false\n"
      << "authentication = \"internal_plain\"\n"
      << "storage = \"internal\"\n"
      << "statistics = nil\n"
      << "VirtualHost " << LuaString(Domain()) << "\n"
      << "  groups_file = " << LuaString(folder_.File("groups.txt")) << "\n";
  if (!cfg) throw std::runtime_error("cannot write " + ConfigPath());

  // mod_groups takes a member's name from the last group that lists it, an empty one where
  // none is given; so a name given anywhere is written everywhere.
  std::map<std::string, std::string> names;
  for (const auto &group : groups_)
    for (const std::string &m : group.second)
      if (std::size_t eq = m.find('='); eq != std::string::npos)
        names[m.substr(0, eq)] = m.substr(eq + 1);
  std::ofstream groups(folder_.File("groups.txt"));
  for (const auto &[name, members] : groups_) {
    groups << "[" << name << "]\n";
    for (const std::string &m : members) {
      std::string user = m.substr(0, m.find('='));
      groups << Jid(user);
      if (names.count(user)) groups << "=" << names[user];
      groups << "\n";
    }
  }
  if (!groups) throw std::runtime_error("cannot write the groups file");
}

void Prosody::AddAccount(const std::string &user, const std::string &password) {
  if (!PlainName(user)) throw std::invalid_argument("not a plain user name: " + user);
  if (process_) return Register({{user, password}});
  accounts_.emplace_back(user, password);
}

void Prosody::AddAccounts(const std::vector<std::string> &users, const std::string &password) {
  if (process_) throw std::logic_error("stored accounts are added before prosody starts");
  if (password.find_first_of("\"\\\n\r") != std::string::npos)
    throw std::invalid_argument("not a password written as it stands");
  for (const std::string &user : users) {
    if (!PlainName(user)) throw std::invalid_argument("not a plain user name: " + user);
    stored_.emplace_back(user, password);
  }
}

void Prosody::Register(const std::vector<std::pair<std::string, std::string>> &accounts) {
  // Each prosodyctl takes a good part of a test's time loading prosody's code, and each
  // writes a file of its own, so they run side by side.
  std::vector<testsupport::RunResult> results(accounts.size());
  std::vector<std::thread> runs;
  for (std::size_t i = 0; i < accounts.size(); ++i)
    runs.emplace_back([&, i] {
      try {
        results[i] = testsupport::RunToEnd(PROSODYCTL_PATH,
                                           {"--config", ConfigPath(), "register", accounts[i].first,
                                            Domain(), accounts[i].second});
      } catch (const std::exception &e) {
        results[i].Err = e.what();
      }
    });
  for (std::thread &t : runs)
    t.join();
  for (std::size_t i = 0; i < accounts.size(); ++i)
    if (results[i].ExitCode != 0)
      throw std::runtime_error("prosodyctl register " + accounts[i].first + " failed (" +
                               std::to_string(results[i].ExitCode) + "): " + results[i].Out +
                               results[i].Err);
}

void Prosody::AddGroup(const std::string &name, const std::vector<std::string> &members) {
  if (process_) throw std::logic_error("groups are set before prosody starts");
  if (name.empty() || name.find_first_of("[]\n\r") != std::string::npos || name.front() == '+')
    throw std::invalid_argument("not a group name mod_groups can read: " + name);
  for (const std::string &m : members) {
    std::size_t eq = m.find('=');
    if (!PlainName(m.substr(0, eq)) ||
        (eq != std::string::npos && m.find_first_of("\n\r", eq) != std::string::npos))
      throw std::invalid_argument("not a group member: " + m);
  }
  groups_.emplace_back(name, members);
  WriteConfig();
}

void Prosody::Start(std::chrono::milliseconds timeout) {
  if (process_) return;
  if (::access(PROSODY_PATH, X_OK) != 0 || ::access(PROSODYCTL_PATH, X_OK) != 0)
    throw std::runtime_error(std::string("prosody is not installed (") + PROSODY_PATH +
                             "): scripts/install-deps.sh installs the Debian package prosody");
  WriteConfig();
  Register(accounts_);
  accounts_.clear();
  // What internal_plain keeps of an account with the internal storage: a Lua table in
  // DATA/HOST/accounts/USER.dat (the host's dots written %2e), 0600.
  if (!stored_.empty()) {
    std::string host = Domain();
    for (std::size_t at; (at = host.find('.')) != std::string::npos;)
      host.replace(at, 1, "%2e");
    for (const std::string &dir : {folder_.File("data"), folder_.File("data/" + host),
                                   folder_.File("data/" + host + "/accounts")})
      ::mkdir(dir.c_str(), 0700);
    for (const auto &[user, password] : stored_) {
      const std::string path = folder_.File("data/" + host + "/accounts/" + user + ".dat");
      std::ofstream(path) << "return {\n\t[\"password\"] = \"" << password << "\";\n};\n";
      ::chmod(path.c_str(), 0600);
    }
    stored_.clear();
  }
  process_ = std::make_unique<testsupport::ChildProcess>(
      PROSODY_PATH, std::vector<std::string>{"-F", "--config", ConfigPath()},
      testsupport::ChildProcess::Stderr::Captured);
  // Prosody says nothing on its standard output once it listens; the port itself tells.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  auto pause = std::chrono::milliseconds(2);
  while (!Accepts(port_)) {
    if (process_->Exited() || std::chrono::steady_clock::now() > deadline) {
      std::string output;
      for (const std::string &line : process_->Lines())
        output += line + "\n";
      bool ended = process_->Exited();
      process_.reset();
      throw std::runtime_error(std::string("prosody ") +
                               (ended ? "ended" : "did not listen in time") + " on " + Address() +
                               "\n" + output + "log:\n" + LogTail());
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

void Prosody::Stop() {
  if (!process_) return;
  // Prosody usually ends within milliseconds of SIGTERM, but now and then its loop waits a
  // second more for a connection just closed; everything it stores is on disk by then, so a
  // short grace is enough before SIGKILL.
  process_->Stop(std::chrono::milliseconds(200));
  process_.reset();
}

std::string Prosody::LogTail(std::size_t lines) const {
  std::ifstream log(LogPath());
  std::deque<std::string> tail;
  std::string line;
  while (std::getline(log, line)) {
    tail.push_back(line);
    if (tail.size() > lines) tail.pop_front();
  }
  std::string out;
  for (const std::string &l : tail)
    out += l + "\n";
  return out;
}

} // namespace bridgetest
