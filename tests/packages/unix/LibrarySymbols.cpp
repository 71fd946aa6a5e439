/*
 * Lists a library's dynamic symbols by running nm twice, once for the defined and once for the
 * undefined ones, and picking the names out of its output. What failed runs wrote to standard
 * error is joined in one string.
 */
#include "../LibrarySymbols.h"

#include <testsupport/RunToEnd.h>

#include <regex>
#include <sstream>

namespace {

// Each line is "VALUE TYPE NAME", with the value blank for an undefined symbol.
std::set<std::string> Names(const std::string &library, const char *which, std::string &error) {
  const testsupport::RunResult r =
      testsupport::RunToEnd("/usr/bin/nm", {"-D", "-C", which, library});
  if (r.ExitCode != 0) error += r.Err;
  std::set<std::string> names;
  std::istringstream in(r.Out);
  std::string line;
  // The name stops at the first parenthesis, so foo(int) and foo(long) give one entry, foo.
  const std::regex entry(R"(^[0-9a-fA-F ]*\s([A-Za-z])\s([^(]*))");
  std::smatch match;
  while (std::getline(in, line))
    if (std::regex_search(line, match, entry)) names.insert(match[2].str());
  return names;
}

} // namespace

LibrarySymbols ReadLibrarySymbols(const std::string &library) {
  LibrarySymbols symbols;
  symbols.exported = Names(library, "--defined-only", symbols.error);
  symbols.imported = Names(library, "--undefined-only", symbols.error);
  return symbols;
}
