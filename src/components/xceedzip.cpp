// The zip archive component's face: each call is one Operation (components/operation.h);
// the listings read ahead and the background Deletes run on the process's engine
// (components/engine.h).
#include "components/xceedzip.h"

#include <QAbstractEventDispatcher>
#include <QThread>

#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "components/engine.h"
#include "components/files.h"
#include "components/folderhandle.h"
#include "components/operation.h"
#include "components/resultcodes.h"

namespace {

using zipop::Operation;

// Refuses a call made from inside a Listing or Status handler of a running call.
class BusyGuard {
public:
    explicit BusyGuard(bool& busy) : m_busy(busy), m_entered(!busy) { m_busy = true; }
    ~BusyGuard()
    {
        if (m_entered) m_busy = false;
    }
    BusyGuard(const BusyGuard&) = delete;
    BusyGuard& operator=(const BusyGuard&) = delete;
    bool entered() const { return m_entered; }

private:
    bool& m_busy;
    bool m_entered;
};

} // namespace


// ---- Listings read ahead ----

struct XceedZip::Prefetch {
    // The entry is this object's (made and let go of on its thread); what the worker read is
    // the worker's, made there and, through the spent listings, let go of on a worker too:
    // memory that one thread frees of another's makes both wait on its allocator.
    struct Entry {
        enum class State { Queued, Running, Ready, Claimed };
        State state = State::Queued;
        std::shared_ptr<const ListedArchive> listing;
        std::shared_ptr<const void> workDone; // what the read-ahead work gave for its names
        std::shared_ptr<const files::FolderHandle> folder; // the folder it was read through, if any
    };
    int tasks = 0; // started on the engine and not ended yet
    std::mutex lock;
    std::condition_variable ready;
    QHash<QString, std::shared_ptr<Entry>> entries; // by archive path, used on this object's thread only
};

void XceedZip::prefetchListings(const QStringList& archivePaths, int perTask,
                                std::shared_ptr<const files::FolderHandle> folder)
{
    if (!engine::Engine::threadsAffordable()) return;
    useEngine();
    // Listings that unpack every member keep every core busy; those of the directory alone
    // are done by the engine's usual readers.
    if (verifyData) m_engine->wantReaders(std::max(QThread::idealThreadCount(), 1));
    if (!m_prefetch) m_prefetch = std::make_unique<Prefetch>();
    Prefetch& pf = *m_prefetch;
    using Batch = std::vector<std::pair<std::shared_ptr<Prefetch::Entry>, QString>>;
    Batch fresh;
    for (const QString& path : archivePaths) {
        if (path.isEmpty() || pf.entries.contains(path)) continue;
        auto entry = std::make_shared<Prefetch::Entry>();
        entry->folder = folder;
        pf.entries.insert(path, entry);
        fresh.emplace_back(entry, path);
    }
    if (fresh.empty()) return;
    // A worker woken for each archive would cost the caller more than the reading saves
    // it: a task reads several, and the new archives are dealt out to the tasks in turn,
    // so that the first few are read side by side.
    const size_t per = size_t(std::max(perTask, 1));
    size_t tasks = (fresh.size() + per - 1) / per;
    // A folder's first archives (nothing read ahead yet) go to every reader: the run waits
    // for the first of them at once, and a folder of few large archives would otherwise
    // be read by one or two.
    if (size_t(pf.entries.size()) == fresh.size()) tasks = std::max(tasks, std::min(fresh.size(), size_t(m_engine->readers())));
    std::vector<Batch> batches(tasks);
    for (size_t i = 0; i < fresh.size(); ++i) batches[i % batches.size()].push_back(std::move(fresh[i]));
    {
        const std::lock_guard<std::mutex> guard(pf.lock);
        pf.tasks += int(batches.size());
    }
    // Archives held for their Delete take a file each, as many as are read ahead.
    const bool holds = folder && engine::Engine::holdsAffordable();
    const bool verify = verifyData;
    // The listings taken since the last tasks are let go of by the first of these.
    std::vector<std::shared_ptr<const void>> spent;
    spent.swap(m_spent);
    for (Batch& batch : batches) {
        m_engine->readAhead([this, batch = std::move(batch), work = m_readAheadWork, holds, verify, folder,
                             spent = std::move(spent), &pf]() mutable {
            for (auto& [entry, path] : batch) {
                {
                    const std::lock_guard<std::mutex> guard(pf.lock);
                    if (entry->state != Prefetch::Entry::State::Queued) continue;
                    entry->state = Prefetch::Entry::State::Running;
                }
                auto listing = std::make_shared<ListedArchive>();
                std::shared_ptr<const void> workDone;
                {
                    Operation operation(*this, Operation::ReadAhead{verify}, path, folder);
                    listing->code = operation.readListing(listing.get());
                    if (work && listing->code == zipcode::kSuccess) {
                        std::vector<QString> names;
                        names.reserve(listing->members.size());
                        for (const ListedMember& m : listing->members) names.push_back(m.name);
                        bool keep = false;
                        workDone = work(names, &keep);
                        if (keep && holds) operation.holdArchive(listing.get());
                        // Let go of here, where they were read: the Delete that follows
                        // reads the held archive again on its own thread (memory one thread
                        // frees of another's makes both wait on the allocator), and without
                        // a Delete nothing needs them.
                        if (!keep || listing->held) listing->bytes.reset();
                    }
                    // Its archive closed now (unless held), not with the task: a task holds several.
                }
                {
                    const std::lock_guard<std::mutex> guard(pf.lock);
                    entry->listing = std::move(listing);
                    entry->workDone = std::move(workDone);
                    entry->state = Prefetch::Entry::State::Ready;
                }
                pf.ready.notify_all();
            }
            spent.clear();
            // Told under the lock: the owner may go as soon as it sees the count at zero.
            const std::lock_guard<std::mutex> guard(pf.lock);
            --pf.tasks;
            pf.ready.notify_all();
        });
    }
}

void XceedZip::dropPrefetched()
{
    if (!m_prefetch) return;
    const std::lock_guard<std::mutex> guard(m_prefetch->lock);
    for (const auto& entry : std::as_const(m_prefetch->entries))
        if (entry->state == Prefetch::Entry::State::Queued) entry->state = Prefetch::Entry::State::Claimed;
    m_prefetch->entries.clear();
    letGoOfLastListing();
    // Let go of on a reader, where they were made.
    if (!m_spent.empty() && m_engine) m_engine->readAhead([spent = std::exchange(m_spent, {})] {});
    m_spent.clear();
}

short XceedZip::List() { return list(nullptr); }

short XceedZip::ListQuietly(ListedNames* listed)
{
    listed->names.clear();
    listed->shownAs.clear();
    return list(listed);
}

short XceedZip::list(ListedNames* quietly)
{
    BusyGuard guard(m_busy);
    if (!guard.entered()) return zipcode::kBusy;
    Operation operation(*this);
    letGoOfLastListing();
    m_notVerified.clear();
    if (m_prefetch) {
        const std::shared_ptr<Prefetch::Entry> entry = m_prefetch->entries.take(archivePath);
        if (entry) {
            std::unique_lock<std::mutex> lock(m_prefetch->lock);
            if (entry->state == Prefetch::Entry::State::Queued) entry->state = Prefetch::Entry::State::Claimed;
            m_prefetch->ready.wait(lock, [&entry] { return entry->state != Prefetch::Entry::State::Running; });
            lock.unlock();
            // Replayed only while the archive is still the file that was read. Read through
            // the very folder of this List, it was the file the name held, not a link: a
            // change since is one as after this List, found by the rewrite under its lock
            // and by the ".bad" rename from the identity read. One whose open failed (out of
            // files on the worker, say) is listed anew.
            const std::shared_ptr<const ListedArchive>& listed = entry->listing;
            const bool throughThisFolder =
                listed && entry->folder && entry->folder == archiveFolder && listed->identity.st_ino != 0;
            if (entry->state == Prefetch::Entry::State::Ready && listed
                && (throughThisFolder || operation.isSameFile(listed->identity))) {
                // A Delete of this archive next starts from what was read.
                m_lastListing = std::move(entry->listing);
                m_lastListingPath = archivePath;
                m_lastWorkDone = std::move(entry->workDone);
                const short code = operation.list(m_lastListing.get(), nullptr, quietly);
                m_notVerified = m_lastListing->notVerified;
                noteDamagedFile(archivePath, code, files::FileIdentity::of(m_lastListing->identity));
                return code;
            }
            // Read, but not for this List: let go of where it was made.
            if (entry->listing) spend(std::move(entry->listing));
            if (entry->workDone) m_spent.push_back(std::move(entry->workDone));
        }
    }
    const short code = operation.list(nullptr, &m_notVerified, quietly);
    noteDamagedFile(archivePath, code, operation.identity());
    return code;
}

void XceedZip::spend(std::shared_ptr<const ListedArchive> listing)
{
    // An archive it holds is let go of now: a rewrite of it opened later (after another
    // List came between, or at the folder's end) must not find this very process holding it.
    if (listing->held) listing->held->release();
    m_spent.push_back(std::move(listing));
}

void XceedZip::letGoOfLastListing()
{
    // Let go of by the next read-ahead task, on the thread that made them.
    if (m_lastListing) spend(std::exchange(m_lastListing, nullptr));
    if (m_lastWorkDone) m_spent.push_back(std::exchange(m_lastWorkDone, nullptr));
}

XceedZip::Hold XceedZip::listedHold() const
{
    if (!m_lastListing || !m_lastListing->held) return Hold::None;
    return m_lastListing->held->elsewhere ? Hold::Elsewhere : Hold::Locked;
}

void XceedZip::noteDamagedFile(const QString& path, short code, const files::FileIdentity& identity)
{
    const std::lock_guard<std::mutex> guard(m_damagedLock);
    if (zipcode::isDamaged(code) && identity.known) m_damaged.insert(path, identity);
    else m_damaged.remove(path);
}

files::FileIdentity XceedZip::takeDamagedFile(const QString& path)
{
    const std::lock_guard<std::mutex> guard(m_damagedLock);
    return m_damaged.take(path);
}

short XceedZip::Delete()
{
    BusyGuard guard(m_busy);
    if (!guard.entered()) return zipcode::kBusy;
    Operation operation(*this);
    const short code = operation.remove();
    noteDamagedFile(archivePath, code, operation.identity());
    keepOnce.clear();
    return code;
}

// ---- Deletes on worker threads ----

// A background Delete as the engine carries it (components/engine.h): the rewrite of one
// archive, its commit deferred to the engine's group.
namespace {
class BackgroundRewrite : public engine::Rewrite {
public:
    BackgroundRewrite(std::unique_ptr<Operation> operation, const QString& path)
        : m_operation(std::move(operation)), m_path(path)
    {
    }
    short write() override { return m_operation->remove(); }
    bool waitsForCommit() const override { return m_operation->isWritten(); }
    void letGo() override { m_operation->closeArchive(); }
    quint64 writtenSize() const override { return m_operation->writtenSize(); }
    int folderFd() const override { return m_operation->folder().fd(); }
    bool madeOn(dev_t* device) const override { return m_operation->madeOn(device); }
    short flushAlone() override { return m_operation->flush(); }
    short commit(short flushed) override { return m_operation->commit(flushed); }
    std::shared_ptr<const files::FolderHandle> renamedIn() const override { return m_operation->renamedIn(); }
    int takeReplaced() override { return m_operation->takeReplaced(); }
    const QString& path() const { return m_path; }
    files::FileIdentity identity() const { return m_operation->identity(); }

private:
    std::unique_ptr<Operation> m_operation;
    QString m_path;
};

QByteArray realTarget(const QString& path)
{
    const QByteArray given = files::encodeName(path);
    const QByteArray real = files::realPath(given);
    return real.isEmpty() ? given : real;
}
} // namespace

XceedZip::XceedZip(QObject* parent) : QObject(parent) {}

XceedZip::~XceedZip()
{
    // Rewrites under way finish first: their results are dropped, their files are whole.
    if (m_owner) {
        for (;;) {
            while (m_engine->takeFinished(*m_owner)) {
            }
            if (!m_engine->waitForResult(*m_owner)) break;
        }
    }
    dropPrefetched();
    if (m_prefetch) {
        std::unique_lock<std::mutex> lock(m_prefetch->lock);
        m_prefetch->ready.wait(lock, [this] { return m_prefetch->tasks == 0; });
    }
}

void XceedZip::useEngine()
{
    if (!m_engine) m_engine = engine::Engine::instance();
}

void XceedZip::DeleteInBackground(std::function<void(short)> done)
{
    // Without files to spare for worker threads, the rewrite is done here and now.
    if (!engine::Engine::threadsAffordable()) {
        m_listedSelection.reset();
        const short code = Delete();
        if (done) done(code);
        return;
    }
    useEngine();
    if (!m_owner) {
        m_owner = std::make_unique<engine::Owner>();
        m_owner->wake = [this] {
            if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(thread())) dispatcher->wakeUp();
        };
        m_owner->noted = [this](const engine::Rewrite& rewrite, short code) {
            const auto& background = static_cast<const BackgroundRewrite&>(rewrite);
            noteDamagedFile(background.path(), code, background.identity());
        };
    }
    // Reached through a folder handle, the archive is its folder's entry: the handle's path
    // names it among this object's rewrites, with no link to resolve.
    QByteArray target;
    QByteArray folderKey;
    if (archiveFolder) {
        const QByteArray given = files::encodeName(archivePath);
        target = archiveFolder->pathOf(given.mid(given.lastIndexOf('/') + 1));
        folderKey = archiveFolder->path();
    } else {
        target = realTarget(archivePath);
        folderKey = target.left(std::max<qsizetype>(target.lastIndexOf('/'), 0));
    }
    // The queue is bounded, and an archive is never rewritten by two calls at once.
    for (;;) {
        collectFinished();
        if (m_engine->admit(*m_owner, target)) break;
    }
    auto operation = std::make_unique<Operation>(*this, true);
    operation->deferCommit();
    operation->keepReplacedOpen();
    if (m_lastListing && m_lastListingPath == archivePath) {
        operation->useListing(m_lastListing);
        if (m_listedSelection) operation->useSelection(std::move(*m_listedSelection));
    }
    m_listedSelection.reset();
    m_lastListing.reset();
    keepOnce.clear();
    m_engine->enqueue(*m_owner, std::make_unique<BackgroundRewrite>(std::move(operation), archivePath), target,
                      folderKey, target, std::move(done));
}

void XceedZip::waitForBackground()
{
    if (!m_owner) return;
    for (;;) {
        collectFinished();
        if (!m_engine->waitForResult(*m_owner)) return;
    }
}

int XceedZip::backgroundCount() const { return m_owner ? m_engine->pending(*m_owner) : 0; }

void XceedZip::collectFinished()
{
    if (!m_owner) return;
    while (std::optional<engine::Done> next = m_engine->takeFinished(*m_owner))
        if (next->first) next->first(next->second);
}

// Mode 0 is the only mode: each selected member goes directly into extractFolder.
short XceedZip::Extract(short, qint64 largest)
{
    BusyGuard guard(m_busy);
    if (!guard.entered()) return zipcode::kBusy;
    return Operation(*this).extract(largest);
}

