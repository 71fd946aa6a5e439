// Forms and the application object that runs them.
#pragma once

#include <vcl/Controls.h>

#include <functional>
#include <thread>

class FormDriver;

enum TPosition { poDesigned, poScreenCenter };

// A top-level window. Width and Height are the outer size, frame and caption included;
// controls placed on the form use the client area's coordinates. A form is created with new,
// so that deleting it destroys its components while the form and its window are still whole.
class TForm : public TWinControl {
public:
  explicit TForm(TComponent *AOwner);
  const char *ClassName() const override { return "TForm"; }

  TProperty<String> Caption;
  TProperty<TPosition> Position{poDesigned};

  int ClientWidth() const;
  int ClientHeight() const;

  // Shows the window; a form with poScreenCenter is first moved to the centre of the screen.
  void Show();
  // Hides the window; closing the main form ends Application->Run.
  void Close();
  bool Showing() const;

private:
  void Center();
  FormDriver *driver_ = nullptr;
};

class TApplication : public TComponent {
public:
  TApplication();
  TApplication(const TApplication &) = delete;
  TApplication &operator=(const TApplication &) = delete;
  ~TApplication() override;

  // The name message boxes carry; by default the executable's name without its extension.
  String Title;
  TForm *MainForm = nullptr;

  // Prepares the backend; the thread that calls it is the GUI thread.
  void Initialize();

  // Creates a form owned by the application; the first one created is the main form.
  template <typename TFormClass> void CreateForm(TFormClass *&Reference) {
    Reference = new TFormClass(this);
    if (!MainForm) MainForm = Reference;
  }

  // Shows the main form and handles messages until it closes, then frees the forms as
  // deleting an owner does, so that they and their components go before the program ends.
  void Run();
  // Handles the messages and queued changes that are waiting, then returns.
  void ProcessMessages();

  bool OnGuiThread() const { return std::this_thread::get_id() == guiThread_; }
  // Queues change for the GUI thread, behind those queued before it.
  void Post(std::function<void()> Change);

private:
  std::thread::id guiThread_;
};

extern TApplication *Application;
