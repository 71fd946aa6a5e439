// Writing the console's output and the log on Windows, through the C run time's descriptors.
#include "Text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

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

// The console behind fd, or null when fd is a pipe or a file.
HANDLE ConsoleOf(int fd) {
  if (fd != kStandardOutput && fd != kStandardError) return nullptr;
  HANDLE handle = GetStdHandle(fd == kStandardOutput ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && handle && GetConsoleMode(handle, &mode) ? handle
                                                                                   : nullptr;
}

// The text (UTF-8) in wide characters through the console's own call, whatever its code page;
// a console takes "\n" as the end of a line.
bool WriteToConsole(HANDLE console, const std::string &text) {
  std::size_t done = 0;
  while (done < text.size()) {
    // Pieces end at a line, so that none splits a character.
    std::size_t end =
        text.find('\n', done + std::min<std::size_t>(text.size() - done - 1, 1u << 16));
    end = end == std::string::npos ? text.size() : end + 1;
    const int bytes = static_cast<int>(end - done);
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data() + done, bytes, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data() + done, bytes, wide.data(), length);
    std::size_t written = 0;
    while (written < wide.size()) {
      DWORD n = 0;
      const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(wide.size() - written, 8192));
      if (!WriteConsoleW(console, wide.data() + written, piece, &n, nullptr) || n == 0)
        return false;
      written += n;
    }
    done = end;
  }
  return true;
}

} // namespace

bool WriteAll(int fd, const std::string &text) {
  if (HANDLE console = ConsoleOf(fd)) return WriteToConsole(console, text);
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
