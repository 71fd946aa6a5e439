#pragma once

#include <vcl/Controls.h>

#include <functional>

class ApplicationDriver {
public:
  virtual ~ApplicationDriver() = default;

  // Called once on the GUI thread before any window shows.
  virtual void Initialize() = 0;
  // Handles messages while running() holds.
  virtual void Run(const std::function<bool()> &running) = 0;
  virtual void ProcessMessages() = 0;
  // Any thread: runs change on the GUI thread, after the changes posted before it. It must
  // not wait for the GUI thread.
  virtual void Post(std::function<void()> change) = 0;
  virtual TSize ScreenSize() const = 0;
};
