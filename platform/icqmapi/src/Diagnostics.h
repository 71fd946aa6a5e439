// Why a call of the library failed. The step that fails notes its reason (the check that
// refused, with the path, owner, mode or the peer's user; nobody listening; a timeout; a peer of
// another protocol version; a malformed reply); the end of the call makes it the calling
// thread's last failure and, when ICQMAPI_DEBUG asks for it, prints it as one line, once for
// each cause and change of cause.
//
// ICQMAPI_DEBUG, read whenever there is a line to print: "1" prints to standard error; any other
// value but "0" and the empty one names a file the line is appended to.
//
// Nothing here is exported from the shared library: a program of the project that wants the
// reason in code links the library's objects statically (the target icqmapi_static).
#pragma once

#include <string>

namespace icqmapi {

// The variable that turns the lines on.
inline constexpr const char *kDebugEnv = "ICQMAPI_DEBUG";

// Notes why the step under way on this thread failed. The first note since the thread's last
// outcome stands: the step that failed first says most, the steps that fail after it only
// because it did say less.
void NoteFailure(const std::string &reason);

// Takes the thread's note out, leaving none: for a step that tries another way after a failure
// and says what both met.
std::string TakeNote();

// Ends a call on this thread that failed: its note (or, when no step noted one, "what failed")
// becomes the thread's last failure and is printed when it differs from the last line printed,
// or follows a success. what names the call, as in "GetVersion".
void CallFailed(const char *what);

// Ends a call on this thread that succeeded: the thread has no failure, and the next failure of
// any cause is printed again. Cheap when nothing had failed.
void CallSucceeded();

// Why the calling thread's latest call failed, as one line without its end: "GetVersion: no
// client is listening at /run/user/1000/icqsim/api.sock". Empty before any failure and after a
// call that succeeded.
std::string LastFailure();

} // namespace icqmapi
