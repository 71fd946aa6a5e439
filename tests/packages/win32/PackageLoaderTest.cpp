// The package loader's Windows side: which files it takes for a DLL, and how a DLL that is no
// package, or one that LoadLibrary refuses, comes back as EPackageError with the library
// closed again; and what the package editions carry as a Windows DLL: the version block.
#include <vcl/Packages.h>

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

fs::path ProgramPath() {
  wchar_t buffer[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  return fs::path(std::wstring(buffer, length));
}

std::string ErrorOf(const fs::path &file) {
  try {
    UnloadPackage(LoadPackage(file.string()));
  } catch (const EPackageError &error) {
    return error.Message;
  }
  return "(loaded)";
}

std::string Quoted(const fs::path &file) {
  return "'" + fs::absolute(file).lexically_normal().string() + "'";
}

void Put32(Bytes &bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i)
    bytes[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

// A DOS header whose PE header, at peOffset, carries these characteristics.
Bytes PeImage(std::uint32_t peOffset, std::uint16_t characteristics, std::size_t size) {
  Bytes bytes(size, 0);
  bytes[0] = 'M';
  bytes[1] = 'Z';
  Put32(bytes, 0x3c, peOffset);
  if (peOffset + 24 <= size) {
    bytes[peOffset] = 'P';
    bytes[peOffset + 1] = 'E';
    bytes[peOffset + 4] = 0x4c; // i386
    bytes[peOffset + 5] = 0x01;
    bytes[peOffset + 22] = static_cast<unsigned char>(characteristics);
    bytes[peOffset + 23] = static_cast<unsigned char>(characteristics >> 8);
  }
  return bytes;
}

class WindowsPackageLoaderTest : public ::testing::Test {
protected:
  void SetUp() override {
    folder_ =
        fs::temp_directory_path() / ("talvane-packages-" + std::to_string(GetCurrentProcessId()));
    fs::create_directories(folder_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  fs::path Write(const std::string &name, const Bytes &bytes) {
    const fs::path path = folder_ / name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  fs::path folder_;
};

TEST_F(WindowsPackageLoaderTest, RefusesFilesThatAreNoDll) {
  constexpr std::uint16_t Dll = 0x2000, Executable = 0x0002;
  const struct {
    const char *name;
    Bytes bytes;
  } cases[] = {
      {"empty.bpl", {}},
      {"text.bpl", Bytes{'h', 'e', 'l', 'l', 'o', '\n'}},
      {"only-mz.bpl", Bytes{'M', 'Z'}},
      {"elf.bpl", Bytes{0x7f, 'E', 'L', 'F', 1, 1, 1, 0}},
      {"pe-offset-past-the-end.bpl", PeImage(0xfffffff0u, Dll, 256)},
      {"pe-header-cut.bpl", PeImage(0x80, Dll, 0x80 + 10)},
      {"program.bpl", PeImage(0x80, Executable, 512)},
  };
  for (const auto &c : cases) {
    const fs::path path = Write(c.name, c.bytes);
    EXPECT_EQ(ErrorOf(path), Quoted(path) + " is not a package: it is not a shared library")
        << c.name;
  }
  EXPECT_EQ(ErrorOf(ProgramPath()),
            Quoted(ProgramPath()) + " is not a package: it is not a shared library");
}

TEST_F(WindowsPackageLoaderTest, MissingFile) {
  const fs::path path = folder_ / "missing.bpl";
  EXPECT_EQ(ErrorOf(path), "Package file " + Quoted(path) + " does not exist");
}

// What passes the header check but is no image at all reaches LoadLibrary, whose reason the
// message carries.
TEST_F(WindowsPackageLoaderTest, DllThatDoesNotLoadGivesTheSystemsReason) {
  const fs::path path = Write("broken.bpl", PeImage(0x80, 0x2000, 512));
  const std::string error = ErrorOf(path);
  const std::string prefix = "Cannot load package " + Quoted(path) + ": ";
  ASSERT_EQ(error.compare(0, prefix.size(), prefix), 0) << error;
  EXPECT_GT(error.size(), prefix.size()) << error;
}

// A real DLL without the package entries: the other generation's run time is one.
TEST_F(WindowsPackageLoaderTest, DllWithoutAnInformationTableIsNoPackage) {
  const fs::path dll = ProgramPath().parent_path() / OTHER_RUN_TIME_DLL;
  ASSERT_TRUE(fs::exists(dll)) << dll.string();
  EXPECT_EQ(ErrorOf(dll),
            Quoted(dll) + " is not a package: it exports no package information table");
  // The refused library was closed again: loading it now is the first reference to it.
  EXPECT_EQ(GetModuleHandleW(dll.c_str()), nullptr);
  EXPECT_TRUE(LoadedPackages().empty());
}

// The version block as Windows reads it from the file, against the package's own table.
TEST(WindowsPackageVersion, LumenfoldsVersionBlockSaysWhatItsInformationTableSays) {
  const std::wstring file = fs::path(LUMENFOLD_PACKAGE).wstring();
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::vector<unsigned char> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(file.c_str(), 0, size, block.data()));

  VS_FIXEDFILEINFO *fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void **>(&fixed), &length));
  ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);

  struct Translation {
    WORD language, codePage;
  } *translation = nullptr;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                             reinterpret_cast<void **>(&translation), &length));
  ASSERT_EQ(length, sizeof(Translation));

  TPackage *package = LoadPackage(LUMENFOLD_PACKAGE);
  const TPackageVersion &version = *package->Info().Version;
  EXPECT_EQ(translation->language, version.Language);
  EXPECT_EQ(translation->codePage, version.CodePage);
  const std::uint16_t(&fileVersion)[4] = version.FileVersion;
  const std::uint16_t(&product)[4] = version.ProductVersion;
  EXPECT_EQ(fixed->dwFileVersionMS, static_cast<DWORD>(fileVersion[0] << 16 | fileVersion[1]));
  EXPECT_EQ(fixed->dwFileVersionLS, static_cast<DWORD>(fileVersion[2] << 16 | fileVersion[3]));
  EXPECT_EQ(fixed->dwProductVersionMS, static_cast<DWORD>(product[0] << 16 | product[1]));
  EXPECT_EQ(fixed->dwProductVersionLS, static_cast<DWORD>(product[2] << 16 | product[3]));

  // Every text of the table, in the block "040904E4": U.S. English, code page 1252.
  EXPECT_GT(version.TextCount, 0u);
  for (std::size_t i = 0; i < version.TextCount; ++i) {
    const std::string key = version.Texts[i].Key;
    SCOPED_TRACE(key);
    const std::wstring query =
        L"\\StringFileInfo\\040904E4\\" + std::wstring(key.begin(), key.end());
    wchar_t *value = nullptr;
    ASSERT_TRUE(
        VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void **>(&value), &length));
    const std::wstring text = length > 0 ? std::wstring(value, wcsnlen(value, length)) : L"";
    const std::string expected = version.Texts[i].Value;
    EXPECT_EQ(text, std::wstring(expected.begin(), expected.end()));
  }
  UnloadPackage(package);
}

TEST(WindowsPackageVersion, TTalvaneHasNoVersionBlock) {
  DWORD ignored = 0;
  EXPECT_EQ(GetFileVersionInfoSizeW(fs::path(TTALVANE_PACKAGE).wstring().c_str(), &ignored), 0u);
}

// Unloading frees the DLL: nothing of the package stays in the process.
TEST(WindowsPackageVersion, UnloadingAPackageFreesItsDll) {
  const std::wstring file = fs::absolute(LUMENFOLD_PACKAGE).wstring();
  TPackage *package = LoadPackage(LUMENFOLD_PACKAGE);
  EXPECT_NE(GetModuleHandleW(file.c_str()), nullptr);
  UnloadPackage(package);
  EXPECT_EQ(GetModuleHandleW(file.c_str()), nullptr);
}

} // namespace
