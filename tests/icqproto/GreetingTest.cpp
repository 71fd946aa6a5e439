// The greeting alone: what a server answers to each Hello, and what a client makes of each
// Welcome, refusals with their reasons included.
#include <icqproto/Frame.h>
#include <icqproto/Greeting.h>

#include <gtest/gtest.h>

#include <cstring>
#include <deque>

using namespace icqproto;

namespace {

const ServerInfo kServer{"server", "1.2", "alice@example.org", "prpl-jabber"};

Message Hello(std::vector<int32_t> ints) {
  Message m;
  m.op = Op::Hello;
  m.ints = std::move(ints);
  return m;
}

struct HelloCase {
  const char *name;
  Message hello;
  bool accepted;
  const char *why; // a part of the reason given on refusal
  std::size_t welcomeInts;
};

void PrintTo(const HelloCase &c, std::ostream *os) {
  *os << c.name;
}

class AnswerHelloCase : public testing::TestWithParam<HelloCase> {};

TEST_P(AnswerHelloCase, AcceptsOrRefusesWithAReasonThePeerCanRead) {
  const HelloCase &c = GetParam();
  const Greeting g = AnswerHello(c.hello, kServer);
  EXPECT_EQ(c.accepted, g.accepted);
  EXPECT_NE(std::string::npos, g.why.find(c.why)) << g.why;
  ASSERT_EQ(Op::Welcome, g.welcome.op);
  EXPECT_EQ(c.welcomeInts, g.welcome.ints.size());
  EXPECT_EQ(kMagic, g.welcome.ints[0]);
  EXPECT_EQ(c.accepted ? 1 : 0, g.welcome.ints[2]);
  // Whatever the answer, it is one frame that the peer can decode.
  std::vector<uint8_t> frame;
  ASSERT_TRUE(AppendFrame(g.welcome, frame));
  Welcome w;
  std::string why;
  EXPECT_EQ(c.accepted, ReadWelcome(g.welcome, w, why));
  if (!c.accepted) {
    EXPECT_NE(std::string::npos, why.find("refused")) << why;
    // The reason travels whole to a peer of this version.
    if (c.welcomeInts == 4) {
      EXPECT_NE(std::string::npos, why.find(g.why)) << why;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Greeting, AnswerHelloCase,
    testing::Values(
        HelloCase{"calls", MakeHello(Role::Calls), true, "", 4},
        HelloCase{"notifications", MakeHello(Role::Notifications), true, "", 4},
        HelloCase{"a range reaching past this version",
                  Hello({kMagic, kOldestVersion, kVersion + 5, 0, 0}), true, "", 4},
        // Version 1's Hello: magic, version, role, and for its raw role two sizes.
        HelloCase{"version 1", Hello({kMagic, 1, 0}), false, "version 1", 3},
        HelloCase{"version 1 raw", Hello({kMagic, 1, 2, 64, 64}), false, "version 1", 3},
        HelloCase{"only newer versions", Hello({kMagic, kVersion + 1, kVersion + 3, 0, 0}), false,
                  "the peer speaks versions", 4},
        HelloCase{"only older versions", Hello({kMagic, 0, kOldestVersion - 1, 0, 0}), false,
                  "the peer speaks", 4},
        HelloCase{"an empty range", Hello({kMagic, kVersion, kVersion - 1, 0, 0}), false,
                  "the peer speaks", 4},
        HelloCase{"unknown role", Hello({kMagic, kOldestVersion, kVersion, 2, 0}), false,
                  "unknown role 2", 4},
        HelloCase{"another magic", Hello({0x12345678, kOldestVersion, kVersion, 0, 0}), false,
                  "no greeting of this protocol", 4},
        HelloCase{"a request before the greeting", MakeReply(true), false,
                  "no greeting of this protocol", 4}),
    [](const testing::TestParamInfo<HelloCase> &info) {
      std::string name;
      for (const char *c = info.param.name; *c; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
      return name;
    });

TEST(Greeting, WelcomeNamesTheServerAndGrantsOnlyWhatWasAskedAndIsGranted) {
  const Greeting asked = AnswerHello(MakeHello(Role::Calls, 0xffffffffu), kServer);
  ASSERT_TRUE(asked.accepted);
  EXPECT_EQ(kVersion, asked.version);
  EXPECT_EQ(kServerCapabilities, asked.capabilities);
  Welcome w;
  std::string why;
  ASSERT_TRUE(ReadWelcome(asked.welcome, w, why)) << why;
  EXPECT_EQ(kVersion, w.version);
  EXPECT_EQ(kServerCapabilities, w.capabilities);
  EXPECT_EQ("server", w.server.program);
  EXPECT_EQ("1.2", w.server.version);
  EXPECT_EQ("alice@example.org", w.server.account);
  EXPECT_EQ("prpl-jabber", w.server.protocol);

  EXPECT_EQ(0u, AnswerHello(MakeHello(Role::Calls), kServer).capabilities);
  EXPECT_EQ(0u,
            AnswerHello(MakeHello(Role::Calls, kNotificationSequence), kServer, 0).capabilities);
}

TEST(Greeting, ClientRefusesWelcomesItCannotTrust) {
  Message good = AnswerHello(MakeHello(Role::Calls), kServer).welcome;
  struct Case {
    const char *name;
    Message welcome;
    const char *why;
  };
  std::vector<Case> cases;
  Message m = good;
  m.ints[1] = kVersion + 1;
  cases.push_back({"a version it did not offer", m, "picked protocol version"});
  m = good;
  m.ints[0] = 0;
  cases.push_back({"another magic", m, "no welcome"});
  m = good;
  m.texts.pop_back();
  cases.push_back({"a text short", m, "malformed"});
  // What a server of version 1 answers to a Hello of version 2.
  m.ints = {kMagic, 1, 0};
  m.texts.clear();
  cases.push_back({"a version 1 refusal", m, "refused by a server of protocol version 1"});
  cases.push_back({"a reply", MakeReply(true), "no welcome"});
  for (const Case &c : cases) {
    Welcome w;
    std::string why;
    EXPECT_FALSE(ReadWelcome(c.welcome, w, why)) << c.name;
    EXPECT_NE(std::string::npos, why.find(c.why)) << c.name << ": " << why;
  }
}

// Greet against a peer made of two byte queues: what it wrote, and what the server answers.
TEST(Greeting, GreetSendsAHelloAndReadsTheServersDescription) {
  std::vector<uint8_t> written;
  std::deque<uint8_t> answer;
  auto write = [&](const uint8_t *data, std::size_t size) {
    written.insert(written.end(), data, data + size);
    Message hello;
    std::size_t used;
    if (DecodeFrame(written.data(), written.size(), hello, used) == Status::Ok) {
      std::vector<uint8_t> frame = EncodeFrame(AnswerHello(hello, kServer).welcome);
      answer.insert(answer.end(), frame.begin(), frame.end());
    }
    return true;
  };
  auto read = [&](uint8_t *data, std::size_t size) {
    if (answer.size() < size) return false;
    std::copy_n(answer.begin(), size, data);
    answer.erase(answer.begin(), answer.begin() + static_cast<std::ptrdiff_t>(size));
    return true;
  };
  Welcome w;
  std::string why;
  ASSERT_TRUE(Greet(write, read, Role::Calls, w, why, kNotificationSequence)) << why;
  EXPECT_EQ("server", w.server.program);
  EXPECT_EQ("alice@example.org", w.server.account);
  EXPECT_EQ(kNotificationSequence, w.capabilities);
  EXPECT_TRUE(answer.empty());

  // A stream that ends before the welcome.
  written.clear();
  EXPECT_FALSE(Greet([](const uint8_t *, std::size_t) { return true; }, read, Role::Calls, w, why));
  EXPECT_NE(std::string::npos, why.find("failed")) << why;
}

} // namespace
