// Where a sandboxed application finds the client's socket as well as at its own default place.
//
// A Snap's confinement gives the application a runtime folder of its own, .../snap.NAME inside
// the user's ($XDG_RUNTIME_DIR=/run/user/1000/snap.NAME), where no client of the host listens;
// the client's socket is in the user's runtime folder, the parent. A Flatpak application keeps
// the user's runtime folder as its own, so its default place is the host's (once its manifest
// grants the folder), and needs nothing here.
#pragma once

#include <string>

namespace icqmapi {

// For the default socket path of a process whose XDG_RUNTIME_DIR ends in a Snap's private
// folder (a last part "snap." and a name): the socket in icqsim/ of that folder's parent.
// Empty for any other path or runtime folder, when ICQMAPI_SOCKET names the socket, and on
// Windows.
std::string HostSocketOfSandbox(const std::string &path);

} // namespace icqmapi
