// The bounds that every server of the protocol keeps towards its peers, defined once for all of
// them; docs/protocol.md, "Limits and timeouts", is what a peer may rely on.
#pragma once

#include <chrono>
#include <cstddef>

namespace icqproto {

// A connection that has not sent a whole Hello this long after it was accepted is closed, so
// that connections that never greet cannot hold a server's descriptors.
inline constexpr std::chrono::milliseconds kGreetingTimeout{10000};
// How long a connection may hold part of a frame without sending any more of it.
inline constexpr std::chrono::milliseconds kPartialFrameTimeout{10000};
// What the partial frames of all connections may hold together; past it the connection
// holding the most is dropped.
inline constexpr std::size_t kMaxPartialFrames = 64u << 20;
// What may wait to go out to a connection that is not answering requests (one that asks and
// never reads); past it the connection is dropped. A calls connection needs no such bound:
// none of its requests is answered while the answer before waits.
inline constexpr std::size_t kMaxQueued = 64u << 20;

} // namespace icqproto
