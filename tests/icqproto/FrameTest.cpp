// The frame module alone: every message survives a round trip, and every malformed form is
// refused with its reason.
#include <ICQAPINotifications.h>
#include <icqproto/Frame.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>

using namespace icqproto;

namespace {

TBSICQAPI_User User(int32_t uin) {
  TBSICQAPI_User u;
  // Every byte set, gap included, so that a round trip shows the record travels whole.
  std::memset(&u, 0x41 + (uin % 20), sizeof(u));
  u.UIN = uin;
  std::memcpy(u.Nickname, "FullWidthNickname20!", 20);
  return u;
}

// One message of each kind, with every field its kind may carry.
std::vector<Message> OneOfEach() {
  std::vector<Message> all;
  for (const Shape &s : Shapes()) {
    Message m;
    m.op = s.op;
    if (IsNumbered(m.op)) m.number = 0x81020304u + static_cast<uint32_t>(m.op);
    for (int i = 0; i < s.maxInts; ++i)
      m.ints.push_back(i == 0 ? -123456789 : 0x7fffffff - i);
    for (int i = 0; i < s.maxTexts; ++i)
      m.texts.push_back(i == 0 ? "first text \xe9\x01" : "");
    if (s.users) m.users = {User(1), User(2), User(-3)};
    if (s.groups) {
      Group g;
      std::memset(g.name, 'G', sizeof(g.name));
      g.users = {User(7)};
      m.groups = {g, Group{}};
    }
    for (uint32_t i = 0; i < s.maxBytes && i < 64; ++i)
      m.bytes.push_back(static_cast<uint8_t>(255 - i));
    if (m.op == Op::Notify) {
      m.ints = {ICQAPINotify_FileReceived, static_cast<int32_t>(ArgKind::Text), 0};
      m.texts = {"file.txt"};
    }
    all.push_back(m);
  }
  return all;
}

void ExpectSame(const Message &a, const Message &b) {
  EXPECT_EQ(a.op, b.op);
  EXPECT_EQ(a.number, b.number);
  EXPECT_EQ(a.ints, b.ints);
  EXPECT_EQ(a.texts, b.texts);
  ASSERT_EQ(a.users.size(), b.users.size());
  for (std::size_t i = 0; i < a.users.size(); ++i)
    EXPECT_EQ(0, std::memcmp(&a.users[i], &b.users[i], sizeof(TBSICQAPI_User)));
  ASSERT_EQ(a.groups.size(), b.groups.size());
  for (std::size_t i = 0; i < a.groups.size(); ++i) {
    EXPECT_EQ(0, std::memcmp(a.groups[i].name, b.groups[i].name, sizeof(Group::name)));
    ASSERT_EQ(a.groups[i].users.size(), b.groups[i].users.size());
    for (std::size_t j = 0; j < a.groups[i].users.size(); ++j)
      EXPECT_EQ(0,
                std::memcmp(&a.groups[i].users[j], &b.groups[i].users[j], sizeof(TBSICQAPI_User)));
  }
  EXPECT_EQ(a.bytes, b.bytes);
}

std::vector<uint8_t> Payload(std::vector<uint8_t> frame) {
  frame.erase(frame.begin(), frame.begin() + kHeaderSize);
  return frame;
}

std::vector<uint8_t> WithHeader(const std::vector<uint8_t> &payload) {
  uint32_t n = static_cast<uint32_t>(payload.size());
  std::vector<uint8_t> f(kHeaderSize + payload.size());
  for (std::size_t i = 0; i < kHeaderSize; ++i)
    f[i] = static_cast<uint8_t>(n >> (8 * i));
  std::copy(payload.begin(), payload.end(), f.begin() + kHeaderSize);
  return f;
}

Status Decode(const std::vector<uint8_t> &frame) {
  Message m;
  std::size_t used;
  return DecodeFrame(frame.data(), frame.size(), m, used);
}

} // namespace

TEST(Frame, ShapesAreInOpOrderAndFoundByTheirOp) {
  for (std::size_t i = 0; i < Shapes().size(); ++i) {
    const Shape &s = Shapes()[i];
    EXPECT_EQ(i + 1, static_cast<std::size_t>(s.op)) << s.name;
    EXPECT_EQ(&s, ShapeOf(s.op)) << s.name;
  }
  EXPECT_EQ(nullptr, ShapeOf(uint8_t{0}));
  EXPECT_EQ(nullptr, ShapeOf(static_cast<uint8_t>(Shapes().size() + 1)));
}

TEST(Frame, EveryMessageSurvivesARoundTrip) {
  for (const Message &m : OneOfEach()) {
    SCOPED_TRACE(ShapeOf(m.op)->name);
    std::vector<uint8_t> frame = EncodeFrame(m);
    ASSERT_FALSE(frame.empty());
    Message back;
    std::size_t used = 0;
    ASSERT_EQ(Status::Ok, DecodeFrame(frame.data(), frame.size(), back, used));
    EXPECT_EQ(frame.size(), used);
    ExpectSame(m, back);
  }
}

TEST(Frame, HeaderIsLittleEndianPayloadLength) {
  Message reply = MakeReply(true, 0x01020304);
  reply.number = 0x0a0b0c0d;
  std::vector<uint8_t> frame = EncodeFrame(reply);
  uint32_t length;
  ASSERT_EQ(Status::Ok, ReadHeader(frame.data(), length));
  EXPECT_EQ(frame.size() - kHeaderSize, length);
  EXPECT_EQ(length & 0xff, frame[0]);
  // The number follows the op, then the count and the integers, all little-endian: 04 03 02 01
  // after the result.
  EXPECT_EQ(0x0d, frame[kHeaderSize + kNumberOffset]);
  EXPECT_EQ(0x0a, frame[kHeaderSize + kNumberOffset + 3]);
  EXPECT_EQ(2, frame[kHeaderSize + kIntCountOffset]);
  EXPECT_EQ(0x04, frame[kHeaderSize + kIntCountOffset + 1 + 4]);
  EXPECT_EQ(0x01, frame[kHeaderSize + kIntCountOffset + 1 + 7]);
}

TEST(Frame, BackToBackFramesDecodeOneAtATime) {
  std::vector<uint8_t> buf;
  ASSERT_TRUE(AppendFrame(MakeHello(Role::Calls), buf));
  ASSERT_TRUE(AppendFrame(MakeReply(false), buf));
  Message m;
  std::size_t used;
  ASSERT_EQ(Status::Ok, DecodeFrame(buf.data(), buf.size(), m, used));
  EXPECT_EQ(Op::Hello, m.op);
  EXPECT_EQ(MakeHello(Role::Calls).ints, m.ints);
  ASSERT_EQ(Status::Ok, DecodeFrame(buf.data() + used, buf.size() - used, m, used));
  EXPECT_EQ(Op::Reply, m.op);
  EXPECT_EQ(std::vector<int32_t>{0}, m.ints);
}

TEST(Frame, EveryIncompleteFrameAsksForMore) {
  std::vector<uint8_t> frame = EncodeFrame(OneOfEach()[static_cast<int>(Op::Reply) - 1]);
  for (std::size_t n = 0; n < frame.size(); ++n)
    ASSERT_EQ(Status::NeedMore, Decode(std::vector<uint8_t>(frame.begin(), frame.begin() + n)))
        << "prefix of " << n << " bytes";
}

TEST(Frame, EveryCutPayloadIsRefused) {
  for (const Message &m : OneOfEach()) {
    std::vector<uint8_t> payload = Payload(EncodeFrame(m));
    for (std::size_t n = 0; n < payload.size(); ++n) {
      Message out;
      Status s = DecodePayload(payload.data(), n, out);
      ASSERT_NE(Status::Ok, s) << ShapeOf(m.op)->name << " cut to " << n << " bytes";
    }
  }
}

struct Malformed {
  const char *name;
  std::vector<uint8_t> frame;
  Status expected;
};

void PrintTo(const Malformed &m, std::ostream *os) {
  *os << m.name;
}

class MalformedFrame : public testing::TestWithParam<Malformed> {};

TEST_P(MalformedFrame, IsRefusedWithItsReason) {
  EXPECT_EQ(GetParam().expected, Decode(GetParam().frame)) << GetParam().name;
}

namespace {

std::vector<uint8_t> Op8(uint8_t op) {
  return {op, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
}

// A GetVersion payload: op, number, no ints, no texts, no users, no groups, no bytes.
const std::vector<uint8_t> GetVersionPayload = Op8(static_cast<uint8_t>(Op::GetVersion));

std::vector<uint8_t> Patched(std::vector<uint8_t> payload, std::size_t at,
                             std::vector<uint8_t> bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i)
    payload[at + i] = bytes[i];
  return WithHeader(payload);
}

std::vector<uint8_t> SendMessageWithText(const std::string &text) {
  std::vector<uint8_t> p = {static_cast<uint8_t>(Op::SendMessage), 7, 0, 0, 0, 1, 5, 0, 0, 0, 1};
  p.insert(p.end(), {static_cast<uint8_t>(text.size()), 0, 0, 0});
  p.insert(p.end(), text.begin(), text.end());
  p.insert(p.end(), 12, 0);
  return WithHeader(p);
}

std::vector<uint8_t> RequestWithUser() {
  std::vector<uint8_t> p = {
      static_cast<uint8_t>(Op::GetDockingState), 7, 0, 0, 0, 0, 0, 1, 0, 0, 0};
  p.insert(p.end(), sizeof(TBSICQAPI_User), 0x20);
  p.insert(p.end(), 8, 0);
  return WithHeader(p);
}

std::vector<uint8_t> NotifyFrame(int32_t number, ArgKind kind, bool withText) {
  Message m;
  m.op = Op::Notify;
  m.ints = {number, static_cast<int32_t>(kind), 1};
  if (withText) m.texts = {"t"};
  // Encode a shape the encoder would refuse by building the bytes by hand.
  std::vector<uint8_t> p = {static_cast<uint8_t>(Op::Notify), 7, 0, 0, 0, 3};
  for (int32_t v : m.ints)
    for (int i = 0; i < 4; ++i)
      p.push_back(static_cast<uint8_t>(v >> (8 * i)));
  p.push_back(withText ? 1 : 0);
  if (withText) p.insert(p.end(), {1, 0, 0, 0, 't'});
  for (int i = 0; i < 12; ++i)
    p.push_back(0);
  return WithHeader(p);
}

} // namespace

INSTANTIATE_TEST_SUITE_P(
    Frame, MalformedFrame,
    testing::Values(
        Malformed{"empty payload", {0, 0, 0, 0}, Status::Empty},
        Malformed{"length above the bound", {0xff, 0xff, 0xff, 0xff}, Status::Oversized},
        Malformed{"length one above the bound", {0x01, 0x00, 0x80, 0x00}, Status::Oversized},
        Malformed{"op zero", WithHeader(Op8(0)), Status::UnknownOp},
        Malformed{"op past the last", WithHeader(Op8(200)), Status::UnknownOp},
        Malformed{"trailing byte",
                  [] {
                    auto p = GetVersionPayload;
                    p.push_back(0);
                    return WithHeader(p);
                  }(),
                  Status::TrailingBytes},
        Malformed{"number cut short", WithHeader({static_cast<uint8_t>(Op::GetVersion), 1, 0}),
                  Status::Truncated},
        Malformed{"integer where none belongs", Patched(GetVersionPayload, 5, {1}),
                  Status::Truncated},
        Malformed{"user count without users",
                  Patched(GetVersionPayload, 7, {0xff, 0xff, 0xff, 0xff}), Status::Truncated},
        Malformed{"group count without groups",
                  Patched(GetVersionPayload, 11, {0xff, 0xff, 0xff, 0x0f}), Status::Truncated},
        Malformed{"byte count without bytes",
                  Patched(GetVersionPayload, 15, {0x00, 0x00, 0x01, 0x00}), Status::Truncated},
        Malformed{"text with a zero byte", SendMessageWithText(std::string("a\0b", 3)),
                  Status::TextWithZero},
        Malformed{"request without its integer",
                  [] {
                    auto p = Op8(static_cast<uint8_t>(Op::SetOwnerState));
                    return WithHeader(p);
                  }(),
                  Status::BadShape},
        Malformed{"users on a request", RequestWithUser(), Status::BadShape},
        Malformed{"notification 0 with a text", NotifyFrame(0, ArgKind::Text, true),
                  Status::BadShape},
        Malformed{"text notification without text", NotifyFrame(8, ArgKind::Text, false),
                  Status::BadShape},
        Malformed{"notification of no kind", NotifyFrame(9, static_cast<ArgKind>(7), false),
                  Status::BadShape}),
    [](const testing::TestParamInfo<Malformed> &info) {
      std::string name;
      for (const char *c = info.param.name; *c; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
      return name;
    });

TEST(Frame, EncoderRefusesWhatTheDecoderWouldRefuse) {
  Message noInt;
  noInt.op = Op::SetOwnerState;
  EXPECT_TRUE(EncodeFrame(noInt).empty());

  Message zero;
  zero.op = Op::SendMessage;
  zero.ints = {1};
  zero.texts = {std::string("a\0b", 3)};
  EXPECT_TRUE(EncodeFrame(zero).empty());

  Message huge = MakeReply(true);
  huge.users.resize(kMaxPayload / sizeof(TBSICQAPI_User) + 1);
  std::vector<uint8_t> out = {9};
  EXPECT_FALSE(AppendFrame(huge, out));
  EXPECT_EQ(std::vector<uint8_t>{9}, out);
}

TEST(Frame, UnknownNotificationNumbersKeepTheirSendersKind) {
  EXPECT_EQ(Status::Ok, Decode(NotifyFrame(7, ArgKind::Integer, false)));
  EXPECT_EQ(Status::Ok, Decode(NotifyFrame(42, ArgKind::Text, true)));
  EXPECT_EQ(Status::Ok, Decode(NotifyFrame(6, ArgKind::Handle, false)));
}

TEST(Frame, StampNumberNumbersEveryNumberedFrameAndLeavesTheGreetingAlone) {
  std::vector<uint8_t> frames;
  Message part;
  part.op = Op::ReplyPart;
  part.ints = {0};
  part.users = {User(1)};
  ASSERT_TRUE(AppendFrame(MakeHello(Role::Notifications), frames));
  ASSERT_TRUE(AppendFrame(part, frames));
  ASSERT_TRUE(AppendFrame(MakeReply(true), frames));
  const std::vector<uint8_t> before = frames;
  StampNumber(frames.data(), frames.size(), 0x11223344);
  Message m;
  std::size_t used, at = 0;
  const Op expected[] = {Op::Hello, Op::ReplyPart, Op::Reply};
  for (Op op : expected) {
    ASSERT_EQ(Status::Ok, DecodeFrame(frames.data() + at, frames.size() - at, m, used));
    EXPECT_EQ(op, m.op);
    EXPECT_EQ(IsNumbered(op) ? 0x11223344u : 0u, m.number);
    at += used;
  }
  EXPECT_EQ(frames.size(), at);
  // Only the number fields changed: four bytes in each of the two numbered frames.
  std::size_t changed = 0;
  for (std::size_t i = 0; i < frames.size(); ++i)
    changed += frames[i] != before[i];
  EXPECT_EQ(8u, changed);
}

TEST(Frame, ReplyPartCarriesItsFlagAndRecordsOnly) {
  Message part;
  part.op = Op::ReplyPart;
  part.ints = {1};
  Group g;
  std::memcpy(g.name, "Large", 5);
  g.users = {User(4), User(5)};
  part.groups = {g};
  Message back;
  std::size_t used;
  std::vector<uint8_t> frame = EncodeFrame(part);
  ASSERT_EQ(Status::Ok, DecodeFrame(frame.data(), frame.size(), back, used));
  ExpectSame(part, back);

  // One integer exactly, no texts, no bytes: refused when encoding and when decoding, here
  // by turning replies that carry them into parts.
  for (Message wrong : {MakeReply(true, 7), [] {
                          Message m = MakeReply(true);
                          m.bytes = {1, 2, 3};
                          return m;
                        }()}) {
    std::vector<uint8_t> f = EncodeFrame(wrong);
    ASSERT_FALSE(f.empty());
    f[kHeaderSize] = static_cast<uint8_t>(Op::ReplyPart);
    EXPECT_EQ(Status::BadShape, Decode(f));
    wrong.op = Op::ReplyPart;
    EXPECT_TRUE(EncodeFrame(wrong).empty());
  }
  Message noFlag;
  noFlag.op = Op::ReplyPart;
  EXPECT_TRUE(EncodeFrame(noFlag).empty());

  // A part holds as many records as a reply does, and not one more.
  Message full;
  full.op = Op::ReplyPart;
  full.ints = {0};
  full.users.resize((kMaxPayload - (EncodeFrame(full).size() - kHeaderSize)) /
                    sizeof(TBSICQAPI_User));
  EXPECT_EQ(13706u, full.users.size());
  EXPECT_FALSE(EncodeFrame(full).empty());
  full.users.emplace_back();
  EXPECT_TRUE(EncodeFrame(full).empty());
}
