// SPDX-License-Identifier: GPL-2.0-or-later
#include "UinTable.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace icqbridge {

using nlohmann::json;

namespace {
// One past the largest number an int32_t holds, computed in 64 bits so that the sum does not
// overflow.
constexpr int64_t kExhausted = INT32_MAX + 1LL;
} // namespace

// Loads the table, or starts an empty one at first when the file does not exist; for an existing
// file the stored "next" replaces first.
UinTable::UinTable(std::string file, int32_t first)
    : file_(std::move(file)), next_(first), saved_(first) {
  std::ifstream in(file_, std::ios::binary);
  if (!in) {
    // Just a missing file means a new table. Starting empty after another failure would give known
    // names new numbers.
    if (errno == ENOENT) return;
    throw UinTableError(file_ + ": cannot read it: " + std::strerror(errno));
  }
  std::stringstream text;
  text << in.rdbuf();
  // Builds the exception without throwing it; each check below throws the result.
  auto damaged = [&](const std::string &why) {
    return UinTableError(file_ + ": damaged (" + why +
                         "); restore it from a backup, since a new table would give the contacts "
                         "other numbers");
  };
  json root;
  try {
    root = json::parse(text.str());
  } catch (const json::parse_error &) {
    throw damaged("not valid JSON");
  }
  if (!root.is_object() || !root.contains("next") || !root["next"].is_number_integer() ||
      !root.contains("numbers") || !root["numbers"].is_object())
    throw damaged("\"next\" and \"numbers\" are expected");
  const long long next = root["next"].get<long long>();
  if (next < 1 || next > kExhausted) throw damaged("\"next\" is out of range");
  numbers_.reserve(root["numbers"].size());
  names_.reserve(root["numbers"].size());
  for (const auto &[name, value] : root["numbers"].items()) {
    if (!value.is_number_integer()) throw damaged("a number is not an integer");
    const long long n = value.get<long long>();
    // A number at or above next would be handed out a second time: with next 5, a stored 5 would
    // also go to the next new name. The bound also makes the casts to int32_t below lossless.
    if (n < 1 || n >= next) throw damaged("a number is out of range");
    if (names_.count(static_cast<int32_t>(n))) throw damaged("a number is given twice");
    numbers_[name] = static_cast<int32_t>(n);
    names_[static_cast<int32_t>(n)] = name;
  }
  // A table that ran to the end keeps INT32_MAX + 1 as its next, which nothing can take.
  next_ = saved_ = next;
}

// Gives a known name its old number and a new name the next free one, entered in both maps so that
// they stay mirror images. Returns 0 once the numbers have run out. A new number is in memory
// alone until Save succeeds.
int32_t UinTable::NumberOf(const std::string &name) {
  if (int32_t n = Find(name)) return n;
  if (next_ >= kExhausted) return 0;
  const auto n = static_cast<int32_t>(next_++);
  numbers_.emplace(name, n);
  names_.emplace(n, name);
  return n;
}

int32_t UinTable::Find(const std::string &name) const {
  auto it = numbers_.find(name);
  return it == numbers_.end() ? 0 : it->second;
}

// The pointer leads into names_ itself, so it must not outlive the table.
const std::string *UinTable::NameOf(int32_t number) const {
  auto it = names_.find(number);
  return it == names_.end() ? nullptr : &it->second;
}

bool UinTable::Save(std::string &error) {
  if (!Dirty()) return true;
  const int64_t next = next_;
  // In the order of the numbers, one a line, as nlohmann would indent it; written by hand so
  // that a table of many thousands takes one pass.
  std::vector<const std::pair<const std::string, int32_t> *> entries;
  entries.reserve(numbers_.size());
  for (const auto &entry : numbers_)
    entries.push_back(&entry);
  std::sort(entries.begin(), entries.end(),
            [](const auto *a, const auto *b) { return a->second < b->second; });
  std::string text = "{\n \"next\": " + std::to_string(next) + ",\n \"numbers\": {";
  text.reserve(text.size() + entries.size() * 40);
  // The comma goes before each entry but the first, so none trails after the last; with no entries
  // the braces close as {}.
  const char *separator = "\n  ";
  for (const auto *entry : entries) {
    // dump() adds the quotes and escapes whatever in the name JSON requires.
    text.append(separator).append(json(entry->first).dump()).append(": ");
    text.append(std::to_string(entry->second));
    separator = ",\n  ";
  }
  text.append(entries.empty() ? "}\n}\n" : "\n }\n}\n");
  // Written beside and renamed over, so that a crash leaves the old table or the new one.
  const std::string temporary = file_ + ".new";
  // O_TRUNC clears what an interrupted save may have left under this name.
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = temporary + ": " + std::strerror(errno);
    return false;
  }
  std::size_t done = 0;
  // A write may take just part of the text, so done tracks where the next one goes on.
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = temporary + ": " + std::strerror(errno);
      ::close(fd);
      ::unlink(temporary.c_str());
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  // Synced before the rename, or a crash could leave the final name on incomplete data. The file
  // is closed even when the sync fails.
  const bool synced = ::fsync(fd) == 0;
  const bool closed = ::close(fd) == 0;
  if (!synced || !closed || ::rename(temporary.c_str(), file_.c_str()) != 0) {
    error = file_ + ": " + std::strerror(errno);
    ::unlink(temporary.c_str());
    return false;
  }
  // Set after the rename alone, so a failed save leaves saved_ as it was.
  saved_ = next;
  return true;
}

} // namespace icqbridge
