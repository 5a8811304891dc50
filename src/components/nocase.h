// The order of member names letter case aside, as the member list shows them and the
// cleaning run scans them: one definition for both, so the row the run highlights is the
// member it compares.
#pragma once

#include <QString>
#include <QStringList>

#include <vector>

namespace nocase {
// a before b, letter case aside (QString's case-insensitive comparison).
bool less(const QString& a, const QString& b);
// Sorts texts in that order, equal texts in the order given; far fewer steps than a sort
// by less for a large listing, and a single pass when texts are in order already. Gives
// where each text now in place stood before.
std::vector<qsizetype> sort(QStringList& texts);
} // namespace nocase
