// TempFolder: a new private folder each time, gone with everything in it afterwards.
#include <testsupport/TempFolder.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using testsupport::TempFolder;

TEST(TempFolder, IsANewEmptyFolderOfItsOwn) {
  TempFolder a, b("talvane-other");
  EXPECT_NE(a.Path(), b.Path());
  for (const TempFolder *folder : {&a, &b}) {
    ASSERT_TRUE(fs::is_directory(folder->Path())) << folder->Path();
    EXPECT_TRUE(fs::is_empty(folder->Path()));
  }
  // The name given to the constructor need only be part of the folder's name, which leaves room
  // for whatever makes it unique.
  EXPECT_NE(fs::path(b.Path()).filename().string().find("talvane-other"), std::string::npos);
#ifndef _WIN32
  // Exactly read, write and search for the owner: a single bit for the group or for others fails
  // the comparison.
  EXPECT_EQ(fs::status(a.Path()).permissions(), fs::perms::owner_all);
#endif
}

TEST(TempFolder, FileNamesAPathInsideTheFolder) {
  TempFolder folder;
  // The unnamed stream is closed at the end of this statement, so the text is in the file before
  // it is read back below.
  std::ofstream(folder.File("note.txt")) << "held";
  EXPECT_EQ(fs::path(folder.File("note.txt")).parent_path(), fs::path(folder.Path()));
  std::ifstream in(fs::path(folder.Path()) / "note.txt");
  std::string text;
  in >> text;
  EXPECT_EQ(text, "held");
}

TEST(TempFolder, IsRemovedWithWhatItHoldsEvenWhatIsReadOnly) {
  std::string path;
  {
    TempFolder folder;
    // Copied out because the folder object is gone when the path is checked.
    path = folder.Path();
    const fs::path sub = fs::path(path) / "sub" / "deeper";
    fs::create_directories(sub);
    std::ofstream(sub / "file") << "x";
    std::ofstream(fs::path(path) / "top") << "y";
    // Neither the file nor the folders around it may be written any more.
    fs::permissions(sub / "file", fs::perms::owner_read);
    fs::permissions(sub, fs::perms::owner_read | fs::perms::owner_exec);
    // Locked from the inside out: once this folder has no permissions, an ordinary user can no
    // longer reach what is below it to change that.
    fs::permissions(sub.parent_path(), fs::perms::none);
    ASSERT_TRUE(fs::exists(path));
  }
  EXPECT_FALSE(fs::exists(path)) << path;
}

} // namespace
