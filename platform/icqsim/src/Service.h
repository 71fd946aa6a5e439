// What the simulated client answers to each request of the library, from its state. No I/O:
// the server hands requests in and sends what comes out.
#pragma once

#include "State.h"

#include <icqproto/Message.h>

#include <functional>

namespace icqsim {

class Service {
public:
  using Send = std::function<void(const icqproto::Message &)>;

  explicit Service(State &state) : state_(state) {}

  // True for the ops that are requests of the calls connection.
  static bool IsRequest(icqproto::Op op);

  // Answers request, passing each message of the answer to send in order: a Reply, or for a
  // list too long for one frame ReplyPart messages and then a Reply that carries only the
  // result. Every message fits one frame. Prints the actions it is asked to do.
  void Answer(const icqproto::Message &request, const Send &send);

private:
  // The online contacts, in one reply or in parts.
  void SendOnlineList(const Send &send);
  void SendGroupList(const Send &send);

  State &state_;
  icqproto::Message reply_;
};

} // namespace icqsim
