// SPDX-License-Identifier: GPL-2.0-or-later
// The library's requests, answered from the account through the protocol's one dispatcher
// (icqproto/Service.h): each request a method of its own.
#include "Bridge.h"
#include "Text.h"

#include <icqproto/Frame.h>
#include <icqproto/Service.h>

#include <algorithm>

namespace icqbridge {

class Bridge::Requests final : public icqproto::Service {
public:
  explicit Requests(Bridge &bridge) : b_(bridge) {}

  bool GetVersion(int32_t &version) override {
    version = b_.config_.apiVersion;
    return true;
  }
  bool GetFullOwnerData(int32_t, TBSICQAPI_User &owner) override {
    owner = b_.OwnerRecord();
    return true;
  }
  bool GetFullUserData(int32_t uin, int32_t, TBSICQAPI_User &user) override {
    if (uin != b_.ownerUin_) return b_.ContactRecord(uin, user);
    user = b_.OwnerRecord();
    return true;
  }
  bool GetOnlineListDetails(std::vector<TBSICQAPI_User> &users) override {
    if (b_.Connected()) users = b_.OnlineList();
    return true;
  }
  bool GetGroupOnlineListDetails(std::vector<icqproto::Group> &groups) override {
    groups = b_.GroupList();
    return true;
  }
  bool GetDockingState(int32_t &state) override {
    state = b_.config_.docking;
    return true;
  }
  bool GetOnlineListPlacement(int32_t &placement) override {
    placement = b_.config_.placement;
    return true;
  }
  bool GetOnlineListType(int32_t &type) override {
    type = b_.config_.listType;
    return true;
  }
  bool GetWindowHandle(int32_t &window) override {
    window = static_cast<int32_t>(b_.config_.window);
    return true;
  }
  bool GetFirewallSettings(TBSICQAPI_FireWallData &data) override {
    std::copy(b_.config_.firewall.begin(), b_.config_.firewall.end(), data.Data);
    return true;
  }
  bool SendMessage(int32_t uin, const std::string &text) override {
    const bool ok = b_.SendMessage(uin, text);
    b_.Say("message to " + std::to_string(uin) + ": " + Quote(text) + (ok ? "" : " (not sent)"));
    return ok;
  }
  bool SendFile(int32_t uin, const std::string &files) override {
    const bool ok = b_.SendFiles(uin, files);
    b_.Say("file to " + std::to_string(uin) + ": " + Quote(files) + (ok ? "" : " (not sent)"));
    return ok;
  }
  bool SendExternal(int32_t uin, int32_t, const std::string &, const std::string &) override {
    // No IM network has the client's external requests.
    b_.Say("external to " + std::to_string(uin) + ": not supported");
    return false;
  }
  bool SetOwnerState(int32_t state) override {
    const bool ok = b_.SetOwnerState(state);
    b_.Say("owner state: " + std::to_string(state) + (ok ? "" : " (no such state)"));
    return ok;
  }
  bool SetOwnerPhoneState(int32_t) override {
    b_.Say("owner phone state: not supported");
    return false;
  }

private:
  Bridge &b_;
};

void Bridge::Answer(const icqproto::Message &request, std::vector<uint8_t> &out) {
  Requests requests(*this);
  icqproto::Answer(requests, request,
                   [&](const icqproto::Message &m) { icqproto::AppendFrame(m, out); });
}

} // namespace icqbridge
