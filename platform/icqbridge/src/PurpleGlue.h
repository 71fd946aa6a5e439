// SPDX-License-Identifier: GPL-2.0-or-later
// What libpurple needs of its user interface, which the bridge is: its event loop on GLib's
// default context, the description of the UI, the UI operations it calls, and the
// preferences set at each start so that it looks nothing up and keeps nothing on its own.
#pragma once

#include "Config.h"

#include <purple.h>

#include <string>

namespace icqbridge {

// The name the bridge registers as libpurple's UI, under which it enables the account.
inline constexpr const char *kUi = "icqbridge";

// Makes the folders the bridge keeps its data in (the user's own, mode 0700) and points the
// environment of libpurple's libraries at them: no session or system bus, no GStreamer
// plugin scan outside the folder. Call it before anything starts a thread; false with error
// set when a folder cannot be made or is not private.
bool PrepareEnvironment(const Config &config, std::string &error);

// Starts libpurple's core and buddy list with its data in the data folder, the preferences
// pinned, and progress called as transfers advance; false with error set when libpurple did
// not start or has not the configured protocol.
bool StartLibpurple(const Config &config, bool debug, void (*progress)(PurpleXfer *, double),
                    std::string &error);

// Removes the copy of the buddy list that an earlier version of the bridge left in the data
// folder, which nothing reads any more; true when there was one.
bool RemoveSavedBuddyList(const Config &config);

// name as the account's protocol compares names, name itself when it has no such form.
std::string Normalized(PurpleAccount *account, const char *name);

} // namespace icqbridge
