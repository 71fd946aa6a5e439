// Tests that start prosody, libpurple or the peer run in a network namespace of their own in
// which only the loopback interface exists, so that nothing they do can reach another machine.
// ctest runs them through netns-run.sh (see IcqBridgeTesting.cmake); a program run by hand can
// enter one itself with EnterPrivateNetwork.
#pragma once

#include <string>

namespace bridgetest {

// True when the only network interface this process sees is the loopback one, and it is up.
bool InPrivateNetwork();

// Makes sure the process runs in a private network namespace: returns at once when it already
// does; otherwise runs the program again (argv as main got it) through
// "unshare -rn" with the loopback interface brought up, and exits with its status. Returns
// false, with the reason in why, when no namespace can be made here; the caller then skips.
bool EnterPrivateNetwork(int argc, char **argv, std::string &why);

} // namespace bridgetest
