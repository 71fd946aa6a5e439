// What a server holds for a subscriber that reads too slowly, so that memory stays bounded while
// nothing a handler needs is lost (docs/protocol.md, "A slow subscriber"): a notification of
// state (every number but 1 and 8, and those of no known shape) is held once, with its latest
// argument; number 1 once for each UIN it names; every FileReceived in order. They go out in
// the order they were first held. No I/O: the server adds what the subscriber's transport does
// not take and encodes what it takes again.
#pragma once

#include "icqproto/Message.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

namespace icqproto {

// What may wait for a subscriber as it is, beyond what its transport holds, before what follows
// goes to its backlog: the transport charges a whole buffer's overhead to each small frame
// sent alone, so a few hundred frames are let wait.
inline constexpr std::size_t kNotificationsAhead = 16u << 10;
// How much of a backlog is encoded at a time, as the transport takes it.
inline constexpr std::size_t kBacklogChunk = 8192;
// The send buffer a server asks for a subscriber's socket, where the platform lets it: small,
// so that a slow reader falls behind after a few hundred frames and what it then gets is the
// state as it is now, not as it was tens of thousands of notifications ago.
inline constexpr int kNotificationSendBuffer = 4096;

class Backlog {
public:
  static constexpr std::size_t kMaxFiles = 65536;
  static constexpr std::size_t kMaxUsers = 65536;
  static constexpr std::size_t kMaxBytes = 16u << 20;

  bool Empty() const { return items_.empty(); }

  // False, leaving the backlog as it was, when holding the notification would pass a bound
  // or its number is not one of 0-255. A notification folded into one held keeps the later
  // sequence number.
  bool Add(int32_t number, ArgKind kind, int32_t value, const std::string &text, uint32_t sequence);
  // Encodes the oldest notifications into out until it holds at least limit bytes; with
  // numbered, each with its sequence number, else with 0.
  void Encode(std::vector<uint8_t> &out, std::size_t limit, bool numbered);
  void Clear() { *this = Backlog(); }

  // The bounds, for messages: "65536 files, 65536 users or 16 MiB".
  static std::string Bounds();

private:
  struct Item {
    int32_t number;
    ArgKind kind;
    int32_t value;
    std::string text;
    uint32_t sequence;
  };

  static std::size_t Cost(const std::string &text) { return sizeof(Item) + text.size(); }

  std::deque<Item> items_;
  uint64_t first_ = 0; // how many have left the front, which numbers the items
  // For each number held latest-wins, 1 + the number of its item; 0 when none is held.
  std::array<uint64_t, 256> latest_{};
  // For each UIN held, 1 + the number of its item.
  std::unordered_map<int32_t, uint64_t> users_;
  std::size_t files_ = 0;
  std::size_t bytes_ = 0;
  Message message_;
};

} // namespace icqproto
