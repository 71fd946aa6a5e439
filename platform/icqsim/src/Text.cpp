#include "Text.h"

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace icqsim {

namespace {

bool Blank(char c) {
  return c == ' ' || c == '\t';
}

} // namespace

std::string Quote(const std::string &text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  // Runs that need no escape are copied whole: a message may be megabytes long.
  const char *p = text.data(), *end = p + text.size();
  while (p < end) {
    const char *run = p;
    while (p < end && *p != '"' && *p != '\\' && static_cast<unsigned char>(*p) >= 0x20 &&
           *p != 0x7f)
      ++p;
    out.append(run, static_cast<std::size_t>(p - run));
    if (p == end) break;
    unsigned char c = static_cast<unsigned char>(*p++);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      char buf[8];
      std::snprintf(buf, sizeof(buf), "\\x%02x", c);
      out += buf;
    }
  }
  out += '"';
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

// Standard output is written with blocking writes from a thread of its own. Making it
// non-blocking instead would change the open file, which icqsim shares with its shell or
// terminal, for every other process that writes to it.
class Output {
public:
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
      bool ok = WriteAll(chunk);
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

  static void WaitWritable() {
    pollfd p{STDOUT_FILENO, POLLOUT, 0};
    ::poll(&p, 1, -1);
  }

  static bool WriteAll(const std::string &text) {
    std::size_t done = 0;
    while (done < text.size()) {
      ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
      if (n > 0)
        done += static_cast<std::size_t>(n);
      else if (n < 0 && errno == EINTR)
        continue;
      else if (n < 0 && errno == EAGAIN)
        WaitWritable(); // standard output came non-blocking from whoever started icqsim
      else
        return false;
    }
    return true;
  }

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
  static Output *output = new Output;
  return *output;
}

} // namespace

void Say(const std::string &line) {
  TheOutput().Add(line, true);
}

void Print(const std::string &text) {
  TheOutput().Add(text, false);
}

bool FlushOutput(std::chrono::milliseconds timeout) {
  return TheOutput().Flush(timeout);
}

OutputBatch::OutputBatch() {
  TheOutput().Batch(true);
}

OutputBatch::~OutputBatch() {
  TheOutput().Batch(false);
}

} // namespace icqsim
