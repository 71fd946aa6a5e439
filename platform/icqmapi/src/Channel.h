// One connection of the library to the simulated client: connect and handshake, then whole
// frames out and in, each step bounded by a deadline.
#pragma once

#include "Transport.h"

#include <icqproto/Message.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace icqmapi {

// Leaves the elements it adds uninitialised, so that records read into them are written once.
template <typename T> struct UninitializedAllocator : std::allocator<T> {
  template <typename U> void construct(U *p) noexcept { ::new (static_cast<void *>(p)) U; }
  template <typename U, typename... Args> void construct(U *p, Args &&...args) {
    ::new (static_cast<void *>(p)) U(std::forward<Args>(args)...);
  }
};

// User records as the list calls hand them out.
using UserArray = std::vector<TBSICQAPI_User, UninitializedAllocator<TBSICQAPI_User>>;

class Channel {
public:
  // Connect and then Handshake: null when either fails.
  static std::unique_ptr<Channel> Open(const std::string &path, icqproto::Role role,
                                       Deadline deadline);
  // Null when the platform's transport refuses the place or the peer (on POSIX systems: the
  // socket's folder is not the user's own and closed to others, or the process listening
  // there runs as another user; on Windows: no local pipe, or a server of another user),
  // nobody listens at path, or the deadline passes. Nothing is sent: a peer that is not known
  // to be the user's own never sees a byte.
  static std::unique_ptr<Channel> Connect(const std::string &path, Deadline deadline);
  // Hello and Welcome (docs/protocol.md, "Greeting"); false when the peer refuses, answers
  // with anything else, sends more than its Welcome before it was asked anything, or the
  // deadline passes.
  bool Handshake(icqproto::Role role, Deadline deadline);
  Channel(const Channel &) = delete;
  Channel &operator=(const Channel &) = delete;
  ~Channel() = default;

  // Sends m numbered with the channel's next request number, which Number then gives.
  bool Send(const icqproto::Message &m, Deadline deadline);
  // The number of the request sent last: its reply and each of the reply's parts echo it.
  uint32_t Number() const { return number_; }
  // How many bytes have been read from the transport so far.
  uint64_t BytesRead() const { return read_; }
  // False on end of stream, a malformed or oversized frame, or the deadline. Reads what the
  // transport holds into a buffer of the channel's own, so a small frame costs one system call;
  // frames that came in the same read wait there for the next Receive.
  bool Receive(icqproto::Message &m, Deadline deadline);
  // As Receive, but a Reply's or ReplyPart's user records are appended to records, most of
  // them read from the transport straight into place, and m.users stays empty. On failure
  // records is as it was.
  bool Receive(icqproto::Message &m, Deadline deadline, UserArray &records);
  // True when bytes read from the transport wait in the buffer beyond the frames received so
  // far; behind a Welcome or a reply they were sent unasked.
  bool Buffered() const { return inStart_ < inEnd_; }
  // Wakes a thread blocked in Receive; safe from any thread.
  void Shutdown();

private:
  explicit Channel(std::unique_ptr<Transport> transport) : transport_(std::move(transport)) {}
  // Reads until the buffer holds at least size bytes from its start.
  bool Fill(std::size_t size, Deadline deadline);
  // Reads size bytes from the transport to data, past the buffer.
  bool ReadTo(uint8_t *data, std::size_t size, Deadline deadline);
  bool ReceiveRecords(icqproto::Message &m, Deadline deadline, UserArray &records);
  const std::unique_ptr<Transport> transport_;
  std::vector<uint8_t> in_;
  std::size_t inStart_ = 0, inEnd_ = 0; // the bytes read and not yet taken
  std::vector<uint8_t> out_;
  uint32_t number_ = 0;
  uint64_t read_ = 0;
  std::vector<uint8_t> rest_; // what surrounds the records of a reply read straight into place
};

} // namespace icqmapi
