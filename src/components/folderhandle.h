// A folder held open while the program works in it: every step inside it (list, open an
// archive, the rewrite's temporary file, rename, the ".bad" rename, leftovers) goes through
// the handle, so a folder swapped for a link, or a name swapped after its check, is never
// followed by name a second time.
#pragma once

#include <QByteArray>

#include <sys/stat.h>
#include <sys/types.h>

#include <ctime>
#include <functional>
#include <memory>
#include <vector>

namespace files {

// The file a check read: the same file (device, inode), not grown, shrunk, written or
// given other times since (a writer can put the old modification time back; the change
// time it cannot).
struct FileIdentity {
    bool known = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec mtime {};
    struct timespec ctime {};
    static FileIdentity of(const struct stat& st);
    // True when st is that file unchanged; true as well when nothing is known.
    bool matches(const struct stat& st) const;
};

// Takes an advisory lock (flock) on the open file, shared by every copy of the program and
// every user of a shared tree, waiting at most waitMs for another holder to let go, and
// never longer than what is left of the wait budget, when one is set.
bool lockExclusive(int fd, int waitMs);
// How long a rewrite or a ".bad" rename waits for another copy of the program to finish
// with the same archive before it calls the archive busy.
constexpr int kArchiveLockWaitMs = 2000;
// The time all waits for locks may take together, from now on, on every thread (a run sets
// it, so that anyone able to read archives cannot hold it up by locking them); negative:
// no such bound, each wait is its own.
void setLockWaitBudget(int ms);

class FolderHandle {
public:
    struct Entry {
        QByteArray name;
        unsigned char type; // DT_REG, DT_DIR, DT_LNK, ...; never DT_UNKNOWN (looked up without following)
    };

    ~FolderHandle();
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;

    // The top of a tree, by its path (links in it followed, as the user gave it); the tree's
    // device is this folder's. Null when it is no folder or cannot be opened.
    static std::shared_ptr<FolderHandle> openTop(const QByteArray& path);
    // The folder that holds path (its last part in *name), for callers that have a path and
    // nothing else: the folder part is followed once, here, and never again.
    static std::shared_ptr<FolderHandle> openContaining(const QByteArray& path, QByteArray* name);
    // A sub-folder: opened relative to this one without following a link, on the tree's
    // device, and whose ".." is this very folder. Null otherwise (errno says why: ELOOP or
    // ENOTDIR for a link, EXDEV for another device, ESTALE when it moved away meanwhile).
    std::shared_ptr<FolderHandle> openChild(const QByteArray& name) const;

    int fd() const { return m_fd; }
    // The path it was opened by, for messages and lists only: never opened again.
    const QByteArray& path() const { return m_path; }
    dev_t treeDevice() const { return m_treeDevice; }
    // path() joined with name.
    QByteArray pathOf(const QByteArray& name) const;

    // Every entry but "." and ".." in the file system's own order; false when unreadable.
    bool list(std::vector<Entry>* entries) const;
    // Opens a regular file for reading without following a link (and without blocking on a
    // pipe); -1 with errno otherwise (ELOOP for a link, EINVAL for anything not a regular
    // file). *st gets what fstat says. blocking false leaves reads non-blocking as well,
    // which a regular file's reads do not heed.
    int openArchive(const QByteArray& name, struct stat* st, bool blocking = true) const;
    // Whether name still is the open file fd, looked up without following a link.
    bool stillNames(const QByteArray& name, int fd) const;
    // The same for an open file whose fstat gave open.
    bool stillNames(const QByteArray& name, const struct stat& open) const;
    // Whether someone else holds the lock of the regular file name (waiting at most waitMs
    // for them to let go); false as well when it cannot be opened.
    bool heldByAnother(const QByteArray& name, int waitMs) const;
    // A new hidden temporary file of the program's own pattern, of mode (less the mask), locked (flock)
    // through the open file: a copy of the program that removes leftovers passes over it
    // while some descriptor of that open file lives. Its name is made from its device and
    // inode, which is how a leftover is told from a file of the same pattern that is not
    // ours (where the file system cannot make a file before its name, the name is one of
    // chance, and a leftover of it stays). -1 with errno. *made (when given) gets what the
    // new file's fstat says.
    int createTemporary(QByteArray* name, struct stat* made = nullptr, mode_t mode = 0600) const;
    // renameat within this folder: to is replaced atomically (a link at to is replaced
    // itself, never followed).
    bool rename(const QByteArray& from, const QByteArray& to) const;
    bool remove(const QByteArray& name) const;
    // fsync of the folder, so renames done in it survive a power cut.
    bool sync() const;

    // Gives the damaged archive name the suffix ".bad" by one rename, replacing an older
    // file of that name (read-only or not; a link of that name is replaced, not followed),
    // only while name is still the file checked describes and no other copy of the program
    // is writing it (waiting at most waitMs for its lock). Returns a code of resultcodes.h:
    // kSuccess, kArchiveMissing (gone: another copy took it), kArchiveBusy,
    // kChangedDuringCleaning (a link or another file in its place), kBadNameTaken (a folder
    // holds the ".bad" name), kTooManyOpenFiles, kWriteFailed.
    short renameToBad(const QByteArray& name, const FileIdentity& checked, int waitMs = kArchiveLockWaitMs) const;
    // Removes the temporary files that rewrites killed before their end left here (named by
    // their own device and inode), when they are older than olderThan and no live rewrite
    // holds them (another copy of the program
    // may be at work in the same folder). Returns how many went.
    int removeLeftovers(const struct timespec& olderThan) const;
    // The same, from a listing of this folder already in hand (a walk lists each folder once).
    int removeLeftovers(const std::vector<Entry>& entries, const struct timespec& olderThan) const;

    // Whether name is one of the rewrite's temporary files.
    static bool isTemporaryName(const char* name);

private:
    int createTemporaryNow(QByteArray* name, struct stat* made, mode_t mode) const;
    FolderHandle(int fd, QByteArray path, dev_t treeDevice);
    int m_fd;
    QByteArray m_path;
    dev_t m_treeDevice;
};

// Points where a test can stop the program to change files under it, so that a race is
// played out in a set order. The hook runs on the thread that reaches the point.
enum class PausePoint {
    BeforeArchiveOpen,  // a rewrite is about to open the archive (or take the one its listing holds)
    BeforeCommit,       // the new archive is written and flushed; its check and rename follow
    BeforeBadRename,    // a ".bad" rename is about to check the archive
    BeforeRetryAlone,   // a background rewrite found no room and waits to try again alone
    TemporaryNamed,     // a new archive's file has just been given its hidden name
};
using PauseHook = std::function<void(PausePoint, const QByteArray& name)>;
void setPauseHook(PauseHook hook);
void pauseAt(PausePoint point, const QByteArray& name);

} // namespace files
