// The designer hosts of both generations, driven as a developer would drive them (scripts on
// standard input, a command in words, -c and -f), with each edition of the component's package.
#include "Bitmap.h"
#include "PalettePicture.h"
#include "PngFile.h"

#include <testsupport/RunToEnd.h>
#include <testsupport/TempFolder.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

using testsupport::RunResult;
using testsupport::RunToEnd;

namespace {

// The text a refused drop must print, compared word for word after the AtLine prefix, so a change
// of wording in the host has to be made here too.
const char *const OnlyOne =
    "The ICQ API will only support one TTalvane component in an application";

// One row of the test matrix: a package, the host that loads it and the host that must refuse it,
// with the strings that differ between the two. A test reads these through GetParam() and hardly
// branches on the edition itself.
struct TEdition {
  // Serves both as the package's name in commands and messages and, through NameOf, as the suffix
  // of the test's name, so it must be unique and hold only letters, digits and underscores.
  const char *Name;
  const char *Designer;
  const char *Package;
  // The host of the other row, used only to prove the refusal; its own run time is OtherRunTime.
  const char *OtherDesigner;
  const char *RunTime;
  const char *OtherRunTime;
  // How this edition spells the type of the hWindow parameter in the event list, the one place
  // where the two lists differ.
  const char *HandleType;
  std::string Info; // what "info" shows, less the File line
};

// The rows mirror each other: the Designer and RunTime of one are the OtherDesigner and
// OtherRunTime of the other. Each Info must hold an "@" where the picture's size goes, because
// InfoOf replaces the first one it finds and would throw without it.
const TEdition Editions[] = {
    {"Lumenfold", DESIGNER40, LUMENFOLD_PACKAGE, DESIGNER30, "vcl40", "vcl30", "HWND",
     "Package:     Lumenfold\n"
     "Description: Lumenfold TTalvane\n"
     "Options:     never rebuild; design and run time\n"
     "Requires:    vcl40\n"
     "Contains:    Lumenfold, ICQAPIData, ICQAPICalls, ICQAPINotifications, Talvane\n"
     "Resources:   BITMAP TTALVANE (@ bytes)\n"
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
     "Contains:    TTalvane, ICQAPIData, ICQAPICalls, ICQAPINotifications, Talvane\n"
     "Resources:   BITMAP TTALVANE (@ bytes)\n"
     "Version:     none\n"},
};

// GoogleTest appends this to each test's name, which gives endings such as /Lumenfold in place of
// /0.
std::string NameOf(const ::testing::TestParamInfo<TEdition> &info) {
  return info.param.Name;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TEdition. Without it a failure would print the record as raw bytes.
void PrintTo(const TEdition &edition, std::ostream *out) {
  *out << edition.Name;
}

// The file name as the designer shows it: absolute, as the platform writes paths.
std::string Absolute(const std::string &file) {
  // Works on the text of the path alone, so the file need not exist and links are not followed:
  // "/a/b/../c.bpl" becomes "/a/c.bpl".
  return std::filesystem::absolute(file).lexically_normal().string();
}

// How the host names itself in its messages: "designer40".
std::string ProgramOf(const char *designer) {
  // The stem drops both the folder and an extension, so "designer40.exe" gives "designer40" as
  // well.
  return std::filesystem::path(designer).stem().string();
}

// A file that cannot be opened gives an empty vector, not an error, so callers check a size or
// compare with known contents.
std::vector<unsigned char> ReadBytes(const std::string &path) {
  // Binary mode keeps Windows from translating line ends or stopping at a 0x1A byte inside a
  // picture.
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The palette picture's size in the package: the whole file where the information table holds
// it, less the 14-byte file header in a Windows resource section.
std::string PictureSize() {
#if defined(_WIN32)
  return std::to_string(ReadBytes(PALETTE_BITMAP).size() - 14);
#else
  return std::to_string(ReadBytes(PALETTE_BITMAP).size());
#endif
}

// What "info" shows, less the File line, with the picture's size put in for "@".
std::string InfoOf(const TEdition &edition) {
  std::string info = edition.Info;
  // Replaces the single character, so "(@ bytes)" becomes "(600 bytes)" for a picture of 600
  // bytes.
  info.replace(info.find('@'), 1, PictureSize());
  return info;
}

// A picture file's pixels as 8-bit RGB, three bytes a pixel, as ImageMagick reads it. It is a
// host program, which a Windows test cannot start: there the tests' own PNG reader, or the
// designer's BMP reader, reads the file.
std::vector<unsigned char> RgbPixels(const std::string &file,
                                     const testsupport::TempFolder &folder) {
#if defined(_WIN32)
  (void)folder;
  std::vector<picture::Rgb> pixels;
  // The extension alone picks the reader: whatever does not end in ".bmp" is read as PNG.
  if (file.ends_with(".bmp")) {
    pixels = picture::Image(picture::ReadBitmap(ReadBytes(file))).pixels;
  } else {
    // The reader insists on returning the size; only the pixels matter here. A file it rejects
    // yields no pixels, which the callers' size checks catch.
    int width = 0, height = 0;
    pixels = pngfile::Pixels(ReadBytes(file), width, height);
  }
  std::vector<unsigned char> bytes;
  for (const picture::Rgb &pixel : pixels)
    bytes.insert(bytes.end(), {pixel.red, pixel.green, pixel.blue});
  return bytes;
#else
  // Each call overwrites the same file. That does no harm, since the bytes are in memory before
  // the next call.
  const std::string rgb = folder.File("pixels.rgb");
  // The "rgb:" prefix asks for bare samples without a header, and the depth of 8 makes each sample
  // one byte, so a 28x28 picture gives 28 * 28 * 3 = 2352 bytes.
  RunResult r = RunToEnd("/usr/bin/convert", {file, "-depth", "8", "rgb:" + rgb});
  // An ASSERT_ macro cannot stand here, because it returns without a value and this function
  // returns one.
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  return ReadBytes(rgb);
#endif
}

// Drops every line that starts with the prefix, not just the first, and ends each kept line with a
// line feed even if the text lacked the last one. "Installed package X\nForm1" without "Installed"
// becomes "Form1\n".
std::string WithoutLine(const std::string &text, const std::string &prefix) {
  std::istringstream in(text);
  std::string line, result;
  while (std::getline(in, line))
    if (line.rfind(prefix, 0) != 0) result += line + "\n";
  return result;
}

// Runs each test once per edition. The fixture keeps no state of its own: each run starts a host
// afresh, so a script must install the package before it can use it.
class Designer : public ::testing::TestWithParam<TEdition> {
protected:
  // The stand-in client library must never reach a client that a developer runs.
  static void SetUpTestSuite() {
#if defined(_WIN32)
    // Set in the test's own environment, which the hosts inherit, and before the first test of the
    // suite starts one.
    _putenv_s("ICQMAPI_SOCKET", "\\\\.\\pipe\\nonexistent-talvane");
#else
    // The last argument makes this replace a value that the developer's shell already set.
    setenv("ICQMAPI_SOCKET", "/nonexistent/talvane/icq.sock", 1);
#endif
  }

  // With no arguments the host takes its commands from standard input, where errors carry the
  // "<stdin>" line numbers that AtLine expects.
  RunResult Run(const std::string &script) {
    return RunToEnd(GetParam().Designer, {}, script);
  }
  std::string Install() const {
    return std::string("install ") + GetParam().Package + "\n";
  }
  // The start of an error message about line `line` of standard input.
  std::string AtLine(int line, const std::string &command = "") const {
    // For designer40, AtLine(2, "install") gives "designer40: <stdin>:2: install: ". Without a
    // command the last part is left out, as for a line the host cannot match to a command.
    return ProgramOf(GetParam().Designer) + ": <stdin>:" + std::to_string(line) + ": " +
           (command.empty() ? "" : command + ": ");
  }
};

TEST_P(Designer, InstallsItsEditionWithTTalvaneAloneOnPageLumenfold) {
  RunResult r = Run(Install() + "palette\npackages\n");
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.ExitCode, 0);
  const std::string name = GetParam().Name;
  // Three commands make up this output: the install message, the palette as a page with its
  // components indented, and the packages with name and file. Only Lumenfold has a description
  // that differs from its name.
  EXPECT_EQ(r.Out, "Installed package " + name + " (" +
                       (name == "Lumenfold" ? "Lumenfold TTalvane" : "TTalvane") + ")\n" +
                       "Lumenfold\n  TTalvane\n" + name + "  " + Absolute(GetParam().Package) +
                       "\n");
}

TEST_P(Designer, TheOtherGenerationsDesignerRefusesTheEdition) {
  // Calls RunToEnd directly, because Run would start the designer that accepts the package.
  RunResult r = RunToEnd(GetParam().OtherDesigner, {}, Install() + "palette\n");
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Err, ProgramOf(GetParam().OtherDesigner) +
                       ": <stdin>:1: install: Cannot load package " + GetParam().Name + " from '" +
                       Absolute(GetParam().Package) + "': it requires the run-time package " +
                       GetParam().RunTime + ", but this run time is " + GetParam().OtherRunTime +
                       "\n");
  // The palette command still runs after the refusal, and shows that the refused package left
  // nothing registered.
  EXPECT_EQ(r.Out, "(the palette is empty)\n");
}

TEST_P(Designer, RefusesAPackageAlreadyInstalled) {
  RunResult r = Run(Install() + Install() + "palette\n");
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Err, AtLine(2, "install") + "Package " + GetParam().Name +
                       " is already installed (from '" + Absolute(GetParam().Package) + "')\n");
  EXPECT_NE(r.Out.find("Lumenfold\n  TTalvane\n"), std::string::npos);
}

TEST_P(Designer, RefusesFilesThatAreNotPackages) {
  const testsupport::TempFolder folder;
  const std::string dir = folder.Path();
  const std::string text = dir + "/notes.bpl";
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // host opens the file.
  std::ofstream(text) << "not a library\n";
  // Two ways of not being a package: a text file that cannot be loaded as a library at all, and a
  // real library that lacks the package information table.
  RunResult r = Run("install " + text + "\ninstall " + VCL40_LIBRARY + "\npalette\n");
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Err, AtLine(1, "install") + "'" + Absolute(text) +
                       "' is not a package: it is not a shared library\n" + AtLine(2, "install") +
                       "'" + Absolute(VCL40_LIBRARY) +
                       "' is not a package: it exports no package information table\n");
  EXPECT_EQ(r.Out, "(the palette is empty)\n");
}

TEST_P(Designer, ShowsThePackageInformation) {
  RunResult r = Run(Install() + "info " + GetParam().Name + "\n");
  EXPECT_EQ(r.Err, "");
  // Cuts off the first line, the install message, so that what remains is the output of info
  // alone.
  const std::string info = r.Out.substr(r.Out.find('\n') + 1);
  // The File line depends on where the package was built, so it is checked by itself and taken out
  // of the comparison below.
  EXPECT_NE(info.find("File:        " + Absolute(GetParam().Package) + "\n"), std::string::npos);
  EXPECT_EQ(WithoutLine(info, "File:"), InfoOf(GetParam()));
}

TEST_P(Designer, ShowsThePublishedEventsInOrder) {
  RunResult r = Run(Install() + "events TTalvane\n");
  EXPECT_EQ(r.Err, "");
  // The comparison is of the whole text, so the order of the events counts as well as their names,
  // types and parameters.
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
  RunResult r = Run(Install() + "form Form1\n"
                                "form Form2\n"
                                "drop Form1 TTalvane\n"
                                "drop Form1 TTalvane\n"
                                "drop Form2 TTalvane\n"
                                "forms\n"
                                "close Form1\n"
                                "drop Form2 TTalvane\n"
                                "forms\n");
  // One failed command in a script is enough for status 1, even though later commands succeed.
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Err, AtLine(5, "drop") + OnlyOne + "\n" + AtLine(6, "drop") + OnlyOne + "\n");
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
  RunResult r = Run(Install() + "form Form1\ndrop Form1 TTalvane\nuninstall " + GetParam().Name +
                    "\npalette\nforms\nevents TTalvane\n" + Install() + "drop Form1 TTalvane\n");
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Err, AtLine(7, "events") + "No component class TTalvane is registered\n");
  // Both "Installed" lines are filtered out, while "Uninstalled package" stays because the prefix
  // must match from the start of the line. Form1 itself outlives its component.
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
  const testsupport::TempFolder folder;
  const std::string dir = folder.Path();
  // The second command writes the class name in lower case on purpose: class names are matched
  // without regard to case.
  RunResult r =
      Run(Install() + "picture TTalvane " + dir + "/p.bmp\npicture ttalvane " + dir + "/p.png\n");
  EXPECT_EQ(r.Err, "");
  // The message gives the depth of the picture in the package, so it reads 4 bits for the PNG as
  // well.
  EXPECT_EQ(WithoutLine(r.Out, "Installed"),
            "Exported TTALVANE (28x28, 4 bits per pixel) to " + dir + "/p.bmp\n" +
                "Exported TTALVANE (28x28, 4 bits per pixel) to " + dir + "/p.png\n");
  // The BMP must equal the source file byte for byte, headers included, not merely look the same.
  EXPECT_EQ(ReadBytes(dir + "/p.bmp"), ReadBytes(PALETTE_BITMAP));

  // Both files read back; their pixels must agree.
  const auto bmpPixels = RgbPixels(dir + "/p.bmp", folder);
  // Checked first, since two unreadable files would both give no pixels and then compare as equal.
  EXPECT_EQ(bmpPixels.size(), 28u * 28u * 3u);
  EXPECT_EQ(RgbPixels(dir + "/p.png", folder), bmpPixels);
}

// The page as a designer shows it: the icon at its place at full size, the button's face
// where the picture has its transparent colour, the tab and the hint's box.
TEST_P(Designer, DrawsThePalettePageWithTheComponentsIcon) {
  const testsupport::TempFolder folder;
  const std::string file = folder.File("palette.png");
  // The page is asked for in lower case and must still be found; the message then shows its
  // registered name.
  RunResult r = Run(Install() + "palette --png " + file + " lumenfold\n");
  ASSERT_EQ(r.Err, "");
  const std::string prefix = "Drew palette page Lumenfold (";
  const std::string drew = WithoutLine(r.Out, "Installed");
  ASSERT_EQ(drew.rfind(prefix, 0), 0u) << drew;
  int width = 0, height = 0;
  // The size is taken from the message instead of being fixed here, so the layout may change
  // without touching this test. The comparison that follows rebuilds the whole line from the two
  // numbers.
  ASSERT_EQ(std::sscanf(drew.c_str() + prefix.size(), "%dx%d", &width, &height), 2) << drew;
  EXPECT_EQ(drew,
            prefix + std::to_string(width) + "x" + std::to_string(height) + ") to " + file + "\n");

  const std::vector<unsigned char> pixels = RgbPixels(file, folder);
  // Must hold before at() is used, which indexes the bytes without a check of its own.
  ASSERT_EQ(pixels.size(), static_cast<std::size_t>(width) * height * 3);
  // Rows run from the top, three bytes a pixel. In a picture 100 wide, the pixel (2, 1) starts at
  // byte (1 * 100 + 2) * 3 = 306.
  auto at = [&](int x, int y) {
    const std::size_t p = (static_cast<std::size_t>(y) * width + x) * 3;
    return picture::Rgb{pixels[p], pixels[p + 1], pixels[p + 2]};
  };
  const picture::Bitmap icon = picture::ReadBitmap(ReadBytes(PALETTE_BITMAP));
  const picture::Point origin = picture::IconOrigin(0);
  // The icon has to lie inside the drawing, or the loop below would read past a row or past the
  // end.
  ASSERT_LE(origin.x + icon.width, width);
  ASSERT_LE(origin.y + icon.height, height);
  // The bottom left pixel of the icon sets its transparent colour; every pixel of that colour must
  // show the button's face instead.
  const picture::Rgb transparent = icon.at(0, icon.height - 1);
  // Counted rather than expected one by one, so that a misplaced icon gives one failure and not
  // hundreds.
  int wrong = 0;
  for (int y = 0; y < icon.height; ++y)
    for (int x = 0; x < icon.width; ++x) {
      const picture::Rgb expected =
          icon.at(x, y) == transparent ? picture::ButtonFace : icon.at(x, y);
      wrong += !(at(origin.x + x, origin.y + y) == expected);
    }
  EXPECT_EQ(wrong, 0) << "pixels of the icon that differ";
  // Only the rows below the icon are searched, and a single pixel of the hint's background is
  // enough: the hint's exact place and text are left open.
  int hint = 0;
  for (int y = origin.y + icon.height; y < height; ++y)
    for (int x = 0; x < width; ++x)
      hint += at(x, y) == picture::HintBackground;
  EXPECT_GT(hint, 0) << "no hint below the button";

  RunResult wrongPage = Run(Install() + "palette --png " + file + " Nowhere\n");
  EXPECT_EQ(wrongPage.Err, AtLine(2, "palette") + "No palette page Nowhere\n");
  RunResult empty = Run("palette --png " + file + "\n");
  EXPECT_EQ(empty.Err, AtLine(1, "palette") + "The palette is empty: install a package first\n");
}

TEST_P(Designer, TakesACommandAsWordsAndCommandLinesWithC) {
  // The package extension follows the run time, .bpl for vcl40 and .dpl for vcl30. Below it also
  // tells which description to expect.
  const std::string extension = std::string(GetParam().RunTime) == "vcl40" ? ".bpl" : ".dpl";
  RunResult words = RunToEnd(GetParam().Designer, {"install", GetParam().Package}, "");
  EXPECT_EQ(words.Err, "");
  EXPECT_EQ(words.ExitCode, 0);
  EXPECT_EQ(words.Out, std::string("Installed package ") + GetParam().Name + " (" +
                           (extension == ".bpl" ? "Lumenfold TTalvane" : "TTalvane") + ")\n");

  // Each -c runs in turn, then the command in words.
  RunResult lines = RunToEnd(
      GetParam().Designer,
      {"-c", "version", "-c", "install " + std::string(GetParam().Package), "palette"}, "");
  EXPECT_EQ(lines.Err, "");
  EXPECT_EQ(lines.ExitCode, 0);
  // The output must keep the order of the arguments: the version line first, the palette last. The
  // palette lists the component, so all three commands share one session.
  EXPECT_EQ(WithoutLine(lines.Out, "Installed"), std::string("Designer on run time ") +
                                                     GetParam().RunTime + ", packages *" +
                                                     extension + "\nLumenfold\n  TTalvane\n");
}

TEST_P(Designer, RunsTheLinesOfAFileAndNamesTheFileAndLineOfAnError) {
  const testsupport::TempFolder folder;
  const std::string script = folder.File("script.txt");
  // Windows line ends are taken too.
  std::ofstream(script, std::ios::binary) << Install() << "# comment\r\nforms\r\nclose Form9\r\n";
  RunResult r = RunToEnd(GetParam().Designer, {"-f", script}, "");
  EXPECT_EQ(r.ExitCode, 1);
  // The file is named as it was given on the command line, in the place where "<stdin>" stands for
  // standard input.
  EXPECT_EQ(r.Err, ProgramOf(GetParam().Designer) + ": " + script +
                       ":4: close: No form named Form9 is open\n");
  EXPECT_NE(r.Out.find("Installed package"), std::string::npos);

  // A script that cannot be read exits with 1, like a failed command, and not with the 2 of a
  // usage error; there is no line to name.
  RunResult missing = RunToEnd(GetParam().Designer, {"-f", folder.File("none.txt")}, "");
  EXPECT_EQ(missing.ExitCode, 1);
  EXPECT_EQ(missing.Err, ProgramOf(GetParam().Designer) + ": Cannot read " +
                             folder.File("none.txt") + ": No such file or directory\n");
}

struct TUsageCase {
  // Shown by SCOPED_TRACE when the case fails, since all cases share the same expectations.
  const char *What;
  std::vector<std::string> Args;
  std::string Error; // after "designerNN: "
};

// Usage errors run nothing, and exit with 2.
TEST_P(Designer, RefusesAWrongCommandLineWithExitStatusTwo) {
  // The last case has a correct command before the wrong one. As its output must be empty too, the
  // host has to check the whole command line before it runs any part of it.
  const TUsageCase cases[] = {
      {"unknown option", {"--frobnicate"}, "unknown option --frobnicate (try --help)"},
      {"-c without its command line", {"-c"}, "option -c needs an argument"},
      {"-f without its file", {"-f"}, "option -f needs an argument"},
      {"unknown command", {"frobnicate", "now"}, "unknown command frobnicate (try help)"},
      {"a whole command line as one word",
       {"install x.bpl"},
       "unknown command \"install x.bpl\": give a whole command line as one argument with -c"},
      {"too many words", {"install", "a.bpl", "palette"}, "install: usage: install FILE"},
      {"too few words", {"picture", "TTalvane"}, "picture: usage: picture CLASS FILE"},
      {"palette without --png",
       {"palette", "out.png"},
       "palette: usage: palette [--png FILE [PAGE]]"},
      {"a command after a wrong one", {"-c", "version", "install"}, "install: usage: install FILE"},
  };
  for (const TUsageCase &usage : cases) {
    SCOPED_TRACE(usage.What);
    RunResult r = RunToEnd(GetParam().Designer, usage.Args, "");
    EXPECT_EQ(r.ExitCode, 2);
    EXPECT_EQ(r.Err, ProgramOf(GetParam().Designer) + ": " + usage.Error + "\n");
    // Empty output proves that nothing ran, not even the valid version command of the last case.
    EXPECT_EQ(r.Out, "");
  }
}

TEST_P(Designer, NamesTheSystemsReasonWhenAFileCannotBeWritten) {
  const testsupport::TempFolder folder;
  // The folder "missing" is never created, so opening the file fails with the system's own reason
  // in both commands.
  const std::string target = folder.File("missing/p.png");
  RunResult r = Run(Install() + "picture TTalvane " + target + "\npalette --png " + target + "\n");
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Err, AtLine(2, "picture") + "Cannot write " + target +
                       ": No such file or directory\n" + AtLine(3, "palette") + "Cannot write " +
                       target + ": No such file or directory\n");
}

TEST_P(Designer, VersionFlagNamesTheHostAndTheProjectVersion) {
  RunResult r = RunToEnd(GetParam().Designer, {"--version"}, "");
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.Out, ProgramOf(GetParam().Designer) + " " + TALVANE_PROJECT_VERSION + "\n");
}

TEST_P(Designer, ReportsBadCommandsAndGoesOn) {
  RunResult r = Run("frobnicate\ninstall\ndrop Nowhere TTalvane\n# a comment\n\n\"open\npalette\n");
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Err, AtLine(1) + "unknown command frobnicate (try help)\n" + AtLine(2, "install") +
                       "usage: install FILE\n" + AtLine(3, "drop") +
                       "No form named Nowhere is open\n" + AtLine(6) +
                       "unterminated quotation in: \"open\n");
  EXPECT_EQ(r.Out, "(the palette is empty)\n");
}

// A line without an end is not taken into memory whole: it is refused, and the next runs.
TEST_P(Designer, RefusesALineLongerThanItTakes) {
  // The first line has 200008 bytes, well over the limit. The single error and the palette's
  // output show that its remainder is skipped, not read as further commands.
  RunResult r = Run("version " + std::string(200000, 'x') + "\npalette\n");
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Err, AtLine(1) + "the line is longer than 65536 bytes\n");
  EXPECT_EQ(r.Out, "(the palette is empty)\n");
}

// Runs every Designer test once for each row of Editions; a new row needs no other registration.
INSTANTIATE_TEST_SUITE_P(Editions, Designer, ::testing::ValuesIn(Editions), NameOf);

} // namespace
