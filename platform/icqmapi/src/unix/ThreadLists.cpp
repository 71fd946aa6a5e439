/*
 * Gives each thread its own lists, destroyed as that thread exits.
 */
#include "../ThreadLists.h"

namespace icqmapi {

ThreadLists &ListsOfThisThread() {
  thread_local ThreadLists lists;
  return lists;
}

} // namespace icqmapi
