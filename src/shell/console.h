// What the program says on its standard output and standard error: one line at a time,
// names by their real bytes, each line out at once so a script sees it as it happens.
#pragma once

#include <QString>

namespace console {

void out(const QString& line);
// Standard output carries the run's report (--report -): the lines out() would write are
// left out, so that it holds nothing but the report.
void setStandardOutputTaken(bool taken);
// The line is prefixed with "pruneva: ".
void err(const QString& line);

// A name as the program writes it into a line: control characters are shown escaped
// ("\n", "\t", "\r", "\x1b", a C1 control as "\u009b", a raw byte of one as "\x9b"), and
// the backslash itself as "\\", so no name can break a line in two or reach a terminal as
// a command, and no two names read the same. Every other character, and every other byte
// that is not UTF-8, stays as it is.
QString escaped(const QString& name);

// The progress line of a run on standard error: only when standard error is a terminal
// and it is allowed (--quiet forbids it). progress shows the line in place of the one
// shown before, cut to the terminal's width; endProgress clears it. Every other line
// written meanwhile goes above it, the progress line following it down.
void setProgressAllowed(bool allowed);
bool progressWanted();
void progress(const QString& line);
void endProgress();

} // namespace console
