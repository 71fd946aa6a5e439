// The arrays that the two online-list calls hand out, one set per calling thread, so that a
// thread's array stays valid until that thread calls the same function again.
#pragma once

#include "Channel.h"

#include <vector>

namespace icqmapi {

struct ThreadLists {
  UserArray onlineUsers;
  // What the online list is read into; kept, like the array it swaps with, so that a list
  // reuses their storage.
  icqproto::Message onlineReply;
  UserArray onlineReceived;
  std::vector<TBSICQAPI_Group> groupRecords;
  std::vector<std::vector<TBSICQAPI_User>> groupMembers;
};

// The calling thread's set, made on first use. On POSIX systems a thread_local object. On
// Windows a thread_local object with a destructor would hold the DLL loaded for as long as its
// thread lives (the run time pins the module of every such destructor), so FreeLibrary would
// not unload it; the sets are the library's own there, freed as each thread ends and at unload.
ThreadLists &ListsOfThisThread();

} // namespace icqmapi
