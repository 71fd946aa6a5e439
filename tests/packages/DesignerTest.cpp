// The designer hosts of both generations, driven by scripts on standard input as a developer
// would drive them, with each edition of the component's package.
#include "ChildProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Each test starts a designer program as a child process, gives it commands and compares its
// standard output, standard error and exit code with exact text. Most scripts go in on standard
// input through Run; two tests pass arguments instead, and one starts the other generation's
// designer. The expected texts are built from the TEdition row that GetParam returns, so the
// instantiation at the end runs each test once per edition. A designer process serves one script
// only, so a script must install the package before it uses the component.
const char *const OnlyOne =
    "The ICQ API will only support one TTalvane component in an application";

// One edition with the designer that accepts its package and the one that refuses it. RunTime is
// what the package requires; OtherRunTime is what OtherDesigner reports as its own.
struct TEdition {
  const char *Name;
  const char *Designer;
  const char *Package;
  const char *OtherDesigner;
  const char *RunTime;
  const char *OtherRunTime;
  // Type shown for the hWindow parameter of OnOnlineListHandleChange, the one event signature that
  // differs between the editions.
  const char *HandleType;
  std::string Info; // what "info" shows, less the File line
};

// The two rows mirror each other: the Designer and RunTime of one are the OtherDesigner and
// OtherRunTime of the other. Info is compared as a whole, so its line order, padding and the
// spaces before the version texts all count.
const TEdition Editions[] = {
    {"Lumenfold", DESIGNER40, LUMENFOLD_PACKAGE, DESIGNER30, "vcl40", "vcl30", "HWND",
     "Package:     Lumenfold\n"
     "Description: Lumenfold TTalvane\n"
     "Options:     never rebuild; design and run time\n"
     "Requires:    vcl40\n"
     "Contains:    Lumenfold, Talvane\n"
     "Resources:   BITMAP TTALVANE (566 bytes)\n"
     "Version:     file 1.0.0.0, product 1.0.0.0\n"
     "Language:    U.S. English (0409), code page 1252\n"
     "  CompanyName=\n"
     "  FileDescription=\n"
     "  FileVersion=1.0.0.0\n"
     "  InternalName=\n"
     "  LegalCopyright=\n"
     "  LegalTrademarks=\n"
     "  OriginalFilename=\n"
     "  ProductName=\n"
     "  ProductVersion=1.0.0.0\n"
     "  Comments=\n"},
    {"TTalvane", DESIGNER30, TTALVANE_PACKAGE, DESIGNER40, "vcl30", "vcl40", "Integer",
     "Package:     TTalvane\n"
     "Description: TTalvane\n"
     "Options:     design time only\n"
     "Requires:    vcl30\n"
     "Contains:    TTalvane, Talvane\n"
     "Resources:   BITMAP TTALVANE (566 bytes)\n"
     "Version:     none\n"},
};

// GoogleTest appends this to the test name, as in
// Editions/Designer.ShowsThePackageInformation/Lumenfold, so each Name must be unique and hold
// only letters, digits and underscores.
std::string NameOf(const ::testing::TestParamInfo<TEdition> &info) {
  return info.param.Name;
}

// Binary mode keeps line-end bytes as they are. A file that cannot be opened gives an empty
// vector, not an error.
std::vector<unsigned char> ReadBytes(const std::string &path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Drops every line that begins with prefix; rfind from position 0 can match only at the start. The
// lines kept are each ended with a newline, even if the last had none.
std::string WithoutLine(const std::string &text, const std::string &prefix) {
  std::istringstream in(text);
  std::string line, result;
  while (std::getline(in, line))
    if (line.rfind(prefix, 0) != 0) result += line + "\n";
  return result;
}

class Designer : public ::testing::TestWithParam<TEdition> {
protected:
  // The stand-in client library must never reach a client that a developer runs.
  static void SetUpTestSuite() { setenv("ICQMAPI_SOCKET", "/nonexistent/talvane/icq.sock", 1); }

  TChildResult Run(const std::string &script) { return RunChild(GetParam().Designer, {}, script); }
  // Ends with a newline, so the next command can be appended directly.
  std::string Install() const { return std::string("install ") + GetParam().Package + "\n"; }
};

TEST_P(Designer, InstallsItsEditionWithTTalvaneAloneOnPageLumenfold) {
  TChildResult r = Run(Install() + "palette\npackages\n");
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.ExitCode, 0);
  // Held as std::string so that == below compares the text and + joins it, which plain char
  // pointers would not do.
  const std::string name = GetParam().Name;
  // One piece per command: the install message with the description in parentheses, the palette
  // page with its indented component, then the package name and path. The page is Lumenfold for
  // both editions.
  EXPECT_EQ(r.Out, "Installed package " + name + " (" +
                       (name == "Lumenfold" ? "Lumenfold TTalvane" : "TTalvane") + ")\n" +
                       "Lumenfold\n  TTalvane\n" + name + "  " + GetParam().Package + "\n");
}

TEST_P(Designer, TheOtherGenerationsDesignerRefusesTheEdition) {
  // For the Lumenfold row this runs DESIGNER30, and the message must name vcl40 as required and
  // vcl30 as present. The palette command then shows that nothing was registered.
  TChildResult r = RunChild(GetParam().OtherDesigner, {}, Install() + "palette\n");
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Err, std::string("Cannot load package ") + GetParam().Name + " from '" +
                       GetParam().Package + "': it requires the run-time package " +
                       GetParam().RunTime + ", but this run time is " + GetParam().OtherRunTime +
                       "\n");
  EXPECT_EQ(r.Out, "(the palette is empty)\n");
}

TEST_P(Designer, RefusesAPackageAlreadyInstalled) {
  TChildResult r = Run(Install() + Install() + "palette\n");
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Err, std::string("Package ") + GetParam().Name + " is already installed (from '" +
                       GetParam().Package + "')\n");
  // The first installation must survive the refused second one. A search is enough here, since the
  // output also holds the install message.
  EXPECT_NE(r.Out.find("Lumenfold\n  TTalvane\n"), std::string::npos);
}

TEST_P(Designer, RefusesFilesThatAreNotPackages) {
  const std::string dir = MakeTempDir();
  const std::string text = dir + "/notes.bpl";
  // The temporary stream is destroyed at the end of this statement, so the file is written and
  // closed before the designer opens it.
  std::ofstream(text) << "not a library\n";
  // Two different refusals: a text file that only has a package's extension, and a real shared
  // library that has no package table.
  TChildResult r = Run("install " + text + "\ninstall " + VCL40_LIBRARY + "\npalette\n");
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Err, "'" + text + "' is not a package: it is not a shared library\n'" +
                       VCL40_LIBRARY +
                       "' is not a package: it exports no package information table\n");
  EXPECT_EQ(r.Out, "(the palette is empty)\n");
}

TEST_P(Designer, ShowsThePackageInformation) {
  TChildResult r = Run(Install() + "info " + GetParam().Name + "\n");
  EXPECT_EQ(r.Err, "");
  // Skips the first line, the install message, leaving only what info printed.
  const std::string info = r.Out.substr(r.Out.find('\n') + 1);
  // The File line depends on where the package lies, so it is checked here and left out of the
  // comparison with Info.
  EXPECT_NE(info.find(std::string("File:        ") + GetParam().Package + "\n"), std::string::npos);
  EXPECT_EQ(WithoutLine(info, "File:"), GetParam().Info);
}

TEST_P(Designer, ShowsThePublishedEventsInOrder) {
  TChildResult r = Run(Install() + "events TTalvane\n");
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(
      WithoutLine(r.Out, "Installed"),
      std::string("OnOnlineListChange: TOnlineListChangeEvent (iType: Integer)\n"
                  "OnOnlineFullUserDataChange: TOnlineFullUserDataChangeEvent (UserID: Integer)\n"
                  "OnAppBarStateChange: TAppBarStateChangeEvent (iDockingState: Integer)\n"
                  "OnOnlinePlacementChange: TOnlinePlacementChangeEvent\n"
                  "OnOwnerChange: TOwnerChangeEvent (UserID: Integer)\n"
                  "OnOwnerFullUserDataChange: TOwnerFullUserDataChangeEvent\n"
                  "OnOnlineListHandleChange: TOnlineListHandleChangeEvent (hWindow: ") +
          GetParam().HandleType +
          ")\n"
          "OnFileReceived: TFileReceivedEvent (filename: String)\n");
}

TEST_P(Designer, ASecondTTalvaneOnAnyOpenFormIsRefusedUntilTheFirstFormCloses) {
  // The first drop makes Talvane1 on Form1. The next two, on the same form and on another, are
  // each refused, which gives the two OnlyOne lines. Closing Form1 destroys its component, so the
  // last drop succeeds on Form2. The exit code stays 1 although later commands work.
  TChildResult r = Run(Install() + "form Form1\n"
                                   "form Form2\n"
                                   "drop Form1 TTalvane\n"
                                   "drop Form1 TTalvane\n"
                                   "drop Form2 TTalvane\n"
                                   "forms\n"
                                   "close Form1\n"
                                   "drop Form2 TTalvane\n"
                                   "forms\n");
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Err, std::string(OnlyOne) + "\n" + OnlyOne + "\n");
  EXPECT_EQ(WithoutLine(r.Out, "Installed"), "Opened form Form1\n"
                                             "Opened form Form2\n"
                                             "Dropped Talvane1 (TTalvane) on Form1\n"
                                             "Form1\n"
                                             "  Talvane1: TTalvane\n"
                                             "Form2\n"
                                             "Closed form Form1 (1 component destroyed)\n"
                                             "Dropped Talvane1 (TTalvane) on Form2\n"
                                             "Form2\n"
                                             "  Talvane1: TTalvane\n");
}

TEST_P(Designer, UninstallTakesTheComponentOffFormsAndPalette) {
  // Uninstalling destroys the component but leaves Form1 open and empty. The events command in
  // between gives the one expected error, and after the second install the drop works again under
  // the name Talvane1.
  TChildResult r = Run(Install() + "form Form1\ndrop Form1 TTalvane\nuninstall " + GetParam().Name +
                       "\npalette\nforms\nevents TTalvane\n" + Install() + "drop Form1 TTalvane\n");
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Err, "No component class TTalvane is registered\n");
  // Removes both install messages; the "Uninstalled" line starts differently and stays.
  EXPECT_EQ(WithoutLine(r.Out, "Installed"), std::string("Opened form Form1\n"
                                                         "Dropped Talvane1 (TTalvane) on Form1\n"
                                                         "Destroyed Talvane1 on Form1\n"
                                                         "Uninstalled package ") +
                                                 GetParam().Name +
                                                 "\n"
                                                 "(the palette is empty)\n"
                                                 "Form1\n"
                                                 "Dropped Talvane1 (TTalvane) on Form1\n");
}

TEST_P(Designer, ExportsThePalettePictureAsBmpAndPng) {
  const std::string dir = MakeTempDir();
  // The file extension selects the format. The lower-case ttalvane in the second command checks
  // that the class is found whatever its case.
  TChildResult r =
      Run(Install() + "picture TTalvane " + dir + "/p.bmp\npicture ttalvane " + dir + "/p.png\n");
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(WithoutLine(r.Out, "Installed"),
            "Exported TTALVANE (28x28, 4 bits per pixel) to " + dir + "/p.bmp\n" +
                "Exported TTALVANE (28x28, 4 bits per pixel) to " + dir + "/p.png\n");
  EXPECT_EQ(ReadBytes(dir + "/p.bmp"), ReadBytes(PALETTE_BITMAP));

  // ImageMagick reads both files; their pixels must agree.
  TChildResult fromBmp =
      RunChild("/usr/bin/convert", {dir + "/p.bmp", "-depth", "8", "rgb:" + dir + "/bmp.rgb"});
  TChildResult fromPng =
      RunChild("/usr/bin/convert", {dir + "/p.png", "-depth", "8", "rgb:" + dir + "/png.rgb"});
  // Without a successful conversion there are no pixel files to compare, so the test stops here.
  ASSERT_EQ(fromBmp.ExitCode, 0) << fromBmp.Err;
  ASSERT_EQ(fromPng.ExitCode, 0) << fromPng.Err;
  const auto bmpPixels = ReadBytes(dir + "/bmp.rgb");
  // The raw output has no header, only three bytes per pixel: 28 * 28 * 3 = 2352. The size check
  // also keeps two empty reads from passing as equal pictures.
  EXPECT_EQ(bmpPixels.size(), 28u * 28u * 3u);
  EXPECT_EQ(ReadBytes(dir + "/png.rgb"), bmpPixels);
}

TEST_P(Designer, TakesCommandsAsArguments) {
  // Each argument is one whole command, so the newline that Install adds is cut off.
  TChildResult r = RunChild(GetParam().Designer,
                            {"version", Install().substr(0, Install().size() - 1), "palette"});
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.ExitCode, 0);
  // The package extension follows the run time: .bpl for vcl40, .dpl for vcl30.
  EXPECT_EQ(WithoutLine(r.Out, "Installed"),
            std::string("Designer on run time ") + GetParam().RunTime + ", packages *" +
                (std::string(GetParam().RunTime) == "vcl40" ? ".bpl" : ".dpl") +
                "\nLumenfold\n  TTalvane\n");
}

TEST_P(Designer, VersionFlagNamesTheHostAndTheProjectVersion) {
  TChildResult r = RunChild(GetParam().Designer, {"--version"}, "");
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(r.Err, "");
  // The host is named by its file name alone, without the folder.
  EXPECT_EQ(r.Out, std::filesystem::path(GetParam().Designer).filename().string() + " " +
                       TALVANE_PROJECT_VERSION + "\n");
}

TEST_P(Designer, ReportsBadCommandsAndGoesOn) {
  // Each of the first three commands gives one error line, while the comment and the blank line
  // give nothing. The missing form is reported even though TTalvane is not registered either. The
  // palette output shows that the script ran to its end.
  TChildResult r = Run("frobnicate\ninstall\ndrop Nowhere TTalvane\n# a comment\n\npalette\n");
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Err, "Unknown command frobnicate (try help)\n"
                   "Usage: install FILE\n"
                   "No form named Nowhere is open\n");
  EXPECT_EQ(r.Out, "(the palette is empty)\n");
}

// A row added to Editions gets the whole suite without further changes.
INSTANTIATE_TEST_SUITE_P(Editions, Designer, ::testing::ValuesIn(Editions), NameOf);

} // namespace
