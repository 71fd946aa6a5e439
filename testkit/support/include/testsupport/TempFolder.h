// A fresh private folder for one test's files, removed with all it holds.
#pragma once

#include <string>

namespace testsupport {

class TempFolder {
public:
  // On Linux the folder is made under /tmp with mode 0700, so that a socket's path in it stays
  // short; on Windows under the user's temporary folder. Throws std::runtime_error on failure.
  explicit TempFolder(const std::string &prefix = "talvane-test");
  // Removes the folder and what it holds, also subfolders a test left without write access.
  ~TempFolder();
  TempFolder(const TempFolder &) = delete;
  TempFolder &operator=(const TempFolder &) = delete;

  const std::string &Path() const { return path_; }
  // The path of name inside the folder.
  std::string File(const std::string &name) const;

private:
  std::string path_;
};

} // namespace testsupport
