/*
 * Plays the client against a server on a socket and records in a report whether its answers keep
 * to the protocol. RunChecks builds a Kit, whose Run calls the groups of checks in a fixed order,
 * because early groups learn what later ones send or expect: the granted capabilities from the
 * greeting, then the API version and a UIN from the requests. A typical check opens a Peer, sends
 * frames, reads what comes back and puts the first mismatch into words, passing when there is
 * none. The checks of pushed notifications also need the Driver, which makes the server push, and
 * are skipped without one. A server that cannot be reached at the start ends the run early.
 */
#include "Checks.h"

#include "Driver.h"
#include "Peer.h"

#include <icqproto/Frame.h>
#include <icqproto/Message.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <vector>

namespace icqconform {

namespace {

using icqproto::Message;
using icqproto::Op;
using icqproto::Role;

// The sections of docs/protocol.md that the checks cite.
constexpr const char *kFraming = "Framing";
constexpr const char *kMessages = "Messages";
constexpr const char *kGreeting = "Greeting";
constexpr const char *kVersions = "Versions";
constexpr const char *kRoles = "Roles";
constexpr const char *kRequests = "Requests";
constexpr const char *kParts = "Long lists in parts";
constexpr const char *kNotifications = "Notifications";
constexpr const char *kSlow = "A slow subscriber";
constexpr const char *kLimits = "Limits and timeouts";
constexpr const char *kDropped = "When a connection is dropped";

// The notification number whose first text is a file name. The checks push one with a name of
// their own choosing as an end marker: once it is read, a reader knows how far it has come.
constexpr int32_t kFileReceived = 8;

// Whole milliseconds, cut and not rounded: 2.9996 s gives "2999 ms".
std::string Ms(std::chrono::steady_clock::duration d) {
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()) + " ms";
}

// What a successful reply to a request carries (docs/protocol.md, "Requests").
enum class Answer { Value, OneUser, Users, Groups, Firewall, Nothing };

struct RequestCase {
  Op op;
  Answer answer;
  bool changesState; // sent only with --actions
};

// The order matters, because Requests sends these from top to bottom and feeds answers forward.
// GetVersion gives the API version that GetFullOwnerData sends, and the owner's record gives the
// UIN that GetFullUserData asks about. Moved ahead of their sources, the later requests would go
// out with zeros.
const RequestCase kRequestCases[] = {
    {Op::GetVersion, Answer::Value, false},
    {Op::GetFullOwnerData, Answer::OneUser, false},
    {Op::GetFullUserData, Answer::OneUser, false},
    {Op::GetOnlineListDetails, Answer::Users, false},
    {Op::GetGroupOnlineListDetails, Answer::Groups, false},
    {Op::GetDockingState, Answer::Value, false},
    {Op::GetOnlineListPlacement, Answer::Value, false},
    {Op::GetOnlineListType, Answer::Value, false},
    {Op::GetWindowHandle, Answer::Value, false},
    {Op::GetFirewallSettings, Answer::Firewall, false},
    {Op::SendMessage, Answer::Nothing, false},
    {Op::SendFile, Answer::Nothing, false},
    {Op::SendExternal, Answer::Nothing, false},
    {Op::SetOwnerState, Answer::Nothing, true},
    {Op::SetOwnerPhoneState, Answer::Nothing, true},
};

// Why a Reply to request number is of the wrong shape for answer, or empty when it is right.
std::string ReplyProblem(const Message &m, uint32_t number, Answer answer) {
  if (m.op != Op::Reply) return "no Reply";
  if (m.number != number) return "the number " + std::to_string(m.number) + ", not the request's";
  if (m.ints[0] != 0 && m.ints[0] != 1) return "a result that is neither 0 nor 1";
  // Users or groups; the shapes below that have neither test this one flag.
  const bool records = !m.users.empty() || !m.groups.empty();
  // A refusal is a well-formed answer too, as long as it carries the 0 alone: integers {0} pass
  // for any request, {0, 5} do not. This lets the sending calls to UIN 0 pass whether the server
  // accepts or refuses them.
  if (m.ints[0] == 0)
    return m.ints.size() == 1 && !records && m.bytes.empty() ? "" : "a failure with more in it";
  // The integer counts include the result itself, so one value means two integers: {1, 7} is a
  // right answer to GetVersion, {1} is not.
  switch (answer) {
  case Answer::Value:
    return m.ints.size() == 2 && !records && m.bytes.empty() ? "" : "not exactly one value";
  case Answer::OneUser:
    return m.ints.size() == 1 && m.users.size() == 1 && m.groups.empty() && m.bytes.empty()
               ? ""
               : "not exactly one user record";
  // Users may be empty: nobody online is a right answer, and so is the closing Reply after parts,
  // which carries no records. The same holds for groups below.
  case Answer::Users:
    return m.ints.size() == 1 && m.groups.empty() && m.bytes.empty() ? "" : "not users alone";
  case Answer::Groups:
    return m.ints.size() == 1 && m.users.empty() && m.bytes.empty() ? "" : "not groups alone";
  case Answer::Firewall:
    return m.ints.size() == 1 && !records && m.bytes.size() == 64 ? "" : "not exactly 64 bytes";
  case Answer::Nothing:
    return m.ints.size() == 1 && !records && m.bytes.empty() ? "" : "more than the result";
  }
  // Reached only with a value outside the enum; the text is not empty, so the check fails instead
  // of passing unnoticed.
  return "?";
}

// A whole answer: the ReplyPart frames, if any, and the closing Reply.
struct Answered {
  // Frame only when reply holds the closing frame; with anything else reply is untouched and seen
  // says what happened.
  Got got = Got::Timeout;
  std::vector<Message> parts;
  // Payload sizes in step with parts: partSizes[i] belongs to parts[i].
  std::vector<std::size_t> partSizes;
  Message reply;
  std::string seen; // what ended it, when it is no Reply
};

// Collects ReplyPart frames until another frame comes and returns that one as the reply, whatever
// its op. The caller must therefore still test for a Reply, which ReplyProblem does first.
Answered ReadAnswer(Peer &peer) {
  Answered a;
  // The library's bounds: 2 s for a call or each part after the one before.
  for (;;) {
    Message m;
    // The 2 s start anew for each frame, so a long answer in many parts may take longer as a
    // whole.
    a.got = peer.Receive(m, 2s);
    if (a.got != Got::Frame) {
      a.seen = GotName(a.got) + (a.got == Got::Malformed ? ": " + peer.Detail() : "") +
               (a.parts.empty() ? "" : " after " + std::to_string(a.parts.size()) + " parts");
      return a;
    }
    if (m.op == Op::ReplyPart) {
      // Read right after the Receive that brought this part, before the next one is read, which
      // keeps the sizes in step with the parts.
      a.partSizes.push_back(peer.LastSize());
      a.parts.push_back(std::move(m));
      continue;
    }
    a.reply = std::move(m);
    return a;
  }
}

// Whether the text of a FileReceived names the file the driver was asked for: the name
// itself, or a path that ends in it (a server that saves files gives their path).
bool NamesFile(const std::string &text, const std::string &name) {
  if (text == name) return true;
  if (text.size() <= name.size()) return false;
  // The size test above keeps this index at 0 or more. For "/tmp/conform-1" and the name
  // "conform-1" it is 14 - 9 - 1 = 4, the last slash, so the path matches. "xconform-1" has an x
  // there and does not, which keeps a longer name with the same ending from being taken for the
  // marker.
  const char before = text[text.size() - name.size() - 1];
  return (before == '/' || before == '\\') &&
         text.compare(text.size() - name.size(), name.size(), name) == 0;
}

// The tests run from left to right: the op comes first because the integers and texts mean
// something else in other frames, and the texts are tested for being there before the first is
// read.
bool IsFile(const Message &m, const std::string &name) {
  return m.op == Op::Notify && m.ints[0] == kFileReceived && !m.texts.empty() &&
         NamesFile(m.texts[0], name);
}

// Carries what one group of checks learns over to the next, which is why the groups are methods of
// one object and their order in Run matters. It keeps references to the options and the report, so
// both must outlive it.
class Kit {
public:
  Kit(const Options &o, Report &r) : o_(o), r_(r) {}

  void Run();

private:
  bool Open(Peer &p) {
    std::string why;
    if (p.Open(o_.socket, o_.wait, why)) return true;
    // Only the first failure to connect is reported; later ones just return false, so a dead
    // server counts as one failed "connect" and not one for each check. The flag stays set for the
    // rest of the run.
    if (!unreachable_) r_.Check("connect", "Where the server listens", false, "a connection", why);
    unreachable_ = true;
    return false;
  }
  // A connection greeted for role, or false (reported once by the greeting checks).
  bool Greeted(Peer &p, Role role, uint32_t capabilities = 0, Message *welcome = nullptr) {
    if (!Open(p)) return false;
    Message w;
    // The size is tested before the third integer is read. Three integers are enough here, since
    // the exact layout is judged in Greeting.
    if (p.Hello(role, capabilities, w) != Got::Frame || w.op != Op::Welcome || w.ints.size() < 3 ||
        w.ints[2] != 1)
      return false;
    if (welcome) *welcome = w;
    return true;
  }
  // Expects the server to hang up with nothing sent once bytes are written on a connection
  // greeted for role.
  void ExpectDrop(const std::string &name, const char *section, Role role, bool subscribed,
                  const std::vector<uint8_t> &bytes, const std::string &what);
  Message Request(Op op) const;

  void Greeting();
  void Refusals();
  void Requests();
  void Pipelined();
  void Parts(Op op, const Answered &a);
  void Malformed();
  void Timeouts();
  void Subscription();
  void Backlog();

  bool Subscribe(Peer &p, const std::vector<uint8_t> &numbers, Message &reply, uint32_t number);
  // Reads notifications until the FileReceived of marker; false when it did not come.
  bool ReadUntil(Peer &p, const std::string &marker, std::vector<Message> &got, std::string &seen,
                 std::chrono::milliseconds wait);

  const Options &o_;
  Report &r_;
  Driver driver_;
  bool unreachable_ = false;
  // 0 until GetVersion is answered with a value; sent in the data requests and in each Subscribe
  // made through the method of that name.
  int32_t apiVersion_ = 0;
  // The owner's UIN, taken from the first full owner record; 0 until then, and then
  // GetFullUserData asks about UIN 0.
  int32_t someUin_ = 0;
  // The capability bits from a Welcome that passed the greeting check. It stays 0 when that check
  // failed, and the notification checks then expect no sequence numbers.
  uint32_t granted_ = 0;
  // Raised before each use, so the names in one run differ (conform-1, conform-2) and a late file
  // from one check cannot end the reading of the next.
  int marker_ = 0;
};

// Builds a request whose fields fit its op but leaves the number to the caller. Ops without a case
// here go out with no arguments.
Message Kit::Request(Op op) const {
  Message m;
  m.op = op;
  switch (op) {
  case Op::GetFullOwnerData:
    m.ints = {apiVersion_};
    break;
  case Op::GetFullUserData:
    m.ints = {someUin_, apiVersion_};
    break;
  // The sending calls go to UIN 0, which no contact has: the answer's shape is checked, and
  // nothing is sent to anybody.
  case Op::SendMessage:
    m.ints = {0};
    m.texts = {"conformance check"};
    break;
  case Op::SendFile:
    m.ints = {0};
    m.texts = {"conformance-check.txt"};
    break;
  case Op::SendExternal:
    m.ints = {0, 0};
    m.texts = {"conformance", "check"};
    break;
  case Op::SetOwnerState:
  case Op::SetOwnerPhoneState:
    m.ints = {0};
    break;
  default:
    break;
  }
  return m;
}

// Uses a fresh connection for each call, because the right outcome is that the server closes it. A
// greeting or Subscribe that fails on the way makes the check skipped, not failed: the bytes under
// test were not sent.
void Kit::ExpectDrop(const std::string &name, const char *section, Role role, bool subscribed,
                     const std::vector<uint8_t> &bytes, const std::string &what) {
  Peer p;
  if (!Greeted(p, role)) {
    r_.Skip(name, section, "no greeted connection to try it on");
    return;
  }
  if (subscribed) {
    Message reply;
    if (!Subscribe(p, {0}, reply, 5)) {
      r_.Skip(name, section, "the server refused the Subscribe before it");
      return;
    }
  }
  const auto start = std::chrono::steady_clock::now();
  // The result of the write is not looked at, since a server may hang up before it has taken all
  // the bytes; the verdict comes from how the connection ends.
  p.SendBytes(bytes);
  const Got g = p.WaitForClose(2s);
  Message m;
  // Frame from WaitForClose means that something arrived in place of the hang-up. It is read here
  // only to describe it in the report, as "bytes" when it is not a whole frame.
  const std::string seen =
      g == Got::Closed  ? "closed after " + Ms(std::chrono::steady_clock::now() - start)
      : g == Got::Frame ? (p.Receive(m, 1s) == Got::Frame ? Describe(m) : "bytes") + " sent back"
                        : std::string("the connection still open after 2 s");
  r_.Check(name, section, g == Got::Closed, "a hang-up with nothing sent, on " + what, seen);
}

void Kit::Greeting() {
  Peer p;
  if (!Open(p)) return;
  Message w;
  const Got g = p.Hello(Role::Calls, icqproto::kNotificationSequence, w);
  std::string problem;
  // The tests are a chain, so the first mismatch is the one named. A refusal is looked for before
  // the counts because it carries one text, its reason, and would otherwise be reported as a wrong
  // number of texts. The mask leaves only the granted bits that were not asked for: granting fewer
  // is allowed, granting another is not.
  if (g != Got::Frame)
    problem = GotName(g);
  else if (w.op != Op::Welcome)
    problem = "no Welcome";
  else if (w.ints[0] != icqproto::kMagic)
    problem = "another magic";
  else if (w.ints[2] != 1)
    problem = "a refusal";
  else if (w.ints.size() != 4 || w.texts.size() != 4)
    problem = "not 4 integers and 4 texts";
  else if (w.ints[1] != icqproto::kVersion)
    problem = "version " + std::to_string(w.ints[1]) + " picked";
  else if ((static_cast<uint32_t>(w.ints[3]) & ~icqproto::kNotificationSequence) != 0)
    problem = "capabilities granted that were not asked for";
  else if (w.texts[0].empty())
    problem = "no program named";
  std::string seen = g == Got::Frame ? Describe(w) : GotName(g);
  if (g == Got::Frame && w.texts.size() == 4)
    seen += " (\"" + w.texts[0] + "\" \"" + w.texts[1] + "\" \"" + w.texts[2] + "\" \"" +
            w.texts[3] + "\")";
  if (!problem.empty()) seen += ": " + problem;
  r_.Check("greeting.welcome", kGreeting, problem.empty(),
           "a Welcome accepting version 2 with magic, version, 1, capabilities and 4 texts, the "
           "program named",
           seen);
  // Stored only from a Welcome without a problem, since Subscription and Backlog decide by it
  // whether to expect sequence numbers.
  if (problem.empty()) granted_ = static_cast<uint32_t>(w.ints[3]);

  // The newest version both speak is picked from a range that reaches past the server's.
  Peer q;
  Message w2;
  // The chain stops at the first step that fails. When the connection or the greeting fails, w2
  // may still be empty, and the report then says "no Welcome".
  const bool picked =
      Open(q) && q.Hello(Role::Notifications, 0, w2, icqproto::kOldestVersion, 99) == Got::Frame &&
      w2.op == Op::Welcome && w2.ints.size() == 4 && w2.ints[2] == 1 &&
      w2.ints[1] == icqproto::kVersion;
  r_.Check("greeting.newest-common-version", kGreeting, picked,
           "a Welcome of the notifications role picking version 2 from versions 2 to 99",
           w2.op == Op::Welcome ? Describe(w2) : "no Welcome");
}

void Kit::Refusals() {
  struct Case {
    const char *name;
    const char *section;
    Message first;
    bool oldLayout; // the refusal in version 1's layout: 3 integers, no text
    const char *what;
  };
  // The newer layout's integers begin with the magic, the lowest and highest version offered and
  // the role. Each case below spoils one of them and keeps the others acceptable, so that a
  // refusal can be put down to that one.
  auto hello = [](std::vector<int32_t> ints) {
    Message m;
    m.op = Op::Hello;
    m.ints = std::move(ints);
    return m;
  };
  Message request;
  request.op = Op::GetVersion;
  request.number = 1;
  const int32_t magic = icqproto::kMagic;
  const Case cases[] = {
      {"greeting.version-1-refused", kVersions, hello({magic, 1, 0}), true,
       "a Hello of version 1 (3 integers)"},
      {"greeting.no-common-version-refused", kVersions, hello({magic, 50, 60, 0, 0}), false,
       "a Hello of versions 50 to 60"},
      {"greeting.empty-range-refused", kGreeting, hello({magic, 3, 2, 0, 0}), false,
       "a Hello of versions 3 to 2"},
      {"greeting.unknown-role-refused", kGreeting, hello({magic, 2, 2, 9, 0}), false,
       "a Hello of role 9"},
      {"greeting.other-magic-refused", kGreeting, hello({0x12345678, 2, 2, 0, 0}), false,
       "a Hello of another magic"},
      {"greeting.no-hello-refused", kGreeting, request, false, "a GetVersion before any Hello"},
  };
  for (const Case &c : cases) {
    Peer p;
    // Ends the whole group: Open has already reported the failure if it was the first.
    if (!Open(p)) return;
    p.Send(c.first);
    Message w;
    const Got g = p.Receive(w, 5s);
    std::string problem;
    // The server must state its own version even while refusing, hence the lower bound on the
    // second integer. The last two tests tell the layouts apart: a version 1 client gets 3
    // integers and no text, a newer one 4 integers and a reason that is not empty.
    if (g != Got::Frame)
      problem = GotName(g);
    else if (w.op != Op::Welcome || w.ints[0] != magic)
      problem = "no Welcome of this protocol";
    else if (w.ints[2] != 0)
      problem = "an acceptance";
    else if (w.ints[1] < icqproto::kOldestVersion)
      problem = "the server's version missing";
    else if (c.oldLayout && (w.ints.size() != 3 || !w.texts.empty()))
      problem = "not version 1's layout";
    else if (!c.oldLayout && (w.ints.size() != 4 || w.texts.size() != 1 || w.texts[0].empty()))
      problem = "no reason given";
    Got after = Got::Timeout;
    // The hang-up is waited for only after a right refusal; otherwise the first problem stands and
    // the 3 s are not spent.
    if (problem.empty()) {
      after = p.WaitForClose(3s);
      if (after != Got::Closed) problem = std::string("then ") + GotName(after) + ", no hang-up";
    }
    std::string seen = g == Got::Frame ? Describe(w) : GotName(g);
    if (g == Got::Frame && w.op == Op::Welcome && !w.texts.empty())
      seen += " \"" + w.texts[0] + "\"";
    if (!problem.empty()) seen += ": " + problem;
    r_.Check(c.name, c.section, problem.empty(),
             std::string("a refusing Welcome ") +
                 (c.oldLayout ? "of 3 integers (magic, version, 0)"
                              : "(magic, version, 0, 0) with its reason") +
                 ", then a hang-up, for " + c.what,
             seen);
  }
}

// Sends the table's requests one by one on a single connection, reading each answer to its end
// before the next goes out. The connection is shared, so a failure to write or to read a whole
// answer ends the group.
void Kit::Requests() {
  Peer p;
  if (!Greeted(p, Role::Calls)) {
    r_.Skip("requests", kRequests, "no greeted connection");
    return;
  }
  // Numbers well apart from a counter's, the high bit included, so that an echo is no luck.
  uint32_t number = 0x80000010u;
  // The number is raised before each sending, so the first request carries 0x80000011, shown in
  // the report as #2147483665. A skipped request uses up no number.
  for (const RequestCase &c : kRequestCases) {
    // The result is used without a test, so each op in the table must be one that ShapeOf knows.
    const char *name = icqproto::ShapeOf(c.op)->name;
    const std::string check = std::string("requests.") + name;
    if (c.changesState && !o_.actions) {
      r_.Skip(check, kRequests, "it changes the server's state; --actions sends it");
      continue;
    }
    Message m = Request(c.op);
    m.number = ++number;
    if (!p.Send(m)) {
      r_.Check(check, kRequests, false, "the request written", "the connection closed");
      return;
    }
    const Answered a = ReadAnswer(p);
    // For a whole answer the problem is its shape; otherwise it is what came in place of it, and
    // that text is not empty, so the check fails.
    std::string problem = a.got == Got::Frame ? ReplyProblem(a.reply, number, c.answer) : a.seen;
    if (!a.parts.empty() && c.answer != Answer::Users && c.answer != Answer::Groups)
      problem = "parts for a request that has no list";
    r_.Check(check, kRequests, problem.empty(),
             "a Reply #" + std::to_string(number) + " of the request's shape",
             (a.got == Got::Frame ? Describe(a.reply) : a.seen) +
                 (a.parts.empty() ? "" : " after " + std::to_string(a.parts.size()) + " parts") +
                 (problem.empty() ? "" : ": " + problem));
    // Without a whole answer the connection can no longer be matched to requests: a reply that
    // came late would be taken for the next request's.
    if (a.got != Got::Frame) return;
    // Two integers mean a successful answer with a value; a refusal leaves the version at 0.
    if (c.op == Op::GetVersion && a.reply.ints.size() == 2) apiVersion_ = a.reply.ints[1];
    // The owner is a UIN the server has just shown a record for, which makes it a fit argument for
    // GetFullUserData, sent next.
    if (c.op == Op::GetFullOwnerData && a.reply.users.size() == 1 && someUin_ == 0)
      someUin_ = a.reply.users[0].UIN;
    if (c.answer == Answer::Users || c.answer == Answer::Groups) Parts(c.op, a);
  }
}

// Judges an answer that came in parts, after Requests has judged its closing Reply. Lists of users
// and lists of groups share the code, and the flag users chooses which records a part may hold.
void Kit::Parts(Op op, const Answered &a) {
  const bool users = op == Op::GetOnlineListDetails;
  const std::string check = users ? "parts.users" : "parts.groups";
  // One frame is a right answer for a short list, so nothing can be said about parts: the check is
  // skipped and the number of records reported to show why.
  if (a.parts.empty()) {
    std::size_t records = a.reply.users.size();
    for (const icqproto::Group &g : a.reply.groups)
      records += g.users.size();
    r_.Skip(check, kParts,
            "the answer fits one frame (" + std::to_string(records) +
                " records); a server with more than 13,700 online contacts sends parts");
    return;
  }
  std::string problem;
  std::size_t records = 0;
  // Stops at the first bad part, so the record count in a failed report goes only as far as that
  // part.
  for (std::size_t i = 0; i < a.parts.size() && problem.empty(); ++i) {
    const Message &m = a.parts[i];
    const std::string which = "part " + std::to_string(i + 1) + ": ";
    records += m.users.size();
    for (const icqproto::Group &g : m.groups)
      records += g.users.size();
    // The first integer of a part is the continuation flag. 1 says that the part's first group
    // goes on from the last group of the part before, so it needs an earlier part and groups in
    // both; in the first part it is wrong, and in a list of users only 0 is right. The size test
    // leaves out the last part, which holds just what remained.
    if (m.number != a.reply.number)
      problem = which + "the number " + std::to_string(m.number) + ", not the request's";
    else if (users && (!m.groups.empty() || m.ints[0] != 0))
      problem = which + "not users alone with 0";
    else if (!users && !m.users.empty())
      problem = which + "users outside groups";
    else if (m.ints[0] != 0 &&
             (m.ints[0] != 1 || i == 0 || a.parts[i - 1].groups.empty() || m.groups.empty()))
      problem = which + "a continuation flag with no group to go on";
    // Each part but the last is filled as far as the bound allows: what is left is less than
    // a record and a group's header.
    else if (i + 1 < a.parts.size() &&
             a.partSizes[i] + 2 * (sizeof(TBSICQAPI_User) + 54) < icqproto::kMaxPayload)
      problem = which + std::to_string(a.partSizes[i]) + " bytes, not filled";
  }
  // The records must all have come in the parts: a closing Reply with some of its own, or with the
  // result 0, is a problem.
  if (problem.empty() && (a.reply.ints.size() != 1 || a.reply.ints[0] != 1 ||
                          !a.reply.users.empty() || !a.reply.groups.empty()))
    problem = "the closing Reply carries more than the result 1";
  r_.Check(check, kParts, problem.empty(),
           "ReplyPart frames filled to the bound, each with the request's number, then a Reply "
           "with only the result",
           std::to_string(a.parts.size()) + " parts, " + std::to_string(records) +
               " records, then " + Describe(a.reply) + (problem.empty() ? "" : ": " + problem));
}

void Kit::Pipelined() {
  Peer p;
  if (!Greeted(p, Role::Calls)) return;
  // The three frames are gathered in one buffer and written together, so the server has to find
  // the boundaries from the headers and cannot count on one frame per read.
  std::vector<uint8_t> bytes;
  for (uint32_t n : {7u, 8u, 9u}) {
    Message m;
    m.op = Op::GetVersion;
    m.number = n;
    icqproto::AppendFrame(m, bytes);
  }
  p.SendBytes(bytes);
  std::string seen;
  bool ok = true;
  for (uint32_t n : {7u, 8u, 9u}) {
    Message m;
    const Got g = p.Receive(m, 2s);
    seen += (seen.empty() ? "" : ", ") + (g == Got::Frame ? Describe(m) : GotName(g));
    // Once false, ok stays false, so a single wrong number or op fails the check even if the
    // replies after it are right.
    ok = ok && g == Got::Frame && m.op == Op::Reply && m.number == n;
    if (g != Got::Frame) break;
  }
  r_.Check("requests.in-order", kRequests, ok,
           "three GetVersion written at once answered in order, #7, #8, #9", seen);

  // The same request written a byte at a time is one request.
  Peer q;
  // A new connection, so that replies left over from the first part cannot be mistaken for this
  // one.
  if (!Greeted(q, Role::Calls)) return;
  Message m;
  m.op = Op::GetVersion;
  // Four different bytes, so a byte lost or put in the wrong order while the frame is pieced
  // together shows in the echoed number.
  m.number = 0x01020304u;
  for (uint8_t b : icqproto::EncodeFrame(m))
    q.SendBytes({b});
  Message reply;
  const Got g = q.Receive(reply, 2s);
  r_.Check("framing.pieces", kFraming, g == Got::Frame && reply.number == m.number,
           "a Reply #16909060 to a GetVersion written a byte at a time",
           g == Got::Frame ? Describe(reply) : GotName(g));
}

// Builds one faulty or misplaced frame for each rule and hands them to ExpectDrop in turn. Each
// frame should break only the rule it is named after: with a second fault in it, a hang-up would
// not show which rule the server enforces.
void Kit::Malformed() {
  Message version;
  version.op = Op::GetVersion;
  version.number = 3;
  const std::vector<uint8_t> good = icqproto::EncodeFrame(version);
  // Puts a correct length before any payload, lowest byte first: 300 bytes give 2C 01 00 00. The
  // faults made below thus lie in the message and not in the framing, except for the empty
  // payload, whose length of 0 is itself the fault.
  auto withPayload = [](std::vector<uint8_t> payload) {
    const auto n = static_cast<uint32_t>(payload.size());
    std::vector<uint8_t> f(icqproto::kHeaderSize + payload.size());
    for (std::size_t i = 0; i < icqproto::kHeaderSize; ++i)
      f[i] = static_cast<uint8_t>(n >> (8 * i));
    std::copy(payload.begin(), payload.end(), f.begin() + icqproto::kHeaderSize);
    return f;
  };
  // The payload of a valid GetVersion without its header, from which the variants below are
  // copied.
  std::vector<uint8_t> payload(good.begin() + icqproto::kHeaderSize, good.end());

  std::vector<uint8_t> unknown = payload;
  // The first payload byte is the op.
  unknown[0] = 99;
  std::vector<uint8_t> trailing = payload;
  // The header written later counts this byte too, so the frame ends where it says and only the
  // message inside has a byte left over.
  trailing.push_back(0);
  // The integer count says 2 and the payload ends there.
  std::vector<uint8_t> truncated(payload.begin(), payload.begin() + icqproto::kIntCountOffset + 1);
  // The copy above ends with the count byte itself, so the two integers it now promises lie past
  // the end of the payload.
  truncated[icqproto::kIntCountOffset] = 2;
  // One integer where GetVersion has none.
  std::vector<uint8_t> shape(payload.begin(), payload.begin() + icqproto::kIntCountOffset);
  // count 1, the integer, no texts, no users, no groups, no bytes
  shape.push_back(1);
  // 17 zero bytes: 4 for the integer, 1 for the count of texts, and 4 each for the counts of
  // users, groups and bytes. The message can be read to its end and is wrong only in having an
  // integer that its op does not take.
  shape.resize(shape.size() + 4 + 1 + 4 + 4 + 4, 0);
  Message send;
  send.op = Op::SendMessage;
  send.number = 4;
  send.ints = {0};
  // The Z marks the byte that becomes zero after encoding. The search takes the first Z past the
  // header, so no earlier field may encode to that byte.
  send.texts = {"aZb"};
  std::vector<uint8_t> zero = icqproto::EncodeFrame(send);
  *std::find(zero.begin() + icqproto::kHeaderSize, zero.end(), 'Z') = 0;
  // A valid frame sent in the wrong direction: only a server replies.
  Message reply = icqproto::MakeReply(true);
  Message subscribe;
  subscribe.op = Op::Subscribe;
  subscribe.ints = {3};
  Message unsubscribe;
  unsubscribe.op = Op::Unsubscribe;
  // The length is stored lowest byte first, so these bytes read 0x00800001, or 8,388,609. No
  // payload follows, so a server that waits for it before judging the length fails the check.
  const std::vector<uint8_t> oversized = {0x01, 0x00, 0x80, 0x00}; // 8 MiB + 1

  struct Case {
    const char *name;
    const char *section;
    Role role;
    bool subscribed; // subscribed before the bytes go
    std::vector<uint8_t> bytes;
    const char *what;
  };
  const Case cases[] = {
      {"framing.oversized", kFraming, Role::Calls, false, oversized,
       "a header announcing 8 MiB + 1, with no payload"},
      {"framing.empty-frame", kFraming, Role::Calls, false, withPayload({}), "a frame of length 0"},
      {"messages.unknown-op", kMessages, Role::Calls, false, withPayload(unknown), "op 99"},
      {"messages.truncated", kMessages, Role::Calls, false, withPayload(truncated),
       "a GetVersion whose integers are missing"},
      {"messages.trailing-bytes", kMessages, Role::Calls, false, withPayload(trailing),
       "a GetVersion with a byte after its last field"},
      {"messages.bad-shape", kMessages, Role::Calls, false, withPayload(shape),
       "a GetVersion with an integer"},
      {"messages.text-with-zero", kMessages, Role::Calls, false, zero,
       "a SendMessage whose text holds a zero byte"},
      {"roles.reply-from-client", kDropped, Role::Calls, false, icqproto::EncodeFrame(reply),
       "a Reply sent by the client"},
      {"roles.subscribe-on-calls", kRoles, Role::Calls, false, icqproto::EncodeFrame(subscribe),
       "a Subscribe on a calls connection"},
      {"roles.hello-after-greeting", kRequests, Role::Calls, false,
       icqproto::EncodeFrame(icqproto::MakeHello(Role::Calls)), "a second Hello"},
      {"roles.request-on-notifications", kRoles, Role::Notifications, false, good,
       "a GetVersion on a notifications connection"},
      {"subscription.unsubscribe-unsubscribed", kNotifications, Role::Notifications, false,
       icqproto::EncodeFrame(unsubscribe), "an Unsubscribe before any Subscribe"},
      {"subscription.subscribe-twice", kNotifications, Role::Notifications, true,
       icqproto::EncodeFrame(subscribe), "a Subscribe while subscribed"},
  };
  // Each case runs on a connection of its own, so a server that wrongly keeps one open does not
  // disturb the next.
  for (const Case &c : cases)
    ExpectDrop(c.name, c.section, c.role, c.subscribed, c.bytes, c.what);
}

// Measures when the server closes two stalled connections, and checks that it keeps a greeted one
// that is merely quiet. Waiting on them together costs about the longer timeout and not the sum of
// both.
void Kit::Timeouts() {
  const char *names[] = {"timeouts.greeting", "timeouts.partial-frame", "timeouts.greeted-idle"};
  if (o_.quick) {
    for (const char *n : names)
      r_.Skip(n, kLimits, "--quick skips the checks that wait for the server's timeouts");
    return;
  }
  // All three wait at once: a connection that never greets, one that stops inside a frame,
  // and one that greeted and says nothing, which is kept.
  Peer silent, partial, idle;
  // Taken before connecting, so the measured time can only be slightly longer than the server's
  // own, not shorter.
  const auto start = std::chrono::steady_clock::now();
  if (!Open(silent) || !Greeted(partial, Role::Calls) || !Greeted(idle, Role::Calls)) return;
  Message m;
  m.op = Op::GetVersion;
  m.number = 11;
  std::vector<uint8_t> frame = icqproto::EncodeFrame(m);
  // Cuts the frame after the header and two payload bytes. The header still announces the full
  // length, so the server has to wait for the rest.
  frame.resize(icqproto::kHeaderSize + 2);
  // A clock of its own: the greetings came in between, and the partial frame's time starts when
  // its bytes go out.
  const auto partialStart = std::chrono::steady_clock::now();
  partial.SendBytes(frame);

  // Reaches past the latest time accepted below (the timeout plus 2.5 s), so a connection closed
  // somewhat late is reported with its time and not as still open.
  const auto longest = std::max(o_.greetingTimeout, o_.partialFrameTimeout) + 3s;
  std::chrono::steady_clock::duration closed[2] = {};
  bool done[2] = {false, false};
  Peer *peers[2] = {&silent, &partial};
  // Looks at each open connection for 5 ms in turn, so a hang-up on one is noticed soon, even
  // while the other is still waiting.
  while (std::chrono::steady_clock::now() - start < longest && !(done[0] && done[1])) {
    for (int i = 0; i < 2; ++i) {
      if (done[i]) continue;
      const Got g = peers[i]->WaitForClose(5ms);
      if (g == Got::Closed || g == Got::Frame) {
        done[i] = true;
        closed[i] = std::chrono::steady_clock::now() - (i == 0 ? start : partialStart);
      }
    }
  }
  // What the measured times are held against. With a limit of 10,000 ms, a close between 9,000 ms
  // (a tenth early) and 12,500 ms passes.
  const std::chrono::milliseconds limits[2] = {o_.greetingTimeout, o_.partialFrameTimeout};
  const char *what[2] = {"a connection that sends nothing", "a frame stopped after 6 bytes"};
  for (int i = 0; i < 2; ++i) {
    // Not before the time a peer may rely on, and not long after it.
    const bool ok =
        done[i] && closed[i] >= limits[i] - limits[i] / 10 && closed[i] <= limits[i] + 2500ms;
    r_.Check(names[i], kLimits, ok,
             std::string(what[i]) + " closed after " + Ms(limits[i]) + " (within 2.5 s)",
             done[i] ? "closed after " + Ms(closed[i]) : "still open after " + Ms(longest));
  }
  Message reply;
  m.number = 12;
  // By now the idle connection has been silent until both others were closed, or for the longest
  // wait. An answer shows that neither timeout is applied to a connection that has greeted and
  // stands between frames.
  const bool kept = idle.Send(m) && idle.Receive(reply, 2s) == Got::Frame &&
                    reply.op == Op::Reply && reply.number == 12;
  r_.Check(names[2], kLimits, kept,
           "a greeted connection kept past both timeouts, answering a GetVersion after " +
               Ms(std::chrono::steady_clock::now() - start),
           kept ? Describe(reply) : "no answer");
}

// Asks for the notifications whose numbers are given, one byte each. The first frame that comes
// back must be the Reply; a notification ahead of it makes this false. The reply goes to the
// caller because its second integer, where there is one, is the latest sequence number.
bool Kit::Subscribe(Peer &p, const std::vector<uint8_t> &numbers, Message &reply, uint32_t number) {
  Message m;
  m.op = Op::Subscribe;
  m.number = number;
  m.ints = {apiVersion_};
  m.bytes = numbers;
  return p.Send(m) && p.Receive(reply, 2s) == Got::Frame && reply.op == Op::Reply &&
         reply.ints[0] == 1;
}

// Appends each frame it reads to got, the marker included as the last one, and keeps what the
// caller had put there. Text is written to seen only when it returns false.
bool Kit::ReadUntil(Peer &p, const std::string &marker, std::vector<Message> &got,
                    std::string &seen, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < deadline) {
    Message m;
    const Got g = p.Receive(m, 100ms);
    // Each read waits at most 100 ms, so silence is no failure in itself; only the deadline or a
    // broken connection ends the wait.
    if (g == Got::Timeout) continue;
    if (g != Got::Frame) {
      seen = std::string(GotName(g)) + " after " + std::to_string(got.size()) + " notifications";
      return false;
    }
    got.push_back(m);
    if (IsFile(m, marker)) return true;
  }
  seen = std::to_string(got.size()) + " notifications and no FileReceived " + marker + " in " +
         Ms(wait);
  return false;
}

// The values 0 to 255, so a Subscribe with them asks for each number that a byte can hold.
std::vector<uint8_t> AllNumbers() {
  std::vector<uint8_t> all(256);
  for (std::size_t i = 0; i < all.size(); ++i)
    all[i] = static_cast<uint8_t>(i);
  return all;
}

void Kit::Subscription() {
  const char *names[] = {"subscription.notify", "subscription.unnumbered",
                         "subscription.numbers-asked", "subscription.unsubscribe",
                         "subscription.resubscribe"};
  // The reply to Subscribe needs no driver.
  Peer a, b, f;
  // Learned on the calls connection in Greeting and taken to hold for notifications too, so that
  // group must have run before.
  const bool numbered = (granted_ & icqproto::kNotificationSequence) != 0;
  Message reply;
  const bool subscribed = Greeted(a, Role::Notifications, icqproto::kNotificationSequence) &&
                          Subscribe(a, AllNumbers(), reply, 0x70000001u);
  // 0x70000001 is 1879048193 in decimal, the number named in the report. With sequence numbers
  // granted the Reply has two integers, the result and the latest number; without them it has the
  // result alone.
  const bool replyOk = subscribed && reply.number == 0x70000001u &&
                       reply.ints.size() == (numbered ? 2u : 1u) && reply.users.empty() &&
                       reply.groups.empty() && reply.bytes.empty();
  r_.Check("subscription.reply", kNotifications, replyOk,
           std::string("a Reply #1879048193 with 1") +
               (numbered ? " and the latest sequence number" : ""),
           reply.op == Op::Reply ? Describe(reply) : "no Reply");
  if (!driver_.Running()) {
    for (const char *n : names)
      r_.Skip(n, kNotifications, "no --driver to make the server push notifications");
    return;
  }
  Message ignored;
  // The three subscribers differ in one respect each: a has sequence numbers, b did not ask for
  // them, and f wants only number 8. All must be subscribed before the driver pushes, because the
  // checks below compare what the same pushes bring to each.
  if (!subscribed || !Greeted(b, Role::Notifications) || !Subscribe(b, AllNumbers(), ignored, 2) ||
      !Greeted(f, Role::Notifications) ||
      !Subscribe(f, {static_cast<uint8_t>(kFileReceived)}, ignored, 3)) {
    for (const char *n : names)
      r_.Skip(n, kNotifications, "the server refused a subscription");
    return;
  }
  // The starting point for the numbers that follow; it stays 0 when the Reply gave none.
  const int32_t latest = reply.ints.size() == 2 ? reply.ints[1] : 0;
  const std::string marker = "conform-" + std::to_string(++marker_);
  driver_.Send("notify 2 int 4242");
  driver_.Send("file " + marker);

  std::vector<Message> got;
  std::string seen;
  bool ok = ReadUntil(a, marker, got, seen, o_.wait);
  // The contract orders no notification after another of another number: a server may hold
  // one for a while (the bridge gathers what a contact's sign-on brings) and push the file
  // first.
  for (auto until = std::chrono::steady_clock::now() + 3s;
       ok && got.size() < 2 && std::chrono::steady_clock::now() < until;) {
    Message m;
    // What comes after the marker is added too, so a notification that the server held back still
    // counts.
    if (a.Receive(m, 100ms) == Got::Frame) got.push_back(m);
  }
  uint32_t last = static_cast<uint32_t>(latest);
  std::string problem;
  for (const Message &m : got) {
    if (m.op != Op::Notify) problem = Describe(m) + " among the notifications";
    // Numbers must rise but may leave gaps. Keeping the highest so far means that a low number
    // does not lower the bar: from a latest of 40, the run 41, 43, 42 is reported as 42 after 43.
    if (numbered && m.number <= last)
      problem = "sequence " + std::to_string(m.number) + " after " + std::to_string(last);
    last = std::max(last, m.number);
  }
  // The marker alone shows that the file arrived but not the driver's other notification.
  if (ok && got.size() < 2) problem = "only the marker";
  std::string list;
  for (std::size_t i = 0; i < got.size() && i < 4; ++i)
    list += (i ? ", " : "") + Describe(got[i]);
  r_.Check(
      names[0], kNotifications, ok && problem.empty(),
      std::string("the driver's notification and FileReceived ") + marker +
          (numbered ? ", numbered upwards from the Subscribe's latest " + std::to_string(latest)
                    : ""),
      ok ? list + (got.size() > 4 ? ", ..." : "") + (problem.empty() ? "" : ": " + problem) : seen);

  std::vector<Message> plain;
  // These pushes have been waiting on b while a was read; the marker is the same one, as each push
  // goes to all its subscribers.
  ok = ReadUntil(b, marker, plain, seen, o_.wait);
  // True for an empty list as well, but ok means that at least the marker is in it.
  const bool zeros =
      std::all_of(plain.begin(), plain.end(), [](const Message &m) { return m.number == 0; });
  r_.Check(names[1], kNotifications, ok && zeros,
           "on a connection that did not ask for sequence numbers, the same with number 0",
           ok ? std::to_string(plain.size()) + " notifications" +
                    (zeros ? ", all #0" : ", some numbered")
              : seen);

  std::vector<Message> files;
  ok = ReadUntil(f, marker, files, seen, o_.wait);
  const bool only = std::all_of(files.begin(), files.end(),
                                [](const Message &m) { return m.ints[0] == kFileReceived; });
  r_.Check(names[2], kNotifications, ok && only,
           "on a connection that asked for number 8 only, FileReceived alone",
           ok ? std::to_string(files.size()) + (only ? " FileReceived" : " with other numbers")
              : seen);

  // Unsubscribe is not answered, and nothing follows it.
  Message unsubscribe;
  unsubscribe.op = Op::Unsubscribe;
  unsubscribe.number = 9;
  a.Send(unsubscribe);
  // Nothing answers the Unsubscribe, so the kit gives the server time to read it before the
  // next push. Notifications pushed before it was read may still come, but no Reply.
  Message after;
  Got g = Got::Timeout;
  bool answered = false;
  for (auto until = std::chrono::steady_clock::now() + 300ms;
       std::chrono::steady_clock::now() < until && g != Got::Closed;) {
    g = a.Receive(after, 50ms);
    // Only a frame other than a notification counts as an answer; notifications already on their
    // way are allowed.
    if (g == Got::Frame && after.op != Op::Notify) answered = true;
    // Later numbers seen while waiting count too, since the Subscribe at the end is compared with
    // the highest one this connection got.
    if (g == Got::Frame) last = std::max(last, after.number);
  }
  const std::string second = "conform-" + std::to_string(++marker_);
  driver_.Send("file " + second);
  std::vector<Message> witness;
  // b is still subscribed, so the file reaching it proves that the push took place. Without that,
  // silence on a could just mean that nothing was pushed.
  const bool pushed = ReadUntil(b, second, witness, seen, o_.wait);
  // The wait on a begins only after the witness has the file, and Timeout is the outcome hoped
  // for. A connection closed earlier, or an answer already seen, is kept as the result and not
  // read over.
  if (g != Got::Closed) g = answered ? Got::Frame : a.Receive(after, 300ms);
  r_.Check(names[3], kNotifications, pushed && g == Got::Timeout,
           "no answer to Unsubscribe, and no notification pushed after it",
           !pushed           ? "the witness connection: " + seen
           : g == Got::Frame ? Describe(after)
                             : GotName(g));

  Message again;
  const bool re = Subscribe(a, AllNumbers(), again, 10);
  // The latest number must lie above the last one a saw, and not just equal it: the second file
  // was pushed while a was unsubscribed, and the sequence counts pushes whether or not this
  // connection got them.
  const bool counted =
      re && again.number == 10 &&
      (!numbered || (again.ints.size() == 2 && static_cast<uint32_t>(again.ints[1]) > last));
  r_.Check(names[4], kNotifications, counted,
           std::string("a second Subscribe on the connection answered #10") +
               (numbered ? " with a latest sequence above " + std::to_string(last) +
                               ", the last one seen"
                         : ""),
           again.op == Op::Reply ? Describe(again) : "no Reply");
}

// Floods two subscribers, one reading and one not, and compares what each ends up with. A server
// may fold the slow one's backlog, but files must all survive in order, and the final state must
// be the same as the witness's.
void Kit::Backlog() {
  const char *names[] = {"backlog.folded", "backlog.files-kept", "backlog.latest-state",
                         "backlog.sequence"};
  if (!driver_.Running()) {
    for (const char *n : names)
      r_.Skip(n, kSlow, "no --driver to make the server push notifications");
    return;
  }
  // A witness that reads as it goes, and a subscriber that reads nothing until the server has
  // pushed everything. What the slow one gets must agree with the witness after folding, by
  // the rules of the backlog, however much the witness itself fell behind.
  Peer witness, slow;
  Message reply;
  if (!Greeted(witness, Role::Notifications, icqproto::kNotificationSequence) ||
      !Subscribe(witness, AllNumbers(), reply, 1) ||
      !Greeted(slow, Role::Notifications, icqproto::kNotificationSequence) ||
      !Subscribe(slow, AllNumbers(), reply, 2)) {
    for (const char *n : names)
      r_.Skip(n, kSlow, "the server refused a subscription");
    return;
  }
  // The sequence numbers count every notification pushed, whoever got it: the difference
  // tells how many the server pushed, though the witness may have had some of them folded.
  const bool counted = (granted_ & icqproto::kNotificationSequence) != 0 && reply.ints.size() == 2;
  const uint32_t before = counted ? static_cast<uint32_t>(reply.ints[1]) : 0;
  const std::string end = "conform-" + std::to_string(++marker_);
  std::vector<Message> seenByWitness;
  int files = 0;
  for (int i = 1; i <= o_.flood; ++i) {
    driver_.Send("notify 2 int " + std::to_string(i));
    // The first test also guards the remainder against division by zero. With a flood of 1,000 and
    // a file every 100 there are 10 files here, and 1,011 requests with the end marker.
    if (o_.fileEvery > 0 && i % o_.fileEvery == 0) {
      driver_.Send("file conform-flood-" + std::to_string(i));
      ++files;
    }
    // The witness keeps up as the lines go.
    Message m;
    // Takes what is already there without waiting, and so keeps the witness from falling behind
    // for as long as it can.
    while (witness.Receive(m, 0ms) == Got::Frame)
      seenByWitness.push_back(m);
  }
  driver_.Send("file " + end);
  const int pushed = o_.flood + files + 1;
  std::string seen;
  // The witness is the measure for all the checks here, so without its full list they are skipped
  // and not failed. It gets three times the usual wait, as a whole flood may still be on its way.
  if (!ReadUntil(witness, end, seenByWitness, seen, o_.wait * 3)) {
    for (const char *n : names)
      r_.Skip(n, kSlow, "the witness subscriber: " + seen);
    return;
  }
  std::vector<Message> seenBySlow;
  // The first read from the slow connection; until here its notifications piled up in the
  // transport and in the server.
  const bool whole = ReadUntil(slow, end, seenBySlow, seen, o_.wait);
  // What the server pushed during the flood, in bytes: below what a transport and the 16 KiB
  // let wait may hold, the slow subscriber never fell behind, and there is nothing to fold.
  uint32_t highest = before;
  std::size_t witnessBytes = 0;
  for (const Message &m : seenByWitness) {
    highest = std::max(highest, m.number);
    witnessBytes += icqproto::EncodeFrame(m).size();
  }
  // The rise in sequence numbers also counts what was folded away for the witness. Without
  // numbers, the witness's own list is the best count there is.
  const std::size_t count = counted ? highest - before : seenByWitness.size();
  // An estimate: the witness's average frame size times the count. With 500 frames of 20,000 bytes
  // in all and a count of 1,000, that is 40 * 1,000 = 40,000 bytes, below the 65,536 needed, so
  // the folding check is skipped. The lower bound of 1 avoids dividing by zero.
  const std::size_t bytes = witnessBytes / std::max<std::size_t>(seenByWitness.size(), 1) * count;
  const std::size_t enough = 64u << 10;
  const std::string what =
      std::to_string(count) + " notifications (about " + std::to_string(bytes) + " bytes)";
  // Too small a flood excuses only a subscriber that got everything up to the marker. One whose
  // connection broke fails, however little was pushed.
  if (whole && bytes < enough)
    r_.Skip(names[0], kSlow,
            "the server pushed " + what + " for the driver's " + std::to_string(pushed) +
                " requests, fewer than " + std::to_string(enough) +
                " bytes: the subscriber could not fall behind");
  else
    r_.Check(names[0], kSlow, whole && seenBySlow.size() < count,
             what + " pushed at a subscriber reading nothing, folded into fewer, the "
                    "connection kept",
             whole ? std::to_string(seenBySlow.size()) + " notifications (the witness got " +
                         std::to_string(seenByWitness.size()) + ")"
                   : seen);
  // The comparisons below need both lists to reach the end marker; a list cut short would differ
  // for that reason alone.
  if (!whole) return;

  auto fileNames = [](const std::vector<Message> &v) {
    std::vector<std::string> names;
    for (const Message &m : v)
      if (m.ints[0] == kFileReceived && !m.texts.empty()) names.push_back(m.texts[0]);
    return names;
  };
  const auto slowFiles = fileNames(seenBySlow);
  // Two conditions: the same names in the same order as the witness, and as many as the driver was
  // told to push, the end marker included. The second catches a server that loses the same file
  // for both.
  r_.Check(names[1], kSlow,
           slowFiles == fileNames(seenByWitness) && static_cast<int>(slowFiles.size()) == files + 1,
           "every one of " + std::to_string(files + 1) + " FileReceived, in order",
           std::to_string(slowFiles.size()) + " FileReceived" +
               (slowFiles == fileNames(seenByWitness) ? ", as the witness got them"
                                                      : ", not as the witness got them"));

  // The latest argument of each state number, and the UINs of number 1.
  auto state = [](const std::vector<Message> &v) {
    // Later entries overwrite earlier ones, so arguments 1, 2, 3 for number 2 leave 2: 3, just
    // what folding is allowed to keep. Number 1 is about single contacts, so its UINs are gathered
    // in a set: folding may drop repeats but not a contact. Files are left to the check above.
    std::map<int32_t, int32_t> latest;
    std::set<int32_t> users;
    for (const Message &m : v) {
      if (m.ints[0] == 1)
        users.insert(m.ints[2]);
      else if (m.ints[0] != kFileReceived)
        latest[m.ints[0]] = m.ints[2];
    }
    return std::make_pair(latest, users);
  };
  const auto slowState = state(seenBySlow);
  std::string values;
  for (const auto &[number, value] : slowState.first)
    values += (values.empty() ? "" : ", ") + std::to_string(number) + ": " + std::to_string(value);
  r_.Check(names[2], kSlow, slowState == state(seenByWitness),
           "the latest argument of each state notification, and each UIN of number 1, as the "
           "witness got them",
           "latest " + (values.empty() ? std::string("none") : values) + ", " +
               std::to_string(slowState.second.size()) + " UINs of number 1" +
               (slowState == state(seenByWitness) ? "" : ": not as the witness got them"));

  std::set<uint32_t> numbers;
  uint32_t slowHighest = 0, witnessHighest = 0;
  bool twice = false;
  for (const Message &m : seenBySlow) {
    // insert reports whether the number was new, and twice stays true from the first repeat on.
    twice = twice || !numbers.insert(m.number).second;
    slowHighest = std::max(slowHighest, m.number);
  }
  for (const Message &m : seenByWitness)
    witnessHighest = std::max(witnessHighest, m.number);
  // Folding may leave gaps but must not reuse a number, and both subscribers must end at the same
  // height, since both have read up to the end marker. A highest of 0 does not pass, being the
  // number of a notification without a sequence.
  r_.Check(names[3], kSlow, !twice && slowHighest == witnessHighest && slowHighest != 0,
           "no sequence number twice, the highest " + std::to_string(witnessHighest) +
               " as the witness's",
           std::string(twice ? "a number twice" : "each number once") + ", the highest " +
               std::to_string(slowHighest));
}

// Requests has to come after Greeting and before the notification checks, which send the API
// version it learned and rely on the capabilities granted in the greeting.
void Kit::Run() {
  if (!o_.driver.empty()) {
    std::string why;
    // Started before any check, so that a driver that does not start ends the run with that one
    // failure and not a row of skipped checks.
    if (!driver_.Start(o_.driver, why)) {
      r_.Check("driver", "Notifications", false, "the driver started", why);
      return;
    }
  }
  Greeting();
  if (unreachable_) return;
  Refusals();
  Requests();
  Pipelined();
  Malformed();
  Subscription();
  Backlog();
  Timeouts();
  if (driver_.Running()) {
    const int status = driver_.Finish();
    // Only a status other than 0 adds a line to the report; a driver that ended well leaves none.
    if (status != 0)
      r_.Check("driver", "Notifications", false, "the driver ended with status 0",
               "status " + std::to_string(status));
  }
}

} // namespace

// Prints the summary after the last check and returns the report's count of failures, so the
// caller can tell from a result of 0 that none was recorded.
int RunChecks(const Options &options, Report &report) {
  Kit kit(options, report);
  kit.Run();
  report.Summary();
  return report.Failures();
}

} // namespace icqconform
