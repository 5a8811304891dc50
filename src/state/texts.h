// The texts and titles of the program's messages, as the user reads them: one place for
// each, so that the same message never reads two ways.
#pragma once

#include <QString>

namespace texts {

// Titles of the message boxes.
inline const QString kPrunevaError = QStringLiteral("Pruneva error");
inline const QString kPrunelError = QStringLiteral("Prunel error");
inline const QString kError = QStringLiteral("Error");

// A run or the Add command found no purge list; also the reason a refused run gives.
inline const QString kNoPurgeList = QStringLiteral("No purge list exists");
// Followed by the archive's path: the listing or the viewer found the archive damaged.
inline const QString kCrcErrorIn = QStringLiteral("CRC error in - ");
// Followed by the archive's path: the Delete key found the archive damaged.
inline const QString kCrcErrorInDelete = QStringLiteral("CRC error in ");
inline const QString kRootRefused = QStringLiteral("Prunel can NOT be run from a root directory");

} // namespace texts
