// SPDX-License-Identifier: GPL-2.0-or-later
// The name an incoming file is written under, made from the name its sender offers.
#pragma once

#include <string>

namespace icqbridge {

// A name an incoming file can be given in folder: its last path component, with separators,
// control characters and characters the API's code page cannot carry replaced by '_', no
// leading dots, at most 200 bytes (a longer one loses the end of its stem and keeps an
// extension of up to 16 bytes), and " (n)" before the extension while one by that name exists.
// Never leaves folder.
std::string DownloadName(const std::string &folder, const std::string &offered);

} // namespace icqbridge
