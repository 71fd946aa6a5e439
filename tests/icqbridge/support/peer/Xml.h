// The XML side of the test peer: a stanza tree, a streaming reader over expat that hands out
// each complete top-level element of an XMPP stream, and escaping for what the peer writes.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bridgepeer {

// An element with its namespace resolved: ns is the namespace URI ("" for none), name the local
// name. Text is the concatenated character data directly inside it.
struct Element {
  std::string ns;
  std::string name;
  std::vector<std::pair<std::string, std::string>> attrs;
  std::vector<std::unique_ptr<Element>> children;
  std::string text;

  // The attribute's value, or "" when it is missing.
  std::string Attr(std::string_view key) const;
  bool HasAttr(std::string_view key) const;
  // The first child with that name (and namespace, when ns is not null).
  const Element *Child(std::string_view childName, const char *childNs = nullptr) const;
  // The text of the first such child, or "".
  std::string ChildText(std::string_view childName, const char *childNs = nullptr) const;
};

// Reads one XMPP stream: the opening <stream:stream> is reported on its own, then every element
// directly inside it once it is complete. A stanza larger than the limit, or malformed XML, ends
// the stream with an error; nothing is buffered past the limit.
class XmlStream {
public:
  struct Handlers {
    std::function<void(const Element &)> streamOpened; // attributes of <stream:stream>
    std::function<void(std::unique_ptr<Element>)> stanza;
    std::function<void()> streamClosed;
  };

  explicit XmlStream(Handlers handlers, std::size_t stanzaLimit = 4u << 20);
  ~XmlStream();
  XmlStream(const XmlStream &) = delete;
  XmlStream &operator=(const XmlStream &) = delete;

  // Feeds bytes; false (with Error() set) when the stream is broken.
  bool Feed(const char *data, std::size_t size);
  // Starts a fresh document, as after SASL success. Not to be called from a handler.
  void Restart();
  const std::string &Error() const { return error_; }

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string error_;
};

// Escapes text for element content and attribute values (both quote kinds).
std::string Escape(std::string_view text);

} // namespace bridgepeer
