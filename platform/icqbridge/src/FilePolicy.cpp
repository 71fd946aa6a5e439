// SPDX-License-Identifier: GPL-2.0-or-later
#include "FilePolicy.h"

#include <sys/statvfs.h>

namespace icqbridge {

std::optional<std::string> FilePolicy::Refuse(const FileOffer &offer,
                                              std::optional<uint64_t> freeBytes) const {
  if (senders == FileSenders::Nobody) return "files are accepted from nobody (accept_files_from)";
  if (senders == FileSenders::Roster && !offer.fromContact)
    return "the sender is not in the roster (accept_files_from)";
  if (offer.size > maxSize)
    return "it announces " + std::to_string(offer.size) + " bytes, more than max_file_size (" +
           std::to_string(maxSize) + ")";
  if (!freeBytes) return "the free space of the download folder cannot be told";
  if (*freeBytes < kFreeSpaceMargin || offer.size > *freeBytes - kFreeSpaceMargin)
    return "it announces " + std::to_string(offer.size) + " bytes, and the download folder has " +
           std::to_string(*freeBytes) + " free, of which " + std::to_string(kFreeSpaceMargin) +
           " stay free";
  return std::nullopt;
}

std::optional<std::string> FilePolicy::RefuseArrived(uint64_t received) const {
  if (received <= maxSize) return std::nullopt;
  return std::to_string(received) + " bytes arrived, more than max_file_size (" +
         std::to_string(maxSize) + ")";
}

std::optional<uint64_t> FreeBytes(const std::string &folder) {
  struct statvfs st;
  if (::statvfs(folder.c_str(), &st) != 0) return std::nullopt;
  return static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_frsize);
}

} // namespace icqbridge
