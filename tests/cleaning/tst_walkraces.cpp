// A cleaning run over a tree that someone else changes under it, at set points of the run:
// a folder swapped for a link during its parent's pass or at the rewrite's own open, an
// archive swapped for a link after its check or before its commit, a ".bad" name made a
// link before the rename. Nothing outside the tree changes and the archive is reported.
// Run as root, the tree belongs to another user, who makes the changes (through setpriv),
// and the folder outside is root's own. Also: the folders a run cannot walk are reported.
#include <QtTest>

#include <QDir>
#include <QProcess>
#include <QStandardPaths>

#include <dirent.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cleaning/cleaningrun.h"
#include "cleaning/treeguard.h"
#include "components/diskinfo.h"
#include "components/files.h"
#include "components/folderhandle.h"
#include "components/xceedzip.h"
#include "testsupport.h"

extern char** environ;

using namespace testsupport;

namespace {
constexpr uid_t kNobody = 65534;
const QByteArray kDamaged = "no zip archive, damaged";

QList<Member> withAdvert(const QByteArray& text) { return {{str("readme.txt"), text}, {str("ad.nfo"), "advert"}}; }

bool isLink(const QString& path)
{
    struct stat st {};
    return ::lstat(files::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The tree's owner runs script in the tree: another user than the run's, through setpriv.
// Safe to call from any thread (the rewrite's pause points are on worker threads).
bool asTreeOwner(const QByteArray& setpriv, const QByteArray& tree, const QByteArray& script)
{
    const QByteArray line = "cd '" + tree + "' && " + script;
    const char* argv[] = {setpriv.constData(), "--reuid=65534", "--regid=65534", "--clear-groups",
                          "/bin/sh", "-c", line.constData(), nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, setpriv.constData(), nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return false;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// What a run tells its view, and a change made when it reaches an archive or its check.
class RaceView : public RunView {
public:
    std::function<void(const QString&)> inHand;  // the archive at this path is in hand
    std::function<void(const QString&)> checked; // its check's listing has ended
    QString current;
    QMap<QString, QString> notCleanedWhy;
    void archiveInHand(int, const QString&, const QString& path) override
    {
        current = path;
        if (inHand) inHand(path);
    }
    void listingEnded(short) override
    {
        if (checked) checked(current);
    }
    void notCleaned(const QString& path, const QString& reason) override { notCleanedWhy.insert(path, reason); }
};

enum class Race {
    FolderSwappedDuringParentPass,
    ArchiveSwappedAfterCheck,
    DamagedSwappedAfterCheck,
    ArchiveSwappedBeforeCommit,
    FolderSwappedAtRewriteOpen,
    BadMadeLinkBeforeRename,
};
} // namespace

class TestWalkRaces : public QObject {
    Q_OBJECT
private slots:
    void racesLeaveTheOutsideAlone_data();
    void racesLeaveTheOutsideAlone();
    void foldersNotWalkedAreReported_data();
    void foldersNotWalkedAreReported();
    void anotherVolumeNotWalkedAndReported();
    void guardKeepsOnlyTheWayDown();
    void linksJudgedFromTheFolderHeld();
};

void TestWalkRaces::racesLeaveTheOutsideAlone_data()
{
    QTest::addColumn<Race>("race");
    QTest::newRow("folder swapped for a link during its parent's pass") << Race::FolderSwappedDuringParentPass;
    QTest::newRow("archive swapped for a link after its check") << Race::ArchiveSwappedAfterCheck;
    QTest::newRow("damaged archive swapped for a link after its check") << Race::DamagedSwappedAfterCheck;
    QTest::newRow("archive swapped for a link before the commit") << Race::ArchiveSwappedBeforeCommit;
    QTest::newRow("folder swapped for a link at the rewrite's open") << Race::FolderSwappedAtRewriteOpen;
    QTest::newRow(".bad made a link before the rename") << Race::BadMadeLinkBeforeRename;
}

void TestWalkRaces::racesLeaveTheOutsideAlone()
{
    QFETCH(Race, race);
    if (::geteuid() != 0) QSKIP("a tree of another user's needs root to make (setpriv); not run");
    const QByteArray setpriv = QFile::encodeName(QStandardPaths::findExecutable(str("setpriv")));
    if (setpriv.isEmpty()) QSKIP("setpriv is not installed; not run");

    QTemporaryDir work;
    QVERIFY(::chmod(QFile::encodeName(work.path()).constData(), 0755) == 0);
    const QString tree = work.filePath(str("tree"));
    const QString outside = work.filePath(str("outside"));
    // Root's own folder, with files of the names the tree holds.
    QVERIFY(QDir().mkpath(outside) && ::chmod(QFile::encodeName(outside).constData(), 0700) == 0);
    QVERIFY(makeRawZip(outside + str("/a.zip"), withAdvert("root's a")));
    QVERIFY(makeRawZip(outside + str("/b.zip"), withAdvert("root's b")));
    QVERIFY(writeBytes(outside + str("/d.zip"), kDamaged + " (root's)"));
    QVERIFY(writeBytes(outside + str("/d.zip.bad"), "root's older bad"));
    QVERIFY(writeBytes(outside + str("/secret"), "root's secret"));
    for (const QString& readOnly : {str("/d.zip.bad"), str("/secret")})
        QVERIFY(::chmod(QFile::encodeName(outside + readOnly).constData(), 0400) == 0);
    const QMap<QString, QByteArray> before = treeSnapshot(outside);

    // The other user's tree.
    QVERIFY(QDir().mkpath(tree + str("/sub")));
    QString archive; // the archive the race is about
    switch (race) {
    case Race::FolderSwappedDuringParentPass:
        QVERIFY(makeRawZip(tree + str("/a.zip"), withAdvert("a")));
        QVERIFY(makeRawZip(tree + str("/sub/b.zip"), withAdvert("b")));
        QVERIFY(writeBytes(tree + str("/sub/d.zip"), kDamaged));
        QVERIFY(writeBytes(tree + str("/sub/d.zip.bad"), "older bad"));
        archive = tree + str("/sub");
        break;
    case Race::ArchiveSwappedAfterCheck:
    case Race::ArchiveSwappedBeforeCommit:
        archive = tree + str("/b.zip");
        QVERIFY(makeRawZip(archive, withAdvert("b")));
        break;
    case Race::DamagedSwappedAfterCheck:
    case Race::BadMadeLinkBeforeRename:
        archive = tree + str("/d.zip");
        QVERIFY(writeBytes(archive, kDamaged));
        break;
    case Race::FolderSwappedAtRewriteOpen:
        archive = tree + str("/sub/b.zip");
        QVERIFY(makeRawZip(archive, withAdvert("b")));
        break;
    }
    chownTree(tree, kNobody);

    const QByteArray treeNative = QFile::encodeName(tree);
    const QByteArray outsideNative = QFile::encodeName(outside);
    std::atomic<int> acted {0};
    std::atomic<bool> actedWell {true};
    auto act = [&](const QByteArray& script) {
        ++acted;
        if (!asTreeOwner(setpriv, treeNative, script)) actedWell = false;
    };
    RaceView view;
    files::PausePoint pausePoint = files::PausePoint::BeforeRetryAlone;
    QByteArray pauseScript;
    switch (race) {
    case Race::FolderSwappedDuringParentPass:
        view.inHand = [&](const QString& path) {
            if (path == tree + str("/a.zip")) act("mv sub sub.moved && ln -s '" + outsideNative + "' sub");
        };
        break;
    case Race::ArchiveSwappedAfterCheck:
        view.checked = [&](const QString& path) {
            if (path == archive) act("mv b.zip b.old && ln -s '" + outsideNative + "/b.zip' b.zip");
        };
        break;
    case Race::DamagedSwappedAfterCheck:
        view.checked = [&](const QString& path) {
            if (path == archive) act("mv d.zip d.old && ln -s '" + outsideNative + "/d.zip' d.zip");
        };
        break;
    case Race::ArchiveSwappedBeforeCommit:
        pausePoint = files::PausePoint::BeforeCommit;
        pauseScript = "mv b.zip b.old && ln -s '" + outsideNative + "/b.zip' b.zip";
        break;
    case Race::FolderSwappedAtRewriteOpen:
        pausePoint = files::PausePoint::BeforeArchiveOpen;
        pauseScript = "mv sub sub.moved && ln -s '" + outsideNative + "' sub";
        break;
    case Race::BadMadeLinkBeforeRename:
        pausePoint = files::PausePoint::BeforeBadRename;
        pauseScript = "ln -s '" + outsideNative + "/secret' d.zip.bad";
        break;
    }
    std::atomic<bool> paused {false};
    if (!pauseScript.isEmpty()) {
        files::setPauseHook([&](files::PausePoint point, const QByteArray&) {
            if (point != pausePoint || paused.exchange(true)) return;
            act(pauseScript);
        });
    }
    const auto unhook = qScopeGuard([] { files::setPauseHook({}); });

    XceedZip zip;
    DiskInfo disk;
    CleaningRun run(zip, disk, view);
    CleaningRun::Settings settings;
    settings.keepRecords = true;
    settings.interactive = false;
    run.begin(tree + QLatin1Char('/'), {str("*.nfo")}, settings);
    QVERIFY(run.openLog(work.filePath(str("Errors.txt"))));
    run.walkFolder(tree + QLatin1Char('/'));
    run.waitForRewrites();
    run.finish();
    run.log().close();

    QCOMPARE(acted.load(), 1);
    QVERIFY(actedWell);
    // Nothing outside the tree changed: no member lost, nothing renamed, removed, written
    // or given another mode.
    QCOMPARE(treeSnapshot(outside), before);

    const auto recordOf = [&run](const QString& path) {
        for (const CleaningRun::ArchiveRecord& record : run.records())
            if (record.path == path) return record;
        return CleaningRun::ArchiveRecord{};
    };
    switch (race) {
    case Race::FolderSwappedDuringParentPass:
        // The folder the walk listed is not there any more: said, not walked.
        QCOMPARE(view.notCleanedWhy.value(archive), str("changed during cleaning"));
        QCOMPARE(zipNames(tree + str("/a.zip")), QStringList{str("readme.txt")});
        QCOMPARE(run.exitStatus(), 4);
        break;
    case Race::ArchiveSwappedAfterCheck:
    case Race::ArchiveSwappedBeforeCommit:
        QVERIFY(!recordOf(archive).changed);
        QVERIFY2(!recordOf(archive).notCleaned.isEmpty(), "the archive is not reported");
        // A regular file when its folder was listed, a link now: changed, whenever it came.
        QCOMPARE(recordOf(archive).notCleaned, str("changed during cleaning"));
        QVERIFY(isLink(archive));
        QCOMPARE(zipNames(tree + str("/b.old")).size(), 2);
        QCOMPARE(run.exitStatus(), 4);
        break;
    case Race::DamagedSwappedAfterCheck:
        // Found damaged and counted, but the link put in its place is not renamed, and
        // the run says so.
        QVERIFY(recordOf(archive).damaged);
        QCOMPARE(recordOf(archive).notCleaned, str("changed during cleaning"));
        QCOMPARE(run.exitStatus(), 4);
        QCOMPARE(run.badZips().value(), qint64(1));
        QVERIFY(isLink(archive));
        QVERIFY(!QFileInfo::exists(tree + str("/d.zip.bad")) && !isLink(tree + str("/d.zip.bad")));
        break;
    case Race::FolderSwappedAtRewriteOpen: {
        // The rewrite stays in the folder that was checked, wherever its owner moved it.
        const CleaningRun::ArchiveRecord record = recordOf(archive);
        QVERIFY2(record.changed || !record.notCleaned.isEmpty(), "the archive is neither cleaned nor reported");
        if (record.changed) QCOMPARE(zipNames(tree + str("/sub.moved/b.zip")), QStringList{str("readme.txt")});
        else QCOMPARE(zipNames(tree + str("/sub.moved/b.zip")).size(), 2);
        QVERIFY(isLink(tree + str("/sub")));
        break;
    }
    case Race::BadMadeLinkBeforeRename:
        // The link of that name is replaced itself; its target stays as it was.
        QVERIFY(recordOf(archive).damaged);
        QVERIFY(!isLink(tree + str("/d.zip.bad")));
        QCOMPARE(readBytes(tree + str("/d.zip.bad")), kDamaged);
        QVERIFY(!QFileInfo::exists(archive));
        break;
    }
    // No temporary file of a rewrite is left anywhere.
    for (const QString& folder : {tree, tree + str("/sub"), tree + str("/sub.moved"), outside}) {
        const QStringList hidden = QDir(folder).entryList(QDir::Hidden | QDir::Files | QDir::NoDotAndDotDot);
        for (const QString& name : hidden) QVERIFY2(!name.startsWith(str(".pruneva-")), qPrintable(folder + str("/") + name));
    }
}

enum class NotWalked { Unreadable, UnreadableTop, Searchable };

void TestWalkRaces::foldersNotWalkedAreReported_data()
{
    QTest::addColumn<NotWalked>("kind");
    QTest::newRow("a sub-folder no one may read") << NotWalked::Unreadable;
    QTest::newRow("a top folder no one may read") << NotWalked::UnreadableTop;
    QTest::newRow("a sub-folder that may be read but not entered") << NotWalked::Searchable;
}

void TestWalkRaces::foldersNotWalkedAreReported()
{
    QFETCH(NotWalked, kind);
    QTemporaryDir work;
    QVERIFY(::chmod(QFile::encodeName(work.path()).constData(), 0755) == 0);
    const QString tree = work.filePath(str("tree"));
    QVERIFY(QDir().mkpath(tree + str("/locked")) && QDir().mkpath(tree + str("/open")));
    QVERIFY(makeRawZip(tree + str("/locked/a.zip"), withAdvert("a")));
    QVERIFY(makeRawZip(tree + str("/open/b.zip"), withAdvert("b")));
    const QString locked = kind == NotWalked::UnreadableTop ? tree : tree + str("/locked");
    const QByteArray before = readBytes(tree + str("/locked/a.zip"));
    // As root, the run is an ordinary user's, so that a folder's mode means what it says.
    chownTree(tree, kNobody);
    QVERIFY(::chmod(QFile::encodeName(locked).constData(), kind == NotWalked::Searchable ? 0600 : 0) == 0);
    const auto unlock = qScopeGuard([&] { ::chmod(QFile::encodeName(locked).constData(), 0755); });

    XceedZip zip;
    DiskInfo disk;
    RaceView view;
    CleaningRun run(zip, disk, view);
    CleaningRun::Settings settings;
    settings.keepRecords = true;
    settings.interactive = false;
    settings.changes = false;
    const bool asRoot = ::geteuid() == 0;
    if (asRoot && ::setresuid(kNobody, kNobody, 0) != 0) QFAIL("cannot become another user");
    run.begin(tree + QLatin1Char('/'), {str("*.nfo")}, settings);
    run.walkFolder(tree + QLatin1Char('/'));
    run.waitForRewrites();
    run.finish();
    if (asRoot && ::setresuid(0, 0, 0) != 0) qFatal("cannot become root again");

    // Named by its path without the closing "/", as archives are.
    QCOMPARE(view.notCleanedWhy.value(locked), str("unreadable folder"));
    QCOMPARE(run.exitStatus(), 4);
    ::chmod(QFile::encodeName(locked).constData(), 0755);
    QCOMPARE(readBytes(tree + str("/locked/a.zip")), before);
    // The rest of the tree is walked as usual.
    const bool openTaken = std::any_of(run.records().begin(), run.records().end(),
                                       [&](const CleaningRun::ArchiveRecord& r) { return r.path == tree + str("/open/b.zip"); });
    QCOMPARE(openTaken, kind != NotWalked::UnreadableTop);
}

void TestWalkRaces::anotherVolumeNotWalkedAndReported()
{
    if (::geteuid() != 0) QSKIP("mounting a tmpfs needs root; the other volume is not tried");
    QTemporaryDir work;
    const QString tree = work.filePath(str("tree"));
    const QString mounted = tree + str("/mounted");
    QVERIFY(QDir().mkpath(mounted) && QDir().mkpath(tree + str("/plain")));
    if (QProcess::execute(str("mount"), {str("-t"), str("tmpfs"), str("-o"), str("size=1m"), str("tmpfs"), mounted}) != 0)
        QSKIP("cannot mount a tmpfs here");
    const auto unmount = qScopeGuard([&mounted] { QProcess::execute(str("umount"), {mounted}); });
    QVERIFY(makeRawZip(mounted + str("/a.zip"), withAdvert("a")));
    QVERIFY(makeRawZip(tree + str("/plain/b.zip"), withAdvert("b")));
    const QByteArray before = readBytes(mounted + str("/a.zip"));

    XceedZip zip;
    DiskInfo disk;
    RaceView view;
    CleaningRun run(zip, disk, view);
    CleaningRun::Settings settings;
    settings.keepRecords = true;
    settings.interactive = false;
    run.begin(tree + QLatin1Char('/'), {str("*.nfo")}, settings);
    QVERIFY(run.openLog(work.filePath(str("Errors.txt"))));
    run.walkFolder(tree + QLatin1Char('/'));
    run.waitForRewrites();
    run.finish();
    run.log().close();

    QCOMPARE(view.notCleanedWhy.value(mounted), str("another volume"));
    QCOMPARE(readBytes(mounted + str("/a.zip")), before);
    QCOMPARE(zipNames(tree + str("/plain/b.zip")), QStringList{str("readme.txt")});
    QCOMPARE(run.exitStatus(), 4);
}

void TestWalkRaces::guardKeepsOnlyTheWayDown()
{
    QTemporaryDir work;
    QVERIFY(QDir().mkpath(work.filePath(str("a/b"))));
    TreeGuard guard(work.path());
    const auto top = files::FolderHandle::openTop(QFile::encodeName(work.path()));
    QVERIFY(top);
    const auto a = top->openChild("a");
    QVERIFY(a);
    const auto b = a->openChild("b");
    QVERIFY(b);
    QVERIFY(guard.enter(top->fd()));
    QVERIFY(guard.enter(a->fd()));
    // The same folder again on the way down (as a folder mounted inside itself shows it).
    const auto aAgain = top->openChild("a");
    QVERIFY(aAgain);
    QVERIFY(!guard.enter(aAgain->fd()));
    QVERIFY(guard.enter(b->fd()));
    QCOMPARE(guard.depth(), size_t(3));
    guard.leave();
    guard.leave();
    // Left, a folder may be entered again: a sibling walked after it is no loop.
    QVERIFY(guard.enter(aAgain->fd()));
    QCOMPARE(guard.depth(), size_t(2));
}

void TestWalkRaces::linksJudgedFromTheFolderHeld()
{
    QTemporaryDir work;
    const QString tree = work.filePath(str("tree"));
    QVERIFY(QDir().mkpath(tree + str("/sub")) && QDir().mkpath(work.filePath(str("elsewhere"))));
    QVERIFY(makeRawZip(tree + str("/a.zip"), withAdvert("a")));
    QVERIFY(makeRawZip(work.filePath(str("elsewhere/b.zip")), withAdvert("b")));
    QVERIFY(::symlink("../a.zip", QFile::encodeName(tree + str("/sub/in.zip")).constData()) == 0);
    QVERIFY(::symlink("../../elsewhere/b.zip", QFile::encodeName(tree + str("/sub/out.zip")).constData()) == 0);
    TreeGuard guard(tree);
    const auto top = files::FolderHandle::openTop(QFile::encodeName(tree));
    QVERIFY(top);
    const auto sub = top->openChild("sub");
    QVERIFY(sub);
    QCOMPARE(guard.admitLink(sub->fd(), sub->path(), "in.zip"), TreeGuard::Verdict::Seen);
    QCOMPARE(guard.admitLink(sub->fd(), sub->path(), "out.zip"), TreeGuard::Verdict::OutsideTree);
    // Moved out of the tree after it was opened: its links are judged where it is now (by
    // its old path, rel.zip would not even be found).
    QVERIFY(QDir().rename(tree + str("/sub"), work.filePath(str("moved"))));
    QCOMPARE(guard.admitLink(sub->fd(), sub->path(), "in.zip"), TreeGuard::Verdict::Seen); // dangles now
    QVERIFY(::symlink(QFile::encodeName(tree + str("/a.zip")).constData(), QFile::encodeName(work.filePath(str("moved/abs.zip"))).constData()) == 0);
    QCOMPARE(guard.admitLink(sub->fd(), sub->path(), "abs.zip"), TreeGuard::Verdict::Seen);
    QVERIFY(::symlink("../elsewhere/b.zip", QFile::encodeName(work.filePath(str("moved/rel.zip"))).constData()) == 0);
    QCOMPARE(guard.admitLink(sub->fd(), sub->path(), "rel.zip"), TreeGuard::Verdict::OutsideTree);
}

QTEST_GUILESS_MAIN(TestWalkRaces)
#include "tst_walkraces.moc"
