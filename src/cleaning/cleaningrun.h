// A cleaning run: the tree it was given, its purge patterns, its log and counters, and
// every decision it makes on the way; whoever shows the run watches it through RunView.
#pragma once

#include <QFile>
#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <ctime>
#include <memory>
#include <vector>

#include "components/folderhandle.h"
#include "components/xceedzip.h"

#include "cleaning/patternset.h"
#include "cleaning/report.h"
#include "cleaning/treeguard.h"
#include "state/shared.h"

class DiskInfo;
class QTemporaryDir;
struct PreparedScan;

// What stopped a run before its end.
enum class StopCause { None, Abort, Escape, Exit, CloseBox, Signal };

// What a run tells the one who shows it, in the order it happens. Every hook is called
// on the run's thread; none decides anything for the run.
class RunView {
public:
    virtual ~RunView() = default;
    // The walk came to folder (a path ending with "/"); the run stops descending when a
    // stop arrives during this hook.
    virtual void folderEntered(const QString& /*folder*/) {}
    // The pass of folder starts over these archives (names, taken when it entered).
    virtual void passStarted(const QString& /*folder*/, const QStringList& /*archives*/) {}
    // An interactive run found no purge list at the start of a pass: the folder is skipped.
    virtual void purgeListMissing() {}
    // Archive number index of the pass (its name as listed, its path) is in hand.
    virtual void archiveInHand(int /*index*/, const QString& /*name*/, const QString& /*path*/) {}
    // The listing of the archive in hand starts and ends; the zip component raises its
    // Listing events in between.
    virtual void listingStarted() {}
    virtual void listingEnded(short /*code*/) {}
    // markBadZip and fixDoubleZip have decided: path is damaged, or double.
    virtual void damaged(const QString& /*path*/) {}
    virtual void doubled(const QString& /*path*/) {}
    // The members up to row (of the archive's members in list order) have been compared:
    // member by member, or, for members compared where their listing was read ahead, at
    // each match and at the last member.
    virtual void memberExamined(int /*row*/) {}
    // These rows (ascending) leave the archive with its rewrite.
    virtual void membersGoing(const QList<int>& /*rows*/) {}
    // The archive in hand is done: counted when the pass finished it, not when a stop
    // ended it.
    virtual void archiveDone(int /*index*/, bool /*counted*/) {}
    virtual void passEnded() {}
    // A log line: written to the log with changes on, only told with changes off.
    virtual void logLine(const QString& /*line*/) {}
    virtual void logWriteFailed(const QString& /*line*/, const QString& /*why*/) {}
    // With changes off: path would lose these members (and the repeats of a double), by
    // their own names.
    virtual void wouldChange(const QString& /*path*/, const QStringList& /*members*/) {}
    virtual void notCleaned(const QString& /*path*/, const QString& /*reason*/) {}
    // A verifying run could not check members of path, for these reasons ("encrypted",
    // "unsupported method", joined by ", "); the archive is not damaged for that.
    virtual void notVerified(const QString& /*path*/, const QString& /*reasons*/) {}
    // A counter changed.
    virtual void countersChanged() {}
    // The run lets the events waiting be handled (a stop can arrive here).
    virtual void runYield() {}
};

class CleaningRun {
public:
    struct Settings {
        bool changes = true;      // false: nothing on disk changes; the view is told what would
        bool interactive = true;  // an interactive run tests for its purge list at each pass
        QString purgeListPath;    // the purge list whose presence an interactive pass tests
        // One ArchiveRecord per archive met, for whoever compares one run with another; a
        // run over a whole collection keeps none, so its memory does not grow with it.
        bool keepRecords = false;
        // Every member's data is read and checked against its CRC as the archive is
        // listed: a member that fails makes the archive damaged, as damage in its
        // directory does.
        bool verify = false;
        // Where each archive's outcome and each folder not entered is written as it is
        // decided (the run's own report), or none.
        report::Writer* report = nullptr;
    };

    // What the run did with one archive (one entry per archive taken, in the order met).
    struct ArchiveRecord {
        QString path;
        bool damaged = false;
        bool doubled = false;
        QString notCleaned;     // the reason; empty when nothing was left undone
        QStringList going;      // members (lower-cased, as listed) that went or would go
        bool changed = false;   // the rewrite succeeded (or would)
    };

    CleaningRun(XceedZip& zip, DiskInfo& disk, RunView& view);
    ~CleaningRun();
    CleaningRun(const CleaningRun&) = delete;
    CleaningRun& operator=(const CleaningRun&) = delete;

    // Starts a run over root (a folder path ending with "/") with the purge list's lines
    // from slot 1 up to the first empty one; resets everything a run owns.
    void begin(const QString& root, const QStringList& purgeLines, const Settings& settings);
    // The log the run writes its lines into; begin does not open it.
    QFile& log() { return m_log; }
    bool openLog(const QString& path);

    // The steps of a run, each deciding and telling the view.
    // The walk: folder, then its sub-folders (each ending with "/"), as taken on entry. The
    // folder's path is followed once, here; every folder below is opened through its
    // parent's handle and everything inside it is done through its own, so a folder or an
    // archive swapped for a link meanwhile leads nowhere.
    void walkFolder(const QString& folder);
    // The pass of one folder: its archives taken once, as values, on entry.
    void cleanFolder(const QString& folder);
    // Lists and checks the archive at path: false when it is damaged, or not to be scanned
    // now (its members are not scanned). During a pass the archive is reached through the
    // pass's folder.
    bool checkArchive(const QString& path);
    void markBadZip(const QString& path);
    void fixDoubleZip(const QString& path);
    // Waits for the rewrites still under way; each is put in place (and counted) or removed.
    void waitForRewrites();
    // Runs the outcome of the rewrites that have finished.
    void collectRewrites();
    // The run's side of a finished rewrite of path that was to remove going (by the members'
    // own names).
    void rewriteFinished(const QString& path, short code, const QStringList& going);

    // The one stop: the first cause is kept; the walk and the pass notice at their next checkpoint.
    void stop(StopCause cause);
    StopCause stopCause() const { return m_stopCause; }
    bool isStopped() const { return m_stopCause != StopCause::None; }
    bool isRunning() const { return m_running; }
    // Whether a run was begun at all.
    bool wasBegun() const { return m_begun; }
    void finish();

    // Records that path needed cleaning and was not cleaned, once per run.
    void noteNotCleaned(const QString& path, const QString& reason);
    void noteNotCleaned(const QString& path, short code);
    // The short reason for a component result code; empty for a code that is no failure
    // to clean (success, nothing selected, aborted, damaged: the damage has its own road).
    static QString notCleanedReason(short code);
    void writeLogLine(const QString& line);

    // 0 done, 2 stopped, 4 not all cleaned (a log line lost counts as not cleaned).
    int exitStatus() const;
    // "N archive(s) processed, D damaged, B double, M member(s) deleted, C not cleaned".
    QString summary() const;

    const QString& root() const { return m_root; }
    const state::Counter& zipsProcessed() const { return m_zipsProcessed; }
    const state::Counter& badZips() const { return m_badZips; }
    const state::Counter& doubleZips() const { return m_doubleZips; }
    // Lets a pass go on from a count carried over.
    void setCounts(qint64 processed, qint64 bad, qint64 doubled);
    int membersDeleted() const { return m_membersDeleted; }
    int notCleanedCount() const { return int(m_notCleaned.size()); }
    const QStringList& notCleanedPaths() const { return m_notCleaned; }
    bool logWriteFailed() const { return m_logWriteFailed; }
    const QList<ArchiveRecord>& records() const { return m_records; }
    // Archives whose rewrite succeeded (with changes off: would succeed).
    int changedCount() const { return m_changedCount; }
    // The counts of the report's last line (its status and dryRun are the caller's).
    report::Totals reportTotals() const;
    // The members of the archive in hand, lower-cased, in the list's order.
    const QStringList& members() const { return m_members; }
    const struct timespec& startTime() const { return m_start; }

private:
    using Folder = std::shared_ptr<const files::FolderHandle>;
    enum class ScanEnd { AllDone, Stopped };
    // The walk of folder, held open as handle (null: it could not be opened, for openError).
    void walkInto(const QString& folder, const std::shared_ptr<files::FolderHandle>& handle, int openError);
    // The pass of folder, held open as handle, over its listing.
    void passOver(const QString& folder, const Folder& handle, const std::vector<files::FolderHandle::Entry>& entries);
    // Why a folder listed by the walk was not walked, as openChild's errno says.
    void noteFolderNotWalked(const QString& folder, int openError);
    // Takes archive number index of the pass; false when another writer held it and it
    // waits for the pass's end (again: that second try, after the run's one wait).
    bool takeArchive(int index, const QString& name, const QString& path, bool again);
    // The end of the pass's turn on archive index, counted unless a stop cut it short.
    bool archiveTaken(int index);
    // Whether someone else holds the archive in hand, which is about to change, locked: it
    // then waits for the pass's end (m_heldElsewhere).
    bool heldElsewhere(const QString& path);
    ScanEnd scanMembers(PurgeMatches& found);
    void rewrite(const QString& path, const PurgeMatches& found);
    // What the report needs of a rewrite that it learns only when the rewrite has finished.
    struct Pending {
        bool doubled = false;
        qint64 bytesBefore = -1;
        qint64 bytesAfter = -1; // with changes off: the size of the rewritten copy
    };
    void predictRewrite(const QString& path, const QStringList& going, const QString& fileSpec, const QString& keepOnce,
                        Pending pending);
    // The steps that touch an archive, through folder, the one it was found in (null: by path).
    // logged: the check found the damage (a log line goes with it), not the rewrite.
    void markBadZip(const QString& path, const Folder& folder, bool logged);
    // pending.doubled: the rewrite was to take out a double archive's repeated descriptions too.
    void rewriteFinished(const QString& path, short code, const QStringList& going, const Folder& folder,
                         const Pending& pending);
    // The reason noted for path (empty: none, or noted before).
    QString noteNotCleaned(const QString& path, short code, const Folder& folder);
    // Notes path as not cleaned for reason; false when it was noted before.
    bool noteLeft(const QString& path, const QString& reason);
    // The members of the archive in hand at these rows, by their own names.
    QStringList ownNames(const QList<int>& rows) const;
    // The report's side: whether one is written, and the size of an archive now (-1: unknown).
    bool reporting() const { return m_settings.report && m_running; }
    // Whether the members that go are named in a line (the dry run's, the report's): only
    // then are they looked up by their own names.
    bool namesMembers() const { return !m_settings.changes || reporting(); }
    qint64 sizeOf(const QString& path, const Folder& folder) const;
    void reportArchive(const QString& path, report::ArchiveOutcome::What what, const QString& reason,
                       const QStringList& deleted, qint64 before, qint64 after);
    ArchiveRecord& record(const QString& path);
    void countersChanged() { m_view.countersChanged(); }

    XceedZip& m_zip;
    DiskInfo& m_disk;
    RunView& m_view;

    Settings m_settings;
    QString m_root;
    TreeGuard m_guard;
    PatternSet m_patterns;
    QFile m_log;
    state::Counter m_zipsProcessed;
    state::Counter m_badZips;
    state::Counter m_doubleZips;
    int m_membersDeleted = 0;
    QStringList m_notCleaned; // paths, in the order met
    QSet<QString> m_notCleanedSet;
    bool m_logWriteFailed = false;
    StopCause m_stopCause = StopCause::None;
    bool m_running = false;
    bool m_begun = false;
    struct timespec m_start {};
    QList<ArchiveRecord> m_records;
    ArchiveRecord m_unkeptRecord; // what record() gives when the run keeps none
    int m_changedCount = 0;
    QHash<QString, int> m_recordIndex;
    std::unique_ptr<QTemporaryDir> m_scratch; // where a run with changes off rewrites its copies

    // The folder of the pass under way, held open; null between passes.
    Folder m_folder;
    // The archive in hand: its members lower-cased in the list's order, and by their own
    // names in the archive's order.
    QStringList m_members;
    QStringList m_listed;
    QHash<int, QString> m_shownAs; // by archive index: names whose control bytes the listing drew as pictures
    XceedZip::ListedNames m_listedNow; // what the component listed of it, as values
    std::shared_ptr<const PreparedScan> m_prepared; // its scan made ahead, or null
    bool m_repairPending = false;
    bool m_secondTry = false;     // the archive in hand was held elsewhere at its turn
    bool m_heldElsewhere = false; // and is now, at its turn
    int m_passDriveKind = 0;
};
