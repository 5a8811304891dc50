// Whether the desktop's display can be reached, asked before the toolkit starts: the
// toolkit ends the process with an abort when the display it was told of is not there.
#pragma once

#include <QByteArray>

namespace display {

// True when a connection to the X display named (the DISPLAY text) can be made.
bool canOpenX(const QByteArray& name);

} // namespace display
