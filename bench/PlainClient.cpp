/*
 * Signs on to an XMPP server over one TCP socket, then sends stanzas from the caller's thread
 * while a reader thread collects what arrives. SignOn opens the stream and starts Read, which
 * feeds received bytes to the XML parser; the parser hands complete stanzas to Stanza, which
 * either answers them or queues them in received_. Sign-on progress (stage_) and the queue are
 * guarded by mutex_ and announced through arrived_, on which SignOn and Wait block. Writes from
 * both threads are serialised by writing_. SignOn comes before the waits, since nothing is read
 * until it starts the reader.
 */
#include "PlainClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace bench {

namespace {

constexpr const char *kStreams = "http://etherx.jabber.org/streams";
constexpr const char *kSasl = "urn:ietf:params:xml:ns:xmpp-sasl";
constexpr const char *kBind = "urn:ietf:params:xml:ns:xmpp-bind";

// Three bytes become four digits, and a remainder of one or two bytes is padded with "=". For
// "Ma", v is 0x4D6100, whose top three 6-bit groups are 19, 22 and 4, giving "TWE=". Empty input
// gives an empty string.
std::string Base64(const std::string &in) {
  static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Without the cast, bytes from 0x80 up would sign-extend where char is signed and corrupt the
  // neighbouring bits.
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(in[k]); };
  for (; i + 2 < in.size(); i += 3) {
    const unsigned v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    for (int shift : {18, 12, 6, 0})
      out += digits[(v >> shift) & 63];
  }
  if (i + 1 == in.size()) {
    const unsigned v = at(i) << 16;
    out += std::string{digits[(v >> 18) & 63], digits[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == in.size()) {
    const unsigned v = (at(i) << 16) | (at(i + 1) << 8);
    out += std::string{digits[(v >> 18) & 63], digits[(v >> 12) & 63], digits[(v >> 6) & 63], '='};
  }
  return out;
}

// Without a slash, find returns npos and substr keeps the whole string.
std::string Bare(const std::string &jid) {
  return jid.substr(0, jid.find('/'));
}

} // namespace

PlainClient::PlainClient(int port, std::string user, std::string password, std::string resource)
    : user_(std::move(user)), password_(std::move(password)), resource_(std::move(resource)),
      xml_({[](const bridgepeer::Element &) {},
            [this](std::unique_ptr<bridgepeer::Element> s) { Stanza(*s); }, [] {}}) {
  sock_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (sock_ < 0 || ::connect(sock_, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0)
    throw std::runtime_error("the plain client cannot connect to port " + std::to_string(port));
  int one = 1;
  ::setsockopt(sock_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
}

PlainClient::~PlainClient() {
  if (sock_ >= 0) {
    Write("</stream:stream>");
    ::shutdown(sock_, SHUT_RDWR);
  }
  // The shutdown above ends the reader's blocking recv, so the join can finish. The descriptor is
  // closed after the join, so the reader never uses a number that has been given to another file.
  if (reader_.joinable()) reader_.join();
  if (sock_ >= 0) ::close(sock_);
}

void PlainClient::Write(const std::string &xml) {
  // Held across the whole loop, because send may take just part of the text and a stanza from the
  // other thread must not land in between.
  std::lock_guard<std::mutex> lock(writing_);
  std::size_t done = 0;
  while (done < xml.size()) {
    const ssize_t n = ::send(sock_, xml.data() + done, xml.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return; // the reader sees the connection end
    done += static_cast<std::size_t>(n);
  }
}

// Call it once: assigning a new thread over a joinable reader_ would terminate the process. After
// a timeout the reader keeps running until the destructor.
bool PlainClient::SignOn(std::chrono::milliseconds timeout) {
  Write("<?xml version='1.0'?><stream:stream to='localhost' xmlns='jabber:client' "
        "xmlns:stream='http://etherx.jabber.org/streams' version='1.0'>");
  reader_ = std::thread([this] { Read(); });
  std::unique_lock<std::mutex> lock(mutex_);
  return arrived_.wait_for(lock, timeout, [&] { return stage_ == 3 || stage_ < 0; }) && stage_ == 3;
}

void PlainClient::Read() {
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::recv(sock_, buffer, sizeof buffer, 0);
    if (n <= 0 || !xml_.Feed(buffer, static_cast<std::size_t>(n))) break;
    // Stanza sets restart_ on this same thread, so it needs no lock. After SASL success XMPP
    // requires a new stream, so the parser is reset before the new header goes out.
    if (restart_) {
      restart_ = false;
      xml_.Restart();
      Write("<?xml version='1.0'?><stream:stream to='localhost' xmlns='jabber:client' "
            "xmlns:stream='http://etherx.jabber.org/streams' version='1.0'>");
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // A connection lost before stage 3 wakes SignOn at once instead of leaving it to time out; a
  // completed sign-on stays 3.
  if (stage_ != 3) stage_ = -1;
  arrived_.notify_all();
}

void PlainClient::Stanza(const bridgepeer::Element &s) {
  auto advance = [&](int stage) {
    std::lock_guard<std::mutex> lock(mutex_);
    stage_ = stage;
    arrived_.notify_all();
  };
  if (s.ns == kStreams && s.name == "features") {
    // Features come twice: first offering mechanisms, then, on the restarted stream, bind. The
    // PLAIN response is NUL, user, NUL, password; the NULs are built by count because a string
    // literal would end at them.
    if (s.Child("mechanisms", kSasl))
      Write(std::string("<auth xmlns='") + kSasl + "' mechanism='PLAIN'>" +
            Base64(std::string(1, '\0') + user_ + std::string(1, '\0') + password_) + "</auth>");
    else if (s.Child("bind", kBind))
      Write(std::string("<iq type='set' id='bind'><bind xmlns='") + kBind + "'><resource>" +
            bridgepeer::Escape(resource_) + "</resource></bind></iq>");
    return;
  }
  if (s.ns == kSasl && s.name == "success") {
    restart_ = true;
    return advance(1);
  }
  if (s.ns == kSasl && s.name == "failure") return advance(-1);
  if (s.ns != "jabber:client") return;
  if (s.name == "iq") {
    const std::string id = s.Attr("id"), type = s.Attr("type");
    if (id == "bind") {
      if (type != "result") return advance(-1);
      // The roster asked first, so that the server sends this resource presences; the ping
      // after the presence is answered once the server has handled both.
      Write("<iq type='get' id='roster'><query xmlns='jabber:iq:roster'/></iq><presence/>"
            "<iq type='get' id='online' to='localhost'><ping xmlns='urn:xmpp:ping'/></iq>");
      return advance(2);
    }
    // The reply's type is not checked: even an error shows that the server has reached the ping.
    if (id == "online") return advance(3);
    if (type == "get" || type == "set")
      Write("<iq type='error' id='" + bridgepeer::Escape(id) + "' to='" +
            bridgepeer::Escape(s.Attr("from")) +
            "'><error type='cancel'><feature-not-implemented "
            "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>");
    return;
  }
  Received r;
  r.from = Bare(s.Attr("from"));
  if (s.name == "message" && s.Child("body")) {
    r.kind = "message";
    r.value = s.ChildText("body");
  } else if (s.name == "presence") {
    const std::string type = s.Attr("type");
    if (type == "subscribe")
      Write("<presence type='subscribed' to='" + bridgepeer::Escape(r.from) + "'/>");
    // Other types, such as the subscribe just answered, are not queued.
    if (!type.empty() && type != "unavailable") return;
    r.kind = "presence";
    r.value = type == "unavailable" ? "unavailable" : s.ChildText("show");
    // An available presence carries no show element, so the empty text gets the name that
    // SetPresence and WaitForPresence use.
    if (r.value.empty()) r.value = "available";
  } else {
    return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  received_.push_back(std::move(r));
  arrived_.notify_all();
}

// ids_ has no lock, so messages should be sent from one thread at a time.
void PlainClient::SendMessage(const std::string &to, const std::string &text) {
  Write("<message type='chat' to='" + bridgepeer::Escape(to) + "' id='m" + std::to_string(++ids_) +
        "'><body>" + bridgepeer::Escape(text) + "</body></message>");
}

void PlainClient::SetPresence(const std::string &show) {
  if (show == "unavailable")
    Write("<presence type='unavailable'/>");
  else if (show == "available")
    Write("<presence/>");
  else
    Write("<presence><show>" + bridgepeer::Escape(show) + "</show></presence>");
}

// Takes the oldest match out of the queue and leaves other entries for later calls. An empty value
// matches any.
std::optional<PlainClient::Received> PlainClient::Wait(const std::string &kind,
                                                       const std::string &from,
                                                       const std::string &value,
                                                       std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  std::optional<Received> found;
  // The predicate also does the taking: it runs under mutex_, first before any waiting, so an
  // entry already queued returns immediately. On a timeout found stays empty.
  auto match = [&] {
    for (auto it = received_.begin(); it != received_.end(); ++it)
      if (it->kind == kind && it->from == from && (value.empty() || it->value == value)) {
        found = std::move(*it);
        received_.erase(it);
        return true;
      }
    return false;
  };
  arrived_.wait_for(lock, timeout, match);
  return found;
}

std::optional<std::string> PlainClient::WaitForMessage(const std::string &from,
                                                       std::chrono::milliseconds timeout) {
  std::optional<Received> r = Wait("message", from, {}, timeout);
  return r ? std::optional<std::string>(r->value) : std::nullopt;
}

bool PlainClient::WaitForPresence(const std::string &from, const std::string &show,
                                  std::chrono::milliseconds timeout) {
  return Wait("presence", from, show, timeout).has_value();
}

void PlainClient::Forget() {
  std::lock_guard<std::mutex> lock(mutex_);
  received_.clear();
}

} // namespace bench
