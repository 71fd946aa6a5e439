#include "ExecutablePath.h"
#include "drivers/Backend.h"

#include <vcl/Forms.h>

namespace {

// The file name of the running program without its directory and extension.
String ExecutableName() {
  // stem drops the last extension only: tool.v2.exe gives tool.v2.
  return vcl::detail::ExecutablePath().stem().string();
}

TApplication &TheApplication() {
  static TApplication application;
  return application;
}

} // namespace

TApplication *Application = &TheApplication();

TForm::TForm(TComponent *AOwner) : TWinControl(AOwner) {
  Bind(Caption, [this] {
    if (driver_) driver_->CaptionChanged();
  });
  Bind(Position, [] {});
  AttachDriver(*this, driver_);
}

int TForm::ClientWidth() const {
  return Width() - DesignedFrame.left - DesignedFrame.right;
}

int TForm::ClientHeight() const {
  return Height() - DesignedFrame.top - DesignedFrame.bottom;
}

void TForm::Show() {
  if (Position() == poScreenCenter) Center();
  driver_->Show();
}

void TForm::Close() {
  driver_->Hide();
}

bool TForm::Showing() const {
  return driver_->Showing();
}

void TForm::Center() {
  TSize screen = LinkedBackend().Application().ScreenSize();
  Left = (screen.Width - Width()) / 2;
  Top = (screen.Height - Height()) / 2;
}

TApplication::TApplication() : TComponent(nullptr), Title(ExecutableName()) {
  guiThread_ = std::this_thread::get_id();
}

TApplication::~TApplication() = default;

void TApplication::Initialize() {
  guiThread_ = std::this_thread::get_id();
  LinkedBackend().Application().Initialize();
}

void TApplication::Run() {
  if (MainForm) {
    MainForm->Show();
    LinkedBackend().Application().Run([this] { return MainForm->Showing(); });
  }
  MainForm = nullptr;
  DestroyComponents();
}

void TApplication::ProcessMessages() {
  LinkedBackend().Application().ProcessMessages();
}

void TApplication::Post(std::function<void()> Change) {
  LinkedBackend().Application().Post(std::move(Change));
}
