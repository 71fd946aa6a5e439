#include "icqproto/Outbox.h"

#include "icqproto/Frame.h"

#include <utility>

namespace icqproto {

namespace {

// A buffer larger than this is given back once drained, rather than kept for the next answer.
constexpr std::size_t kKeptCapacity = 64u << 10;

} // namespace

void Outbox::Stamp(uint8_t *data, std::size_t size) const {
  StampNumber(data, size, number_);
}

bool Outbox::Add(const Message &m) {
  if (segments_.empty() || segments_.back().shared) {
    segments_.emplace_back();
    segments_.back().own.swap(spare_);
    spare_.clear();
  }
  std::vector<uint8_t> &own = segments_.back().own;
  const std::size_t before = own.size();
  if (!AppendFrame(m, own)) {
    broken_ = true;
    return false;
  }
  if (IsNumbered(m.op)) StampNumber(own.data() + before, own.size() - before, number_);
  size_ += own.size() - before;
  return true;
}

void Outbox::Add(const uint8_t *data, std::size_t size, bool stamp) {
  if (size == 0) return;
  if (segments_.empty() || segments_.back().shared) {
    segments_.emplace_back();
    segments_.back().own.swap(spare_);
    spare_.clear();
  }
  std::vector<uint8_t> &own = segments_.back().own;
  const std::size_t before = own.size();
  own.insert(own.end(), data, data + size);
  if (stamp) Stamp(own.data() + before, size);
  size_ += size;
}

void Outbox::Add(SharedFrames frames) {
  if (!frames || frames->empty()) return;
  Segment s;
  s.shared = std::move(frames);
  for (int i = 0; i < 4; ++i)
    s.number[i] = static_cast<uint8_t>(number_ >> (8 * i));
  size_ += s.shared->size();
  segments_.push_back(std::move(s));
}

std::size_t Outbox::Pieces(Piece *pieces, std::size_t max) const {
  std::size_t n = 0;
  for (const Segment &s : segments_) {
    if (n == max) break;
    if (!s.shared) {
      if (s.start < s.own.size()) pieces[n++] = {s.own.data() + s.start, s.own.size() - s.start};
      continue;
    }
    // Each frame's number field comes from the segment's number, the rest from the frames.
    const uint8_t *data = s.shared->data();
    const std::size_t size = s.shared->size();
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

void Outbox::Taken(std::size_t size) {
  size_ -= size;
  while (size > 0 || (!segments_.empty() && segments_.front().start == segments_.front().Size())) {
    Segment &s = segments_.front();
    const std::size_t left = s.Size() - s.start;
    if (size < left) {
      s.start += size;
      return;
    }
    size -= left;
    if (!s.shared && s.own.capacity() <= kKeptCapacity && spare_.capacity() == 0) {
      s.own.clear();
      spare_.swap(s.own);
    }
    segments_.pop_front();
  }
}

void Outbox::Clear() {
  segments_.clear();
  size_ = 0;
  broken_ = false;
  std::vector<uint8_t>().swap(spare_);
}

} // namespace icqproto
