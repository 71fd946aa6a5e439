// icqctl events: the client's notifications as they arrive, one JSON object a line.
#pragma once

#include "Records.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace icqctl {

struct EventOptions {
  long long count = 0; // stop after this many events; 0: no limit
  double timeout = 0;  // stop after this many seconds; 0: no limit
};

// One notification, as it is printed: {"event": NAME, "time": ..., KEY: argument}. value is
// the integer or the handle, text the file name in 1252.
Json EventJson(int number, std::chrono::system_clock::time_point when, int64_t value,
               const std::string &text);

// "2027-01-31T12:34:56.789Z"
std::string UtcTimestamp(std::chrono::system_clock::time_point when);

// Subscribes to every notification and prints each as it comes, flushing every line, until
// the count or the timeout is reached or a stop signal comes (0), or the subscription fails
// (1, saying so on standard error).
int RunEvents(const EventOptions &options);

} // namespace icqctl
