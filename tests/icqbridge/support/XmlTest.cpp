// The peer's stream reader against what a server (or a bad one) may send.
#include "Xml.h"

#include <gtest/gtest.h>

namespace bridgepeer {
namespace {

// Records what the handlers deliver. The lambdas from Handlers() capture this object's address, so
// it must stay in place and outlive the XmlStream that calls them.
struct Collected {
  std::vector<std::unique_ptr<Element>> stanzas;
  int opened = 0, closed = 0;
  std::string streamId;

  XmlStream::Handlers Handlers() {
    return {[this](const Element &e) {
              ++opened;
              streamId = e.Attr("id");
            },
            [this](std::unique_ptr<Element> s) { stanzas.push_back(std::move(s)); },
            [this] { ++closed; }};
  }
};

// Opens the stream element without closing it, so whatever a test appends sits one level down and
// is read as a stanza.
constexpr const char *kHeader =
    "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
    "xmlns:stream='http://etherx.jabber.org/streams' id='s1' version='1.0'>";

TEST(XmlStream, StanzasArriveWholeWhateverTheChunks) {
  std::string text = std::string(kHeader) +
                     "<message from='a@b/c' type='chat'><body>&lt;b&gt;&amp; caf\xc3\xa9</body>"
                     "<html xmlns='http://jabber.org/protocol/xhtml-im'><p>x</p></html></message>"
                     "\n<presence from='a@b/c'><show>away</show></presence></stream:stream>";
  // One byte at a time cuts through tags, entities and the two bytes of the accented letter; seven
  // puts the cuts elsewhere; the full size feeds everything in one call.
  for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, text.size()}) {
    Collected got;
    XmlStream xml(got.Handlers());
    for (std::size_t i = 0; i < text.size(); i += chunk)
      ASSERT_TRUE(xml.Feed(text.data() + i, std::min(chunk, text.size() - i))) << xml.Error();
    ASSERT_EQ(got.opened, 1);
    EXPECT_EQ(got.streamId, "s1");
    ASSERT_EQ(got.stanzas.size(), 2u) << "chunk " << chunk;
    const Element &m = *got.stanzas[0];
    EXPECT_EQ(m.ns, "jabber:client");
    EXPECT_EQ(m.name, "message");
    EXPECT_EQ(m.Attr("from"), "a@b/c");
    EXPECT_EQ(m.ChildText("body"), "<b>& caf\xc3\xa9");
    ASSERT_NE(m.Child("html", "http://jabber.org/protocol/xhtml-im"), nullptr);
    // The html element declares its own namespace, so a lookup under the stream's default one must
    // miss it.
    EXPECT_EQ(m.Child("html", "jabber:client"), nullptr);
    EXPECT_EQ(got.stanzas[1]->ChildText("show"), "away");
    EXPECT_EQ(got.closed, 1);
  }
}

TEST(XmlStream, RestartReadsANewDocument) {
  Collected got;
  XmlStream xml(got.Handlers());
  std::string first = std::string(kHeader) + "<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>";
  ASSERT_TRUE(xml.Feed(first.data(), first.size()));
  xml.Restart();
  std::string second = std::string(kHeader) + "<iq type='result' id='1'/>";
  ASSERT_TRUE(xml.Feed(second.data(), second.size())) << xml.Error();
  EXPECT_EQ(got.opened, 2);
  // Restart leaves what was already handed over alone: the success element from the first document
  // is still at index 0, and the iq follows it.
  ASSERT_EQ(got.stanzas.size(), 2u);
  EXPECT_EQ(got.stanzas[1]->name, "iq");
}

TEST(XmlStream, BrokenInputEndsTheStreamWithAReason) {
  struct Case {
    const char *what;
    std::string text;
    const char *reason;
  };
  const Case cases[] = {
      {"malformed", std::string(kHeader) + "<message><body></message>", "malformed"},
      {"an undeclared prefix", std::string(kHeader) + "<x:y/>", "malformed"},
      {"a document type",
       "<?xml version='1.0'?><!DOCTYPE x [<!ENTITY a 'aaaa'>]><stream:stream "
       "xmlns:stream='http://etherx.jabber.org/streams'>",
       "document type"},
      {"an oversized stanza",
       std::string(kHeader) + "<message><body>" + std::string(5000, 'x') + "</body></message>",
       "larger than"},
      {"an oversized stanza of many elements",
       std::string(kHeader) + "<message>" +
           [] {
             std::string many;
             for (int i = 0; i < 200; ++i)
               many += "<a/>";
             return many;
           }() +
           "</message>",
       "larger than"},
  };
  for (const Case &c : cases) {
    Collected got;
    XmlStream xml(got.Handlers(), 4096);
    EXPECT_FALSE(xml.Feed(c.text.data(), c.text.size())) << c.what;
    EXPECT_NE(xml.Error().find(c.reason), std::string::npos) << c.what << ": " << xml.Error();
    // Every case breaks before a stanza's end tag is accepted, so no half-built element may reach
    // the handler.
    EXPECT_TRUE(got.stanzas.empty()) << c.what;
    // Once broken it stays broken.
    EXPECT_FALSE(xml.Feed("<a/>", 4)) << c.what;
  }
}

TEST(XmlStream, EscapeRoundTrips) {
  Collected got;
  XmlStream xml(got.Handlers());
  // Holds all five escaped characters and a ready-made entity. Its "&amp;" must go out as
  // "&amp;amp;" and come back as five characters, not as a lone ampersand.
  std::string tricky = "<b>&amp; \"q\" 'a'";
  std::string text = std::string(kHeader) + "<message x='" + Escape(tricky) + "'><body>" +
                     Escape(tricky) + "</body></message>";
  ASSERT_TRUE(xml.Feed(text.data(), text.size())) << xml.Error();
  ASSERT_EQ(got.stanzas.size(), 1u);
  EXPECT_EQ(got.stanzas[0]->Attr("x"), tricky);
  EXPECT_EQ(got.stanzas[0]->ChildText("body"), tricky);
}

} // namespace
} // namespace bridgepeer
