// Frames on the wire: a 4-byte little-endian payload length, then the payload
// (docs/protocol.md, "Framing"). Encoding and decoding only; the callers do the reading and
// writing.
#pragma once

#include "icqproto/Message.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace icqproto {

inline constexpr std::size_t kHeaderSize = 4;
// Large enough for several thousand contacts; a length above it is refused from the header
// alone, before any of the payload is read.
inline constexpr uint32_t kMaxPayload = 8u << 20;

enum class Status {
  Ok,
  NeedMore,      // the buffer holds only the start of a frame
  Oversized,     // the header announces more than kMaxPayload
  Empty,         // a zero-length payload
  Truncated,     // the payload ends inside a field
  TrailingBytes, // the payload goes on after its last field
  UnknownOp,
  BadShape,    // the fields do not fit the bounds of the message's kind
  TextWithZero // a text holds a zero byte, which the API's texts cannot carry
};

const char *StatusName(Status s);

// Appends m as one frame to out; false (and out unchanged) when m breaks its kind's bounds or
// would exceed kMaxPayload.
bool AppendFrame(const Message &m, std::vector<uint8_t> &out);
// As above, with number in the number field of a numbered message in place of m.number.
bool AppendFrame(const Message &m, uint32_t number, std::vector<uint8_t> &out);
std::vector<uint8_t> EncodeFrame(const Message &m);

// The 32-bit little-endian number at data.
uint32_t LoadU32(const uint8_t *data);
// Writes v at data as a 32-bit little-endian number.
void StoreU32(uint8_t *data, uint32_t v);

// In the payload of a numbered message: where its number is, and its integer count.
inline constexpr std::size_t kNumberOffset = 1;
inline constexpr std::size_t kIntCountOffset = 5;

// In the payload of a Reply or ReplyPart that carries ints integers, the offset of its user
// count, which its records follow. The payload is: op, number, integer count, the integers,
// text count (none in a reply), user count, users, then groups and bytes.
std::size_t UserCountOffset(uint8_t ints);

// Writes number into the number field of each numbered frame of the whole frames at data, as
// AppendFrame encoded them: a server answers with frames made once, or by code that does not
// know the request's number.
void StampNumber(uint8_t *data, std::size_t size, uint32_t number);

// Reads the header at data: Ok with the payload length, or Oversized.
Status ReadHeader(const uint8_t *data, uint32_t &length);

// Decodes one whole payload into m.
Status DecodePayload(const uint8_t *data, std::size_t size, Message &m);

// Decodes the frame at the front of data; on Ok, consumed is the frame's size.
Status DecodeFrame(const uint8_t *data, std::size_t size, Message &m, std::size_t &consumed);

} // namespace icqproto
