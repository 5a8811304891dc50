// The check of each archive in a cleaning run: damaged archives logged, renamed ".bad"
// and counted; double archives logged, counted and repaired to one description member.
#include <QtTest>

#include <QDir>
#include <QFile>

#include <sys/stat.h>

#include "browser/dirlist.h"
#include "browser/filelist.h"
#include "browser/memberlist.h"
#include "components/diskinfo.h"
#include "components/files.h"
#include "components/sound.h"
#include "components/xceedzip.h"
#include "components/widgets/sspanel.h"
#include "shell/form1.h"
#include "state/shared.h"
#include "testsupport.h"

using namespace testsupport;

namespace {
const QByteArray kNotAZip = "This is no zip archive at all, only some text.\r\n";

// An archive holding the description member under the same name more than once:
// made under stand-in names of the same length and renamed in its bytes.
bool makeDoubleZip(const QString& path, const QList<Member>& members)
{
    QList<Member> named;
    int n = 0;
    // Two descriptions become file_id.di1 and file_id.di2, 11 characters like file_id.diz, so
    // giving back the real name moves no offset. This holds for up to nine: a tenth, file_id.di10,
    // would be a character longer.
    for (const Member& m : members)
        named.append(m.first == QLatin1String("file_id.diz")
                         ? Member(QStringLiteral("file_id.di%1").arg(++n), m.second)
                         : m);
    if (!makeZip(path, named)) return false;
    QByteArray bytes = readBytes(path);
    // A zip stores a member's name in its local header and again in the central directory;
    // replacing both keeps them in step. The checksums cover the member data, not the names, so
    // they need no change.
    for (int i = 1; i <= n; ++i) bytes.replace(QStringLiteral("file_id.di%1").arg(i).toLatin1(), "file_id.diz");
    return writeBytes(path, bytes);
}

// Puts a form and the shared state where a cleaning run would have them, so a test can call
// checkArchive() directly. The form is declared after the two folders and is therefore destroyed
// before them, while the log it holds open still has its folder.
struct Setup {
    ProgramFolder program;
    QTemporaryDir tree;
    std::unique_ptr<Form1> form;
    QString folder;

    explicit Setup(const QString& commandLine = {}, const QString& sub = QStringLiteral("Sub"))
    {
        form = makeForm(commandLine);
        folder = tree.path() + QLatin1Char('/') + sub;
        QDir().mkpath(folder);
        // checkArchive() is given a bare file name; the folder comes from curDir, as the tests see
        // when curZip ends up as the full path.
        state::curDir = folder;
        state::isCleaning = true;
        // Truncated at the start, so a log that gets no line reads back as empty. log() opens the
        // file again by name and so sees what has reached the file, not what the form may still
        // hold in a buffer.
        form->errorLog().setFileName(program.file(QStringLiteral("Errors.txt")));
        form->errorLog().open(QIODevice::WriteOnly | QIODevice::Truncate);
    }
    QString path(const QString& name) const { return folder + QLatin1Char('/') + name; }
    QByteArray log() const { return readBytes(program.file(QStringLiteral("Errors.txt"))); }
    QStringList list1() const
    {
        QStringList out;
        for (int i = 0; i < form->List1->listCount(); ++i) out << form->List1->entry(i);
        return out;
    }
};
} // namespace

class TestChecks : public QObject {
    Q_OBJECT
private slots:
    void soundArchiveIsOnlyListed();
    void damagedArchive_data();
    void damagedArchive();
    void olderBadFileIsReplaced();
    void unknownDriveKindUsesTheKindReadBefore();
    void unknownDriveKindAtPassStartKeepsName();
    void logLineReachesDiskAtOnce();
    void lineAfterLogClosedIsLost();
    void doubleArchiveRepaired_data();
    void doubleArchiveRepaired();
    void descriptionInFolderIsNoDouble();
    void repairCopiesRecordsAsTheyAre_data();
    void repairCopiesRecordsAsTheyAre();
};

void TestChecks::soundArchiveIsOnlyListed()
{
    Setup s;
    const QString zip = s.path(QStringLiteral("Good.zip"));
    QVERIFY(makeZip(zip, {{QStringLiteral("README.TXT"), "r"}, {QStringLiteral("file_id.diz"), "d"}}));
    const QByteArray before = readBytes(zip);
    s.form->checkArchive(QStringLiteral("Good.zip"));
    // Stored as README.TXT, then file_id.diz, but expected lower-cased and in alphabetical order:
    // the comparison covers the list's sorting as well as its content.
    QCOMPARE(s.list1(), QStringList({QStringLiteral("file_id.diz"), QStringLiteral("readme.txt")}));
    QCOMPARE(state::curZip, zip);
    QCOMPARE(s.log(), QByteArray());
    QCOMPARE(state::badZipCount.value(), qint64(0));
    QCOMPARE(state::doubleZipCount.value(), qint64(0));
    QCOMPARE(readBytes(zip), before);
}

// Crosses two independent choices: a command line makes the run unattended and decides on the
// sound, the drive kind decides on the rename. Kind 2 stands for read-only and 3 for writable, as
// in the row names.
void TestChecks::damagedArchive_data()
{
    QTest::addColumn<bool>("interactive");
    QTest::addColumn<int>("kind");
    QTest::newRow("interactive, writable") << true << 3;
    QTest::newRow("interactive, read-only") << true << 2;
    QTest::newRow("unattended, writable") << false << 3;
    QTest::newRow("unattended, read-only") << false << 2;
}

void TestChecks::damagedArchive()
{
    QFETCH(bool, interactive);
    QFETCH(int, kind);
    Setup s(interactive ? QString() : QStringLiteral("/somewhere"));
    DiskInfo::setKindOverride([kind](const QString&) { return kind; });
    const QString zip = s.path(QStringLiteral("Broken.ZIP"));
    QVERIFY(writeBytes(zip, kNotAZip));
    sound::recorded().clear();

    s.form->checkArchive(QStringLiteral("Broken.ZIP"));

    QVERIFY(s.list1().contains(QStringLiteral("Bad zip found")));
    QCOMPARE(state::curZip, zip);
    QCOMPARE(s.log(), (QStringLiteral("Bad zip ") + zip + QStringLiteral("\r\n")).toUtf8());
    QCOMPARE(state::badZipCount.value(), qint64(1));
    QCOMPARE(state::doubleZipCount.value(), qint64(0));
    if (interactive)
        QCOMPARE(sound::recorded(), QStringList({QStringLiteral("async:") + s.program.file(QStringLiteral("error.wav"))}));
    else
        QVERIFY(sound::recorded().isEmpty());
    // The file keeps its own letter case, with ".bad" added on a writable volume.
    QCOMPARE(QFileInfo::exists(zip), kind <= 2);
    QCOMPARE(QFileInfo::exists(zip + QStringLiteral(".bad")), kind > 2);
    if (kind > 2) QCOMPARE(readBytes(zip + QStringLiteral(".bad")), kNotAZip);
}

void TestChecks::olderBadFileIsReplaced()
{
    Setup s;
    const QString zip = s.path(QStringLiteral("old.zip"));
    QVERIFY(writeBytes(zip, kNotAZip));
    QVERIFY(writeBytes(zip + QStringLiteral(".bad"), "an older damaged archive"));
    // On Linux, replacing a file by a rename depends on write permission for the folder, not for
    // the file replaced; the older copy with mode 0444 must therefore not stand in the way.
    QVERIFY(::chmod(QFile::encodeName(zip + QStringLiteral(".bad")).constData(), 0444) == 0);
    s.form->checkArchive(QStringLiteral("old.zip"));
    QVERIFY(!QFileInfo::exists(zip));
    QCOMPARE(readBytes(zip + QStringLiteral(".bad")), kNotAZip);
}

void TestChecks::unknownDriveKindUsesTheKindReadBefore()
{
    Setup s;
    // The second archive's volume cannot be told: the kind read for the first one holds.
    DiskInfo::setKindOverride([](const QString& path) { return path.contains(QLatin1String("second")) ? 0 : 3; });
    QVERIFY(writeBytes(s.path(QStringLiteral("first.zip")), kNotAZip));
    QVERIFY(writeBytes(s.path(QStringLiteral("second.zip")), kNotAZip));
    // The order is the point: the first check reads kind 3, the second gets 0 and falls back on
    // that 3, so both files are renamed.
    s.form->checkArchive(QStringLiteral("first.zip"));
    s.form->checkArchive(QStringLiteral("second.zip"));
    QVERIFY(QFileInfo::exists(s.path(QStringLiteral("first.zip.bad"))));
    QVERIFY(QFileInfo::exists(s.path(QStringLiteral("second.zip.bad"))));
    QCOMPARE(state::badZipCount.value(), qint64(2));
}

// The counterpart of the test above: with 0 for the very first archive there is no earlier kind to
// fall back on, so the file keeps its name. It is still counted as bad, since the count does not
// hang on the rename.
void TestChecks::unknownDriveKindAtPassStartKeepsName()
{
    Setup s;
    DiskInfo::setKindOverride([](const QString&) { return 0; });
    QVERIFY(writeBytes(s.path(QStringLiteral("first.zip")), kNotAZip));
    s.form->checkArchive(QStringLiteral("first.zip"));
    QVERIFY(QFileInfo::exists(s.path(QStringLiteral("first.zip"))));
    QVERIFY(!QFileInfo::exists(s.path(QStringLiteral("first.zip.bad"))));
    QCOMPARE(state::badZipCount.value(), qint64(1));
}

void TestChecks::logLineReachesDiskAtOnce()
{
    Setup s;
    QVERIFY(writeBytes(s.path(QStringLiteral("a.zip")), kNotAZip));
    QVERIFY(makeDoubleZip(s.path(QStringLiteral("b.zip")), {{QStringLiteral("file_id.diz"), "1"}, {QStringLiteral("file_id.diz"), "2"}}));
    s.form->checkArchive(QStringLiteral("a.zip"));
    s.form->checkArchive(QStringLiteral("b.zip"));
    // The log is still open: what is on disk is what a crash would leave.
    QVERIFY(s.form->errorLog().isOpen());
    QCOMPARE(s.log(), (QStringLiteral("Bad zip ") + s.path(QStringLiteral("a.zip")) + QStringLiteral("\r\nDouble zip ")
                       + s.path(QStringLiteral("b.zip")) + QStringLiteral("\r\n"))
                          .toUtf8());
}

void TestChecks::lineAfterLogClosedIsLost()
{
    Setup s;
    // With the log closed the line is dropped without stopping the check: the rename and the count
    // still follow. The log reads as empty because Setup truncated it.
    s.form->errorLog().close();
    QVERIFY(writeBytes(s.path(QStringLiteral("a.zip")), kNotAZip));
    s.form->checkArchive(QStringLiteral("a.zip"));
    QCOMPARE(s.log(), QByteArray());
    QVERIFY(QFileInfo::exists(s.path(QStringLiteral("a.zip.bad"))));
    QCOMPARE(state::badZipCount.value(), qint64(1));
}

void TestChecks::doubleArchiveRepaired_data()
{
    QTest::addColumn<QList<Member>>("members");
    const Member other1(QStringLiteral("GAME.EXE"), QByteArray(3000, 'x') + "end");
    const Member other2(QStringLiteral("readme.txt"), "read me\r\n");
    QTest::newRow("twice") << QList<Member>{other1, {QStringLiteral("file_id.diz"), "first description"},
                                            other2, {QStringLiteral("file_id.diz"), "second description"}};
    // Here the first description is member 0; in the row above it is member 1. Together they cover
    // a kept description at the front and one behind another member.
    QTest::newRow("three times") << QList<Member>{{QStringLiteral("file_id.diz"), "one"}, other1,
                                                  {QStringLiteral("file_id.diz"), "two"},
                                                  {QStringLiteral("file_id.diz"), "three"}, other2};
}

// Works in two stages: checkArchive() alone logs and counts but leaves the bytes, then
// cleanFolder() gets the archive rewritten. Both rows hold two other members, so three names
// remain after the repair.
void TestChecks::doubleArchiveRepaired()
{
    QFETCH(QList<Member>, members);
    Setup s;
    const QString zip = s.path(QStringLiteral("Double.zip"));
    QVERIFY(makeDoubleZip(zip, members));
    const QByteArray before = readBytes(zip);
    const int doubled = int(std::count_if(members.begin(), members.end(),
                                          [](const Member& m) { return m.first == QLatin1String("file_id.diz"); }));
    QCOMPARE(zipNames(zip).count(QStringLiteral("file_id.diz")), doubled);

    s.form->checkArchive(QStringLiteral("Double.zip"));

    QCOMPARE(s.log(), (QStringLiteral("Double zip ") + zip + QStringLiteral("\r\n")).toUtf8());
    QCOMPARE(state::doubleZipCount.value(), qint64(1));
    QCOMPARE(state::badZipCount.value(), qint64(0));
    QCOMPARE(s.form->SSPanel2->caption(), QStringLiteral("Double zip found"));
    // List1 is not listed again: it still shows every description entry. The repeats go
    // in the rewrite at the end of the member scan, so the check alone leaves the file.
    QCOMPARE(s.list1().count(QStringLiteral("file_id.diz")), doubled);
    QCOMPARE(readBytes(zip), before);

    // The pass over the folder repairs it: the first description stays, byte for byte.
    state::purgeEntries.clear();
    // An empty purge list leaves the repeats as the sole reason for a rewrite, so a change in the
    // file comes from the repair.
    QVERIFY(writeBytes(s.program.file(QStringLiteral("purge.txt")), ""));
    s.form->Dir1->setPath(s.folder);
    s.form->File1->setPath(s.form->Dir1->path());
    s.form->cleanFolder();
    // The rewrite may still be running when cleanFolder() returns; reading the archive before this
    // wait could show the old entries.
    s.form->XceedZip1->waitForBackground();
    QCOMPARE(zipNames(zip).count(QStringLiteral("file_id.diz")), 1);
    QString first;
    // isEmpty() doubles as the "not found yet" mark, so the loop keeps the first description; this
    // needs description texts that are not empty.
    for (const Member& m : members)
        if (first.isEmpty() && m.first == QLatin1String("file_id.diz")) first = QString::fromLatin1(m.second);
    QCOMPARE(QString::fromLatin1(zipMember(zip, QStringLiteral("file_id.diz"))), first);
    // The kept description has to stay at its old place, 1 in the first row and 0 in the second.
    // Entries behind it may move up as repeats drop out.
    QCOMPARE(zipNames(zip).indexOf(QStringLiteral("file_id.diz")),
             int(std::find_if(members.begin(), members.end(),
                              [](const Member& m) { return m.first == QLatin1String("file_id.diz"); })
                 - members.begin()));
    // Every other member is still there, byte for byte.
    const QMap<QString, QByteArray> after = membersOf(zip);
    // A map holds a repeated name once, so the size alone would not reveal a leftover repeat; the
    // count of 1 checked above does.
    QCOMPARE(after.size(), 3);
    for (const Member& m : members)
        if (m.first != QLatin1String("file_id.diz")) QCOMPARE(after.value(m.first), m.second);
}

void TestChecks::descriptionInFolderIsNoDouble()
{
    Setup s;
    const QString zip = s.path(QStringLiteral("a.zip"));
    // Ignoring case, both end in file_id.diz, but one lies in docs/. The whole member name
    // decides, so this archive has one description and stays untouched.
    QVERIFY(makeZip(zip, {{QStringLiteral("docs/file_id.diz"), "1"}, {QStringLiteral("FILE_ID.DIZ"), "2"}}));
    const QByteArray before = readBytes(zip);
    s.form->checkArchive(QStringLiteral("a.zip"));
    QCOMPARE(s.log(), QByteArray());
    QCOMPARE(state::doubleZipCount.value(), qint64(0));
    QCOMPARE(readBytes(zip), before);
}

void TestChecks::repairCopiesRecordsAsTheyAre_data()
{
    QTest::addColumn<QString>("spoil");
    QTest::newRow("temp is a file") << QStringLiteral("temp is a file");
    QTest::newRow("description data damaged, older copy in temp") << QStringLiteral("description data");
    QTest::newRow("another member's header runs past the file") << QStringLiteral("other member");
}

// The repair moves no description through temp and unpacks nothing: the kept records
// are copied as they are, so neither temp nor a description's bad data can stop it. A
// member whose record runs past the file is damage: the archive is marked bad, untouched.
void TestChecks::repairCopiesRecordsAsTheyAre()
{
    QFETCH(QString, spoil);
    Setup s;
    const QString zip = s.path(QStringLiteral("a.zip"));
    // Stored members, so their data can be found in the archive's bytes.
    QVERIFY(makeRawZip(zip, {{QStringLiteral("file_id.diz"), "first description"}, {QStringLiteral("x.txt"), "x member"},
                             {QStringLiteral("file_id.diz"), "second description"}}));
    QByteArray bytes = readBytes(zip);
    if (spoil == QLatin1String("temp is a file")) {
        QVERIFY(writeBytes(s.program.file(QStringLiteral("temp")), "not a folder"));
    } else if (spoil == QLatin1String("description data")) {
        // One changed letter keeps the length, so no offset shifts, but the CRC-32 in the headers
        // no longer fits the data. Unpacking with a checksum test would notice; copying the record
        // does not.
        bytes.replace("first description", "First description");
        bytes.replace("second description", "Second description");
        QDir().mkpath(s.program.file(QStringLiteral("temp")));
        // A stale copy with its own text: if the repair took the description from temp, the check
        // of the kept data below would fail.
        QVERIFY(writeBytes(s.program.file(QStringLiteral("temp/file_id.diz")), "OLD COPY"));
    } else {
        // x.txt's local header claims a name far longer than the file.
        const qsizetype local = bytes.indexOf("x.txt") - 30;
        // A local header has 30 fixed bytes before the name, and the first "x.txt" in the file is
        // the one in that header, since the central directory comes after the members.
        QVERIFY(local > 0);
        // Bytes 26 and 27 hold the name length, low byte first: 0x60, 0xEA make 0xEA60, or 60000,
        // in a file of a few hundred bytes.
        bytes[local + 26] = char(0x60);
        bytes[local + 27] = char(0xEA);
    }
    QVERIFY(writeBytes(zip, bytes));
    QVERIFY(writeBytes(s.program.file(QStringLiteral("purge.txt")), ""));
    state::purgeEntries.clear();
    s.form->Dir1->setPath(s.folder);
    s.form->File1->setPath(s.form->Dir1->path());
    s.form->cleanFolder();
    s.form->XceedZip1->waitForBackground();

    // Expected in the damaged row too: the double entries are seen in the member listing, the
    // overlong header not until the rewrite. That later find raises the bad count and adds no log
    // line.
    QCOMPARE(s.log(), (QStringLiteral("Double zip ") + zip + QStringLiteral("\r\n")).toUtf8());
    QCOMPARE(state::doubleZipCount.value(), qint64(1));
    if (spoil == QLatin1String("other member")) {
        QCOMPARE(state::badZipCount.value(), qint64(1));
        QCOMPARE(readBytes(zip + QStringLiteral(".bad")), bytes);
        return;
    }
    QCOMPARE(state::badZipCount.value(), qint64(0));
    const QByteArray after = readBytes(zip);
    // Searching without the first letter and stepping back one byte finds "first" and "First"
    // alike; 17 is the length of "first description".
    QVERIFY(after.contains(bytes.mid(bytes.indexOf("irst description") - 1, 17)));
    QVERIFY(!after.contains("econd description"));
    QCOMPARE(zipNames(zip), (QStringList{QStringLiteral("file_id.diz"), QStringLiteral("x.txt")}));
}

QTEST_MAIN(TestChecks)
#include "tst_checks.moc"
