// How much room a connection's buffer keeps between frames.
#pragma once

#include <cstddef>

namespace icqproto {

// A buffer grown past this for one long frame is given back once it is empty, rather than
// kept for the next; below it the room stays, so small frames cost no allocation.
inline constexpr std::size_t kKeptCapacity = 64u << 10;

} // namespace icqproto
