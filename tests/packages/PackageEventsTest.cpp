// Events raised by a TTalvane that the package of this generation created, with the client
// API answered by the recording fake: on Linux the program defines the API's functions and
// exports them, so they take the place of the client library's for the package too; on
// Windows the fake is the DLL named ICQMAPI.dll that the program and the package load.
#include "FakeIcqApi.h"
#include "Talvane.h"

#include <vcl/ComponentClasses.h>
#include <vcl/Packages.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <type_traits>

namespace {

class THandleRecorder : public TObject {
public:
  void Changed(TEventWindowHandle hWindow) { Received.push_back(hWindow); }
  std::vector<TEventWindowHandle> Received;
};

class PackageEvents : public ::testing::Test {
protected:
  void SetUp() override {
    fake::Reset();
    package_ = LoadPackage(EDITION_PACKAGE);
  }
  void TearDown() override { UnloadPackage(package_); }

  TPackage *package_ = nullptr;
};

TEST_F(PackageEvents, OnlineListHandleChangeReceivesThisGenerationsHandleType) {
  const TComponentClass *cls = FindComponentClass("TTalvane");
  ASSERT_NE(cls, nullptr);
  ASSERT_EQ(ComponentClassPackage(cls), package_);

  TComponent form(nullptr);
  auto *talvane = static_cast<TTalvane *>(cls->Create(&form));
  THandleRecorder recorder;
  talvane->OnOnlineListHandleChange =
      TOnlineListHandleChangeEvent(&recorder, &THandleRecorder::Changed);
  ASSERT_TRUE(talvane->RegisterNotify());
  ASSERT_EQ(fake::Api().Calls.back(), "ICQAPICall_RegisterNotify(7, 8, [0 1 2 3 4 5 6 8])");

  const auto window = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x7654321u));
  ASSERT_TRUE(fake::Notify(ICQAPINotify_OnlineListHandleChange, window));

  ASSERT_EQ(recorder.Received.size(), 1u);
#if VCL_GENERATION == 30
  static_assert(std::is_same_v<TEventWindowHandle, int>);
  EXPECT_EQ(recorder.Received[0], 0x7654321);
#else
  static_assert(std::is_same_v<TEventWindowHandle, HWND>);
  EXPECT_EQ(recorder.Received[0], window);
#endif
}

TEST_F(PackageEvents, ASecondComponentFromThePackageIsRefused) {
  const TComponentClass *cls = FindComponentClass("TTalvane");
  ASSERT_NE(cls, nullptr);
  TComponent form(nullptr), other(nullptr);
  cls->Create(&form);
  try {
    cls->Create(&other);
    FAIL() << "a second TTalvane was created";
  } catch (const Exception &error) {
    EXPECT_EQ(error.Message,
              "The ICQ API will only support one TTalvane component in an application");
  }
  EXPECT_EQ(other.ComponentCount(), 0);
  EXPECT_EQ(form.ComponentCount(), 1);
}

} // namespace
