// Writing the console's output and the log on Unix.
#include "Text.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace icqsim {

// Thin wrappers over POSIX calls that share no state: OpenAppending yields a descriptor the caller
// owns, WriteAll fills it and CloseFile releases it.
bool WriteAll(int fd, const std::string &text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      // The descriptor came non-blocking from whoever started icqsim.
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, -1);
    } else {
      // Earlier rounds may have written part of the text, so repeating the whole call would
      // duplicate it.
      return false;
    }
  }
  return true;
}

int OpenAppending(const std::string &file, std::string &error) {
  // O_APPEND puts each write at the file's current end, even when another process appends too.
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd < 0) error = file + ": " + std::strerror(errno);
  return fd;
}

void CloseFile(int fd) {
  ::close(fd);
}

std::tm UtcCalendar(std::time_t seconds) {
  // gmtime_r fills this local, so concurrent callers share no static buffer.
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  return utc;
}

bool InputIsTerminal() {
  return ::isatty(STDIN_FILENO) != 0;
}

} // namespace icqsim
