// TTalvane::SendMessage keeps its name and reaches the client whichever way a consumer orders
// <windows.h> and Talvane.h, and the consumer's SendMessage macro survives Talvane.h.
#include "HeaderOrderCase.h"
#include "TalvaneTestSupport.h"

#include <ostream>
#include <string>
#include <vector>

// The case by its name, in test names and failures, not by its address.
void PrintTo(const THeaderOrderCase *c, std::ostream *out) {
  *out << c->Name;
}

namespace {

class HeaderOrderTest : public TalvaneFixture,
                        public ::testing::WithParamInterface<const THeaderOrderCase *> {
protected:
  const ::testing::ScopedTrace trace_{__FILE__, __LINE__, GetParam()->Description};
};

TEST_P(HeaderOrderTest, SendMessageMacroIsTheConsumersOwn) {
  EXPECT_STREQ(GetParam()->SendMessageMacro, GetParam()->ExpectedMacro);
}

TEST_P(HeaderOrderTest, SendMessageReachesTheClient) {
  EXPECT_TRUE(GetParam()->Send(*Talvane, 1001, "This is my message"));
  EXPECT_EQ(fake::Api().Calls,
            std::vector<std::string>{R"(ICQAPICall_SendMessage(1001, "This is my message"))"});
}

TEST_P(HeaderOrderTest, SendMessageReportsTheClientsFailure) {
  fake::Api().Results["ICQAPICall_SendMessage"] = FALSE;
  EXPECT_FALSE(GetParam()->Send(*Talvane, 7, "lost"));
  EXPECT_EQ(fake::Api().Calls, std::vector<std::string>{R"(ICQAPICall_SendMessage(7, "lost"))"});
}

INSTANTIATE_TEST_SUITE_P(Orders, HeaderOrderTest,
                         ::testing::Values(&BeforeAnsiCase, &BeforeUnicodeCase, &AfterAnsiCase,
                                           &AfterUnicodeCase),
                         [](const auto &info) { return std::string(info.param->Name); });

} // namespace
