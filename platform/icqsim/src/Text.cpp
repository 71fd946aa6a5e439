#include "Text.h"

#include <icqproto/CodePage1252.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <thread>

namespace icqsim {

namespace cp1252 = icqproto::cp1252;

namespace {

bool Blank(char c) {
  return c == ' ' || c == '\t';
}

// Appends one character as a quoted text shows it: quotes, backslashes and the controls
// (C0, DEL and C1) escaped.
void AppendQuoted(std::string &out, char32_t c) {
  char buf[12];
  if (c == '"' || c == '\\') {
    out += '\\';
    out += static_cast<char>(c);
  } else if (c == '\n') {
    out += "\\n";
  } else if (c == '\t') {
    out += "\\t";
  } else if (c < 0x20 || c == 0x7f) {
    std::snprintf(buf, sizeof(buf), "\\x%02x", static_cast<unsigned>(c));
    out += buf;
  } else if (c >= 0x80 && c < 0xA0) {
    std::snprintf(buf, sizeof(buf), "\\u%04x", static_cast<unsigned>(c));
    out += buf;
  } else {
    cp1252::AppendUtf8(out, c);
  }
}

bool Plain(char c) {
  return c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20 &&
         static_cast<unsigned char>(c) < 0x7f;
}

} // namespace

namespace {

// Quotes text, decoding each character that needs an escape with next (which moves at past it
// and gives false for a byte it cannot read; that byte is shown as \xNN). Runs that need no
// escape are copied whole: a message may be megabytes long.
template <class Next> std::string QuoteWith(const std::string &text, Next next) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  const char *p = text.data(), *end = p + text.size();
  while (p < end) {
    const char *run = p;
    while (p < end && Plain(*p))
      ++p;
    out.append(run, static_cast<std::size_t>(p - run));
    if (p == end) break;
    std::size_t at = static_cast<std::size_t>(p - text.data());
    char32_t c = 0;
    if (next(at, c)) {
      AppendQuoted(out, c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof(buf), "\\x%02x", static_cast<unsigned char>(*p));
      out += buf;
    }
    p = text.data() + at;
  }
  out += '"';
  return out;
}

} // namespace

std::string Quote(const std::string &text) {
  return QuoteWith(text,
                   [&](std::size_t &at, char32_t &c) { return cp1252::NextUtf8(text, at, c); });
}

std::string QuoteCodePage(const std::string &text) {
  return QuoteWith(text, [&](std::size_t &at, char32_t &c) {
    const std::optional<char32_t> character =
        cp1252::CharacterOf(static_cast<unsigned char>(text[at++]));
    if (character) c = *character;
    return character.has_value();
  });
}

std::string ToCodePage(const std::string &utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    char32_t c = 0;
    // Each byte of a malformed sequence is one '?'.
    out += cp1252::NextUtf8(utf8, i, c)
               ? static_cast<char>(cp1252::ByteOf(c).value_or(static_cast<unsigned char>('?')))
               : '?';
  }
  return out;
}

namespace {

// Breaks one line at blanks, each later line starting with hang blanks.
void AppendBroken(std::string &out, std::string line, std::size_t width, std::size_t hang) {
  while (line.size() > width) {
    std::size_t at = line.rfind(' ', width);
    if (at == std::string::npos || at <= hang) at = line.find(' ', width);
    if (at == std::string::npos) break;
    std::size_t end = at;
    while (end > 0 && line[end - 1] == ' ')
      --end;
    out.append(line, 0, end);
    out += '\n';
    std::size_t next = line.find_first_not_of(' ', at);
    if (next == std::string::npos) {
      line.clear();
      return;
    }
    line = std::string(hang, ' ') + line.substr(next);
  }
  out += line;
  out += '\n';
}

std::size_t HangOf(const std::string &line, std::size_t width) {
  const std::size_t indent = line.find_first_not_of(' ');
  const std::size_t gap = line.find("  ", indent);
  const std::size_t column = gap == std::string::npos ? gap : line.find_first_not_of(' ', gap);
  return column != std::string::npos && column <= width / 2 ? column : indent + 2;
}

} // namespace

std::string WrapLines(const std::string &text, std::size_t width) {
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  auto paragraphLine = [](const std::string &l) { return !l.empty() && l[0] != ' '; };
  std::string out;
  for (std::size_t i = 0; i < lines.size();) {
    if (!paragraphLine(lines[i])) {
      if (lines[i].size() > width && lines[i].find_first_not_of(' ') != std::string::npos)
        AppendBroken(out, lines[i], width, HangOf(lines[i], width));
      else
        out += lines[i] + '\n';
      ++i;
      continue;
    }
    std::size_t end = i;
    bool longer = false;
    for (; end < lines.size() && paragraphLine(lines[end]); ++end) {
      longer = longer || lines[end].size() > width;
      // A sentence or a heading at its end ends the paragraph.
      if (lines[end].back() == '.' || lines[end].back() == ':') {
        ++end;
        break;
      }
    }
    if (!longer) {
      for (; i < end; ++i)
        out += lines[i] + '\n';
      continue;
    }
    std::string joined;
    for (; i < end; ++i)
      joined += (joined.empty() ? "" : " ") + lines[i];
    AppendBroken(out, joined, width, 0);
  }
  if (!text.empty() && text.back() != '\n' && !out.empty()) out.pop_back();
  return out;
}

bool ParseInteger(const std::string &text, long long &value) {
  if (text.empty()) return false;
  // Leading zeros stay decimal; only 0x switches to hexadecimal.
  std::size_t sign = (text[0] == '-' || text[0] == '+') ? 1 : 0;
  bool hex = text.size() > sign + 2 && text[sign] == '0' && (text[sign + 1] | 0x20) == 'x';
  errno = 0;
  char *end = nullptr;
  value = std::strtoll(text.c_str(), &end, hex ? 16 : 10);
  return errno == 0 && end && *end == '\0' && end != text.c_str();
}

std::vector<std::string> Words(const std::string &line) {
  std::vector<std::string> words;
  const char *p = line.data(), *end = p + line.size();
  for (;;) {
    while (p < end && Blank(*p))
      ++p;
    if (p == end) break;
    const char *start = p;
    while (p < end && !Blank(*p))
      ++p;
    words.emplace_back(start, p);
  }
  return words;
}

namespace {

std::mutex writerMutex;
TerminalWriter terminalWriter;

// Standard output is written with blocking writes from a thread of its own. Making it
// non-blocking instead would change the open file, which icqsim shares with its shell or
// terminal, for every other process that writes to it. Standard error and the log have one
// each, so that none of them waits for another.
class Output {
public:
  explicit Output(int fd) : fd_(fd) {}

  // Enough for a burst of a hundred thousand short lines, or a few long message lines, while
  // a reader catches up; a single line longer than this still goes out whole when nothing
  // else waits.
  static constexpr std::size_t kMaxQueued = 4u << 20;

  void Add(const std::string &text, bool line) {
    const std::size_t size = text.size() + (line ? 1 : 0);
    std::lock_guard<std::mutex> lock(mutex_);
    if (broken_) return;
    if (!queued_.empty() && queued_.size() - oversized_ + size > kMaxQueued) {
      if (line) ++dropped_;
      return;
    }
    if (!writer_.joinable()) writer_ = std::thread(&Output::Write, this);
    if (queued_.empty()) {
      if (batches_ == 0) changed_.notify_all();
      // Not counted against the lines that follow it, which would all be dropped until the
      // writer takes it.
      if (size > kMaxQueued) oversized_ = size;
    }
    Notice();
    queued_ += text;
    if (line) queued_ += '\n';
  }

  void Batch(bool begin) {
    std::lock_guard<std::mutex> lock(mutex_);
    batches_ += begin ? 1 : -1;
    if (batches_ == 0 && !queued_.empty()) changed_.notify_all();
  }

  bool Flush(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout,
                             [&] { return broken_ || (queued_.empty() && !writing_); });
  }

private:
  // Says how many lines were dropped before the next that goes out.
  void Notice() {
    if (dropped_ == 0) return;
    queued_ +=
        std::to_string(dropped_) + (dropped_ == 1 ? " line" : " lines") + " of output dropped\n";
    dropped_ = 0;
  }

  void Write() {
    std::unique_lock<std::mutex> lock(mutex_);
    std::string chunk;
    for (;;) {
      changed_.wait(lock, [&] { return !queued_.empty() && batches_ == 0; });
      chunk.clear();
      chunk.swap(queued_);
      oversized_ = 0;
      writing_ = true;
      lock.unlock();
      bool ok = Deliver(chunk);
      lock.lock();
      writing_ = false;
      if (!ok) {
        // Nobody reads any more: what is queued and all that follows goes nowhere.
        broken_ = true;
        queued_.clear();
      } else if (queued_.empty()) {
        Notice();
      }
      changed_.notify_all();
    }
  }

  bool Deliver(const std::string &text) {
    TerminalWriter write;
    if (fd_ == kStandardOutput || fd_ == kStandardError) {
      std::lock_guard<std::mutex> lock(writerMutex);
      write = terminalWriter;
    }
    return write ? write(fd_, text) : WriteAll(fd_, text);
  }

  const int fd_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string queued_;
  std::size_t oversized_ = 0; // a line longer than the bound at the front of queued_
  std::size_t dropped_ = 0;
  int batches_ = 0;
  bool writing_ = false;
  bool broken_ = false;
  std::thread writer_;
};

// Never destroyed: the writer may still be blocked in a write when the process exits.
Output &TheOutput() {
  static Output *output = new Output(kStandardOutput);
  return *output;
}

Output &TheErrors() {
  static Output *output = new Output(kStandardError);
  return *output;
}

std::mutex logMutex;
Output *theLog = nullptr; // set once, never destroyed

Output *TheLog() {
  std::lock_guard<std::mutex> lock(logMutex);
  return theLog;
}

// Each line of text gets the time, so that a line said as several still reads line by line.
void Log(const char *mark, const std::string &text) {
  Output *log = TheLog();
  if (!log) return;
  const std::string stamp = Timestamp(std::chrono::system_clock::now()) + mark;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find('\n', start);
    log->Add(stamp + text.substr(start, end == std::string::npos ? end : end - start), true);
    if (end == std::string::npos) break;
    start = end + 1;
  }
}

} // namespace

std::string Timestamp(std::chrono::system_clock::time_point when) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch());
  const std::time_t seconds =
      static_cast<std::time_t>(std::chrono::floor<std::chrono::seconds>(ms).count());
  const std::tm utc = UtcCalendar(seconds);
  char buf[40];
  std::size_t n = std::strftime(buf, sizeof(buf), "%Y-%m-%dT%H:%M:%S", &utc);
  std::snprintf(buf + n, sizeof(buf) - n, ".%03dZ",
                static_cast<int>(((ms.count() % 1000) + 1000) % 1000));
  return buf;
}

void Say(const std::string &line) {
  TheOutput().Add(line, true);
  Log(" ", line);
}

void Print(const std::string &text) {
  TheOutput().Add(text, false);
}

void SayError(const std::string &line) {
  TheErrors().Add(line, true);
  Log(" ", line);
}

void LogInput(const std::string &line) {
  Log(" > ", line);
}

bool OpenLog(const std::string &file, std::string &error) {
  int fd = OpenAppending(file, error);
  if (fd < 0) return false;
  std::lock_guard<std::mutex> lock(logMutex);
  if (theLog) {
    CloseFile(fd);
    error = "a log is open already";
    return false;
  }
  theLog = new Output(fd);
  return true;
}

void SetTerminalWriter(TerminalWriter write) {
  std::lock_guard<std::mutex> lock(writerMutex);
  terminalWriter = std::move(write);
}

bool FlushOutput(std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  auto left = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(until -
                                                                 std::chrono::steady_clock::now());
  };
  bool ok = TheOutput().Flush(timeout);
  ok = TheErrors().Flush(std::max(left(), std::chrono::milliseconds(0))) && ok;
  if (Output *log = TheLog()) ok = log->Flush(std::max(left(), std::chrono::milliseconds(0))) && ok;
  return ok;
}

OutputBatch::OutputBatch() {
  TheOutput().Batch(true);
}

OutputBatch::~OutputBatch() {
  TheOutput().Batch(false);
}

} // namespace icqsim
