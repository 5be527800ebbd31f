#pragma once

#include <QColor>
#include <QLineEdit>

class QPalette;

namespace velmora::app {

// The contrast a control's edge needs against what lies on either side of it to be seen: WCAG 2's
// for the parts of a user interface.
inline constexpr double kVisibleEdge = 3.0;

// The colour of an edge between the window and a box's inside (the palette's window and base)
// that stands out from both by kVisibleEdge: the window's colour taken towards its text just far
// enough, so a light palette keeps a grey edge and a dark one a lighter grey; else towards black or
// white. Where no colour gets there (a dark window around a light box), the one that comes nearest.
QColor visibleEdge(const QPalette& palette);

// The path box: a line edit whose edge shows in every palette. A style draws a line edit's frame
// from the window's colour (Fusion a shade darker), which on a black window is black, and on the
// standard light and dark palettes stands out by 2:1 at most; the box draws visibleEdge() over it,
// except while it has focus, which the style's own frame shows.
// No Q_OBJECT: to the rest of the program and to assistive tools it is a QLineEdit.
class PathBox : public QLineEdit {
  public:
    using QLineEdit::QLineEdit;

  protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace velmora::app
