// The per-thread lists on Windows: allocated on a thread's first list call, recorded, and freed
// by DllMain as the thread ends or the library is freed (see ThreadLists.h for why no
// thread_local object with a destructor).
#include "../ThreadLists.h"
#include "Module.h"

#include <algorithm>
#include <memory>
#include <mutex>

namespace icqmapi {

namespace {

std::mutex mutex;
std::vector<ThreadLists *> everyThreads;
thread_local ThreadLists *mine = nullptr; // trivial: nothing to run at the thread's end

} // namespace

ThreadLists &ListsOfThisThread() {
  if (!mine) {
    auto lists = std::make_unique<ThreadLists>();
    std::lock_guard<std::mutex> lock(mutex);
    everyThreads.push_back(lists.get());
    mine = lists.release();
  }
  return *mine;
}

void ReleaseThreadLists(bool everyThread) {
  std::lock_guard<std::mutex> lock(mutex);
  if (everyThread) {
    for (ThreadLists *lists : everyThreads)
      delete lists;
    everyThreads.clear();
    mine = nullptr;
  } else if (mine) {
    everyThreads.erase(std::find(everyThreads.begin(), everyThreads.end(), mine));
    delete mine;
    mine = nullptr;
  }
}

} // namespace icqmapi
