// SPDX-License-Identifier: GPL-2.0-or-later
// Files: offers taken on the owner's terms into the download folder, their bytes counted
// against the limit, the application told of each file once it is whole on disk, and what
// became of the files sent reported.
#include "Bridge.h"

#include "DownloadName.h"
#include "PurpleGlue.h"
#include "Text.h"

#include <ICQAPINotifications.h>
#include <icqproto/Frame.h>

#include <purple.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace icqbridge {

using icqproto::ArgKind;

namespace {

// Refuses an offer from inside its file-recv-request signal: the sender is told (XMPP's
// "forbidden"), and libpurple, finding the transfer cancelled, drops it. A protocol's denial
// ends its side of the transfer (libjabber frees its data there, as libpurple's own refusal
// expects), so its cancel function, which libpurple would call next, must not run on it.
void Decline(PurpleXfer *xfer) {
  if (xfer->ops.request_denied) {
    xfer->ops.request_denied(xfer);
    xfer->ops.cancel_recv = nullptr;
  }
  xfer->status = PURPLE_XFER_STATUS_CANCEL_LOCAL;
}

struct FileNotice {
  Bridge *bridge;
  std::string path;
  int32_t uin;
};

} // namespace

void Bridge::OnFileRecvRequest(PurpleXfer *xfer, Bridge *self) {
  if (!self->Ours(purple_xfer_get_account(xfer))) return;
  const char *offered = purple_xfer_get_filename(xfer);
  const char *remote = purple_xfer_get_remote_user(xfer);
  std::string sender = Normalized(self->account_, remote ? remote : "");
  sender = sender.substr(0, sender.find('/'));
  FileOffer offer;
  offer.fromContact = !sender.empty() && purple_find_buddy(self->account_, sender.c_str());
  offer.size = static_cast<uint64_t>(purple_xfer_get_size(xfer));
  if (const auto why = self->config_.files.Refuse(offer, FreeBytes(self->config_.downloadDir))) {
    self->Say("file offered by " + std::string(remote ? remote : "") + ": " +
              Quote(offered ? offered : "") + " refused: " + *why);
    Decline(xfer);
    return;
  }
  const std::string name = DownloadName(self->config_.downloadDir, offered ? offered : "");
  const std::string path = self->config_.downloadDir + "/" + name;
  // Made now, so that another transfer cannot take the same name before this one starts.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    self->SayError(path + ": cannot receive a file there: " + std::strerror(errno));
    Decline(xfer);
    return;
  }
  ::close(fd);
  self->reserved_.insert(path);
  // Marks the transfer as one whose bytes OnFileProgress counts.
  xfer->ui_data = self;
  // With a name set here libpurple asks nobody; the transfer is accepted once libpurple is
  // done with the offer.
  purple_xfer_set_local_filename(xfer, path.c_str());
  purple_xfer_ref(xfer);
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto *x = static_cast<PurpleXfer *>(data);
        if (purple_xfer_get_status(x) == PURPLE_XFER_STATUS_UNKNOWN ||
            purple_xfer_get_status(x) == PURPLE_XFER_STATUS_NOT_STARTED)
          purple_xfer_request_accepted(x, purple_xfer_get_local_filename(x));
        return G_SOURCE_REMOVE;
      },
      xfer, [](gpointer data) { purple_xfer_unref(static_cast<PurpleXfer *>(data)); });
  self->Say("file offered by " + std::string(purple_xfer_get_remote_user(xfer)) + ": " +
            Quote(offered ? offered : "") + " to " + Quote(path));
}

void Bridge::OnFileProgress(PurpleXfer *xfer, double) {
  auto *self = static_cast<Bridge *>(xfer->ui_data);
  if (!self || purple_xfer_get_type(xfer) != PURPLE_XFER_RECEIVE) return;
  const auto why = self->config_.files.RefuseArrived(purple_xfer_get_bytes_sent(xfer));
  if (!why) return;
  // Stopped once, when the loop is back: libpurple is still inside the transfer here.
  xfer->ui_data = nullptr;
  self->Say("file from " + std::string(purple_xfer_get_remote_user(xfer)) + " refused: " + *why);
  purple_xfer_ref(xfer);
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto *x = static_cast<PurpleXfer *>(data);
        if (!purple_xfer_is_completed(x) && !purple_xfer_is_canceled(x))
          purple_xfer_cancel_local(x);
        return G_SOURCE_REMOVE;
      },
      xfer, [](gpointer data) { purple_xfer_unref(static_cast<PurpleXfer *>(data)); });
}

void Bridge::OnFileRecvComplete(PurpleXfer *xfer, Bridge *self) {
  if (!self->Ours(purple_xfer_get_account(xfer))) return;
  const char *local = purple_xfer_get_local_filename(xfer);
  if (!local) return;
  std::string from = Normalized(self->account_, purple_xfer_get_remote_user(xfer));
  from = from.substr(0, from.find('/'));
  // libpurple closes the file only after this signal: the notification waits until the
  // loop is back, when the file is whole on disk.
  auto *notice = new FileNotice{self, local, self->uins_->Find(from)};
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto *n = static_cast<FileNotice *>(data);
        n->bridge->reserved_.erase(n->path);
        n->bridge->Say("file received from " + std::to_string(n->uin) + ": " + Quote(n->path));
        n->bridge->server_->Notify(ICQAPINotify_FileReceived, ArgKind::Text, 0,
                                   ToCodePage(n->path));
        return G_SOURCE_REMOVE;
      },
      notice, [](gpointer data) { delete static_cast<FileNotice *>(data); });
}

void Bridge::OnFileRecvCancel(PurpleXfer *xfer, Bridge *self) {
  if (!self->Ours(purple_xfer_get_account(xfer))) return;
  const char *local = purple_xfer_get_local_filename(xfer);
  if (!local || !self->reserved_.erase(local)) return;
  // What came of a transfer that did not finish is no file.
  ::unlink(local);
  self->Say("file from " + std::string(purple_xfer_get_remote_user(xfer)) + " cancelled");
}

void Bridge::OnFileSendDone(PurpleXfer *xfer, Bridge *self) {
  if (!self->Ours(purple_xfer_get_account(xfer))) return;
  const char *local = purple_xfer_get_local_filename(xfer);
  self->Say(std::string(purple_xfer_is_completed(xfer) ? "file sent to " : "file not sent to ") +
            purple_xfer_get_remote_user(xfer) + ": " + Quote(local ? local : ""));
}

} // namespace icqbridge
