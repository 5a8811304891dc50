// What the program says on its standard output and standard error: one line at a time,
// names by their real bytes, each line out at once so a script sees it as it happens.
#pragma once

#include <QString>

namespace console {

void out(const QString& line);
// The line is prefixed with "pruneva: ".
void err(const QString& line);

} // namespace console
