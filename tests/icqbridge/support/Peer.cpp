/*
 * Drives a separate peer program through lines of text: methods write escaped commands to it and
 * wait for the report lines that answer them. Everything read goes through WaitFor, which hands
 * back the first line that matches and queues the others in pending_, so reports can be awaited in
 * another order than they came. Roster and error lines also update roster_ and lastError_ when
 * they are first read, whoever is waiting. A line that has been returned is gone, so waiting twice
 * for the same thing needs two reports.
 */
#include "Peer.h"

#include "LineText.h"

#include <algorithm>

namespace bridgetest {

namespace {

// A line shorter than the prefix simply compares unequal.
bool StartsWith(const std::string &line, const std::string &prefix) {
  return line.compare(0, prefix.size(), prefix) == 0;
}

// Whether a reported JID is jid itself or, for a bare jid, one of its resources.
bool SameJid(const std::string &reported, const std::string &jid) {
  // The slash is added before comparing, so "bo@localhost" matches "bo@localhost/peer" but not a
  // longer host name that begins the same way. A jid with a resource has to match exactly.
  return reported == jid || (jid.find('/') == std::string::npos && StartsWith(reported, jid + "/"));
}

// Splits first and unescapes afterwards: the \s in "W\sx" must not be taken for a separator.
std::vector<std::string> Words(const std::string &line, std::size_t max = 0) {
  std::vector<std::string> w = SplitWords(line, max);
  for (std::string &word : w)
    word = Unescape(word);
  return w;
}

} // namespace

// Returns only once the program has reported that it is ready, and throws if that takes more than
// 10 seconds. Nothing connects to the server yet.
Peer::Peer(const Prosody &server)
    : server_(server), process_(PEER_PATH, {}, testsupport::ChildProcess::Stderr::Captured) {
  if (!process_.WaitForLine("ready", 10s)) throw std::runtime_error("icqbridge_peer did not start");
}

// Skipped after an explicit SignOff. The limit applies to the report and to the exit separately,
// so a program that hangs costs about 4 seconds at most.
Peer::~Peer() {
  if (!signedOff_) SignOff(2s);
}

// The line goes out as given, so callers must escape their words and text first.
void Peer::Command(const std::string &line) {
  process_.Send(line);
}

std::optional<std::string> Peer::WaitFor(const std::function<bool(const std::string &)> &match,
                                         std::chrono::milliseconds timeout) {
  // Applied once to each line, as it is read. Lines from pending_ have been through it already and
  // are only matched; running an old roster line again could undo a newer one.
  auto taken = [&](const std::string &line) {
    // Kept until the next error line: a later success does not clear it. "error " is 6 characters,
    // so "error signon x" leaves "signon x".
    if (StartsWith(line, "error ")) lastError_ = line.substr(6);
    if (StartsWith(line, "roster ")) ReadRoster(line);
    return match(line);
  };
  // Older lines are tried first, in the order they came, so an earlier report can satisfy a wait
  // that starts later.
  for (auto it = pending_.begin(); it != pending_.end(); ++it)
    if (match(*it)) {
      std::string line = *it;
      pending_.erase(it);
      return line;
    }
  // Fixed once, so a stream of unrelated lines cannot stretch the wait.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // A deadline already passed becomes a zero wait, which still takes a line that is ready.
    // Roster relies on this to empty the input without blocking.
    std::optional<std::string> line = process_.ReadLine(std::max(left, 0ms));
    if (!line) return std::nullopt;
    if (taken(*line)) return line;
    pending_.push_back(*line);
  }
}

std::optional<std::string> Peer::WaitForPrefix(const std::string &prefix,
                                               std::chrono::milliseconds timeout) {
  return WaitFor([&](const std::string &line) { return StartsWith(line, prefix); }, timeout);
}

// Reads "roster bo@localhost both Bo Friends Work" as jid, subscription, name and then one group
// per word. An empty name is written \- and still fills its place; a line with fewer than four
// words is ignored.
void Peer::ReadRoster(const std::string &line) {
  std::vector<std::string> w = Words(line);
  if (w.size() < 4) return;
  RosterItem item{w[1], w[2], w[3], std::vector<std::string>(w.begin() + 4, w.end())};
  // The old entry is dropped before the new one is added, so a repeated push replaces it and a jid
  // appears once. For "remove" nothing is added back.
  roster_.erase(std::remove_if(roster_.begin(), roster_.end(),
                               [&](const RosterItem &r) { return r.jid == item.jid; }),
                roster_.end());
  if (item.subscription != "remove") roster_.push_back(item);
}

// False means a refusal or a timeout; only a refusal leaves a new LastError. The same program can
// be asked again afterwards.
bool Peer::SignOn(const std::string &user, const std::string &password, const std::string &resource,
                  std::chrono::milliseconds timeout) {
  Command("signon " + server_.Address() + " " + EscapeWord(server_.Jid(user)) + " " +
          EscapeWord(password) + " " + EscapeWord(resource));
  std::optional<std::string> line = WaitFor(
      [](const std::string &l) {
        return StartsWith(l, "signed-on ") || StartsWith(l, "error signon ");
      },
      timeout);
  if (!line || !StartsWith(*line, "signed-on ")) return false;
  // "signed-on " is 10 characters; what follows is the full JID with the resource in use.
  fullJid_ = Unescape(line->substr(10));
  // From here on the destructor has a session to end.
  signedOff_ = false;
  return true;
}

// A matcher that accepts nothing makes WaitFor read all that is ready. Those lines stay in
// pending_, so a later wait can still find them.
std::vector<Peer::RosterItem> Peer::Roster() {
  // Reads whatever pushes have come by now, without waiting for more.
  WaitFor([](const std::string &) { return false; }, 0ms);
  return roster_;
}

// An empty status is left off altogether, and WaitForPresence then returns an empty string at the
// other end.
void Peer::SetPresence(const std::string &show, const std::string &status) {
  Command("presence " + EscapeWord(show) + (status.empty() ? "" : " " + EscapeText(status)));
}

void Peer::SendMessage(const std::string &jid, const std::string &text) {
  Command("send " + EscapeWord(jid) + " " + EscapeText(text));
}

bool Peer::PublishVCard(const VCard &card, std::chrono::milliseconds timeout) {
  std::vector<std::pair<std::string, std::string>> fields;
  // Empty values are skipped, so a field not set is absent from the card, not present and blank.
  auto add = [&](const char *path, const std::string &value) {
    if (!value.empty()) fields.emplace_back(path, value);
  };
  add("FN", card.fullName);
  add("NICKNAME", card.nickname);
  add("N/GIVEN", card.given);
  add("N/FAMILY", card.family);
  add("EMAIL/USERID", card.email);
  add("URL", card.homePage);
  add("BDAY", card.birthday);
  add("TEL/NUMBER", card.phone);
  add("ADR/LOCALITY", card.city);
  add("ADR/REGION", card.state);
  add("ADR/CTRY", card.country);
  return PublishVCard(fields, {}, timeout);
}

// The fields and raw XML are sent first and vcard-publish last, which is the one command whose
// success is awaited. Paths go out unescaped, so they must contain no spaces.
bool Peer::PublishVCard(const std::vector<std::pair<std::string, std::string>> &fields,
                        const std::string &rawXml, std::chrono::milliseconds timeout) {
  for (const auto &[path, value] : fields)
    Command("vcard " + path + " " + EscapeText(value));
  if (!rawXml.empty()) Command("vcard-xml " + rawXml);
  Command("vcard-publish");
  std::optional<std::string> line = WaitFor(
      [](const std::string &l) {
        // The prefix "error vcard" has no space after it, so it also catches errors that name
        // vcard-xml or vcard-publish.
        return l == "vcard-set" || StartsWith(l, "error vcard") || StartsWith(l, "error not");
      },
      timeout);
  return line && *line == "vcard-set";
}

// Collects one report per field until the end line for the same jid. A card without fields gives
// an empty list, whereas an error or timeout gives nullopt and drops what was collected.
std::optional<std::vector<std::pair<std::string, std::string>>>
Peer::FetchVCard(const std::string &jid, std::chrono::milliseconds timeout) {
  Command("get-vcard " + EscapeText(jid));
  std::vector<std::pair<std::string, std::string>> fields;
  std::string of = "vcard-of " + EscapeWord(jid) + " ", end = "vcard-end " + EscapeWord(jid);
  // One deadline covers the whole card, not each field.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    std::optional<std::string> line = WaitFor(
        [&](const std::string &l) {
          return StartsWith(l, of) || l == end || StartsWith(l, "error get-vcard ");
        },
        std::max(left, 0ms));
    if (!line || StartsWith(*line, "error ")) return std::nullopt;
    if (*line == end) return fields;
    // Two parts at most, so the value keeps its spaces: "ADR/LOCALITY Lisboa & Porto" gives that
    // path and "Lisboa & Porto".
    std::vector<std::string> w = SplitWords(line->substr(of.size()), 2);
    fields.emplace_back(w.empty() ? "" : w[0], w.size() > 1 ? Unescape(w[1]) : "");
  }
}

bool Peer::AddRosterEntry(const std::string &jid, const std::string &name,
                          const std::vector<std::string> &groups,
                          std::chrono::milliseconds timeout) {
  std::string line = "roster-add " + EscapeWord(jid) + " " + EscapeWord(name);
  for (const std::string &g : groups)
    line += " " + EscapeWord(g);
  Command(line);
  std::optional<std::string> answer = WaitFor(
      [&](const std::string &l) {
        // The jid is part of the expected line, so a confirmation for another contact stays
        // queued.
        return l == "roster-set " + EscapeWord(jid) || StartsWith(l, "error roster-add ");
      },
      timeout);
  return answer && StartsWith(*answer, "roster-set ");
}

// Confirmed by the same roster-set line as an addition. The roster push is a separate line, and
// that is what removes the entry from roster_.
bool Peer::RemoveRosterEntry(const std::string &jid, std::chrono::milliseconds timeout) {
  Command("roster-remove " + EscapeWord(jid));
  std::optional<std::string> answer = WaitFor(
      [&](const std::string &l) {
        return l == "roster-set " + EscapeWord(jid) || StartsWith(l, "error roster-remove ");
      },
      timeout);
  return answer && StartsWith(*answer, "roster-set ");
}

void Peer::Subscribe(const std::string &jid) {
  Command("subscribe " + EscapeText(jid));
}

// Reports that come before "synced" are read on the way: roster changes are applied and the lines
// are queued for later waits.
bool Peer::Sync(std::chrono::milliseconds timeout) {
  Command("sync");
  return WaitFor([](const std::string &l) { return l == "synced"; }, timeout).has_value();
}

void Peer::SendRaw(const std::string &xml) {
  Command("raw " + xml);
}

// Splitting into three keeps the text's own spaces, even leading ones. An empty message gives an
// empty string, and only a timeout gives nullopt.
std::optional<std::string> Peer::WaitForMessage(const std::string &jid,
                                                std::chrono::milliseconds timeout) {
  std::optional<std::string> line = WaitFor(
      [&](const std::string &l) {
        if (!StartsWith(l, "message ")) return false;
        std::vector<std::string> w = SplitWords(l, 3);
        return w.size() >= 2 && SameJid(Unescape(w[1]), jid);
      },
      timeout);
  if (!line) return std::nullopt;
  std::vector<std::string> w = SplitWords(*line, 3);
  return w.size() > 2 ? Unescape(w[2]) : std::string();
}

// Both the jid and the show must match. A presence passed over stays queued, so a later call may
// return it although the contact has changed since.
std::optional<std::string> Peer::WaitForPresence(const std::string &jid, const std::string &show,
                                                 std::chrono::milliseconds timeout) {
  std::optional<std::string> line = WaitFor(
      [&](const std::string &l) {
        if (!StartsWith(l, "presence ")) return false;
        std::vector<std::string> w = SplitWords(l, 4);
        return w.size() >= 3 && SameJid(Unescape(w[1]), jid) && Unescape(w[2]) == show;
      },
      timeout);
  if (!line) return std::nullopt;
  std::vector<std::string> w = SplitWords(*line, 4);
  return w.size() > 3 ? Unescape(w[3]) : std::string();
}

void Peer::ReceiveFilesInto(const std::string &folder) {
  Command("receive-into " + EscapeText(folder));
}

// Whichever outcome comes first ends the wait. A failed transfer uses up its error line and
// returns nullopt, with the reason in lastError_.
std::optional<std::string> Peer::WaitForFile(std::chrono::milliseconds timeout) {
  std::optional<std::string> line = WaitFor(
      [](const std::string &l) {
        return StartsWith(l, "file-received ") || StartsWith(l, "error file ");
      },
      timeout);
  if (!line || !StartsWith(*line, "file-received ")) return std::nullopt;
  std::vector<std::string> w = Words(*line);
  return w.size() > 2 ? std::optional<std::string>(w[2]) : std::nullopt;
}

bool Peer::SendFile(const std::string &jid, const std::string &path, const std::string &name,
                    std::chrono::milliseconds timeout) {
  Command("sendfile " + EscapeWord(jid) + " " + EscapeWord(path) +
          (name.empty() ? "" : " " + EscapeWord(name)));
  std::optional<std::string> line = WaitFor(
      [](const std::string &l) {
        return StartsWith(l, "file-sent ") || StartsWith(l, "error sendfile ");
      },
      timeout);
  // Replaces any older error, so that LastError describes this call when no answer came.
  if (!line) lastError_ = "sendfile: no answer in time";
  return line && StartsWith(*line, "file-sent ");
}

bool Peer::SignOff(std::chrono::milliseconds timeout) {
  // Set before anything can fail, so the destructor does not try a second time.
  signedOff_ = true;
  try {
    Command("quit");
  } catch (const std::exception &) {
    // The program has gone already.
  }
  bool said = WaitFor([](const std::string &l) { return l == "signed-off"; }, timeout).has_value();
  // The exit is waited for even when the report never came, because it stands first in the
  // condition. Success needs both.
  return process_.WaitForExit(timeout) && said;
}

} // namespace bridgetest
