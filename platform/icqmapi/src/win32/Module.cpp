// The library's entry point on Windows. The subscriptions end here, before the static
// destructors run, because ending them needs to know whether the process is exiting (the
// other threads are gone then, perhaps in the middle of a call) or the library is being freed
// (they run on).
#include "Module.h"
#include "../Unload.h"

#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  switch (reason) {
  case DLL_THREAD_DETACH:
    icqmapi::ReleaseThreadLists(false);
    break;
  case DLL_PROCESS_DETACH:
    icqmapi::EndSubscriptionsAtUnload(reserved != nullptr);
    // At the process's end the memory goes with it, and a killed thread may hold the lock.
    if (!reserved) icqmapi::ReleaseThreadLists(true);
    break;
  }
  return TRUE;
}
