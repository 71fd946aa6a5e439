// icqctl server: greets whatever serves the socket as a calls connection would, and reports
// what its welcome says.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace icqctl {

struct Greeting {
  bool answered = false; // a welcome of this protocol's family came back
  std::string why;       // when nothing answered: what went wrong
  int32_t protocol = 0;  // the protocol version the server speaks
  bool accepted = false; // whether it accepted this icqctl's version
  // What else the welcome tells of the server, in its order: name and value.
  std::vector<std::pair<std::string, std::string>> about;
};

// Connects to path with the same checks as the library (the folder's owner and mode, the
// peer's user), sends a hello and reads the welcome, all within a few seconds.
Greeting GreetServer(const std::string &path);

} // namespace icqctl
