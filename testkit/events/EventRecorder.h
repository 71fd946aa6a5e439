// For tests of whatever uses the component: binds every event of a TTalvane and keeps each one
// it receives as a line, for the test's thread to check or to wait on. The events may come on
// any thread (the client library's reader raises them on its own), so every member is safe to
// call from several threads at once.
//
//   talvane::testing::TEventRecorder events;
//   events.Bind(*talvane);
//   sim.Command("online 1002");
//   ASSERT_TRUE(events.WaitFor("OnlineListChange 1"));
//
// A line is the event's name without "On", then its value: "OnlineListChange 1",
// "OwnerFullUserDataChange", "OnlineListHandleChange 0xcafe" (the handle in hexadecimal),
// "FileReceived [report 2.txt]" (the name in brackets, so that an empty one shows).
#pragma once

#include <Talvane.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace talvane::testing {

class TEventRecorder : public TObject {
public:
  // Points every event of the component at this recorder, which must outlive the binding.
  void Bind(TTalvane &component) {
    component.OnOnlineListChange = TOnlineListChangeEvent(this, &TEventRecorder::OnlineListChange);
    component.OnOnlineFullUserDataChange =
        TOnlineFullUserDataChangeEvent(this, &TEventRecorder::OnlineFullUserDataChange);
    component.OnAppBarStateChange =
        TAppBarStateChangeEvent(this, &TEventRecorder::AppBarStateChange);
    component.OnOnlinePlacementChange =
        TOnlinePlacementChangeEvent(this, &TEventRecorder::OnlinePlacementChange);
    component.OnOwnerChange = TOwnerChangeEvent(this, &TEventRecorder::OwnerChange);
    component.OnOwnerFullUserDataChange =
        TOwnerFullUserDataChangeEvent(this, &TEventRecorder::OwnerFullUserDataChange);
    component.OnOnlineListHandleChange =
        TOnlineListHandleChangeEvent(this, &TEventRecorder::OnlineListHandleChange);
    component.OnFileReceived = TFileReceivedEvent(this, &TEventRecorder::FileReceived);
  }

  // Waits for a line that is text, or that begins with text and a space (so "OwnerChange"
  // waits for the event whatever its value), after the last line a wait found; that line, or
  // none when the timeout passes first.
  std::optional<std::string> WaitFor(const std::string &text,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(mutex_);
    std::optional<std::string> found;
    changed_.wait_for(lock, timeout, [&] {
      for (; next_ < lines_.size(); ++next_)
        if (Matches(lines_[next_], text)) {
          found = lines_[next_++];
          return true;
        }
      return false;
    });
    return found;
  }

  // Waits for a line that WaitFor's text would match at index from or later, wherever the last
  // wait ended; its index. Later waits go on after it.
  std::optional<std::size_t>
  WaitFrom(std::size_t from, const std::string &text,
           std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(mutex_);
    std::optional<std::size_t> found;
    changed_.wait_for(lock, timeout, [&] {
      for (std::size_t i = from; i < lines_.size(); ++i)
        if (Matches(lines_[i], text)) {
          found = i;
          next_ = std::max(next_, i + 1);
          return true;
        }
      return false;
    });
    return found;
  }

  // Every line so far, in the order the events came.
  std::vector<std::string> Entries() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

  // The handlers, also for a test's own handler that records before doing more.
  void OnlineListChange(int iType) { Add("OnlineListChange " + std::to_string(iType)); }
  void OnlineFullUserDataChange(int UserID) {
    Add("OnlineFullUserDataChange " + std::to_string(UserID));
  }
  void AppBarStateChange(int iDockingState) {
    Add("AppBarStateChange " + std::to_string(iDockingState));
  }
  void OnlinePlacementChange() { Add("OnlinePlacementChange"); }
  void OwnerChange(int UserID) { Add("OwnerChange " + std::to_string(UserID)); }
  void OwnerFullUserDataChange() { Add("OwnerFullUserDataChange"); }
  void OnlineListHandleChange(TEventWindowHandle hWindow) {
    std::ostringstream text;
    text << "OnlineListHandleChange 0x" << std::hex << HandleValue(hWindow);
    Add(text.str());
  }
  void FileReceived(const String &filename) { Add("FileReceived [" + filename + "]"); }

private:
  // A window handle in one generation, an Integer in the other.
  template <typename Handle> static std::uintptr_t HandleValue(Handle handle) {
    if constexpr (std::is_pointer_v<Handle>)
      return reinterpret_cast<std::uintptr_t>(handle);
    else
      return static_cast<std::uint32_t>(handle);
  }

  static bool Matches(const std::string &line, const std::string &text) {
    if (line.compare(0, text.size(), text) != 0) return false;
    return line.size() == text.size() || (!text.empty() && text.back() == ' ') ||
           line[text.size()] == ' ';
  }

  void Add(const std::string &line) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(line);
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::size_t next_ = 0;
};

} // namespace talvane::testing
