// The zip archive component: lists archives and deletes and extracts members. Pruneva
// does no zip work of its own; every archive call goes through here. Listing, selection,
// damage and the rewrite all come from one reading of the archive by our own layout
// reader; libzip unpacks members for Extract once it has seen the same members.
#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

#include <QHash>

#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "components/folderhandle.h"

struct ListedArchive;
namespace engine {
class Engine;
class Owner;
}

class XceedZip : public QObject {
    Q_OBJECT
public:
    explicit XceedZip(QObject* parent = nullptr);
    ~XceedZip() override;

    // Settings keep their values between calls; each caller sets what it needs first.
    QString archivePath;   // full path of the archive
    QString fileSpec;      // "*.*", a member name, or CR-separated items
    QString extractFolder; // where Extract writes
    bool pathOption = false; // no effect: Extract always uses bare names
    bool abortFlag = false; // true asks a running operation to stop
    // List (and the listings read ahead from then on) also reads every member's data and
    // checks it against its CRC: a member that fails makes the listing's code kBadData (or
    // kBadDirectory where its record is not where the directory says), as damage in the
    // directory does. Members that cannot be checked are named by notVerified.
    bool verifyData = false;
    // The double repair: the next Delete also removes every member of this whole name
    // (letter case aside) but the first, in the same rewrite. Delete clears it.
    QString keepOnce;
    // When set, the archive is the entry of this folder that archivePath's last part names,
    // reached through the handle alone (a link there is not followed): the folder's path is
    // never looked up again, so a folder swapped for a link meanwhile leads nowhere. Left
    // empty, the archive is found by archivePath (a link to an archive is followed).
    std::shared_ptr<const files::FolderHandle> archiveFolder;

    // Each returns a code of components/resultcodes.h; 0 is success. A call made from a
    // Listing or Status handler of a running call returns zipcode::kBusy and does nothing.
    // abortFlag stops a call only when it turns true during the call.

    // Every member in the archive's order (fileSpec is not read), from the directory alone.
    // One part of a split archive that holds the directory is listed like any other.
    short List();
    // The names of a List without its events (a cleaning run's own listing, which takes
    // the archive's names whole): the members in the archive's order, and by their index
    // those that the listing draws with pictures for control bytes, with those bytes as
    // the control characters they are. Only the Status of the listing's end is raised.
    struct ListedNames {
        QStringList names;
        QHash<int, QString> shownAs;
    };
    short ListQuietly(ListedNames* listed);
    // Removes the members that fileSpec selects (items ended by CR select by name, letter
    // case aside, and by wildcardMatch; a last item without CR selects the members of
    // that name, letter case aside, and never reads it as a pattern) and the
    // repeats of keepOnce, in one rewrite that copies every kept member's records byte
    // for byte and keeps the archive's comment, any program in front of the first member,
    // mode, owner and times; an emptied archive stays on disk as an empty archive. One
    // part of a split archive gives zipcode::kSplitArchive when something in it is
    // selected, and kNothingSelected otherwise.
    short Delete();
    // Writes the selected members into extractFolder (made when missing) under their bare
    // names; an item naming one member gives the copy the bare name as fileSpec spells it.
    // A copy stops at its member's declared size, whatever the data inflates to: a member
    // that runs past it is damaged (zipcode::kBadData). With largest at 0 or more, a member
    // that passes largest bytes gives zipcode::kTooLarge. Either way no copy is left of it.
    short Extract(short mode, qint64 largest = -1);

    // Delete on the process's engine (components/engine.h): the settings are taken now and
    // keepOnce is cleared, and the call returns at once (after waiting while too many are
    // under way, or while the same archive is being rewritten). done runs later on this
    // object's thread, only inside a call that collects: collectFinished,
    // waitForBackground or a later DeleteInBackground; nothing runs it from the event loop,
    // which the engine only wakes when a result is there. Such a Delete raises no events
    // and is not stopped by abortFlag; its new archive is flushed to disk with those of the
    // other background Deletes (a group, one flush) before it takes the old one's place,
    // and its result is there only once that rename is on disk too.
    void DeleteInBackground(std::function<void(short)> done);
    // For the next DeleteInBackground only, when it starts from the listing the last List
    // replayed (read ahead) and finds the archive still that file: the members to remove,
    // by their places in the archive (ascending), in place of what fileSpec and keepOnce
    // would select there again.
    void setListedSelection(std::vector<size_t> members) { m_listedSelection = std::move(members); }
    // Runs done for every background Delete that has finished.
    void collectFinished();
    // Returns once every background Delete has finished and its done has run.
    void waitForBackground();
    // Background Deletes whose done has not run yet.
    int backgroundCount() const;

    // Reads the listings of these archives (those not read or being read yet) ahead of
    // their List on worker threads, perTask archives to a task, the new archives dealt out
    // to the tasks in turn so that the first few are read side by side: a later
    // List of one of them raises the events of what was read, when the file is still the
    // one that was read (same file, size and times), and reads it anew otherwise. A
    // DeleteInBackground of the archive that such a List listed starts from the same
    // reading: it selects by the names listed and copies from the bytes read, once it has
    // the archive locked and finds it still that file; otherwise it reads it afresh.
    // Given folder (the folder every one of the archives is in), each is read through it
    // without following a link, and a List of it through that same folder (archiveFolder)
    // raises what was read without looking at the file again.
    void prefetchListings(const QStringList& archivePaths, int perTask,
                          std::shared_ptr<const files::FolderHandle> folder = nullptr);
    // Forgets every listing read ahead that no List has taken.
    void dropPrefetched();
    // Work done on the worker thread for each archive whose listing is read ahead, over its
    // member names in the archive's order, for whoever lists it next: readAheadWorkDone
    // gives the result after a List that replayed that listing (null after any other List).
    // Taken by the read-aheads started after it is set. The work sets *keep when a Delete
    // of the archive is to follow: the read-ahead then keeps the archive open and locked
    // for it (where the process has files to spare), and listedHold tells what came of it.
    using ReadAheadWork = std::function<std::shared_ptr<const void>(const std::vector<QString>& names, bool* keep)>;
    void setReadAheadWork(ReadAheadWork work) { m_readAheadWork = std::move(work); }
    const std::shared_ptr<const void>& readAheadWorkDone() const { return m_lastWorkDone; }
    // After a List that replayed a listing read ahead: whether it holds the archive locked
    // for the Delete to follow, found it locked by another writer, or holds nothing.
    enum class Hold { None, Locked, Elsewhere };
    Hold listedHold() const;

    // The file that a List or Delete of archivePath read when it found the archive damaged,
    // once (it is forgotten here): what a ".bad" rename must still find under that name.
    // Unknown when no call found it damaged.
    files::FileIdentity takeDamagedFile(const QString& archivePath);
    // With verifyData, why members of the archive the last List listed were not checked,
    // each reason once ("encrypted", "unsupported method"); empty otherwise.
    const QStringList& notVerified() const { return m_notVerified; }

signals:
    // Raised synchronously inside the calls. Listing once per member; Status for progress.
    void Listing(const QString& FileName, qint64 Size, qint64 PSize, qint64 Processed, int Attr,
                 const QDateTime& FTime, quint32 CRC, short Ratio, short Completion, short Method,
                 bool Encrypted, short ComLen, const QString& Comment);
    // Right after Listing, for a member whose name has control bytes that the listed name
    // draws as pictures (a name that is not UTF-8): the name with those bytes as the control
    // characters they are, for lines that show them escaped.
    void ListingShownAs(const QString& FileName);
    void Status(const QString& FileName, qint64 Size, qint64 PSize, qint64 Processed, int Attr,
                const QDateTime& FTime, quint32 CRC, short Ratio, short Completion, short Method,
                bool Encrypted, short ComLen, const QString& Comment);

private:
    short list(ListedNames* quietly);
    // The process's engine (its threads, the rewrites' budget and commit), held from the
    // first call that needs it; this object's place in it for its background Deletes.
    std::shared_ptr<engine::Engine> m_engine;
    std::unique_ptr<engine::Owner> m_owner;
    void useEngine();
    struct Prefetch;
    std::unique_ptr<Prefetch> m_prefetch;
    // The listing the last List replayed from what was read ahead, for a Delete of the
    // same archive that follows it.
    std::shared_ptr<const ListedArchive> m_lastListing;
    QString m_lastListingPath;
    std::optional<std::vector<size_t>> m_listedSelection;
    // Listings read ahead and done with, and their work's results: let go of on a worker.
    std::vector<std::shared_ptr<const void>> m_spent;
    void spend(std::shared_ptr<const ListedArchive> listing);
    void letGoOfLastListing();
    ReadAheadWork m_readAheadWork;
    std::shared_ptr<const void> m_lastWorkDone;
    bool m_busy = false;
    QStringList m_notVerified;
    void noteDamagedFile(const QString& archivePath, short code, const files::FileIdentity& identity);
    std::mutex m_damagedLock;
    QHash<QString, files::FileIdentity> m_damaged;
};
