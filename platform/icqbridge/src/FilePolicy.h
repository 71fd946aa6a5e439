// SPDX-License-Identifier: GPL-2.0-or-later
// Which incoming files the bridge takes: from whom, how large, and whether the download
// folder has room for them. Each refusal comes with its reason, for the bridge to print.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace icqbridge {

// Whose file offers are accepted: "roster", "anyone" or "nobody" in the configuration.
enum class FileSenders { Roster, Anyone, Nobody };

// An offer is refused when the download folder would keep less than this free after it.
constexpr uint64_t kFreeSpaceMargin = uint64_t{64} << 20;

struct FileOffer {
  bool fromContact = false; // the sender's bare JID is in the roster
  uint64_t size = 0;        // the size the offer announces
};

struct FilePolicy {
  FileSenders senders = FileSenders::Roster;
  uint64_t maxSize = uint64_t{100} << 20;

  // Why the offer is refused, or none when it is taken. freeBytes: what the download folder
  // has free, none when that cannot be told (the offer is then refused too).
  std::optional<std::string> Refuse(const FileOffer &offer,
                                    std::optional<uint64_t> freeBytes) const;
  // Why a transfer that has written received bytes so far is stopped, or none.
  std::optional<std::string> RefuseArrived(uint64_t received) const;
};

// The bytes free to the bridge's user in the folder's file system; none when it cannot say.
std::optional<uint64_t> FreeBytes(const std::string &folder);

} // namespace icqbridge
