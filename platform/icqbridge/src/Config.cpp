// SPDX-License-Identifier: GPL-2.0-or-later
#include "Config.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <limits>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace icqbridge {

namespace {

using nlohmann::json;

// A password file larger than this is not a password file.
constexpr off_t kMaxPasswordFile = 4096;
// The configuration is a few lines; anything this large is some other file.
constexpr std::streamsize kMaxConfigFile = 1 << 20;

// Turns the text of a JSON configuration into a checked Config, or throws a ConfigError that names
// the file and the problem. LoadConfig reads the file and passes its text to ParseConfig, which
// parses it and has a Reader walk the root object; Reader's getters check a value before Load
// stores it. Settings not given keep the defaults of Config, while the server and the folders are
// derived from other settings once the walk is over. ParseConfig gets the configuration as text
// alone, so the check of that file's owner and mode is in LoadConfig.
std::string FolderOf(const std::string &file) {
  auto slash = file.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : file.substr(0, slash);
}

class Reader {
public:
  // base_ is computed from the member file_, as the parameter has been moved from by then; this
  // needs file_ to be declared before base_.
  explicit Reader(std::string file) : file_(std::move(file)), base_(FolderOf(file_)) {}

  [[noreturn]] void Fail(const std::string &place, const std::string &problem) const {
    throw ConfigError(file_ + ": " + (place.empty() ? "/" : place) + ": " + problem);
  }

  // A number above the largest long long would turn negative if read as signed, so it is clamped
  // to that largest value, which the range check then refuses for the limits used in Load. A
  // "port" of 18446744073709551615 is thus out of range and not -1. A number written as 5222.0 is
  // no integer and fails too.
  long long Integer(const json &v, const std::string &place, long long min, long long max) const {
    if (!v.is_number_integer()) Fail(place, "an integer is expected");
    const bool huge = v.is_number_unsigned() &&
                      v.get<unsigned long long>() >
                          static_cast<unsigned long long>(std::numeric_limits<long long>::max());
    const long long n = huge ? std::numeric_limits<long long>::max() : v.get<long long>();
    if (n < min || n > max)
      Fail(place, "must be from " + std::to_string(min) + " to " + std::to_string(max));
    return n;
  }

  std::string Text(const json &v, const std::string &place) const {
    if (!v.is_string()) Fail(place, "a text is expected");
    const std::string &s = v.get_ref<const std::string &>();
    if (s.find('\0') != std::string::npos)
      Fail(place, "a text without zero characters is expected");
    return s;
  }

  std::string NonEmpty(const json &v, const std::string &place) const {
    std::string s = Text(v, place);
    if (s.empty()) Fail(place, "must not be empty");
    return s;
  }

  bool Bool(const json &v, const std::string &place) const {
    if (!v.is_boolean()) Fail(place, "true or false is expected");
    return v.get<bool>();
  }

  // A path as written, relative ones from the configuration's own folder.
  std::string Path(const json &v, const std::string &place) const {
    std::string p = NonEmpty(v, place);
    // NonEmpty makes p[0] valid. For the file /etc/bridge.json "pw" becomes /etc/pw; for a bare
    // file name base_ is "." and the result ./pw.
    return p[0] == '/' ? p : base_ + "/" + p;
  }

  // The checks use fstat on the open descriptor and not the path, so the file checked is the file
  // read even if the name is given to another one meanwhile. Fail throws, so fd is closed before
  // it on each way out.
  std::string PasswordFile(const std::string &path, const std::string &place) const {
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) Fail(place, path + ": " + std::strerror(errno));
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      Fail(place, path + ": not a regular file");
    }
    // 077 covers the permission bits of group and others: 0600 and 0400 pass, while 0640 leaves
    // 040 and is refused.
    if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
      char mode[8];
      std::snprintf(mode, sizeof(mode), "%04o", static_cast<unsigned>(st.st_mode & 07777));
      ::close(fd);
      Fail(place, path + ": owned by uid " + std::to_string(st.st_uid) + " with mode " + mode +
                      "; a password file must be yours and closed to others (chmod 0600)");
    }
    if (st.st_size > kMaxPasswordFile) {
      ::close(fd);
      Fail(place, path + ": too large for a password file");
    }
    // At most kMaxPasswordFile bytes by now. The read may bring fewer, so the text is cut to what
    // arrived.
    std::string text(static_cast<std::size_t>(st.st_size), '\0');
    ssize_t got = ::read(fd, text.data(), text.size());
    ::close(fd);
    if (got < 0) Fail(place, path + ": " + std::strerror(errno));
    text.resize(static_cast<std::size_t>(got));
    // One line: the line break an editor adds is not part of the password.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
      text.pop_back();
    // Tested after the trimming, so a file of nothing but line breaks counts as empty too.
    if (text.empty()) Fail(place, path + ": the file holds no password");
    if (text.find('\0') != std::string::npos || text.find('\n') != std::string::npos)
      Fail(place, path + ": the password must be one line of text");
    return text;
  }

  Config Load(const json &root) const {
    if (!root.is_object()) Fail("", "the configuration must be a JSON object");
    Config c;
    bool havePassword = false;
    for (const auto &[key, value] : root.items()) {
      const std::string at = "/" + key;
      if (key == "protocol") {
        std::string p = NonEmpty(value, at);
        c.protocol = p == "xmpp" || p == "jabber" ? "prpl-jabber" : p;
        if (c.protocol.rfind("prpl-", 0) != 0)
          Fail(at, "\"xmpp\" or a libpurple protocol id (prpl-...) is expected");
      } else if (key == "user") {
        c.user = NonEmpty(value, at);
      } else if (key == "password" || key == "password_file") {
        if (havePassword) Fail(at, "give either \"password\" or \"password_file\", not both");
        havePassword = true;
        c.passwordInline = key == "password";
        c.password = c.passwordInline ? NonEmpty(value, at) : PasswordFile(Path(value, at), at);
      } else if (key == "server") {
        c.server = NonEmpty(value, at);
      } else if (key == "port") {
        c.port = static_cast<int>(Integer(value, at, 1, 65535));
      } else if (key == "resource") {
        c.resource = NonEmpty(value, at);
        if (c.resource.find('/') != std::string::npos) Fail(at, "a resource has no '/'");
      } else if (key == "security") {
        c.security = NonEmpty(value, at);
        if (c.security != "require_tls" && c.security != "opportunistic_tls" &&
            c.security != "old_ssl")
          Fail(at, "one of \"require_tls\", \"opportunistic_tls\", \"old_ssl\" is expected");
      } else if (key == "plaintext_auth") {
        c.plaintextAuth = Bool(value, at);
      } else if (key == "stun_server") {
        c.stunServer = Text(value, at);
      } else if (key == "transfer_addresses") {
        if (!value.is_array()) Fail(at, "a list of IP addresses is expected");
        for (std::size_t i = 0; i < value.size(); ++i)
          c.transferAddresses.push_back(NonEmpty(value[i], at + "/" + std::to_string(i)));
      } else if (key == "transfer_proxies") {
        c.transferProxies = Text(value, at);
      } else if (key == "data_dir") {
        c.dataDir = Path(value, at);
      } else if (key == "download_dir") {
        c.downloadDir = Path(value, at);
      } else if (key == "accept_files_from") {
        const std::string from = NonEmpty(value, at);
        if (from == "roster")
          c.files.senders = FileSenders::Roster;
        else if (from == "anyone")
          c.files.senders = FileSenders::Anyone;
        else if (from == "nobody")
          c.files.senders = FileSenders::Nobody;
        else
          Fail(at, "one of \"roster\", \"anyone\", \"nobody\" is expected");
      } else if (key == "max_file_size") {
        c.files.maxSize =
            static_cast<uint64_t>(Integer(value, at, 0, std::numeric_limits<long long>::max()));
      } else if (key == "first_uin") {
        c.firstUin = static_cast<int32_t>(Integer(value, at, 1, INT32_MAX));
      } else if (key == "api_version") {
        c.apiVersion = static_cast<int32_t>(Integer(value, at, INT32_MIN, INT32_MAX));
      } else if (key == "docking") {
        c.docking = static_cast<int32_t>(Integer(value, at, INT32_MIN, INT32_MAX));
      } else if (key == "placement") {
        c.placement = static_cast<int32_t>(Integer(value, at, INT32_MIN, INT32_MAX));
      } else if (key == "list_type") {
        c.listType = static_cast<int32_t>(Integer(value, at, INT32_MIN, INT32_MAX));
      } else if (key == "window") {
        c.window = static_cast<uint32_t>(Integer(value, at, 0, UINT32_MAX));
      } else if (key == "firewall") {
        if (!value.is_array() || value.size() != c.firewall.size())
          Fail(at, "a list of " + std::to_string(c.firewall.size()) + " bytes is expected");
        for (std::size_t i = 0; i < c.firewall.size(); ++i)
          c.firewall[i] =
              static_cast<uint8_t>(Integer(value[i], at + "/" + std::to_string(i), 0, 255));
      } else {
        Fail(at, "no such setting");
      }
    }
    if (c.user.empty())
      Fail("", "\"user\" is missing: the account's name, e.g. \"alice@example.org\"");
    // Both sides of the '@' given: the domain is also the server when none is named.
    if (c.protocol == "prpl-jabber" &&
        (c.user.find('@') == std::string::npos || c.user.find('@') == 0 ||
         c.user.find('@') + 1 == c.user.size() || c.user.find('/') != std::string::npos))
      Fail("/user", "an XMPP account is name@domain, without resource (see \"resource\")");
    if (!havePassword) Fail("", "\"password\" or \"password_file\" is missing");
    if (c.server.empty()) {
      // XMPP finds its server through DNS; the bridge looks up nothing it was not told to.
      if (c.protocol != "prpl-jabber") Fail("", "\"server\" is missing");
      c.server = c.user.substr(c.user.find('@') + 1);
    }
    if (c.dataDir.empty()) c.dataDir = DefaultDataRoot() + "/" + c.user;
    if (c.downloadDir.empty()) c.downloadDir = c.dataDir + "/downloads";
    return c;
  }

private:
  std::string file_;
  std::string base_;
};

} // namespace

Config::Config() {
  for (std::size_t i = 0; i < firewall.size(); ++i)
    firewall[i] = static_cast<uint8_t>(i);
}

// A relative XDG_STATE_HOME is passed over, as the XDG rules ask. With HOME unset or empty as
// well, the result is /tmp/.local/state/icqbridge.
std::string DefaultDataRoot() {
  if (const char *state = std::getenv("XDG_STATE_HOME"); state && *state == '/')
    return std::string(state) + "/icqbridge";
  const char *home = std::getenv("HOME");
  return std::string(home && *home ? home : "/tmp") + "/.local/state/icqbridge";
}

Config ParseConfig(const std::string &text, const std::string &file) {
  Reader reader(file);
  json root;
  try {
    root = json::parse(text);
  } catch (const json::parse_error &e) {
    // "[json.exception.parse_error.101] parse error at line 3, column 5: ..." without the
    // library's own prefix.
    std::string what = e.what();
    auto at = what.find("] ");
    throw ConfigError(
        file + ": not valid JSON: " + (at == std::string::npos ? what : what.substr(at + 2)));
  } catch (const json::exception &e) {
    // A number too large for any type ("1e400") is out of range rather than a parse error.
    std::string what = e.what();
    auto at = what.find("] ");
    throw ConfigError(file + ": not a usable JSON document: " +
                      (at == std::string::npos ? what : what.substr(at + 2)));
  }
  return reader.Load(root);
}

// Asks for one byte more than the limit, so that too large can be told from just fitting: 1048576
// bytes pass, 1048577 are refused. A shorter file leaves the stream in a failed state, which is
// expected; gcount tells how much came.
Config LoadConfig(const std::string &file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw ConfigError(file + ": cannot read it: " + std::strerror(errno));
  std::string text;
  text.resize(static_cast<std::size_t>(kMaxConfigFile) + 1);
  in.read(text.data(), kMaxConfigFile + 1);
  if (in.gcount() > kMaxConfigFile) throw ConfigError(file + ": too large for a configuration");
  text.resize(static_cast<std::size_t>(in.gcount()));
  // Parsing comes before the check of the mode, because only the parsed text tells whether a
  // password is in it. A configuration that names a password_file may be readable by others.
  Config config = ParseConfig(text, file);
  // A password written into the configuration is as secret as a password file, so the file
  // must be kept as one: the user's own and closed to others.
  if (config.passwordInline) {
    struct stat st;
    if (::stat(file.c_str(), &st) != 0)
      throw ConfigError(file + ": cannot read it: " + std::strerror(errno));
    if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
      char mode[8];
      std::snprintf(mode, sizeof(mode), "%04o", static_cast<unsigned>(st.st_mode & 07777));
      throw ConfigError(file + ": /password: the file is owned by uid " +
                        std::to_string(st.st_uid) + " with mode " + mode +
                        "; a configuration that holds a password must be yours and closed to "
                        "others (chmod 0600), or name a \"password_file\"");
    }
  }
  return config;
}

} // namespace icqbridge
