// How the Win32 backend asks the system for a message box: the icon, the button set and the
// default button for each box the framework can build, and what each answer means.
#include <vcl/Win32.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

struct StyleCase {
  const char *Name;
  TMsgDlgIcon Icon;
  TMsgDlgButtons Buttons;
  UINT Icons;   // the MB_ICON* bits
  UINT Set;     // the MB_OK... bits
  UINT Default; // the MB_DEFBUTTON* bits
};

void PrintTo(const StyleCase &row, std::ostream *out) {
  *out << row.Name;
}

class MessageBoxStyleTest : public ::testing::TestWithParam<StyleCase> {};

TEST_P(MessageBoxStyleTest, IconButtonsAndDefault) {
  const StyleCase &row = GetParam();
  TMessageBox box;
  box.Icon = row.Icon;
  box.Buttons = row.Buttons;
  UINT style = win32_backend::MessageBoxStyle(box);
  EXPECT_EQ(style & MB_ICONMASK, row.Icons);
  EXPECT_EQ(style & MB_TYPEMASK, row.Set);
  EXPECT_EQ(style & MB_DEFMASK, row.Default);
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, MessageBoxStyleTest,
    ::testing::Values(
        StyleCase{"PlainOk", miNone, {mbOK}, 0, MB_OK, MB_DEFBUTTON1},
        StyleCase{"Information", miInformation, {mbOK}, MB_ICONINFORMATION, MB_OK, MB_DEFBUTTON1},
        StyleCase{"Warning", miWarning, {mbOK}, MB_ICONWARNING, MB_OK, MB_DEFBUTTON1},
        StyleCase{"Error", miError, {mbOK}, MB_ICONERROR, MB_OK, MB_DEFBUTTON1},
        StyleCase{"Question", miQuestion, {mbYes, mbNo}, MB_ICONQUESTION, MB_YESNO, MB_DEFBUTTON1},
        StyleCase{"NoFirstIsTheDefault",
                  miQuestion,
                  {mbNo, mbYes},
                  MB_ICONQUESTION,
                  MB_YESNO,
                  MB_DEFBUTTON2},
        StyleCase{"YesNoCancel", miNone, {mbYes, mbNo, mbCancel}, 0, MB_YESNOCANCEL, MB_DEFBUTTON1},
        StyleCase{"CancelFirstOfThree",
                  miNone,
                  {mbCancel, mbYes, mbNo},
                  0,
                  MB_YESNOCANCEL,
                  MB_DEFBUTTON3},
        StyleCase{"OkCancel", miNone, {mbOK, mbCancel}, 0, MB_OKCANCEL, MB_DEFBUTTON1},
        StyleCase{
            "CancelOk", miWarning, {mbCancel, mbOK}, MB_ICONWARNING, MB_OKCANCEL, MB_DEFBUTTON2},
        // Sets the system has no box for take the nearest it has.
        StyleCase{"YesAloneAsksYesNo", miNone, {mbYes}, 0, MB_YESNO, MB_DEFBUTTON1},
        StyleCase{"NoneAsksOk", miNone, {}, 0, MB_OK, MB_DEFBUTTON1}),
    [](const auto &info) { return std::string(info.param.Name); });

TEST(ModalResultOfTest, EachAnswerMapsToItsResult) {
  EXPECT_EQ(win32_backend::ModalResultOf(IDOK), mrOk);
  EXPECT_EQ(win32_backend::ModalResultOf(IDCANCEL), mrCancel);
  EXPECT_EQ(win32_backend::ModalResultOf(IDYES), mrYes);
  EXPECT_EQ(win32_backend::ModalResultOf(IDNO), mrNo);
  // MessageBoxA returns 0 when it could not show the box.
  EXPECT_EQ(win32_backend::ModalResultOf(0), mrNone);
}

} // namespace
