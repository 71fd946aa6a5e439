#include "Widget.h"

#include <commctrl.h>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

namespace win32_backend {
namespace {

const char *const DriverProperty = "TalvaneDriver";
const char *const ClassProcProperty = "TalvaneClassProc";
const char *const PostClass = "TalvanePost";
const char *const ParkingClass = "TalvaneParking";
constexpr UINT DrainMessage = WM_APP + 1;

LRESULT CALLBACK ControlProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto classProc = reinterpret_cast<WNDPROC>(GetPropA(window, ClassProcProperty));
  if (!classProc) classProc = DefWindowProcA;
  WindowBase *self = DriverOf(window);
  LRESULT result = 0;
  switch (message) {
  case WM_COMMAND:
    // From a child control; a command without a window (IDOK and IDCANCEL, which the dialog
    // manager sends for Return and Escape) means nothing to a form.
    if (lParam) {
      if (WindowBase *child = DriverOf(reinterpret_cast<HWND>(lParam))) {
        child->Command(HIWORD(wParam));
        return 0;
      }
    } else if (self && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
      return 0;
    }
    break;
  case WM_NOTIFY: {
    const auto *header = reinterpret_cast<const NMHDR *>(lParam);
    if (WindowBase *child = DriverOf(header->hwndFrom))
      child->Notify(static_cast<int>(header->code));
    break;
  }
  case WM_CTLCOLORSTATIC:
  case WM_CTLCOLOREDIT:
  case WM_CTLCOLORLISTBOX:
  case WM_CTLCOLORBTN:
    if (self)
      return reinterpret_cast<LRESULT>(self->ChildColors(reinterpret_cast<HDC>(wParam),
                                                         reinterpret_cast<HWND>(lParam), message));
    break;
  case WM_NCDESTROY:
    RemovePropA(window, DriverProperty);
    RemovePropA(window, ClassProcProperty);
    SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(classProc));
    return CallWindowProcA(classProc, window, message, wParam, lParam);
  default:
    break;
  }
  if (self && self->OwnMessage(message, wParam, lParam, result)) return result;
  return CallWindowProcA(classProc, window, message, wParam, lParam);
}

LRESULT CALLBACK ParkingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // The controls waiting here still report to their drivers.
  return ControlProc(window, message, wParam, lParam);
}

// Changes from other threads wait in a queue of ours; a message to a hidden window wakes the
// GUI thread to run them. One message stands for all the changes queued while it waits, so a
// storm of changes cannot fill the thread's message queue, and none waits for the GUI thread.
class Win32Application : public ApplicationDriver {
public:
  void Initialize() override {
    RegisterClasses();
    if (post_window_) return;
    // The window belongs to the thread that calls Initialize, so that thread runs the queued
    // changes.
    HWND window = CreateWindowExA(0, PostClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  GetModuleHandleA(nullptr), nullptr);
    // Stored before post_window_ is set, so no other thread can post to a window that lacks its
    // pointer.
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    post_window_ = window;
    Wake(); // for what was posted before
  }

  void Run(const std::function<bool()> &running) override {
    MSG message;
    while (running()) {
      BOOL got = GetMessageA(&message, nullptr, 0, 0);
      if (got == 0) {
        // GetMessageA has taken WM_QUIT off the queue; posting it again with its exit code lets an
        // outer loop end too.
        PostQuitMessage(static_cast<int>(message.wParam));
        return;
      }
      if (got < 0) return;
      Dispatch(message);
    }
  }

  void ProcessMessages() override {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) {
        PostQuitMessage(static_cast<int>(message.wParam));
        break;
      }
      Dispatch(message);
    }
    // Also runs changes whose wake message could not be posted.
    Drain();
  }

  void Post(std::function<void()> change) override {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(change));
    }
    // Wake takes mutex_ itself, and a std::mutex cannot be locked twice by one thread, so the lock
    // above ends first.
    Wake();
  }

  TSize ScreenSize() const override {
    return {GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  }

  static LRESULT CALLBACK PostProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == DrainMessage) {
      auto *self = reinterpret_cast<Win32Application *>(GetWindowLongPtrA(window, GWLP_USERDATA));
      if (self) self->Drain();
      return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
  }

private:
  // Keys that move the focus (Tab, the arrows) go to the dialog manager of the form they are
  // typed in, as in a dialog box.
  static void Dispatch(MSG &message) {
    // A control still in the parking window has a root without a driver, so its messages skip the
    // dialog manager. What IsDialogMessageA handles it has also dispatched, and must not be
    // dispatched again.
    HWND root = message.hwnd ? GetAncestor(message.hwnd, GA_ROOT) : nullptr;
    if (root && DriverOf(root) && IsDialogMessageA(root, &message)) return;
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }

  void Wake() {
    HWND window = post_window_.load();
    // Before Initialize there is no window to wake: the change stays queued.
    if (!window) return;
    {
      std::lock_guard lock(mutex_);
      // If five changes arrive before the GUI thread drains, the first sets woken_ and posts a
      // message; the other four find it set and only queue.
      if (queue_.empty() || woken_) return;
      woken_ = true;
    }
    if (!PostMessageA(window, DrainMessage, 0, 0)) {
      // The queue is full: the next change, or ProcessMessages, tries again.
      std::lock_guard lock(mutex_);
      woken_ = false;
    }
  }

  void Drain() {
    for (;;) {
      std::function<void()> change;
      {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) {
          // Cleared under the same lock that found the queue empty: a change queued earlier is run
          // by this loop, and one queued later posts a new message.
          woken_ = false;
          return;
        }
        change = std::move(queue_.front());
        queue_.pop_front();
      }
      // Runs without the lock, so a change may call Post itself; what it adds is run by this same
      // loop.
      change();
    }
  }

  std::atomic<HWND> post_window_{nullptr};
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  bool woken_ = false;
};

class Win32Backend : public Backend {
public:
  ApplicationDriver &Application() override { return application_; }
  DialogDriver &Dialogs() override { return win32_backend::Dialogs(); }

  VCL_CONTROL_KINDS(VCL_OVERRIDE_CREATE_DRIVER)

private:
  Win32Application application_;
};

} // namespace

void RegisterClasses() {
  static const bool registered = [] {
    INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX),
                                  ICC_TAB_CLASSES | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    HINSTANCE instance = GetModuleHandleA(nullptr);
    WNDCLASSEXA form{};
    form.cbSize = sizeof form;
    form.lpfnWndProc = ControlProc;
    form.hInstance = instance;
    form.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
    form.hIcon = LoadIconA(nullptr, reinterpret_cast<LPCSTR>(IDI_APPLICATION));
    form.lpszClassName = FormClass;
    RegisterClassExA(&form);

    WNDCLASSEXA page = form;
    page.hIcon = nullptr;
    page.lpszClassName = PageClass;
    RegisterClassExA(&page);

    WNDCLASSEXA parking = page;
    parking.lpfnWndProc = ParkingProc;
    parking.lpszClassName = ParkingClass;
    RegisterClassExA(&parking);

    WNDCLASSEXA post{};
    post.cbSize = sizeof post;
    post.lpfnWndProc = Win32Application::PostProc;
    post.hInstance = instance;
    post.lpszClassName = PostClass;
    RegisterClassExA(&post);
    return true;
  }();
  (void)registered;
}

WindowBase *DriverOf(HWND window) {
  return window ? static_cast<WindowBase *>(GetPropA(window, DriverProperty)) : nullptr;
}

HWND WindowOf(const TControl &control) {
  auto *driver = dynamic_cast<const WindowBase *>(control.Driver());
  return driver ? driver->Handle() : nullptr;
}

void Attach(HWND window, WindowBase &driver) {
  SetPropA(window, DriverProperty, &driver);
  auto classProc = reinterpret_cast<WNDPROC>(GetWindowLongPtrA(window, GWLP_WNDPROC));
  if (classProc != ControlProc) {
    SetPropA(window, ClassProcProperty, reinterpret_cast<HANDLE>(classProc));
    SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(ControlProc));
  }
}

HWND CreateChild(const WindowKind &kind, WindowBase &driver) {
  HWND window = CreateWindowExA(kind.exStyle, kind.className, "", kind.style | WS_CHILD, 0, 0, 1, 1,
                                ParkingWindow(), nullptr, GetModuleHandleA(nullptr), nullptr);
  Attach(window, driver);
  return window;
}

void DestroyDriverWindow(HWND window) {
  // Destroying a parent window destroys its children, so this handle may already be dead.
  if (!window || !IsWindow(window)) return;
  // Removed first, so that messages sent by DestroyWindow find no driver to call.
  RemovePropA(window, DriverProperty);
  DestroyWindow(window);
}

HWND ParkingWindow() {
  // Created without WS_VISIBLE, so the controls parked in it stay unseen even though their own
  // style says visible.
  static HWND parking = [] {
    RegisterClasses();
    return CreateWindowExA(WS_EX_TOOLWINDOW | WS_EX_CONTROLPARENT, ParkingClass, "", WS_POPUP, 0, 0,
                           1, 1, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
  }();
  return parking;
}

HWND ParentWindowOf(const TControl &control) {
  if (const TControl *parent = control.Parent())
    if (auto *driver = dynamic_cast<const WindowBase *>(parent->Driver()))
      if (HWND container = driver->Container()) return container;
  return ParkingWindow();
}

// Labels and group box captions take the colour of the container they stand on, edit boxes
// and list boxes their own.
HBRUSH WindowBase::ChildColors(HDC dc, HWND child, UINT message) const {
  const WindowBase *driver = DriverOf(child);
  TColor background = Base().Color();
  if (driver && (message == WM_CTLCOLOREDIT || message == WM_CTLCOLORLISTBOX))
    background = driver->Base().Color();
  SetTextColor(dc, ColorRefOf(driver ? driver->Base().Font.Color() : clWindowText));
  SetBkColor(dc, ColorRefOf(background));
  return BrushFor(background);
}

// Height keeps the framework's sign, which is the system's: negative for a character height.
HFONT FontFor(const TFont &font) {
  // Windows share these handles, so nobody may delete one. Colour is not in the key, since it is
  // set when drawing; heights 13 and -13 are separate entries.
  static std::map<std::pair<String, int>, HFONT> fonts;
  auto key = std::make_pair(font.Name(), font.Height());
  auto found = fonts.find(key);
  if (found != fonts.end()) return found->second;
  HFONT made = CreateFontA(font.Height(), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                           OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                           DEFAULT_PITCH | FF_DONTCARE, font.Name().c_str());
  fonts.emplace(key, made);
  return made;
}

// A system colour keeps its index in the low byte, as the system numbers them.
COLORREF ColorRefOf(TColor color) {
  auto value = static_cast<std::uint32_t>(color);
  // 0x80000005 has the top bit set and gives system colour 5, while 0x020000FF loses its high byte
  // and gives 0x0000FF, red.
  if (value & 0x80000000u) return GetSysColor(static_cast<int>(value & 0xFF));
  return value & 0xFFFFFF;
}

HBRUSH BrushFor(TColor color) {
  auto value = static_cast<std::uint32_t>(color);
  // Not cached here: the system owns these brushes.
  if (value & 0x80000000u) return GetSysColorBrush(static_cast<int>(value & 0xFF));
  static std::map<std::uint32_t, HBRUSH> brushes;
  auto found = brushes.find(value);
  if (found != brushes.end()) return found->second;
  HBRUSH made = CreateSolidBrush(value & 0xFFFFFF);
  brushes.emplace(value, made);
  return made;
}

} // namespace win32_backend

Backend &LinkedBackend() {
  static win32_backend::Win32Backend backend;
  return backend;
}
