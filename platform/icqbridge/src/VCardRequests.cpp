// SPDX-License-Identifier: GPL-2.0-or-later
#include "VCardRequests.h"

#include <cstdint>
#include <cstdio>
#include <random>

namespace icqbridge {

std::string VCardRequests::Add(const std::string &name) {
  // std::random_device reads the system's generator (getrandom) on this platform.
  static std::random_device random;
  const std::string prefix = kPrefix;
  std::string id;
  for (;;) {
    id = prefix;
    for (int i = 0; i < 4; ++i) {
      char word[9];
      std::snprintf(word, sizeof(word), "%08x", static_cast<unsigned>(random()));
      id += word;
    }
    if (requests_.emplace(id, name).second) {
      ++waiting_[name];
      return id;
    }
  }
}

void VCardRequests::Forget(const std::string &id) {
  const auto it = requests_.find(id);
  if (it != requests_.end()) Done(it);
}

void VCardRequests::Done(Requests::iterator request) {
  const auto waiting = waiting_.find(request->second);
  if (waiting != waiting_.end() && --waiting->second == 0) waiting_.erase(waiting);
  requests_.erase(request);
}

VCardRequests::Verdict VCardRequests::Take(const std::string &id, const std::string &sender,
                                           std::string &name) {
  const auto it = requests_.find(id);
  if (it == requests_.end()) return Verdict::NotOurs;
  const std::string &asked = it->second;
  const bool fromAsked =
      asked.empty() ? sender.empty() || sender == ownerJid_ : !sender.empty() && sender == asked;
  if (!fromAsked) return Verdict::Forged;
  name = asked;
  Done(it);
  return Verdict::Answer;
}

} // namespace icqbridge
