// Message boxes as the framework builds them, whatever backend shows them.
#include <vcl/Dialogs.h>
#include <vcl/Forms.h>
#include <vcl/Headless.h>

#include <gtest/gtest.h>

namespace {

TEST(DialogsTest, ApplicationTitleIsTheExecutableName) {
  EXPECT_EQ(Application->Title, "exerciser_headless_test");
}

struct TBoxCase {
  TMsgDlgType Type;
  const char *Title; // null: the application's title
  TMsgDlgIcon Icon;
};

class MessageDlgTest : public ::testing::TestWithParam<TBoxCase> {};

TEST_P(MessageDlgTest, KindGivesTitleAndIcon) {
  headless::ClearMessageBoxes();
  EXPECT_EQ(MessageDlg("text", GetParam().Type, {mbOK}, 0), mrOk);
  ASSERT_EQ(headless::MessageBoxes().size(), 1u);
  const TMessageBox &box = headless::MessageBoxes()[0];
  EXPECT_EQ(box.Type, GetParam().Type);
  EXPECT_EQ(box.Title, GetParam().Title ? String(GetParam().Title) : Application->Title);
  EXPECT_EQ(box.Icon, GetParam().Icon);
  EXPECT_EQ(box.Text, "text");
  EXPECT_EQ(box.Buttons, TMsgDlgButtons{mbOK});
}

INSTANTIATE_TEST_SUITE_P(Kinds, MessageDlgTest,
                         ::testing::Values(TBoxCase{mtInformation, "Information", miInformation},
                                           TBoxCase{mtWarning, "Warning", miWarning},
                                           TBoxCase{mtError, "Error", miError},
                                           TBoxCase{mtConfirmation, "Confirm", miQuestion},
                                           TBoxCase{mtCustom, nullptr, miNone}));

TEST(DialogsTest, ShowMessageIsPlainWithOneOkButton) {
  headless::ClearMessageBoxes();
  Application->Title = "Renamed";
  ShowMessage("hello");
  Application->Title = "exerciser_headless_test";
  ASSERT_EQ(headless::MessageBoxes().size(), 1u);
  const TMessageBox &box = headless::MessageBoxes()[0];
  EXPECT_EQ(box.Type, mtCustom);
  EXPECT_EQ(box.Title, "Renamed");
  EXPECT_EQ(box.Icon, miNone);
  EXPECT_EQ(box.Buttons, TMsgDlgButtons{mbOK});
  EXPECT_EQ(box.Text, "hello");
}

} // namespace
