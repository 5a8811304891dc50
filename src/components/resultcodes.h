// Result codes of the zip component, each with its meaning. 0 is success; 110, 200 and
// 410 stand for a damaged archive and for nothing else.
#pragma once

#include <cerrno>

namespace zipcode {

constexpr short kSuccess = 0;
constexpr short kBusy = 1;                  // another call of the same component is still running; nothing done
constexpr short kArchiveMissing = 2;        // archivePath names no file (or a dangling link)
constexpr short kArchiveUnreadable = 3;     // the archive cannot be read: no permission, not an ordinary file, read error
constexpr short kNothingSelected = 4;       // fileSpec selects no member; the archive was not touched
constexpr short kWriteFailed = 5;           // a write failed (folder not writable, disk full, no extract folder); nothing changed
constexpr short kAborted = 6;               // abortFlag turned true during the call; the archive is as it was
constexpr short kUnsupportedMethod = 7;     // a selected member uses a compression method that cannot be unpacked here
constexpr short kEncrypted = 8;             // a selected member is encrypted and cannot be unpacked without its password
constexpr short kArchiveReadOnly = 10;      // the archive file is not writable for this user: rewrite refused
constexpr short kSplitArchive = 13;         // one part of a multi-volume archive, which cannot be rewritten
constexpr short kFailed = 14;               // any other failure: the zip library refusing an archive our reading takes, an offset needing a ZIP64 field the entry lacks, an emptied archive whose program in front would read as a ZIP64 locator
constexpr short kArchiveBusy = 15;           // another copy of the program holds the archive (its lock) longer than a rewrite or ".bad" rename waits; nothing done
constexpr short kChangedDuringCleaning = 16; // the archive was changed, replaced, moved or deleted by someone else while it was being cleaned; left as they made it
constexpr short kHardLinks = 17;            // the archive has more than one name (hard links), which a rewrite would split; not rewritten
constexpr short kNoSpace = 18;              // the new archive did not fit on the volume, even written alone; nothing changed
constexpr short kTooManyOpenFiles = 19;     // this process may open no more files (EMFILE, ENFILE): the archive was not read or not written; nothing changed
constexpr short kBadNameTaken = 20;         // a damaged archive keeps its name: its ".bad" name is a folder (or another thing a rename cannot replace)
constexpr short kTooLarge = 21;             // a member to extract holds more bytes than the caller allows; no copy written
constexpr short kNotAZip = 110;             // damaged: not a zip archive, or cut short
constexpr short kBadDirectory = 200;        // damaged: the central directory is inconsistent, points outside the file, records overlap, or the zip library sees other members than our reading
constexpr short kBadData = 410;             // damaged: a member's data fails its check (CRC, broken compressed data)

// Why an archive that needed cleaning was not cleaned, as a run reports it; empty for the
// codes that are no such reason (success, nothing selected, damage, a missing archive).
inline const char* notCleanedReason(short code)
{
    switch (code) {
    case kArchiveReadOnly: return "read-only";
    case kWriteFailed: return "write failed";
    case kArchiveUnreadable: return "unreadable";
    case kUnsupportedMethod: return "unsupported method";
    case kEncrypted: return "encrypted";
    case kSplitArchive: return "split archive";
    case kFailed: return "failed";
    case kArchiveBusy: return "busy";
    case kChangedDuringCleaning: return "changed during cleaning";
    case kHardLinks: return "hard links";
    case kNoSpace: return "write failed: no space";
    case kTooManyOpenFiles: return "too many open files";
    case kBadNameTaken: return ".bad name taken";
    default: return "";
    }
}

// What a failure to open or create a file means, for the codes of a read or a write.
inline bool isOutOfFiles(int error) { return error == EMFILE || error == ENFILE; }

inline bool isDamaged(short code) { return code == kNotAZip || code == kBadDirectory || code == kBadData; }

} // namespace zipcode
