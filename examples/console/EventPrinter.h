// A TTalvane whose events are written, one line each, to a stream: the whole of the console
// example, kept apart from its main so that the example's test can drive it against icqsim.
#pragma once

#include <Talvane.h>

#include <mutex>
#include <ostream>

class TEventPrinter {
public:
  // Events arrive on the client library's notification thread once Start has subscribed.
  // A handler is any callable with the event's signature, here lambdas; an object and one of
  // its member functions (TOwnerChangeEvent(this, &TMyClass::OwnerChanged)) works too.
  explicit TEventPrinter(std::ostream &out) : out_(out), Talvane(new TTalvane(nullptr)) {
    Talvane->OnOnlineListChange = [this](int iType) {
      Say("online list changed (type " + IntToStr(iType) + ")");
      PrintOnline();
    };
    Talvane->OnOnlineFullUserDataChange = [this](int UserID) {
      Say("user " + IntToStr(UserID) + " changed");
    };
    Talvane->OnOwnerChange = [this](int UserID) { Say("owner is now " + IntToStr(UserID)); };
    Talvane->OnFileReceived = [this](const String &filename) { Say("file received: " + filename); };
  }
  // Deleting the component ends the subscription, waiting for a handler that is running, so
  // no handler runs once this destructor has begun.
  ~TEventPrinter() { delete Talvane; }
  TEventPrinter(const TEventPrinter &) = delete;
  TEventPrinter &operator=(const TEventPrinter &) = delete;

  // Prints the owner and who is online, then subscribes; false without a client.
  bool Start() {
    TUserData owner;
    if (!Talvane->GetFullOwnerData(owner)) return false;
    Say("owner " + IntToStr(owner.UIN) + " " + owner.Nickname + ", client version " +
        IntToStr(Talvane->GetVersion()));
    PrintOnline();
    return Talvane->RegisterNotify();
  }

private:
  void Say(const String &line) {
    std::lock_guard<std::mutex> lock(mutex_);
    out_ << line << std::endl;
  }

  void PrintOnline() {
    TObjectList online; // deletes the users the component appends when it goes
    int count = 0;
    if (!Talvane->GetOnlineListDetails(count, online)) return;
    String names;
    for (TObject *object : online) {
      auto *user = static_cast<TUserData *>(object);
      names += " " + IntToStr(user->UIN) + "(" + user->Nickname + ")";
    }
    Say("online: " + IntToStr(count) + names);
  }

  std::ostream &out_;
  std::mutex mutex_;

public:
  // Last, so that the stream and the lock its handlers use are there before it and after it.
  TTalvane *Talvane;
};
