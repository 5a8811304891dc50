// The commit of a rewrite and the ".bad" rename when someone else acts at the same time:
// another writer holding the archive, outside changes between the read and the rename
// (played out in a set order at the component's pause points), links swapped into the
// tree, archives with more than one name, metadata the cleaned copy keeps, and a volume
// with room for one rewrite at a time.
#include <QtTest>

#include <QProcess>
#include <QScopeGuard>

#include <condition_variable>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <random>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "components/files.h"
#include "components/folderhandle.h"
#include "components/resultcodes.h"
#include "components/xceedzip.h"
#include "testsupport.h"

using namespace testsupport;

namespace {

constexpr int kBigPayload = 2 * 1024 * 1024; // past the size held in memory: read at offsets
constexpr int kConditionWaitMs = 60000;

QByteArray randomBytes(int size, unsigned seed)
{
    std::mt19937 rng(seed);
    QByteArray out(size, Qt::Uninitialized);
    for (char& c : out) c = char(rng());
    return out;
}

// An archive with a member to purge ("ad.nfo") among members to keep.
bool makeArchive(const QString& path, bool big, unsigned seed = 1)
{
    return makeRawZip(path, {{str("readme.txt"), "keep me\n"},
                             {str("ad.nfo"), "advert\n"},
                             {str("data.bin"), big ? randomBytes(kBigPayload, seed) : QByteArray("small data")}});
}

QStringList hiddenEntries(const QString& folder)
{
    return QDir(folder).entryList(QStringList{str(".pruneva-*")}, QDir::Files | QDir::Hidden | QDir::System);
}

bool exists(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

bool isLink(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

mode_t modeOf(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode : 0;
}

// The hook the component reaches at its pause points, acting once at one point.
class PauseAt {
public:
    PauseAt(files::PausePoint point, std::function<void()> act) : m_point(point), m_act(std::move(act))
    {
        files::setPauseHook([this](files::PausePoint reached, const QByteArray&) {
            if (reached != m_point || m_done) return;
            m_done = true;
            m_act();
        });
    }
    ~PauseAt() { files::setPauseHook({}); }
    bool reached() const { return m_done; }

private:
    files::PausePoint m_point;
    std::function<void()> m_act;
    bool m_done = false;
};

short listArchive(XceedZip& zip, const QString& path)
{
    zip.archivePath = path;
    zip.fileSpec = str("*.*");
    return zip.List();
}

short deleteAds(XceedZip& zip, const QString& path, std::shared_ptr<const files::FolderHandle> folder = nullptr)
{
    zip.archivePath = path;
    zip.archiveFolder = std::move(folder);
    zip.fileSpec = str("*.nfo\r");
    const short code = zip.Delete();
    zip.archiveFolder.reset();
    return code;
}

// Another holder of the archive's lock: a descriptor of its own, as another program has.
struct HeldLock {
    int fd = -1;
    explicit HeldLock(const QString& path)
    {
        fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~HeldLock()
    {
        if (fd >= 0) ::close(fd);
    }
};

bool runTool(const QString& program, const QStringList& arguments)
{
    QProcess p;
    p.start(program, arguments);
    return p.waitForFinished(kConditionWaitMs) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A POSIX access list as the kernel keeps it in "system.posix_acl_access": the owner,
// the owning group and others as the mode says, and one more user granted reading.
QByteArray accessList(uid_t reader)
{
    QByteArray out;
    auto put16 = [&out](quint16 v) { out.append(char(v & 0xFF)).append(char(v >> 8)); };
    auto put32 = [&out](quint32 v) {
        for (int i = 0; i < 4; ++i) out.append(char((v >> (8 * i)) & 0xFF));
    };
    put32(2); // version
    const struct { quint16 tag, perm; quint32 id; } entries[] = {
        {0x01, 6, quint32(-1)}, {0x02, 4, quint32(reader)}, {0x04, 4, quint32(-1)}, {0x10, 4, quint32(-1)}, {0x20, 0, quint32(-1)}};
    for (const auto& e : entries) put16(e.tag), put16(e.perm), put32(e.id);
    return out;
}

QByteArray xattrOf(const QString& path, const char* name)
{
    const QByteArray native = QFile::encodeName(path);
    const ssize_t size = ::getxattr(native.constData(), name, nullptr, 0);
    if (size < 0) return {};
    QByteArray out(int(size), '\0');
    return ::getxattr(native.constData(), name, out.data(), size_t(out.size())) == size ? out : QByteArray();
}

} // namespace

class TestCommit : public QObject {
    Q_OBJECT
private slots:
    void badRename_data();
    void badRename();
    void rewriteWaitsForAnotherWriter();
    void outsideChangeBeforeCommit_data();
    void outsideChangeBeforeCommit();
    void hardLinkedArchiveIsNotRewritten();
    void metadataKept_data();
    void metadataKept();
    void roomForOneAtATime_data();
    void roomForOneAtATime();
    void retryAloneHasTheVolumeToItself();
    void groupCutShort_data();
    void groupCutShort();
    void outsideChangeInAGroup();
    void flushFailsForOneOfAGroup();
    void folderHandleRaces_data();
    void folderHandleRaces();
    void folderHandleRefusesLinksAndStrangers();
    void leftoversRemovedThroughTheHandle();
    void leftoverOfALiveRewriteStays();
    void newFileHeldFromItsName();
};

// ---- The ".bad" rename ----

enum class BadCase {
    Plain, OlderReadOnlyBad, BadIsLink, BadIsFolder, ChangedSinceCheck, RewrittenTimesKept, ReplacedSinceCheck, GoneSinceCheck, Locked
};

void TestCommit::badRename_data()
{
    QTest::addColumn<BadCase>("kind");
    QTest::addColumn<short>("code");
    QTest::newRow("no older .bad") << BadCase::Plain << zipcode::kSuccess;
    QTest::newRow("older read-only .bad replaced") << BadCase::OlderReadOnlyBad << zipcode::kSuccess;
    QTest::newRow(".bad is a link: replaced, not followed") << BadCase::BadIsLink << zipcode::kSuccess;
    QTest::newRow(".bad is a folder: name taken") << BadCase::BadIsFolder << zipcode::kBadNameTaken;
    QTest::newRow("written to since its check") << BadCase::ChangedSinceCheck << zipcode::kChangedDuringCleaning;
    QTest::newRow("rewritten in place, its time put back") << BadCase::RewrittenTimesKept << zipcode::kChangedDuringCleaning;
    QTest::newRow("replaced since its check") << BadCase::ReplacedSinceCheck << zipcode::kChangedDuringCleaning;
    QTest::newRow("renamed by another copy") << BadCase::GoneSinceCheck << zipcode::kArchiveMissing;
    QTest::newRow("another writer holds it") << BadCase::Locked << zipcode::kArchiveBusy;
}

// The rename replaces an older ".bad" in one step and only while the archive is the file
// the check found damaged: whatever else happened, no file is lost.
void TestCommit::badRename()
{
    QFETCH(BadCase, kind);
    QFETCH(short, code);
    QTemporaryDir dir;
    QTemporaryDir outside;
    const QString archive = dir.filePath(str("broken.zip"));
    const QString bad = archive + str(".bad");
    const QByteArray damaged("this is no zip archive at all");
    QVERIFY(writeBytes(archive, damaged));
    const QByteArray olderBad("an older damaged archive");
    const QString precious = outside.filePath(str("precious"));
    QVERIFY(writeBytes(precious, "outside the tree"));
    QVERIFY(::chmod(QFile::encodeName(precious).constData(), 0400) == 0);

    XceedZip zip;
    QVERIFY(zipcode::isDamaged(listArchive(zip, archive)));
    const files::FileIdentity checked = zip.takeDamagedFile(archive);
    QVERIFY(checked.known);
    QVERIFY(!zip.takeDamagedFile(archive).known);

    QByteArray expectedAtName; // what the archive's own name holds afterwards (null: nothing)
    QByteArray expectedBad = damaged;
    std::unique_ptr<HeldLock> lock;
    switch (kind) {
    case BadCase::Plain:
        break;
    case BadCase::OlderReadOnlyBad:
        QVERIFY(writeBytes(bad, olderBad));
        QVERIFY(::chmod(QFile::encodeName(bad).constData(), 0444) == 0);
        break;
    case BadCase::BadIsLink:
        QVERIFY(QFile::link(precious, bad));
        break;
    case BadCase::BadIsFolder:
        QVERIFY(QDir().mkdir(bad));
        expectedAtName = damaged;
        expectedBad = {};
        break;
    case BadCase::RewrittenTimesKept: {
        // Same size, same modification time: only the change time tells.
        struct stat before {};
        QVERIFY(::stat(QFile::encodeName(archive).constData(), &before) == 0);
        QTest::qSleep(10);
        QByteArray other = damaged;
        other[0] = 'T';
        QFile f(archive);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QCOMPARE(f.write(other), other.size());
        f.close();
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(archive).constData(), times, 0) == 0);
        expectedAtName = other;
        expectedBad = {};
        break;
    }
    case BadCase::ChangedSinceCheck: {
        QFile f(archive);
        QVERIFY(f.open(QIODevice::Append));
        f.write("more");
        f.close();
        expectedAtName = damaged + "more";
        QVERIFY(writeBytes(bad, olderBad));
        expectedBad = olderBad;
        break;
    }
    case BadCase::ReplacedSinceCheck:
        QVERIFY(writeBytes(dir.filePath(str("new")), "a new file of the same name"));
        QVERIFY(::rename(QFile::encodeName(dir.filePath(str("new"))).constData(), QFile::encodeName(archive).constData()) == 0);
        expectedAtName = "a new file of the same name";
        expectedBad = {};
        break;
    case BadCase::GoneSinceCheck:
        // Another copy of the program renamed it first: its ".bad" stays.
        QVERIFY(::rename(QFile::encodeName(archive).constData(), QFile::encodeName(bad).constData()) == 0);
        break;
    case BadCase::Locked:
        lock = std::make_unique<HeldLock>(archive);
        QVERIFY(lock->fd >= 0);
        expectedAtName = damaged;
        expectedBad = {};
        break;
    }
    short got = -1;
    QCOMPARE(files::renameToBad(archive, checked, &got), code == zipcode::kSuccess);
    QCOMPARE(got, code);
    QCOMPARE(exists(archive), !expectedAtName.isNull());
    if (!expectedAtName.isNull()) QCOMPARE(readBytes(archive), expectedAtName);
    QCOMPARE(exists(bad), !expectedBad.isNull() || kind == BadCase::BadIsFolder);
    if (!expectedBad.isNull()) {
        QVERIFY(!isLink(bad));
        QCOMPARE(readBytes(bad), expectedBad);
    }
    // Nothing through a link: the file outside keeps its bytes and its mode.
    QCOMPARE(readBytes(precious), QByteArray("outside the tree"));
    QCOMPARE(modeOf(precious) & 07777, mode_t(0400));
}

// ---- One archive, one writer ----

// A rewrite that cannot take the archive's lock from another writer gives up and leaves
// the archive as it was; once the lock is free it cleans it.
void TestCommit::rewriteWaitsForAnotherWriter()
{
    QTemporaryDir dir;
    const QString archive = dir.filePath(str("a.zip"));
    QVERIFY(makeArchive(archive, false));
    const QByteArray before = readBytes(archive);
    XceedZip zip;
    {
        HeldLock lock(archive);
        QVERIFY(lock.fd >= 0);
        QCOMPARE(deleteAds(zip, archive), zipcode::kArchiveBusy);
        QCOMPARE(readBytes(archive), before);
        QCOMPARE(hiddenEntries(dir.path()), QStringList());
    }
    QCOMPARE(deleteAds(zip, archive), zipcode::kSuccess);
    QCOMPARE(zipNames(archive), (QStringList{str("readme.txt"), str("data.bin")}));
}

// ---- Check before commit ----

enum class Outside { Append, ReplaceByCp, ReplaceByCpSameSize, RenameAway, Delete };

void TestCommit::outsideChangeBeforeCommit_data()
{
    QTest::addColumn<Outside>("change");
    QTest::addColumn<bool>("big");
    for (const bool big : {false, true}) {
        const char* size = big ? ", read at offsets" : ", held in memory";
        QTest::addRow("append%s", size) << Outside::Append << big;
        QTest::addRow("replaced by cp%s", size) << Outside::ReplaceByCp << big;
        QTest::addRow("replaced by cp, same size%s", size) << Outside::ReplaceByCpSameSize << big;
        QTest::addRow("renamed away%s", size) << Outside::RenameAway << big;
        QTest::addRow("deleted%s", size) << Outside::Delete << big;
    }
}

// Someone changes the archive after the rewrite read it and before its rename: their
// version stands, the archive is reported changed, and the new file goes.
void TestCommit::outsideChangeBeforeCommit()
{
    QFETCH(Outside, change);
    QFETCH(bool, big);
    QTemporaryDir dir;
    const QString archive = dir.filePath(str("a.zip"));
    QVERIFY(makeArchive(archive, big));
    const QByteArray original = readBytes(archive);
    const QString other = dir.filePath(str("other"));
    const QString moved = dir.filePath(str("moved.zip"));
    QByteArray theirs = "their own archive, another one";
    if (change == Outside::ReplaceByCpSameSize) {
        theirs = original;
        theirs[theirs.size() / 2] = char(theirs[theirs.size() / 2] ^ 0x55);
    }
    QVERIFY(writeBytes(other, theirs));

    bool acted = false;
    PauseAt pause(files::PausePoint::BeforeCommit, [&] {
        switch (change) {
        case Outside::Append: {
            QFile f(archive);
            acted = f.open(QIODevice::Append) && f.write("appended") == 8;
            break;
        }
        case Outside::ReplaceByCp:
        case Outside::ReplaceByCpSameSize:
            acted = runTool(str("cp"), {other, archive});
            break;
        case Outside::RenameAway:
            acted = ::rename(QFile::encodeName(archive).constData(), QFile::encodeName(moved).constData()) == 0;
            break;
        case Outside::Delete:
            acted = ::unlink(QFile::encodeName(archive).constData()) == 0;
            break;
        }
    });
    XceedZip zip;
    QCOMPARE(deleteAds(zip, archive), zipcode::kChangedDuringCleaning);
    QVERIFY(pause.reached());
    QVERIFY(acted);
    switch (change) {
    case Outside::Append:
        QVERIFY(readBytes(archive) == original + "appended");
        break;
    case Outside::ReplaceByCp:
    case Outside::ReplaceByCpSameSize:
        QVERIFY(readBytes(archive) == theirs);
        break;
    case Outside::RenameAway:
        QVERIFY(!exists(archive));
        QVERIFY(readBytes(moved) == original);
        break;
    case Outside::Delete:
        QVERIFY(!exists(archive));
        break;
    }
    QCOMPARE(hiddenEntries(dir.path()), QStringList());
}

// ---- Metadata ----

// A rewrite would give one name a new file and leave the others with the old one.
void TestCommit::hardLinkedArchiveIsNotRewritten()
{
    QTemporaryDir dir;
    const QString archive = dir.filePath(str("a.zip"));
    const QString second = dir.filePath(str("same.zip"));
    QVERIFY(makeArchive(archive, false));
    const QByteArray before = readBytes(archive);
    QVERIFY(::link(QFile::encodeName(archive).constData(), QFile::encodeName(second).constData()) == 0);
    XceedZip zip;
    QCOMPARE(deleteAds(zip, archive), zipcode::kHardLinks);
    QCOMPARE(readBytes(archive), before);
    struct stat a {};
    struct stat b {};
    QVERIFY(::stat(QFile::encodeName(archive).constData(), &a) == 0 && ::stat(QFile::encodeName(second).constData(), &b) == 0);
    QCOMPARE(a.st_ino, b.st_ino);
    QCOMPARE(a.st_nlink, nlink_t(2));
    // Nothing to delete is no reason to report it.
    zip.fileSpec = str("nothing.here\r");
    zip.archivePath = archive;
    QCOMPARE(zip.Delete(), zipcode::kNothingSelected);
}

enum class Meta { UserAttribute, AccessList, SetIdBits };

void TestCommit::metadataKept_data()
{
    QTest::addColumn<Meta>("meta");
    QTest::newRow("extended attribute") << Meta::UserAttribute;
    QTest::newRow("POSIX access list") << Meta::AccessList;
    QTest::newRow("set-user and set-group bits, owner kept") << Meta::SetIdBits;
}

// The cleaned copy carries what "cp --preserve=all" would carry.
void TestCommit::metadataKept()
{
    QFETCH(Meta, meta);
    QTemporaryDir dir;
    const QString archive = dir.filePath(str("a.zip"));
    QVERIFY(makeArchive(archive, false));
    const QByteArray native = QFile::encodeName(archive);
    const char* name = nullptr;
    QByteArray value;
    switch (meta) {
    case Meta::UserAttribute:
        name = "user.origin";
        value = "scanned from floppy 17";
        if (::setxattr(native.constData(), name, value.constData(), size_t(value.size()), 0) != 0)
            QSKIP(qPrintable(str("this file system keeps no extended attributes here: ") + QString::fromLocal8Bit(std::strerror(errno))));
        break;
    case Meta::AccessList:
        name = "system.posix_acl_access";
        value = accessList(4321);
        if (::setxattr(native.constData(), name, value.constData(), size_t(value.size()), 0) != 0)
            QSKIP(qPrintable(str("this file system keeps no access lists here: ") + QString::fromLocal8Bit(std::strerror(errno))));
        break;
    case Meta::SetIdBits:
        if (::geteuid() != 0) QSKIP("giving an archive to another owner needs root");
        QVERIFY(::chown(native.constData(), 4321, 4321) == 0);
        QVERIFY(::chmod(native.constData(), 06640) == 0);
        break;
    }
    struct stat before {};
    QVERIFY(::stat(native.constData(), &before) == 0);
    XceedZip zip;
    QCOMPARE(deleteAds(zip, archive), zipcode::kSuccess);
    QCOMPARE(zipNames(archive), (QStringList{str("readme.txt"), str("data.bin")}));
    struct stat after {};
    QVERIFY(::stat(native.constData(), &after) == 0);
    QVERIFY(after.st_ino != before.st_ino);
    QCOMPARE(after.st_mode, before.st_mode);
    QCOMPARE(after.st_uid, before.st_uid);
    QCOMPARE(after.st_gid, before.st_gid);
    QCOMPARE(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    QCOMPARE(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    if (name) QCOMPARE(xattrOf(archive, name), value);
}

// ---- No room ----

void TestCommit::roomForOneAtATime_data()
{
    QTest::addColumn<bool>("roomForOne");
    QTest::newRow("room for one rewrite at a time") << true;
    QTest::newRow("room for none") << false;
}

// Two rewrites that fit only one at a time: the one that finds no room waits for the
// other and tries again alone; only when even alone it does not fit is it reported.
void TestCommit::roomForOneAtATime()
{
    QFETCH(bool, roomForOne);
    if (::geteuid() != 0) QSKIP("mounting a small tmpfs needs root; the no-room case is not run");
    QTemporaryDir mountPoint;
    QVERIFY(mountPoint.isValid());
    constexpr int kArchiveKiB = 3 * 1024;
    if (!runTool(str("mount"), {str("-t"), str("tmpfs"), str("-o"), str("size=%1k").arg(4 * kArchiveKiB), str("tmpfs"), mountPoint.path()}))
        QSKIP("cannot mount a tmpfs here");
    const auto unmount = qScopeGuard([&mountPoint] { QProcess::execute(str("umount"), {mountPoint.path()}); });

    const QString first = mountPoint.filePath(str("first.zip"));
    const QString second = mountPoint.filePath(str("second.zip"));
    QVERIFY(makeRawZip(first, {{str("ad.nfo"), "advert"}, {str("data.bin"), randomBytes(kArchiveKiB * 1024, 1)}}));
    QVERIFY(makeRawZip(second, {{str("ad.nfo"), "advert"}, {str("data.bin"), randomBytes(kArchiveKiB * 1024, 2)}}));
    // What is left: room for one new archive and a half (or for half of one).
    struct statvfs vfs {};
    QVERIFY(::statvfs(QFile::encodeName(mountPoint.path()).constData(), &vfs) == 0);
    const qint64 free = qint64(vfs.f_bavail) * qint64(vfs.f_frsize);
    const qint64 leave = roomForOne ? qint64(kArchiveKiB) * 1024 * 3 / 2 : qint64(kArchiveKiB) * 1024 / 2;
    QVERIFY(free > leave);
    QVERIFY(writeBytes(mountPoint.filePath(str("filler")), QByteArray(int(free - leave), 'f')));
    const QByteArray firstBefore = readBytes(first);
    const QByteArray secondBefore = readBytes(second);

    // The first rewrite to be written waits before its rename until the other has found
    // no room (and is waiting to try alone), so the two are sure to meet.
    std::mutex lock;
    std::condition_variable changed;
    bool waiting = false;
    bool oneAtCommit = false;
    bool waitedInVain = false;
    files::setPauseHook([&](files::PausePoint point, const QByteArray&) {
        std::unique_lock<std::mutex> guard(lock);
        if (point == files::PausePoint::BeforeRetryAlone) {
            waiting = true;
            changed.notify_all();
        } else if (point == files::PausePoint::BeforeCommit && !oneAtCommit && roomForOne) {
            oneAtCommit = true;
            waitedInVain = !changed.wait_for(guard, std::chrono::milliseconds(kConditionWaitMs), [&] { return waiting; });
        }
    });
    const auto unhook = qScopeGuard([] { files::setPauseHook({}); });

    XceedZip zip;
    QMap<QString, short> codes;
    for (const QString& path : {first, second}) {
        zip.archivePath = path;
        zip.fileSpec = str("*.nfo\r");
        zip.DeleteInBackground([&codes, path](short code) { codes.insert(path, code); });
    }
    zip.waitForBackground();
    QVERIFY(!waitedInVain);
    QVERIFY(waiting);
    if (roomForOne) {
        QCOMPARE(codes.value(first), zipcode::kSuccess);
        QCOMPARE(codes.value(second), zipcode::kSuccess);
        QCOMPARE(zipNames(first), QStringList{str("data.bin")});
        QCOMPARE(zipNames(second), QStringList{str("data.bin")});
    } else {
        QCOMPARE(codes.value(first), zipcode::kNoSpace);
        QCOMPARE(codes.value(second), zipcode::kNoSpace);
        QVERIFY(readBytes(first) == firstBefore);
        QVERIFY(readBytes(second) == secondBefore);
    }
    QCOMPARE(hiddenEntries(mountPoint.path()), QStringList());
}

// A rewrite that tries again alone has the volume to itself: one handed over meanwhile waits
// for it, rather than take the room the retry was waiting for.
void TestCommit::retryAloneHasTheVolumeToItself()
{
    if (::geteuid() != 0) QSKIP("mounting a small tmpfs needs root");
    QTemporaryDir mountPoint;
    QVERIFY(mountPoint.isValid());
    constexpr int kArchiveKiB = 3 * 1024;
    if (!runTool(str("mount"), {str("-t"), str("tmpfs"), str("-o"), str("size=%1k").arg(5 * kArchiveKiB), str("tmpfs"), mountPoint.path()}))
        QSKIP("cannot mount a tmpfs here");
    const auto unmount = qScopeGuard([&mountPoint] { QProcess::execute(str("umount"), {mountPoint.path()}); });
    QStringList paths;
    for (int i = 0; i < 3; ++i) {
        paths.append(mountPoint.filePath(str("a%1.zip").arg(i)));
        QVERIFY(makeRawZip(paths.last(), {{str("ad.nfo"), "advert"}, {str("data.bin"), randomBytes(kArchiveKiB * 1024, i + 1)}}));
    }
    // Room for one new archive and a half.
    struct statvfs vfs {};
    QVERIFY(::statvfs(QFile::encodeName(mountPoint.path()).constData(), &vfs) == 0);
    const qint64 free = qint64(vfs.f_bavail) * qint64(vfs.f_frsize);
    const qint64 leave = qint64(kArchiveKiB) * 1024 * 3 / 2;
    QVERIFY(free > leave);
    QVERIFY(writeBytes(mountPoint.filePath(str("filler")), QByteArray(int(free - leave), 'f')));

    // a1 is handed over once a0 is written, and a0 waits before its rename until a1 found no
    // room; a1's second try waits until a2 is handed over, and then for a while for a2 to
    // start beside it.
    std::mutex lock;
    std::condition_variable changed;
    bool retryWaiting = false, a0AtCommit = false, a2Handed = false, a2Started = false, retrying = false;
    bool a1AtCommit = false, a2BesideRetry = false;
    int a1Opened = 0;
    files::setPauseHook([&](files::PausePoint point, const QByteArray& name) {
        std::unique_lock<std::mutex> guard(lock);
        if (point == files::PausePoint::BeforeRetryAlone) {
            retryWaiting = true;
            changed.notify_all();
        } else if (point == files::PausePoint::BeforeCommit && name == "a0.zip" && !a0AtCommit) {
            a0AtCommit = true;
            changed.notify_all();
            changed.wait_for(guard, std::chrono::milliseconds(kConditionWaitMs), [&] { return retryWaiting; });
        } else if (point == files::PausePoint::BeforeArchiveOpen && name == "a1.zip" && ++a1Opened == 2) {
            retrying = true;
            changed.notify_all();
            changed.wait_for(guard, std::chrono::milliseconds(kConditionWaitMs), [&] { return a2Handed; });
            changed.wait_for(guard, std::chrono::milliseconds(1000), [&] { return a2Started; });
        } else if (point == files::PausePoint::BeforeCommit && name == "a1.zip") {
            a1AtCommit = true;
        } else if (point == files::PausePoint::BeforeArchiveOpen && name == "a2.zip") {
            if (retrying && !a1AtCommit) a2BesideRetry = true;
            a2Started = true;
            changed.notify_all();
        }
    });
    const auto unhook = qScopeGuard([] { files::setPauseHook({}); });

    XceedZip zip;
    QMap<QString, short> codes;
    const auto hand = [&](const QString& path) {
        zip.archivePath = path;
        zip.fileSpec = str("*.nfo\r");
        zip.DeleteInBackground([&codes, path](short code) { codes.insert(path, code); });
    };
    hand(paths.at(0));
    {
        std::unique_lock<std::mutex> guard(lock);
        QVERIFY(changed.wait_for(guard, std::chrono::milliseconds(kConditionWaitMs), [&] { return a0AtCommit; }));
    }
    hand(paths.at(1));
    {
        std::unique_lock<std::mutex> guard(lock);
        QVERIFY(changed.wait_for(guard, std::chrono::milliseconds(kConditionWaitMs), [&] { return retrying; }));
    }
    hand(paths.at(2));
    {
        const std::lock_guard<std::mutex> guard(lock);
        a2Handed = true;
        // Not started yet: the writers are idle, and only the retry keeps it back.
        changed.notify_all();
    }
    zip.waitForBackground();
    QCOMPARE(a1Opened, 2);
    QVERIFY2(!a2BesideRetry, qPrintable(str("a rewrite handed over meanwhile was written beside the second try (codes %1 %2 %3, a1 at commit %4)")
                                             .arg(codes.value(paths.at(0))).arg(codes.value(paths.at(1))).arg(codes.value(paths.at(2))).arg(a1AtCommit)));
    for (const QString& path : paths) {
        QCOMPARE(codes.value(path), zipcode::kSuccess);
        QCOMPARE(zipNames(path), QStringList{str("data.bin")});
    }
    QCOMPARE(hiddenEntries(mountPoint.path()), QStringList());
}

// ---- Commit groups ----

enum class CutShort { WaitForAll, WaitWithFewFiles, ComponentGoes };

void TestCommit::groupCutShort_data()
{
    QTest::addColumn<CutShort>("end");
    QTest::newRow("waited for at once") << CutShort::WaitForAll;
    QTest::newRow("waited for, few files may be open") << CutShort::WaitWithFewFiles;
    QTest::newRow("component destroyed with rewrites under way") << CutShort::ComponentGoes;
}

// Many rewrites (more than a group holds and than the queue takes at once), in a few
// folders, among them damaged archives and archives with nothing to delete, waited for at
// once (also where this process may open few files, fewer than the rewrites a group could
// hold) or dropped with the component: each archive is whole, the old or the cleaned one,
// each waited-for rewrite reports its own outcome once (a dropped one at most once), and
// no new file is left behind.
void TestCommit::groupCutShort()
{
    QFETCH(CutShort, end);
    QTemporaryDir dir;
    constexpr int kArchives = 600;
    constexpr int kFolders = 3;
    struct Planted {
        QString path;
        QByteArray before;
        short expected;
    };
    std::vector<Planted> planted;
    for (int f = 0; f < kFolders; ++f) QVERIFY(QDir(dir.path()).mkdir(str("f%1").arg(f)));
    for (int i = 0; i < kArchives; ++i) {
        const QString path = dir.filePath(str("f%1/a%2.zip").arg(i % kFolders).arg(i, 4, 10, QLatin1Char('0')));
        short expected = zipcode::kSuccess;
        if (i % 50 == 7) {
            QVERIFY(writeBytes(path, "no zip archive " + QByteArray::number(i)));
            expected = zipcode::kNotAZip;
        } else if (i % 50 == 8) {
            QVERIFY(makeRawZip(path, {{str("readme.txt"), "nothing to delete " + QByteArray::number(i)}}));
            expected = zipcode::kNothingSelected;
        } else {
            QVERIFY(makeRawZip(path, {{str("readme.txt"), "keep " + QByteArray::number(i)}, {str("ad.nfo"), "advert"}}));
        }
        planted.push_back({path, readBytes(path), expected});
    }
    struct rlimit files {};
    QVERIFY(::getrlimit(RLIMIT_NOFILE, &files) == 0);
    const struct rlimit before = files;
    const auto restore = qScopeGuard([&before] { ::setrlimit(RLIMIT_NOFILE, &before); });
    if (end == CutShort::WaitWithFewFiles) {
        files.rlim_cur = std::min<rlim_t>(files.rlim_max, 128);
        QVERIFY(::setrlimit(RLIMIT_NOFILE, &files) == 0);
    }
    QMap<QString, QList<short>> codes;
    {
        XceedZip zip;
        for (const Planted& p : planted) {
            zip.archivePath = p.path;
            zip.fileSpec = str("*.nfo\r");
            zip.DeleteInBackground([&codes, path = p.path](short code) { codes[path].append(code); });
        }
        if (end != CutShort::ComponentGoes) {
            zip.waitForBackground();
            QCOMPARE(zip.backgroundCount(), 0);
        }
    }
    for (const Planted& p : planted) {
        const QByteArray where = p.path.toUtf8();
        const QByteArray now = readBytes(p.path);
        // Reported once each when waited for; those dropped with the component not at all
        // (those the queueing itself collected, once).
        const QList<short> reported = codes.value(p.path);
        QVERIFY2(reported.size() == 1 || (end == CutShort::ComponentGoes && reported.isEmpty()), where.constData());
        if (!reported.isEmpty()) QVERIFY2(reported.first() == p.expected, where.constData());
        if (now == p.before) {
            // Left as it was: only where nothing was to be done, or where the run did not wait.
            QVERIFY2(p.expected != zipcode::kSuccess || end == CutShort::ComponentGoes, where.constData());
        } else {
            QVERIFY2(p.expected == zipcode::kSuccess, where.constData());
            QCOMPARE(zipNames(p.path), QStringList{str("readme.txt")});
        }
    }
    for (int f = 0; f < kFolders; ++f) QCOMPARE(hiddenEntries(dir.filePath(str("f%1").arg(f))), QStringList());
}

// Someone changes one archive of a group after the group's new archives were written and
// flushed, just before that archive's rename: their version stands and that archive alone
// is reported changed; the rest of the group is committed.
void TestCommit::outsideChangeInAGroup()
{
    QTemporaryDir dir;
    constexpr int kArchives = 12;
    const QString changed = dir.filePath(str("a05.zip"));
    QStringList paths;
    for (int i = 0; i < kArchives; ++i) {
        paths.append(dir.filePath(str("a%1.zip").arg(i, 2, 10, QLatin1Char('0'))));
        QVERIFY(makeArchive(paths.last(), i % 2 == 0, unsigned(i)));
    }
    const QByteArray original = readBytes(changed);
    std::mutex lock;
    int othersWaiting = -1; // new archives beside the changed one when it is about to be renamed
    bool acted = false;
    files::setPauseHook([&](files::PausePoint point, const QByteArray& name) {
        if (point != files::PausePoint::BeforeCommit || name != "a05.zip") return;
        const std::lock_guard<std::mutex> guard(lock);
        othersWaiting = int(hiddenEntries(dir.path()).size()) - 1;
        QFile f(changed);
        acted = f.open(QIODevice::Append) && f.write("appended") == 8;
    });
    const auto unhook = qScopeGuard([] { files::setPauseHook({}); });
    XceedZip zip;
    QMap<QString, short> codes;
    for (const QString& path : std::as_const(paths)) {
        zip.archivePath = path;
        zip.fileSpec = str("*.nfo\r");
        zip.DeleteInBackground([&codes, path](short code) { codes.insert(path, code); });
    }
    zip.waitForBackground();
    QVERIFY(acted);
    qInfo("%d other new archives of the group waited beside it", othersWaiting);
    QCOMPARE(codes.size(), kArchives);
    for (const QString& path : std::as_const(paths)) {
        if (path == changed) continue;
        QVERIFY2(codes.value(path) == zipcode::kSuccess, qPrintable(path));
        QCOMPARE(zipNames(path), (QStringList{str("readme.txt"), str("data.bin")}));
    }
    QCOMPARE(codes.value(changed), zipcode::kChangedDuringCleaning);
    QVERIFY(readBytes(changed) == original + "appended");
    QCOMPARE(hiddenEntries(dir.path()), QStringList());
}

// A volume whose disk runs out of room only when the data is written out: its writes
// succeed, and the flush of a new archive whose blocks find no room fails. The archives
// of a group whose bytes do fit (kept in their inodes, whose room the disk has) are
// committed; the one whose flush failed is reported "no space" after it tried alone, and
// stays as it was.
void TestCommit::flushFailsForOneOfAGroup()
{
    if (::geteuid() != 0) QSKIP("a loop device on a small tmpfs needs root; the failed flush is not run");
    QTemporaryDir base;
    QVERIFY(base.isValid());
    const QString store = base.filePath(str("store"));
    const QString volume = base.filePath(str("volume"));
    QVERIFY(QDir().mkpath(store) && QDir().mkpath(volume));
    if (!runTool(str("mount"), {str("-t"), str("tmpfs"), str("-o"), str("size=40m"), str("tmpfs"), store}))
        QSKIP("cannot mount a tmpfs here");
    const auto unmountStore = qScopeGuard([&store] { QProcess::execute(str("umount"), {store}); });
    const QString image = store + str("/disk");
    QVERIFY(runTool(str("truncate"), {str("-s"), str("32m"), image}));
    QProcess losetup;
    losetup.start(str("losetup"), {str("--find"), str("--show"), image});
    if (!losetup.waitForFinished(kConditionWaitMs) || losetup.exitCode() != 0) QSKIP("no loop device here");
    const QString device = QString::fromLocal8Bit(losetup.readAllStandardOutput()).trimmed();
    const auto detach = qScopeGuard([&device] { QProcess::execute(str("losetup"), {str("-d"), device}); });
    // No journal, large inodes holding small files' bytes, every table written now and
    // nothing discarded: only the blocks of new data need room on the disk later.
    QVERIFY(runTool(str("mkfs.ext4"), {str("-q"), str("-F"), str("-O"), str("^has_journal,inline_data"), str("-I"),
                                       str("1024"), str("-E"), str("lazy_itable_init=0,nodiscard"), device}));
    QVERIFY(runTool(str("mount"), {str("-o"), str("nodiscard"), device, volume}));
    const auto unmountVolume = qScopeGuard([&volume] { QProcess::execute(str("umount"), {volume}); });

    const QStringList small = {volume + str("/small1.zip"), volume + str("/small2.zip")};
    const QString big = volume + str("/big.zip");
    for (const QString& path : small) QVERIFY(makeArchive(path, false));
    QVERIFY(makeRawZip(big, {{str("ad.nfo"), "advert"}, {str("data.bin"), randomBytes(4 * 1024 * 1024, 3)}}));
    const QByteArray bigBefore = readBytes(big);
    ::sync();
    // The disk keeps room for half a megabyte more: not for the big archive's new copy.
    struct statvfs vfs {};
    QVERIFY(::statvfs(QFile::encodeName(store).constData(), &vfs) == 0);
    const qint64 free = qint64(vfs.f_bavail) * qint64(vfs.f_frsize);
    QVERIFY(free > 1024 * 1024);
    QVERIFY(writeBytes(store + str("/filler"), QByteArray(int(free - 512 * 1024), 'f')));

    std::mutex lock;
    QStringList alone;
    files::setPauseHook([&](files::PausePoint point, const QByteArray& name) {
        if (point != files::PausePoint::BeforeRetryAlone) return;
        const std::lock_guard<std::mutex> guard(lock);
        alone.append(QFileInfo(QFile::decodeName(name)).fileName());
    });
    const auto unhook = qScopeGuard([] { files::setPauseHook({}); });
    QMap<QString, short> codes;
    {
        XceedZip zip;
        for (const QString& path : small + QStringList{big}) {
            zip.archivePath = path;
            zip.fileSpec = str("*.nfo\r");
            zip.DeleteInBackground([&codes, path](short code) { codes.insert(path, code); });
        }
        zip.waitForBackground();
    }
    for (const QString& path : small) {
        QVERIFY2(codes.value(path, -1) == zipcode::kSuccess, qPrintable(path));
        QCOMPARE(zipNames(path), (QStringList{str("readme.txt"), str("data.bin")}));
    }
    QCOMPARE(codes.value(big, -1), zipcode::kNoSpace);
    QVERIFY(readBytes(big) == bigBefore);
    QCOMPARE(alone, QStringList{str("big.zip")});
    QCOMPARE(hiddenEntries(volume), QStringList());
}

// ---- Folder handles ----

enum class Race { FolderSwappedAtOpen, ArchiveSwappedForLinkAtOpen, ArchiveSwappedForLinkBeforeCommit, BadIsLink };

void TestCommit::folderHandleRaces_data()
{
    QTest::addColumn<Race>("race");
    QTest::newRow("folder swapped for a link at the rewrite's open") << Race::FolderSwappedAtOpen;
    QTest::newRow("archive swapped for a link at its open") << Race::ArchiveSwappedForLinkAtOpen;
    QTest::newRow("archive swapped for a link after its check") << Race::ArchiveSwappedForLinkBeforeCommit;
    QTest::newRow(".bad is a link out of the tree") << Race::BadIsLink;
}

// Work done through a folder handle stays in the folder that was opened and checked,
// whatever the tree's names are changed to meanwhile: nothing outside the tree changes.
void TestCommit::folderHandleRaces()
{
    QFETCH(Race, race);
    QTemporaryDir tree;
    QTemporaryDir outside;
    QVERIFY(QDir(tree.path()).mkdir(str("sub")));
    const QString sub = tree.filePath(str("sub"));
    const QString archive = sub + str("/a.zip");
    const QString outsideArchive = outside.filePath(str("a.zip"));
    QVERIFY(makeArchive(archive, false, 1));
    QVERIFY(makeArchive(outsideArchive, false, 2));
    QVERIFY(writeBytes(outside.filePath(str("precious")), "outside the tree"));
    QVERIFY(::chmod(QFile::encodeName(outside.filePath(str("precious"))).constData(), 0400) == 0);
    QVERIFY(writeBytes(outside.filePath(str("a.zip.bad")), "an outside .bad"));
    const QByteArray original = readBytes(archive);
    const QMap<QString, QByteArray> outsideBefore = {
        {str("a.zip"), readBytes(outsideArchive)},
        {str("precious"), readBytes(outside.filePath(str("precious")))},
        {str("a.zip.bad"), readBytes(outside.filePath(str("a.zip.bad")))}};

    const std::shared_ptr<files::FolderHandle> top = files::FolderHandle::openTop(QFile::encodeName(tree.path()));
    QVERIFY(top);
    const std::shared_ptr<files::FolderHandle> folder = top->openChild("sub");
    QVERIFY(folder);
    const QString movedSub = tree.filePath(str("sub-moved"));
    auto swapFolder = [&] {
        return ::rename(QFile::encodeName(sub).constData(), QFile::encodeName(movedSub).constData()) == 0
               && QFile::link(outside.path(), sub);
    };
    auto swapArchive = [&] {
        return ::rename(QFile::encodeName(archive).constData(), QFile::encodeName(sub + str("/kept.zip")).constData()) == 0
               && QFile::link(outsideArchive, archive);
    };
    XceedZip zip;
    bool acted = false;
    switch (race) {
    case Race::FolderSwappedAtOpen: {
        PauseAt pause(files::PausePoint::BeforeArchiveOpen, [&] { acted = swapFolder(); });
        // The folder held open is the one that was checked: its archive is cleaned there.
        QCOMPARE(deleteAds(zip, archive, folder), zipcode::kSuccess);
        QVERIFY(acted);
        QCOMPARE(zipNames(movedSub + str("/a.zip")), (QStringList{str("readme.txt"), str("data.bin")}));
        break;
    }
    case Race::ArchiveSwappedForLinkAtOpen: {
        PauseAt pause(files::PausePoint::BeforeArchiveOpen, [&] { acted = swapArchive(); });
        // A regular file when the folder was listed, a link now: changed, not unreadable.
        QCOMPARE(deleteAds(zip, archive, folder), zipcode::kChangedDuringCleaning);
        QVERIFY(acted);
        QVERIFY(isLink(archive));
        QVERIFY(readBytes(sub + str("/kept.zip")) == original);
        break;
    }
    case Race::ArchiveSwappedForLinkBeforeCommit: {
        PauseAt pause(files::PausePoint::BeforeCommit, [&] { acted = swapArchive(); });
        QCOMPARE(deleteAds(zip, archive, folder), zipcode::kChangedDuringCleaning);
        QVERIFY(acted);
        QVERIFY(isLink(archive));
        QVERIFY(readBytes(sub + str("/kept.zip")) == original);
        QCOMPARE(hiddenEntries(sub), QStringList());
        break;
    }
    case Race::BadIsLink: {
        const QString damaged = sub + str("/d.zip");
        QVERIFY(writeBytes(damaged, "damaged"));
        QVERIFY(QFile::link(outside.filePath(str("precious")), damaged + str(".bad")));
        zip.archiveFolder = folder;
        QVERIFY(zipcode::isDamaged(listArchive(zip, damaged)));
        zip.archiveFolder.reset();
        const files::FileIdentity checked = zip.takeDamagedFile(damaged);
        QVERIFY(checked.known);
        // The folder is swapped for a link to the outside folder before the rename.
        QVERIFY(swapFolder());
        QCOMPARE(folder->renameToBad("d.zip", checked), zipcode::kSuccess);
        QVERIFY(!isLink(movedSub + str("/d.zip.bad")));
        QCOMPARE(readBytes(movedSub + str("/d.zip.bad")), QByteArray("damaged"));
        break;
    }
    }
    for (auto it = outsideBefore.cbegin(); it != outsideBefore.cend(); ++it)
        QVERIFY2(readBytes(outside.filePath(it.key())) == it.value(), qPrintable(it.key()));
    QCOMPARE(modeOf(outside.filePath(str("precious"))) & 07777, mode_t(0400));
    QCOMPARE(QDir(outside.path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
             (QStringList{str("a.zip"), str("a.zip.bad"), str("precious")}));
}

// A sub-folder is opened only where it is a folder of the tree itself: not through a link,
// and not when it no longer sits in the folder it was listed in.
void TestCommit::folderHandleRefusesLinksAndStrangers()
{
    QTemporaryDir tree;
    QTemporaryDir outside;
    QVERIFY(QDir(tree.path()).mkdir(str("real")));
    QVERIFY(QFile::link(outside.path(), tree.filePath(str("link"))));
    const auto top = files::FolderHandle::openTop(QFile::encodeName(tree.path()));
    QVERIFY(top);
    QVERIFY(top->openChild("real"));
    errno = 0;
    QVERIFY(!top->openChild("link"));
    QVERIFY(errno == ELOOP || errno == ENOTDIR);
    QVERIFY(!top->openChild(".."));
    QVERIFY(!top->openChild("real/../.."));

    std::vector<files::FolderHandle::Entry> entries;
    QVERIFY(top->list(&entries));
    QMap<QByteArray, unsigned char> types;
    for (const auto& e : entries) types.insert(e.name, e.type);
    QCOMPARE(types.value("real"), (unsigned char)(DT_DIR));
    QCOMPARE(types.value("link"), (unsigned char)(DT_LNK));
    QCOMPARE(types.size(), 2);

    // A folder moved elsewhere after its parent was opened is no child of that parent.
    QTemporaryDir elsewhere;
    QVERIFY(QDir(tree.path()).mkdir(str("moving")));
    const auto movingParent = files::FolderHandle::openTop(QFile::encodeName(tree.filePath(str("moving"))));
    QVERIFY(movingParent);
    QVERIFY(QDir(tree.filePath(str("moving"))).mkdir(str("inner")));
    QVERIFY(::rename(QFile::encodeName(tree.filePath(str("moving"))).constData(),
                     QFile::encodeName(elsewhere.filePath(str("moving"))).constData()) == 0);
    // Still a child of the very folder held, which moved with it.
    QVERIFY(movingParent->openChild("inner"));

    // A file where a folder was listed.
    QVERIFY(writeBytes(tree.filePath(str("file")), "x"));
    QVERIFY(!top->openChild("file"));
}

// What a rewrite killed after its start leaves in folder: its new archive, held by nobody.
QByteArray killedRewritesFile(const files::FolderHandle& folder)
{
    QByteArray name;
    const int fd = folder.createTemporary(&name);
    if (fd < 0) return {};
    static const char kHalfWritten[] = "PK\3\4 half written";
    const bool written = ::write(fd, kHalfWritten, sizeof kHalfWritten - 1) == ssize_t(sizeof kHalfWritten - 1);
    ::close(fd);
    return written ? name : QByteArray();
}

// Leftovers go from the folder held, not from whatever its path names later.
void TestCommit::leftoversRemovedThroughTheHandle()
{
    QTemporaryDir tree;
    QTemporaryDir outside;
    QVERIFY(QDir(tree.path()).mkdir(str("sub")));
    const QString sub = tree.filePath(str("sub"));
    QVERIFY(writeBytes(sub + str("/.pruneva-toolong1"), "not ours"));
    const auto folder = files::FolderHandle::openTop(QFile::encodeName(sub));
    QVERIFY(folder);
    const QByteArray leftover = killedRewritesFile(*folder);
    QVERIFY(!leftover.isEmpty());
    const auto outsideFolder = files::FolderHandle::openTop(QFile::encodeName(outside.path()));
    QVERIFY(outsideFolder);
    const QByteArray outsideLeftover = killedRewritesFile(*outsideFolder);
    QVERIFY(!outsideLeftover.isEmpty());
    QVERIFY(::rename(QFile::encodeName(sub).constData(), QFile::encodeName(tree.filePath(str("moved"))).constData()) == 0);
    QVERIFY(QFile::link(outside.path(), sub));
    struct timespec later {};
    ::clock_gettime(CLOCK_REALTIME, &later);
    later.tv_sec += 60;
    QCOMPARE(folder->removeLeftovers(later), 1);
    QVERIFY(!exists(tree.filePath(str("moved/")) + QString::fromLatin1(leftover)));
    QVERIFY(exists(tree.filePath(str("moved/.pruneva-toolong1"))));
    QVERIFY(exists(outside.filePath(QString::fromLatin1(outsideLeftover))));
}

// A new archive another run is writing or waiting to commit is not a leftover, however old:
// only one that nobody holds any more goes.
void TestCommit::leftoverOfALiveRewriteStays()
{
    QTemporaryDir tree;
    const auto folder = files::FolderHandle::openTop(QFile::encodeName(tree.path()));
    QVERIFY(folder);
    QByteArray live;
    const int held = folder->createTemporary(&live);
    QVERIFY(held >= 0);
    const QByteArray killed = killedRewritesFile(*folder);
    QVERIFY(!killed.isEmpty());
    struct timespec later {};
    ::clock_gettime(CLOCK_REALTIME, &later);
    later.tv_sec += 60;
    QCOMPARE(folder->removeLeftovers(later), 1);
    QVERIFY(exists(tree.filePath(QString::fromLatin1(live))));
    QVERIFY(!exists(tree.filePath(QString::fromLatin1(killed))));
    ::close(held);
    QCOMPARE(folder->removeLeftovers(later), 1);
    QVERIFY(!exists(tree.filePath(QString::fromLatin1(live))));
}

// Another copy's sweep of leftovers in the very moment a new archive's file gets its name
// (a run that started just after the file was made takes it for older than itself) finds
// it held already, and the file stays for its rewrite.
void TestCommit::newFileHeldFromItsName()
{
    QTemporaryDir tree;
    const auto folder = files::FolderHandle::openTop(QFile::encodeName(tree.path()));
    QVERIFY(folder);
    const auto other = files::FolderHandle::openTop(QFile::encodeName(tree.path()));
    QVERIFY(other);
    struct timespec later {};
    ::clock_gettime(CLOCK_REALTIME, &later);
    later.tv_sec += 60;
    int sweptAtNaming = -1;
    PauseAt pause(files::PausePoint::TemporaryNamed, [&] { sweptAtNaming = other->removeLeftovers(later); });
    QByteArray name;
    const int fd = folder->createTemporary(&name);
    QVERIFY(fd >= 0);
    const auto closeIt = qScopeGuard([fd] { ::close(fd); });
    QVERIFY(pause.reached());
    QCOMPARE(sweptAtNaming, 0);
    QVERIFY(exists(tree.filePath(QString::fromLatin1(name))));
    QCOMPARE(other->removeLeftovers(later), 0);
}

QTEST_GUILESS_MAIN(TestCommit)
#include "tst_commit.moc"
