// A dry run: what a cleaning run over a folder tree would change, told on standard output
// without changing anything.
#pragma once

#include <QString>

namespace dryrun {

// Walks folder as a cleaning run does and prints, per archive that a run would change,
// its path and then each member that would go on a line of its own indented by two
// blanks; the damaged and double archives as the run would log them ("Bad zip PATH",
// "Double zip PATH"); the archives a run would leave ("not cleaned (REASON): PATH");
// and a summary line. Nothing is written to the tree or the program folder. The result is
// the exit status the run would give: 0, or 4 when it would leave archives or folders not
// cleaned; 1 when the folder cannot be opened or the purge list is missing. With verify every
// member's data is checked as a verifying run checks it, and archives with members that could
// not be checked are named ("not verified (REASON): PATH").
// With reportPath, the same is written there as the run's report would be ("-": standard
// output, which then holds the report alone).
int run(const QString& folder, const QString& reportPath = {}, bool verify = false);

} // namespace dryrun
