#include "Widget.h"

#include <deque>
#include <mutex>

namespace headless {
namespace {

// Nothing draws: changes from other threads wait in a queue until the GUI thread handles
// its messages, as they would with a real window.
class HeadlessApplication : public ApplicationDriver {
public:
  void Initialize() override {}

  // The queue is emptied once even if running() is false from the start.
  void Run(const std::function<bool()> &running) override {
    // Nobody can close the window, so the loop ends when nothing is waiting.
    do
      ProcessMessages();
    while (running() && PendingChanges() > 0);
  }

  void ProcessMessages() override {
    for (;;) {
      // A change is taken out under the lock but run after its release, so it may itself call Post
      // without deadlock; the loop then runs the new change too before returning.
      std::function<void()> change;
      {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) return;
        change = std::move(queue_.front());
        queue_.pop_front();
      }
      change();
    }
  }

  void Post(std::function<void()> change) override {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(change));
  }

  TSize ScreenSize() const override { return screen_; }
  void SetScreenSize(TSize size) { screen_ = size; }

  int Pending() {
    std::lock_guard lock(mutex_);
    return static_cast<int>(queue_.size());
  }

private:
  TSize screen_{1024, 768};
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
};

class HeadlessDialogs : public DialogDriver {
public:
  TModalResult ShowMessageBox(const TMessageBox &box) override {
    MessageBoxRecord().push_back(box);
    // The first button listed is the answer: mbNo followed by mbYes gives mrNo, and an empty list
    // counts as OK.
    switch (box.Buttons.empty() ? mbOK : box.Buttons.front()) {
    case mbYes:
      return mrYes;
    case mbNo:
      return mrNo;
    case mbCancel:
      return mrCancel;
    case mbOK:
      break;
    }
    return mrOk;
  }
};

class HeadlessBackend : public Backend {
public:
  ApplicationDriver &Application() override { return application_; }
  DialogDriver &Dialogs() override { return dialogs_; }

  VCL_CONTROL_KINDS(VCL_OVERRIDE_CREATE_DRIVER)

  HeadlessApplication &Headless() { return application_; }

private:
  HeadlessApplication application_;
  HeadlessDialogs dialogs_;
};

HeadlessBackend &Instance() {
  static HeadlessBackend backend;
  return backend;
}

} // namespace

const WidgetState &StateOf(const TControl &control) {
  return dynamic_cast<const WidgetBase &>(*control.Driver()).state;
}

void SetScreenSize(TSize size) {
  Instance().Headless().SetScreenSize(size);
}

int PendingChanges() {
  return Instance().Headless().Pending();
}

} // namespace headless

Backend &LinkedBackend() {
  return headless::Instance();
}
