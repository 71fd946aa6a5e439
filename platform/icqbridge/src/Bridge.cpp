// SPDX-License-Identifier: GPL-2.0-or-later
// The bridge's life: the number table and the socket opened, libpurple started, the account
// signed on, the loop run until a stop signal, and all of it put away again.
#include "Bridge.h"

#include "BlistAppend.h"
#include "PurpleGlue.h"

#include <icqproto/Frame.h>

#include <glib-unix.h>

#include <csignal>
#include <cstdio>
#include <unistd.h>

#ifndef ICQBRIDGE_VERSION
#define ICQBRIDGE_VERSION "0"
#endif

namespace icqbridge {

using icqproto::Message;

// Stores its arguments. The number table, the server and libpurple are set up in Run, where a
// failure can be told through the exit status.
Bridge::Bridge(Config config, std::string socketPath, bool debug)
    : config_(std::move(config)), socketPath_(std::move(socketPath)), debug_(debug) {}

// Run does not release the loop itself. It may also have given up before making one, hence the
// test.
Bridge::~Bridge() {
  if (loop_) g_main_loop_unref(loop_);
}

namespace {

// What the bridge printed in a round of the loop is written out when the round is over, before
// the loop waits again: one write for the round, so that a burst (a sign-on's thousands of
// contacts) does not cost a write per line, and answers do not wait for one.
gint PollAfterOutput(GPollFD *fds, guint count, gint timeout) {
  std::fflush(stdout);
  return g_poll(fds, count, timeout);
}

} // namespace

void Bridge::Say(const std::string &line) const {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  // Before the loop runs, nothing else would write it out.
  if (!loop_) std::fflush(stdout);
}

void Bridge::SayError(const std::string &line) const {
  std::fprintf(stderr, "icqbridge: %s\n", line.c_str());
  std::fflush(stderr);
}

int Bridge::Run() {
  try {
    uins_ = std::make_unique<UinTable>(config_.dataDir + "/uins.json", config_.firstUin);
  } catch (const UinTableError &e) {
    SayError(e.what());
    return kExitFailure;
  }
  server_ = std::make_unique<ProtocolServer>(
      socketPath_, [this](const Message &m, std::vector<uint8_t> &out) { Answer(m, out); },
      [this](const std::string &line) { Say(line); });
  server_->SetServerInfo({"icqbridge", ICQBRIDGE_VERSION, config_.user, config_.protocol});
  std::string error;
  if (!server_->Listen(error)) {
    SayError(error);
    return kExitFailure;
  }
  loop_ = g_main_loop_new(nullptr, FALSE);
  g_main_context_set_poll_func(nullptr, &PollAfterOutput);
  stopSources_[0] = g_unix_signal_add(SIGINT, &Bridge::OnStopSignal, this);
  stopSources_[1] = g_unix_signal_add(SIGTERM, &Bridge::OnStopSignal, this);
  ::signal(SIGPIPE, SIG_IGN);
  if (!StartLibpurple(config_, debug_, &Bridge::OnFileProgress, error)) {
    SayError(error);
    return kExitFailure;
  }
  if (RemoveSavedBuddyList(config_))
    Say("icqbridge: removed " + config_.dataDir +
        "/purple/blist.xml: the buddy list is the server's roster, kept in memory only");
  SetUpAccount();
  ConnectSignals();
  ownerName_ = Normalized(account_, config_.user.c_str());
  // The owner's number is on disk before any application can ask for it.
  ownerUin_ = uins_->NumberOf(ownerName_);
  if (!uins_->Save(error)) {
    SayError(error);
    return kExitFailure;
  }
  lastSave_ = g_get_monotonic_time();
  vcardRequests_ = std::make_unique<VCardRequests>(ownerName_);
  Say("icqbridge: listening on " + server_->Path());
  // From here on the account and its numbers are in place: a long roster's parse answers the
  // requests that only read between its buddies (ProtocolServer::ServeReads says why that is
  // sound), not after the whole of it.
  SetAfterEachBuddy([this] { server_->ServeReads(); });
  Connect();
  g_main_loop_run(loop_);
  SetAfterEachBuddy({});

  if (reconnectSource_) g_source_remove(reconnectSource_);
  if (flushSource_) g_source_remove(flushSource_);
  if (saveSource_) g_source_remove(saveSource_);
  if (vcardSource_) g_source_remove(vcardSource_);
  for (unsigned &s : stopSources_)
    if (s) g_source_remove(s);
  for (const std::string &path : reserved_)
    ::unlink(path.c_str());
  server_.reset();
  purple_signals_disconnect_by_handle(this);
  purple_core_quit();
  std::string saveError;
  if (!uins_->Save(saveError)) SayError(saveError);
  return exitStatus_;
}

gboolean Bridge::OnStopSignal(gpointer data) {
  auto *self = static_cast<Bridge *>(data);
  g_main_loop_quit(self->loop_);
  return G_SOURCE_CONTINUE;
}

} // namespace icqbridge
