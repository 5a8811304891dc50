// The one engine of the process: every worker thread of the zip component (the listings'
// read-ahead and the background rewrites' writers), the budget of files the rewrites
// keep open, and the one commit of their new archives.
//
// Protocol. Every field below is guarded by the engine's one mutex, m_lock, owners'
// fields included; the only work done with it held is bookkeeping.
// - An owner (one per XceedZip) submits a rewrite from its own thread (admit, then
//   enqueue). admit waits while the owner's archive is being rewritten already or the
//   budget is spent; it returns as soon as a result has arrived for the owner, so that
//   the owner can take it first.
// - A writer (one of m_writers threads) takes a queued rewrite that no retry holds back and
//   whose folder has fewer than kWritersPerFolder writers, and calls write() without the
//   lock. A writer waits on nothing but the queue.
// - The committer (one thread) is the only one that flushes, checks and renames. It takes
//   the written rewrites as one group when the writers have nothing more in hand, when a
//   group is full, when an owner waits for its results or a retry is due, and commits it
//   in one sequential function: one syncfs per file system (each new archive's own
//   fdatasync where that fails, and from then on for every rewrite begun before), the
//   identity check and rename of each, one syncfs of the renames per file system. The
//   checks and renames of a group's folders are shared out
//   among the committer and its few helpers (m_helpers), a folder's to one of them: a helper
//   waits on nothing but the committer's handing out of a group's folders, and the committer
//   for nothing but those folders' renames. A rewrite that found no room is held back; once no writer is
//   at work and no written rewrite waits (their replaced archives' room is free again),
//   the committer itself tries it again, alone, one after the other, while the writers
//   take nothing new. The committer waits on nothing but the writers' own writes ending.
// - A result reaches its owner through the owner's finished queue, in the order the
//   rewrites ended; the owner's wake() is called (from the engine thread that ended it) when
//   the result is the only one in that queue, so that an owner waiting in its event loop
//   takes it: an owner that takes a result takes every one queued (takeFinished until none).
//   The owner runs the done functions on its own thread, never the engine.
// - The replaced archives of a group's commit are closed by the readers, side by side
//   (a close that frees the old file can wait for the disk); a retry alone waits for those
//   closes first, as only they free the old files' room. A close waits on nothing.
// No thread of the engine ever waits for a condition that only another job of the engine
// can make true, so no set of jobs can hold every thread.
#pragma once

#include <QByteArray>
#include <QThreadPool>

#include <sys/types.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace files {
class FolderHandle;
}

namespace engine {

// One archive's rewrite as the engine carries it: written by a writer, then (when it waits
// for its commit) flushed, checked and renamed by the committer. Codes are those of
// components/resultcodes.h.
class Rewrite {
public:
    virtual ~Rewrite() = default;
    // Reads the archive and writes its new copy; the code says what came of it.
    virtual short write() = 0;
    // After write() gave success: whether a new archive waits for its commit (otherwise
    // the archive needed no new copy and the rewrite is over).
    virtual bool waitsForCommit() const = 0;
    // Lets go of the archive read (its descriptors and bytes).
    virtual void letGo() = 0;
    // The new archive's bytes.
    virtual quint64 writtenSize() const = 0;
    // The folder the new archive waits in.
    virtual int folderFd() const = 0;
    // The file system the new archive (and so its folder) is on; false when not known.
    virtual bool madeOn(dev_t* device) const = 0;
    // Flushes the new archive alone.
    virtual short flushAlone() = 0;
    // Checks the archive unchanged and renames the new one over it (flushed: the flush's
    // code); lets go of the archive either way.
    virtual short commit(short flushed) = 0;
    // The folder a successful commit renamed in.
    virtual std::shared_ptr<const files::FolderHandle> renamedIn() const = 0;
    // After a successful commit: the replaced archive, still open, for the engine to close
    // (-1: none). Its last close frees the old file, which can wait for the disk (a volume
    // that discards freed blocks does it then).
    virtual int takeReplaced() = 0;
};

using Done = std::pair<std::function<void(short)>, short>;

class Engine;

// What the engine keeps for one owner; its fields belong to the engine's lock.
class Owner {
public:
    // Both set by the owner before its first rewrite and only read afterwards.
    // Called on an engine thread, with the engine's lock held, after a result was queued
    // for this owner: it must not call the engine.
    std::function<void()> wake;
    // Called on an engine thread with each rewrite's code, before it is queued.
    std::function<void(const Rewrite&, short)> noted;

private:
    friend class Engine;
    std::deque<Done> m_finished;
    std::vector<QByteArray> m_targets; // archives of this owner under way (real paths)
    int m_inFlight = 0;
};

class Engine {
public:
    // The process's engine, made when first asked for; it ends with its last holder.
    static std::shared_ptr<Engine> instance();
    // Waits for the replaced archives handed over to be closed, if the process has an
    // engine: the readers close them side by side, where the process's own end would close
    // what is left one by one (a close that frees the old file can wait for the disk).
    static void settleBeforeExit();
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Waits until a rewrite of target (the archive's real path) may be submitted for owner;
    // false when a result of owner's arrived first (take it, then ask again).
    bool admit(Owner& owner, const QByteArray& target);
    // Hands the rewrite to the writers; admit gave true for the same target just before.
    void enqueue(Owner& owner, std::unique_ptr<Rewrite> rewrite, const QByteArray& target,
                 const QByteArray& folderKey, const QByteArray& pauseName, std::function<void(short)> done);
    // The owner's next result, if any.
    std::optional<Done> takeFinished(Owner& owner);
    // Waits until owner has a result or nothing under way; false when nothing is under way
    // and no result waits.
    bool waitForResult(Owner& owner);
    // The owner's rewrites whose result it has not taken yet.
    int pending(const Owner& owner) const;

    // Runs task on a read-ahead worker. A task must not wait for another task.
    void readAhead(std::function<void()> task);
    // How many read-ahead workers there are.
    int readers() const { return m_readers.maxThreadCount(); }
    // Lets up to count read-ahead workers run (a verifying run's listings unpack every
    // member), as far as the files this process may still open allow; never fewer.
    void wantReaders(int count);
    // Whether this process may open files enough for worker threads beside the caller's own
    // work (a thread takes one as it starts, a rewrite two or three): told once, at the first
    // need. Without, listings are not read ahead and rewrites run on the caller's thread.
    static bool threadsAffordable();
    // Whether this process may keep open, besides, an archive for each listing read ahead
    // (told once, at the first need).
    static bool holdsAffordable();

private:
    struct Job;
    using JobPtr = std::shared_ptr<Job>;
    struct Renames;
    Engine();
    void writerLoop();
    void committerLoop();
    bool groupDue() const;
    JobPtr takeDispatchable();
    void afterWrite(const JobPtr& job, short code);
    void commitGroup(std::vector<JobPtr>& group);
    bool syncSystem(int fd, dev_t device);
    // The committer's own: what m_failedUpTo holds for device (0 until a flush of it fails).
    quint64& failedUpTo(dev_t device);
    void helperLoop();
    void renameShared(Renames& renames);
    void retryAlone(const JobPtr& job);
    // Closes the replaced archives on the readers, side by side; waitForCloses returns once
    // every one handed over is closed (their room is free then).
    void closeReplaced(std::vector<int> fds);
    void waitForCloses();
    void finish(const JobPtr& job, short code);

    mutable std::mutex m_lock;
    std::condition_variable m_forWriters;
    std::condition_variable m_forCommitter;
    std::condition_variable m_forOwners;
    std::condition_variable m_forHelpers;
    std::condition_variable m_forRenames;
    Renames* m_renames = nullptr;               // the group's folders handed out, while they are
    std::deque<JobPtr> m_queue;                 // waiting for a writer
    std::vector<std::pair<QByteArray, int>> m_writingIn; // writers at work, by folder
    int m_running = 0;                          // writers at work
    std::vector<JobPtr> m_written;              // the group being gathered
    quint64 m_writtenBytes = 0;
    quint64 m_writesStarted = 0;                // rewrites a writer took so far (retries again)
    // The committer's own: by file system, the rewrites begun (m_writesStarted) before its
    // last syncfs that failed returned, which no syncfs can vouch for since.
    std::vector<std::pair<dev_t, quint64>> m_failedUpTo;
    std::deque<JobPtr> m_retries;               // found no room; tried again alone
    bool m_alone = false;                       // a retry is being written alone: no writer takes another
    bool m_committing = false;                  // the committer has a group or retry in hand
    int m_waiters = 0;                          // owners waiting for a result
    int m_inFlight = 0;                         // every owner's rewrites not ended yet
    int m_limit = 0;                            // the budget of m_inFlight
    size_t m_queueLimit = 0;
    bool m_ending = false;
    int m_closing = 0;                          // replaced archives handed over and not closed yet
    std::condition_variable m_forCloses;
    std::vector<std::thread> m_writers;
    std::thread m_committer;
    std::vector<std::thread> m_helpers;
    QThreadPool m_readers;
};

} // namespace engine
