// The kit's end of one connection to the server under test: a Unix socket on POSIX systems, a
// named pipe on Windows. Reads wait at most as long as they are told, so that a check can tell
// "the server said nothing" from "the server hung up".
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace icqconform {

class Transport {
public:
  Transport() = default;
  ~Transport();
  Transport(const Transport &) = delete;
  Transport &operator=(const Transport &) = delete;

  // Connects to path, trying again until wait has passed while nobody listens there yet (the
  // server may still be starting); false with why.
  bool Open(const std::string &path, std::chrono::milliseconds wait, std::string &why);
  // Writes all of data; false when the server has gone.
  bool Write(const uint8_t *data, std::size_t size);
  // What arrives within timeout, up to size bytes: the count read, 0 when nothing came in
  // time, -1 when the server closed the connection (or it failed).
  long Read(uint8_t *data, std::size_t size, std::chrono::milliseconds timeout);
  void Close();
  bool IsOpen() const;

private:
#if defined(_WIN32)
  void *pipe_ = nullptr;
#else
  int fd_ = -1;
#endif
};

} // namespace icqconform
