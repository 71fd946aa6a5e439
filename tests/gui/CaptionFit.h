// Whether the captions of a form fit where their controls draw them. A backend's GUI test
// measures each caption in the font its control draws with and places the extent as the
// control does; the check here fails for any that leaves the room its control gives it or
// comes closer than ClearPixels to a control beside it, and names the caption with the least
// to spare.
#pragma once

#include <vcl/Forms.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

// A rectangle in the form's client coordinates; Right and Bottom are just outside it.
struct TBox {
  int Left = 0, Top = 0, Width = 0, Height = 0;
  int Right() const { return Left + Width; }
  int Bottom() const { return Top + Height; }
};

inline TBox Inset(const TBox &box, int dx, int dy) {
  return {box.Left + dx, box.Top + dy, box.Width - 2 * dx, box.Height - 2 * dy};
}

inline TBox Intersection(const TBox &a, const TBox &b) {
  int left = std::max(a.Left, b.Left), top = std::max(a.Top, b.Top);
  return {left, top, std::max(0, std::min(a.Right(), b.Right()) - left),
          std::max(0, std::min(a.Bottom(), b.Bottom()) - top)};
}

// Where a text of width x height lies when drawn from the room's top left, or centred in it.
inline TBox AtTopLeft(const TBox &room, int width, int height) {
  return {room.Left, room.Top, width, height};
}
inline TBox Centred(const TBox &room, int width, int height) {
  return {room.Left + (room.Width - width) / 2, room.Top + (room.Height - height) / 2, width,
          height};
}

inline std::ostream &operator<<(std::ostream &out, const TBox &box) {
  return out << box.Width << "x" << box.Height << " at " << box.Left << "," << box.Top;
}

struct TCaptionLayout {
  std::string Control; // the control, or "tab N" of a notebook
  std::string Text;
  TBox Room;  // where the control draws its text: inside its frame and focus rectangle
  TBox Drawn; // the text's extent, placed as the control places it
  // The control takes the size of its text (an auto-sized label), so its room is no limit of
  // its own: only the controls beside it are.
  bool SizedToText = false;
  std::vector<std::pair<std::string, TBox>> Neighbours; // the other controls of its parent
};

// The other controls of control's parent, named, in the boxes that boxOf gives them.
template <typename BoxOf>
std::vector<std::pair<std::string, TBox>> NeighboursOf(const TForm &form, const TControl &control,
                                                       BoxOf boxOf) {
  std::vector<std::pair<std::string, TBox>> neighbours;
  for (int i = 0; i < form.ComponentCount(); ++i) {
    auto *other = dynamic_cast<const TControl *>(form.Components(i));
    if (other && other != &control && other->Parent() == control.Parent())
      neighbours.emplace_back(other->Name, boxOf(*other));
  }
  return neighbours;
}

// How far a caption keeps from the controls beside it: an edit box's sunken edge is 2 pixels
// deep, so a text nearer to it than that reads as the start of the box's text.
inline constexpr int ClearPixels = 2;

// The pixels between two boxes along the axis that separates them; 0 when they touch, negative
// when they overlap.
inline int Gap(const TBox &a, const TBox &b) {
  return std::max(std::max(b.Left - a.Right(), a.Left - b.Right()),
                  std::max(b.Top - a.Bottom(), a.Top - b.Bottom()));
}

// Checks every caption, failing the running test for each that does not fit, and prints the
// tightest: the caption with the fewest pixels to spare, in its room's width or height or
// towards a neighbour.
inline void ExpectCaptionsFit(const std::vector<TCaptionLayout> &captions) {
  int tightest = INT_MAX;
  const TCaptionLayout *tightestCaption = nullptr;
  for (const TCaptionLayout &caption : captions) {
    SCOPED_TRACE(caption.Control + " \"" + caption.Text + "\"");
    const TBox &drawn = caption.Drawn, &room = caption.Room;
    int spare = INT_MAX;
    const int inRoom = std::min(std::min(drawn.Left - room.Left, room.Right() - drawn.Right()),
                                std::min(drawn.Top - room.Top, room.Bottom() - drawn.Bottom()));
    EXPECT_GE(inRoom, 0) << "the text, " << drawn << ", runs out of its room, " << room;
    if (!caption.SizedToText)
      spare = std::min(room.Width - drawn.Width, room.Height - drawn.Height);
    for (const auto &[name, box] : caption.Neighbours) {
      const int gap = Gap(drawn, box);
      EXPECT_GE(gap, ClearPixels) << "the text, " << drawn << ", "
                                  << (gap < 0 ? "runs into " : "comes too near ") << name << ", "
                                  << box;
      spare = std::min(spare, gap - ClearPixels);
    }
    if (spare < tightest) {
      tightest = spare;
      tightestCaption = &caption;
    }
  }
  if (tightestCaption)
    std::printf("tightest caption: %s \"%s\", %dx%d in %dx%d, %d px to spare\n",
                tightestCaption->Control.c_str(), tightestCaption->Text.c_str(),
                tightestCaption->Drawn.Width, tightestCaption->Drawn.Height,
                tightestCaption->Room.Width, tightestCaption->Room.Height, tightest);
}
