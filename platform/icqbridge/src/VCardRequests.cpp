// SPDX-License-Identifier: GPL-2.0-or-later
#include "VCardRequests.h"

#include <cerrno>
#include <cstdint>
#include <random>
#include <sys/random.h>

namespace icqbridge {

namespace {

// 128 bits from the kernel's generator in one call. Not std::random_device: on a processor
// with RDSEED libstdc++ takes each 32 bits from that instruction, which waits for the
// hardware's entropy source and retries, about 20 us a word here, and a sign-on asks for
// thousands of ids in one turn of the loop (20,000 took 1.6 s of it).
void RandomBits(uint8_t (&bits)[16]) {
  std::size_t got = 0;
  while (got < sizeof(bits)) {
    const ssize_t n = ::getrandom(bits + got, sizeof(bits) - got, 0);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      // A kernel without the call: the library's generator, however slow.
      static std::random_device fallback;
      for (std::size_t i = got; i < sizeof(bits); ++i)
        bits[i] = static_cast<uint8_t>(fallback());
      return;
    }
  }
}

} // namespace

std::string VCardRequests::Add(const std::string &name) {
  static const char hex[] = "0123456789abcdef";
  std::string id;
  for (;;) {
    uint8_t bits[16];
    RandomBits(bits);
    id = kPrefix;
    for (uint8_t b : bits) {
      id += hex[b >> 4];
      id += hex[b & 15];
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
