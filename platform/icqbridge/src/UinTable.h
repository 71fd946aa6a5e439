// SPDX-License-Identifier: GPL-2.0-or-later
// A stable number for each contact and for the owner, kept in a file so that it survives
// restarts. A number once given is never given to anybody else, even after its contact is
// removed: a contact that is added again gets its old number back.
//
// Numbers are given in memory and written in batches (Save): a number is durable once a table
// holding it is on disk, and only a durable number may be handed to anybody. A crash between
// giving and saving loses only numbers that nobody has seen, so the table read again can give
// them out anew without any number ever standing for two contacts.
#pragma once

#include <cstdint>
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
  // when it had none (durable only once saved). 0 when the numbers are used up.
  int32_t NumberOf(const std::string &name);
  // 0 when name has no number yet.
  int32_t Find(const std::string &name) const;
  // The name that holds number, or null.
  const std::string *NameOf(int32_t number) const;

  // Writes the table when it changed since the last save (whole, synced, renamed over the
  // old one, mode 0600); false with error set on failure.
  bool Save(std::string &error);
  // Whether numbers were given since the last save.
  bool Dirty() const { return saved_ != next_; }
  // Whether a table on disk holds number: it may be handed out.
  bool Durable(int32_t number) const { return number > 0 && number < saved_; }
  std::size_t Size() const { return numbers_.size(); }
  const std::string &File() const { return file_; }

private:
  std::string file_;
  // The next number to give and the next as the file on disk has it; INT32_MAX + 1 when
  // every number is given.
  int64_t next_;
  int64_t saved_;
  std::unordered_map<std::string, int32_t> numbers_;
  std::unordered_map<int32_t, std::string> names_;
};

} // namespace icqbridge
