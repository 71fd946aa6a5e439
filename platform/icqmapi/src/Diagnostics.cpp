#include "Diagnostics.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace icqmapi {

namespace {

// A reason as the thread keeps it: longer ones are cut. Plain arrays, since a thread_local
// object with a destructor would keep the DLL loaded on Windows (see ThreadLists.h).
constexpr std::size_t kReasonSize = 1024;

thread_local char note[kReasonSize]; // the current call's first note
thread_local char last[kReasonSize]; // the thread's last failure
thread_local bool lastSet = false;

void Keep(char (&to)[kReasonSize], const char *text) {
  std::strncpy(to, text, kReasonSize - 1);
  to[kReasonSize - 1] = '\0';
}

// The last cause met, printed or not, for the whole process: a cause is printed again only after
// another cause, or a success, came between.
std::mutex printing;
std::string printed;
std::atomic<bool> remembered{false}; // whether printed holds one

void Print(const std::string &line) {
  const char *debug = std::getenv(kDebugEnv);
  if (!debug || !*debug || std::strcmp(debug, "0") == 0) return;
  const std::string text = "ICQMAPI: " + line + "\n";
  if (std::strcmp(debug, "1") == 0) {
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
    return;
  }
  if (std::FILE *file = std::fopen(debug, "a")) {
    std::fputs(text.c_str(), file);
    std::fclose(file);
  }
}

} // namespace

void NoteFailure(const std::string &reason) {
  if (note[0] == '\0') Keep(note, reason.c_str());
}

std::string TakeNote() {
  std::string taken = note;
  note[0] = '\0';
  return taken;
}

void CallFailed(const char *what) {
  std::string line = std::string(what) + ": " + (note[0] ? note : "failed");
  note[0] = '\0';
  Keep(last, line.c_str());
  lastSet = true;
  std::lock_guard<std::mutex> lock(printing);
  // The cause alone decides whether the line is new: the same cause met by another call is
  // not printed again.
  const std::string cause = line.substr(std::strlen(what) + 2);
  if (remembered.load(std::memory_order_relaxed) && cause == printed) return;
  printed = cause;
  remembered.store(true, std::memory_order_relaxed);
  Print(line);
}

void CallSucceeded() {
  note[0] = '\0';
  lastSet = false;
  if (!remembered.load(std::memory_order_relaxed)) return;
  std::lock_guard<std::mutex> lock(printing);
  remembered.store(false, std::memory_order_relaxed);
  printed.clear();
}

std::string LastFailure() {
  return lastSet ? std::string(last) : std::string();
}

} // namespace icqmapi
