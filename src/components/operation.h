// The rewrite operation: one call of the zip component (a listing, a Delete's rewrite and
// commit, an Extract) from one reading of the archive by our own layout reader.
#pragma once

#include <QString>
#include <QStringList>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "components/folderhandle.h"
#include "components/libzipglue.h"
#include "components/resultcodes.h"
#include "components/xceedzip.h"
#include "components/ziplayout.h"

struct ListedMember {
    QString name;
    qint64 size = 0;
    qint64 packed = 0;
    int attr = 0;
    // The DOS date and time as the directory holds them: made a time only when an event
    // shows it (the conversion waits on the time zone's one lock, which every reader shares).
    quint16 dosDate = 0;
    quint16 dosTime = 0;
    quint32 crc = 0;
    short ratio = 0;
    short method = 0;
    bool encrypted = false;
    short commentLength = 0;
    QString comment;
    // The name with its control bytes as the control characters they are, for a name that
    // is listed with them drawn as pictures (code page 437); empty for every other name.
    QString shownName;
};

// The archive a listing read ahead keeps open, locked, for the rewrite that follows it
// (the read-ahead's work found members to take out): the rewrite starts from that very
// file without opening it again, and whoever asks learns from the lock whether another
// writer holds the archive. The descriptor goes to the one rewrite that takes it, or is
// closed with the listing.
struct HeldArchive {
    std::atomic<int> fd {-1};
    bool elsewhere = false; // the lock was refused: another writer holds the archive (fd is -1)
    HeldArchive() = default;
    HeldArchive(const HeldArchive&) = delete;
    HeldArchive& operator=(const HeldArchive&) = delete;
    ~HeldArchive() { release(); }
    int take() { return fd.exchange(-1); }
    // Lets go of the archive now, if no rewrite took it.
    void release()
    {
        const int left = take();
        if (left >= 0) ::close(left);
    }
};

// An archive's listing as a worker read it ahead of its List call, and the file it read:
// its identity and, for an archive read whole, its bytes, from which a rewrite of the
// same file works without reading it again.
struct ListedArchive {
    short code = zipcode::kSuccess;
    std::vector<ListedMember> members;
    struct stat identity {};
    std::shared_ptr<const ziplayout::ArchiveSource> bytes;
    QStringList notVerified; // with verifyData: why members were not checked
    std::shared_ptr<HeldArchive> held; // null when the listing keeps nothing open
};

namespace zipop {

using libzipglue::LibzipView;
using libzipglue::ZipPtr;

struct Selection {
    std::vector<size_t> members; // archive order
    QString spelledName;         // set when fileSpec is one item naming members literally
};

struct FdClose {
    int fd = -1;
    ~FdClose()
    {
        if (fd >= 0) ::close(fd);
    }
};

// One call of the component: a snapshot of the settings, the archive's real path and
// state, and the progress and abort bookkeeping.
class Operation {
public:
    // quiet: a call on a worker thread, which raises no events and is not stopped by the
    // abort flag (a run waits for such calls instead). archivePath: the archive of the call
    // in place of the component's, reached through folder when one is given.
    explicit Operation(XceedZip& zip, bool quiet = false, const QString* archivePath = nullptr,
                       std::shared_ptr<const files::FolderHandle> folder = nullptr)
        : m_zip(zip),
          m_quiet(quiet),
          m_archivePath(archivePath ? *archivePath : zip.archivePath),
          m_fileSpec(zip.fileSpec),
          m_extractFolder(zip.extractFolder),
          m_keepOnce(zip.keepOnce),
          m_verify(zip.verifyData),
          m_abortArmed(!zip.abortFlag),
          m_folder(archivePath ? std::move(folder) : zip.archiveFolder)
    {
        zip_error_init(&m_view.error);
    }
    // A listing read ahead on a worker: nothing of the component's settings but these.
    struct ReadAhead {
        bool verify = false;
    };
    Operation(XceedZip& zip, ReadAhead readAhead, const QString& archivePath,
              std::shared_ptr<const files::FolderHandle> folder)
        : m_zip(zip),
          m_quiet(true),
          m_archivePath(archivePath),
          m_verify(readAhead.verify),
          m_abortArmed(false),
          m_folder(std::move(folder))
    {
        zip_error_init(&m_view.error);
    }
    ~Operation()
    {
        // A new archive never committed does not stay behind.
        if (!m_temporaryName.isEmpty() && m_folder) m_folder->remove(m_temporaryName);
        zip_error_fini(&m_view.error);
        if (m_replaced >= 0) ::close(m_replaced);
    }
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

    // Reads every member's listing, without events.
    short readListing(ListedArchive* out);
    // After readListing: keeps the archive open in out->held, locked when no other writer
    // holds it (and then out->held says so, and keeps nothing).
    void holdArchive(ListedArchive* out);
    // Raises the events of a listing, read now or (prefetched) read before; given quietly,
    // gives the names there instead, with only the Status of its end.
    short list(const ListedArchive* prefetched = nullptr, QStringList* notVerified = nullptr,
               XceedZip::ListedNames* quietly = nullptr);
    short remove();
    // A Delete of the archive that this listing read: when the locked archive is still
    // that very file, its records are copied from the bytes already read.
    void useListing(std::shared_ptr<const ListedArchive> listed) { m_listed = std::move(listed); }
    // With useListing: the members that go, chosen from that listing (archive order), taken
    // when the archive is still the file it listed.
    void useSelection(std::vector<size_t> members) { m_listedSelection = std::move(members); }
    // Lets go of the archive the call read: a replaced archive's space is free only then.
    void closeArchive();
    // A remove that wrote its new archive stops there, the archive still locked and the
    // temporary file beside it: the caller flushes it (alone or with others) and commits it.
    void deferCommit() { m_deferCommit = true; }
    // A commit that renames keeps the replaced archive open for takeReplaced to hand over,
    // in place of closing it itself.
    void keepReplacedOpen() { m_keepReplaced = true; }
    int takeReplaced() { return std::exchange(m_replaced, -1); }
    // Whether the new archive waits, written and still open and locked, for its flush and
    // commit.
    bool isWritten() const { return m_written; }
    // The bytes the new archive holds.
    quint64 writtenSize() const { return m_writtenSize; }
    // The folder the new archive waits in (its file system is flushed through it).
    const files::FolderHandle& folder() const { return *m_folder; }
    // The file system the new archive was made on; false when not known.
    bool madeOn(dev_t* device) const
    {
        *device = m_made.st_dev;
        return m_made.st_ino != 0;
    }
    // Flushes the new archive alone (its own fdatasync); a code of resultcodes.h.
    short flush();
    // Puts the written archive in place once flushed (flushed is the flush's code): checked
    // unchanged, then renamed; on any failure the temporary file goes. The archive is let go
    // of either way.
    short commit(short flushed);
    // The folder the archive was renamed in, when a rewrite renamed one; null otherwise.
    std::shared_ptr<const files::FolderHandle> renamedIn() const { return m_renamed ? m_folder : nullptr; }
    // The file the call read last (for the ".bad" rename of an archive found damaged).
    files::FileIdentity identity() const { return m_before.st_ino != 0 ? files::FileIdentity::of(m_before) : files::FileIdentity(); }
    // Whether the archive is still the very file that identity describes.
    bool isSameFile(const struct stat& identity);
    // largest: no copy may pass this many bytes (below 0: no bound but the member's own size).
    short extract(qint64 largest);

private:
    // The flag stops a call only by turning true during it: a call that starts with the
    // flag already set (as it stays after an aborted run) runs until the flag is cleared
    // and set again.
    bool abortRequested()
    {
        if (m_quiet) return false;
        if (!m_zip.abortFlag) {
            m_abortArmed = true;
            return false;
        }
        return m_abortArmed;
    }

    void status(const QString& name, short completion, qint64 processed = 0)
    {
        if (m_quiet || completion <= m_lastCompletion) return;
        m_lastCompletion = completion;
        emit m_zip.Status(name, 0, 0, processed, 0, QDateTime(), 0, 0, completion, 0, false, 0, QString());
    }

    short resolveArchive();
    short readArchive(ziplayout::Depth depth, bool forRewrite);
    short openLibzip(ZipPtr* archive);
    short openView(ZipPtr* archive);
    short checkWritable() const;
    std::vector<QString> memberNames() const;
    Selection select(const std::vector<QString>& names, bool forExtract) const;
    void selectRepeats(const std::vector<QString>& names, Selection* selection) const;
    short rewrite(const ziplayout::Layout& layout, const std::vector<bool>& keep);
    short extractMember(zip_t* archive, zip_uint64_t index, const QString& name, const QString& target,
                        std::vector<char>& buffer, qint64* done, qint64 total, qint64 largest);
    short resolveForRewrite();
    short openLocked(int* fd, struct stat* locked);
    bool listedIsThisFile(const struct stat& st) const;
    short giveAttributes(int fd) const;

    XceedZip& m_zip;
    const bool m_quiet;
    const QString m_archivePath;
    const QString m_fileSpec;
    const QString m_extractFolder;
    const QString m_keepOnce;
    const bool m_verify;
    bool m_abortArmed;
    short m_lastCompletion = -1;
    QByteArray m_target; // the archive's real path, links resolved
    struct stat m_before {};
    FdClose m_file;      // the archive, open for reading while the call lasts
    std::shared_ptr<const ziplayout::ArchiveSource> m_source;
    std::shared_ptr<const ListedArchive> m_listed;
    std::optional<std::vector<size_t>> m_listedSelection;
    bool m_readListedFile = false; // the archive read is the very file m_listed listed
    LibzipView m_view;
    // The one reading of the archive that listing, selection, damage and the rewrite use.
    ziplayout::Layout m_layout;
    // Where a rewrite reaches the archive: its folder, held open, and its name in it.
    std::shared_ptr<const files::FolderHandle> m_folder;
    QByteArray m_name;
    bool m_deferCommit = false;
    bool m_renamed = false;
    bool m_keepReplaced = false;
    int m_replaced = -1; // the replaced archive, kept open for takeReplaced
    // The new archive between its writing and its commit.
    QByteArray m_temporaryName;
    struct stat m_made {}; // the new archive as made (no inode: not known)
    FdClose m_temporaryLock; // the new archive's lock, held from its creation to its rename or removal
    bool m_written = false;
    quint64 m_writtenSize = 0;
};

} // namespace zipop
