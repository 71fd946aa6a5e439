#include "Widget.h"

#include <FL/Fl.H>
#include <FL/x.H>

#include <deque>
#include <mutex>

namespace fltk_backend {

Fl_Font MapFont(const String &name) {
  if (name == "Courier New" || name == "Courier") return FL_COURIER;
  if (name == "Times New Roman") return FL_TIMES;
  // The leading blank asks FLTK for the family's regular style.
  static const Fl_Font sansSerif = [] {
    Fl::set_font(FL_FREE_FONT, " FreeSans");
    return FL_FREE_FONT;
  }();
  return sansSerif;
}

Fl_Fontsize MapFontSize(const TFont &font) {
  return font.PixelHeight();
}

Fl_Color MapColor(TColor color) {
  switch (color) {
  case clBtnFace:
    return FL_BACKGROUND_COLOR;
  case clWindow:
    return FL_BACKGROUND2_COLOR;
  case clBtnText:
  case clWindowText:
    return FL_FOREGROUND_COLOR;
  default:
    break;
  }
  auto c = static_cast<std::uint32_t>(color);
  return fl_rgb_color(c & 0xFF, c >> 8 & 0xFF, c >> 16 & 0xFF);
}

Fl_Widget *WidgetOf(const TControl &control) {
  auto *driver = dynamic_cast<const TWidgetBase *>(control.Driver());
  return driver ? driver->Widget() : nullptr;
}

namespace {

// Changes from other threads wait in a queue of ours, and Fl::awake wakes the GUI thread to
// run them. The posting thread never takes FLTK's lock, so a long handler on the GUI thread
// cannot hold up the client library's thread, and the queue keeps them in order even when
// FLTK's own wake-up ring is full.
class TFltkApplication : public TApplicationDriver {
public:
  void Initialize() override {
    Fl::lock(); // makes FLTK thread-aware; the GUI thread holds it outside Fl::wait
    fl_open_display();
  }

  void Run(const std::function<bool()> &running) override {
    while (running())
      Fl::wait(1.0);
  }

  void ProcessMessages() override { Fl::check(); }

  void Post(std::function<void()> change) override {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(change));
    }
    Fl::awake(&Drain, this);
  }

  TSize ScreenSize() const override { return {Fl::w(), Fl::h()}; }

private:
  static void Drain(void *self) {
    auto *application = static_cast<TFltkApplication *>(self);
    for (;;) {
      std::function<void()> change;
      {
        std::lock_guard lock(application->mutex_);
        if (application->queue_.empty()) return;
        change = std::move(application->queue_.front());
        application->queue_.pop_front();
      }
      change();
    }
  }

  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
};

class TFltkBackend : public TBackend {
public:
  TApplicationDriver &Application() override { return application_; }
  TDialogDriver &Dialogs() override { return fltk_backend::Dialogs(); }

  VCL_CONTROL_KINDS(VCL_OVERRIDE_CREATE_DRIVER)

private:
  TFltkApplication application_;
};

} // namespace
} // namespace fltk_backend

TBackend &Backend() {
  static fltk_backend::TFltkBackend backend;
  return backend;
}
