// The cleaning run in the core: one table of archive kinds, each run twice over its own
// tree, with changes off and then on; what the dry run predicted is what the run did,
// per archive and per member name with its count, and what the disk shows.
#include <QtTest>

#include <QDir>
#include <QProcess>

#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cleaning/cleaningrun.h"
#include "components/diskinfo.h"
#include "components/files.h"
#include "components/xceedzip.h"
#include "rawzip.h"
#include "testsupport.h"

using namespace testsupport;

namespace {
// When the test itself runs as root, runOver() switches to this user and the trees are handed to
// it: root would pass over the read-only and locked modes that several rows depend on.
constexpr uid_t kNobody = 65534;

// The switch in dryRunPredictsTheRun() builds the archive for each value and the data table says
// what to expect, so a new value needs a case and a row. Some values add a further step after the
// switch, such as a chmod or the immutable flag.
enum class Kind {
    Plain,
    BadNameTaken,
    DamagedInReadOnlyFolder,
    DamagedImmutable,
    NothingToPurge,
    Damaged,
    DoubleWithMatch,
    DoubleWithoutMatch,
    SelfExtractor,
    LinkOutOfTree,
    ReadOnly,
    ReadOnlyFolder,
    Split,
    UnsupportedMethod,
    Encrypted,
    DamageFoundByRewrite,
    HardLinked,
    UnreadableFolder,
};

// A view that keeps the log lines the run writes or would write.
class LogLines : public RunView {
public:
    QStringList lines;
    void logLine(const QString& line) override { lines.append(line); }
};

// Under the purge list of runOver(), a.nfo goes by the pattern *.nfo and ADS.TXT by ads.txt,
// whatever its case; readme.txt stays. That makes two deletions per cleaned sample.
QList<Member> sample() { return {{str("readme.txt"), b("read me")}, {str("a.nfo"), b("art")}, {str("ADS.TXT"), b("buy")}}; }

// Both bytes pass through uchar first, because a signed char from 0x80 up would spread its sign
// over the high bits. The bytes 0x60, 0xEA give 0xEA60. The caller must see that at + 1 lies
// inside the array.
quint16 le16(const QByteArray& bytes, qsizetype at) { return quint16(uchar(bytes[at])) | quint16(uchar(bytes[at + 1])) << 8; }
void put16(QByteArray& bytes, qsizetype at, quint16 value)
{
    bytes[at] = char(value & 0xFF);
    bytes[at + 1] = char(value >> 8);
}

// The member's local and central headers changed by change(bytes, localOffset, centralOffset).
bool patchMember(const QString& path, int member, const std::function<void(QByteArray&, qsizetype, qsizetype)>& change)
{
    QByteArray bytes = readBytes(path);
    const rawzip::Parsed parsed = rawzip::parse(bytes);
    // Fails for an archive that does not parse or an index past its last member, before anything
    // is written. change() has to overwrite in place and not insert, since both offsets are taken
    // beforehand.
    if (!parsed.ok || member >= parsed.records.size()) return false;
    change(bytes, qsizetype(parsed.records[member].localOffset), qsizetype(parsed.records[member].centralOffset));
    return writeBytes(path, bytes);
}

// The members of the archive by lower-cased name, each as often as it is stored.
QStringList lowerNames(const QString& path)
{
    QStringList names;
    for (const QString& name : zipNames(path)) names.append(name.toLower());
    names.sort();
    return names;
}

struct Outcome {
    QList<CleaningRun::ArchiveRecord> records;
    QStringList logLines;
    int processed = 0, bad = 0, doubled = 0, deleted = 0, notCleaned = 0;
    // An Outcome keeps -1 when runOver() could not change user and returned early. No test expects
    // that status, so such a failure cannot pass as a match of two empty runs.
    int status = -1;
};

// Folders name/name/... below root, levels deep, made relative to each other so the
// whole path may exceed what one path can name; the deepest gets an archive of bytes.
// Returns the deepest folder's path.
QString makeDeepFolders(const QString& root, const QByteArray& name, int levels, const QByteArray& archive)
{
    // From here on, folders are opened relative to the descriptor of their parent, so no single
    // call gets the long path. The parent is closed after each step down, which keeps the number
    // of open descriptors the same at any depth.
    int fd = ::open(files::encodeName(root).constData(), O_RDONLY | O_DIRECTORY);
    QString path = root;
    for (int i = 0; i < levels && fd >= 0; ++i) {
        ::mkdirat(fd, name.constData(), 0755);
        // The result of mkdirat() needs no check of its own: if the folder is not there, this open
        // gives -1, the parent is closed and the loop ends.
        const int next = ::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = next;
        path += QLatin1Char('/') + QString::fromLatin1(name);
    }
    if (fd < 0) return {};
    const int out = ::openat(fd, "x.zip", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const bool written = out >= 0 && ::write(out, archive.constData(), size_t(archive.size())) == archive.size();
    if (out >= 0) ::close(out);
    ::close(fd);
    return written ? path : QString();
}

// Gives the folders of makeDeepFolders and their archive to owner, level by level: their
// paths are too long to name.
bool chownDeep(const QString& root, const QByteArray& name, int levels, uid_t owner)
{
    int fd = ::open(files::encodeName(root).constData(), O_RDONLY | O_DIRECTORY);
    bool ok = fd >= 0;
    for (int i = 0; i < levels && fd >= 0; ++i) {
        // The walk goes on after a failed change of owner and reports it at the end through ok.
        // AT_SYMLINK_NOFOLLOW changes a link itself and not what it points to. Root can still
        // enter a folder after giving it away, so going from the top down works.
        ok = ok && ::fchownat(fd, name.constData(), owner, owner, AT_SYMLINK_NOFOLLOW) == 0;
        const int next = ::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = next;
    }
    if (fd < 0) return false;
    ok = ok && ::fchownat(fd, "x.zip", owner, owner, AT_SYMLINK_NOFOLLOW) == 0;
    ::close(fd);
    return ok;
}

// The bytes of the archive at the bottom of makeDeepFolders.
QByteArray readDeepArchive(const QString& root, const QByteArray& name, int levels)
{
    int fd = ::open(files::encodeName(root).constData(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < levels && fd >= 0; ++i) {
        const int next = ::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = next;
    }
    if (fd < 0) return {};
    const int in = ::openat(fd, "x.zip", O_RDONLY);
    ::close(fd);
    if (in < 0) return {};
    QByteArray bytes;
    char buffer[4096];
    // Ends on 0 at the end of the file and on -1 at an error, so an error gives the bytes read so
    // far; the caller notices by comparing the content.
    for (ssize_t n; (n = ::read(in, buffer, sizeof buffer)) > 0;) bytes.append(buffer, n);
    ::close(in);
    return bytes;
}

// One run over root with the purge list "*.nfo", "ads.txt"; as an ordinary user when the
// test runs as root, so that read-only means read-only.
Outcome runOver(const QString& root, bool changes, const QString& logPath)
{
    XceedZip zip;
    DiskInfo disk;
    LogLines view;
    CleaningRun run(zip, disk, view);
    CleaningRun::Settings settings;
    settings.keepRecords = true;
    settings.changes = changes;
    settings.interactive = false;
    const bool asRoot = ::geteuid() == 0;
    // Real and effective user both (access() asks for the real one); root stays the saved
    // user, to come back to.
    if (asRoot && ::setresuid(kNobody, kNobody, 0) != 0) return {};
    run.begin(root + QLatin1Char('/'), {str("*.nfo"), str("ads.txt")}, settings);
    if (changes) run.openLog(logPath);
    run.walkFolder(root + QLatin1Char('/'));
    // Rewrites may still be at work when the walk returns; the wait lets them end before finish()
    // and before the counts and records are read.
    run.waitForRewrites();
    run.finish();
    run.log().close();
    // Possible because the saved user stayed 0. Later tests need root again to hand over their
    // trees, so going on as the other user would make them fail for the wrong reason; the whole
    // program stops instead.
    if (asRoot && ::setresuid(0, 0, 0) != 0) qFatal("cannot become root again");
    Outcome out;
    out.records = run.records();
    // The lines come from the disk after a run with changes and from the view after a dry one, so
    // comparing two outcomes compares prediction with file. The last line ends in CR LF as well;
    // skipping empty parts keeps it from adding an empty entry.
    out.logLines = changes ? QString::fromUtf8(readBytes(logPath)).split(str("\r\n"), Qt::SkipEmptyParts) : view.lines;
    out.processed = run.zipsProcessed().value();
    out.bad = run.badZips().value();
    out.doubled = run.doubleZips().value();
    out.deleted = run.membersDeleted();
    out.notCleaned = run.notCleanedCount();
    out.status = run.exitStatus();
    return out;
}
} // namespace

// Lets a Kind be stored in a QVariant, which is how the columns of a test table are kept; the
// macro has to stand at global scope.
Q_DECLARE_METATYPE(Kind)

class TestCleaningRun : public QObject {
    Q_OBJECT
private slots:
    void dryRunPredictsTheRun_data();
    void dryRunPredictsTheRun();
    void unreadableFolders_data();
    void unreadableFolders();
    void folderBeyondPathMaxIsCleaned();
};

void TestCleaningRun::dryRunPredictsTheRun_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<bool>("damaged");
    QTest::addColumn<bool>("doubled");
    // Empty where nothing kept the archive from being cleaned, otherwise the reason on its record.
    // In these rows a reason goes with exit status 4 and none with 0, damage or not.
    QTest::addColumn<QString>("notCleaned");
    QTest::addColumn<QStringList>("going");
    QTest::addColumn<int>("status");
    const QStringList purged{str("a.nfo"), str("ads.txt")};
    QTest::newRow("plain") << Kind::Plain << false << false << QString() << purged << 0;
    QTest::newRow("nothing to purge") << Kind::NothingToPurge << false << false << QString() << QStringList() << 0;
    QTest::newRow("damaged") << Kind::Damaged << true << false << QString() << QStringList() << 0;
    QTest::newRow("damaged, read-only folder") << Kind::DamagedInReadOnlyFolder << true << false << str("read-only folder") << QStringList() << 4;
    QTest::newRow("damaged, immutable") << Kind::DamagedImmutable << true << false << str("write failed") << QStringList() << 4;
    QTest::newRow("damaged, .bad name a folder") << Kind::BadNameTaken << true << false << str(".bad name taken") << QStringList() << 4;
    QTest::newRow("double, purge match") << Kind::DoubleWithMatch << false << true << QString()
                                         << QStringList{str("a.nfo"), str("file_id.diz")} << 0;
    QTest::newRow("double, no purge match") << Kind::DoubleWithoutMatch << false << true << QString()
                                            << QStringList{str("file_id.diz")} << 0;
    QTest::newRow("self-extractor") << Kind::SelfExtractor << false << false << QString() << purged << 0;
    QTest::newRow("link out of the tree") << Kind::LinkOutOfTree << false << false << str("link out of the tree") << QStringList() << 4;
    QTest::newRow("read-only") << Kind::ReadOnly << false << false << str("read-only") << QStringList() << 4;
    QTest::newRow("read-only folder") << Kind::ReadOnlyFolder << false << false << str("read-only folder") << QStringList() << 4;
    QTest::newRow("split") << Kind::Split << false << false << str("split archive") << QStringList() << 4;
    // The odd member is readme.txt, which stays. Keeping it needs no unpacking, so neither its
    // method nor, in the next row, its encryption flag hinders the purge.
    QTest::newRow("unsupported method") << Kind::UnsupportedMethod << false << false << QString() << purged << 0;
    QTest::newRow("encrypted") << Kind::Encrypted << false << false << QString() << purged << 0;
    // a.nfo matches the purge list, yet the list of names going is empty: once the rewrite meets
    // the damage, the archive is set aside whole as .bad and no member counts as deleted.
    QTest::newRow("damage found by the rewrite") << Kind::DamageFoundByRewrite << true << false << QString() << QStringList() << 0;
    QTest::newRow("hard links") << Kind::HardLinked << false << false << str("hard links") << QStringList() << 4;
    QTest::newRow("unreadable folder") << Kind::UnreadableFolder << false << false << str("unreadable folder") << QStringList() << 4;
}

void TestCleaningRun::dryRunPredictsTheRun()
{
    QFETCH(Kind, kind);
    QFETCH(bool, damaged);
    QFETCH(bool, doubled);
    QFETCH(QString, notCleaned);
    QFETCH(QStringList, going);
    QFETCH(int, status);
    // tree is what gets cleaned, outside holds what must not change (a link's target, a second
    // hard link), and program takes the log, so that it does not appear in the snapshots of the
    // tree.
    QTemporaryDir tree, outside, program;
    const QString root = tree.path();
    QVERIFY(QDir().mkpath(root + str("/Sub")));
    const QString archive = root + str("/Sub/x.zip");
    switch (kind) {
    case Kind::Plain:
    case Kind::ReadOnly:
    case Kind::ReadOnlyFolder:
    case Kind::UnreadableFolder:
        QVERIFY(makeZip(archive, sample()));
        break;
    case Kind::HardLinked:
        QVERIFY(makeZip(archive, sample()));
        QVERIFY(::link(files::encodeName(archive).constData(), files::encodeName(outside.filePath(str("twin.zip"))).constData()) == 0);
        break;
    case Kind::NothingToPurge:
        QVERIFY(makeZip(archive, {{str("readme.txt"), b("read me")}}));
        break;
    case Kind::Damaged:
    case Kind::DamagedInReadOnlyFolder:
    case Kind::DamagedImmutable:
        QVERIFY(writeBytes(archive, QByteArray(400, 'j')));
        break;
    case Kind::BadNameTaken:
        QVERIFY(writeBytes(archive, QByteArray(400, 'j')));
        // A folder sits on the name the damaged archive would get; a file cannot be renamed over a
        // folder, so the archive has to stay.
        QVERIFY(QDir().mkpath(archive + str(".bad")));
        break;
    case Kind::DoubleWithMatch:
        QVERIFY(makeRawZip(archive, {{str("file_id.diz"), b("one")}, {str("tool.com"), b("tool")}, {str("a.nfo"), b("art")},
                                     {str("FILE_ID.DIZ"), b("two")}}));
        break;
    case Kind::DoubleWithoutMatch:
        QVERIFY(makeRawZip(archive, {{str("file_id.diz"), b("one")}, {str("tool.com"), b("tool")}, {str("file_id.diz"), b("two")}}));
        break;
    case Kind::SelfExtractor: {
        rawzip::ArchiveShape shape;
        shape.stub = QByteArray("MZ a self-extracting program ").repeated(20);
        for (const Member& m : sample()) {
            rawzip::MemberShape member;
            member.name = m.first.toUtf8();
            member.data = m.second;
            shape.members.append(member);
        }
        QVERIFY(writeBytes(archive, rawzip::build(shape)));
        break;
    }
    case Kind::LinkOutOfTree: {
        const QString elsewhere = outside.filePath(str("elsewhere.zip"));
        QVERIFY(makeZip(elsewhere, sample()));
        QVERIFY(QFile::link(elsewhere, archive));
        break;
    }
    case Kind::Split:
        QVERIFY(makeZip(archive, sample()));
        {
            QByteArray bytes = readBytes(archive);
            const qsizetype end = bytes.lastIndexOf(QByteArray("PK\x05\x06", 4));
            QVERIFY(end >= 0);
            // The last part of a two-part archive: its end record is on disk 1.
            put16(bytes, end + 4, 1);
            // Offset 4 is the number of this disk and offset 6 the disk on which the central
            // directory starts; counting from 0, 1 means the second part.
            put16(bytes, end + 6, 1);
            QVERIFY(writeBytes(archive, bytes));
        }
        break;
    case Kind::UnsupportedMethod:
        QVERIFY(makeStoredZip(archive, {{b("readme.txt"), b("read me")}, {b("a.nfo"), b("art")}, {b("ADS.TXT"), b("buy")}}));
        // The kept member says it is imploded (method 6), which nothing here unpacks.
        QVERIFY(patchMember(archive, 0, [](QByteArray& z, qsizetype local, qsizetype central) {
            // The method stands at offset 8 in the local header and at 10 in the central one,
            // which has two more bytes after its signature for the version that made the entry.
            // Both are changed so that the headers agree.
            put16(z, local + 8, 6);
            put16(z, central + 10, 6);
        }));
        break;
    case Kind::Encrypted:
        QVERIFY(makeStoredZip(archive, {{b("readme.txt"), b("read me")}, {b("a.nfo"), b("art")}, {b("ADS.TXT"), b("buy")}}));
        QVERIFY(patchMember(archive, 0, [](QByteArray& z, qsizetype local, qsizetype central) {
            // Bit 0 of the flags marks encryption. The OR leaves the other bits alone, and the
            // data stays plain text, which does not matter as long as it is copied and not
            // unpacked.
            put16(z, local + 6, le16(z, local + 6) | 1);
            put16(z, central + 8, le16(z, central + 8) | 1);
        }));
        break;
    case Kind::DamageFoundByRewrite:
        QVERIFY(makeStoredZip(archive, {{b("readme.txt"), b("read me")}, {b("a.nfo"), b("art")}}));
        // The kept member's local header claims a name running far past the end of the
        // file: the listing reads the directory alone, the rewrite meets the damage.
        QVERIFY(patchMember(archive, 0, [](QByteArray& z, qsizetype local, qsizetype) { put16(z, local + 26, 0xEA60); }));
        break;
    }
    if (kind == Kind::ReadOnly) QVERIFY(::chmod(files::encodeName(archive).constData(), 0444) == 0);
    // An immutable file (chattr +i) can be neither written nor renamed, by root neither.
    const auto immutable = [&archive](bool on) {
        const int fd = ::open(files::encodeName(archive).constData(), O_RDONLY);
        int flags = 0;
        bool done = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        if (fd >= 0) ::close(fd);
        return done;
    };
    // Set up before the flag is set, so it also runs when a check below returns early. Being
    // declared after tree, it runs before the temporary folder is removed, which an immutable file
    // inside would prevent.
    const auto mutableAgain = qScopeGuard([&] {
        if (kind == Kind::DamagedImmutable) immutable(false);
    });
    if (kind == Kind::DamagedImmutable && !immutable(true)) QSKIP("this file system or user cannot make a file immutable");
    // A plain neighbour in the tree's top folder is cleaned in every row.
    const QString neighbour = root + str("/n.zip");
    QVERIFY(makeZip(neighbour, sample()));
    if (::geteuid() == 0) {
        chownTree(root, kNobody);
        chownTree(program.path(), kNobody);
        chownTree(outside.path(), kNobody);
    }
    // Done after the archive was made and the tree handed over: without write permission on the
    // folder an ordinary user can create, rename or remove no file in it, while x.zip itself stays
    // writable.
    if (kind == Kind::ReadOnlyFolder || kind == Kind::DamagedInReadOnlyFolder) QVERIFY(::chmod(files::encodeName(root + str("/Sub")).constData(), 0555) == 0);
    const QStringList namesBefore = kind == Kind::LinkOutOfTree ? QStringList() : lowerNames(archive);
    const QByteArray bytesBefore = readBytes(archive);
    const auto treeBefore = treeSnapshot(root);
    const auto outsideBefore = treeSnapshot(outside.path());
    const QString logPath = program.filePath(str("Errors.txt"));
    // A folder the run can neither list nor enter, only while the runs are at work.
    const auto lockFolder = [&](bool locked) {
        // Mode 0 is lifted again between the runs, because the test's own snapshots and name lists
        // have to read the folder too.
        if (kind == Kind::UnreadableFolder) ::chmod(files::encodeName(root + str("/Sub")).constData(), locked ? 0 : 0755);
    };

    lockFolder(true);
    const Outcome dry = runOver(root, false, logPath);
    lockFolder(false);
    QCOMPARE(treeSnapshot(root), treeBefore);
    QVERIFY(!QFile::exists(logPath));
    lockFolder(true);
    const Outcome real = runOver(root, true, logPath);
    lockFolder(false);
    ::chmod(files::encodeName(root + str("/Sub")).constData(), 0755);
    QCOMPARE(treeSnapshot(outside.path()), outsideBefore);

    // The dry run predicted the run: archive for archive, member for member.
    QCOMPARE(dry.records.size(), real.records.size());
    // Records are paired by position, so both runs have to visit the archives in the same order.
    // The names in going are sorted before the comparison, which leaves their order open.
    for (int i = 0; i < real.records.size(); ++i) {
        const CleaningRun::ArchiveRecord& d = dry.records.at(i);
        const CleaningRun::ArchiveRecord& r = real.records.at(i);
        QCOMPARE(d.path, r.path);
        QCOMPARE(d.damaged, r.damaged);
        QCOMPARE(d.doubled, r.doubled);
        QCOMPARE(d.notCleaned, r.notCleaned);
        QCOMPARE(d.changed, r.changed);
        QStringList dGoing = d.going, rGoing = r.going;
        dGoing.sort();
        rGoing.sort();
        QCOMPARE(dGoing, rGoing);
    }
    QCOMPARE(dry.logLines, real.logLines);
    QCOMPARE(dry.processed, real.processed);
    QCOMPARE(dry.bad, real.bad);
    QCOMPARE(dry.doubled, real.doubled);
    QCOMPARE(dry.deleted, real.deleted);
    QCOMPARE(dry.notCleaned, real.notCleaned);
    QCOMPARE(dry.status, real.status);
    // Agreement of the two runs is not enough, since both could be wrong in the same way; from
    // here on the real one is held against the table and the disk.
    QCOMPARE(real.status, status);

    // What the run did, as the disk shows it.
    auto recordOf = [&](const QString& path) {
        for (const CleaningRun::ArchiveRecord& r : real.records)
            if (r.path == path) return r;
        return CleaningRun::ArchiveRecord{};
    };
    // A folder not entered is recorded in its archives' stead.
    const QString recorded = kind == Kind::UnreadableFolder ? root + str("/Sub") : archive;
    const CleaningRun::ArchiveRecord mine = recordOf(recorded);
    QCOMPARE(mine.path, recorded);
    QCOMPARE(mine.damaged, damaged);
    QCOMPARE(mine.doubled, doubled);
    QCOMPARE(mine.notCleaned, notCleaned);
    QStringList goingSorted = going;
    goingSorted.sort();
    QStringList mineGoing = mine.going;
    mineGoing.sort();
    QCOMPARE(mineGoing, goingSorted);
    // Three endings: damaged but not renamed, the archive keeps name and bytes; damaged otherwise,
    // the bytes move to x.zip.bad; undamaged, the names lost must match the table. The unreadable
    // folder is open again by now, so its archive takes the last branch.
    if (damaged && !notCleaned.isEmpty()) {
        QCOMPARE(readBytes(archive), bytesBefore);
    } else if (damaged) {
        QVERIFY(!QFile::exists(archive));
        QCOMPARE(readBytes(archive + str(".bad")), bytesBefore);
    } else if (kind != Kind::LinkOutOfTree) {
        QStringList after = lowerNames(archive);
        QStringList gone;
        // removeOne() strikes out one occurrence, so repeats are counted: file_id.diz,
        // file_id.diz, tool.com before and file_id.diz, tool.com after leave one file_id.diz in
        // gone.
        for (const QString& name : namesBefore)
            if (!after.removeOne(name)) gone.append(name);
        gone.sort();
        QCOMPARE(gone, goingSorted);
        if (going.isEmpty()) QCOMPARE(readBytes(archive), bytesBefore);
    }
    QCOMPARE(lowerNames(neighbour), QStringList{str("readme.txt")});
    QCOMPARE(recordOf(neighbour).going.size(), 2);
    QCOMPARE(real.deleted, 2 + int(going.size()));
    // A link out of the tree and an archive behind a locked folder are not counted as processed,
    // so the neighbour alone remains; a damaged archive does count.
    QCOMPARE(real.processed, kind == Kind::LinkOutOfTree || kind == Kind::UnreadableFolder ? 1 : 2);
    // No working file is left anywhere in the tree.
    for (const QString& path : treeSnapshot(root).keys()) QVERIFY2(!path.contains(str(".pruneva-")), qPrintable(path));
}

// Stands for the modes 0 and 0444. With the second the names can be read, but without the execute
// bit no file in the folder can be opened.
enum class Unreadable { NoPermission, ListableOnly };
Q_DECLARE_METATYPE(Unreadable)

void TestCleaningRun::unreadableFolders_data()
{
    QTest::addColumn<Unreadable>("how");
    QTest::newRow("no permission") << Unreadable::NoPermission;
    QTest::newRow("listable, not enterable") << Unreadable::ListableOnly;
}

void TestCleaningRun::unreadableFolders()
{
    QFETCH(Unreadable, how);
    QTemporaryDir tree, program;
    const QString root = tree.path();
    QVERIFY(makeZip(root + str("/n.zip"), sample()));
    const QByteArray archive = readBytes(root + str("/n.zip"));
    const QString folder = root + str("/Locked");
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(makeZip(folder + str("/x.zip"), sample()));
    if (::geteuid() == 0) {
        chownTree(root, kNobody);
        chownTree(program.path(), kNobody);
    }
    QVERIFY(::chmod(files::encodeName(folder).constData(), how == Unreadable::NoPermission ? 0 : 0444) == 0);

    const Outcome dry = runOver(root, false, program.filePath(str("Errors.txt")));
    const Outcome real = runOver(root, true, program.filePath(str("Errors.txt")));
    ::chmod(files::encodeName(folder).constData(), 0755);
    QList<CleaningRun::ArchiveRecord> unreadable;
    for (const CleaningRun::ArchiveRecord& r : real.records)
        if (r.notCleaned == str("unreadable folder")) unreadable.append(r);
    // One record for the folder itself and none with this reason for the x.zip inside, even where
    // that name could be listed.
    QCOMPARE(unreadable.size(), 1);
    QCOMPARE(unreadable.first().path, folder);
    QCOMPARE(lowerNames(folder + str("/x.zip")), (QStringList{str("a.nfo"), str("ads.txt"), str("readme.txt")}));
    QCOMPARE(lowerNames(root + str("/n.zip")), QStringList{str("readme.txt")});
    QCOMPARE(real.notCleaned, 1);
    QCOMPARE(real.status, 4);
    QCOMPARE(dry.notCleaned, 1);
    QCOMPARE(dry.records.size(), real.records.size());
    for (int i = 0; i < real.records.size(); ++i) QCOMPARE(dry.records.at(i).notCleaned, real.records.at(i).notCleaned);
}

// Folders below a path longer than any path can be: each is opened through its parent, so
// the run reaches them and cleans what they hold like any other.
void TestCleaningRun::folderBeyondPathMaxIsCleaned()
{
    QTemporaryDir tree, program;
    const QString root = tree.path();
    QVERIFY(makeZip(root + str("/n.zip"), sample()));
    const QByteArray archive = readBytes(root + str("/n.zip"));
    const QByteArray deepName(200, 'd');
    // With PATH_MAX 4096, as on Linux, 4096 / 201 + 2 gives 22 levels, and 22 * 201 = 4422
    // characters are over the limit. A name of 200 stays below the 255 that a single name may
    // have.
    const int levels = PATH_MAX / (deepName.size() + 1) + 2;
    QVERIFY(!makeDeepFolders(root, deepName, levels, archive).isEmpty());
    if (::geteuid() == 0) {
        chownTree(root, kNobody);
        chownTree(program.path(), kNobody);
        QVERIFY(chownDeep(root, deepName, levels, kNobody));
    }
    const Outcome dry = runOver(root, false, program.filePath(str("Errors.txt")));
    QCOMPARE(readDeepArchive(root, deepName, levels), archive);
    const Outcome real = runOver(root, true, program.filePath(str("Errors.txt")));
    // Read before the chain is removed, compared after: a failing comparison leaves the function
    // at once and would leave the folders behind.
    QStringList deepNames;
    for (const rawzip::Record& r : rawzip::parse(readDeepArchive(root, deepName, levels)).records)
        deepNames.append(rawzip::decodedName(r.rawName, r.flags).toLower());
    // The long chain goes by a tool that removes it level by level.
    QProcess::execute(str("rm"), {str("-rf"), root + QLatin1Char('/') + QString::fromLatin1(deepName)});
    QCOMPARE(deepNames, QStringList{str("readme.txt")});
    QCOMPARE(lowerNames(root + str("/n.zip")), QStringList{str("readme.txt")});
    QCOMPARE(real.notCleaned, 0);
    QCOMPARE(real.status, 0);
    QCOMPARE(dry.notCleaned, 0);
    QCOMPARE(dry.records.size(), real.records.size());
    QCOMPARE(real.records.size(), 2);
}

QTEST_GUILESS_MAIN(TestCleaningRun)
#include "tst_cleaningrun.moc"
