// The package loader of one framework generation, against fixture packages built for it and
// for the other generation, and against the real edition of the component for it.
#include "fixtures/FixtureTrace.h"

#include <vcl/ComponentClasses.h>
#include <vcl/Modules.h>
#include <vcl/Packages.h>
#include <vcl/Palette.h>
#include <vcl/Resources.h>
#include <vcl/TComponent.h>

#include <testsupport/TempFolder.h>

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
// The framework's FindResource, not the system's macro.
#undef FindResource
#else
#include <dlfcn.h>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

// Drives LoadPackage and UnloadPackage and checks what they leave in the framework's lists of
// packages, component classes and palette pages. Fixture packages report their entries through the
// callback given to SetFixtureTrace, and the events collect in the one list returned here, so a
// test can compare their whole order. The PackageLoader fixture empties that list before a test
// and unloads whatever is still loaded after it, since the framework's lists are shared by the
// whole program. The last tests load the real edition and compare its information table and
// palette picture with the expected ones.
std::vector<std::string> &Trace() {
  static std::vector<std::string> trace;
  return trace;
}

// The text is copied into a std::string, so an event stays readable after the library that holds
// its literal has been unloaded.
void Record(const char *event) {
  Trace().push_back(event);
}

// A library held open by the test itself, apart from the loader.
#if defined(_WIN32)
void *OpenLibrary(const char *path) {
  return LoadLibraryA(path);
}
void *LibrarySymbol(void *library, const char *name) {
  // GetProcAddress returns a function pointer, which does not convert to void * without a cast.
  return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(library), name));
}
void CloseLibrary(void *library) {
  FreeLibrary(static_cast<HMODULE>(library));
}
#else
void *OpenLibrary(const char *path) {
  // RTLD_NOW makes an unresolved symbol fail here rather than at a later call, and RTLD_LOCAL
  // keeps this library's names from serving libraries opened afterwards.
  return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}
void *LibrarySymbol(void *library, const char *name) {
  return dlsym(library, name);
}
void CloseLibrary(void *library) {
  dlclose(library);
}
#endif

using Strings = std::vector<std::string>;

// The palette as "Page: Class Class" lines, which reads well in a failure.
Strings PaletteText() {
  // Pages and classes keep the order in which the palette lists them, so comparisons with this
  // text check the order too.
  Strings lines;
  for (const TPalettePage &page : PalettePages()) {
    std::string line = page.Name + ":";
    for (const TComponentClass *cls : page.Classes)
      line += std::string(" ") + cls->ClassName;
    lines.push_back(line);
  }
  return lines;
}

// Gives the loader's message, or a marker when the load succeeds; in that case the package stays
// loaded until TearDown. Exceptions other than EPackageError pass through and fail the test.
std::string ErrorOf(const std::string &file) {
  try {
    LoadPackage(file);
  } catch (const EPackageError &error) {
    return error.Message;
  }
  return "(loaded)";
}

// Binary mode keeps Windows from translating line ends. A file that cannot be opened gives an
// empty vector, which the caller must check for.
std::vector<unsigned char> ReadFile(const std::string &path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

class PackageLoader : public ::testing::Test {
protected:
  // The callback has to be in place before a test loads anything, or the "load" event would be
  // missed.
  void SetUp() override {
    Trace().clear();
    SetFixtureTrace(&Record);
  }
  // Unloads what a test left behind, also when an ASSERT ended it early. The callback is removed
  // last because unloading still reports events.
  void TearDown() override {
    for (TPackage *package : LoadedPackages())
      UnloadPackage(package);
    EXPECT_TRUE(PalettePages().empty());
    EXPECT_TRUE(RegisteredComponentClasses().empty());
    SetFixtureTrace(nullptr);
  }
};

TEST_F(PackageLoader, NamesThisGenerationsRunTimeAndExtension) {
  EXPECT_STREQ(RunTimePackageName(), THIS_RUNTIME);
  EXPECT_STREQ(PackageFileExtension(), THIS_EXTENSION);
  EXPECT_EQ(std::filesystem::path(FIXTURE_GOOD).extension(), THIS_EXTENSION);
}

// The load entry comes first, then the initialization of every unit in turn, and only after that
// the first registration. The unit FixtureGood has no registration event.
const Strings GoodLoadTrace = {"load",
                               "init FixtureGood",
                               "init FixtureAlpha",
                               "init FixtureBeta",
                               "register FixtureAlpha",
                               "register FixtureBeta"};

TEST_F(PackageLoader, LoadRunsEntriesInOrderAndFillsThePalette) {
  TPackage *package = LoadPackage(FIXTURE_GOOD);

  EXPECT_EQ(Trace(), GoodLoadTrace);
  EXPECT_EQ(PaletteText(),
            (Strings{"Fixtures: TFixtureWidget TFixtureKnob", "Other: TFixtureGadget"}));
  EXPECT_EQ(LoadedPackages(), std::vector<TPackage *>{package});
  // The lookup ignores case: the package is named FixtureGood.
  EXPECT_EQ(FindPackage("fixturegood"), package);
  EXPECT_TRUE(IsModuleRegistered(&package->Info()));
  // The loader keeps the absolute, normalized path, however the file was given.
  EXPECT_EQ(package->FileName(), std::filesystem::absolute(FIXTURE_GOOD).lexically_normal());
}

TEST_F(PackageLoader, RegisteredClassesCreateComponentsWithAnOwner) {
  TPackage *package = LoadPackage(FIXTURE_GOOD);
  // The lookup ignores case, while the class found keeps its own spelling.
  const TComponentClass *widget = FindComponentClass("tfixturewidget");
  ASSERT_NE(widget, nullptr);
  EXPECT_STREQ(widget->ClassName, "TFixtureWidget");
  EXPECT_EQ(ComponentClassPackage(widget), package);

  TComponent form(nullptr);
  TComponent *component = widget->Create(&form);
  EXPECT_EQ(component->Owner(), &form);
  ASSERT_EQ(form.ComponentCount(), 1);
  EXPECT_EQ(form.Components(0), component);

  const TEventInfoList events = widget->PublishedEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_STREQ(events[0].Name, "OnSpin");
  EXPECT_STREQ(events[0].Params, "Turns: Integer");
  EXPECT_STREQ(events[1].Name, "OnStop");
  // The form, and with it the component, goes before the package is unloaded.
}

TEST_F(PackageLoader, UnloadRunsFinalizationInReverseAndEmptiesThePalette) {
  TPackage *package = LoadPackage(FIXTURE_GOOD);
  // Fetched now because package may not be used after the unload. The test itself does not read
  // the table through this pointer later; it only asks whether it is still registered.
  const TPackageInfoTable *info = &package->Info();
  // Drops the load events, so that the comparison below sees the unload alone.
  Trace().clear();

  UnloadPackage(package);

  EXPECT_EQ(Trace(), (Strings{"fin FixtureBeta", "fin FixtureAlpha", "fin FixtureGood", "unload"}));
  EXPECT_TRUE(PalettePages().empty());
  EXPECT_EQ(FindComponentClass("TFixtureWidget"), nullptr);
  EXPECT_TRUE(LoadedPackages().empty());
  EXPECT_EQ(FindPackage("FixtureGood"), nullptr);
  EXPECT_FALSE(IsModuleRegistered(info));
}

TEST_F(PackageLoader, LoadsAgainAfterUnload) {
  UnloadPackage(LoadPackage(FIXTURE_GOOD));
  // Drops the events of the first load and the unload. The second load must then give the full
  // trace again, which it would not if a unit were still taken for initialized.
  Trace().clear();
  LoadPackage(FIXTURE_GOOD);
  EXPECT_EQ(Trace(), GoodLoadTrace);
  EXPECT_EQ(PaletteText(),
            (Strings{"Fixtures: TFixtureWidget TFixtureKnob", "Other: TFixtureGadget"}));
}

TEST_F(PackageLoader, RefusesAPackageAlreadyLoaded) {
  TPackage *first = LoadPackage(FIXTURE_GOOD);
  Trace().clear();
  EXPECT_EQ(ErrorOf(FIXTURE_GOOD),
            "Package FixtureGood is already installed (from '" + first->FileName() + "')");
  // The refusal comes before any entry of the package runs a second time, so the first copy is not
  // disturbed.
  EXPECT_TRUE(Trace().empty());
  EXPECT_EQ(LoadedPackages(), std::vector<TPackage *>{first});
  EXPECT_EQ(PaletteText().size(), 2u);
}

struct TRefusal {
  const char *What;
  std::string File;
  std::string Message; // the whole message, with the absolute file name for "@"
};

// Replaces each "@" with the quoted path in the form the loader reports. With the file /tmp/a, "@
// does not exist" becomes "'/tmp/a' does not exist". The result is built apart from the pattern,
// so an "@" within the path itself is not expanded again.
std::string Expand(const std::string &pattern, const std::string &file) {
  std::string path = std::filesystem::absolute(file).lexically_normal().string();
  std::string result;
  for (char c : pattern)
    result += c == '@' ? "'" + path + "'" : std::string(1, c);
  return result;
}

TEST_F(PackageLoader, RefusesWhatIsNotAUsablePackageAndLeavesNothingBehind) {
  const testsupport::TempFolder folder;
  const std::string text = folder.File("not-a-package" THIS_EXTENSION);
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // loader opens the file.
  std::ofstream(text) << "package Lumenfold;\n";

  // Each case is refused before any package code runs, even the last one, whose table is readable
  // but names an entry that the library does not export.
  const TRefusal refusals[] = {
      {"missing file", "/nonexistent/Nothing" THIS_EXTENSION, "Package file @ does not exist"},
      {"text file", text, "@ is not a package: it is not a shared library"},
      {"library without a table", FIXTURE_NOT_PACKAGE,
       "@ is not a package: it exports no package information table"},
      {"other generation", FIXTURE_OTHER_GENERATION,
       "Cannot load package FixtureGood from @: it requires the run-time package " OTHER_RUNTIME
       ", but this run time is " THIS_RUNTIME},
      {"missing unit entry", FIXTURE_NO_ENTRY,
       "@ is not a valid package: it does not export the entry FixtureLost_Finalization"},
  };
  for (const TRefusal &refusal : refusals) {
    SCOPED_TRACE(refusal.What);
    Trace().clear();
    EXPECT_EQ(ErrorOf(refusal.File), Expand(refusal.Message, refusal.File));
    // GoogleTest evaluates the streamed text only when the check fails, so front() is not called
    // on an empty trace.
    EXPECT_TRUE(Trace().empty()) << "ran " << Trace().front();
    EXPECT_TRUE(LoadedPackages().empty());
    EXPECT_TRUE(PalettePages().empty());
  }
}

TEST_F(PackageLoader, FailedRegistrationIsRolledBack) {
  EXPECT_EQ(ErrorOf(FIXTURE_FAILING),
            Expand("Cannot load package FixtureFailing from @: the fixture refuses to register",
                   FIXTURE_FAILING));
  // Registration fails after both units were initialized, so both are finalized in reverse order
  // and the unload entry runs, just as in an ordinary unload.
  EXPECT_EQ(Trace(), (Strings{"load", "init FixtureFailing", "init FixtureRefusing",
                              "fin FixtureRefusing", "fin FixtureFailing", "unload"}));
  EXPECT_TRUE(LoadedPackages().empty());
  EXPECT_TRUE(PalettePages().empty());
  EXPECT_EQ(FindComponentClass("TFixtureSpare"), nullptr);
}

TEST_F(PackageLoader, FailedLoadEntryIsRolledBack) {
  // Hold the library open, so that its table can be looked at after the loader lets it go.
  void *library = OpenLibrary(FIXTURE_FAILING_LOAD);
  ASSERT_NE(library, nullptr);
  // The system gives both openings of one file the same loaded image, so this entry returns the
  // very table that the loader worked with.
  auto infoEntry =
      reinterpret_cast<TPackageInfoEntry>(LibrarySymbol(library, PackageInfoEntryName));
  ASSERT_NE(infoEntry, nullptr);

  EXPECT_EQ(ErrorOf(FIXTURE_FAILING_LOAD),
            Expand("Cannot load package FixtureFailing from @: the fixture refuses to load",
                   FIXTURE_FAILING_LOAD));
  // The load entry threw before any unit was initialized, so no finalization may appear, yet the
  // unload entry still runs.
  EXPECT_EQ(Trace(), (Strings{"load", "unload"}));
  // This calls into the library, so it must come before CloseLibrary.
  EXPECT_FALSE(IsModuleRegistered(infoEntry()));
  EXPECT_TRUE(LoadedPackages().empty());
  CloseLibrary(library);
}

TEST_F(PackageLoader, FindsResourcesByTypeAndNameWithoutRegardToCase) {
  TPackage *package = LoadPackage(FIXTURE_GOOD);
  auto knob = FindResource(*package, "bitmap", "Knob");
  EXPECT_EQ(std::string(knob.begin(), knob.end()), "knob");
  // The name must match as a whole: KNOB is there, but KNOBS finds nothing. The next check shows
  // that the type must match as well.
  EXPECT_TRUE(FindResource(*package, "BITMAP", "KNOBS").empty());
  EXPECT_TRUE(FindResource(*package, "ICON", "KNOB").empty());
}

TEST_F(PackageLoader, LooksUpExportedSymbols) {
  TPackage *package = LoadPackage(FIXTURE_GOOD);
  EXPECT_NE(package->Symbol("FixtureAlpha_Initialization"), nullptr);
  EXPECT_NE(package->Symbol("VclPackageInfo"), nullptr);
  // An unknown name gives null rather than an exception.
  EXPECT_EQ(package->Symbol("FixtureGamma_Initialization"), nullptr);
}

TEST_F(PackageLoader, ClassNamesAreUniqueAcrossPackages) {
  LoadPackage(FIXTURE_GOOD);
  // The lambda captures nothing, so it converts to the plain function pointer declared here.
  TComponent *(*create)(TComponent *) = [](TComponent *owner) { return new TComponent(owner); };
  const TComponentClass impostor = {"TFixtureKnob", create, [] { return TEventInfoList{}; }};
  try {
    RegisterComponents("Mine", {&impostor});
    FAIL() << "registered a second TFixtureKnob";
  } catch (const Exception &error) {
    EXPECT_EQ(error.Message, "A component class named TFixtureKnob is already registered");
  }
  // Neither the page Mine nor a second knob may appear after the refusal.
  EXPECT_EQ(PaletteText(),
            (Strings{"Fixtures: TFixtureWidget TFixtureKnob", "Other: TFixtureGadget"}));
}

// The component's own edition for this generation, as the designer installs it.
struct TEdition {
  const char *Name;
  const char *Description;
  // Compared as a whole, so an extra flag fails the test just as a missing one does.
  std::uint32_t Options;
  Strings Contains;
  // When false, the table's Version pointer must be null and the test of the table ends there.
  bool HasVersion;
};

#if VCL_GENERATION == 40
const TEdition Edition = {
    "Lumenfold",
    "Lumenfold TTalvane",
    poNeverBuild | poDesignTime | poRunTime,
    {"Lumenfold", "ICQAPIData", "ICQAPICalls", "ICQAPINotifications", "Talvane"},
    true};
#else
// This edition is for design time only and has no version information; apart from the unit named
// after the package, it contains the same units as the other.
const TEdition Edition = {
    "TTalvane",
    "TTalvane",
    poDesignTime,
    {"TTalvane", "ICQAPIData", "ICQAPICalls", "ICQAPINotifications", "Talvane"},
    false};
#endif

TEST_F(PackageLoader, TheEditionPutsOnlyTTalvaneOnPageLumenfold) {
  LoadPackage(EDITION_PACKAGE);
  EXPECT_EQ(PaletteText(), Strings{"Lumenfold: TTalvane"});
  const TComponentClass *cls = FindComponentClass("TTalvane");
  ASSERT_NE(cls, nullptr);
  EXPECT_EQ(cls->PublishedEvents().size(), 8u);
}

TEST_F(PackageLoader, TheEditionsInformationTableMatchesItsEdition) {
  // The reference stays valid through the test because the package is not unloaded before
  // TearDown.
  const TPackageInfoTable &info = LoadPackage(EDITION_PACKAGE)->Info();
  EXPECT_STREQ(info.Name, Edition.Name);
  EXPECT_STREQ(info.Description, Edition.Description);
  EXPECT_EQ(info.Options, Edition.Options);
  ASSERT_EQ(info.RequiresCount, 1u);
  EXPECT_STREQ(info.Requires[0], THIS_RUNTIME);
  Strings contains;
  for (std::size_t i = 0; i < info.ContainsCount; ++i)
    contains.push_back(info.Contains[i].Name);
  // The loader has found each unit's entries, or it would have refused the package.
  EXPECT_EQ(contains, Edition.Contains);
  // Only the unit Talvane registers anything.
  for (std::size_t i = 0; i < info.ContainsCount; ++i)
    EXPECT_EQ(info.Contains[i].Register != nullptr, contains[i] == "Talvane") << contains[i];

  // An ASSERT, so that a table lacking an expected version stops here instead of going on to the
  // checks of its fields.
  ASSERT_EQ(info.Version != nullptr, Edition.HasVersion);
  if (!info.Version) return;
  const TPackageVersion &version = *info.Version;
  EXPECT_EQ(std::vector<int>(std::begin(version.FileVersion), std::end(version.FileVersion)),
            (std::vector<int>{1, 0, 0, 0}));
  EXPECT_EQ(std::vector<int>(std::begin(version.ProductVersion), std::end(version.ProductVersion)),
            (std::vector<int>{1, 0, 0, 0}));
  EXPECT_EQ(version.Language, 0x0409);
  EXPECT_EQ(version.CodePage, 1252);
  for (std::size_t i = 0; i < version.TextCount; ++i) {
    const std::string key = version.Texts[i].Key;
    SCOPED_TRACE(key);
    // These two texts repeat the numbers 1, 0, 0, 0 checked above, joined by dots.
    const bool numbered = key == "FileVersion" || key == "ProductVersion";
    EXPECT_STREQ(version.Texts[i].Value, numbered ? "1.0.0.0" : "");
  }
}

#if defined(_WIN32)
// A DLL keeps the picture in its resource section, as a packed bitmap: the file less its
// 14-byte header. The information table lists no copy of it.
std::vector<unsigned char> EditionPicture(TPackage &package) {
  // The module is found from the address of a symbol it exports. The reference count is left
  // unchanged, so there is no handle to free afterwards.
  HMODULE module = nullptr;
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                              GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCSTR>(package.Symbol(PackageInfoEntryName)), &module))
    return {};
  HRSRC found = FindResourceA(module, "ttalvane", MAKEINTRESOURCEA(2)); // RT_BITMAP
  HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
  const auto *bytes = static_cast<const unsigned char *>(loaded ? LockResource(loaded) : nullptr);
  EXPECT_EQ(package.Info().ResourceCount, 0u);
  // The resource's memory belongs to the module, so the bytes are copied out.
  return bytes ? std::vector<unsigned char>(bytes, bytes + SizeofResource(module, found))
               : std::vector<unsigned char>{};
}
// The number of bytes of the BMP file that are missing at the front of the picture; offsets into
// the file are reduced by it.
constexpr std::size_t FileHeader = 14;
#else
// The information table lists the picture, a BMP file compiled into the package.
std::vector<unsigned char> EditionPicture(TPackage &package) {
  auto picture = FindResource(package, "BITMAP", "TTALVANE");
  return {picture.begin(), picture.end()};
}
constexpr std::size_t FileHeader = 0;
#endif

TEST_F(PackageLoader, TheEditionCarriesThePalettePictureAsTTALVANE) {
  const std::vector<unsigned char> picture = EditionPicture(*LoadPackage(EDITION_PACKAGE));
  const std::vector<unsigned char> file = ReadFile(PALETTE_BITMAP);
  // 54 bytes are the 14-byte file header and the 40-byte info header, which covers every field
  // read below.
  ASSERT_GE(file.size(), 54u);
  // Must hold before the reads and the final comparison, which rely on the picture being as long
  // as the file less FileHeader.
  ASSERT_EQ(picture.size() + FileHeader, file.size());
  // Reads a little-endian number at an offset counted in the BMP file. For the width at 18, a
  // picture without its file header is read from index 4, since 18 - 14 = 4.
  auto u32 = [&](std::size_t at) {
    at -= FileHeader;
    return picture[at] | picture[at + 1] << 8 | picture[at + 2] << 16 | picture[at + 3] << 24;
  };
  // The signature lies in the file header, so it can be checked only where that header was kept.
  if (FileHeader == 0) {
    EXPECT_EQ(picture[0], 'B');
    EXPECT_EQ(picture[1], 'M');
  }
  EXPECT_EQ(u32(14), 40);                                                 // info header
  EXPECT_EQ(u32(18), 28);                                                 // width
  EXPECT_EQ(u32(22), 28);                                                 // height
  // This field is 16 bits wide, so u32 would also take in the two bytes of the next one.
  EXPECT_EQ(picture[28 - FileHeader] | picture[29 - FileHeader] << 8, 4); // bits per pixel
  EXPECT_EQ(u32(30), 0);                                                  // uncompressed
  // Compares every byte with the source file, starting after the part that the package does not
  // carry.
  EXPECT_TRUE(std::equal(picture.begin(), picture.end(), file.begin() + FileHeader));
}

} // namespace
