// A bare connection to the socket (on Windows the pipe) for greeting a server, with the
// library's checks of the place and the peer, every wait bounded (unix/, win32/).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace icqctl {

class ServerConnection {
public:
  // Null, with why set, when the checks refuse the place or the peer or nobody listens.
  static std::unique_ptr<ServerConnection> Open(const std::string &path, std::string &why);

  virtual ~ServerConnection() = default;
  ServerConnection(const ServerConnection &) = delete;
  ServerConnection &operator=(const ServerConnection &) = delete;

  // Writes all size bytes; false, with why set, on an error or when the wait runs out.
  virtual bool Write(const uint8_t *data, std::size_t size, std::string &why) = 0;
  // Reads exactly size bytes; false, with why set, at the end of the stream, on an error or
  // when the wait runs out.
  virtual bool Read(uint8_t *data, std::size_t size, std::string &why) = 0;

protected:
  ServerConnection() = default;
};

} // namespace icqctl
