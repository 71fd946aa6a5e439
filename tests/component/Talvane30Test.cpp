// The component as built for the older framework generation.
#include <FakeIcqApi.h>
#include <Talvane.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// Checked while compiling, so a build of this file against the other generation's types stops here
// instead of failing at run time.
static_assert(std::is_same_v<TEventWindowHandle, int>,
              "the older generation hands window handles to events as Integer");

class HandleSink : public TObject {
public:
  void Take(int hWindow) { received.push_back(hWindow); }
  std::vector<int> received;
};

TEST(OlderGeneration, ListHandleEventReceivesTheHandleValueAsAnInteger) {
  fake::Reset();
  TTalvane component(nullptr);
  HandleSink sink;
  component.OnOnlineListHandleChange = TOnlineListHandleChangeEvent(&sink, &HandleSink::Take);
  ASSERT_TRUE(component.RegisterNotify());
  ASSERT_TRUE(fake::Notify(ICQAPINotify_OnlineListHandleChange,
                           reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x0001F00D))));
  // The upper half of the 32-bit range shows the sign: the low 32 bits 0xFFFFFFFE read as a signed
  // int are -2, while 0x0001F00D stays positive as 126989.
  ASSERT_TRUE(fake::Notify(ICQAPINotify_OnlineListHandleChange,
                           reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0xFFFFFFFEu))));
  EXPECT_EQ(sink.received, (std::vector<int>{0x0001F00D, -2}));
}

TEST(OlderGeneration, PublishesTheHandleParameterAsInteger) {
  fake::Reset();
  TTalvane component(nullptr);
  // Index 6 is the seventh event in published order, so the name is checked along with the
  // parameters: a reordered table then shows as a wrong name.
  const TEventInfo &handle = component.PublishedEvents()[6];
  EXPECT_STREQ(handle.Name, "OnOnlineListHandleChange");
  EXPECT_EQ(std::string(handle.Params), "hWindow: Integer");
}

} // namespace
