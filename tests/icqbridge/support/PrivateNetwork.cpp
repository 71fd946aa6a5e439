#include "PrivateNetwork.h"

#include <testsupport/RunToEnd.h>

#include <cstdlib>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <unistd.h>
#include <vector>

namespace bridgetest {

namespace {

// Set in the environment of the program run again, so that a namespace that still shows
// other interfaces ends in an error instead of another round.
constexpr const char *kEntered = "ICQBRIDGE_TEST_NETNS";

} // namespace

bool InPrivateNetwork() {
  // getifaddrs lists the interfaces of this process's own namespace (/sys/class/net would
  // show those of whoever mounted /sys).
  ifaddrs *list = nullptr;
  if (::getifaddrs(&list) != 0) return false;
  bool loopbackUp = false, others = false;
  for (ifaddrs *i = list; i; i = i->ifa_next) {
    if (std::strcmp(i->ifa_name, "lo") != 0)
      others = true;
    else if (i->ifa_flags & IFF_UP)
      loopbackUp = true;
  }
  ::freeifaddrs(list);
  return loopbackUp && !others;
}

bool EnterPrivateNetwork(int argc, char **argv, std::string &why) {
  if (InPrivateNetwork()) return true;
  if (std::getenv(kEntered)) {
    why = "the new network namespace still shows interfaces other than an active loopback";
    return false;
  }
  testsupport::RunResult probe =
      testsupport::RunToEnd(UNSHARE_PATH, {"-rn", "sh", "-c", "ip link set lo up"});
  if (probe.ExitCode != 0) {
    why = "cannot make a private network namespace (unshare -rn, ip link set lo up): " + probe.Err +
          probe.Out;
    return false;
  }
  char self[4096];
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (n <= 0) {
    why = "cannot find this program's own path";
    return false;
  }
  self[n] = '\0';
  std::vector<std::string> args = {
      UNSHARE_PATH, "-rn", "sh", "-c", "ip link set lo up && exec \"$@\"", "sh", self};
  for (int i = 1; i < argc; ++i)
    args.emplace_back(argv[i]);
  std::vector<char *> raw;
  for (std::string &a : args)
    raw.push_back(a.data());
  raw.push_back(nullptr);
  ::setenv(kEntered, "1", 1);
  ::execv(UNSHARE_PATH, raw.data());
  why = std::string("cannot run unshare: ") + std::strerror(errno);
  return false;
}

} // namespace bridgetest
