// For UnloadTest: subscribes on the pipe named by its argument, waits for a few notifications
// and returns from main with the subscription still running.
#include <ICQAPICalls.h>
#include <ICQAPINotifications.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

std::atomic<int> delivered{0};

void ICQAPI_CALL Count(int32_t) {
  ++delivered;
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  _putenv_s("ICQMAPI_SOCKET", argv[1]);
  ICQAPIUtil_SetUserNotificationFunc(ICQAPINotify_OnlineListChange,
                                     reinterpret_cast<void *>(&Count));
  BYTE numbers[] = {ICQAPINotify_OnlineListChange};
  if (!ICQAPICall_RegisterNotify(3, 1, numbers)) return 3;
  for (int i = 0; i < 500 && delivered.load() < 10; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (delivered.load() < 10) return 4;
  std::printf("subscribed\n");
  std::fflush(stdout);
  return 0;
}
