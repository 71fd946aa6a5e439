// What the simulated client answers to each request of the library, from its state. No I/O:
// the server hands requests in and sends what comes out.
#pragma once

#include "State.h"

#include <icqproto/Message.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace icqsim {

class Service {
public:
  using Send = std::function<void(const icqproto::Message &)>;
  // Frames already encoded, shared by every connection that is sending them.
  using Frames = std::shared_ptr<const std::vector<uint8_t>>;
  using SendFrames = std::function<void(const Frames &)>;

  explicit Service(State &state) : state_(state) {}

  // True for the ops that are requests of the calls connection.
  static bool IsRequest(icqproto::Op op);

  // Answers request, passing each message of the answer to send in order: a Reply, or for a
  // list too long for one frame ReplyPart messages and then a Reply that carries only the
  // result. Every message fits one frame. Prints the actions it is asked to do. With
  // sendFrames, the answer to a list request goes to it instead, as all its frames encoded
  // together; they are kept and handed out again until the state's contacts or groups change.
  void Answer(const icqproto::Message &request, const Send &send,
              const SendFrames &sendFrames = nullptr);

private:
  struct Kept {
    uint64_t changes = 0;
    Frames frames; // null until the first request
  };

  // The frames of a list answer as build sends them, kept in kept while the state stays as it
  // is; null when one of them does not fit a frame.
  const Frames &Encoded(Kept &kept, void (Service::*build)(const Send &));

  // The online contacts, in one reply or in parts.
  void SendOnlineList(const Send &send);
  void SendGroupList(const Send &send);

  State &state_;
  icqproto::Message reply_;
  Kept online_, groups_;
};

} // namespace icqsim
