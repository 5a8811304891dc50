// The cleaning pass of one folder: every archive checked, every member that a purge
// pattern matches deleted, the others kept byte for byte; counters, captions, abort.
#include <QtTest>

#include <QDir>
#include <QFile>
#include <QLabel>

#include <functional>

#include "browser/dirlist.h"
#include "browser/filelist.h"
#include "browser/memberlist.h"
#include "components/files.h"
#include "components/sound.h"
#include "components/widgets/sspanel.h"
#include "components/xceedzip.h"
#include "shell/form1.h"
#include "shell/outside.h"
#include "state/shared.h"
#include "testsupport.h"

using namespace testsupport;

namespace {
// Calls cleanFolder on a real Form1 over a single folder, with no walk around it, and checks the
// archives, lists, counters, log and sounds that it leaves. Setup supplies what the pass expects
// to find: a purge.txt, a shown folder, an open error log and the cleaning flag. A test sets the
// patterns, writes its archives and calls run(), which returns after the background rewrites are
// done, so the files can be compared straight away. The pass yields to the event loop as it goes,
// and the abort and failure tests use queued timers to act or look in the middle of it.
const QByteArray kNotAZip = "This is no zip archive at all, only some text.\r\n";

// Makes the comparison independent of member order. A repeated name would keep only its last
// content, so the member lists in these tests use distinct names.
QMap<QString, QByteArray> asMap(const QList<Member>& members)
{
    QMap<QString, QByteArray> out;
    for (const Member& m : members) out.insert(m.first, m.second);
    return out;
}

// Spoils the local header of one member: the directory still lists every member, but a
// rewrite of the archive, which copies that member, finds the archive damaged.
bool breakLocalHeader(const QString& path, const QString& member)
{
    QByteArray bytes = readBytes(path);
    // The end record of the directory is searched from the back, since the same four bytes could
    // also occur earlier, inside a member's data.
    const qsizetype end = bytes.lastIndexOf(QByteArray("PK\x05\x06", 4));
    if (end < 0) return false;
    // Zip numbers are little-endian: bytes 60 EA give 0x60 | 0xEA << 8 = 0xEA60. The uchar cast
    // keeps a byte of 0x80 or more from being widened as a negative number.
    auto u16 = [&](qsizetype at) { return quint16(uchar(bytes[at])) | quint16(uchar(bytes[at + 1])) << 8; };
    auto u32 = [&](qsizetype at) { return quint32(u16(at)) | quint32(u16(at + 2)) << 16; };
    // The end record holds the directory's offset at 16 and its number of entries at 10.
    qsizetype entry = qsizetype(u32(end + 16));
    for (int i = 0; i < u16(end + 10); ++i) {
        const int nameLength = u16(entry + 28);
        // A directory entry has 46 fixed bytes and then the name, compared here in full and with
        // its letter case.
        if (bytes.mid(entry + 46, nameLength) == member.toUtf8()) {
            // The entry's field at 42 gives the offset of the member's local header.
            const qsizetype local = qsizetype(u32(entry + 42));
            // A name length that runs far past the end of the file.
            bytes[local + 26] = char(0x60);
            // Together with the byte before it this makes 0xEA60, or 60000, low byte first. Only
            // the local header changes; the directory keeps the right length, so the member can
            // still be listed.
            bytes[local + 27] = char(0xEA);
            return writeBytes(path, bytes);
        }
        // The next entry follows this one's name, extra field and comment. A five-letter name with
        // neither of the others moves on by 46 + 5 = 51 bytes.
        entry += 46 + nameLength + u16(entry + 30) + u16(entry + 32);
    }
    // No such member: the caller's QVERIFY then fails, instead of the test going on with an intact
    // archive.
    return false;
}

// The names give the pattern rows something to tell apart: a leading digit, capitals, a folder
// part, and readme.txt beside 1readme.txt. GAME.EXE holds bytes that are not text, to show that
// kept members come through unchanged.
QList<Member> sampleMembers()
{
    return {{QStringLiteral("a.nfo"), "nfo art\r\n"},
            {QStringLiteral("b.txt"), "text\r\n"},
            {QStringLiteral("GAME.EXE"), QByteArray(5000, '\x90') + "MZ"},
            {QStringLiteral("readme.txt"), "read me"},
            {QStringLiteral("docs/manual.doc"), QByteArray(700, 'm')},
            {QStringLiteral("1readme.txt"), "digit"}};
}

// A folder shown in Dir1 and File1, a purge list in place and a run under way, as the
// walk leaves them before it calls the pass.
struct Setup {
    // The form is declared after both folders and so is destroyed before they are removed.
    ProgramFolder program;
    QTemporaryDir tree;
    std::unique_ptr<Form1> form;
    QString folder;

    // An empty command line gives an interactive form; a non-empty one makes it unattended, which
    // decides how a missing purge list is treated.
    explicit Setup(const QString& commandLine = {})
    {
        writeBytes(program.file(QStringLiteral("purge.txt")), "*.nfo\r\n");
        form = makeForm(commandLine);
        // Each step of the run shows a frame: the tests act at a given folder's or archive's title.
        form->setFrameAtEveryYield(true);
        folder = tree.path() + QStringLiteral("/Zips");
        QDir().mkpath(folder);
        form->Dir1->setPath(folder);
        // cleanFolder is called directly, so the log has to be opened here. Truncating it lets a
        // test compare the whole file with the lines it expects.
        form->errorLog().setFileName(program.file(QStringLiteral("Errors.txt")));
        form->errorLog().open(QIODevice::WriteOnly | QIODevice::Truncate);
        state::isCleaning = true;
        // Cleared last, so that nothing recorded while the form was built is counted against the
        // pass.
        sound::recorded().clear();
        outside::recorded().clear();
    }
    QString path(const QString& name) const { return folder + QLatin1Char('/') + name; }
    // Fills the list in memory, which is what the pass matches against; purge.txt itself keeps its
    // "*.nfo". Slots start at 1, so the first pattern goes to slot 1, and clearing first removes
    // the slots that a longer list left behind.
    void patterns(const QStringList& list)
    {
        state::purgeEntries.clear();
        for (int i = 0; i < list.size(); ++i) state::purgeEntries.set(i + 1, list.at(i));
    }
    void run()
    {
        // The archives are written after Setup has shown the folder, so File1 must read it again
        // or the pass would not see them.
        form->File1->setPath(form->Dir1->path());
        form->cleanFolder();
        // A run waits for its rewrites before it ends; so does a test of one pass.
        form->XceedZip1->waitForBackground();
    }
    QByteArray log() const { return readBytes(program.file(QStringLiteral("Errors.txt"))); }
};
} // namespace

class TestPass : public QObject {
    Q_OBJECT
private slots:
    void emptyFolder();
    void patternsDeleteMatchesOnly_data();
    void patternsDeleteMatchesOnly();
    void removedEntryPlaceIsExaminedNext();
    void capitalPatternMatchesLowerMember();
    void patternGoesToComponentAsStored();
    void everyArchiveCountedAndCaptioned();
    void emptyPurgeListStillChecksAndCounts();
    void damagedArchiveInPass();
    void file1KeepsThePassArchivesItLists();
    void counterGoesPast32767();
    void missingPurgeListInteractive();
    void missingPurgeListUnattended();
    void abortAfterFirstMember();
    void deleteFailure();
};

// Even with no archive to scan, the pass takes over the folder name and empties List1, and Label2
// stays blank instead of showing a count of zero.
void TestPass::emptyFolder()
{
    Setup s;
    s.patterns({QStringLiteral("*")});
    s.form->List1->addSorted(QStringLiteral("left over"));
    s.run();
    QCOMPARE(state::curDir, s.folder);
    QCOMPARE(s.form->List1->listCount(), 0);
    QCOMPARE(state::zipsProcessed.value(), qint64(0));
    QCOMPARE(s.form->Label2->text(), QString());
}

void TestPass::patternsDeleteMatchesOnly_data()
{
    // The deleted column names the members that must go; their order does not matter, since they
    // are taken out of a map.
    QTest::addColumn<QStringList>("patterns");
    QTest::addColumn<QStringList>("deleted");
    QTest::newRow("one literal") << QStringList{QStringLiteral("b.txt")} << QStringList{QStringLiteral("b.txt")};
    QTest::newRow("star") << QStringList{QStringLiteral("*.nfo")} << QStringList{QStringLiteral("a.nfo")};
    // "#" stands for one digit, so 1readme.txt matches while readme.txt and b.txt stay.
    QTest::newRow("digit") << QStringList{QStringLiteral("#*.txt")} << QStringList{QStringLiteral("1readme.txt")};
    // The star runs across the slash, so a pattern without a folder reaches a member inside one.
    QTest::newRow("folder part is no separator")
        << QStringList{QStringLiteral("*.doc")} << QStringList{QStringLiteral("docs/manual.doc")};
    // The empty slot 2 ends the list: b.txt in slot 3 is not tried and its member stays.
    QTest::newRow("blank line ends the list")
        << QStringList{QStringLiteral("*.nfo"), QString(), QStringLiteral("b.txt")} << QStringList{QStringLiteral("a.nfo")};
    // An unclosed bracket and a range that runs backwards must neither match nor stop the pass.
    QTest::newRow("malformed matches nothing") << QStringList{QStringLiteral("[a-"), QStringLiteral("[z-a]*")} << QStringList{};
    QTest::newRow("no pattern matches") << QStringList{QStringLiteral("*.com")} << QStringList{};
    // Slot 1 matches nothing, and the slots after it must still be tried, the literal as well as
    // the wildcard.
    QTest::newRow("literal after wildcard")
        << QStringList{QStringLiteral("*.bat"), QStringLiteral("GAME.EXE"), QStringLiteral("?.nfo")}
        << QStringList{QStringLiteral("GAME.EXE"), QStringLiteral("a.nfo")};
}

void TestPass::patternsDeleteMatchesOnly()
{
    QFETCH(QStringList, patterns);
    QFETCH(QStringList, deleted);
    Setup s;
    s.patterns(patterns);
    const QList<Member> members = sampleMembers();
    QVERIFY(makeZip(s.path(QStringLiteral("one.zip")), members));
    s.run();
    QMap<QString, QByteArray> expected = asMap(members);
    for (const QString& name : deleted) expected.remove(name);
    QCOMPARE(membersOf(s.path(QStringLiteral("one.zip"))), expected);
    // Counted once in each row, also where no member matched and nothing was rewritten.
    QCOMPARE(state::zipsProcessed.value(), qint64(1));
    QCOMPARE(s.form->List1->listCount(), 0);
    QCOMPARE(s.log(), QByteArray());
}

// List1 starts as a.nfo, b.txt, c.exe. When row 0 is removed b.txt becomes row 0; going on to row
// 1 would look at c.exe next and leave b.txt in the archive.
void TestPass::removedEntryPlaceIsExaminedNext()
{
    Setup s;
    // a.nfo matches slot 2 and leaves List1; b.txt moves into its place and must still be tried.
    s.patterns({QStringLiteral("*.txt"), QStringLiteral("*.nfo")});
    const QList<Member> members{{QStringLiteral("a.nfo"), "nfo"}, {QStringLiteral("b.txt"), "txt"},
                                {QStringLiteral("c.exe"), QByteArray(900, 'c')}};
    QVERIFY(makeZip(s.path(QStringLiteral("one.zip")), members));
    s.run();
    QCOMPARE(membersOf(s.path(QStringLiteral("one.zip"))), asMap({members.at(2)}));
}

// Matching ignores letter case.
void TestPass::capitalPatternMatchesLowerMember()
{
    Setup s;
    s.patterns({QStringLiteral("README.TXT")});
    const QList<Member> members{{QStringLiteral("readme.txt"), "r"}, {QStringLiteral("keep.me"), "k"}};
    QVERIFY(makeZip(s.path(QStringLiteral("one.zip")), members));
    s.run();
    QCOMPARE(membersOf(s.path(QStringLiteral("one.zip"))), asMap({members.at(1)}));
}

void TestPass::patternGoesToComponentAsStored()
{
    Setup s;
    s.patterns({QStringLiteral("KEEP.NOT")});
    // The match is the archive's last member, so the last call of the pass is its deletion.
    QVERIFY(makeZip(s.path(QStringLiteral("Mixed.ZIP")), {{QStringLiteral("a.txt"), "a"}, {QStringLiteral("keep.not"), "n"}}));
    s.run();
    // The component is given the pattern in its stored case, not the member's name keep.not, and
    // with a carriage return after it.
    QCOMPARE(s.form->XceedZip1->fileSpec, QStringLiteral("KEEP.NOT\r"));
    QCOMPARE(s.form->XceedZip1->archivePath, s.path(QStringLiteral("Mixed.ZIP")));
    QCOMPARE(zipNames(s.path(QStringLiteral("Mixed.ZIP"))), QStringList{QStringLiteral("a.txt")});
}

void TestPass::everyArchiveCountedAndCaptioned()
{
    Setup s;
    s.patterns({QStringLiteral("*.nfo")});
    const QList<Member> members = sampleMembers();
    QVERIFY(makeZip(s.path(QStringLiteral("A.zip")), members));
    QVERIFY(makeZip(s.path(QStringLiteral("b.zip")), members));
    QVERIFY(makeZip(s.path(QStringLiteral("C.ZIP")), members));
    QList<QString> captions;
    // Connected before the run so that each title is gathered; comparing the whole list checks
    // their order and that no other title came between.
    connect(s.form.get(), &QWidget::windowTitleChanged, this, [&](const QString& t) { captions << t; });
    s.run();
    // The three archives are alike, so one expected content serves for all, including the one
    // whose extension is in capitals.
    QMap<QString, QByteArray> expected = asMap(members);
    expected.remove(QStringLiteral("a.nfo"));
    for (const QString& zip : {QStringLiteral("A.zip"), QStringLiteral("b.zip"), QStringLiteral("C.ZIP")})
        QCOMPARE(membersOf(s.path(zip)), expected);
    // The archives keep their real letter case where they are shown.
    QCOMPARE(captions, QList<QString>({QStringLiteral("Cleaning A.zip"), QStringLiteral("Cleaning b.zip"),
                                        QStringLiteral("Cleaning C.ZIP")}));
    // The panel still shows the last archive after the pass, while the selection in File1 is
    // cleared.
    QCOMPARE(s.form->SSPanel1->caption(), QStringLiteral("C.ZIP"));
    QCOMPARE(state::zipsProcessed.value(), qint64(3));
    QCOMPARE(s.form->Label2->text(), QStringLiteral(" 3 zip(s) processed"));
    QCOMPARE(s.form->File1->listIndex(), -1);
    QCOMPARE(s.form->List1->listCount(), 0);
    QCOMPARE(state::curZip, s.path(QStringLiteral("C.ZIP")));
}

// Without patterns the archives are still opened and checked. The good one must stay the same byte
// for byte, not merely hold the same members, and the damaged one is still renamed.
void TestPass::emptyPurgeListStillChecksAndCounts()
{
    Setup s;
    s.patterns({});
    const QList<Member> members = sampleMembers();
    QVERIFY(makeZip(s.path(QStringLiteral("a.zip")), members));
    const QByteArray before = readBytes(s.path(QStringLiteral("a.zip")));
    QVERIFY(writeBytes(s.path(QStringLiteral("b.zip")), kNotAZip));
    s.run();
    QCOMPARE(readBytes(s.path(QStringLiteral("a.zip"))), before);
    QVERIFY(QFileInfo::exists(s.path(QStringLiteral("b.zip.bad"))));
    // A damaged archive counts as processed too: one good and one bad make 2 here and 1 in
    // badZipCount.
    QCOMPARE(state::zipsProcessed.value(), qint64(2));
    QCOMPARE(state::badZipCount.value(), qint64(1));
}

// The damaged archive sorts between two good ones, so c.zip shows that the pass goes on after it.
void TestPass::damagedArchiveInPass()
{
    Setup s;
    s.patterns({QStringLiteral("*.nfo")});
    const QList<Member> members = sampleMembers();
    QVERIFY(makeZip(s.path(QStringLiteral("a.zip")), members));
    QVERIFY(writeBytes(s.path(QStringLiteral("Bad.zip")), kNotAZip));
    QVERIFY(makeZip(s.path(QStringLiteral("c.zip")), members));
    s.run();
    // Damage found when the archive is checked gives one log line with the full path under the old
    // name, before ".bad" was added.
    QCOMPARE(s.log(), (QStringLiteral("Bad zip ") + s.path(QStringLiteral("Bad.zip")) + QStringLiteral("\r\n")).toUtf8());
    QCOMPARE(readBytes(s.path(QStringLiteral("Bad.zip.bad"))), kNotAZip);
    QCOMPARE(state::badZipCount.value(), qint64(1));
    QCOMPARE(state::zipsProcessed.value(), qint64(3));
    QMap<QString, QByteArray> expected = asMap(members);
    expected.remove(QStringLiteral("a.nfo"));
    QCOMPARE(membersOf(s.path(QStringLiteral("a.zip"))), expected);
    QCOMPARE(membersOf(s.path(QStringLiteral("c.zip"))), expected);
}

void TestPass::file1KeepsThePassArchivesItLists()
{
    // A frame shows the pass's folder late, after the run renamed a damaged archive of it
    // to ".bad": File1 reads the folder without it, and keeps the pass's other archives.
    Setup s;
    for (const char* name : {"a.zip", "b.zip", "c.zip"}) QVERIFY(makeZip(s.path(QLatin1String(name)), sampleMembers()));
    QVERIFY(QFile::rename(s.path(QStringLiteral("b.zip")), s.path(QStringLiteral("b.zip.bad"))));
    s.form->File1->setPath(s.folder);
    // No pass runs in this test; the view is told of one by hand, so the order of the rename and
    // the showing is fixed.
    RunView& view = *s.form;
    // The list still names b.zip, as it was when the pass began, although the file now has its
    // ".bad" name.
    view.passStarted(s.folder + QLatin1Char('/'), {QStringLiteral("a.zip"), QStringLiteral("b.zip"), QStringLiteral("c.zip")});
    // Copied before passEnded, because what File1 shows during the pass is what matters here.
    QStringList shown;
    for (int row = 0; row < s.form->File1->listCount(); ++row) shown.append(s.form->File1->entry(row));
    view.passEnded();
    QCOMPARE(shown, (QStringList{QStringLiteral("a.zip"), QStringLiteral("c.zip")}));
}

// Two archives from 32766 give 32768, one more than a signed 16-bit number can hold; such a
// counter would wrap to -32768.
void TestPass::counterGoesPast32767()
{
    Setup s;
    s.patterns({});
    QVERIFY(makeZip(s.path(QStringLiteral("a.zip")), sampleMembers()));
    QVERIFY(makeZip(s.path(QStringLiteral("b.zip")), sampleMembers()));
    state::zipsProcessed.set(32766);
    s.run();
    QCOMPARE(state::zipsProcessed.value(), qint64(32768));
    QCOMPARE(s.form->Label2->text(), QStringLiteral(" 32768 zip(s) processed"));
}

// The pass stops before it touches anything: one message, no archive counted, and List1 keeps its
// entry, unlike in an empty folder. The patterns are still in memory, so it is the missing file
// that stops it.
void TestPass::missingPurgeListInteractive()
{
    Setup s;
    s.patterns({QStringLiteral("*.nfo")});
    QVERIFY(makeZip(s.path(QStringLiteral("a.zip")), sampleMembers()));
    const QByteArray before = readBytes(s.path(QStringLiteral("a.zip")));
    QFile::remove(s.program.file(QStringLiteral("purge.txt")));
    s.form->List1->addSorted(QStringLiteral("kept"));
    outside::recorded().clear();
    s.run();
    QCOMPARE(outside::recorded().size(), 1);
    QCOMPARE(outside::recorded().at(0).text, QStringLiteral("No purge list exists"));
    QCOMPARE(outside::recorded().at(0).title, QStringLiteral("Pruneva error"));
    QCOMPARE(outside::recorded().at(0).icon, outside::Icon::Exclamation);
    QCOMPARE(readBytes(s.path(QStringLiteral("a.zip"))), before);
    QCOMPARE(state::zipsProcessed.value(), qint64(0));
    QCOMPARE(s.form->List1->listCount(), 1);
}

// With nobody to answer a message, none is shown and the pass goes on with the patterns already in
// memory, so a.nfo is still deleted.
void TestPass::missingPurgeListUnattended()
{
    // The path only makes the form unattended; the pass works on the folder that Setup gave to
    // Dir1.
    Setup s(QStringLiteral("/somewhere"));
    s.patterns({QStringLiteral("*.nfo")});
    const QList<Member> members = sampleMembers();
    QVERIFY(makeZip(s.path(QStringLiteral("a.zip")), members));
    QFile::remove(s.program.file(QStringLiteral("purge.txt")));
    outside::recorded().clear();
    s.run();
    QVERIFY(outside::recorded().isEmpty());
    QVERIFY(!zipNames(s.path(QStringLiteral("a.zip"))).contains(QStringLiteral("a.nfo")));
    QCOMPARE(state::zipsProcessed.value(), qint64(1));
}

// Both archives hold members that match both patterns, so either of them would change if the pass
// went on after Escape.
void TestPass::abortAfterFirstMember()
{
    Setup s;
    // List1's first entry is 1readme.txt; b.txt would come later.
    s.patterns({QStringLiteral("1readme.txt"), QStringLiteral("b.txt")});
    const QList<Member> members = sampleMembers();
    QVERIFY(makeZip(s.path(QStringLiteral("a.zip")), members));
    QVERIFY(makeZip(s.path(QStringLiteral("b.zip")), members));
    const QByteArray second = readBytes(s.path(QStringLiteral("b.zip")));
    const QByteArray first = readBytes(s.path(QStringLiteral("a.zip")));
    // Escape, from inside the first yield, the one after the first member.
    QTimer::singleShot(0, s.form.get(), [&] { s.form->Form_KeyDown(Qt::Key_Escape, 0); });
    s.run();
    // An archive whose scan was cut short is left whole: its first match does not go alone.
    QCOMPARE(readBytes(s.path(QStringLiteral("a.zip"))), first);
    QCOMPARE(readBytes(s.path(QStringLiteral("b.zip"))), second);
    // An archive whose scan was broken off is not counted.
    QCOMPARE(state::zipsProcessed.value(), qint64(0));
    QCOMPARE(s.form->List1->listCount(), 0);
    // The selection stays on the archive where the pass stopped; a pass that runs to its end
    // leaves -1.
    QCOMPARE(s.form->File1->listIndex(), 0);
}

void TestPass::deleteFailure()
{
    Setup s;
    // The patterns take four of the five members. The one that stays, 1.txt, is the one with the
    // spoiled header, so the rewrite must copy it and meets the damage there.
    s.patterns({QStringLiteral("*.nfo"), QStringLiteral("5.dat")});
    const QList<Member> members{{QStringLiteral("1.txt"), "one"}, {QStringLiteral("2.nfo"), "two"}, {QStringLiteral("3.nfo"), "three"},
                                {QStringLiteral("4.nfo"), "four"}, {QStringLiteral("5.dat"), QByteArray(800, '5')}};
    QVERIFY(makeZip(s.path(QStringLiteral("Broken.zip")), members));
    QVERIFY(breakLocalHeader(s.path(QStringLiteral("Broken.zip")), QStringLiteral("1.txt")));
    const QByteArray broken = readBytes(s.path(QStringLiteral("Broken.zip")));
    QVERIFY(makeZip(s.path(QStringLiteral("c.zip")), members));
    // List1 as the scan of Broken.zip left it: as the last yield before the next archive's
    // title saw it.
    QStringList seenAtYield;
    QStringList leftInList1;
    // Samples List1 each time the pass yields and queues itself again until the result is taken.
    // It holds these locals by reference, which is sound because run() does not return before the
    // pass is over.
    std::function<void()> look = [&] {
        seenAtYield.clear();
        for (int i = 0; i < s.form->List1->listCount(); ++i) seenAtYield << s.form->List1->entry(i);
        if (leftInList1.isEmpty()) QTimer::singleShot(0, s.form.get(), look);
    };
    connect(s.form.get(), &QWidget::windowTitleChanged, this, [&](const QString& t) {
        if (t == QLatin1String("Cleaning Broken.zip")) QTimer::singleShot(0, s.form.get(), look);
        // The title of c.zip marks the end of the scan before it, so the latest sample is List1 as
        // Broken.zip left it.
        if (t == QLatin1String("Cleaning c.zip")) leftInList1 = seenAtYield;
    });
    s.run();
    // The rewrite runs beside the scan of the next archive: the matched entries leave
    // List1 when it is handed over, and the damage it finds is handled when it arrives.
    QCOMPARE(leftInList1, QStringList({QStringLiteral("1.txt")}));
    QVERIFY(!QFileInfo::exists(s.path(QStringLiteral("Broken.zip"))));
    // The failed rewrite must leave the archive as it was: the same bytes, only under the new
    // name.
    QCOMPARE(readBytes(s.path(QStringLiteral("Broken.zip.bad"))), broken);
    // Damage that a rewrite finds is told by the error sound, not by a log line, unlike damage
    // found when the archive is first checked.
    QCOMPARE(s.log(), QByteArray());
    QCOMPARE(state::badZipCount.value(), qint64(1));
    QCOMPARE(state::zipsProcessed.value(), qint64(2));
    // The late result for Broken.zip must not set the current archive back.
    QCOMPARE(state::curZip, s.path(QStringLiteral("c.zip")));
    QCOMPARE(sound::recorded(), QStringList{QStringLiteral("async:") + s.program.file(QStringLiteral("error.wav"))});
    // The failure before it does not hold up c.zip, which loses all four matching members.
    QCOMPARE(membersOf(s.path(QStringLiteral("c.zip"))), asMap({members.at(0)}));
}

QTEST_MAIN(TestPass)
#include "tst_pass.moc"
