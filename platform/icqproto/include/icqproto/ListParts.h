// How the answer to a list request travels: in one Reply when it fits a frame; else in ReplyPart
// messages, each filled to the frame's bound, and a closing Reply that carries only the result.
// A group too long for what is left of a part goes on in the next, which says so.
#pragma once

#include "Message.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace icqproto {

using MessageSink = std::function<void(const Message &)>;

// What records may fill in a frame that carries one integer besides them.
std::size_t RecordBudget();

// Passes the answer that carries users, or groups, to send, message by message. budget bounds
// the records of each message; tests make it small to see the splitting.
void SplitUserList(std::vector<TBSICQAPI_User> users, const MessageSink &send,
                   std::size_t budget = RecordBudget());
void SplitGroupList(std::vector<Group> groups, const MessageSink &send,
                    std::size_t budget = RecordBudget());

// Appends to out the frames of a successful answer that carries users, the same bytes as
// SplitUserList's messages encoded one after another with number 0, for records kept
// elsewhere: each is copied once, from where it is, into the frame.
void AppendUserList(const std::vector<const TBSICQAPI_User *> &users, std::vector<uint8_t> &out,
                    std::size_t budget = RecordBudget());

} // namespace icqproto
