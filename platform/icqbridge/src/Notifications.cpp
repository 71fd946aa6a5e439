// SPDX-License-Identifier: GPL-2.0-or-later
// The notifications to the applications, held together while a burst of changes lasts (the
// sign-on's) and sent in one round of the loop afterwards, each number they name on disk first.
#include "Bridge.h"

#include <ICQAPINotifications.h>
#include <icqproto/Frame.h>

#include <algorithm>

namespace icqbridge {

using icqproto::ArgKind;

namespace {

// libpurple reports the roster, the presences and the vCards of a sign-on as a burst of
// changes. Until the burst is over (nothing new for kQuietMicros), at most kSettleMicros after
// signing on, what comes goes out as one notification of each kind.
constexpr gint64 kSettleMicros = gint64{2000} * 1000;
constexpr gint64 kQuietMicros = gint64{100} * 1000;

} // namespace

void Bridge::BurstBegins() {
  settleUntil_ = g_get_monotonic_time() + kSettleMicros;
}

void Bridge::ListChanged(bool signedOn) {
  listPending_ = true;
  listSignedOn_ = listSignedOn_ || signedOn;
  ScheduleFlush();
}

void Bridge::UserChanged(int32_t uin) {
  if (!uin) return;
  if (std::find(usersPending_.begin(), usersPending_.end(), uin) == usersPending_.end())
    usersPending_.push_back(uin);
  ScheduleFlush();
}

void Bridge::OwnerDataChanged() {
  ownerDataPending_ = true;
  ScheduleFlush();
}

void Bridge::ScheduleFlush() {
  const gint64 now = g_get_monotonic_time();
  if (now < settleUntil_) {
    // Each change of the burst puts the notifications off a little more.
    if (flushSource_) g_source_remove(flushSource_);
    const gint64 at = std::min(now + kQuietMicros, settleUntil_);
    flushSource_ =
        g_timeout_add(static_cast<guint>((at - now + 999) / 1000), &Bridge::OnFlush, this);
    return;
  }
  // Whatever else this round of the loop brings goes out with it.
  if (!flushSource_) flushSource_ = g_idle_add(&Bridge::OnFlush, this);
}

void Bridge::ListChangedNow(bool signedOn) {
  if (g_get_monotonic_time() < settleUntil_) return ListChanged(signedOn);
  // With whatever else of the list was waiting, and with no round of the loop for the flush.
  const bool anySignedOn = listSignedOn_ || signedOn;
  listPending_ = listSignedOn_ = false;
  server_->Notify(ICQAPINotify_OnlineListChange, ArgKind::Integer, anySignedOn ? 1 : 0);
}

gboolean Bridge::OnFlush(gpointer data) {
  auto *self = static_cast<Bridge *>(data);
  self->flushSource_ = 0;
  // The burst of the sign-on is over: from now on each change goes out at once.
  const bool burstOver = self->settleUntil_ != 0;
  self->settleUntil_ = 0;
  // The burst's numbers are written now, and each number a notification names is on disk
  // before it leaves.
  bool unsaved = false;
  for (int32_t uin : self->usersPending_)
    unsaved = unsaved || !self->uins_->Durable(uin);
  if (unsaved || (burstOver && self->uins_->Dirty())) self->SaveNumbers();
  ProtocolServer &server = *self->server_;
  if (self->ownerPending_)
    server.Notify(ICQAPINotify_OwnerChange, ArgKind::Integer, self->ownerUin_);
  if (self->ownerDataPending_)
    server.Notify(ICQAPINotify_OwnerFullUserDataChange, ArgKind::None, 0);
  if (self->listPending_)
    server.Notify(ICQAPINotify_OnlineListChange, ArgKind::Integer, self->listSignedOn_ ? 1 : 0);
  std::vector<int32_t> unheld;
  for (int32_t uin : self->usersPending_)
    if (self->uins_->Durable(uin))
      server.Notify(ICQAPINotify_OnlineFullUserDataChange, ArgKind::Integer, uin);
    else
      unheld.push_back(uin); // sent after the save that is tried again
  self->ownerPending_ = self->ownerDataPending_ = self->listPending_ = self->listSignedOn_ = false;
  self->usersPending_.swap(unheld);
  return G_SOURCE_REMOVE;
}

} // namespace icqbridge
