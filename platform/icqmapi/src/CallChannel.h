// The library's connections for requests: a small pool, so that calls from several threads go
// out side by side, each on a connection of its own. Each call, waiting for a connection
// included, is bounded by kCallTimeout; a long list that keeps arriving, by kListTimeout.
#pragma once

#include "Channel.h"

#include <functional>

namespace icqmapi {

// How long one call may take before it gives up and returns FALSE: long enough for a
// thousand-contact reply from a busy client, short enough that a dead or hung client never
// freezes the application for long. A list long enough to come in parts has as long again
// for each part after the one before, since the client is answering.
inline constexpr std::chrono::milliseconds kCallTimeout{2000};
// What a call whose parts keep arriving may take in all: a client that trickles a list out
// part by part cannot hold the caller for longer.
inline constexpr std::chrono::milliseconds kListTimeout{30000};

// The most connections for requests that the library keeps open at once; a call that finds
// them all busy waits for one.
inline constexpr std::size_t kMaxCallConnections = 16;

// What a successful reply to one call must carry.
struct ReplyShape {
  std::size_t ints = 1; // the result, and the value of calls that return one
  int users = 0;        // exact count, or -1 for any
  bool groups = false;
  std::size_t bytes = 0;
};

// Takes one ReplyPart of a long list, which it may move from; false when the part does not
// belong in the list being built.
using PartSink = std::function<bool(icqproto::Message &part)>;

// Sends request and waits for its reply. False when no client answers in time, the answer
// is no reply, or a reply reporting success does not carry what the call needs; the
// connection is then dropped, since the peer cannot be trusted, and the next call connects
// anew. With onPart, the reply may come as ReplyPart messages, each handed to onPart, and a
// closing Reply that carries the result alone; without it a part is as wrong as any other
// message. Anything the peer sends after the reply fails the call too.
// With records, the user records of the reply and of its parts are appended there instead of
// to their messages' users, read straight into place; a part handed to onPart then carries
// none, and records has grown by its records.
bool Transact(const icqproto::Message &request, icqproto::Message &reply,
              const ReplyShape &shape = {}, const PartSink &onPart = nullptr,
              UserArray *records = nullptr);

} // namespace icqmapi
