// icqbridge_peer: a small plain XMPP client (TCP, SASL PLAIN, no TLS) for the bridge's tests.
// It reads commands on standard input and reports what happens as lines on standard output,
// in the words of LineText.h; Peer.h lists both. It connects to loopback addresses only.
#include "LineText.h"
#include "Xml.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using bridgepeer::Element;
using bridgetest::EscapeText;
using bridgetest::EscapeWord;
using bridgetest::SplitWords;
using bridgetest::Unescape;

namespace {

// The namespace URIs serve both ways: received elements are compared with them through
// Element::ns, and they are pasted into the xmlns attributes of what the peer writes.
constexpr const char *kStreams = "http://etherx.jabber.org/streams";
constexpr const char *kSasl = "urn:ietf:params:xml:ns:xmpp-sasl";
constexpr const char *kBind = "urn:ietf:params:xml:ns:xmpp-bind";
constexpr const char *kSession = "urn:ietf:params:xml:ns:xmpp-session";
constexpr const char *kStanzas = "urn:ietf:params:xml:ns:xmpp-stanzas";
constexpr const char *kRoster = "jabber:iq:roster";
constexpr const char *kVCard = "vcard-temp";
constexpr const char *kPing = "urn:xmpp:ping";
constexpr const char *kDiscoInfo = "http://jabber.org/protocol/disco#info";
constexpr const char *kSi = "http://jabber.org/protocol/si";
constexpr const char *kSiFile = "http://jabber.org/protocol/si/profile/file-transfer";
constexpr const char *kFeatureNeg = "http://jabber.org/protocol/feature-neg";
constexpr const char *kData = "jabber:x:data";
constexpr const char *kIbb = "http://jabber.org/protocol/ibb";

// Raw bytes read from the file for one in-band block. Base64 makes 4096 bytes into 1366 groups of
// 4, that is 5464 characters on the wire.
constexpr std::size_t kBlockSize = 4096;

// Three bytes are packed into 24 bits and read out as four 6-bit table indexes. A rest of one or
// two bytes is padded with "=": "M" (0x4d) gives indexes 19 and 16 and so "TQ==".
std::string Base64(std::string_view in) {
  static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Written as i + 2 < size because size() - 2 would wrap around to a huge value for input shorter
  // than two bytes.
  for (; i + 2 < in.size(); i += 3) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16 |
                 static_cast<unsigned char>(in[i + 1]) << 8 | static_cast<unsigned char>(in[i + 2]);
    out += table[v >> 18];
    out += table[(v >> 12) & 63];
    out += table[(v >> 6) & 63];
    out += table[v & 63];
  }
  if (i < in.size()) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
    out += table[v >> 18];
    out += table[(v >> 12) & 63];
    out += i + 1 < in.size() ? table[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Decodes base64, skipping whitespace; false on any other stray character.
bool Unbase64(std::string_view in, std::string &out) {
  out.clear();
  // acc collects 6 bits per character and bits counts those not yet written out. For "TQ==" it
  // holds 19 * 64 + 16 = 1232 after two characters; shifted right by 4 that is 77, "M", and the 4
  // bits left over are dropped.
  unsigned acc = 0;
  int bits = 0;
  for (char c : in) {
    int v;
    if (c >= 'A' && c <= 'Z')
      v = c - 'A';
    else if (c >= 'a' && c <= 'z')
      v = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      v = c - '0' + 52;
    else if (c == '+')
      v = 62;
    else if (c == '/')
      v = 63;
    else if (c == '=' || c == ' ' || c == '\n' || c == '\r' || c == '\t')
      continue;
    else
      return false;
    // At most 12 bits are pending at this point, so cutting acc to 24 loses nothing that is still
    // to be written and keeps it from growing with long input.
    acc = ((acc << 6) | static_cast<unsigned>(v)) & 0xffffff;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  return true;
}

// Without a slash find returns npos and substr gives the whole string, so a JID that is already
// bare comes back unchanged.
std::string Bare(const std::string &jid) {
  return jid.substr(0, jid.find('/'));
}

// The error condition an error stanza names, e.g. "item-not-found".
std::string Condition(const Element &stanza) {
  // The condition is the first child in the stanza error namespace other than the optional
  // human-readable text. A stanza with no error element, such as a result lacking what was asked
  // for, ends in the fallback below.
  if (const Element *error = stanza.Child("error"))
    for (const auto &c : error->children)
      if (c->ns == kStanzas && c->name != "text") return c->name;
  return "unknown-error";
}

// The inside of a vCard from leaf paths such as ADR/LOCALITY, each group written once with the
// markers the common clients look for (HOME, INTERNET, VOICE).
std::string VCardXml(const std::vector<std::pair<std::string, std::string>> &fields) {
  // FN=Ann, ADR/LOCALITY=Kiel and ADR/CTRY=DE become
  // <FN>Ann</FN><ADR><HOME/><LOCALITY>Kiel</LOCALITY><CTRY>DE</CTRY></ADR>. Plain fields come
  // before all groups, whatever the order of input. Values are escaped but paths are not, so they
  // must have passed ValidPath.
  std::map<std::string, std::string> groups; // group -> inner XML, in first-seen order below
  std::vector<std::string> order;
  std::string top;
  for (const auto &[path, value] : fields) {
    std::size_t slash = path.find('/');
    if (slash == std::string::npos) {
      top += "<" + path + ">" + bridgepeer::Escape(value) + "</" + path + ">";
      continue;
    }
    std::string group = path.substr(0, slash), leaf = path.substr(slash + 1);
    if (!groups.count(group)) {
      order.push_back(group);
      if (group == "EMAIL")
        groups[group] = "<INTERNET/>";
      else if (group == "TEL")
        groups[group] = "<HOME/><VOICE/>";
      else if (group == "ADR")
        groups[group] = "<HOME/>";
      else
        groups[group] = "";
    }
    groups[group] += "<" + leaf + ">" + bridgepeer::Escape(value) + "</" + leaf + ">";
  }
  for (const std::string &g : order)
    top += "<" + g + ">" + groups[g] + "</" + g + ">";
  return top;
}

// Accepts NAME or NAME/SUBNAME of letters, digits, "-" and "_", since VCardXml writes both parts
// as tag names unescaped. Refusing a slash at either end keeps both halves non-empty:
// "ADR/LOCALITY" passes, "ADR/" and "A/B/C" do not.
bool ValidPath(const std::string &path) {
  if (path.empty() || path.front() == '/' || path.back() == '/') return false;
  int slashes = 0;
  for (char c : path) {
    if (c == '/')
      ++slashes;
    else if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '_'))
      return false;
  }
  return slashes <= 1;
}

// Walks the tree depth first and adds one path and text for each leaf, the reverse of VCardXml.
// The root's own name is left out because the first prefix is empty. Leaves without text, such as
// the HOME marker, are dropped, and so is text standing beside child elements.
void Flatten(const Element &e, const std::string &prefix,
             std::vector<std::pair<std::string, std::string>> &out) {
  for (const auto &c : e.children) {
    std::string path = prefix.empty() ? c->name : prefix + "/" + c->name;
    if (c->children.empty()) {
      if (!c->text.empty()) out.emplace_back(path, c->text);
    } else {
      Flatten(*c, path, out);
    }
  }
}

// "roster JID SUBSCRIPTION NAME GROUP..." for a roster item.
std::string RosterLine(const Element &item) {
  std::string line = "roster " + EscapeWord(item.Attr("jid")) + " " +
                     EscapeWord(item.HasAttr("subscription") ? item.Attr("subscription") : "none") +
                     " " + EscapeWord(item.Attr("name"));
  for (const auto &g : item.children)
    if (g->name == "group") line += " " + EscapeWord(g->text);
  return line;
}

// A received file's name reduced to one harmless path component.
std::string SafeName(const std::string &name) {
  // Both kinds of slash count as separators, so "../../a.txt" and "C:\dir\a.txt" both give
  // "a.txt". A name ending in a slash leaves nothing and becomes "file" below.
  std::string base =
      name.substr(name.find_last_of("/\\") == std::string::npos ? 0 : name.find_last_of("/\\") + 1);
  for (char &c : base)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '_';
  if (base.empty() || base == "." || base == "..") base = "file";
  return base;
}

// One XMPP session driven by two inputs, command lines and server bytes, on a single thread, so no
// state needs a lock. An operation that needs an answer stores a callback under its iq id and
// returns to the loop in Run; the callback carries on when Stanza finds the id. Callbacks
// therefore look up transfers again by their sid instead of keeping references, as Drop may have
// emptied the maps in between.
class Peer {
public:
  Peer()
      : xml_({[this](const Element &e) { StreamOpened(e); },
              [this](std::unique_ptr<Element> s) { Stanza(*s); }, [this] { StreamClosed(); }}) {}

  int Run();

private:
  // A file offered to this peer and accepted, kept under the offer's sid. fd stays -1 until the
  // sender opens the stream. The struct has no destructor, so whoever erases an entry closes its
  // fd first.
  struct Incoming {
    std::string from, name, path;
    unsigned long long size = 0, received = 0;
    int fd = -1;
    unsigned nextSeq = 0;
  };
  // A file being sent. fd is open from before the offer goes out, and size is the file's real
  // size, which may differ from the one the offer announced.
  struct Outgoing {
    std::string to, name;
    unsigned long long size = 0, sent = 0;
    int fd = -1;
    unsigned seq = 0;
  };
  // Sign-on moves through these in order: Auth once the stream is opened, Bind after SASL success,
  // Online when the ping in Bound is answered. Each failure on the way leads back to Offline, from
  // where another signon is accepted.
  enum class Stage { Offline, Auth, Bind, Online };

  // Writes straight to the descriptor without a buffer, so a report has left the process when this
  // returns. The loop finishes partial writes.
  void Say(const std::string &line) {
    std::string text = line + "\n";
    std::size_t done = 0;
    while (done < text.size()) {
      ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) std::exit(1); // nobody reads the reports any more
      done += static_cast<std::size_t>(n);
    }
  }
  void Fail(const std::string &command, const std::string &why) {
    Say("error " + command + " " + EscapeText(why));
  }

  // The socket is blocking, so this waits until the system has taken all of the text. With no
  // connection the text is dropped silently. A failed send ends the session through Drop, which
  // clears the pending callbacks and both transfer maps before this returns.
  void Write(const std::string &xml) {
    if (sock_ < 0) return;
    std::size_t done = 0;
    while (done < xml.size()) {
      ssize_t n = ::send(sock_, xml.data() + done, xml.size() - done, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        Drop("write failed: " + std::string(std::strerror(errno)));
        return;
      }
      done += static_cast<std::size_t>(n);
    }
  }

  // The counter is not reset when a connection ends, so an id from an earlier session is not given
  // out again. SendFile draws on the same counter for its stream ids.
  std::string NextId() { return "p" + std::to_string(++ids_); }

  // Sends an iq and calls done with the answer (result or error) when it comes.
  void Iq(const std::string &type, const std::string &to, const std::string &body,
          std::function<void(const Element &)> done) {
    std::string id = NextId();
    // Stored before the write: if the write fails, Drop discards this entry with the others and
    // done is not called.
    pending_[id] = std::move(done);
    Write("<iq type='" + type + "' id='" + id + "'" +
          (to.empty() ? "" : " to='" + bridgepeer::Escape(to) + "'") + ">" + body + "</iq>");
  }

  // The id and sender come from the other side and may hold quotes or angle brackets, so they are
  // escaped before they go into attributes.
  void Reply(const Element &iq, const std::string &body = {}) {
    Write("<iq type='result' id='" + bridgepeer::Escape(iq.Attr("id")) + "' to='" +
          bridgepeer::Escape(iq.Attr("from")) + "'>" + body + "</iq>");
  }
  // type and condition go into the XML as they are; the callers pass literals.
  void ReplyError(const Element &iq, const std::string &type, const std::string &condition) {
    Write("<iq type='error' id='" + bridgepeer::Escape(iq.Attr("id")) + "' to='" +
          bridgepeer::Escape(iq.Attr("from")) + "'><error type='" + type + "'><" + condition +
          " xmlns='" + kStanzas + "'/></error></iq>");
  }

  // The stream element is left open on purpose: every later stanza is a child of it, and only Quit
  // writes the closing tag.
  void OpenStream() {
    Write("<?xml version='1.0'?><stream:stream to='" + bridgepeer::Escape(domain_) +
          "' xmlns='jabber:client' xmlns:stream='" + kStreams + "' version='1.0'>");
  }

  // Ends the session from whatever point it has reached. The socket test makes a second call do
  // nothing, which matters as a failing Write may already have come here. Pending callbacks are
  // discarded without being called, so a command still waiting gets no line of its own. Partly
  // received files stay on disk. The vCard parts and the receiving folder are kept for the next
  // signon.
  void Drop(const std::string &why) {
    if (sock_ < 0) return;
    ::close(sock_);
    sock_ = -1;
    // Read before the stage is reset: a session that was online is reported as closed, while one
    // that was still signing on counts as a failed signon command.
    bool wasOnline = stage_ == Stage::Online;
    Stage was = stage_;
    stage_ = Stage::Offline;
    pending_.clear();
    resources_.clear();
    for (auto &[sid, in] : incoming_)
      if (in.fd >= 0) ::close(in.fd);
    incoming_.clear();
    for (auto &[sid, out] : outgoing_)
      if (out.fd >= 0) ::close(out.fd);
    outgoing_.clear();
    if (quitting_) return;
    if (wasOnline)
      Say("closed " + EscapeText(why));
    else if (was != Stage::Offline)
      Fail("signon", why);
  }

  // Nothing to do with the server's header: the features element that follows it is what moves the
  // sign-on forward.
  void StreamOpened(const Element &) {}
  // While quitting, the server's closing tag is the expected answer and only ends the wait in
  // Quit. At any other time it is a lost connection.
  void StreamClosed() {
    if (quitting_)
      streamEnded_ = true;
    else
      Drop("the server ended the stream");
  }

  void Stanza(const Element &s);
  void Features(const Element &s);
  void Bound(const std::string &jid);
  void Message(const Element &s);
  void Presence(const Element &s);
  void IqRequest(const Element &s);
  void FileOffer(const Element &s);
  void Ibb(const Element &s, const Element &payload);
  void SendNextBlock(const std::string &sid);
  void Command(const std::string &line);
  void Quit();
  struct Verb;
  static const Verb kVerbs[];
  void QuitCommand(const std::string &cmd, const std::string &rest);
  void SignOn(const std::string &cmd, const std::string &rest);
  void SetPresence(const std::string &cmd, const std::string &rest);
  void Send(const std::string &cmd, const std::string &rest);
  void VCardField(const std::string &cmd, const std::string &rest);
  void VCardXmlPart(const std::string &cmd, const std::string &rest);
  void VCardPublish(const std::string &cmd, const std::string &rest);
  void GetVCard(const std::string &cmd, const std::string &rest);
  void RosterChange(const std::string &cmd, const std::string &rest);
  void Subscribe(const std::string &cmd, const std::string &rest);
  void ReceiveInto(const std::string &cmd, const std::string &rest);
  void SendFile(const std::string &cmd, const std::string &rest);
  void Sync(const std::string &cmd, const std::string &rest);
  void Raw(const std::string &cmd, const std::string &rest);

  // -1 means no connection; Write, Drop, Quit and the poll in Run all test for it.
  int sock_ = -1;
  bridgepeer::XmlStream xml_;
  // Set by the SASL success handler and acted on in Run after Feed has returned, because the
  // parser must not be restarted from one of its own handlers.
  bool restart_ = false;
  bool quitting_ = false, streamEnded_ = false;
  Stage stage_ = Stage::Offline;
  std::string domain_, local_, password_, resource_, jid_;
  unsigned long ids_ = 0;
  // Callbacks by iq id; each is taken out before it runs, so it runs at most once.
  std::map<std::string, std::function<void(const Element &)>> pending_;
  // Fields gathered by the vcard command, in order, until vcard-publish sends and clears them.
  std::vector<std::pair<std::string, std::string>> vcard_;
  std::string vcardXml_;
  std::map<std::string, std::string> resources_; // bare JID -> last full JID seen available
  // While this is empty every file offer is refused.
  std::string receiveDir_;
  std::map<std::string, Incoming> incoming_;
  std::map<std::string, Outgoing> outgoing_;
};

// Sorts a complete top-level element: stream and SASL elements first, since they steer the
// sign-on, then the three client stanzas. Elements of other namespaces are ignored.
void Peer::Stanza(const Element &s) {
  if (s.ns == kStreams && s.name == "features") return Features(s);
  if (s.ns == kStreams && s.name == "error") {
    std::string why = s.children.empty() ? "stream error" : s.children.front()->name;
    return Drop("stream error " + why);
  }
  if (s.ns == kSasl && s.name == "success") {
    restart_ = true;
    // Set now so that the next features element, which belongs to the new stream, is read as an
    // offer of resource binding and not of SASL mechanisms.
    stage_ = Stage::Bind;
    return;
  }
  if (s.ns == kSasl && s.name == "failure") {
    std::string why = s.children.empty() ? "failure" : s.children.front()->name;
    Fail("signon", why);
    // Back to Offline so that another signon can be tried, for instance with a different password.
    // Nothing is pending yet at this stage, as the first iq is sent only after authentication.
    stage_ = Stage::Offline;
    ::close(sock_);
    sock_ = -1;
    return;
  }
  if (s.ns != "jabber:client") return;
  if (s.name == "message") return Message(s);
  if (s.name == "presence") return Presence(s);
  if (s.name == "iq") {
    std::string type = s.Attr("type");
    if (type == "result" || type == "error") {
      auto it = pending_.find(s.Attr("id"));
      if (it == pending_.end()) {
        // An answer to a stanza sent raw: a refusal is worth telling.
        if (type == "error")
          Say("iq-error " + EscapeWord(s.Attr("from")) + " " + EscapeWord(s.Attr("id")) + " " +
              Condition(s));
        return;
      }
      // The callback is moved out of the map before it is called. It may itself add requests, or
      // run into Drop, which clears the map; its captured values live on in this local either way.
      auto done = std::move(it->second);
      pending_.erase(it);
      return done(s);
    }
    return IqRequest(s);
  }
}

// Called once for each stream: the first features element must offer PLAIN, the second, after
// authentication, resource binding. In any other stage the element is ignored.
void Peer::Features(const Element &s) {
  if (stage_ == Stage::Auth) {
    bool plain = false;
    if (const Element *mechs = s.Child("mechanisms", kSasl))
      for (const auto &m : mechs->children)
        plain |= m->name == "mechanism" && m->text == "PLAIN";
    if (!plain) {
      Drop("the server offers no SASL PLAIN");
      return;
    }
    // PLAIN sends an empty authorization identity, the user and the password with a NUL before
    // each of the last two: "ann" and "pw" make the 7 bytes NUL ann NUL pw. The NULs are built
    // with std::string(1, ...) because a literal "\0" would convert to an empty string.
    Write(std::string("<auth xmlns='") + kSasl + "' mechanism='PLAIN'>" +
          Base64(std::string(1, '\0') + local_ + std::string(1, '\0') + password_) + "</auth>");
    return;
  }
  if (stage_ != Stage::Bind) return;
  if (!s.Child("bind", kBind)) {
    Drop("the server offers no resource binding");
    return;
  }
  const Element *session = s.Child("session", kSession);
  // An offered session is requested only when it is not marked optional. The answer is kept as a
  // bool because the session pointer leads into this stanza, which is gone by the time the bind
  // callback runs.
  bool needSession = session && !session->Child("optional");
  Iq("set", "",
     std::string("<bind xmlns='") + kBind + "'><resource>" + bridgepeer::Escape(resource_) +
         "</resource></bind>",
     [this, needSession](const Element &r) {
       const Element *bind = r.Child("bind", kBind);
       if (r.Attr("type") != "result" || !bind) {
         Drop("bind refused: " + Condition(r));
         return;
       }
       // The JID is taken from the answer and not put together here, as the server may assign
       // another resource than the one requested.
       std::string jid = bind->ChildText("jid");
       if (!needSession) return Bound(jid);
       Iq("set", "", std::string("<session xmlns='") + kSession + "'/>",
          [this, jid](const Element &) { Bound(jid); });
     });
}

// The last leg of the sign-on, three steps in a chain: the roster is fetched and reported,
// presence is sent, and a ping confirms it. Roster lines therefore come out before signed-on.
void Peer::Bound(const std::string &jid) {
  jid_ = jid;
  // The roster first, so that the server counts this resource as interested in presence.
  Iq("get", "", std::string("<query xmlns='") + kRoster + "'/>", [this](const Element &r) {
    if (const Element *q = r.Child("query", kRoster))
      for (const auto &item : q->children)
        Say(RosterLine(*item));
    Write("<presence/>");
    // The server handles a connection's stanzas in order: once the ping is answered, the
    // presence has gone out and messages to the bare JID find this resource.
    Iq("get", domain_, std::string("<ping xmlns='") + kPing + "'/>", [this](const Element &) {
      // Only here do the commands that need a session become available. An error answer to the
      // ping counts as well, since it shows just as much that the server has got past the
      // presence. A connection lost earlier is still reported as a failed signon.
      stage_ = Stage::Online;
      Say("signed-on " + EscapeWord(jid_));
    });
  });
}

void Peer::Message(const Element &s) {
  std::string from = s.Attr("from");
  if (s.Attr("type") == "error") {
    Say("message-error " + EscapeWord(from) + " " + Condition(s));
    return;
  }
  if (!s.Child("body")) return; // chat states and receipts carry no text
  Say("message " + EscapeWord(from) + " " + EscapeText(s.ChildText("body")));
}

// Reports presence and keeps resources_, from which SendFile turns a bare JID into a full one.
void Peer::Presence(const Element &s) {
  std::string from = s.Attr("from"), type = s.Attr("type");
  if (type.empty()) {
    std::string show = s.ChildText("show");
    if (show.empty()) show = "available";
    if (from.find('/') != std::string::npos) resources_[Bare(from)] = from;
    std::string line = "presence " + EscapeWord(from) + " " + EscapeWord(show);
    // The text is added only when a status element exists, so a reader can tell no status from an
    // empty one by whether the line has that part.
    if (s.Child("status")) line += " " + EscapeText(s.ChildText("status"));
    Say(line);
  } else if (type == "unavailable") {
    auto it = resources_.find(Bare(from));
    // Only the recorded resource clears the entry. With ann/a seen first and ann/b after it, ann/b
    // is recorded, and ann/a going offline changes nothing.
    if (it != resources_.end() && it->second == from) resources_.erase(it);
    Say("presence " + EscapeWord(from) + " unavailable");
  } else if (type == "subscribe") {
    // Every request is approved, so that a test can build rosters through the peer.
    Write("<presence type='subscribed' to='" + bridgepeer::Escape(Bare(from)) + "'/>");
    Say("subscription " + EscapeWord(from) + " subscribe");
  } else {
    // Everything else goes out with its type as it came: subscribed, unsubscribe and unsubscribed,
    // but also error.
    Say("subscription " + EscapeWord(from) + " " + EscapeWord(type));
  }
}

// Answers a get or set from the server or another client, judged by its first child alone. Each
// path ends in a reply, directly or in FileOffer or Ibb, because the asking side waits for one.
void Peer::IqRequest(const Element &s) {
  const Element *payload = s.children.empty() ? nullptr : s.children.front().get();
  if (!payload) return ReplyError(s, "modify", "bad-request");
  std::string type = s.Attr("type");
  if (type == "get" && payload->ns == kPing) return Reply(s);
  if (type == "get" && payload->ns == kDiscoInfo) {
    std::string features;
    // Other clients read this list to find out what they may use, so it has to match the requests
    // handled in this function and the two it passes on to.
    for (const char *f : {kDiscoInfo, kPing, kSi, kSiFile, kIbb})
      features += std::string("<feature var='") + f + "'/>";
    return Reply(s, std::string("<query xmlns='") + kDiscoInfo +
                        "'><identity category='client' type='pc' name='icqbridge_peer'/>" +
                        features + "</query>");
  }
  if (type == "set" && payload->ns == kRoster) {
    // A push from the server about this account's own roster.
    std::string from = s.Attr("from");
    // A push counts only with no sender or with the account's own bare JID: for ann@localhost/peer
    // that is ann@localhost. From another sender it is refused before any roster line is reported.
    if (!from.empty() && from != Bare(jid_)) return ReplyError(s, "cancel", "forbidden");
    for (const auto &item : payload->children)
      Say(RosterLine(*item));
    return Reply(s);
  }
  if (type == "set" && payload->ns == kSi && payload->name == "si") return FileOffer(s);
  if (type == "set" && payload->ns == kIbb) return Ibb(s, *payload);
  ReplyError(s, "cancel", "service-unavailable");
}

// Checks the offer, reports it, then refuses or accepts it. A malformed offer gets an error before
// any line is printed; a well-formed one is reported even when it is refused, so a test sees both
// events. IqRequest has made sure that the first child exists and is an si element.
void Peer::FileOffer(const Element &s) {
  const Element &si = *s.children.front();
  const Element *file = si.Child("file", kSiFile);
  std::string from = s.Attr("from"), sid = si.Attr("id");
  if (!file || sid.empty()) return ReplyError(s, "modify", "bad-request");
  // True when one of the options for the stream-method field is in-band bytestreams, the one way
  // of transfer this peer can receive.
  bool ibb = false;
  if (const Element *feature = si.Child("feature", kFeatureNeg))
    if (const Element *x = feature->Child("x", kData))
      for (const auto &field : x->children)
        if (field->Attr("var") == "stream-method")
          for (const auto &option : field->children)
            ibb |= option->ChildText("value") == kIbb;
  std::string name = file->Attr("name");
  char *end = nullptr;
  std::string sizeText = file->Attr("size");
  unsigned long long size = std::strtoull(sizeText.c_str(), &end, 10);
  // end must have reached the end of the text: "12x" stops at the x and is refused, and so is a
  // missing size.
  if (sizeText.empty() || *end) return ReplyError(s, "modify", "bad-request");
  Say("file-offer " + EscapeWord(from) + " " + EscapeWord(name) + " " + std::to_string(size));
  if (receiveDir_.empty()) {
    Say("file-refused " + EscapeWord(from) + " " + EscapeWord(name));
    return ReplyError(s, "cancel", "forbidden");
  }
  if (!ibb) {
    Say("file-refused " + EscapeWord(from) + " " + EscapeWord(name));
    return Write("<iq type='error' id='" + bridgepeer::Escape(s.Attr("id")) + "' to='" +
                 bridgepeer::Escape(from) + "'><error type='cancel'><bad-request xmlns='" +
                 kStanzas + "'/><no-valid-streams xmlns='" + kSi + "'/></error></iq>");
  }
  // Only the record is made here; the file itself is created when the sender opens the stream. The
  // path is fixed now from the cleaned name, while name keeps the sender's spelling for reports.
  Incoming in;
  in.from = from;
  in.name = name;
  in.size = size;
  in.path = receiveDir_ + "/" + SafeName(name);
  incoming_[sid] = in;
  // The answer is the offer's form filled in, with in-band bytestreams as the chosen method.
  Reply(s, std::string("<si xmlns='") + kSi + "'><feature xmlns='" + kFeatureNeg + "'><x xmlns='" +
               kData + "' type='submit'><field var='stream-method'><value>" + kIbb +
               "</value></field></x></feature></si>");
}

// Runs the receiving side of one transfer: open creates the file, each data block is checked and
// appended, and close compares the total with the offer. A broken data block or a failed write
// ends the transfer and removes the partial file.
void Peer::Ibb(const Element &s, const Element &payload) {
  auto it = incoming_.find(payload.Attr("sid"));
  // The sender must be the one who made the offer. Anyone else using the same sid gets the answer
  // for an unknown stream.
  if (it == incoming_.end() || it->second.from != s.Attr("from"))
    return ReplyError(s, "cancel", "item-not-found");
  Incoming &in = it->second;
  // A copy, since the key inside the map entry disappears with the erase in abandon.
  std::string sid = it->first;
  // The erase comes last because in refers to the entry being erased. After this call in is no
  // longer valid, so each use is also the end of the function.
  auto abandon = [&](const std::string &why) {
    if (in.fd >= 0) ::close(in.fd);
    ::unlink(in.path.c_str());
    Fail("file", in.name + ": " + why);
    incoming_.erase(sid);
  };
  if (payload.name == "open") {
    // A second open is refused, but the running transfer goes on with its file and counters.
    if (in.fd >= 0) return ReplyError(s, "cancel", "not-acceptable");
    // An existing file of that name is emptied and reused. O_NOFOLLOW makes the open fail if the
    // last part of the path is a symbolic link, so data is not written through it to some other
    // place.
    in.fd = ::open(in.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (in.fd < 0) {
      ReplyError(s, "cancel", "internal-server-error");
      return abandon(std::string("cannot create the file: ") + std::strerror(errno));
    }
    return Reply(s);
  }
  if (payload.name == "data") {
    std::string bytes;
    // The sequence number is compared as text, so "01" does not match 1. The size test keeps the
    // file within the offer: with 4096 of 5000 bytes received, a block of 904 is taken and one of
    // 905 ends the transfer.
    if (in.fd < 0 || payload.Attr("seq") != std::to_string(in.nextSeq) ||
        !Unbase64(payload.text, bytes) || in.received + bytes.size() > in.size) {
      ReplyError(s, "cancel", "bad-request");
      return abandon("a block out of order, malformed or beyond the offered size");
    }
    // Block numbers are 16 bits wide, so 65535 is followed by 0; SendNextBlock counts in the same
    // way.
    in.nextSeq = (in.nextSeq + 1) & 0xffff;
    if (::write(in.fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
      ReplyError(s, "cancel", "internal-server-error");
      return abandon("cannot write the file");
    }
    in.received += bytes.size();
    return Reply(s);
  }
  if (payload.name == "close") {
    // The close is acknowledged even when bytes are missing; the shortfall shows only in this
    // peer's own error line.
    Reply(s);
    if (in.fd < 0 || in.received != in.size)
      return abandon("closed after " + std::to_string(in.received) + " of " +
                     std::to_string(in.size) + " bytes");
    ::close(in.fd);
    Say("file-received " + EscapeWord(in.from) + " " + EscapeWord(in.path) + " " +
        std::to_string(in.size));
    // Erased after the report, which still reads the entry through in.
    incoming_.erase(it);
    return;
  }
  ReplyError(s, "cancel", "feature-not-implemented");
}

// Sends one block and lets the answer to it call this again, so a single block is under way at a
// time. A file of 10000 bytes goes as 4096, 4096 and 1808, and the call after that finds sent
// equal to size and closes the stream. An empty file goes straight to the close.
void Peer::SendNextBlock(const std::string &sid) {
  auto it = outgoing_.find(sid);
  if (it == outgoing_.end()) return;
  Outgoing &out = it->second;
  // Looks the transfer up anew, as it also runs later from the answer's callback, for which it is
  // copied. If the entry is gone by then, nothing is reported a second time.
  auto fail = [this, sid](const std::string &why) {
    auto found = outgoing_.find(sid);
    if (found == outgoing_.end()) return;
    if (found->second.fd >= 0) ::close(found->second.fd);
    Fail("sendfile", why);
    outgoing_.erase(found);
  };
  if (out.sent == out.size) {
    // Any answer to the close, an error too, ends the transfer as sent: by then each block has
    // been acknowledged.
    Iq("set", out.to, std::string("<close xmlns='") + kIbb + "' sid='" + sid + "'/>",
       [this, sid](const Element &) {
         auto found = outgoing_.find(sid);
         if (found == outgoing_.end()) return;
         ::close(found->second.fd);
         Say("file-sent " + EscapeWord(found->second.to) + " " + EscapeWord(found->second.name) +
             " " + std::to_string(found->second.size));
         outgoing_.erase(found);
       });
    return;
  }
  char buf[kBlockSize];
  ssize_t n = ::read(out.fd, buf, sizeof(buf));
  // Zero here means that the file has become shorter since its size was taken in SendFile; a read
  // error ends the transfer in the same way.
  if (n <= 0) return fail("the file ended early");
  // The counters are moved on before the block is sent, because out may no longer exist after Iq:
  // a failed write makes Drop clear the map.
  out.sent += static_cast<unsigned long long>(n);
  unsigned seq = out.seq;
  out.seq = (out.seq + 1) & 0xffff;
  Iq("set", out.to,
     std::string("<data xmlns='") + kIbb + "' sid='" + sid + "' seq='" + std::to_string(seq) +
         "'>" + Base64(std::string_view(buf, static_cast<std::size_t>(n))) + "</data>",
     [this, sid, fail](const Element &r) {
       if (r.Attr("type") != "result") return fail("block refused: " + Condition(r));
       SendNextBlock(sid);
     });
}

// The words of a command's arguments, unescaped; n as SplitWords takes it.
std::vector<std::string> Arguments(const std::string &rest, std::size_t n) {
  // Split first and unescape afterwards, so that a space which comes out of an escape stays inside
  // its word.
  std::vector<std::string> args = SplitWords(rest, n);
  for (std::string &a : args)
    a = Unescape(a);
  return args;
}

// The commands of standard input, as Peer.h lists them: all but quit and signon need the
// peer signed on. Each takes the command's name and the rest of its line.
struct Peer::Verb {
  const char *name;
  // Whether Command refuses the verb until the stage is Online.
  bool online;
  void (Peer::*run)(const std::string &cmd, const std::string &rest);
};

// roster-add and roster-remove share one handler, which tells them apart by the command name it is
// given.
const Peer::Verb Peer::kVerbs[] = {
    {"quit", false, &Peer::QuitCommand},
    {"signon", false, &Peer::SignOn},
    {"presence", true, &Peer::SetPresence},
    {"send", true, &Peer::Send},
    {"vcard", true, &Peer::VCardField},
    {"vcard-xml", true, &Peer::VCardXmlPart},
    {"vcard-publish", true, &Peer::VCardPublish},
    {"get-vcard", true, &Peer::GetVCard},
    {"roster-add", true, &Peer::RosterChange},
    {"roster-remove", true, &Peer::RosterChange},
    {"subscribe", true, &Peer::Subscribe},
    {"receive-into", true, &Peer::ReceiveInto},
    {"sendfile", true, &Peer::SendFile},
    {"sync", true, &Peer::Sync},
    {"raw", true, &Peer::Raw},
};

// Splits off the command's name and leaves the rest of the line to the handler, since each splits
// and unescapes it differently: send keeps its text in one piece, raw takes the line as it stands.
void Peer::Command(const std::string &line) {
  std::vector<std::string> w = SplitWords(line, 2);
  if (w.empty()) return;
  const std::string cmd = w[0];
  const std::string rest = w.size() > 1 ? w[1] : std::string();
  const Verb *verb = nullptr;
  for (const Verb &v : kVerbs)
    if (cmd == v.name) verb = &v;
  // An unknown word is reported as unknown only when signed on; before that it gets the same
  // answer as a known command that needs a session.
  if ((!verb || verb->online) && stage_ != Stage::Online) return Fail(cmd, "not signed on");
  if (!verb) return Fail(cmd, "unknown command");
  (this->*verb->run)(cmd, rest);
}

void Peer::QuitCommand(const std::string &, const std::string &) {
  Quit();
}

// Checks everything before it changes anything, connects, and opens the stream; the rest of the
// sign-on follows from what the server sends. The connect blocks, so no other command is read
// until it succeeds or fails.
void Peer::SignOn(const std::string &cmd, const std::string &rest) {
  std::vector<std::string> a = Arguments(rest, 0);
  if (a.size() < 3 || a.size() > 4)
    return Fail(cmd, "usage: signon HOST:PORT USER@DOMAIN PASSWORD [RESOURCE]");
  if (stage_ != Stage::Offline) return Fail(cmd, "already connected");
  std::size_t colon = a[0].rfind(':'), at = a[1].find('@');
  if (colon == std::string::npos || at == std::string::npos)
    return Fail(cmd, "usage: signon HOST:PORT USER@DOMAIN PASSWORD [RESOURCE]");
  std::string host = a[0].substr(0, colon);
  // inet_pton reads only dotted numbers, so this one name is translated by hand and no name is
  // looked up.
  if (host == "localhost") host = "127.0.0.1";
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  int port = std::atoi(a[0].c_str() + colon + 1);
  // Only loopback: the tests must never reach beyond this machine.
  if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1 ||
      (ntohl(addr.sin_addr.s_addr) >> 24) != 127 || port <= 0 || port > 65535)
    return Fail(cmd, "not a loopback address: " + a[0]);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  local_ = a[1].substr(0, at);
  domain_ = a[1].substr(at + 1);
  password_ = a[2];
  resource_ = a.size() > 3 ? a[3] : "peer";
  sock_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock_ < 0 || ::connect(sock_, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0) {
    // Taken before the close, which may change errno.
    std::string why = std::strerror(errno);
    if (sock_ >= 0) ::close(sock_);
    sock_ = -1;
    return Fail(cmd, "cannot connect to " + a[0] + ": " + why);
  }
  // Stanzas are small and each one waits for an answer: Nagle would only delay them.
  int one = 1;
  ::setsockopt(sock_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  // The parser may still hold the rest of an earlier connection's stream. Restarting it directly
  // is allowed here because commands run from Run and not from a parser handler.
  xml_.Restart();
  stage_ = Stage::Auth;
  OpenStream();
}

// The show word is compared as typed; only the status is unescaped, then escaped again for XML.
void Peer::SetPresence(const std::string &cmd, const std::string &rest) {
  std::vector<std::string> a = SplitWords(rest, 2);
  if (a.empty())
    return Fail(cmd, "usage: presence available|away|xa|dnd|chat|unavailable [STATUS]");
  std::string status =
      a.size() > 1 ? "<status>" + bridgepeer::Escape(Unescape(a[1])) + "</status>" : "";
  // This only changes what contacts see: the connection stays up and the peer still counts as
  // signed on.
  if (a[0] == "unavailable") return Write("<presence type='unavailable'>" + status + "</presence>");
  if (a[0] == "available") return Write("<presence>" + status + "</presence>");
  if (a[0] == "away" || a[0] == "xa" || a[0] == "dnd" || a[0] == "chat")
    return Write("<presence><show>" + a[0] + "</show>" + status + "</presence>");
  Fail(cmd, "unknown show " + a[0]);
}

// Success is not reported, as a message has no answer. If it is refused, the error comes back as a
// message stanza and is printed as message-error.
void Peer::Send(const std::string &cmd, const std::string &rest) {
  std::vector<std::string> a = SplitWords(rest, 2);
  if (a.size() < 2) return Fail(cmd, "usage: send JID TEXT");
  Write("<message type='chat' to='" + bridgepeer::Escape(Unescape(a[0])) + "' id='" + NextId() +
        "'><body>" + bridgepeer::Escape(Unescape(a[1])) + "</body></message>");
}

void Peer::VCardField(const std::string &cmd, const std::string &rest) {
  std::vector<std::string> a = SplitWords(rest, 2);
  if (a.size() < 2 || !ValidPath(a[0])) return Fail(cmd, "usage: vcard FIELD[/SUBFIELD] VALUE");
  vcard_.emplace_back(a[0], Unescape(a[1]));
}

void Peer::VCardXmlPart(const std::string &, const std::string &rest) {
  // Taken exactly as typed, with no unescaping and no XML escaping, and joined to earlier parts
  // without a separator, so one element may be spread over several commands.
  vcardXml_ += rest;
}

void Peer::VCardPublish(const std::string &, const std::string &) {
  std::string body =
      std::string("<vCard xmlns='") + kVCard + "'>" + VCardXml(vcard_) + vcardXml_ + "</vCard>";
  // Both collections are emptied once the body is built, without waiting for the answer: after a
  // refusal the fields have to be given again.
  vcard_.clear();
  vcardXml_.clear();
  Iq("set", "", body, [this](const Element &r) {
    if (r.Attr("type") == "result")
      Say("vcard-set");
    else
      Fail("vcard-publish", Condition(r));
  });
}

// Prints one vcard-of line for each leaf and then vcard-end, so a reader knows when the list is
// complete. A result without a vCard gives the end line alone. With an empty argument Iq leaves
// out the to attribute, which asks for the account's own vCard.
void Peer::GetVCard(const std::string &, const std::string &rest) {
  std::string jid = Unescape(rest);
  Iq("get", jid, std::string("<vCard xmlns='") + kVCard + "'/>", [this, jid](const Element &r) {
    if (r.Attr("type") != "result") return Fail("get-vcard", Condition(r));
    std::vector<std::pair<std::string, std::string>> fields;
    if (const Element *v = r.Child("vCard", kVCard)) Flatten(*v, "", fields);
    for (const auto &[path, value] : fields)
      Say("vcard-of " + EscapeWord(jid) + " " + path + " " + EscapeText(value));
    Say("vcard-end " + EscapeWord(jid));
  });
}

// Both commands send a roster set with one item; removal is the same request with
// subscription='remove'. Words after the name become groups, and the set replaces the contact's
// former groups.
void Peer::RosterChange(const std::string &cmd, const std::string &rest) {
  std::vector<std::string> a = Arguments(rest, 0);
  if (a.empty() || (cmd == "roster-add" && a.size() < 2))
    return Fail(cmd, "usage: roster-add JID NAME [GROUP...] or roster-remove JID");
  std::string item = "<item jid='" + bridgepeer::Escape(a[0]) + "'";
  if (cmd == "roster-remove") {
    item += " subscription='remove'/>";
  } else {
    item += " name='" + bridgepeer::Escape(a[1]) + "'>";
    for (std::size_t i = 2; i < a.size(); ++i)
      item += "<group>" + bridgepeer::Escape(a[i]) + "</group>";
    item += "</item>";
  }
  std::string jid = a[0];
  Iq("set", "", std::string("<query xmlns='") + kRoster + "'>" + item + "</query>",
     [this, cmd, jid](const Element &r) {
       if (r.Attr("type") == "result")
         Say("roster-set " + EscapeWord(jid));
       else
         Fail(cmd, Condition(r));
     });
}

void Peer::Subscribe(const std::string &, const std::string &rest) {
  Write("<presence type='subscribe' to='" + bridgepeer::Escape(Unescape(rest)) + "'/>");
}

void Peer::ReceiveInto(const std::string &cmd, const std::string &rest) {
  // Stored before the check and cleared if that fails, so a wrong folder also ends receiving into
  // the one set before.
  receiveDir_ = Unescape(rest);
  struct stat st;
  if (::stat(receiveDir_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    receiveDir_.clear();
    return Fail(cmd, "not a folder: " + Unescape(rest));
  }
}

// Offers the file and returns; the rest runs in callbacks: the offer is accepted, the in-band
// stream is opened, and SendNextBlock sends the data and closes it. The entry in outgoing_ owns
// the descriptor until one of these steps ends the transfer.
void Peer::SendFile(const std::string &cmd, const std::string &rest) {
  std::vector<std::string> a = Arguments(rest, 4);
  if (a.size() < 2) return Fail(cmd, "usage: sendfile JID PATH [NAME [SIZE]]");
  std::string to = a[0];
  // An iq for another client has to name one resource; sent to the bare JID, the server would
  // answer it itself. So a bare JID is replaced by the resource last seen available.
  if (to.find('/') == std::string::npos) {
    auto r = resources_.find(to);
    if (r == resources_.end()) return Fail(cmd, to + " has no resource online");
    to = r->second;
  }
  Outgoing out;
  out.to = to;
  out.fd = ::open(a[1].c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (out.fd < 0 || ::fstat(out.fd, &st) != 0) {
    if (out.fd >= 0) ::close(out.fd);
    return Fail(cmd, "cannot read " + a[1]);
  }
  out.size = static_cast<unsigned long long>(st.st_size);
  // An empty NAME means the default, which allows a SIZE to be given without a name. For a path
  // without a slash npos + 1 is 0, so the whole path is the name.
  out.name = a.size() > 2 && !a[2].empty() ? a[2] : a[1].substr(a[1].find_last_of('/') + 1);
  // The size the offer announces may be another than the file's, as a hostile peer's.
  std::string announced = std::to_string(out.size);
  if (a.size() > 3) {
    char *end = nullptr;
    // Called only to see whether the text is a number; the digits themselves go into the offer as
    // typed.
    std::strtoull(a[3].c_str(), &end, 10);
    if (a[3].empty() || *end) {
      ::close(out.fd);
      return Fail(cmd, "not a size: " + a[3]);
    }
    // Only the offer uses this value; SendNextBlock goes by out.size and sends the whole file. A
    // smaller announced size thus lets a test see how the receiver treats surplus data.
    announced = a[3];
  }
  // Made here from a letter and digits, so it can be put into the XML without escaping.
  std::string sid = "f" + std::to_string(++ids_);
  outgoing_[sid] = out;
  std::string offer =
      std::string("<si xmlns='") + kSi + "' id='" + sid +
      "' mime-type='application/octet-stream' profile='" + kSiFile + "'><file xmlns='" + kSiFile +
      "' name='" + bridgepeer::Escape(out.name) + "' size='" + announced + "'/><feature xmlns='" +
      kFeatureNeg + "'><x xmlns='" + kData +
      "' type='form'><field var='stream-method' type='list-single'><option><value>" + kIbb +
      "</value></option></field></x></feature></si>";
  Iq("set", to, offer, [this, sid](const Element &r) {
    auto found = outgoing_.find(sid);
    if (found == outgoing_.end()) return;
    std::string method;
    if (const Element *si = r.Child("si", kSi))
      if (const Element *f = si->Child("feature", kFeatureNeg))
        if (const Element *x = f->Child("x", kData))
          if (const Element *field = x->Child("field")) method = field->ChildText("value");
    // A result alone is not enough: the form sent back must also name in-band bytestreams as the
    // chosen method.
    if (r.Attr("type") != "result" || method != kIbb) {
      ::close(found->second.fd);
      outgoing_.erase(found);
      return Fail("sendfile",
                  "refused: " + (r.Attr("type") == "result" ? "no in-band stream" : Condition(r)));
    }
    Say("file-accepted " + EscapeWord(found->second.to) + " " + sid);
    // block-size counts bytes before base64, so it is the same constant that limits each read in
    // SendNextBlock.
    Iq("set", found->second.to,
       std::string("<open xmlns='") + kIbb + "' sid='" + sid + "' block-size='" +
           std::to_string(kBlockSize) + "' stanza='iq'/>",
       [this, sid](const Element &opened) {
         if (opened.Attr("type") == "result") return SendNextBlock(sid);
         auto again = outgoing_.find(sid);
         if (again == outgoing_.end()) return;
         ::close(again->second.fd);
         outgoing_.erase(again);
         Fail("sendfile", "stream refused: " + Condition(opened));
       });
  });
}

// The server handles a connection's stanzas in order, so synced means that it has got through
// everything sent before the ping. An error answer shows this too.
void Peer::Sync(const std::string &, const std::string &) {
  Iq("get", domain_, std::string("<ping xmlns='") + kPing + "'/>",
     [this](const Element &) { Say("synced"); });
}

// The line goes out unchanged, without unescaping or a check that it is XML. Stanza reports a
// refusal of an iq sent this way as iq-error, as its id has no callback.
void Peer::Raw(const std::string &, const std::string &rest) {
  Write(rest);
}

// Says goodbye, waits briefly for the server to do the same, and ends the process; it does not
// return to its caller.
void Peer::Quit() {
  // Set first, because from here on Drop stays silent and the server's closing tag counts as the
  // expected end and not as a lost connection.
  quitting_ = true;
  if (sock_ >= 0) {
    Write("<presence type='unavailable'/></stream:stream>");
    // The server's own end of the stream, so that the unavailable presence has gone out to
    // everyone before this process is gone; bounded, since nothing else waits on it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    char buf[65536];
    while (sock_ >= 0 && !streamEnded_ && std::chrono::steady_clock::now() < deadline) {
      // Waiting in steps of 100 ms lets the loop test the deadline again even if the server sends
      // nothing.
      pollfd p{sock_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      ssize_t n = ::recv(sock_, buf, sizeof(buf), 0);
      if (n <= 0) break;
      // Stanzas that arrive during the wait are still handled, so their reports may come out
      // before signed-off.
      if (!xml_.Feed(buf, static_cast<std::size_t>(n))) break;
    }
    if (sock_ >= 0) ::close(sock_);
    sock_ = -1;
  }
  Say("signed-off");
  std::exit(0);
}

// The single loop behind everything: command lines from standard input and bytes from the server
// are handled in turn, each to its end. Without a connection only standard input is watched.
// Closing standard input has the same effect as the quit command.
int Peer::Run() {
  Say("ready");
  std::string input;
  char buf[65536];
  for (;;) {
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {sock_, POLLIN, 0}};
    if (::poll(fds, sock_ >= 0 ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      return 1;
    }
    if (fds[0].revents) {
      ssize_t n = ::read(STDIN_FILENO, buf, sizeof(buf));
      if (n <= 0) Quit();
      input.append(buf, static_cast<std::size_t>(n));
      std::size_t nl;
      // One read may bring several commands or only part of one; an unfinished line stays in input
      // until its newline arrives.
      while ((nl = input.find('\n')) != std::string::npos) {
        std::string line = input.substr(0, nl);
        input.erase(0, nl + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        Command(line);
      }
      // Complete lines have been taken out by now, so this measures a single unfinished line and
      // not a large batch of commands.
      if (input.size() > (1u << 20)) {
        Fail("input", "a line longer than 1 MiB");
        input.clear();
      }
    }
    // The socket is tested again because a command just handled may have closed it. One opened in
    // this same round was not part of the poll, so its revents is still 0 and it waits for the
    // next.
    if (sock_ >= 0 && fds[1].revents) {
      ssize_t n = ::recv(sock_, buf, sizeof(buf), 0);
      if (n <= 0) {
        Drop(n == 0 ? "the server closed the connection" : std::strerror(errno));
        continue;
      }
      if (!xml_.Feed(buf, static_cast<std::size_t>(n))) {
        Drop(xml_.Error());
        continue;
      }
      if (restart_) {
        // After SASL success both sides start a new stream; nothing follows the success
        // element until this side has sent its new header.
        restart_ = false;
        xml_.Restart();
        OpenStream();
      }
    }
  }
}

} // namespace

int main() {
  // With the signal ignored, writing to a closed standard output returns an error, and Say ends
  // the process with status 1 instead of the signal killing it.
  std::signal(SIGPIPE, SIG_IGN);
  Peer peer;
  return peer.Run();
}
