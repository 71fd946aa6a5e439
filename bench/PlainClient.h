// A plain XMPP client inside the benchmark's own process: TCP to loopback, SASL PLAIN, a bound
// resource and its presence, with one thread reading the stream. It is the anchor the bridge is
// measured beside: the same stanza through the same server, with no hop but the socket.
#pragma once

#include <Xml.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace bench {

class PlainClient {
public:
  // Connects to 127.0.0.1:port as user@localhost; SignOn does the rest.
  PlainClient(int port, std::string user, std::string password, std::string resource = "plain");
  ~PlainClient();
  PlainClient(const PlainClient &) = delete;
  PlainClient &operator=(const PlainClient &) = delete;

  // Authenticates, binds, asks the roster and sends an available presence; true once the
  // server has handled all of it.
  bool SignOn(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  std::string Jid() const { return user_ + "@localhost"; }

  void SendMessage(const std::string &to, const std::string &text);
  // show: available, away, xa, dnd, chat or unavailable.
  void SetPresence(const std::string &show);

  // The body of the next chat message from the bare JID from, once it arrives.
  std::optional<std::string> WaitForMessage(const std::string &from,
                                            std::chrono::milliseconds timeout);
  // Whether a presence of the bare JID from with that show arrives in time.
  bool WaitForPresence(const std::string &from, const std::string &show,
                       std::chrono::milliseconds timeout);
  // Drops the messages and presences read but not waited for.
  void Forget();

private:
  struct Received {
    std::string kind, from, value; // "message" and its body, "presence" and its show
  };
  void Write(const std::string &xml);
  void Read();
  void Stanza(const bridgepeer::Element &s);
  std::optional<Received> Wait(const std::string &kind, const std::string &from,
                               const std::string &value, std::chrono::milliseconds timeout);

  std::string user_, password_, resource_;
  int sock_ = -1;
  bridgepeer::XmlStream xml_;
  bool restart_ = false;
  std::mutex writing_; // the reader answers the server too
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<Received> received_;
  int stage_ = 0; // 0 authenticating, 1 binding, 2 bound, 3 online, -1 failed
  std::thread reader_;
  unsigned long ids_ = 0;
};

} // namespace bench
