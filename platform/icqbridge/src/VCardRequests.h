// SPDX-License-Identifier: GPL-2.0-or-later
// The vCard requests the bridge has sent and not yet had answered. Each goes out under an id
// nobody can guess, and its answer is taken only from whom it asked: the contact's bare JID,
// or for the owner's own vCard (asked with no "to") the server, which answers with no "from"
// or from the owner's bare JID.
#pragma once

#include <map>
#include <string>

namespace icqbridge {

class VCardRequests {
public:
  static constexpr const char *kPrefix = "icqbridge-vcard-";

  // ownerJid: the owner's bare JID, normalised as the names given below are.
  explicit VCardRequests(std::string ownerJid) : ownerJid_(std::move(ownerJid)) {}

  // Records a request for name's vCard ("" the owner's) and returns its new id: 128 random
  // bits from the system, in hexadecimal after a fixed prefix.
  std::string Add(const std::string &name);

  // Whether id is of the form Add gives, whether or not a request has it.
  static bool LooksLikeOurs(const std::string &id) { return id.rfind(kPrefix, 0) == 0; }

  // Whether a request for name is waiting for its answer; at the cost of a lookup, since a
  // sign-on asks for thousands of vCards, each first checked here.
  bool Pending(const std::string &name) const { return waiting_.count(name) != 0; }

  enum class Verdict {
    NotOurs, // no request of ours has this id: the stanza is none of the bridge's business
    Forged,  // the id is ours but the sender is not whom it was asked of: drop the stanza
    Answer,  // the answer: the request is done, and name is whom it was about
  };
  // Judges an answer with id from sender: its bare JID normalised, or "" for a stanza with no
  // "from". A forged answer leaves the request waiting for the real one.
  Verdict Take(const std::string &id, const std::string &sender, std::string &name);

  // Forgets the request with id, as when it could not be sent.
  void Forget(const std::string &id);
  // Forgets every request, as when the connection is gone.
  void Clear() {
    requests_.clear();
    waiting_.clear();
  }

private:
  using Requests = std::map<std::string, std::string>;
  void Done(Requests::iterator request);

  std::string ownerJid_;
  Requests requests_;                  // id to name ("" the owner)
  std::map<std::string, int> waiting_; // name to how many of requests_ ask for it
};

} // namespace icqbridge
