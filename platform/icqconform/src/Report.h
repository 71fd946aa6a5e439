// The kit's report: one line per check, PASS, FAIL or SKIP, its name, the section of
// docs/protocol.md that states what it checks, what was expected and what was seen.
#pragma once

#include <cstdio>
#include <string>

namespace icqconform {

class Report {
public:
  explicit Report(std::FILE *out) : out_(out) {}

  // Passes when ok; either way the line says what was expected and seen.
  bool Check(const std::string &name, const char *section, bool ok, const std::string &expected,
             const std::string &seen);
  void Skip(const std::string &name, const char *section, const std::string &why);
  // A closing line with the counts.
  void Summary();
  int Failures() const { return failed_; }

private:
  std::FILE *out_;
  int passed_ = 0, failed_ = 0, skipped_ = 0;
};

} // namespace icqconform
