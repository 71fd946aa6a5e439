// A program run to its end, on top of ChildProcess with the whole text of its outputs kept.
#include "Native.h"

#include <testsupport/ChildProcess.h>
#include <testsupport/RunToEnd.h>

namespace testsupport {

namespace {

std::string WithoutCarriageReturns(std::string text) {
  if (!native::CrLfLines) return text;
  std::string result;
  result.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) result += text[i];
  return result;
}

} // namespace

RunResult RunToEnd(const std::string &program, const std::vector<std::string> &args,
                   const std::string &input) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildProcess child(argv, ChildProcess::Stderr::Apart, true);
  // A program may end without reading all of its input; what it wrote still counts.
  if (!input.empty()) child.Write(input);
  child.CloseInput();
  RunResult result;
  result.ExitCode = child.ExitCode();
  child.WaitForEndOfOutput();
  std::lock_guard<std::mutex> lock(child.mutex_);
  result.Out = WithoutCarriageReturns(std::move(child.out_.text));
  result.Err = WithoutCarriageReturns(std::move(child.err_.text));
  return result;
}

} // namespace testsupport
