// The texts and titles of the program's messages, its log lines and the names of its
// files, as the user reads them: one place for each, so that none reads two ways.
#pragma once

#include <QString>

namespace texts {

// Titles of the message boxes.
inline const QString kPrunevaError = QStringLiteral("Pruneva error");
inline const QString kPrunelError = QStringLiteral("Prunel error");
inline const QString kError = QStringLiteral("Error");

// A run or the Add command found no purge list; also the reason a refused run gives.
inline const QString kNoPurgeList = QStringLiteral("No purge list exists");
// What an unattended or dry run says on standard error before it ends with status 1 when
// its purge list is missing or cannot be read, followed by the list's path.
inline const QString kNoPurgeListAt = QStringLiteral("No purge list exists: ");
inline const QString kPurgeListUnreadable = QStringLiteral("Cannot read ");
// Followed by the archive's path: the listing or the viewer found the archive damaged.
inline const QString kCrcErrorIn = QStringLiteral("CRC error in - ");
// Followed by the archive's path: the Delete key found the archive damaged.
inline const QString kCrcErrorInDelete = QStringLiteral("CRC error in ");
inline const QString kRootRefused = QStringLiteral("Prunel can NOT be run from a root directory");

// The log lines of a run (and of a dry run), each followed by the archive's path.
inline const QString kBadZipLine = QStringLiteral("Bad zip ");
inline const QString kDoubleZipLine = QStringLiteral("Double zip ");
// A window run's line for an archive (or a folder) it could not clean, with the reason.
inline QString notCleanedLine(const QString& reason) { return QStringLiteral("Not cleaned (%1) ").arg(reason); }

// The files of the user's folder, and the member a double archive holds twice.
inline const QString kPurgeList = QStringLiteral("purge.txt");
inline const QString kPurgeBackup = QStringLiteral("purge.bak");
inline const QString kErrorLog = QStringLiteral("Errors.txt");
inline const QString kDescription = QStringLiteral("file_id.diz");

} // namespace texts
