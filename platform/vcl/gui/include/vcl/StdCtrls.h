// The standard controls: label, edit box, button, list box and group box.
#pragma once

#include <vcl/Controls.h>
#include <vcl/TStrings.h>

class LabelDriver;
class EditDriver;
class ButtonDriver;
class ListBoxDriver;
class GroupBoxDriver;

// A text that takes no focus. With AutoSize it takes the size of its text; with WordWrap
// the text breaks into lines at the label's width.
class TLabel : public TControl {
public:
  explicit TLabel(TComponent *AOwner);
  const char *ClassName() const override { return "TLabel"; }

  TProperty<String> Caption;
  TProperty<bool> AutoSize{true};
  TProperty<bool> WordWrap{false};

private:
  void Changed();
  LabelDriver *driver_ = nullptr;
};

class TEdit : public TWinControl {
public:
  explicit TEdit(TComponent *AOwner);
  const char *ClassName() const override { return "TEdit"; }

  TProperty<String> Text;

  // The backend reports the user's typing here, on the GUI thread.
  void TextEdited(const String &NewText) { Text.Store(NewText); }

private:
  EditDriver *driver_ = nullptr;
};

class TButton : public TWinControl {
public:
  explicit TButton(TComponent *AOwner);
  const char *ClassName() const override { return "TButton"; }

  TProperty<String> Caption;
  TNotifyEvent OnClick;

  // What a press of the button does: raises OnClick, when assigned, with this as Sender.
  void Click();

private:
  ButtonDriver *driver_ = nullptr;
};

class TListBox : public TWinControl, private TStrings::TListener {
public:
  explicit TListBox(TComponent *AOwner);
  const char *ClassName() const override { return "TListBox"; }

  // The lines in the order they were added. Each line added is scrolled into view, so that
  // the list follows its newest line.
  TStrings *const Items;
  TProperty<int> ItemHeight{13};

private:
  void Added(int Index) override;
  void Cleared() override;

  TStrings items_;
  ListBoxDriver *driver_ = nullptr;
};

class TGroupBox : public TWinControl {
public:
  explicit TGroupBox(TComponent *AOwner);
  const char *ClassName() const override { return "TGroupBox"; }

  TProperty<String> Caption;

private:
  GroupBoxDriver *driver_ = nullptr;
};
