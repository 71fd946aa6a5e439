// The base of every visual control: place and size in its parent, parent, font, colour,
// and the rule that a change reaches the window on the GUI thread only.
#pragma once

#include <vcl/Classes.h>
#include <vcl/Graphics.h>
#include <vcl/Property.h>

#include <functional>
#include <memory>
#include <vector>

class ControlDriver;
class ContainerDriver;
class TWinControl;

// "procedure(Sender: TObject) of object".
using TNotifyEvent = TClosure<TObject * /* Sender */>;

struct TSize {
  int Width = 0;
  int Height = 0;
};

class TControl : public TComponent {
public:
  explicit TControl(TComponent *AOwner);
  TControl(const TControl &) = delete;
  TControl &operator=(const TControl &) = delete;
  ~TControl() override;

  // Place and size in the parent's client area, in pixels.
  TProperty<int> Left;
  TProperty<int> Top;
  TProperty<int> Width;
  TProperty<int> Height;
  TProperty<bool> Visible{true};
  TProperty<TColor> Color{clBtnFace};
  TFont Font;

  void SetBounds(int ALeft, int ATop, int AWidth, int AHeight);
  TWinControl *Parent() const { return parent_; }
  void SetParent(TWinControl *AParent);

  // The class name as the designer shows it, e.g. "TButton".
  virtual const char *ClassName() const = 0;

  // The top-left corner in the client coordinates of the form this control is on.
  int FormLeft() const;
  int FormTop() const;

  // Runs change on the GUI thread: at once when called there, otherwise queued behind the
  // changes queued before it. A change queued for a control that is destroyed before it runs
  // is dropped.
  void Synchronize(std::function<void()> Change);

  ControlDriver *Driver() const { return driver_.get(); }

protected:
  // Each concrete control, at the end of its constructor, has the backend make its driver,
  // which it then owns; typed is set before the driver hears anything, since what it is told
  // may come back to the control. A container's driver also hears of its children.
  template <typename Self, typename TypedDriver>
  void AttachDriver(Self &Control, TypedDriver *&Typed);

  // A write of property then stores the value and calls changed, on the GUI thread.
  template <typename T> void Bind(TProperty<T> &Property, std::function<void()> Changed) {
    Property.OnSet([this, &Property, changed = std::move(Changed)](const T &Value) {
      Synchronize([&Property, Value, changed] {
        Property.Store(Value);
        changed();
      });
    });
  }

  // Tells the driver; a container also tells its children, whose form coordinates moved.
  virtual void NotifyBoundsChanged();

private:
  friend class TWinControl;

  void SetDriver(std::unique_ptr<ControlDriver> Driver);

  TWinControl *parent_ = nullptr;
  std::unique_ptr<ControlDriver> driver_;
  // Queued changes hold a weak reference to this, so they can tell whether it still lives.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// A control that can take the keyboard focus and hold other controls.
class TWinControl : public TControl {
public:
  explicit TWinControl(TComponent *AOwner);
  TWinControl(const TWinControl &) = delete;
  TWinControl &operator=(const TWinControl &) = delete;
  // Children outlive their parent only detached: their owner destroys them.
  ~TWinControl() override;

  // The place among the parent's windowed children when Tab moves the focus. A control that
  // gets a parent without one is put last.
  TProperty<int> TabOrder{-1};

  int ControlCount() const { return static_cast<int>(controls_.size()); }
  TControl *Controls(int Index) const { return controls_.at(static_cast<std::size_t>(Index)); }
  // The windowed children in tab order: by TabOrder, then in the order they were added.
  std::vector<TWinControl *> TabList() const;

protected:
  // Containers say so, so that their driver hears of their children's tab order.
  void SetContainerDriver(ContainerDriver *Driver) { container_ = Driver; }
  void NotifyBoundsChanged() override;

private:
  friend class TControl;
  void InsertControl(TControl *Control);
  void RemoveControl(TControl *Control);
  void TabOrderChanged();

  std::vector<TControl *> controls_;
  ContainerDriver *container_ = nullptr;
};
