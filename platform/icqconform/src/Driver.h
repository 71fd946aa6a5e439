// The driver: a command the kit starts and writes one-line requests to, on its standard
// input, so that the server under test pushes notifications (docs/conformance.md, "Drivers").
// The command may be the server itself when it reads such lines, as icqsim's console does.
#pragma once

#include <cstdio>
#include <string>

namespace icqconform {

class Driver {
public:
  Driver() = default;
  ~Driver();
  Driver(const Driver &) = delete;
  Driver &operator=(const Driver &) = delete;

  // Starts command through the system's shell; false with why.
  bool Start(const std::string &command, std::string &why);
  bool Running() const { return pipe_ != nullptr; }
  // Sends one request line (without its line end) and flushes it; false when the driver has
  // gone.
  bool Send(const std::string &line);
  // Sends "quit", closes the driver's input and waits for it to end: its exit status, or -1.
  int Finish();

private:
  std::FILE *pipe_ = nullptr;
};

} // namespace icqconform
