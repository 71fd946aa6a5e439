/*
 * Prints the client library's notifications as JSON lines. RunEvents installs the handlers,
 * registers for the notifications and then loops; the handlers only append an Arrival to a shared
 * deque under queueMutex and wake the loop through queueChanged. The loop takes arrivals in order,
 * and EventJson looks up the name and argument key of each in kEvents and formats its time with
 * UtcTimestamp. The handlers go in before the registration, so that the first notification already
 * finds its handler.
 */
#include "Events.h"

#include "Platform.h"
#include "Text1252.h"

#include <ICQAPICalls.h>
#include <ICQAPINotifications.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <iostream>
#include <mutex>

namespace icqctl {

namespace {

using SystemClock = std::chrono::system_clock;

struct EventKind {
  int number;
  const char *name;
  const char *key; // the argument's key, or null for none
};

// Every notification, with the name and argument key that the lines carry.
const EventKind kEvents[] = {
    {ICQAPINotify_OnlineListChange, "OnlineListChange", "type"},
    {ICQAPINotify_OnlineFullUserDataChange, "OnlineFullUserDataChange", "uin"},
    {ICQAPINotify_AppBarStateChange, "AppBarStateChange", "state"},
    {ICQAPINotify_OnlinePlacementChange, "OnlinePlacementChange", nullptr},
    {ICQAPINotify_OwnerChange, "OwnerChange", "uin"},
    {ICQAPINotify_OwnerFullUserDataChange, "OwnerFullUserDataChange", nullptr},
    {ICQAPINotify_OnlineListHandleChange, "OnlineListHandleChange", "handle"},
    {ICQAPINotify_FileReceived, "FileReceived", "file"},
};

// One notification waiting to be printed. when is taken as it is queued, so a delay in printing
// does not shift it; text is a copy of its own, independent of the pointer the handler was given.
struct Arrival {
  int number;
  SystemClock::time_point when;
  int64_t value;
  std::string text;
};

// What the library's thread hands to the main thread. The handlers only queue; printing
// happens on the main thread, so that a slow reader of the output never holds up the library.
std::mutex queueMutex;
std::condition_variable queueChanged;
std::deque<Arrival> arrivals;

void Queue(int number, int64_t value, std::string text = {}) {
  {
    std::lock_guard<std::mutex> lock(queueMutex);
    arrivals.push_back({number, SystemClock::now(), value, std::move(text)});
  }
  // Notifies after the lock is released, so the woken loop does not run straight into a held
  // mutex.
  queueChanged.notify_one();
}

// The callback gets its argument but not which notification it is for, so the number is built into
// a separate function for each.
template <int Number> void ICQAPI_CALL OnInteger(int32_t value) {
  Queue(Number, value);
}
template <int Number> void ICQAPI_CALL OnNone() {
  Queue(Number, 0);
}
void ICQAPI_CALL OnHandle(HWND window) {
  Queue(ICQAPINotify_OnlineListHandleChange,
        static_cast<int64_t>(reinterpret_cast<uintptr_t>(window)));
}
void ICQAPI_CALL OnText(const char *text) {
  // A std::string cannot be made from a null pointer, so null is queued as an empty text.
  Queue(ICQAPINotify_FileReceived, 0, text ? text : "");
}

// Each handler is first assigned to a variable of the library's callback type, so that a wrong
// signature fails to compile. The cast to void * in install would hide the mistake.
void Install() {
  const TICQAPINotifyInteger onOnlineListChange = OnInteger<ICQAPINotify_OnlineListChange>;
  const TICQAPINotifyInteger onUserChange = OnInteger<ICQAPINotify_OnlineFullUserDataChange>;
  const TICQAPINotifyInteger onAppBar = OnInteger<ICQAPINotify_AppBarStateChange>;
  const TICQAPINotifyNone onPlacement = OnNone<ICQAPINotify_OnlinePlacementChange>;
  const TICQAPINotifyInteger onOwner = OnInteger<ICQAPINotify_OwnerChange>;
  const TICQAPINotifyNone onOwnerData = OnNone<ICQAPINotify_OwnerFullUserDataChange>;
  const TICQAPINotifyHandle onHandle = OnHandle;
  const TICQAPINotifyText onText = OnText;
  auto install = [](int number, auto function) {
    ICQAPIUtil_SetUserNotificationFunc(number, reinterpret_cast<void *>(function));
  };
  install(ICQAPINotify_OnlineListChange, onOnlineListChange);
  install(ICQAPINotify_OnlineFullUserDataChange, onUserChange);
  install(ICQAPINotify_AppBarStateChange, onAppBar);
  install(ICQAPINotify_OnlinePlacementChange, onPlacement);
  install(ICQAPINotify_OwnerChange, onOwner);
  install(ICQAPINotify_OwnerFullUserDataChange, onOwnerData);
  install(ICQAPINotify_OnlineListHandleChange, onHandle);
  install(ICQAPINotify_FileReceived, onText);
}

// Days since 1970-01-01 as a civil date (the proleptic Gregorian calendar).
void CivilDate(int64_t days, int64_t &year, unsigned &month, unsigned &day) {
  // Moves the origin to 0000-03-01. With years starting in March, the leap day is the last day of
  // its year and shifts no month.
  days += 719468;
  // An era is 400 years, or 146097 days. Division truncates toward zero, so negative counts are
  // lowered first: day -1 belongs to era -1, not 0.
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
  // Removes the leap days before dividing by 365, which gives a year from 0 to 399.
  const unsigned yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // Months from March, 0 to 11, where five months in a row make 153 days. For 1970-01-01 dayOfYear
  // is 306 and shifted 10, which gives day 1 and month 1; January and February belong to the next
  // civil year, so 1969 becomes 1970.
  const unsigned shifted = (5 * dayOfYear + 2) / 153;
  day = dayOfYear - (153 * shifted + 2) / 5 + 1;
  month = shifted < 10 ? shifted + 3 : shifted - 9;
  year = static_cast<int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
}

} // namespace

std::string UtcTimestamp(SystemClock::time_point when) {
  const auto ms = std::chrono::floor<std::chrono::milliseconds>(when.time_since_epoch()).count();
  const int64_t msPerDay = 86400000;
  // Rounds down for times before 1970 as well, keeping inDay from 0 to 86399999: ms -1 gives day
  // -1 and inDay 86399999.
  const int64_t days = (ms >= 0 ? ms : ms - msPerDay + 1) / msPerDay;
  const int64_t inDay = ms - days * msPerDay;
  int64_t year;
  unsigned month, day;
  CivilDate(days, year, month, day);
  char text[96];
  std::snprintf(text, sizeof(text), "%04lld-%02u-%02uT%02lld:%02lld:%02lld.%03lldZ",
                static_cast<long long>(year), month, day, static_cast<long long>(inDay / 3600000),
                static_cast<long long>(inDay / 60000 % 60),
                static_cast<long long>(inDay / 1000 % 60), static_cast<long long>(inDay % 1000));
  return text;
}

Json EventJson(int number, SystemClock::time_point when, int64_t value, const std::string &text) {
  Json j = Json::object();
  for (const EventKind &kind : kEvents) {
    if (kind.number != number) continue;
    j["event"] = kind.name;
    j["time"] = UtcTimestamp(when);
    if (number == ICQAPINotify_FileReceived)
      j[kind.key] = Utf8From1252(text);
    else if (kind.key)
      j[kind.key] = value;
    return j;
  }
  // A number that kEvents lacks is printed as a number in place of the name, and without its
  // argument.
  j["event"] = number;
  j["time"] = UtcTimestamp(when);
  return j;
}

int RunEvents(const EventOptions &options) {
  using Steady = std::chrono::steady_clock;
  // A stop signal is noticed within this; the notifications themselves wake the loop at once.
  constexpr std::chrono::milliseconds kSignalPoll{50};
  CatchStopSignals();
  Install();
  int version = 0;
  ICQAPICall_GetVersion(&version);
  BYTE numbers[std::size(kEvents)];
  for (std::size_t i = 0; i < std::size(kEvents); ++i)
    numbers[i] = static_cast<BYTE>(kEvents[i].number);
  if (!ICQAPICall_RegisterNotify(version, static_cast<int>(std::size(numbers)), numbers)) {
    std::cerr << "icqctl: RegisterNotify failed\n";
    return 1;
  }
  const bool timed = options.timeout > 0;
  // Without a timeout the end is the largest time point, so the comparisons below need no separate
  // case.
  const Steady::time_point end =
      timed ? Steady::now() + std::chrono::duration_cast<Steady::duration>(
                                  std::chrono::duration<double>(options.timeout))
            : Steady::time_point::max();
  long long printed = 0;
  std::unique_lock<std::mutex> lock(queueMutex);
  while (!StopRequested() && (options.count == 0 || printed < options.count) &&
         Steady::now() < end) {
    if (arrivals.empty()) {
      // Waits in short slices, because a stop signal sets a flag but does not notify the
      // condition. A wake-up without an arrival just goes through the loop's tests again.
      const Steady::time_point wake = std::min(end, Steady::now() + kSignalPoll);
      queueChanged.wait_until(lock, wake);
      continue;
    }
    Arrival a = std::move(arrivals.front());
    arrivals.pop_front();
    // Printing may block, so the mutex is free meanwhile and handlers can go on queueing. It is
    // taken again before the loop looks at arrivals.
    lock.unlock();
    std::cout << EventJson(a.number, a.when, a.value, a.text).dump() << std::endl;
    ++printed;
    lock.lock();
  }
  lock.unlock();
  ICQAPICall_UnRegisterNotify();
  return 0;
}

} // namespace icqctl
