// Small text helpers for the console and the action lines.
#pragma once

#include <chrono>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace icqsim {

// The text (UTF-8, as typed at the console) in double quotes, with quotes, backslashes, control
// characters and bytes that are not UTF-8 escaped, so that a line shows exactly what arrived
// and nothing in it can steer the terminal.
std::string Quote(const std::string &text);
// The same for a text of the API's (records, messages, file names: the Windows-1252 code
// page), each character written in UTF-8 and the five bytes the code page leaves undefined
// escaped.
std::string QuoteCodePage(const std::string &text);
// UTF-8 (a scenario, a line typed at the console) to the API's code page: a character the code
// page lacks, and each byte of a malformed sequence, become '?'.
std::string ToCodePage(const std::string &utf8);

// text with its lines fitted to width columns: a run of unindented lines that has a longer one
// is filled again as one paragraph (a line that ends in '.' or ':' ends its run); a longer indented
// line is broken at blanks, its later lines indented to where its text after a gap of two blanks
// starts (a table's second column), else two more than its own indent. A word longer than a line
// stays whole.
std::string WrapLines(const std::string &text, std::size_t width);

// A whole decimal number, or hexadecimal with 0x; false for anything else.
bool ParseInteger(const std::string &text, long long &value);

// Splits at runs of blanks.
std::vector<std::string> Words(const std::string &line);

// Prints one line to standard output. Lines are queued for a thread of their own that writes
// them, so that a reader that stops reading never stalls the caller. Past a bound of queued
// text, lines are dropped, and "N lines of output dropped" takes their place once the output
// moves again.
void Say(const std::string &line);
// The same for text that does not end a line (the console's prompt); it is dropped silently.
void Print(const std::string &text);
// Prints one line to standard error, queued the same way on a queue of its own.
void SayError(const std::string &line);
// Waits until everything queued is written, or the timeout passes: false then.
bool FlushOutput(std::chrono::milliseconds timeout);

// From now on every line said, to either output, and every line noted with LogInput is
// appended to file with the time it was said (UTC, ISO 8601 with milliseconds). False with
// error set when the file cannot be opened for appending.
bool OpenLog(const std::string &file, std::string &error);
// Logs a console line as it was typed, marked with "> ", when a log is open.
void LogInput(const std::string &line);
// "2026-01-31T12:34:56.789Z"
std::string Timestamp(std::chrono::system_clock::time_point when);

// While set, what goes to standard output and standard error is handed to write (with the
// descriptor to write it to) instead of being written directly, so that a line editor can
// clear its line before and draw it again after. write returns false when the descriptor
// takes no more. Set it before output starts, or with nothing queued.
using TerminalWriter = std::function<bool(int fd, const std::string &text)>;
void SetTerminalWriter(TerminalWriter write);
// The platform's (unix/Output.cpp, win32/Output.cpp): descriptors as the C run time numbers
// them, standard output 1 and standard error 2.
inline constexpr int kStandardOutput = 1;
inline constexpr int kStandardError = 2;
// Writes all of text to fd, waiting while it is full; false when it takes no more.
bool WriteAll(int fd, const std::string &text);
// Opens file to append to, creating it; -1, with error naming the file and why, when it cannot.
int OpenAppending(const std::string &file, std::string &error);
void CloseFile(int fd);
// The calendar date and time of seconds since the epoch, in UTC.
std::tm UtcCalendar(std::time_t seconds);
// Whether standard input is a terminal (a console on Windows).
bool InputIsTerminal();

// While one lives, what is said waits to be handed to the writer together, at the end of the
// last, rather than waking it for every line.
class OutputBatch {
public:
  OutputBatch();
  ~OutputBatch();
  OutputBatch(const OutputBatch &) = delete;
  OutputBatch &operator=(const OutputBatch &) = delete;
};

} // namespace icqsim
