// Message boxes as the framework builds them, whatever backend shows them.
#include <vcl/Dialogs.h>
#include <vcl/Forms.h>
#include <vcl/Headless.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

// The expected title is the name of the test binary, so renaming that binary breaks this test and
// the literal that the ShowMessage test puts back.
TEST(DialogsTest, ApplicationTitleIsTheExecutableName) {
  EXPECT_EQ(Application->Title, "exerciser_headless_test");
}

struct TBoxCase {
  const char *Name;
  TMsgDlgType Type;
  const char *Title; // null: the application's title
  TMsgDlgIcon Icon;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it, a row
// could be shown as raw bytes.
void PrintTo(const TBoxCase &row, std::ostream *out) {
  *out << row.Name << " titled " << (row.Title ? row.Title : "(the application's title)");
}

class MessageDlgTest : public ::testing::TestWithParam<TBoxCase> {};

TEST_P(MessageDlgTest, KindGivesTitleAndIcon) {
  // The recorded boxes belong to the backend, not to a test, so they are cleared first. Otherwise
  // the count of one below would include earlier boxes.
  headless::ClearMessageBoxes();
  EXPECT_EQ(MessageDlg("text", GetParam().Type, {mbOK}, 0), mrOk);
  ASSERT_EQ(headless::MessageBoxes().size(), 1u);
  const TMessageBox &box = headless::MessageBoxes()[0];
  EXPECT_EQ(box.Type, GetParam().Type);
  // A null title means the box must carry the application's title, as in the mtCustom row.
  EXPECT_EQ(box.Title, GetParam().Title ? String(GetParam().Title) : Application->Title);
  EXPECT_EQ(box.Icon, GetParam().Icon);
  EXPECT_EQ(box.Text, "text");
  EXPECT_EQ(box.Buttons, TMsgDlgButtons{mbOK});
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, MessageDlgTest,
    ::testing::Values(TBoxCase{"mtInformation", mtInformation, "Information", miInformation},
                      TBoxCase{"mtWarning", mtWarning, "Warning", miWarning},
                      TBoxCase{"mtError", mtError, "Error", miError},
                      TBoxCase{"mtConfirmation", mtConfirmation, "Confirm", miQuestion},
                      TBoxCase{"mtCustom", mtCustom, nullptr, miNone}),
    [](const auto &info) { return std::string(info.param.Name); });

TEST(DialogsTest, ShowMessageIsPlainWithOneOkButton) {
  headless::ClearMessageBoxes();
  Application->Title = "Renamed";
  ShowMessage("hello");
  // The title is shared by the whole process. It goes back before the first ASSERT, which could
  // leave the test early and pass "Renamed" on to later tests.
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
