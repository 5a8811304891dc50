// The keyboard focus of a list shown whatever its rows: a frame along the inside of its
// viewport, since the style shows a list's focus only on a selected or current row, and a
// list without one would take the focus unseen.
#pragma once

class QAbstractItemView;

namespace focusframe {

// Draws the frame on the view's viewport while the view has the focus; called at the end
// of the view's paintEvent.
void paint(QAbstractItemView& view);
// The whole viewport is painted again, so that the frame comes and goes with the focus;
// called from the view's focusInEvent and focusOutEvent.
void focusChanged(QAbstractItemView& view);

} // namespace focusframe
