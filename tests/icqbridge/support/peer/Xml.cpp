/*
 * Turns the bytes of an XMPP stream into one Element tree per stanza, using expat in push mode.
 * Feed hands bytes to the parser, whose callbacks in Impl build the tree and pass it to the stanza
 * handler when its outermost element closes. The stream element itself is only announced, at its
 * start and end. A failure is sticky: Feed returns false from then on, until Restart prepares the
 * same object for a new document.
 */
#include "Xml.h"

#include <expat.h>

#include <cstring>

namespace bridgepeer {

// A missing attribute and an empty one both give an empty string; HasAttr tells them apart. Keys
// are local names, as Start drops an attribute's namespace.
std::string Element::Attr(std::string_view key) const {
  for (const auto &[k, v] : attrs)
    if (k == key) return v;
  return {};
}

bool Element::HasAttr(std::string_view key) const {
  for (const auto &a : attrs)
    if (a.first == key) return true;
  return false;
}

// Looks at direct children only and returns the first match; a null childNs accepts any namespace.
// The element keeps ownership of the result.
const Element *Element::Child(std::string_view childName, const char *childNs) const {
  for (const auto &c : children)
    if (c->name == childName && (!childNs || c->ns == childNs)) return c.get();
  return nullptr;
}

std::string Element::ChildText(std::string_view childName, const char *childNs) const {
  const Element *c = Child(childName, childNs);
  return c ? c->text : std::string();
}

namespace {

// Expat reports a namespaced name as "URI<sep>local".
constexpr char kSeparator = '\x01';

// For example, "jabber:client", the separator and "body" split into that namespace and "body". A
// name without a separator, such as an unprefixed attribute, gets an empty namespace.
void SplitName(const char *full, std::string &ns, std::string &name) {
  const char *sep = std::strchr(full, kSeparator);
  if (sep) {
    ns.assign(full, sep);
    name.assign(sep + 1);
  } else {
    ns.clear();
    name.assign(full);
  }
}

} // namespace

// depth counts the stream element while open does not: inside the body of a message depth is 3 and
// open holds 2 pointers. root owns the tree those pointers lead into.
struct XmlStream::Impl {
  XmlStream *owner;
  Handlers handlers;
  std::size_t limit;
  XML_Parser parser = nullptr;
  int depth = 0;
  std::size_t stanzaBytes = 0;
  std::unique_ptr<Element> root;
  std::vector<Element *> open;
  bool failed = false;

  // Needed after every parser reset as well as at creation, because a reset clears the handlers
  // and the user data.
  void Install() {
    XML_SetUserData(parser, this);
    XML_SetElementHandler(parser, &Impl::Start, &Impl::End);
    XML_SetCharacterDataHandler(parser, &Impl::Text);
    // XMPP streams carry no document type; refusing one also keeps entity expansion out.
    XML_SetStartDoctypeDeclHandler(parser, &Impl::Doctype);
#ifdef ICQBRIDGE_EXPAT_HAS_REPARSE_DEFERRAL
    // A stanza must be handled when its last byte arrives, not when more bytes come. A reset
    // turns the deferral back on, so this is set each time.
    XML_SetReparseDeferralEnabled(parser, XML_FALSE);
#endif
  }

  // Keeps the first reason. Expat may still make some callbacks after being stopped, which is why
  // Start, End and Text check failed first.
  void Fail(const std::string &why) {
    if (!failed) owner->error_ = why;
    failed = true;
    XML_StopParser(parser, XML_FALSE);
  }

  // Exactly limit bytes still pass; one more fails the stream.
  bool Account(std::size_t n) {
    stanzaBytes += n;
    if (stanzaBytes > limit) {
      Fail("stanza larger than " + std::to_string(limit) + " bytes");
      return false;
    }
    return true;
  }

  static void Doctype(void *data, const XML_Char *, const XML_Char *, const XML_Char *, int) {
    static_cast<Impl *>(data)->Fail("a document type declaration in the stream");
  }

  static void Start(void *data, const XML_Char *name, const XML_Char **attrs) {
    auto *self = static_cast<Impl *>(data);
    if (self->failed) return;
    auto element = std::make_unique<Element>();
    SplitName(name, element->ns, element->name);
    std::size_t bytes = std::strlen(name);
    for (int i = 0; attrs[i]; i += 2) {
      std::string ns, local;
      SplitName(attrs[i], ns, local);
      bytes += std::strlen(attrs[i]) + std::strlen(attrs[i + 1]);
      element->attrs.emplace_back(local, attrs[i + 1]);
    }
    if (self->depth == 0) {
      ++self->depth;
      if (self->handlers.streamOpened) self->handlers.streamOpened(*element);
      return;
    }
    if (self->depth == 1) self->stanzaBytes = 0;
    // Adding the size of an Element bounds memory even when a stanza consists of many tiny tags.
    if (!self->Account(bytes + sizeof(Element))) return;
    ++self->depth;
    // The pointer stays valid when ownership moves into root or a children vector, since only the
    // unique_ptr moves, not the Element.
    Element *raw = element.get();
    if (self->open.empty())
      self->root = std::move(element);
    else
      self->open.back()->children.push_back(std::move(element));
    self->open.push_back(raw);
  }

  static void End(void *data, const XML_Char *) {
    auto *self = static_cast<Impl *>(data);
    if (self->failed) return;
    --self->depth;
    if (self->depth == 0) {
      if (self->handlers.streamClosed) self->handlers.streamClosed();
      return;
    }
    self->open.pop_back();
    // An empty open list means the stanza's own end tag was reached; the handler then takes over
    // the whole tree.
    if (self->open.empty() && self->handlers.stanza) self->handlers.stanza(std::move(self->root));
  }

  static void Text(void *data, const XML_Char *s, int len) {
    auto *self = static_cast<Impl *>(data);
    if (self->failed || self->open.empty()) return; // whitespace between stanzas
    if (!self->Account(static_cast<std::size_t>(len))) return;
    // Expat may deliver one run of text in several calls, around entities or chunk borders, so the
    // pieces are appended.
    self->open.back()->text.append(s, static_cast<std::size_t>(len));
  }
};

XmlStream::XmlStream(Handlers handlers, std::size_t stanzaLimit) : impl_(std::make_unique<Impl>()) {
  impl_->owner = this;
  impl_->handlers = std::move(handlers);
  impl_->limit = stanzaLimit;
  impl_->parser = XML_ParserCreateNS("UTF-8", kSeparator);
  impl_->Install();
}

XmlStream::~XmlStream() {
  XML_ParserFree(impl_->parser);
}

bool XmlStream::Feed(const char *data, std::size_t size) {
  if (impl_->failed) return false;
  // The input is never marked final, so a chunk ending mid-tag is no error. When a callback has
  // called Fail, its reason is already set and must not be replaced by expat's generic one.
  if (XML_Parse(impl_->parser, data, static_cast<int>(size), XML_FALSE) == XML_STATUS_ERROR &&
      !impl_->failed) {
    impl_->failed = true;
    error_ = std::string("malformed XML: ") + XML_ErrorString(XML_GetErrorCode(impl_->parser));
  }
  return !impl_->failed;
}

// Drops any half-built stanza. stanzaBytes needs no reset here, as Start zeroes it at each new
// stanza.
void XmlStream::Restart() {
  XML_ParserReset(impl_->parser, "UTF-8");
  impl_->Install();
  impl_->depth = 0;
  impl_->open.clear();
  impl_->root.reset();
  impl_->failed = false;
  error_.clear();
}

// Covers both quote characters, so the result fits in element text and in attributes quoted either
// way.
std::string Escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    case '"':
      out += "&quot;";
      break;
    case '\'':
      out += "&apos;";
      break;
    default:
      out += c;
    }
  }
  return out;
}

} // namespace bridgepeer
