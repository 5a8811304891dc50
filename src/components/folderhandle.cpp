// Folders held open, and what the program does inside them through the handle.
#include "components/folderhandle.h"

#include <QRandomGenerator>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <semaphore>
#include <thread>

#include "components/resultcodes.h"

namespace files {

namespace {
// The rewrite's temporary file: hidden beside the archive, and known as ours when a killed
// run left it behind.
constexpr char kTemporaryPrefix[] = ".pruneva-";
// createTemporary and isTemporaryName share these constants, so a changed prefix, length or
// alphabet also changes which leftovers are recognised: now 9 characters of prefix and 6 random
// ones, 15 in all.
constexpr size_t kTemporaryRandom = 6;
constexpr char kTemporaryLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr int kTemporaryTries = 100;
constexpr auto kLockPoll = std::chrono::milliseconds(10);

// The name a temporary file of ours bears: the prefix and six letters made from its device
// and inode, mixed (splitmix64) so that neighbouring inodes share no letters.
QByteArray markedName(const struct stat& st)
{
    quint64 x = quint64(st.st_ino) ^ (quint64(st.st_dev) * 0x9E3779B97F4A7C15ull) ^ 0x7072756E657661ull;
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    x ^= x >> 31;
    QByteArray name(kTemporaryPrefix);
    constexpr quint64 kLetters = sizeof(kTemporaryLetters) - 1;
    for (size_t i = 0; i < kTemporaryRandom; ++i, x /= kLetters) name += kTemporaryLetters[x % kLetters];
    return name;
}

bool sameTimes(const struct timespec& a, const struct timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// The mutex and the hook are function-local statics, built on first use, so they exist whenever a
// caller reaches them.
std::mutex& hookLock()
{
    static std::mutex lock;
    return lock;
}
PauseHook& hookSlot()
{
    static PauseHook hook;
    return hook;
}
// Lets pauseAt return without touching the mutex while no hook is installed.
std::atomic<bool> hookSet {false};
} // namespace

FileIdentity FileIdentity::of(const struct stat& st)
{
    FileIdentity id;
    id.known = true;
    id.device = st.st_dev;
    id.inode = st.st_ino;
    id.size = st.st_size;
    id.mtime = st.st_mtim;
    id.ctime = st.st_ctim;
    return id;
}

bool FileIdentity::matches(const struct stat& st) const
{
    if (!known) return true;
    return st.st_dev == device && st.st_ino == inode && st.st_size == size && sameTimes(st.st_mtim, mtime)
           && sameTimes(st.st_ctim, ctime);
}

namespace {
std::atomic<int> lockWaitBudget {-1};

// Takes what a wait that began at start used from the budget.
void chargeLockWait(std::chrono::steady_clock::time_point start)
{
    const int used = int(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    int left = lockWaitBudget.load();
    while (left > 0 && !lockWaitBudget.compare_exchange_weak(left, std::max(0, left - used))) {}
}
} // namespace

void setLockWaitBudget(int ms) { lockWaitBudget = ms; }

bool lockExclusive(int fd, int waitMs)
{
    const auto start = std::chrono::steady_clock::now();
    const int budget = lockWaitBudget.load();
    const auto deadline = start + std::chrono::milliseconds(budget < 0 ? waitMs : std::min(waitMs, budget));
    bool waited = false;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) break;
        if (errno == EINTR) continue;
        // A file system without advisory locks cannot tell two writers apart either way.
        if (errno == ENOLCK || errno == EOPNOTSUPP) break;
        if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
            if (waited) chargeLockWait(start);
            return false;
        }
        waited = true;
        std::this_thread::sleep_for(kLockPoll);
    }
    if (waited) chargeLockWait(start);
    return true;
}

// Takes over fd, which the destructor closes; path is only kept as text.
FolderHandle::FolderHandle(int fd, QByteArray path, dev_t treeDevice)
    : m_fd(fd), m_path(std::move(path)), m_treeDevice(treeDevice)
{
}

FolderHandle::~FolderHandle() { ::close(m_fd); }

std::shared_ptr<FolderHandle> FolderHandle::openTop(const QByteArray& path)
{
    // An empty path stands for the root, the form in which a folder path loses its trailing "/".
    const int fd = ::open(path.isEmpty() ? "/" : path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return nullptr;
    }
    // The constructor is private, so std::make_shared could not reach it.
    return std::shared_ptr<FolderHandle>(new FolderHandle(fd, path, st.st_dev));
}

std::shared_ptr<FolderHandle> FolderHandle::openContaining(const QByteArray& path, QByteArray* name)
{
    // "/x/a.zip" splits into "/x" and "a.zip", "/a.zip" into "/" and "a.zip", and a bare "a.zip"
    // is looked up in the current folder ".".
    const qsizetype slash = path.lastIndexOf('/');
    *name = slash < 0 ? path : path.mid(slash + 1);
    const QByteArray folder = slash < 0 ? QByteArray(".") : (slash == 0 ? QByteArray("/") : path.left(slash));
    return openTop(folder);
}

std::shared_ptr<FolderHandle> FolderHandle::openChild(const QByteArray& name) const
{
    // Only a single real name may pass: O_NOFOLLOW guards just the last part of a path, so a link
    // before a "/" would still be followed.
    if (name.isEmpty() || name == "." || name == ".." || name.contains('/')) {
        errno = EINVAL;
        return nullptr;
    }
    const int fd = ::openat(m_fd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    struct stat up {};
    struct stat self {};
    // The checks run on the descriptor already open, so a later swap of the name cannot change
    // their answer. The first failing call ends the chain and leaves its own errno for the next
    // step.
    const bool looked = ::fstat(fd, &st) == 0 && ::fstatat(fd, "..", &up, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(m_fd, &self) == 0;
    int error = 0;
    if (!looked) error = errno;
    else if (st.st_dev != m_treeDevice) error = EXDEV;
    else if (up.st_dev != self.st_dev || up.st_ino != self.st_ino) error = ESTALE;
    if (error != 0) {
        ::close(fd);
        // Set after the close, which may overwrite errno.
        errno = error;
        return nullptr;
    }
    return std::shared_ptr<FolderHandle>(new FolderHandle(fd, pathOf(name), m_treeDevice));
}

QByteArray FolderHandle::pathOf(const QByteArray& name) const
{
    // The root "/" gives "/name" rather than "//name"; an empty path gives "/name" too, through
    // the line below.
    if (m_path.endsWith('/')) return m_path + name;
    return m_path + '/' + name;
}

bool FolderHandle::list(std::vector<Entry>* entries) const
{
    entries->clear();
    // The listing gets a handle of its own: readdir moves the position of the one it reads.
    const int fd = ::openat(m_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    // From here on the stream owns fd and closedir closes it; only when fdopendir fails must fd be
    // closed by hand.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        unsigned char type = entry->d_type;
        // Some file systems don't report a type with the name, so it is looked up; an entry that
        // vanished meanwhile is left out.
        if (type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : S_ISLNK(st.st_mode) ? DT_LNK : DT_UNKNOWN;
        }
        entries->push_back({QByteArray(entry->d_name), type});
    }
    ::closedir(dir);
    return true;
}

int FolderHandle::openArchive(const QByteArray& name, struct stat* st, bool blocking) const
{
    const int fd = ::openat(m_fd, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    if (::fstat(fd, st) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    if (!S_ISREG(st->st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    // Reads wait for the disk as usual. Of the flags F_SETFL changes, the open set only
    // O_NONBLOCK.
    if (blocking) ::fcntl(fd, F_SETFL, 0);
    return fd;
}

bool FolderHandle::stillNames(const QByteArray& name, int fd) const
{
    struct stat open {};
    return ::fstat(fd, &open) == 0 && stillNames(name, open);
}

bool FolderHandle::stillNames(const QByteArray& name, const struct stat& open) const
{
    struct stat named {};
    if (::fstatat(m_fd, name.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0) return false;
    return S_ISREG(named.st_mode) && named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

bool FolderHandle::heldByAnother(const QByteArray& name, int waitMs) const
{
    struct stat st {};
    // Opened for its lock alone: nothing is read.
    const int fd = openArchive(name, &st, false);
    if (fd < 0) return false;
    const bool held = !lockExclusive(fd, waitMs);
    // Closing lets go of the lock taken to look.
    ::close(fd);
    return held;
}

int FolderHandle::createTemporary(QByteArray* name, struct stat* made, mode_t mode) const
{
    // A few at a time in the whole process: the file system finds each new file's number
    // by looking past the numbers freed in the last minute under one lock of the volume,
    // and a run frees one for every archive it replaces. Measured on the deep tree (4,000
    // archives in 2,000 folders, 15 cores): 0.48 s with every writer making its file at
    // once (5.4 s of processor time, nearly half of it spent waiting for that lock), 0.26 s
    // four at a time, 0.28 s two at a time; the other trees alike or a little faster.
    static std::counting_semaphore<> makers(4);
    makers.acquire();
    const int fd = createTemporaryNow(name, made, mode);
    const int error = errno;
    makers.release();
    errno = error;
    return fd;
}

int FolderHandle::createTemporaryNow(QByteArray* name, struct stat* made, mode_t mode) const
{
    // The new file is made without a name, then linked under the one its own device and
    // inode give it: that pair is what tells a leftover from a file someone named so.
    for (int attempt = 0; attempt < kTemporaryTries; ++attempt) {
        const int fd = ::openat(m_fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
        if (fd < 0) {
            if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) break;
            return -1;
        }
        struct stat st {};
        const QByteArray candidate = ::fstat(fd, &st) == 0 ? markedName(st) : QByteArray();
        char self[32];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
        // Locked before it has a name: another copy of the program removing leftovers finds
        // it held from the moment the name appears (the lock cannot be refused yet).
        (void)::flock(fd, LOCK_EX | LOCK_NB);
        if (!candidate.isEmpty() && ::linkat(AT_FDCWD, self, m_fd, candidate.constData(), AT_SYMLINK_FOLLOW) == 0) {
            *name = candidate;
            pauseAt(PausePoint::TemporaryNamed, candidate);
            if (made) *made = st;
            return fd;
        }
        const int error = candidate.isEmpty() ? EIO : errno;
        ::close(fd);
        // Someone's own file holds that name: another new file has another inode.
        if (error == EEXIST) continue;
        // No /proc to link through: a name of chance, which no later run takes for a leftover.
        if (error == ENOENT) break;
        errno = error;
        return -1;
    }
    for (int attempt = 0; attempt < kTemporaryTries; ++attempt) {
        QByteArray candidate(kTemporaryPrefix);
        for (size_t i = 0; i < kTemporaryRandom; ++i)
            candidate += kTemporaryLetters[QRandomGenerator::global()->bounded(int(sizeof(kTemporaryLetters) - 1))];
        const int fd = ::openat(m_fd, candidate.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) {
            // Nobody else has it open yet: the lock cannot be refused.
            (void)::flock(fd, LOCK_EX | LOCK_NB);
            *name = candidate;
            if (made && ::fstat(fd, made) != 0) *made = {};
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    errno = EEXIST;
    return -1;
}

bool FolderHandle::rename(const QByteArray& from, const QByteArray& to) const
{
    return ::renameat(m_fd, from.constData(), m_fd, to.constData()) == 0;
}

bool FolderHandle::remove(const QByteArray& name) const { return ::unlinkat(m_fd, name.constData(), 0) == 0; }

bool FolderHandle::sync() const { return ::fsync(m_fd) == 0; }

short FolderHandle::renameToBad(const QByteArray& name, const FileIdentity& checked, int waitMs) const
{
    pauseAt(PausePoint::BeforeBadRename, name);
    struct stat st {};
    const int fd = openArchive(name, &st);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return zipcode::kArchiveMissing;
        if (zipcode::isOutOfFiles(errno)) return zipcode::kTooManyOpenFiles;
        // The check found a regular file there: a link or anything else came since.
        return (errno == ELOOP || errno == EINVAL) ? zipcode::kChangedDuringCleaning : zipcode::kWriteFailed;
    }
    // Another copy may have renamed it (a rename gives the file a new change time) or
    // replaced it, also while this one waits for the lock: a name that is gone was taken,
    // and whoever took it reports it.
    const auto changedOrGone = [&] {
        return ::faccessat(m_fd, name.constData(), F_OK, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT
                   ? zipcode::kArchiveMissing
                   : zipcode::kChangedDuringCleaning;
    };
    short code = zipcode::kSuccess;
    if (!checked.matches(st)) code = changedOrGone();
    else if (!lockExclusive(fd, waitMs)) code = zipcode::kArchiveBusy;
    else if (::fstat(fd, &st) != 0 || !checked.matches(st) || !stillNames(name, fd)) code = changedOrGone();
    else if (!rename(name, name + ".bad")) {
        // A folder of that name cannot be replaced by a file.
        code = errno == ENOENT                                          ? zipcode::kArchiveMissing
               : (errno == EISDIR || errno == ENOTEMPTY || errno == EEXIST) ? zipcode::kBadNameTaken
                                                                         : zipcode::kWriteFailed;
    } else sync();
    ::close(fd);
    return code;
}

bool FolderHandle::isTemporaryName(const char* name)
{
    const size_t prefix = sizeof(kTemporaryPrefix) - 1;
    // The exact length must be settled first: strchr also finds the terminating zero, so a shorter
    // name could otherwise pass the loop below.
    if (std::strlen(name) != prefix + kTemporaryRandom || std::strncmp(name, kTemporaryPrefix, prefix) != 0) return false;
    for (size_t i = prefix; i < prefix + kTemporaryRandom; ++i)
        if (!std::strchr(kTemporaryLetters, name[i])) return false;
    return true;
}

int FolderHandle::removeLeftovers(const struct timespec& olderThan) const
{
    std::vector<Entry> entries;
    // An unreadable folder counts as nothing removed.
    if (!list(&entries)) return 0;
    return removeLeftovers(entries, olderThan);
}

int FolderHandle::removeLeftovers(const std::vector<Entry>& entries, const struct timespec& olderThan) const
{
    int removed = 0;
    for (const Entry& entry : entries) {
        if (entry.type != DT_REG || !isTemporaryName(entry.name.constData())) continue;
        struct stat st {};
        if (::fstatat(m_fd, entry.name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        // Only a file whose name its own device and inode give is one of ours: a user's
        // ".pruneva-backup", or a copy of a leftover, is not.
        if (markedName(st) != entry.name) continue;
        const bool older = st.st_mtim.tv_sec < olderThan.tv_sec
                           || (st.st_mtim.tv_sec == olderThan.tv_sec && st.st_mtim.tv_nsec < olderThan.tv_nsec);
        if (!older) continue;
        // A rewrite of another run that started earlier still holds its file locked: a
        // killed one holds nothing.
        const int fd = ::openat(m_fd, entry.name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && stillNames(entry.name, fd) && remove(entry.name)) ++removed;
        ::close(fd);
    }
    return removed;
}

void setPauseHook(PauseHook hook)
{
    const std::lock_guard<std::mutex> guard(hookLock());
    hookSlot() = std::move(hook);
    // Set under the same lock as the hook; an empty function turns the flag off again.
    hookSet = bool(hookSlot());
}

void pauseAt(PausePoint point, const QByteArray& name)
{
    // Relaxed order is enough, since the hook itself is read under the mutex.
    if (!hookSet.load(std::memory_order_relaxed)) return;
    PauseHook hook;
    {
        const std::lock_guard<std::mutex> guard(hookLock());
        // The hook is copied and then called outside the lock, so it may itself call setPauseHook,
        // and a hook that waits doesn't hold up other threads.
        hook = hookSlot();
    }
    // The hook may have been cleared between the flag check and the copy.
    if (hook) hook(point, name);
}

} // namespace files
