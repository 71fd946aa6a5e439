// SPDX-License-Identifier: GPL-2.0-or-later
// icqbridge: serves the client library's protocol from a real IM account through libpurple.
#include "Bridge.h"
#include "Config.h"
#include "PurpleGlue.h"

#include <icqproto/SocketPath.h>

#include <CLI/CLI.hpp>

#include <exception>
#include <iostream>

#if defined(__SANITIZE_ADDRESS__)
// libpurple, its plugins and the libraries under them keep memory they never free; the leak
// checker reports it at exit. Those reports are about them, not about the bridge.
extern "C" const char *__lsan_default_suppressions() {
  // LeakSanitizer matches each pattern as a substring of the module, function or file names in an
  // allocation's stack. An entry without ".so", such as libavahi, therefore covers each library
  // whose name contains it. A leak of the bridge's own is hidden as well when its stack passes
  // through one of these libraries.
  return "leak:libpurple.so\nleak:libjabber.so\nleak:libglib-2.0.so\nleak:libgobject-2.0.so\n"
         "leak:libgio-2.0.so\nleak:libdbus-1.so\nleak:libdbus-glib-1.so\nleak:libxml2.so\n"
         "leak:libnss3.so\nleak:libnspr4.so\nleak:libgstreamer-1.0.so\nleak:libfarstream\n"
         "leak:libperl.so\nleak:libidn.so\nleak:libgadu.so\nleak:libavahi\nleak:libtcl\n";
}
#endif

#ifndef ICQBRIDGE_VERSION
// Used when the build defines no version, so that --version still has something to print:
// "icqbridge 0".
#define ICQBRIDGE_VERSION "0"
#endif

namespace {

// Goes from the command line to the socket path, the configuration, the environment and the
// bridge, and returns the process's exit status. A step that fails prints one message and returns
// before the next begins, so no Bridge exists unless the configuration was loaded and the
// environment prepared.
int Serve(int argc, char **argv) {
  CLI::App app{"icqbridge: serves applications built on the client API library (ICQMAPI) from a "
               "real IM account (XMPP) through libpurple, on the socket icqsim would use."};
  std::string configFile;
  std::string socketPath;
  bool debug = false;
  app.add_option("--config", configFile, "JSON file naming the account (see below)")
      ->required()
      ->type_name("FILE");
  app.add_option("--socket", socketPath,
                 "Socket to listen on (default: $ICQMAPI_SOCKET, else " +
                     icqproto::DefaultSocketPath() +
                     "); its folder must be a folder of yours, closed to others (mode 0700)");
  app.add_flag("--debug", debug, "Print libpurple's debugging output");
  app.set_version_flag("--version", std::string("icqbridge ") + ICQBRIDGE_VERSION);
  app.footer(
      "The configuration, a JSON object:\n"
      "  protocol        \"xmpp\" (the default), or another libpurple protocol id (prpl-...)\n"
      "  user            the account, e.g. \"alice@example.org\"\n"
      "  password        the password, or password_file: a file holding it (mode 0600)\n"
      "  server, port    where to connect (default: the account's domain, 5222); nothing is\n"
      "                  looked up in DNS beyond this host name\n"
      "  resource        the XMPP resource (default \"icqbridge\")\n"
      "  security        \"require_tls\" (default), \"opportunistic_tls\" or \"old_ssl\"\n"
      "  plaintext_auth  allow a plain password over a connection without TLS (default false)\n"
      "  stun_server     default: the server's host\n"
      "  transfer_addresses  the IP addresses offered to peers for direct file transfers\n"
      "                  (default none: transfers go through proxies or in-band)\n"
      "  transfer_proxies    SOCKS5 bytestream proxies, separated by commas (default none)\n"
      "  data_dir        libpurple's folder and the contacts' numbers (default\n"
      "                  $XDG_STATE_HOME/icqbridge/USER); download_dir: incoming files\n"
      "                  (default DATA_DIR/downloads)\n"
      "  first_uin       the first number given to the owner or a contact (default 100000)\n"
      "  api_version, docking, placement, list_type, window, firewall (64 bytes): what the\n"
      "                  API's calls of that name answer (default: as icqsim's demo)\n\n"
      "Exit status: 0 stopped by SIGINT or SIGTERM; 1 the socket, libpurple or the account\n"
      "failed (a wrong password among them); 2 a usage or configuration error.\n"
      "Point an application at it with ICQMAPI_SOCKET=PATH when not using the default.");
  // CLI11 throws for --help and --version too, so a throw from here is not yet an error.
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &e) {
    // Exit code 0 marks a request for help or the version: app.exit prints the text and returns 0.
    // Anything else, such as a missing --config, ends with kExitUsage instead of CLI11's own code,
    // which keeps to the statuses listed in the footer.
    if (e.get_exit_code() == 0) return app.exit(e);
    std::cerr << "icqbridge: " << e.what() << "\nRun with --help for more information.\n";
    return icqbridge::kExitUsage;
  }
  // An empty path stands for "not given", so --socket "" acts like leaving the option out.
  if (socketPath.empty()) socketPath = icqproto::SocketPathFromEnvironment();

  icqbridge::Config config;
  try {
    config = icqbridge::LoadConfig(configFile);
  } catch (const icqbridge::ConfigError &e) {
    std::cerr << "icqbridge: " << e.what() << "\n";
    return icqbridge::kExitUsage;
  }
  std::string error;
  // Runs while config is still whole: the Bridge below takes its contents by move, so nothing
  // after that may read config.
  if (!icqbridge::PrepareEnvironment(config, error)) {
    std::cerr << "icqbridge: " << error << "\n";
    return icqbridge::kExitFailure;
  }
  icqbridge::Bridge bridge(std::move(config), socketPath, debug);
  // Run's result becomes the exit status unchanged; the bridge is destroyed after it is computed
  // and before main gets it.
  return bridge.Run();
}

} // namespace

int main(int argc, char **argv) {
  // Anything that escapes (memory running out, a library's own exception) is reported with
  // the failure status rather than ending the process through std::terminate.
  try {
    return Serve(argc, argv);
  } catch (const std::exception &e) {
    std::cerr << "icqbridge: " << e.what() << "\n";
  } catch (...) {
    std::cerr << "icqbridge: an unknown exception ended the bridge\n";
  }
  // Reached only from the two handlers above, since the try block returns Serve's status.
  return icqbridge::kExitFailure;
}
