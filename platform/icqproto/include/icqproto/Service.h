// What a server answers to each request, one method per request (docs/protocol.md,
// "Requests"), and the one dispatcher that turns a request into its reply, so that every
// server builds replies of the same shapes. No I/O.
#pragma once

#include "icqproto/ListParts.h"
#include "icqproto/Message.h"
#include "icqproto/Outbox.h"

#include <ICQAPIData.h>

#include <cstdint>
#include <string>
#include <vector>

namespace icqproto {

// What a server's sessions (icqproto/Session.h) ask of it: the answer to each request, and
// what to make of a subscription.
class Responder {
public:
  virtual ~Responder() = default;

  // Adds the answer to request, one of the requests, to out; true when the call succeeded.
  // A server that keeps encoded answers, or must take a lock around its state, does that here.
  virtual bool Respond(const Message &request, Outbox &out) = 0;
  // A notifications connection's Subscribe, with the API version and the numbers it asks
  // for: false fails the call, and the connection stays unsubscribed.
  virtual bool Subscribe(int32_t version, const std::vector<uint8_t> &numbers);
  // Its Unsubscribe, or the end of a subscribed connection whose peer went (gone true).
  virtual void Unsubscribe(bool gone);

protected:
  Responder() = default;
  Responder(const Responder &) = default;
  Responder &operator=(const Responder &) = default;
  Responder(Responder &&) = default;
  Responder &operator=(Responder &&) = default;
};

// Each method returns false for a call that fails; on true it has filled what its reply
// carries. The integers come checked against the request's shape, nothing more.
class Service : public Responder {
public:
  ~Service() override = default;

  virtual bool GetVersion(int32_t &version) = 0;
  virtual bool GetFullOwnerData(int32_t version, TBSICQAPI_User &owner) = 0;
  virtual bool GetFullUserData(int32_t uin, int32_t version, TBSICQAPI_User &user) = 0;
  virtual bool GetOnlineListDetails(std::vector<TBSICQAPI_User> &users) = 0;
  virtual bool GetGroupOnlineListDetails(std::vector<Group> &groups) = 0;
  virtual bool GetDockingState(int32_t &state) = 0;
  virtual bool GetOnlineListPlacement(int32_t &placement) = 0;
  virtual bool GetOnlineListType(int32_t &type) = 0;
  virtual bool GetWindowHandle(int32_t &window) = 0;
  virtual bool GetFirewallSettings(TBSICQAPI_FireWallData &data) = 0;
  virtual bool SendMessage(int32_t uin, const std::string &text) = 0;
  virtual bool SendFile(int32_t uin, const std::string &files) = 0;
  virtual bool SendExternal(int32_t uin, int32_t flag, const std::string &text1,
                            const std::string &text2) = 0;
  virtual bool SetOwnerState(int32_t state) = 0;
  virtual bool SetOwnerPhoneState(int32_t state) = 0;

  // Adds the answer to request through the methods above, as Answer below makes it.
  bool Respond(const Message &request, Outbox &out) override;

protected:
  Service() = default;
  Service(const Service &) = default;
  Service &operator=(const Service &) = default;
  Service(Service &&) = default;
  Service &operator=(Service &&) = default;
};

// Answers request, one of the requests (GetVersion to SetOwnerPhoneState), through service:
// each message of the answer goes to send in order, a Reply, or for a list too long for one
// frame its ReplyPart messages and then a Reply (see ListParts.h); a request of no other kind
// gets a failed Reply. The messages carry number 0: the server writes the request's number
// into the frames it sends (StampNumber).
void Answer(Service &service, const Message &request, const MessageSink &send);

} // namespace icqproto
