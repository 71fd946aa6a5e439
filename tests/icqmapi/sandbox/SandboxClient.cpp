// A small application of the client API, for the sandbox tests: it asks the version, subscribes
// to the docking state, and prints what it got, one line each, until one notification has come
// or a few seconds have passed. Exit status 0 when all of it worked, 1 when a call failed.
#include <ICQAPICalls.h>
#include <ICQAPINotifications.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

namespace {

std::mutex mutex;
std::condition_variable arrived;
int docking = -1;

void ICQAPI_CALL OnDocking(int32_t state) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    docking = state;
  }
  arrived.notify_all();
}

} // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  int version = 0;
  if (!ICQAPICall_GetVersion(&version)) {
    std::puts("GetVersion failed");
    return 1;
  }
  std::printf("version %d\n", version);
  ICQAPIUtil_SetUserNotificationFunc(ICQAPINotify_AppBarStateChange,
                                     reinterpret_cast<void *>(&OnDocking));
  BYTE numbers[] = {ICQAPINotify_AppBarStateChange};
  if (!ICQAPICall_RegisterNotify(3, 1, numbers)) {
    std::puts("RegisterNotify failed");
    return 1;
  }
  std::puts("subscribed");
  std::unique_lock<std::mutex> lock(mutex);
  const bool got = arrived.wait_for(lock, std::chrono::seconds(10), [] { return docking >= 0; });
  const int state = docking;
  lock.unlock();
  ICQAPICall_UnRegisterNotify();
  if (!got) {
    std::puts("no notification");
    return 1;
  }
  std::printf("docking %d\n", state);
  return 0;
}
