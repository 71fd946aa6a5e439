// The platform-independent half of ChildProcess: the lines read from the child's outputs and
// the waits on them.
#include "Native.h"
#include "ProcessState.h"

#include <testsupport/ChildProcess.h>

#include <functional>
#include <stdexcept>

namespace testsupport {

ChildProcess::ChildProcess(const std::vector<std::string> &argv, Stderr stderrGoes) {
  Start(argv, stderrGoes);
}

ChildProcess::ChildProcess(const std::string &program, const std::vector<std::string> &args,
                           Stderr stderrGoes) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  Start(argv, stderrGoes);
}

// keepText_ is set before Start, because the reader threads that Start launches consult it from
// their first read on.
ChildProcess::ChildProcess(const std::vector<std::string> &argv, Stderr stderrGoes, bool keepText)
    : keepText_(keepText) {
  Start(argv, stderrGoes);
}

// Launch throws before either thread exists, so a failed start leaves nothing to join. When the
// child's stderr has no pipe of its own, error stays -1 and err_ counts as ended at once;
// otherwise WaitForEndOfOutput would wait forever.
void ChildProcess::Start(const std::vector<std::string> &argv, Stderr stderrGoes) {
  Pipe output = -1, error = -1;
  Launch(argv, stderrGoes, output, error);
  reader_ = std::thread(&ChildProcess::ReadOutput, this, output, std::ref(out_), true);
  if (error != -1)
    errorReader_ = std::thread(&ChildProcess::ReadOutput, this, error, std::ref(err_), false);
  else
    err_.ended = true;
}

ChildProcess::~ChildProcess() {
  // Released first: a child blocked on a full pipe could not act on the request to end.
  HoldOutput(false);
  Stop(std::chrono::seconds(2));
  CloseInput();
  // Each join waits for its pipe's end, which comes only when every process holding the write end
  // has closed it.
  if (reader_.joinable()) reader_.join();
  if (errorReader_.joinable()) errorReader_.join();
}

// The hold is checked between reads only, so a read already waiting when HoldOutput(true) is
// called still delivers up to one buffer. After that the pipe fills and the child blocks on its
// writes.
void ChildProcess::ReadOutput(Pipe pipe, Stream &stream, bool holdable) {
  std::string partial;
  char buffer[65536];
  auto take = [&](std::size_t start, std::size_t end) {
    if (native::CrLfLines && end > start && partial[end - 1] == '\r') --end;
    stream.lines.push_back(partial.substr(start, end - start));
  };
  for (;;) {
    if (holdable) {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return !held_; });
    }
    std::size_t n = native::Read(pipe, buffer, sizeof buffer);
    if (n == 0) break;
    // Only the new bytes are searched, so that a long line costs its length once.
    std::size_t from = partial.size(), start = 0, pos;
    // With "ab" left over and "c\nde" read, from is 2 and the break is found at 3: "abc" becomes a
    // line and "de" stays in partial. A '\r' that arrives before its '\n' waits there too.
    partial.append(buffer, n);
    std::lock_guard<std::mutex> lock(mutex_);
    if (keepText_) stream.text.append(buffer, n);
    while ((pos = partial.find('\n', from)) != std::string::npos) {
      take(start, pos);
      start = from = pos + 1;
    }
    partial.erase(0, start);
    changed_.notify_all();
  }
  native::Close(pipe);
  std::lock_guard<std::mutex> lock(mutex_);
  // A last line without '\n' counts as well. It is added under the same lock as ended, so a waiter
  // that sees ended has every line.
  if (!partial.empty()) take(0, partial.size());
  stream.ended = true;
  changed_.notify_all();
}

// The stream's cursor moves only on a hit, to just past the matching line, so a wait that fails
// consumes nothing. The local next keeps this call from searching a line twice.
bool ChildProcess::WaitIn(Stream &stream, const std::string &text,
                          std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  std::size_t next = stream.next;
  bool hit = false;
  auto scan = [&] {
    for (; next < stream.lines.size() && !hit; ++next)
      if (stream.lines[next].find(text) != std::string::npos) {
        stream.next = next + 1;
        hit = true;
      }
    return hit;
  };
  changed_.wait_for(lock, timeout, [&] { return scan() || stream.ended; });
  return hit || scan();
}

bool ChildProcess::WaitForLine(const std::string &text, std::chrono::milliseconds timeout) {
  return WaitIn(out_, text, timeout);
}

bool ChildProcess::WaitForErrorLine(const std::string &text, std::chrono::milliseconds timeout) {
  return WaitIn(err_, text, timeout);
}

// Shares its cursor with WaitForLine: with lines a, b, c, a wait for "b" makes the next ReadLine
// return "c".
std::optional<std::string> ChildProcess::ReadLine(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return out_.next < out_.lines.size() || out_.ended; });
  if (out_.next < out_.lines.size()) return out_.lines[out_.next++];
  return std::nullopt;
}

void ChildProcess::WaitForEndOfOutput() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return out_.ended && err_.ended; });
}

void ChildProcess::Send(const std::string &line) {
  if (!Write(line + "\n")) throw std::runtime_error("cannot write to the child");
}

void ChildProcess::HoldOutput(bool hold) {
  std::lock_guard<std::mutex> lock(mutex_);
  held_ = hold;
  changed_.notify_all();
}

std::vector<std::string> ChildProcess::Lines() {
  std::lock_guard<std::mutex> lock(mutex_);
  return out_.lines;
}

std::vector<std::string> ChildProcess::ErrorLines() {
  std::lock_guard<std::mutex> lock(mutex_);
  return err_.lines;
}

} // namespace testsupport
