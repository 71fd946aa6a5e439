/*
 * Counts each result and writes its line to a stream it neither opens nor closes, flushing after
 * every write so that a run cut short still leaves the lines already finished.
 */
#include "Report.h"

namespace icqconform {

// Hands ok back unchanged, so a caller can branch on the result.
bool Report::Check(const std::string &name, const char *section, bool ok,
                   const std::string &expected, const std::string &seen) {
  ++(ok ? passed_ : failed_);
  std::fprintf(out_, "%s %s [%s]: expected %s; seen %s\n", ok ? "PASS" : "FAIL", name.c_str(),
               section, expected.c_str(), seen.c_str());
  std::fflush(out_);
  return ok;
}

void Report::Skip(const std::string &name, const char *section, const std::string &why) {
  ++skipped_;
  std::fprintf(out_, "SKIP %s [%s]: %s\n", name.c_str(), section, why.c_str());
  std::fflush(out_);
}

void Report::Summary() {
  std::fprintf(out_, "%d passed, %d failed, %d skipped (sections of docs/protocol.md)\n", passed_,
               failed_, skipped_);
  std::fflush(out_);
}

} // namespace icqconform
