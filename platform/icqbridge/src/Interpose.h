// SPDX-License-Identifier: GPL-2.0-or-later
// The addresses libpurple offers peers for direct file transfers. libpurple offers every
// address of every interface and has no setting to limit them; the bridge defines the two
// functions the protocols ask, so that only the configured addresses are offered.
#pragma once

#include <string>
#include <vector>

namespace icqbridge {

// Set before libpurple starts; libpurple's thread alone reads them afterwards.
void SetOfferedAddresses(std::vector<std::string> addresses);
const std::vector<std::string> &OfferedAddresses();

} // namespace icqbridge
