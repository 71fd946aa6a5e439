/*
 * Paints a palette page into a new image. The tabs, buttons and hint are measured first, because
 * the image gets its size before anything is drawn; then the page frame, tabs, buttons and hint
 * are painted in that order, later ones covering pixels of earlier ones. Rectangles include their
 * left and top edges and exclude the right and bottom ones, and Fill clips them to the image.
 */
#include "PalettePicture.h"

#include "Font.h"

#include <algorithm>

namespace picture {

namespace {

constexpr int Margin = 4;
constexpr int TabHeight = 20;
constexpr int TabPadding = 8;
// The positions build on one another: PageTop is 4 + 20 = 24, ButtonsTop 30, ButtonSize 28 + 4 =
// 32 and PageBottom 30 + 32 + 6 = 68.
constexpr int PageTop = Margin + TabHeight;
constexpr int IconSize = 28;
constexpr int ButtonSize = IconSize + 4;
constexpr int ButtonsLeft = Margin + 6;
constexpr int ButtonsTop = PageTop + 6;
constexpr int PageBottom = ButtonsTop + ButtonSize + 6;
constexpr int HintHeight = GlyphHeight + 6;
constexpr int MinimumWidth = 200;

void Fill(Image &image, int left, int top, int right, int bottom, Rgb colour) {
  for (int y = std::max(top, 0); y < std::min(bottom, image.height); ++y)
    for (int x = std::max(left, 0); x < std::min(right, image.width); ++x)
      image.at(x, y) = colour;
}

void HorizontalLine(Image &image, int left, int right, int y, Rgb colour) {
  Fill(image, left, y, right, y + 1, colour);
}

void VerticalLine(Image &image, int x, int top, int bottom, Rgb colour) {
  Fill(image, x, top, x + 1, bottom, colour);
}

// A raised 3D frame round the rectangle [left, right) x [top, bottom).
void Raised(Image &image, int left, int top, int right, int bottom) {
  HorizontalLine(image, left, right, top, ButtonHighlight);
  VerticalLine(image, left, top, bottom, ButtonHighlight);
  // The dark lines come after the highlights and so take the top right and bottom left corner
  // pixels that both cover.
  HorizontalLine(image, left, right, bottom - 1, DarkShadow);
  VerticalLine(image, right - 1, top, bottom, DarkShadow);
  HorizontalLine(image, left + 1, right - 1, bottom - 2, ButtonShadow);
  VerticalLine(image, right - 2, top + 1, bottom - 1, ButtonShadow);
}

int TabWidth(const std::string &name) {
  return TextWidth(name) + 2 * TabPadding;
}

void DrawIcon(Image &image, Point origin, const Bitmap *icon) {
  if (!icon || icon->width <= 0 || icon->height <= 0) {
    // The placeholder: a framed square, as for a component without a picture.
    Fill(image, origin.x + 4, origin.y + 4, origin.x + IconSize - 4, origin.y + IconSize - 4,
         ButtonHighlight);
    Raised(image, origin.x + 4, origin.y + 4, origin.x + IconSize - 4, origin.y + IconSize - 4);
    return;
  }
  // A larger picture is cut to the button, as the designer's buttons are of one size.
  const Rgb transparent = icon->at(0, icon->height - 1);
  // The transparent colour comes from the icon's true last row, before the cut: for an icon 40
  // pixels high that is row 39, though only rows 0 to 27 are drawn.
  for (int y = 0; y < std::min(icon->height, IconSize); ++y)
    for (int x = 0; x < std::min(icon->width, IconSize); ++x) {
      const Rgb c = icon->at(x, y);
      // Unlike Fill, this write is not clipped; it relies on DrawPalette having made the image
      // wide enough for every button.
      if (c != transparent) image.at(origin.x + x, origin.y + y) = c;
    }
}

} // namespace

// The icon sits 2 pixels inside its 32-pixel cell, so index 0 gives (12, 32) and index 1 gives
// (44, 32).
Point IconOrigin(std::size_t index) {
  return {ButtonsLeft + static_cast<int>(index) * ButtonSize + 2, ButtonsTop + 2};
}

Image DrawPalette(const std::vector<std::string> &pages, std::size_t selected,
                  const std::vector<PaletteButton> &buttons) {
  int tabsRight = Margin;
  for (const std::string &page : pages)
    tabsRight += TabWidth(page);
  const int buttonsRight = ButtonsLeft + static_cast<int>(buttons.size()) * ButtonSize;
  const std::string hint = buttons.empty() ? "" : buttons.front().hint;
  const Point hintAt = {ButtonsLeft + ButtonSize / 2, ButtonsTop + ButtonSize + 2};
  const int hintRight = buttons.empty() ? 0 : hintAt.x + TextWidth(hint) + 6;
  // The widest part decides. Two buttons need only 10 + 64 + 4 = 78 pixels, so with short tabs and
  // a short hint the minimum of 200 holds.
  const int width =
      std::max({MinimumWidth, tabsRight + Margin, buttonsRight + Margin, hintRight + Margin});
  // The hint starts at 30 + 32 + 2 = 64 and ends at 78, below the page's end at 68, which makes
  // the height 78 + 4 = 82.
  const int height = std::max(PageBottom, hintAt.y + HintHeight) + Margin;

  Image image(width, height, ButtonFace);

  // The page, then the tabs on top of its upper edge.
  Raised(image, Margin, PageTop, width - Margin, PageBottom);
  int x = Margin;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const int right = x + TabWidth(pages[i]);
    // The index is only compared, so one past the last page just leaves no tab selected.
    const bool current = i == selected;
    const int top = current ? Margin : Margin + 2;
    // Filling through row PageTop wipes the page's highlight under this tab; the other tabs start
    // 2 pixels lower and stop above that row.
    if (current) {
      // The selected tab stands out of the page, open towards it.
      Fill(image, x, top, right, PageTop + 1, ButtonFace);
      HorizontalLine(image, x + 1, right - 1, top, ButtonHighlight);
      VerticalLine(image, x, top + 1, PageTop + 1, ButtonHighlight);
      VerticalLine(image, right - 1, top + 1, PageTop, DarkShadow);
      VerticalLine(image, right - 2, top + 1, PageTop, ButtonShadow);
    } else {
      HorizontalLine(image, x + 1, right - 1, top, ButtonHighlight);
      VerticalLine(image, x, top + 1, PageTop, ButtonHighlight);
      VerticalLine(image, right - 1, top + 1, PageTop, ButtonShadow);
    }
    DrawText(image, x + TabPadding, top + (TabHeight - GlyphHeight) / 2, pages[i], Text);
    x = right;
  }

  for (std::size_t i = 0; i < buttons.size(); ++i) {
    const Point icon = IconOrigin(i);
    // The pointer rests on the first button, which shows raised.
    if (i == 0)
      Raised(image, icon.x - 2, icon.y - 2, icon.x - 2 + ButtonSize, icon.y - 2 + ButtonSize);
    DrawIcon(image, icon, buttons[i].icon);
  }

  if (!buttons.empty()) {
    // Painted last, as the box covers part of the page's lower edge.
    Fill(image, hintAt.x, hintAt.y, hintRight, hintAt.y + HintHeight, HintBackground);
    HorizontalLine(image, hintAt.x, hintRight, hintAt.y, Text);
    HorizontalLine(image, hintAt.x, hintRight, hintAt.y + HintHeight - 1, Text);
    VerticalLine(image, hintAt.x, hintAt.y, hintAt.y + HintHeight, Text);
    VerticalLine(image, hintRight - 1, hintAt.y, hintAt.y + HintHeight, Text);
    DrawText(image, hintAt.x + 3, hintAt.y + 3, hint, Text);
  }
  return image;
}

} // namespace picture
