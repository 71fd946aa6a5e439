// What the simulated client answers to each request of the library, from its state. No I/O:
// the server hands requests in and sends what comes out.
#pragma once

#include "State.h"

#include <icqproto/Message.h>
#include <icqproto/Service.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace icqsim {

class Service final : public icqproto::Service {
public:
  using Send = std::function<void(const icqproto::Message &)>;
  // Frames already encoded, shared by every connection that is sending them.
  using Frames = icqproto::SharedFrames;
  using SendFrames = std::function<void(const Frames &)>;

  explicit Service(State &state) : state_(state) {}

  // Answers request as icqproto::Answer does, but a call the state says to fail fails (and
  // says so). Prints the actions it is asked to do. With sendFrames, the answer to a list
  // request goes to it instead, as all its frames encoded together; they are kept and handed
  // out again until the state's contacts or groups change.
  void Answer(const icqproto::Message &request, const Send &send,
              const SendFrames &sendFrames = nullptr);

  // What a server's sessions call, on any thread: under Mutex(), with the kept frames of
  // list answers, and a call the state says to fail failing.
  bool Respond(const icqproto::Message &request, icqproto::Outbox &out) override;
  // Says the numbers it is on for, or that a RegisterNotify fails as the state asks.
  bool Subscribe(int32_t version, const std::vector<uint8_t> &numbers) override;
  void Unsubscribe(bool gone) override;
  // Held while the state is read or changed: by each answer, and by the console's commands.
  std::mutex &Mutex() { return mutex_; }

  // The requests, from the state.
  bool GetVersion(int32_t &version) override;
  bool GetFullOwnerData(int32_t version, TBSICQAPI_User &owner) override;
  bool GetFullUserData(int32_t uin, int32_t version, TBSICQAPI_User &user) override;
  bool GetOnlineListDetails(std::vector<TBSICQAPI_User> &users) override;
  bool GetGroupOnlineListDetails(std::vector<icqproto::Group> &groups) override;
  bool GetDockingState(int32_t &state) override;
  bool GetOnlineListPlacement(int32_t &placement) override;
  bool GetOnlineListType(int32_t &type) override;
  bool GetWindowHandle(int32_t &window) override;
  bool GetFirewallSettings(TBSICQAPI_FireWallData &data) override;
  bool SendMessage(int32_t uin, const std::string &text) override;
  bool SendFile(int32_t uin, const std::string &files) override;
  bool SendExternal(int32_t uin, int32_t flag, const std::string &text1,
                    const std::string &text2) override;
  bool SetOwnerState(int32_t state) override;
  bool SetOwnerPhoneState(int32_t state) override;

private:
  struct Kept {
    uint64_t changes = 0;
    Frames frames; // null until the first request
  };

  // Whether the state says to fail a call of op; says so when it does.
  bool FailsAsAsked(icqproto::Op op) const;
  // The kept frames of the answer to request when it is a list request whose answer fits
  // frames; null otherwise.
  const Frames *KeptAnswer(const icqproto::Message &request);
  // The frames of the answer to a list request, kept in kept while the state stays as it is;
  // null when one of them does not fit a frame.
  const Frames &Encoded(Kept &kept, const icqproto::Message &request);
  // Says what is sent, to uin, when uin is the owner or a contact; false otherwise.
  bool Sends(const char *what, int32_t uin, const std::string &line);

  State &state_;
  std::mutex mutex_;
  Kept online_, groups_;
};

} // namespace icqsim
