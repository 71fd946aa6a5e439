// Any bytes from a peer: decoding never reads outside them, and whatever decodes encodes back
// to the very same bytes, so nothing a peer sends is silently changed in transit.
#include "FuzzTarget.h"

#include <ICQAPINotifications.h>
#include <icqproto/Frame.h>

#include <algorithm>
#include <cstring>

using namespace icqproto;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  // Copied so that the sanitizers see the exact end of the input.
  std::vector<uint8_t> input(data, data + size);
  Message m;
  std::size_t consumed = 0;
  Status status = DecodeFrame(input.data(), input.size(), m, consumed);
  if (status == Status::Ok) {
    FUZZ_CHECK(consumed >= kHeaderSize && consumed <= input.size());
    FUZZ_CHECK(HasValidShape(m));
    std::vector<uint8_t> again = EncodeFrame(m);
    FUZZ_CHECK(again.size() == consumed);
    FUZZ_CHECK(std::memcmp(again.data(), input.data(), consumed) == 0);
    // Every proper prefix of a whole frame asks for more, and never decodes.
    for (std::size_t cut : {std::size_t{0}, consumed / 2, consumed - 1}) {
      Message partial;
      std::size_t used = 0;
      FUZZ_CHECK(DecodeFrame(input.data(), cut, partial, used) == Status::NeedMore);
    }
  } else if (status == Status::NeedMore) {
    uint32_t length = 0;
    FUZZ_CHECK(size < kHeaderSize ||
               (ReadHeader(input.data(), length) == Status::Ok && size < kHeaderSize + length));
  }
  return 0;
}

std::vector<std::vector<uint8_t>> FuzzSeeds() {
  std::vector<std::vector<uint8_t>> seeds;
  TBSICQAPI_User user{};
  user.UIN = 1234;
  std::memcpy(user.Nickname, "Nick", 4);
  for (const Shape &shape : Shapes()) {
    Message m;
    m.op = shape.op;
    m.ints.assign(shape.maxInts, 1);
    m.texts.assign(shape.maxTexts, "text");
    if (shape.op == Op::Notify) {
      m.ints = {ICQAPINotify_FileReceived, static_cast<int32_t>(ArgKind::Text), 0};
      m.texts = {"photo.jpg"};
    }
    if (shape.users) m.users = {user, user};
    if (shape.groups) {
      Group g;
      std::memcpy(g.name, "Friends", 7);
      g.users = {user};
      m.groups = {g, Group{}};
    }
    m.bytes.assign(std::min<uint32_t>(shape.maxBytes, 8), 5);
    std::vector<uint8_t> frame;
    if (AppendFrame(m, frame)) seeds.push_back(frame);
  }
  return seeds;
}
