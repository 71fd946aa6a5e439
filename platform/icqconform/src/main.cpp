// icqconform: holds a server of the protocol to docs/protocol.md, one check at a time, and
// writes a report that says, for each, what was expected and what was seen.
#include "Checks.h"
#include "Report.h"

#include <icqproto/SocketPath.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#ifndef ICQCONFORM_VERSION
// Used when the build defines no version. The value must be a string literal, because --version
// joins it to the program's name at compile time.
#define ICQCONFORM_VERSION "0"
#endif

namespace {

const char kUsage[] =
    "usage: icqconform [--socket PATH] [--driver COMMAND] [--quick] [--actions]\n"
    "                  [--greeting-timeout-ms N] [--partial-frame-timeout-ms N] [--wait-ms N]\n"
    "                  [--flood N] [--file-every N] [--report FILE]\n"
    "\n"
    "Checks the server listening at PATH (default: $ICQMAPI_SOCKET, else the default socket or\n"
    "pipe) against the protocol's contract, docs/protocol.md, and prints one line per check:\n"
    "PASS, FAIL or SKIP, its name, the section of the contract, what was expected and seen.\n"
    "\n"
    "  --driver COMMAND   started through the shell; the kit writes it one request a line on\n"
    "                     its standard input (notify 2 int V, file NAME, quit) to make the\n"
    "                     server push notifications. It may be the server itself: icqsim's\n"
    "                     console reads those lines. Without it, the notification and backlog\n"
    "                     checks are skipped.\n"
    "  --quick            skips the checks that wait for the server's timeouts\n"
    "  --actions          also sends SetOwnerState and SetOwnerPhoneState (state 0)\n"
    "  --greeting-timeout-ms N, --partial-frame-timeout-ms N\n"
    "                     the timeouts the server was started with (10000, the contract's)\n"
    "  --wait-ms N        how long the server may take to listen, and a notification to come\n"
    "                     (10000)\n"
    "  --flood N          notifications pushed at a subscriber that reads nothing (3000)\n"
    "  --file-every N     one FileReceived among them every N (100; 0: none)\n"
    "  --report FILE      the report goes to FILE instead of standard output\n"
    "\n"
    "Exit status: 0 when every check passed or was skipped, 1 when one failed, 2 for usage.\n";

// True only when text, after any leading blanks, is wholly a decimal number from low to high. end
// != text refuses an empty value, the test for '\0' refuses a tail as in "10s", and errno, cleared
// first because strtoll sets it only on failure, refuses what overflows. value is overwritten even
// when the result is false.
bool Number(const char *text, long long low, long long high, long long &value) {
  char *end = nullptr;
  errno = 0;
  value = std::strtoll(text, &end, 10);
  return errno == 0 && end != text && *end == '\0' && value >= low && value <= high;
}

// Returns the exit status as well as printing, so that main can leave with a plain return.
int Usage(const std::string &problem) {
  std::fprintf(stderr, "icqconform: %s\n%s", problem.c_str(), kUsage);
  return 2;
}

} // namespace

int main(int argc, char **argv) {
  icqconform::Options o;
  std::string reportFile;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--version") {
      std::puts("icqconform " ICQCONFORM_VERSION);
      return 0;
    }
    if (arg == "--quick") {
      o.quick = true;
      continue;
    }
    if (arg == "--actions") {
      o.actions = true;
      continue;
    }
    // Options without a value have to be handled above this line. From here on the next argument
    // is taken as the value, so an unknown option in last place ends here too, hence the message's
    // two cases.
    if (i + 1 >= argc) return Usage(arg + " needs a value, or is unknown");
    const char *value = argv[++i];
    long long n = 0;
    // A known name whose number is refused falls through the remaining comparisons to the final
    // else. So --flood 0 is reported as a bad value, its range starting at 1, while --file-every 0
    // is accepted.
    if (arg == "--socket") {
      o.socket = value;
    } else if (arg == "--driver") {
      o.driver = value;
    } else if (arg == "--report") {
      reportFile = value;
    } else if (arg == "--greeting-timeout-ms" && Number(value, 1, 3600000, n)) {
      o.greetingTimeout = std::chrono::milliseconds(n);
    } else if (arg == "--partial-frame-timeout-ms" && Number(value, 1, 3600000, n)) {
      o.partialFrameTimeout = std::chrono::milliseconds(n);
    } else if (arg == "--wait-ms" && Number(value, 1, 3600000, n)) {
      o.wait = std::chrono::milliseconds(n);
    } else if (arg == "--flood" && Number(value, 1, 1000000, n)) {
      o.flood = static_cast<int>(n);
    } else if (arg == "--file-every" && Number(value, 0, 1000000, n)) {
      o.fileEvery = static_cast<int>(n);
    } else {
      return Usage("unknown option or bad value: " + arg + " " + value);
    }
  }
  // The environment is asked only when --socket was absent or empty.
  if (o.socket.empty()) o.socket = icqproto::SocketPathFromEnvironment();
  if (o.socket.empty()) return Usage("no socket given, and no default one");

  std::FILE *out = stdout;
  if (!reportFile.empty()) {
    out = std::fopen(reportFile.c_str(), "w");
    // Leaves with status 2 before a single check has run.
    if (!out) return Usage(reportFile + ": " + std::strerror(errno));
  }
  icqconform::Report report(out);
  std::fprintf(out, "icqconform %s: %s\n", ICQCONFORM_VERSION, o.socket.c_str());
  const int failures = icqconform::RunChecks(o, report);
  // Closes only what was opened above. report still holds this pointer, so nothing may be reported
  // after this line.
  if (out != stdout) std::fclose(out);
  // The count is folded to 0 or 1: a POSIX exit status keeps only eight bits, so 256 failures
  // would read as success.
  return failures == 0 ? 0 : 1;
}
