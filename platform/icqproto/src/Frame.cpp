#include "icqproto/Frame.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace icqproto {

namespace {

constexpr std::size_t kUserSize = sizeof(TBSICQAPI_User);
constexpr std::size_t kGroupNameSize = sizeof(Group::name);

void PutU32(std::vector<uint8_t> &out, uint32_t v) {
  uint8_t b[4];
  StoreU32(b, v);
  out.insert(out.end(), b, b + 4);
}

void PutBytes(std::vector<uint8_t> &out, const void *data, std::size_t size) {
  const auto *p = static_cast<const uint8_t *>(data);
  out.insert(out.end(), p, p + size);
}

// Reads the fields of a payload in order; every read checks what is left first, so no count
// from the wire is trusted before the bytes behind it are known to be there.
class Reader {
public:
  // Borrows the payload, which must outlive the reader.
  Reader(const uint8_t *data, std::size_t size) : p_(data), left_(size) {}

  bool U8(uint8_t &v) {
    if (left_ < 1) return false;
    v = *p_++;
    --left_;
    return true;
  }
  bool U32(uint32_t &v) {
    if (left_ < 4) return false;
    v = LoadU32(p_);
    p_ += 4;
    left_ -= 4;
    return true;
  }
  bool Bytes(void *dst, std::size_t n) {
    // A zero-length read returns before memcpy, since dst may be the null data() of an empty
    // vector.
    if (n == 0) return true;
    if (left_ < n) return false;
    std::memcpy(dst, p_, n);
    p_ += n;
    left_ -= n;
    return true;
  }
  // The next n bytes, which the caller has made sure are there, and moves past them.
  const uint8_t *Skip(std::size_t n) {
    const uint8_t *at = p_;
    p_ += n;
    left_ -= n;
    return at;
  }
  // Divides rather than multiplies, so that a huge count cannot overflow into a small size. each
  // must not be zero.
  bool Fits(std::size_t count, std::size_t each) const { return count <= left_ / each; }
  std::size_t Left() const { return left_; }

private:
  const uint8_t *p_;
  std::size_t left_;
};

// Records in a payload, each read out as a value: a vector is filled from them in one pass,
// with no zero-filling first and no alignment assumed of the payload.
class RecordIterator {
public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = TBSICQAPI_User;
  using difference_type = std::ptrdiff_t;
  using pointer = const TBSICQAPI_User *;
  using reference = TBSICQAPI_User;

  RecordIterator() = default;
  explicit RecordIterator(const uint8_t *p) : p_(p) {}
  // Returns a copy made with memcpy, because a record may start at any address in the payload and
  // a direct cast could read misaligned.
  TBSICQAPI_User operator*() const {
    TBSICQAPI_User u;
    std::memcpy(&u, p_, kUserSize);
    return u;
  }
  RecordIterator &operator++() {
    p_ += kUserSize;
    return *this;
  }
  RecordIterator operator++(int) {
    RecordIterator before = *this;
    p_ += kUserSize;
    return before;
  }
  bool operator==(const RecordIterator &other) const { return p_ == other.p_; }

private:
  const uint8_t *p_ = nullptr;
};

bool ReadUsers(Reader &r, std::vector<TBSICQAPI_User> &users) {
  uint32_t n;
  if (!r.U32(n) || !r.Fits(n, kUserSize)) return false;
  if (n == 0) return true; // users is empty already
  const uint8_t *records = r.Skip(n * kUserSize);
  users.assign(RecordIterator(records), RecordIterator(records + n * kUserSize));
  return true;
}

void PutUsers(std::vector<uint8_t> &out, const std::vector<TBSICQAPI_User> &users) {
  PutU32(out, static_cast<uint32_t>(users.size()));
  if (!users.empty()) PutBytes(out, users.data(), users.size() * kUserSize);
}

} // namespace

const char *StatusName(Status s) {
  switch (s) {
  case Status::Ok:
    return "ok";
  case Status::NeedMore:
    return "incomplete frame";
  case Status::Oversized:
    return "frame too large";
  case Status::Empty:
    return "empty frame";
  case Status::Truncated:
    return "truncated frame";
  case Status::TrailingBytes:
    return "trailing bytes";
  case Status::UnknownOp:
    return "unknown message";
  case Status::BadShape:
    return "malformed message";
  case Status::TextWithZero:
    return "text with a zero byte";
  }
  return "?";
}

bool AppendFrame(const Message &m, std::vector<uint8_t> &out) {
  return AppendFrame(m, m.number, out);
}

bool AppendFrame(const Message &m, uint32_t number, std::vector<uint8_t> &out) {
  if (!HasValidShape(m)) return false;
  const bool numbered = IsNumbered(m.op);
  // The size first, so that the frame is refused before anything is written, and the buffer
  // grows at most once.
  std::size_t payload = 1 + (numbered ? 4 : 0) + 1 + 4 * m.ints.size() + 1 + 4 + 4 + 4;
  for (const std::string &t : m.texts) {
    if (t.find('\0') != std::string::npos) return false;
    payload += 4 + t.size();
  }
  payload += m.users.size() * kUserSize;
  for (const Group &g : m.groups)
    payload += kGroupNameSize + 4 + g.users.size() * kUserSize;
  payload += m.bytes.size();
  if (payload > kMaxPayload) return false;
  const std::size_t need = out.size() + kHeaderSize + payload;
  // Grown as a vector grows, so that frames appended one after another cost no copy each.
  if (out.capacity() < need) out.reserve(std::max(need, 2 * out.capacity()));

  // What comes before the texts fits a small buffer whatever the message: written there and
  // appended at once.
  uint8_t head[kHeaderSize + 1 + 4 + 1 + std::size_t{4} * 255 + 1];
  uint8_t *p = head;
  auto put = [&p](uint32_t v) {
    StoreU32(p, v);
    p += 4;
  };
  put(static_cast<uint32_t>(payload));
  *p++ = static_cast<uint8_t>(m.op);
  if (numbered) put(number);
  *p++ = static_cast<uint8_t>(m.ints.size());
  for (int32_t v : m.ints)
    put(static_cast<uint32_t>(v));
  *p++ = static_cast<uint8_t>(m.texts.size());
  if (m.texts.empty() && m.users.empty() && m.groups.empty() && m.bytes.empty()) {
    // Most messages: three zero counts close them.
    put(0);
    put(0);
    put(0);
    out.insert(out.end(), head, p);
    return true;
  }
  out.insert(out.end(), head, p);
  for (const std::string &t : m.texts) {
    PutU32(out, static_cast<uint32_t>(t.size()));
    if (!t.empty()) PutBytes(out, t.data(), t.size());
  }
  PutUsers(out, m.users);
  PutU32(out, static_cast<uint32_t>(m.groups.size()));
  for (const Group &g : m.groups) {
    PutBytes(out, g.name, kGroupNameSize);
    PutUsers(out, g.users);
  }
  PutU32(out, static_cast<uint32_t>(m.bytes.size()));
  if (!m.bytes.empty()) PutBytes(out, m.bytes.data(), m.bytes.size());
  return true;
}

// A refused message gives an empty vector, which no real frame can be, as each has at least its
// header.
std::vector<uint8_t> EncodeFrame(const Message &m) {
  std::vector<uint8_t> out;
  AppendFrame(m, out);
  return out;
}

// Each byte is widened to unsigned before the shift; as a plain int, a top byte of 0x80 or more
// would be shifted into the sign bit. The bytes 01 02 00 00 give 1 + 2 * 256 = 513.
uint32_t LoadU32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void StoreU32(uint8_t *p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

std::size_t UserCountOffset(uint8_t ints) {
  return kIntCountOffset + 1 + 4 * std::size_t{ints} + 1;
}

void StampNumber(uint8_t *data, std::size_t size, uint32_t number) {
  std::size_t at = 0;
  while (size - at >= kHeaderSize + kIntCountOffset) {
    const std::size_t length = LoadU32(data + at);
    if (length >= kIntCountOffset && IsNumbered(static_cast<Op>(data[at + kHeaderSize])))
      StoreU32(data + at + kHeaderSize + kNumberOffset, number);
    if (length > size - at - kHeaderSize) break;
    at += kHeaderSize + length;
  }
}

// data must hold at least kHeaderSize bytes. length is set even when the result is Oversized.
Status ReadHeader(const uint8_t *data, uint32_t &length) {
  length = LoadU32(data);
  return length > kMaxPayload ? Status::Oversized : Status::Ok;
}

Status DecodePayload(const uint8_t *data, std::size_t size, Message &m) {
  if (size == 0) return Status::Empty;
  if (size > kMaxPayload) return Status::Oversized;
  Reader r(data, size);
  uint8_t op = 0;
  r.U8(op);
  if (!ShapeOf(op)) return Status::UnknownOp;
  // Cleared rather than replaced, so that a message decoded into again and again keeps its
  // storage: large replies then cost no fresh pages.
  m.op = static_cast<Op>(op);
  m.number = 0;
  if (IsNumbered(m.op) && !r.U32(m.number)) return Status::Truncated;
  m.ints.clear();
  m.texts.clear();
  m.users.clear();
  m.groups.clear();
  m.bytes.clear();

  uint8_t n;
  if (!r.U8(n)) return Status::Truncated;
  m.ints.resize(n);
  for (int32_t &v : m.ints) {
    uint32_t u;
    if (!r.U32(u)) return Status::Truncated;
    v = static_cast<int32_t>(u);
  }

  if (!r.U8(n)) return Status::Truncated;
  if (n > 0) m.texts.resize(n);
  for (std::string &t : m.texts) {
    uint32_t len;
    if (!r.U32(len) || !r.Fits(len, 1)) return Status::Truncated;
    t.resize(len);
    r.Bytes(t.data(), len);
    if (t.find('\0') != std::string::npos) return Status::TextWithZero;
  }

  if (!ReadUsers(r, m.users)) return Status::Truncated;

  uint32_t groups;
  // Each group takes at least its name and its member count.
  if (!r.U32(groups) || !r.Fits(groups, kGroupNameSize + 4)) return Status::Truncated;
  if (groups > 0) m.groups.resize(groups);
  for (Group &g : m.groups)
    if (!r.Bytes(g.name, kGroupNameSize) || !ReadUsers(r, g.users)) return Status::Truncated;

  uint32_t bytes;
  if (!r.U32(bytes) || !r.Fits(bytes, 1)) return Status::Truncated;
  if (bytes > 0) {
    m.bytes.resize(bytes);
    r.Bytes(m.bytes.data(), bytes);
  }

  if (r.Left() != 0) return Status::TrailingBytes;
  return HasValidShape(m) ? Status::Ok : Status::BadShape;
}

// Meant for a buffer that fills bit by bit: NeedMore asks for a retry with more bytes. For a
// length of 10, 12 bytes give NeedMore, while 14 or more decode and set consumed to 14. consumed
// stays 0 on every failure.
Status DecodeFrame(const uint8_t *data, std::size_t size, Message &m, std::size_t &consumed) {
  consumed = 0;
  if (size < kHeaderSize) return Status::NeedMore;
  uint32_t length;
  if (ReadHeader(data, length) != Status::Ok) return Status::Oversized;
  // The subtraction cannot wrap, because size was checked against kHeaderSize above.
  if (size - kHeaderSize < length) return Status::NeedMore;
  Status s = DecodePayload(data + kHeaderSize, length, m);
  if (s == Status::Ok) consumed = kHeaderSize + length;
  return s;
}

} // namespace icqproto
