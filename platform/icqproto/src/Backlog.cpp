/*
 * Holds notifications until they can be sent, within bounds on files, users and bytes. Add either
 * queues an item or folds it into one already held, and Encode drains the queue from the front
 * into frames. Both rely on running numbers: an item's number is first_ plus its position plus 1,
 * so it stays valid while earlier items leave, and 0 in latest_ means none is held.
 */
#include "icqproto/Backlog.h"

#include "icqproto/Frame.h"

#include <ICQAPINotifications.h>

namespace icqproto {

bool Backlog::Add(int32_t number, ArgKind kind, int32_t value, const std::string &text,
                  uint32_t sequence) {
  if (number < 0 || static_cast<std::size_t>(number) >= latest_.size()) return false;
  uint64_t &latest = latest_[static_cast<std::size_t>(number)];
  const std::size_t cost = Cost(text);
  // Each received file keeps an entry of its own; folding two together would lose one.
  if (number == ICQAPINotify_FileReceived) {
    if (files_ == kMaxFiles || bytes_ + cost > kMaxBytes) return false;
    ++files_;
  } else if (number == ICQAPINotify_OnlineFullUserDataChange) {
    if (auto held = users_.find(value); held != users_.end()) {
      // A repeat for the same user keeps its place and text and takes only the new sequence. With
      // first_ at 10, number 14 is position 3.
      items_[static_cast<std::size_t>(held->second - 1 - first_)].sequence = sequence;
      return true;
    }
    if (users_.size() == kMaxUsers || bytes_ + cost > kMaxBytes) return false;
    users_.emplace(value, first_ + items_.size() + 1);
  } else if (latest != 0) {
    // Held items are numbered from first_ up, so the offset is below items_.size().
    Item &held = items_[static_cast<std::size_t>(latest - 1 - first_)];
    // The old text's cost is taken off first, so a replacement is measured by what it would leave
    // held.
    if (bytes_ - Cost(held.text) + cost > kMaxBytes) return false;
    bytes_ = bytes_ - Cost(held.text) + cost;
    held.kind = kind;
    held.value = value;
    held.text = text;
    held.sequence = sequence;
    return true;
  } else {
    if (bytes_ + cost > kMaxBytes) return false;
    latest = first_ + items_.size() + 1;
  }
  bytes_ += cost;
  items_.push_back({number, kind, value, text, sequence});
  return true;
}

void Backlog::Encode(std::vector<uint8_t> &out, std::size_t limit, bool numbered) {
  // The limit is tested before each frame, so the last one may run past it.
  while (!items_.empty() && out.size() < limit) {
    Item &item = items_.front();
    message_.op = Op::Notify;
    message_.number = numbered ? item.sequence : 0;
    message_.ints = {item.number, static_cast<int32_t>(item.kind), item.value};
    message_.texts.clear();
    // Cost needs the text, so this comes before the move below empties it.
    bytes_ -= Cost(item.text);
    if (item.kind == ArgKind::Text) message_.texts.push_back(std::move(item.text));
    // Notify encoded the same notification before holding it, so this cannot fail.
    icqproto::AppendFrame(message_, out);
    if (item.number == ICQAPINotify_FileReceived)
      --files_;
    else if (item.number == ICQAPINotify_OnlineFullUserDataChange)
      users_.erase(item.value);
    else
      latest_[static_cast<std::size_t>(item.number)] = 0; // Add took only numbers in range
    items_.pop_front();
    ++first_;
  }
}

std::string Backlog::Bounds() {
  return std::to_string(kMaxFiles) + " files, " + std::to_string(kMaxUsers) + " users or " +
         std::to_string(kMaxBytes >> 20) + " MiB";
}

} // namespace icqproto
