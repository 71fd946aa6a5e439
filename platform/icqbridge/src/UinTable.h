// SPDX-License-Identifier: GPL-2.0-or-later
// A stable number for each contact and for the owner, kept in a file so that it survives
// restarts. A number once given is never given to anybody else, even after its contact is
// removed: a contact that is added again gets its old number back.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <unordered_map>

namespace icqbridge {

class UinTableError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class UinTable {
public:
  // Reads file when it exists (throws UinTableError when it cannot be read or is damaged:
  // numbering afresh would hand out numbers that applications already hold for others);
  // numbers start at first for a new table.
  UinTable(std::string file, int32_t first);

  // The number of the contact or owner named name (a normalised account name), given now
  // and saved when it had none. 0 when the numbers are used up.
  int32_t NumberOf(const std::string &name);
  // 0 when name has no number yet.
  int32_t Find(const std::string &name) const;
  // The name that holds number, or null.
  const std::string *NameOf(int32_t number) const;

  // Writes the table when it changed since the last save; false with error set on failure.
  bool Save(std::string &error);
  const std::string &File() const { return file_; }

private:
  std::string file_;
  int32_t next_;
  bool dirty_ = false;
  std::map<std::string, int32_t> numbers_;
  std::unordered_map<int32_t, std::string> names_;
};

} // namespace icqbridge
