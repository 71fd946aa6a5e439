// What the library does as it goes.
#pragma once

namespace icqmapi {

// Ends every subscription: once it returns no notification function runs or will start, and
// no reader runs the library's code. With processEnding the process is exiting and its other
// threads are gone already, so nothing is waited for or freed. Called again, it finds nothing
// to do.
void EndSubscriptionsAtUnload(bool processEnding);

} // namespace icqmapi
