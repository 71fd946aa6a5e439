// What waits to go out on one connection, in order: bytes of its own, and frames encoded once
// and shared by every connection that sends them (a server's kept answer to a list request),
// sent with the request's number in place of each frame's number field without being written
// to. No I/O: the transport takes the pieces and says how much it took.
#pragma once

#include "icqproto/Message.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace icqproto {

using SharedFrames = std::shared_ptr<const std::vector<uint8_t>>;

class Outbox {
public:
  struct Piece {
    const uint8_t *data;
    std::size_t size;
  };

  // The number written into each numbered frame added from now on.
  void Number(uint32_t number) { number_ = number; }

  // Encodes m as a frame; false (nothing added, and Broken true from then on) when it breaks
  // its kind's bounds or passes the bound of a frame.
  bool Add(const Message &m);
  bool Broken() const { return broken_; }
  // Whole frames as they go out; numbered ones as they are, unless stamp.
  void Add(const uint8_t *data, std::size_t size, bool stamp = false);
  void Add(const std::vector<uint8_t> &bytes, bool stamp = false) {
    Add(bytes.data(), bytes.size(), stamp);
  }
  // Whole frames kept elsewhere; they are never written to.
  void Add(SharedFrames frames);
  // For a caller that encodes frames itself, with no copy: the buffer they are appended to,
  // and Appended with the size it had before, once they are there.
  std::vector<uint8_t> &Tail();
  void Appended(std::size_t before, bool stamp);

  bool Empty() const { return size_ == 0; }
  // The bytes that wait.
  std::size_t Size() const { return size_; }

  // Up to max pieces of what waits, in order, that stay valid until the next change.
  std::size_t Pieces(Piece *pieces, std::size_t max) const;
  // The transport took size bytes from the front.
  void Taken(std::size_t size);
  void Clear();

private:
  struct Segment {
    std::vector<uint8_t> own;
    SharedFrames shared;
    uint8_t number[4] = {};
    std::size_t start = 0; // what the transport has taken of it
    std::size_t Size() const { return shared ? shared->size() : own.size(); }
  };

  // What goes first, bytes of its own: most connections never need more. It keeps its storage
  // once drained, up to a bound.
  std::vector<uint8_t> head_;
  std::size_t headStart_ = 0;
  // What follows head_, from the first shared frames on.
  std::deque<Segment> segments_;
  std::size_t size_ = 0;
  uint32_t number_ = 0;
  bool broken_ = false;
};

} // namespace icqproto
