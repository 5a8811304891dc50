#include "components/engine.h"

#include <QThread>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>

#include "components/files.h"
#include "components/folderhandle.h"
#include "components/resultcodes.h"

namespace engine {

namespace {
// Creating and renaming in a folder take its lock: more writers in one folder wait there,
// fewer leave the others idle while the run goes through a folder of large archives. With
// new files made four at a time in the process, 6 writers per folder against 3 (medians of
// 9 interleaved runs on 15 cores, ext4): 200 archives of 1,000 members in 9 folders 0.108 s
// and 0.121 s, 1,000 archives in one folder 0.111 s and 0.119 s, 500 in 8 folders 0.075 s
// and 0.077 s, 2,000 in 8 folders 0.175 s and 0.179 s, 8,000 0.458 s and 0.461 s, the deep
// tree 0.282 s and 0.285 s. 16 gained no more on the first two and lost on the 500 and on
// the deep tree (0.082 s, 0.308 s).
constexpr int kWritersPerFolder = 6;
constexpr size_t kGroupArchives = 256;
constexpr quint64 kGroupBytes = 64 * 1024 * 1024;
// The files the rest of the program may hold open beside the rewrites (its folders, log,
// listings read ahead, the window's connections).
constexpr int kFilesKeptForOthers = 64;

// Starts every thread of pool at once and keeps them: a thread of the toolkit takes a file
// of its own as it starts (its event dispatcher's), and the toolkit aborts when it finds
// none, which a thread started later, among the rewrites' open archives, could.
void startThreadsNow(QThreadPool& pool)
{
    pool.setExpiryTimeout(-1);
    const int count = pool.maxThreadCount();
    auto arrived = std::make_shared<std::atomic<int>>(0);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    // Each task stays until all have arrived, so that each has a thread of its own; the
    // caller does not wait for them.
    for (int i = 0; i < count; ++i)
        pool.start([arrived, count, until] {
            arrived->fetch_add(1);
            while (arrived->load() < count && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
        });
}

} // namespace

// A group's checks and renames, a folder's at a time: each folder's rewrites in the group's
// order. next is taken without the lock; the counts belong to m_lock.
struct Engine::Renames {
    std::vector<JobPtr>* group = nullptr;
    const std::vector<short>* flushed = nullptr;
    std::vector<short>* codes = nullptr;
    std::vector<std::vector<size_t>> folders;
    std::atomic<size_t> next {0};
    size_t folderCount = 0; // folders whose renames have ended
    int inHand = 0;         // helpers at work on it
};

struct Engine::Job {
    Owner* owner = nullptr;
    std::unique_ptr<Rewrite> rewrite;
    std::function<void(short)> done;
    QByteArray target;    // the archive's real path
    QByteArray folderKey; // its real folder's path
    QByteArray pauseName;
    bool triedAlone = false;
    quint64 startedAt = 0; // its place among the writes begun (m_writesStarted), when its writer took it
};

namespace {
std::mutex made;
std::weak_ptr<Engine> current; // the process's engine, while it has holders
} // namespace

std::shared_ptr<Engine> Engine::instance()
{
    const std::lock_guard<std::mutex> guard(made);
    std::shared_ptr<Engine> engine = current.lock();
    if (!engine) {
        engine = std::shared_ptr<Engine>(new Engine());
        current = engine;
    }
    return engine;
}

void Engine::settleBeforeExit()
{
    std::shared_ptr<Engine> engine;
    {
        const std::lock_guard<std::mutex> guard(made);
        engine = current.lock();
    }
    if (engine) engine->waitForCloses();
}

Engine::Engine()
{
    const int cores = QThread::idealThreadCount();
    const int filesLeft = files::openFilesLeft();
    // Writers no longer wait on the disk's flush: about one per core, within the files this
    // process may still open.
    const int writers = std::clamp(std::min(cores, filesLeft / 8), 1, 16);
    // Each rewrite waiting for its commit holds two files open (and locked), its archive and
    // the new one: a group being committed and the next one gathered, within half the files
    // this process may open. Those not started yet hold what their listing read.
    const int byFiles = filesLeft >= 1 << 20 ? std::numeric_limits<int>::max()
                                              : std::max(1, (filesLeft - kFilesKeptForOthers) / 4);
    m_limit = std::min(writers + 2 * int(kGroupArchives), byFiles);
    m_queueLimit = size_t(2 * writers);
    // Each reader holds a file or two besides what its thread needs of its own; threads are
    // started once and kept, so that none has to start when files are scarce.
    m_readers.setMaxThreadCount(std::clamp(std::min(cores, filesLeft / 8), 1, 16));
    startThreadsNow(m_readers);
    for (int i = 0; i < writers; ++i) m_writers.emplace_back([this] { writerLoop(); });
    m_committer = std::thread([this] { committerLoop(); });
    // Renames in different folders do not wait on each other's folder lock.
    const int helpers = std::min(writers / 2, 3);
    for (int i = 0; i < helpers; ++i) m_helpers.emplace_back([this] { helperLoop(); });
}

Engine::~Engine()
{
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        m_ending = true;
    }
    m_forWriters.notify_all();
    m_forCommitter.notify_all();
    m_forHelpers.notify_all();
    for (std::thread& writer : m_writers) writer.join();
    m_committer.join();
    for (std::thread& helper : m_helpers) helper.join();
    // The replaced archives' closes among them.
    m_readers.waitForDone();
}

bool Engine::admit(Owner& owner, const QByteArray& target)
{
    std::unique_lock<std::mutex> guard(m_lock);
    const auto sameArchive = [&] {
        return std::find(owner.m_targets.begin(), owner.m_targets.end(), target) != owner.m_targets.end();
    };
    const auto mayStart = [&] { return m_inFlight < m_limit && m_queue.size() < m_queueLimit && !sameArchive(); };
    const auto until = [&] { return !owner.m_finished.empty() || mayStart(); };
    if (!until()) {
        // Room beside the rewrites waiting for their commit, or the end of this archive's
        // own rewrite, comes with a commit: the group goes at once. Room in the queue comes
        // with a writer's start.
        const bool forCommit = m_inFlight >= m_limit || sameArchive();
        if (forCommit) {
            ++m_waiters;
            m_forCommitter.notify_one();
        }
        m_forOwners.wait(guard, until);
        if (forCommit) --m_waiters;
    }
    if (!mayStart()) return false;
    ++m_inFlight;
    ++owner.m_inFlight;
    owner.m_targets.push_back(target);
    return true;
}

void Engine::enqueue(Owner& owner, std::unique_ptr<Rewrite> rewrite, const QByteArray& target,
                     const QByteArray& folderKey, const QByteArray& pauseName, std::function<void(short)> done)
{
    auto job = std::make_shared<Job>();
    job->owner = &owner;
    job->rewrite = std::move(rewrite);
    job->done = std::move(done);
    job->target = target;
    job->folderKey = folderKey;
    job->pauseName = pauseName;
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        m_queue.push_back(std::move(job));
    }
    m_forWriters.notify_one();
}

std::optional<Done> Engine::takeFinished(Owner& owner)
{
    const std::lock_guard<std::mutex> guard(m_lock);
    if (owner.m_finished.empty()) return std::nullopt;
    Done next = std::move(owner.m_finished.front());
    owner.m_finished.pop_front();
    return next;
}

bool Engine::waitForResult(Owner& owner)
{
    std::unique_lock<std::mutex> guard(m_lock);
    if (owner.m_inFlight == 0 && owner.m_finished.empty()) return false;
    ++m_waiters;
    m_forCommitter.notify_one();
    m_forOwners.wait(guard, [&owner] { return !owner.m_finished.empty(); });
    --m_waiters;
    return true;
}

int Engine::pending(const Owner& owner) const
{
    const std::lock_guard<std::mutex> guard(m_lock);
    return owner.m_inFlight + int(owner.m_finished.size());
}

void Engine::readAhead(std::function<void()> task) { m_readers.start(std::move(task)); }

void Engine::wantReaders(int count)
{
    const int affordable = std::min(count, files::openFilesLeft() / 8);
    if (affordable > m_readers.maxThreadCount()) m_readers.setMaxThreadCount(affordable);
}

bool Engine::threadsAffordable()
{
    constexpr int kFilesForThreads = 16;
    static const bool affordable = files::openFilesLeft() >= kFilesForThreads;
    return affordable;
}

bool Engine::holdsAffordable()
{
    // Well above what the listings read ahead and the rewrites under way hold at once.
    constexpr int kFilesForHolds = 512;
    static const bool affordable = files::openFilesLeft() >= kFilesForHolds;
    return affordable;
}

// A queued rewrite a writer may take now: none while a retry waits to go alone, and none
// in a folder that has its writers. Called with m_lock held.
Engine::JobPtr Engine::takeDispatchable()
{
    if (!m_retries.empty() || m_alone) return nullptr;
    for (auto it = m_queue.begin(); it != m_queue.end(); ++it) {
        auto here = std::find_if(m_writingIn.begin(), m_writingIn.end(),
                                 [&it](const auto& folder) { return folder.first == (*it)->folderKey; });
        if (here != m_writingIn.end() && here->second >= kWritersPerFolder) continue;
        if (here == m_writingIn.end()) m_writingIn.emplace_back((*it)->folderKey, 1);
        else ++here->second;
        JobPtr job = std::move(*it);
        m_queue.erase(it);
        ++m_running;
        job->startedAt = ++m_writesStarted;
        return job;
    }
    return nullptr;
}

void Engine::writerLoop()
{
    std::unique_lock<std::mutex> guard(m_lock);
    for (;;) {
        JobPtr job;
        m_forWriters.wait(guard, [&] { return m_ending || (job = takeDispatchable()) != nullptr; });
        if (!job) return;
        guard.unlock();
        m_forOwners.notify_all(); // room in the queue
        const short code = job->rewrite->write();
        afterWrite(job, code);
        guard.lock();
    }
}

void Engine::afterWrite(const JobPtr& job, short code)
{
    const bool waits = code == zipcode::kSuccess && job->rewrite->waitsForCommit();
    if (!waits) job->rewrite->letGo();
    const bool retry = code == zipcode::kNoSpace && !job->triedAlone;
    if (retry) files::pauseAt(files::PausePoint::BeforeRetryAlone, job->pauseName);
    bool forCommitter = false;
    bool forWriter = false;
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        --m_running;
        auto here = std::find_if(m_writingIn.begin(), m_writingIn.end(),
                                 [&job](const auto& folder) { return folder.first == job->folderKey; });
        // A folder at its writers' cap may hold back a queued rewrite that another writer can
        // take now.
        forWriter = here != m_writingIn.end() && here->second-- == kWritersPerFolder && !m_queue.empty();
        if (here != m_writingIn.end() && here->second == 0) m_writingIn.erase(here);
        if (waits) {
            m_written.push_back(job);
            m_writtenBytes += job->rewrite->writtenSize();
        } else if (retry) {
            m_retries.push_back(job);
        }
        // The committer is woken only when it has something to do: one wake per archive
        // written would cost it two system calls each.
        forCommitter = groupDue() || (!m_retries.empty() && m_running == 0 && m_written.empty());
    }
    if (forCommitter) m_forCommitter.notify_one();
    if (forWriter) m_forWriters.notify_one();
    if (!waits && !retry) finish(job, code);
}

// Called with m_lock held.
bool Engine::groupDue() const
{
    if (m_written.empty()) return false;
    if (m_ending || !m_retries.empty() || m_waiters > 0) return true;
    if (m_written.size() >= kGroupArchives || m_writtenBytes >= kGroupBytes) return true;
    // Nothing more in hand: what was written meanwhile makes the next group.
    return m_running == 0 && m_queue.empty();
}

void Engine::committerLoop()
{
    std::unique_lock<std::mutex> guard(m_lock);
    for (;;) {
        if (groupDue()) {
            std::vector<JobPtr> group;
            group.swap(m_written);
            m_writtenBytes = 0;
            guard.unlock();
            commitGroup(group);
            guard.lock();
            continue;
        }
        if (!m_retries.empty() && m_running == 0 && m_written.empty()) {
            JobPtr job = std::move(m_retries.front());
            m_retries.pop_front();
            // Alone until it is written and committed, also when it was the last retry.
            m_alone = true;
            guard.unlock();
            retryAlone(job);
            guard.lock();
            m_alone = false;
            if (m_retries.empty()) {
                guard.unlock();
                m_forWriters.notify_all();
                guard.lock();
            }
            continue;
        }
        if (m_ending && m_written.empty() && m_retries.empty()) return;
        m_forCommitter.wait(guard);
    }
}

// No room while others ran: every other rewrite is written and committed now (their
// replaced archives' room free again) and no writer takes a new one; this one tries again.
void Engine::closeReplaced(std::vector<int> fds)
{
    // A few at a time, so that the frees go to the disk side by side.
    constexpr size_t kClosesPerTask = 4;
    if (fds.empty()) return;
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        m_closing += int(fds.size());
    }
    for (size_t from = 0; from < fds.size(); from += kClosesPerTask) {
        std::vector<int> some(fds.begin() + qsizetype(from), fds.begin() + qsizetype(std::min(fds.size(), from + kClosesPerTask)));
        m_readers.start([this, some = std::move(some)] {
            for (const int fd : some) ::close(fd);
            {
                const std::lock_guard<std::mutex> guard(m_lock);
                m_closing -= int(some.size());
            }
            m_forCloses.notify_all();
        });
    }
}

void Engine::waitForCloses()
{
    std::unique_lock<std::mutex> guard(m_lock);
    m_forCloses.wait(guard, [this] { return m_closing == 0; });
}

void Engine::retryAlone(const JobPtr& job)
{
    // The room of the archives replaced before it is free once they are closed.
    waitForCloses();
    job->triedAlone = true;
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        job->startedAt = ++m_writesStarted;
    }
    const short code = job->rewrite->write();
    if (code == zipcode::kSuccess && job->rewrite->waitsForCommit()) {
        std::vector<JobPtr> group {job};
        commitGroup(group);
        return;
    }
    job->rewrite->letGo();
    finish(job, code);
}

// Flushes the group's new archives, renames each over its archive (checked unchanged just
// before), flushes the renames and hands the group's rewrites over. When a file system's
// flush fails, each new archive on it is flushed alone, so a failure is the failing
// archive's alone. One syncfs flushes the renames of a file system's folders at once,
// where a group spread over many folders would cost a folder's fsync each; each folder is
// flushed alone when that fails.
void Engine::commitGroup(std::vector<JobPtr>& group)
{
    std::vector<short> flushed(group.size(), zipcode::kSuccess);
    std::vector<std::pair<dev_t, bool>> systems; // each file system once, and whether its flush held
    for (size_t i = 0; i < group.size(); ++i) {
        const int fd = group[i]->rewrite->folderFd();
        dev_t device = 0;
        if (!group[i]->rewrite->madeOn(&device)) {
            flushed[i] = group[i]->rewrite->flushAlone();
            continue;
        }
        // Its bytes may have been written out, and failed, in a flush that reported the
        // failure already: no later syncfs would tell, its own flush does.
        if (group[i]->startedAt <= failedUpTo(device)) {
            flushed[i] = group[i]->rewrite->flushAlone();
            continue;
        }
        auto system = std::find_if(systems.begin(), systems.end(), [device](const auto& s) { return s.first == device; });
        if (system == systems.end()) system = systems.insert(systems.end(), {device, syncSystem(fd, device)});
        if (!system->second) flushed[i] = group[i]->rewrite->flushAlone();
    }
    std::vector<short> codes(group.size());
    Renames renames;
    renames.group = &group;
    renames.flushed = &flushed;
    renames.codes = &codes;
    {
        std::vector<const QByteArray*> keys;
        for (size_t i = 0; i < group.size(); ++i) {
            const auto key = std::find_if(keys.begin(), keys.end(),
                                          [&](const QByteArray* k) { return *k == group[i]->folderKey; });
            if (key == keys.end()) {
                keys.push_back(&group[i]->folderKey);
                renames.folders.push_back({i});
            } else {
                renames.folders[size_t(key - keys.begin())].push_back(i);
            }
        }
    }
    const bool shared = !m_helpers.empty() && renames.folders.size() > 1;
    if (shared) {
        {
            const std::lock_guard<std::mutex> guard(m_lock);
            m_renames = &renames;
        }
        m_forHelpers.notify_all();
    }
    renameShared(renames);
    if (shared) {
        std::unique_lock<std::mutex> guard(m_lock);
        m_renames = nullptr;
        m_forRenames.wait(guard, [&] { return renames.folderCount == renames.folders.size() && renames.inHand == 0; });
    }
    std::vector<std::pair<dev_t, std::shared_ptr<const files::FolderHandle>>> renamedIn;
    for (size_t i = 0; i < group.size(); ++i) {
        if (auto folder = group[i]->rewrite->renamedIn()) {
            // The new archive was made in the folder it was renamed in.
            dev_t device = 0;
            if (!group[i]->rewrite->madeOn(&device)) folder->sync();
            else renamedIn.emplace_back(device, std::move(folder));
        }
    }
    std::vector<dev_t> synced;
    for (const auto& [device, folder] : renamedIn) {
        if (std::find(synced.begin(), synced.end(), device) != synced.end()) continue;
        synced.push_back(device);
        if (syncSystem(folder->fd(), device)) continue;
        // Each folder of that file system once.
        std::vector<const files::FolderHandle*> done;
        for (const auto& [on, other] : renamedIn) {
            if (on != device || std::find(done.begin(), done.end(), other.get()) != done.end()) continue;
            other->sync();
            done.push_back(other.get());
        }
    }
    for (size_t i = 0; i < group.size(); ++i) {
        const bool retry = codes[i] == zipcode::kNoSpace && !group[i]->triedAlone;
        if (!retry) {
            finish(group[i], codes[i]);
            continue;
        }
        files::pauseAt(files::PausePoint::BeforeRetryAlone, group[i]->pauseName);
        const std::lock_guard<std::mutex> guard(m_lock);
        m_retries.push_back(group[i]);
    }
}

// A syncfs of the file system device (through fd, a folder on it). A failed write-out is
// reported once to each open folder, by the first flush through it after the failure, and
// never again: every rewrite begun before a flush that failed is flushed alone from then
// on (its own descriptor still reports its own file's failure). Called on the committer's
// thread only.
bool Engine::syncSystem(int fd, dev_t device)
{
    if (::syncfs(fd) == 0) return true;
    quint64 begun = 0;
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        begun = m_writesStarted;
    }
    failedUpTo(device) = begun;
    return false;
}

quint64& Engine::failedUpTo(dev_t device)
{
    const auto known = std::find_if(m_failedUpTo.begin(), m_failedUpTo.end(),
                                    [device](const auto& s) { return s.first == device; });
    return known != m_failedUpTo.end() ? known->second : m_failedUpTo.emplace_back(device, 0).second;
}

// Checks and renames the rewrites of the folders not taken yet, a folder at a time.
void Engine::renameShared(Renames& renames)
{
    size_t ended = 0;
    for (;;) {
        const size_t k = renames.next.fetch_add(1);
        if (k >= renames.folders.size()) break;
        std::vector<int> replaced;
        for (const size_t i : renames.folders[k]) {
            Rewrite& rewrite = *(*renames.group)[i]->rewrite;
            (*renames.codes)[i] = rewrite.commit((*renames.flushed)[i]);
            const int old = rewrite.takeReplaced();
            if (old >= 0) replaced.push_back(old);
        }
        closeReplaced(std::move(replaced));
        ++ended;
    }
    if (ended == 0) return;
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        renames.folderCount += ended;
    }
    m_forRenames.notify_all();
}

void Engine::helperLoop()
{
    std::unique_lock<std::mutex> guard(m_lock);
    for (;;) {
        m_forHelpers.wait(guard, [&] {
            return m_ending || (m_renames && m_renames->next.load() < m_renames->folders.size());
        });
        if (!m_renames || m_renames->next.load() >= m_renames->folders.size()) {
            if (m_ending) return;
            continue;
        }
        Renames& renames = *m_renames;
        ++renames.inHand;
        guard.unlock();
        renameShared(renames);
        guard.lock();
        --renames.inHand;
        if (renames.inHand == 0) m_forRenames.notify_all();
    }
}

void Engine::finish(const JobPtr& job, short code)
{
    Owner& owner = *job->owner;
    if (owner.noted) owner.noted(*job->rewrite, code);
    // Nothing of the owner's is touched once its last result is queued: it may go then.
    job->rewrite.reset();
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        owner.m_targets.erase(std::find(owner.m_targets.begin(), owner.m_targets.end(), job->target));
        owner.m_finished.emplace_back(std::move(job->done), code);
        --owner.m_inFlight;
        --m_inFlight;
        // An owner that waits in its event loop (the program's end) takes it at once. It
        // takes every result there is when it takes one, so only the first of those it has
        // not taken yet needs to wake it.
        if (owner.wake && owner.m_finished.size() == 1) owner.wake();
    }
    m_forOwners.notify_all();
}

} // namespace engine
