// A cleaning run and its decisions: which archives of a folder it takes, what the check of
// an archive finds, which members go, the rewrite (or what it would do), and its outcome.
#include "cleaning/cleaningrun.h"

#include <QThread>

#include <QHash>
#include <QTemporaryDir>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "components/diskinfo.h"
#include "components/files.h"
#include "components/nocase.h"
#include "components/resultcodes.h"
#include "components/xceedzip.h"
#include "shell/console.h"
#include "state/texts.h"

namespace {
// Listings are read ahead of the archive in hand, a block of archives per worker task, as
// many archives ahead as make kReadAheadBlocks blocks: the blocks are read side by side,
// a folder's first ones dealt out among them. Measured on a second run: blocks of 8, 4
// ahead, woke the workers half as often as blocks of 4, 8 ahead, for 8 % less time (13 %
// on 2 cores); blocks of 16 kept the run waiting on the reading.
constexpr int kReadAheadBlock = 16;
constexpr int kReadAheadBlocks = 8;
// A verifying run's listings unpack every member: each archive is a task of its own, and
// twice as many are read ahead as there are cores, so that a few large archives keep
// every core busy.
constexpr int kVerifyBlock = 1;
// What a whole run may wait for the locks of archives that others hold: whoever can read
// an archive can lock it, and must not be able to hold the run up archive after archive.
constexpr int kRunLockWaitMs = files::kArchiveLockWaitMs;

// A byte-for-byte copy of the open file in (closed here) into a new file to.
bool copyFile(int in, const QByteArray& to)
{
    if (in < 0) return false;
    const int out = ::open(to.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool ok = out >= 0;
    char buffer[1 << 16];
    while (ok) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n == 0) break;
        ok = n > 0;
        for (ssize_t done = 0; ok && done < n;) {
            const ssize_t w = ::write(out, buffer + done, size_t(n - done));
            ok = w > 0;
            done += w;
        }
    }
    ::close(in);
    if (out >= 0 && ::close(out) != 0) ok = false;
    return ok;
}

// The name an archive path gives its archive in its folder.
QByteArray nameIn(const QString& path)
{
    const QByteArray native = files::encodeName(path);
    return native.mid(native.lastIndexOf('/') + 1);
}

// The component reaches the archive through the folder of the pass for one call only: the
// window lists archives of its own through it in between.
class ThroughFolder {
public:
    ThroughFolder(XceedZip& zip, std::shared_ptr<const files::FolderHandle> folder) : m_zip(zip)
    {
        m_zip.archiveFolder = std::move(folder);
    }
    ~ThroughFolder() { m_zip.archiveFolder.reset(); }
    ThroughFolder(const ThroughFolder&) = delete;
    ThroughFolder& operator=(const ThroughFolder&) = delete;

private:
    XceedZip& m_zip;
};

// The folder part of an archive path ("/" for an archive in the root folder).
QString folderOf(const QString& path)
{
    return path.left(std::max<qsizetype>(path.lastIndexOf(QLatin1Char('/')), 1));
}
} // namespace

// An archive's members as the scan takes them, made on the worker that read its listing
// ahead: lower-cased in the list's order, and each one's first matching purge pattern.
struct PreparedScan {
    QStringList members;
    std::vector<int> matches;
    std::vector<qsizetype> archiveIndex; // of each row: its member's place in the archive
};

// The members lower-cased, in the list's order; gives each row's place in the archive.
static std::vector<qsizetype> toListOrder(QStringList& members)
{
    for (QString& name : members) name = name.toLower();
    return nocase::sort(members);
}

CleaningRun::CleaningRun(XceedZip& zip, DiskInfo& disk, RunView& view) : m_zip(zip), m_disk(disk), m_view(view) {}

CleaningRun::~CleaningRun() { m_zip.setReadAheadWork({}); }

void CleaningRun::begin(const QString& root, const QStringList& purgeLines, const Settings& settings)
{
    m_settings = settings;
    m_zip.verifyData = settings.verify;
    m_root = root;
    m_guard = TreeGuard(root);
    m_patterns.set(purgeLines);
    // The scan's own work on each archive read ahead is done where it is read, with the
    // run's patterns as they are now.
    // An archive to be rewritten is kept open and locked from its reading on: its rewrite
    // starts from that very file, and the run learns there whether another writer holds it.
    m_zip.setReadAheadWork([patterns = m_patterns, changes = m_settings.changes](const std::vector<QString>& names,
                                                                                 bool* keep) -> std::shared_ptr<const void> {
        auto prepared = std::make_shared<PreparedScan>();
        prepared->members = QStringList(names.cbegin(), names.cend());
        prepared->archiveIndex = toListOrder(prepared->members);
        prepared->matches.reserve(names.size());
        int descriptions = 0;
        bool matched = false;
        for (const QString& member : std::as_const(prepared->members)) {
            const int match = patterns.firstMatch(member);
            prepared->matches.push_back(match);
            matched = matched || match >= 0;
            if (member == texts::kDescription) ++descriptions;
        }
        *keep = changes && (matched || descriptions >= 2);
        return prepared;
    });
    m_zipsProcessed.reset();
    m_badZips.reset();
    m_doubleZips.reset();
    m_membersDeleted = 0;
    m_notCleaned.clear();
    m_notCleanedSet.clear();
    m_logWriteFailed = false;
    m_stopCause = StopCause::None;
    m_running = true;
    m_begun = true;
    m_records.clear();
    m_recordIndex.clear();
    m_changedCount = 0;
    m_members.clear();
    m_repairPending = false;
    m_passDriveKind = DiskInfo::kUnknown;
    // Leftovers of killed rewrites are those older than this run.
    ::clock_gettime(CLOCK_REALTIME, &m_start);
    if (m_settings.changes) files::setLockWaitBudget(kRunLockWaitMs);
}

void CleaningRun::finish()
{
    m_running = false;
    files::setLockWaitBudget(-1);
    // The window's own listings after the run read the directory alone again.
    m_zip.verifyData = false;
}

bool CleaningRun::openLog(const QString& path)
{
    m_log.close();
    m_log.setFileName(path);
    return m_log.open(QIODevice::WriteOnly | QIODevice::Truncate);
}

void CleaningRun::setCounts(qint64 processed, qint64 bad, qint64 doubled)
{
    m_zipsProcessed.set(processed);
    m_badZips.set(bad);
    m_doubleZips.set(doubled);
}

void CleaningRun::stop(StopCause cause)
{
    if (m_stopCause == StopCause::None) m_stopCause = cause;
}

void CleaningRun::walkFolder(const QString& folder)
{
    if (isStopped()) return;
    // The top is reached by its path as the user gave it (links in it followed), once.
    const std::shared_ptr<files::FolderHandle> top = files::FolderHandle::openTop(files::encodeName(folder));
    walkInto(folder, top, top || errno == ENOENT || zipcode::isOutOfFiles(errno) ? errno : EACCES);
}

void CleaningRun::walkInto(const QString& folder, const std::shared_ptr<files::FolderHandle>& handle, int openError)
{
    if (isStopped()) return;
    m_view.folderEntered(folder);
    if (isStopped()) return;
    if (!handle) return noteFolderNotWalked(folder, openError);
    // A folder already on the way down (mounted inside itself) is being walked now.
    if (!m_guard.enter(handle->fd())) return;
    // One listing serves the sub-folders, the leftovers and the archives.
    std::vector<files::FolderHandle::Entry> entries;
    if (!handle->list(&entries)) {
        const int error = zipcode::isOutOfFiles(errno) ? errno : EACCES;
        m_guard.leave();
        return noteFolderNotWalked(folder, error);
    }
    std::vector<QByteArray> subFolders;
    for (const files::FolderHandle::Entry& entry : entries)
        if (entry.type == DT_DIR && !entry.name.startsWith('.')) subFolders.push_back(entry.name);
    if (m_settings.changes) handle->removeLeftovers(entries, m_start);
    passOver(folder, handle, entries);
    entries = {};
    for (const QByteArray& name : subFolders) {
        if (isStopped()) break;
        // Opened through this folder's handle: a sub-folder swapped for a link, moved away or
        // on another volume since the listing is not entered.
        const std::shared_ptr<files::FolderHandle> child = handle->openChild(name);
        const int error = child ? 0 : errno;
        walkInto(folder + files::decodeName(name) + QLatin1Char('/'), child, error);
    }
    m_guard.leave();
}

void CleaningRun::noteFolderNotWalked(const QString& folder, int openError)
{
    const QString curDir = folder.endsWith(QLatin1Char('/')) ? folder.chopped(1) : folder;
    const QString shownPath = curDir.isEmpty() ? QStringLiteral("/") : curDir;
    QString reason;
    switch (openError) {
    case ENOENT:
        // Gone since the listing: nothing left to clean.
        return;
    case ELOOP:
    case ENOTDIR:
    case ESTALE:
        // Swapped for a link or moved away while the run was at work.
        reason = notCleanedReason(zipcode::kChangedDuringCleaning);
        break;
    case EMFILE:
    case ENFILE:
        // Not the folder's fault: the process may open no more files.
        reason = notCleanedReason(zipcode::kTooManyOpenFiles);
        break;
    case EXDEV:
        // A run stays on the volume of the tree it was given.
        reason = QStringLiteral("another volume");
        break;
    default:
        // A folder the run cannot list or enter may hold archives as much as any other.
        reason = QStringLiteral("unreadable folder");
        break;
    }
    if (noteLeft(shownPath, reason) && reporting()) m_settings.report->folder(shownPath, reason);
}

void CleaningRun::cleanFolder(const QString& folder)
{
    // Called alone, the pass follows the folder's path once and works through its handle.
    const Folder handle = files::FolderHandle::openTop(files::encodeName(folder));
    const int error = handle ? EACCES : errno;
    std::vector<files::FolderHandle::Entry> entries;
    if (!handle || !handle->list(&entries)) return noteFolderNotWalked(folder, error == ENOENT ? ENOENT : EACCES);
    passOver(folder, handle, entries);
}

namespace {
// "*.zip" in any letter case, as the archive list shows them.
bool isArchiveName(const QByteArray& name)
{
    return name.size() >= 4 && name.right(4).toLower() == ".zip";
}
} // namespace

void CleaningRun::passOver(const QString& folder, const Folder& handle, const std::vector<files::FolderHandle::Entry>& entries)
{
    if (m_settings.interactive && !files::plainFileExists(m_settings.purgeListPath)) {
        m_view.purgeListMissing();
        return;
    }
    // The folder's archives and their paths, taken once: nothing shown or opened in the
    // window meanwhile changes what this pass cleans. Only the files of this very folder
    // are cleaned; a link to an archive is never followed to change its target.
    QStringList names;
    for (const files::FolderHandle::Entry& entry : entries) {
        if (entry.name.startsWith('.') || !isArchiveName(entry.name)) continue;
        if (entry.type == DT_REG) {
            names.append(files::decodeName(entry.name));
            continue;
        }
        if (entry.type != DT_LNK) continue;
        struct stat target {};
        if (::fstatat(handle->fd(), entry.name.constData(), &target, 0) != 0 || !S_ISREG(target.st_mode)) continue;
        // A link inside the tree: its target is cleaned where it lies, by its own name.
        if (m_guard.admitLink(handle->fd(), handle->path(), entry.name) == TreeGuard::Verdict::OutsideTree) {
            const QString path = files::decodeName(handle->pathOf(entry.name));
            const QString reason = QStringLiteral("link out of the tree");
            if (noteLeft(path, reason) && reporting())
                reportArchive(path, report::ArchiveOutcome::What::NotCleaned, reason, {}, target.st_size, target.st_size);
        }
    }
    files::sortByName(names);
    QStringList paths;
    for (const QString& name : std::as_const(names)) paths.append(files::decodeName(handle->pathOf(files::encodeName(name))));
    m_folder = handle;
    m_passDriveKind = DiskInfo::kUnknown;
    m_view.passStarted(folder, names);

    // A stop is noticed after an archive's scan and after each member the view is told
    // of, not before the next archive's check.
    const int block = m_settings.verify ? kVerifyBlock : kReadAheadBlock;
    const int ahead = m_settings.verify ? 2 * std::max(QThread::idealThreadCount(), 1) : kReadAheadBlocks * kReadAheadBlock;
    std::vector<int> held;
    for (int i = 0; i < names.size(); ++i) {
        // The next archives' listings are read on worker threads while this one is scanned;
        // read through the folder's handle, each is the file its name held, not a link.
        if (i % block == 0) m_zip.prefetchListings(paths.mid(i, ahead), block, handle);
        if (!takeArchive(i, names.at(i), paths.at(i), false)) {
            m_view.archiveDone(i, false);
            if (isStopped()) break;
            held.push_back(i);
            continue;
        }
        if (!archiveTaken(i)) break;
    }
    // Archives another writer held are tried once more: the other copy of the program has
    // usually finished with them by now, and a holder that has not waits the run's one wait.
    for (const int i : held) {
        if (isStopped()) break;
        takeArchive(i, names.at(i), paths.at(i), true);
        if (!archiveTaken(i)) break;
    }
    m_zip.dropPrefetched();
    m_folder.reset();
    m_view.passEnded();
}

bool CleaningRun::archiveTaken(int index)
{
    if (isStopped()) {
        m_view.archiveDone(index, false);
        return false;
    }
    m_view.runYield();
    collectRewrites();
    m_zipsProcessed.increment();
    countersChanged();
    m_view.archiveDone(index, true);
    return true;
}

bool CleaningRun::takeArchive(int index, const QString& name, const QString& path, bool again)
{
    m_view.archiveInHand(index, name, path);
    m_secondTry = again;
    m_heldElsewhere = false;
    if (!checkArchive(path)) return !m_heldElsewhere;
    PurgeMatches found;
    // An archive whose scan a stop cut short is left as it is: half its matches deleted
    // would be neither the archive nor its cleaned version.
    if (scanMembers(found) == ScanEnd::Stopped) return true;
    // A double archive was looked at before it was logged: logged, it is this run's to finish.
    if (!found.isEmpty() && !m_repairPending && heldElsewhere(path)) return false;
    rewrite(path, found);
    return true;
}

bool CleaningRun::heldElsewhere(const QString& path)
{
    // Only an archive about to be changed is looked at: one that needs nothing costs nothing.
    if (!m_settings.changes || !m_folder) return false;
    // On the second try the run's one wait is spent here; one still held then is left to the
    // rewrite or the rename, which call it busy.
    if (m_secondTry) {
        m_folder->heldByAnother(nameIn(path), files::kArchiveLockWaitMs);
        return false;
    }
    // Another copy of the program rewriting it (or anyone holding it locked) leaves it for
    // the pass's end: what that copy makes of it is what this run then finds. A listing
    // read ahead that kept the archive for its rewrite has asked the lock already.
    switch (m_zip.listedHold()) {
    case XceedZip::Hold::Locked: m_heldElsewhere = false; break;
    case XceedZip::Hold::Elsewhere: m_heldElsewhere = true; break;
    case XceedZip::Hold::None: m_heldElsewhere = m_folder->heldByAnother(nameIn(path), 0); break;
    }
    return m_heldElsewhere;
}

bool CleaningRun::checkArchive(const QString& path)
{
    m_repairPending = false;
    m_members.clear();
    m_shownAs.clear();
    record(path);
    m_view.listingStarted();
    m_zip.pathOption = false;
    m_zip.fileSpec = QStringLiteral("*.*");
    m_zip.archivePath = path;
    short code = zipcode::kSuccess;
    {
        // The run takes the names whole: an event per member would cost a second run
        // more than the reading of its archives.
        const ThroughFolder through(m_zip, m_folder);
        code = m_zip.ListQuietly(&m_listedNow);
    }
    // The list's own order: the rows the view highlights are the rows scanned. A listing
    // read ahead had it made where it was read.
    m_prepared = std::static_pointer_cast<const PreparedScan>(m_zip.readAheadWorkDone());
    if (m_prepared && (code != zipcode::kSuccess || m_prepared->members.size() != m_listedNow.names.size()))
        m_prepared.reset();
    // The names as listed are kept only where a line will name members.
    if (namesMembers()) {
        m_listed = m_listedNow.names;
        m_shownAs = m_listedNow.shownAs;
    } else {
        m_listed.clear();
    }
    if (m_prepared) {
        m_members = m_prepared->members;
    } else {
        m_members = m_listedNow.names;
        toListOrder(m_members);
    }
    m_view.listingEnded(code);
    if (m_settings.verify && !m_zip.notVerified().isEmpty())
        m_view.notVerified(path, m_zip.notVerified().join(QStringLiteral(", ")));
    if (zipcode::isDamaged(code)) {
        if (heldElsewhere(path)) return false;
        const bool inPass = m_folder && files::decodeName(m_folder->pathOf(nameIn(path))) == path;
        markBadZip(path, inPass ? m_folder : nullptr, true);
        return false;
    }
    // An archive the run cannot even read may need cleaning as much as any other; its
    // members, if any were listed, are not all there is.
    if (code != zipcode::kSuccess) {
        if (code == zipcode::kArchiveMissing) return false;
        const QString reason = noteNotCleaned(path, code, m_folder);
        if (!reason.isEmpty() && reporting()) {
            const qint64 size = sizeOf(path, m_folder);
            reportArchive(path, report::ArchiveOutcome::What::NotCleaned, reason, {}, size, size);
        }
        return false;
    }
    if (std::count(m_members.cbegin(), m_members.cend(), texts::kDescription) >= 2) {
        if (heldElsewhere(path)) return false;
        fixDoubleZip(path);
    }
    return true;
}

void CleaningRun::markBadZip(const QString& path)
{
    // The pass's folder only for an archive of that folder.
    const bool inPass = m_folder && files::decodeName(m_folder->pathOf(nameIn(path))) == path;
    markBadZip(path, inPass ? m_folder : nullptr, false);
}

void CleaningRun::markBadZip(const QString& path, const Folder& folder, bool logged)
{
    // A volume whose kind cannot be told keeps the kind read last in this pass.
    m_disk.setDrive(path);
    const int kind = m_disk.driveKind();
    if (kind != DiskInfo::kUnknown) m_passDriveKind = kind;
    // The file keeps its own letter case; only the texts shown are lower-cased. Only the
    // file that was found damaged takes the name: not one another program put there since.
    const files::FileIdentity checked = m_zip.takeDamagedFile(path);
    // Its size while it still has its name.
    const qint64 size = reporting() ? sizeOf(path, folder) : -1;
    short renamed = zipcode::kSuccess;
    if (m_settings.changes && DiskInfo::isWritableKind(m_passDriveKind)) {
        if (folder) renamed = folder->renameToBad(nameIn(path), checked);
        else files::renameToBad(path, checked, &renamed);
    } else if (DiskInfo::isWritableKind(m_passDriveKind)) {
        // The dry run foretells the refusals the disk already shows, in the rename's order:
        // a folder that takes no change of name, an archive that may not be changed at all
        // (immutable: EPERM, for root too), then a folder under the ".bad" name, which no
        // rename of a file can replace.
        struct stat st {};
        const QByteArray own = folder ? nameIn(path) : files::encodeName(path);
        const QByteArray bad = own + ".bad";
        const int at = folder ? folder->fd() : AT_FDCWD;
        const int folderWritable = folder ? ::faccessat(folder->fd(), ".", W_OK | X_OK, 0)
                                          : ::access(files::encodeName(folderOf(path)).constData(), W_OK | X_OK);
        if (folderWritable != 0) renamed = zipcode::kWriteFailed;
        else if (::faccessat(at, own.constData(), W_OK, 0) != 0 && errno == EPERM) renamed = zipcode::kWriteFailed;
        else if (::fstatat(at, bad.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
            renamed = zipcode::kBadNameTaken;
    }
    // Gone: another copy of the program took it first, and reports it.
    if (renamed == zipcode::kArchiveMissing) return;
    if (logged) writeLogLine(texts::kBadZipLine + path);
    record(path).damaged = true;
    m_view.damaged(path);
    m_badZips.increment();
    countersChanged();
    // Damaged, and still under its own name: the reason says why.
    const QString reason = renamed != zipcode::kSuccess ? noteNotCleaned(path, renamed, folder) : QString();
    if (reporting()) reportArchive(path, report::ArchiveOutcome::What::Damaged, reason, {}, size, size);
}

void CleaningRun::fixDoubleZip(const QString& path)
{
    record(path).doubled = true;
    writeLogLine(texts::kDoubleZipLine + path);
    m_doubleZips.increment();
    countersChanged();
    m_view.doubled(path);
    // The repeats go in the same rewrite as the archive's purge matches, when the member
    // scan ends: the first description stays as it is, with its own date and place.
    m_repairPending = true;
}

CleaningRun::ScanEnd CleaningRun::scanMembers(PurgeMatches& found)
{
    const int count = int(m_members.size());
    for (int row = 0; row < count; ++row) {
        const int match = m_prepared ? m_prepared->matches[size_t(row)] : m_patterns.firstMatch(m_members.at(row));
        if (match >= 0) found.add(row, match, m_patterns);
        // Members compared ahead cost nothing more here: stepping through them one by one,
        // each with its yield, was a good part of a second run's time.
        if (m_prepared && match < 0 && row + 1 < count) continue;
        m_view.memberExamined(row);
        if (isStopped()) return ScanEnd::Stopped;
    }
    return ScanEnd::AllDone;
}

void CleaningRun::rewrite(const QString& path, const PurgeMatches& found)
{
    if (found.isEmpty() && !m_repairPending) {
        if (reporting()) {
            const qint64 size = sizeOf(path, m_folder);
            reportArchive(path, report::ArchiveOutcome::What::Unchanged, {}, {}, size, size);
        }
        return;
    }
    // What goes: every matched member, and every description but the first of a double
    // archive (a matched description goes whole, repeats and all).
    QList<int> goingRows = found.rows;
    bool firstDescription = true;
    for (int row = 0; m_repairPending && row < m_members.size(); ++row) {
        if (m_members.at(row) != texts::kDescription) continue;
        if (!firstDescription && !found.rows.contains(row)) goingRows.append(row);
        firstDescription = false;
    }
    QStringList going;
    if (namesMembers()) {
        going = ownNames(goingRows);
    } else {
        going.reserve(goingRows.size());
        for (const int row : std::as_const(goingRows)) going.append(m_members.at(row));
    }
    const QString fileSpec = found.isEmpty() ? QString() : found.patterns.join(QLatin1Char('\r')) + QLatin1Char('\r');
    const QString keepOnce = m_repairPending ? texts::kDescription : QString();
    Pending pending;
    pending.doubled = m_repairPending;
    if (reporting()) pending.bytesBefore = sizeOf(path, m_folder);
    m_repairPending = false;
    m_view.membersGoing(found.rows);
    if (!m_settings.changes) {
        predictRewrite(path, going, fileSpec, keepOnce, pending);
        return;
    }
    m_zip.pathOption = false;
    m_zip.fileSpec = fileSpec;
    m_zip.keepOnce = keepOnce;
    m_zip.archivePath = path;
    // Matched once, where the archive was read: the rewrite of that very file takes these
    // members as they are (and selects by fileSpec and keepOnce only from a file read anew).
    if (m_prepared) {
        std::vector<size_t> members;
        members.reserve(size_t(goingRows.size()));
        for (const int row : std::as_const(goingRows)) members.push_back(size_t(m_prepared->archiveIndex[size_t(row)]));
        std::sort(members.begin(), members.end());
        m_zip.setListedSelection(std::move(members));
    }
    // The rewrite runs beside the scan of the next archives, through its own hold on the
    // folder; its outcome is taken when it arrives, and the run waits for every one before
    // it ends.
    const ThroughFolder through(m_zip, m_folder);
    m_zip.DeleteInBackground([this, path, going, folder = m_folder, pending](short code) {
        rewriteFinished(path, code, going, folder, pending);
    });
}

QStringList CleaningRun::ownNames(const QList<int>& rows) const
{
    // Rows of one lower-cased name stand together in the list, in the archive's order (the
    // list's sort keeps equal names as given): the k-th of them is the k-th member of the
    // archive with that name, whatever its letter case.
    QHash<QString, QList<int>> byName; // archive indexes
    for (const int row : rows) byName.insert(m_members.at(row), {});
    if (m_listed.size() == m_members.size())
        for (int index = 0; index < m_listed.size(); ++index) {
            const auto it = byName.find(m_listed.at(index).toLower());
            if (it != byName.end()) it->append(index);
        }
    QStringList names;
    names.reserve(rows.size());
    for (const int row : rows) {
        const QString& name = m_members.at(row);
        int k = 0;
        while (row - k - 1 >= 0 && m_members.at(row - k - 1) == name) ++k;
        const QList<int> own = byName.value(name);
        names.append(k < own.size() ? m_shownAs.value(own.at(k), m_listed.at(own.at(k))) : name);
    }
    return names;
}

void CleaningRun::predictRewrite(const QString& path, const QStringList& going, const QString& fileSpec,
                                 const QString& keepOnce, Pending pending)
{
    // The same component rewrites a copy of the archive outside the tree: what it meets
    // there (damage, a split archive, nothing selected, ...) is what the run would meet.
    const QByteArray native = files::encodeName(path);
    const QByteArray name = nameIn(path);
    if (!m_scratch) m_scratch = std::make_unique<QTemporaryDir>();
    const QString copy = m_scratch->filePath(QStringLiteral("archive.zip"));
    struct stat st {};
    int in = !m_scratch->isValid() ? -1
             : m_folder            ? m_folder->openArchive(name, &st)
                                   : ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    if (!m_folder && in >= 0 && ::fstat(in, &st) != 0) {
        ::close(in);
        in = -1;
    }
    if (!copyFile(in, files::encodeName(copy))) {
        ::unlink(files::encodeName(copy).constData());
        return rewriteFinished(path, zipcode::kArchiveUnreadable, going, m_folder, pending);
    }
    XceedZip scratch;
    scratch.pathOption = false;
    scratch.fileSpec = fileSpec;
    scratch.keepOnce = keepOnce;
    scratch.archivePath = copy;
    short code = scratch.Delete();
    struct stat rewritten {};
    if (code == zipcode::kSuccess && ::stat(files::encodeName(copy).constData(), &rewritten) == 0) pending.bytesAfter = rewritten.st_size;
    ::unlink(files::encodeName(copy).constData());
    // What the run decides on the archive itself before it writes anything, in the run's
    // order, once its reading has found something to delete: its other names, then whether
    // it and its folder take a new file.
    if (code != zipcode::kNothingSelected && code != zipcode::kSplitArchive && !zipcode::isDamaged(code)) {
        const int archiveWritable = m_folder ? ::faccessat(m_folder->fd(), name.constData(), W_OK, 0) : ::access(native.constData(), W_OK);
        const int archiveError = errno;
        const int folderWritable = m_folder ? ::faccessat(m_folder->fd(), ".", W_OK | X_OK, 0)
                                            : ::access(files::encodeName(folderOf(path)).constData(), W_OK | X_OK);
        if (st.st_nlink > 1) code = zipcode::kHardLinks;
        else if (archiveWritable != 0) code = archiveError == EROFS ? zipcode::kWriteFailed : zipcode::kArchiveReadOnly;
        else if (folderWritable != 0) code = zipcode::kWriteFailed;
    }
    rewriteFinished(path, code, going, m_folder, pending);
}

report::Totals CleaningRun::reportTotals() const
{
    report::Totals totals;
    totals.archives = m_zipsProcessed.value();
    totals.changed = m_changedCount;
    totals.damaged = m_badZips.value();
    totals.doubled = m_doubleZips.value();
    totals.deleted = m_membersDeleted;
    totals.notCleaned = m_notCleaned.size();
    return totals;
}

void CleaningRun::collectRewrites() { m_zip.collectFinished(); }

void CleaningRun::waitForRewrites() { m_zip.waitForBackground(); }

void CleaningRun::rewriteFinished(const QString& path, short code, const QStringList& going)
{
    rewriteFinished(path, code, going, nullptr, {});
}

void CleaningRun::rewriteFinished(const QString& path, short code, const QStringList& going, const Folder& folder,
                                  const Pending& pending)
{
    ArchiveRecord& rec = record(path);
    if (code == zipcode::kSuccess) {
        rec.changed = true;
        ++m_changedCount;
        // The records name members as the list does.
        if (m_settings.keepRecords)
            for (const QString& name : going) rec.going.append(name.toLower());
        m_membersDeleted += int(going.size());
        if (!m_settings.changes) m_view.wouldChange(path, going);
        if (reporting())
            reportArchive(path, pending.doubled ? report::ArchiveOutcome::What::Double : report::ArchiveOutcome::What::Cleaned, {},
                          going, pending.bytesBefore, m_settings.changes ? sizeOf(path, folder) : pending.bytesAfter);
        return;
    }
    // The archive could not be rewritten because it is damaged: it is marked as such,
    // without a log line.
    if (zipcode::isDamaged(code)) return markBadZip(path, folder, false);
    // A double archive always has repeats to take out: one that has none by now was
    // repaired by someone else since its check.
    if (pending.doubled && code == zipcode::kNothingSelected) code = zipcode::kChangedDuringCleaning;
    const QString reason = noteNotCleaned(path, code, folder);
    if (!reason.isEmpty() && reporting()) {
        const qint64 size = sizeOf(path, folder);
        reportArchive(path, report::ArchiveOutcome::What::NotCleaned, reason, {}, size, size);
    }
}

QString CleaningRun::notCleanedReason(short code)
{
    // The component keeps the one table of reasons, so a new code cannot go unreported.
    return QString::fromLatin1(zipcode::notCleanedReason(code));
}

void CleaningRun::noteNotCleaned(const QString& path, short code) { noteNotCleaned(path, code, nullptr); }

QString CleaningRun::noteNotCleaned(const QString& path, short code, const Folder& folder)
{
    QString reason = notCleanedReason(code);
    if (reason.isEmpty()) return {};
    // The rewrite needs a new file beside the archive: a folder that takes none is the reason.
    if (code == zipcode::kWriteFailed
        && (folder ? ::faccessat(folder->fd(), ".", W_OK, 0) : ::access(files::encodeName(folderOf(path)).constData(), W_OK)) != 0)
        reason = QStringLiteral("read-only folder");
    return noteLeft(path, reason) ? reason : QString();
}

void CleaningRun::noteNotCleaned(const QString& path, const QString& reason) { noteLeft(path, reason); }

bool CleaningRun::noteLeft(const QString& path, const QString& reason)
{
    if (m_notCleanedSet.contains(path)) return false;
    m_notCleanedSet.insert(path);
    m_notCleaned.append(path);
    record(path).notCleaned = reason;
    m_view.notCleaned(path, reason);
    return true;
}

qint64 CleaningRun::sizeOf(const QString& path, const Folder& folder) const
{
    struct stat st {};
    const int found = folder ? ::fstatat(folder->fd(), nameIn(path).constData(), &st, 0) : ::stat(files::encodeName(path).constData(), &st);
    return found == 0 ? qint64(st.st_size) : -1;
}

void CleaningRun::reportArchive(const QString& path, report::ArchiveOutcome::What what, const QString& reason,
                                const QStringList& deleted, qint64 before, qint64 after)
{
    report::ArchiveOutcome outcome;
    outcome.path = path;
    outcome.what = what;
    outcome.reason = reason;
    outcome.deleted = deleted;
    outcome.bytesBefore = before;
    outcome.bytesAfter = after;
    m_settings.report->archive(outcome);
}

void CleaningRun::writeLogLine(const QString& text)
{
    // A name cannot make a line of its own in the log.
    const QString line = console::escaped(text);
    if (!m_settings.changes) return m_view.logLine(line);
    // A line written after the run's end closed the log is lost.
    if (!m_log.isOpen()) return;
    // Every line reaches the file at once, so an Exit in the middle of a run keeps it.
    // Paths go in by their real bytes.
    if (m_log.write(files::encodeName(line + QStringLiteral("\r\n"))) >= 0 && m_log.flush()) return;
    m_logWriteFailed = true;
    m_view.logWriteFailed(line, m_log.errorString());
}

int CleaningRun::exitStatus() const
{
    if (isStopped()) return 2;
    if (!m_notCleaned.isEmpty() || m_logWriteFailed) return 4;
    return 0;
}

QString CleaningRun::summary() const
{
    return QStringLiteral("%1 archive(s) processed, %2 damaged, %3 double, %4 member(s) deleted, %5 not cleaned")
        .arg(m_zipsProcessed.value())
        .arg(m_badZips.value())
        .arg(m_doubleZips.value())
        .arg(m_membersDeleted)
        .arg(notCleanedCount());
}

CleaningRun::ArchiveRecord& CleaningRun::record(const QString& path)
{
    if (!m_settings.keepRecords) {
        m_unkeptRecord = {};
        return m_unkeptRecord;
    }
    const auto it = m_recordIndex.constFind(path);
    if (it != m_recordIndex.constEnd()) return m_records[*it];
    m_recordIndex.insert(path, int(m_records.size()));
    m_records.append(ArchiveRecord{path, false, false, {}, {}, false});
    return m_records.last();
}
