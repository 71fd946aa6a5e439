// The tabbed notebook: one page of controls at a time, chosen by a row of tabs.
#pragma once

#include <vcl/Controls.h>
#include <vcl/TStrings.h>

class TabPageDriver;
class TabbedNotebookDriver;

// One page of a notebook. The notebook places it: its client area is the notebook's page area.
class TTabPage : public TWinControl {
public:
  explicit TTabPage(TComponent *AOwner);
  const char *ClassName() const override { return "TTabPage"; }

  TProperty<String> Caption;

private:
  TabPageDriver *driver_ = nullptr;
};

class TTabbedNotebook : public TWinControl, private TStrings::TListener {
public:
  explicit TTabbedNotebook(TComponent *AOwner);
  TTabbedNotebook(const TTabbedNotebook &) = delete;
  TTabbedNotebook &operator=(const TTabbedNotebook &) = delete;
  ~TTabbedNotebook() override;
  const char *ClassName() const override { return "TTabbedNotebook"; }

  // One line per page, from the first tab; adding a line adds a page with that caption.
  TStrings *const Pages;
  // The page shown; the first page added is shown until another is chosen.
  TProperty<int> PageIndex{-1};
  TFont TabFont;

  int PageCount() const { return static_cast<int>(pages_.size()); }
  TTabPage *Page(int Index) const { return pages_.at(static_cast<std::size_t>(Index)); }

  // The backend reports here, on the GUI thread, that the user chose another tab.
  void PageSelected(int Index);

protected:
  void NotifyBoundsChanged() override;

private:
  void Added(int Index) override;
  void Cleared() override;
  void PlacePages();
  void ShowPages();

  TStrings pageCaptions_;
  std::vector<TTabPage *> pages_;
  TabbedNotebookDriver *driver_ = nullptr;
};
