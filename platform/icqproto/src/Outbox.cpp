/*
 * Queues encoded frames until a transport has sent them. Bytes go into head_ until a set of shared
 * frames is added; from then on they go into a list of segments, each with either bytes of its own
 * or shared frames, so that the order of adding is the order of sending. Pieces lists the unsent
 * bytes without consuming them, and Taken then drops as many as were sent. size_ follows both
 * sides.
 */
#include "icqproto/Outbox.h"

#include "KeptCapacity.h"
#include "icqproto/Frame.h"

#include <algorithm>
#include <utility>

namespace icqproto {

// Once there is a segment, head_ takes no more bytes, as they would overtake it. Behind shared
// frames a new segment is opened, because those are not appended to.
std::vector<uint8_t> &Outbox::Tail() {
  if (segments_.empty()) return head_;
  if (segments_.back().shared) segments_.emplace_back();
  return segments_.back().own;
}

bool Outbox::Add(const Message &m) {
  std::vector<uint8_t> &tail = Tail();
  const std::size_t before = tail.size();
  if (!AppendFrame(m, number_, tail)) {
    // Stays set until Clear, so a caller may add several messages and ask once at the end.
    broken_ = true;
    return false;
  }
  size_ += tail.size() - before;
  return true;
}

void Outbox::Add(const uint8_t *data, std::size_t size, bool stamp) {
  if (size == 0) return;
  std::vector<uint8_t> &tail = Tail();
  const std::size_t before = tail.size();
  tail.insert(tail.end(), data, data + size);
  Appended(before, stamp);
}

// Completes an append whose bytes are already in the tail; before is the tail's size ahead of
// them. The tail must have come from Tail(), so that the last segment is one with its own bytes.
void Outbox::Appended(std::size_t before, bool stamp) {
  std::vector<uint8_t> &tail = segments_.empty() ? head_ : segments_.back().own;
  const std::size_t size = tail.size() - before;
  if (stamp) StampNumber(tail.data() + before, size, number_);
  size_ += size;
}

void Outbox::Add(SharedFrames frames) {
  if (!frames || frames->empty()) return;
  Segment s;
  s.shared = std::move(frames);
  // The number is kept beside the frames instead of being written into them, and Pieces puts it in
  // place on the way out.
  StoreU32(s.number, number_);
  size_ += s.shared->size();
  segments_.push_back(std::move(s));
}

std::size_t Outbox::Pieces(Piece *pieces, std::size_t max) const {
  std::size_t n = 0;
  if (max > 0 && headStart_ < head_.size())
    pieces[n++] = {head_.data() + headStart_, head_.size() - headStart_};
  for (const Segment &s : segments_) {
    if (n == max) break;
    if (!s.shared) {
      if (s.start < s.own.size()) pieces[n++] = {s.own.data() + s.start, s.own.size() - s.start};
      continue;
    }
    // Each frame's number field comes from the segment's number, the rest from the frames.
    const uint8_t *data = s.shared->data();
    const std::size_t size = s.shared->size();
    // Adds the unsent part of one run. With s.start at 10, a run from 8 to 12 yields the two bytes
    // from 10 on, and one that ends at 10 yields nothing.
    auto add = [&](const uint8_t *from, std::size_t begin, std::size_t end) {
      if (end <= s.start || n == max) return;
      if (begin < s.start) {
        from += s.start - begin;
        begin = s.start;
      }
      if (end > begin) pieces[n++] = {from, end - begin};
    };
    std::size_t at = 0;
    while (at + kHeaderSize <= size && n < max) {
      // The length at a frame's start counts what follows the header. A frame gives up to three
      // pieces: the bytes before the number field, the segment's number, and the rest.
      const std::size_t end = at + kHeaderSize + LoadU32(data + at);
      const std::size_t field = at + kHeaderSize + kNumberOffset;
      if (end <= s.start) {
        at = end;
        continue;
      }
      add(data + at, at, field);
      add(s.number, field, field + sizeof(s.number));
      add(data + field + sizeof(s.number), field + sizeof(s.number), end);
      at = end;
    }
  }
  return n;
}

// size must not exceed what is queued. With 40 bytes left in head_ and 50 taken, head_ is emptied
// and the other 10 come off the first segment.
void Outbox::Taken(std::size_t size) {
  size_ -= size;
  const std::size_t fromHead = std::min(size, head_.size() - headStart_);
  headStart_ += fromHead;
  size -= fromHead;
  if (headStart_ == head_.size() && headStart_ > 0) {
    head_.clear();
    headStart_ = 0;
    if (head_.capacity() > kKeptCapacity) std::vector<uint8_t>().swap(head_);
  }
  while (!segments_.empty()) {
    Segment &s = segments_.front();
    const std::size_t left = s.Size() - s.start;
    // A segment taken to its last byte is removed, so the front one always has something left to
    // send.
    if (size < left) {
      s.start += size;
      return;
    }
    size -= left;
    segments_.pop_front();
  }
}

void Outbox::Clear() {
  std::vector<uint8_t>().swap(head_);
  headStart_ = 0;
  segments_.clear();
  size_ = 0;
  broken_ = false;
}

} // namespace icqproto
