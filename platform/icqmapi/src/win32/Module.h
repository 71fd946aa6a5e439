// What DllMain does besides ending the subscriptions.
#pragma once

namespace icqmapi {

// Frees the calling thread's lists, or with everyThread those of every thread (the library
// is being freed, and what it handed out goes with it).
void ReleaseThreadLists(bool everyThread);

} // namespace icqmapi
