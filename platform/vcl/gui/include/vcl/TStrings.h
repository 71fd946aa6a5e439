// A list of lines, as list boxes and notebooks hold them. It keeps the order in which lines
// are added: nothing sorts it.
#pragma once

#include <vcl/SysUtils.h>

#include <functional>
#include <vector>

class TStrings {
public:
  // Told on the GUI thread after each change.
  struct TListener {
    virtual void Added(int Index) = 0;
    virtual void Cleared() = 0;

  protected:
    ~TListener() = default;
  };
  // Runs a change where it may touch the window: at once on the GUI thread, later from
  // another thread.
  using TApply = std::function<void(std::function<void()>)>;

  TStrings(TApply Apply, TListener &Listener) : apply_(std::move(Apply)), listener_(Listener) {}
  TStrings(const TStrings &) = delete;
  TStrings &operator=(const TStrings &) = delete;
  ~TStrings() = default;

  // From another thread the line is appended after the lines added before it, once the GUI
  // thread gets to it.
  void Add(const String &Line);
  void Clear();

  int Count() const { return static_cast<int>(lines_.size()); }
  // Out-of-range indexes raise Exception("List index out of bounds (N)").
  const String &Strings(int Index) const;
  const String &operator[](int Index) const { return Strings(Index); }
  // The lines joined, each followed by a line break.
  String Text() const;

  auto begin() const { return lines_.begin(); }
  auto end() const { return lines_.end(); }

private:
  TApply apply_;
  TListener &listener_;
  std::vector<String> lines_;
};
