// Writing the console's output and the log on Windows, through the C run time's descriptors.
#include "Text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

namespace icqsim {

namespace {

// Lines end in "\n" alone, as on every other platform, and a log written here reads the same
// elsewhere: the standard descriptors write bytes as they are.
void WriteBytesAsTheyAre() {
  static const bool done = [] {
    _setmode(kStandardOutput, _O_BINARY);
    _setmode(kStandardError, _O_BINARY);
    return true;
  }();
  (void)done;
}

} // namespace

bool WriteAll(int fd, const std::string &text) {
  WriteBytesAsTheyAre();
  std::size_t done = 0;
  while (done < text.size()) {
    const std::size_t piece = std::min<std::size_t>(text.size() - done, 1u << 20);
    int n = _write(fd, text.data() + done, static_cast<unsigned>(piece));
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

int OpenAppending(const std::string &file, std::string &error) {
  int fd = _open(file.c_str(), _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY | _O_NOINHERIT,
                 _S_IREAD | _S_IWRITE);
  if (fd < 0) error = file + ": " + std::strerror(errno);
  return fd;
}

void CloseFile(int fd) {
  _close(fd);
}

std::tm UtcCalendar(std::time_t seconds) {
  std::tm utc{};
  gmtime_s(&utc, &seconds);
  return utc;
}

bool InputIsTerminal() {
  return _isatty(0) != 0;
}

} // namespace icqsim
