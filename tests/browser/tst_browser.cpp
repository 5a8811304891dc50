// The archive browser in the main window over real folders and archives: folder and
// drive changes, archive clicks and their table writes, the listing into List1, the
// progress bar, and the check that renames a damaged archive ".bad".
#include <QtTest>

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

#include "browser/dirlist.h"
#include "browser/drivelist.h"
#include "browser/filelist.h"
#include "browser/memberlist.h"
#include "components/diskinfo.h"
#include "components/files.h"
#include "components/resultcodes.h"
#include "components/sound.h"
#include "components/widgets/sspanel.h"
#include "components/xceedzip.h"
#include "shell/form1.h"
#include "shell/outside.h"
#include "state/shared.h"
#include "testsupport.h"

using namespace testsupport;

namespace {
// The leading spaces count: List1 is sorted, and they put this line ahead of member names that
// begin with a letter. The aborted listing relies on that order, with the error line first and the
// members seen so far after it.
const QString kErrorLine = str("         --> Error! <--");
// Plain text holds no end record for the component to find, so a listing of these bytes returns
// kNotAZip. Tests also compare the file left on disk with this value, to show that a renamed
// archive keeps its content.
const QByteArray kJunk = "These bytes are no zip archive of any kind, just text.\r\n";

// The end record of an archive without comment: its last 22 bytes.
constexpr int kEndRecordSize = 22;
// Offsets count from the start of the end record, not from the start of the file: the disk number
// is a 2-byte field at 4, the directory size a 4-byte field at 12. makePatched adds them to the
// record's position.
constexpr int kEndDiskNumber = 4;
constexpr int kEndDirectorySize = 12;

// Names mix upper and lower case and are out of order on purpose. A listing equals kSomeListed
// only if it both lower-cases and sorts, so a comparison with that list checks the two steps at
// once.
QList<Member> someMembers()
{
    return {{str("README.TXT"), "read me"}, {str("b.dat"), "b"}, {str("A.nfo"), "a"}};
}
// What List1 must show for someMembers(): the same three names in lower case and sorted order.
// Change one and the other has to follow.
const QStringList kSomeListed{str("a.nfo"), str("b.dat"), str("readme.txt")};

bool makeTruncated(const QString& path)
{
    // The end record sits in the last 22 bytes, so keeping only the first half of the file loses
    // it along with the directory. The local entries at the front survive, yet the component
    // reports kNotAZip as it does for junk.
    if (!makeZip(path, someMembers())) return false;
    const QByteArray whole = readBytes(path);
    return writeBytes(path, whole.left(whole.size() / 2));
}

// A real archive whose end record is changed at one place.
bool makePatched(const QString& path, int offset, quint32 value, int width)
{
    if (!makeZip(path, someMembers())) return false;
    QByteArray bytes = readBytes(path);
    // Counting back from the end finds the record only because makeZip's archive has no comment
    // after it. For offset 12 the position is size - 22 + 12, that is ten bytes before the end.
    const qsizetype at = bytes.size() - kEndRecordSize + offset;
    // Zip fields are little-endian, so the lowest byte goes first. The value 0x100000 with width 4
    // is written as 00 00 10 00; the value 1 with width 2 as 01 00.
    for (int i = 0; i < width; ++i) bytes[at + i] = char((value >> (8 * i)) & 0xFF);
    return writeBytes(path, bytes);
}

// Junk and Truncated both end as kNotAZip, BadDirectory as kBadDirectory. The split archive is
// left out, because the browser treats it as unlisted rather than damaged and never renames it.
enum class Damage { Junk, Truncated, BadDirectory };

bool makeDamaged(const QString& path, Damage damage)
{
    switch (damage) {
    case Damage::Junk:
        return writeBytes(path, kJunk);
    case Damage::Truncated:
        return makeTruncated(path);
    case Damage::BadDirectory:
        // The central directory claims to reach past the end record.
        return makePatched(path, kEndDirectorySize, 0x100000, 4);
    }
    // Reached only for a number outside the enum. That can happen because the data rows carry the
    // kind as an int that is cast back; the caller's QVERIFY then fails instead of the test going
    // on without a sample.
    return false;
}

// Lists with a component of its own instead of the form's, so none of Form1's handlers run: no
// message, no rename, no change to List1. What comes back is the plain result code.
short listCode(const QString& path)
{
    XceedZip zip;
    zip.pathOption = false;
    zip.fileSpec = str("*.*");
    zip.archivePath = path;
    return zip.List();
}

// A program folder, a main window and a tree of folders to browse.
struct Scene {
    ProgramFolder program; // first: the window looks for the program's files here
    QTemporaryDir tree;
    // Declared last and therefore destroyed first: the window is gone before the browsed tree and
    // the program folder are removed from under it.
    std::unique_ptr<Form1> form;

    // An empty command line gives an interactive window; damagedArchive passes a folder to get an
    // unattended one. The recorded messages and sounds are cleared after the form is made, so that
    // a test counts only the calls it causes itself.
    explicit Scene(const QString& commandLine = {})
    {
        form = makeForm(commandLine);
        outside::recorded().clear();
        sound::recorded().clear();
    }
    // The cleaning flag and the kind override live outside the scene and would carry over into the
    // next test. A flag left true would make clicks do nothing there, and the override of
    // damagedArchive refers to a local variable of that test.
    ~Scene()
    {
        state::isCleaning = false;
        DiskInfo::setKindOverride({});
    }
    // A folder of the tree (made when missing).
    QString folder(const QString& relative) const
    {
        // mkpath makes missing parents too, so a nested path such as "Top/Sub" needs no earlier
        // call for "Top", and asking for a folder that exists does no harm.
        const QString path = tree.path() + QLatin1Char('/') + relative;
        QDir().mkpath(path);
        return path;
    }
    QStringList list1() const
    {
        QStringList out;
        for (int i = 0; i < form->List1->listCount(); ++i) out << form->List1->entry(i);
        return out;
    }
    QStringList file1() const
    {
        QStringList out;
        for (int i = 0; i < form->File1->listCount(); ++i) out << form->File1->entry(i);
        return out;
    }
    // Tests that send mouse or key events call this first, since the events need a window that is
    // really on screen. Tests that only change the folder or call handlers do without it.
    bool show()
    {
        form->show();
        return QTest::qWaitForWindowExposed(form.get());
    }
    void clickFile1(int row)
    {
        // The click goes to the viewport because visualItemRect gives viewport coordinates. One
        // simulated click is a press and a release, so both Click and MouseUp of File1 follow from
        // it.
        const QRect rect = form->File1->visualItemRect(form->File1->item(row));
        QTest::mouseClick(form->File1->viewport(), Qt::LeftButton, {}, rect.center());
    }
};

// Fills slots 0 to upTo inclusive, so 3 writes four slots. Tests use it to plant a marker text and
// then see exactly which slots a handler overwrote. It has to run after setPath, because a folder
// change that lists an archive writes slot 1.
void fillSlots(const QString& text, int upTo)
{
    for (int i = 0; i <= upTo; ++i) state::selectedZips.set(i, text);
}
} // namespace

// Qt Test runs the private slots in the order declared here and takes the rows for a test from the
// slot of the same name ending in _data. The check of the damaged samples stands first, as later
// tests build on those samples.
class TestBrowser : public QObject {
    Q_OBJECT
private slots:
    void damagedSamplesAreDamaged_data();
    void damagedSamplesAreDamaged();

    void folderChangeListsFirstArchive();
    void folderWithoutArchives_data();
    void folderWithoutArchives();
    void listingReturnsAtOnceWithoutArchives();
    void listingShowsMembersLowerCasedAndSorted();
    void listingIsBusyOnlyWhileItRuns();
    void largeArchiveListsEveryMember();

    void clickArchiveRecordsAndLists();
    void keyboardSelectionGivesClickOnly();
    void clickDuringRunDoesNothing();
    void noSelectionListsNameOfSlotOne();
    void mouseUpWritesEntrySlotsOnly();

    void statusWritesPercentOnlyOnChange_data();
    void statusWritesPercentOnlyOnChange();
    void statusFromRealListing();

    void damagedArchive_data();
    void damagedArchive();
    void damagedArchiveFromClick();
    void damagedArchiveDuringRunFolderChange();
    void runLogsDamagedFirstArchive();
    void upperCaseArchiveInUpperCaseFolder();
    void olderReadOnlyBadFileReplaced();
    void badNameTakenKeepsArchiveName();

    void errorLineAfterAbortedListing();
    void errorLineForSplitArchive();
    void errorLineForUnreadableArchive();

    void rootFolderPathForms();
    void folderOpenedByUser();
    void folderThatCannotBeOpened();
    void driveChangeMovesFolderList();
};

// The kind of damage travels as an int and is cast back in the test, which spares registering the
// enum as a column type.
void TestBrowser::damagedSamplesAreDamaged_data()
{
    QTest::addColumn<int>("damage");
    QTest::addColumn<int>("code");
    QTest::newRow("junk bytes") << int(Damage::Junk) << int(zipcode::kNotAZip);
    QTest::newRow("truncated") << int(Damage::Truncated) << int(zipcode::kNotAZip);
    QTest::newRow("directory past end") << int(Damage::BadDirectory) << int(zipcode::kBadDirectory);
}

// Checks the samples themselves before any window is involved. If one of them listed without
// error, the tests of the message and the rename would fail for a reason that has nothing to do
// with the browser.
void TestBrowser::damagedSamplesAreDamaged()
{
    QFETCH(int, damage);
    QFETCH(int, code);
    QTemporaryDir dir;
    const QString path = dir.path() + str("/x.zip");
    QVERIFY(makeDamaged(path, Damage(damage)));
    QCOMPARE(int(listCode(path)), code);
}

// A folder change alone must fill everything: setPath emits one Change, File1 follows and selects
// its first archive, that archive is listed, and the drive box moves to the folder's volume. The
// text file checks that File1 shows archives only.
void TestBrowser::folderChangeListsFirstArchive()
{
    Scene s;
    const QString d = s.folder(str("Games"));
    QVERIFY(makeZip(d + str("/b.zip"), {{str("other.txt"), "o"}}));
    QVERIFY(makeZip(d + str("/A.zip"), someMembers()));
    QVERIFY(writeBytes(d + str("/notes.txt"), "n"));
    s.form->SSPanel1->setCaption(str("earlier"));

    QSignalSpy changes(s.form->Dir1, &DirList::Change);
    QVERIFY(s.form->Dir1->setPath(d));
    QCOMPARE(changes.count(), 1);
    QCOMPARE(s.form->File1->path(), d);
    QCOMPARE(s.file1(), (QStringList{str("A.zip"), str("b.zip")}));
    QCOMPARE(s.form->File1->listIndex(), 0);
    QCOMPARE(s.list1(), kSomeListed);
    QCOMPARE(state::curDir, d);
    QCOMPARE(state::curZip, d + str("/A.zip"));
    // This slot is written by the listing, not by a click: the first entry has index 0, so a click
    // would have written slot 0.
    QCOMPARE(state::selectedZips.at(1), str("A.zip"));
    QVERIFY(!s.form->isPointerBusy());
    // The program's selection is no click: the caption stays.
    QCOMPARE(s.form->SSPanel1->caption(), str("earlier"));
    QVERIFY(outside::recorded().isEmpty());
    QCOMPARE(s.form->Drive1->drive(), DriveList::volumeOf(d));
}

void TestBrowser::folderWithoutArchives_data()
{
    QTest::addColumn<QString>("content");
    QTest::newRow("empty") << str("");
    QTest::newRow("other files") << str("notes.txt");
    // The trailing slash is a sign for the test below: it makes a folder of that name instead of
    // an archive. The name alone would match "*.zip", so this row shows that folders are not taken
    // for archives.
    QTest::newRow("folder named like an archive") << str("folder.zip/");
    QTest::newRow("hidden archive") << str(".hidden.zip");
}

void TestBrowser::folderWithoutArchives()
{
    QFETCH(QString, content);
    Scene s;
    const QString full = s.folder(str("Full"));
    QVERIFY(makeZip(full + str("/a.zip"), someMembers()));
    const QString empty = s.folder(str("Empty"));
    if (content.endsWith(QLatin1Char('/'))) QVERIFY(QDir(empty).mkdir(content.chopped(1)));
    else if (!content.isEmpty()) QVERIFY(makeZip(empty + QLatin1Char('/') + content, someMembers()));

    // A folder with an archive is opened first, so that List1, the caption and curZip hold
    // something. Only then can the test tell that the empty folder clears List1 but leaves the
    // other two alone.
    QVERIFY(s.form->Dir1->setPath(full));
    QCOMPARE(s.list1(), kSomeListed);
    s.form->SSPanel1->setCaption(str("a.zip"));
    QVERIFY(s.form->Dir1->setPath(empty));
    QCOMPARE(s.form->File1->path(), empty);
    QCOMPARE(s.form->File1->listCount(), 0);
    QVERIFY(s.list1().isEmpty());
    QCOMPARE(s.form->SSPanel1->caption(), str("a.zip"));
    // No listing ran: what the last one left stays.
    QCOMPARE(state::curZip, full + str("/a.zip"));
    QVERIFY(!s.form->isPointerBusy());
}

void TestBrowser::listingReturnsAtOnceWithoutArchives()
{
    Scene s;
    const QString d = s.folder(str("None"));
    QVERIFY(s.form->Dir1->setPath(d));
    s.form->List1->addSorted(str("kept"));
    state::curZip = str("/earlier/archive.zip");
    fillSlots(str("slot"), 3);
    // The pointer is set busy by hand as a marker. A listing that ran would have set it back to
    // not busy at its end, so finding it still busy shows that the procedure returned before that.
    // Only curDir is set ahead of the return.
    s.form->setPointerBusy(true);
    s.form->listSelectedArchive();
    QCOMPARE(state::curDir, d);
    QCOMPARE(s.list1(), QStringList{str("kept")});
    QCOMPARE(state::curZip, str("/earlier/archive.zip"));
    QCOMPARE(state::selectedZips.at(1), str("slot"));
    QVERIFY(s.form->isPointerBusy());
}

void TestBrowser::listingShowsMembersLowerCasedAndSorted()
{
    Scene s;
    const QString d = s.folder(str("Sorted"));
    QVERIFY(makeZip(d + str("/m.zip"), {{str("Zeta.TXT"), "z"},
                                         {str("README.TXT"), "r"},
                                         {str("b.dat"), "b"},
                                         {str("Docs/Info.NFO"), "i"},
                                         {str("1st.diz"), "1"}}));
    QVERIFY(s.form->Dir1->setPath(d));
    // Digits sort before letters, and a member inside a folder keeps its folder part, so
    // "docs/info.nfo" falls under d and not under i.
    QCOMPARE(s.list1(), (QStringList{str("1st.diz"), str("b.dat"), str("docs/info.nfo"), str("readme.txt"), str("zeta.txt")}));
    // Listing again shows the same, not twice the members.
    s.form->listSelectedArchive();
    QCOMPARE(s.list1().size(), 5);
    QVERIFY(outside::recorded().isEmpty());
    QVERIFY(sound::recorded().isEmpty());
}

void TestBrowser::listingIsBusyOnlyWhileItRuns()
{
    Scene s;
    const QString d = s.folder(str("Busy"));
    QVERIFY(makeZip(d + str("/a.zip"), someMembers()));
    QList<bool> busy;
    // Listing is emitted once for each member, and the lambda notes the pointer state at that
    // moment. Three members give three values, each of which must be true; after setPath the
    // pointer must be free again.
    connect(s.form->XceedZip1, &XceedZip::Listing, this, [&] { busy << s.form->isPointerBusy(); });
    QVERIFY(s.form->Dir1->setPath(d));
    QCOMPARE(busy, (QList<bool>{true, true, true}));
    QVERIFY(!s.form->isPointerBusy());
}

void TestBrowser::largeArchiveListsEveryMember()
{
    Scene s;
    const QString d = s.folder(str("Large"));
    // More than a signed 16-bit count can hold (32767), so a short used as index or count would
    // show up here, yet below the 65535 entries that a plain zip end record can state.
    constexpr int kMembers = 50000;
    QList<Member> members;
    members.reserve(kMembers);
    // Written in reverse order with capitals, so that the list must sort and lower-case.
    for (int i = kMembers - 1; i >= 0; --i) members.append({str("Member%1.DAT").arg(i, 5, 10, QLatin1Char('0')), QByteArray()});
    QVERIFY(makeZip(d + str("/large.zip"), members));
    QVERIFY(s.form->Dir1->setPath(d));
    QCOMPARE(s.form->List1->listCount(), kMembers);
    // The numbers are padded to five digits, which makes text order equal to number order: entry
    // 12345 must be "member12345.dat". Both ends and a place in the middle are checked rather than
    // all 50000 entries.
    for (int i : {0, 1, 12345, kMembers - 1}) QCOMPARE(s.form->List1->entry(i), str("member%1.dat").arg(i, 5, 10, QLatin1Char('0')));
    QCOMPARE(s.form->SSPanel2->floodPercent(), short(100));
}

void TestBrowser::clickArchiveRecordsAndLists()
{
    Scene s;
    const QString d = s.folder(str("Five"));
    // "Delta.ZIP" stands between "c.zip" and "e.zip", which holds only for a sort that ignores
    // letter case; by character code the capital D would come first.
    const QStringList names{str("a.zip"), str("b.zip"), str("c.zip"), str("Delta.ZIP"), str("e.zip")};
    // Each archive holds one member named after the archive itself, so List1 tells which archive
    // was listed: "DELTA.ZIP.TXT" appears as "delta.zip.txt".
    for (const QString& name : names) QVERIFY(makeZip(d + QLatin1Char('/') + name, {{name.toUpper() + str(".TXT"), "x"}}));
    QVERIFY(s.show());
    QVERIFY(s.form->Dir1->setPath(d));
    QCOMPARE(s.file1(), names);
    fillSlots(str("before"), 6);

    QStringList events;
    QStringList atClick;
    // The state is copied inside Click because MouseUp follows at once and overwrites slots 1 and
    // 3. Qt calls slots in the order they were connected, so this lambda sees what the form's own
    // handler has already done.
    connect(s.form->File1, &FileList::Click, this, [&] {
        events << str("Click");
        atClick = QStringList{state::selectedZips.at(3), state::selectedZips.at(1), s.form->SSPanel1->caption()} + s.list1();
    });
    connect(s.form->File1, &FileList::MouseUp, this, [&] { events << str("MouseUp"); });
    s.clickFile1(3);

    QCOMPARE(events, (QStringList{str("Click"), str("MouseUp")}));
    // Click: slot 3 holds the name, the listing wrote slot 1, the caption shows the name
    // in its real letter case and List1 the archive's members in lower case.
    QCOMPARE(atClick, (QStringList{str("Delta.ZIP"), str("Delta.ZIP"), str("Delta.ZIP"), str("delta.zip.txt")}));
    QCOMPARE(state::curZip, d + str("/Delta.ZIP"));
    // MouseUp: slots 0 to 4 hold the index text; the slots above stay.
    for (int i = 0; i < 5; ++i) QCOMPARE(state::selectedZips.at(i), str("3"));
    QCOMPARE(state::selectedZips.at(5), str("before"));
    QCOMPARE(s.list1(), QStringList{str("delta.zip.txt")});
    QVERIFY(!s.form->isPointerBusy());
}

void TestBrowser::keyboardSelectionGivesClickOnly()
{
    Scene s;
    const QString d = s.folder(str("Keys"));
    QVERIFY(makeZip(d + str("/a.zip"), {{str("a.txt"), "a"}}));
    QVERIFY(makeZip(d + str("/b.zip"), {{str("b.txt"), "b"}}));
    QVERIFY(s.show());
    QVERIFY(s.form->Dir1->setPath(d));
    fillSlots(str("before"), 2);
    QSignalSpy mouseUps(s.form->File1, &FileList::MouseUp);
    s.form->File1->setFocus();
    // The arrow key moves from entry 0, selected by the folder change, to entry 1. Without a
    // MouseUp the index text is never written, so slot 1 keeps the name "b.zip" and its neighbours
    // keep the marker.
    QTest::keyClick(s.form->File1, Qt::Key_Down);
    QCOMPARE(s.form->File1->listIndex(), 1);
    QCOMPARE(mouseUps.count(), 0);
    QCOMPARE(state::selectedZips.at(0), str("before"));
    QCOMPARE(state::selectedZips.at(1), str("b.zip"));
    QCOMPARE(state::selectedZips.at(2), str("before"));
    QCOMPARE(s.form->SSPanel1->caption(), str("b.zip"));
    QCOMPARE(s.list1(), QStringList{str("b.txt")});
}

void TestBrowser::clickDuringRunDoesNothing()
{
    Scene s;
    const QString d = s.folder(str("Run"));
    QVERIFY(makeZip(d + str("/a.zip"), {{str("a.txt"), "a"}}));
    QVERIFY(makeZip(d + str("/b.zip"), {{str("b.txt"), "b"}}));
    QVERIFY(makeZip(d + str("/c.zip"), {{str("c.txt"), "c"}}));
    QVERIFY(s.show());
    QVERIFY(s.form->Dir1->setPath(d));
    fillSlots(str("before"), 3);
    s.form->SSPanel1->setCaption(str("earlier"));
    // Set only after the folder change, which has to list a.zip in the normal way first. The click
    // on row 2 must then leave no trace: neither the name in slot 2 from Click nor the index text
    // "2" in slots 0 to 3 from MouseUp.
    state::isCleaning = true;
    s.clickFile1(2);
    for (int i = 0; i <= 3; ++i) QCOMPARE(state::selectedZips.at(i), str("before"));
    QCOMPARE(s.form->SSPanel1->caption(), str("earlier"));
    QCOMPARE(s.list1(), QStringList{str("a.txt")});
    QCOMPARE(state::curZip, d + str("/a.zip"));
}

void TestBrowser::noSelectionListsNameOfSlotOne()
{
    Scene s;
    const QString d = s.folder(str("NoSelection"));
    QVERIFY(makeZip(d + str("/a.zip"), {{str("a.txt"), "a"}}));
    QVERIFY(makeZip(d + str("/b.zip"), {{str("b.txt"), "b"}}));
    QVERIFY(s.form->Dir1->setPath(d));
    // Taking the selection away gives list index -1, and listSelectedArchive then has no entry to
    // take a name from. It falls back to whatever slot 1 holds, which the two halves of this test
    // set by hand.
    s.form->File1->setEntrySelected(0, false);
    QCOMPARE(s.form->File1->listIndex(), -1);

    // Slot 1 keeps an archive name from before: that archive is listed.
    state::selectedZips.set(1, str("b.zip"));
    s.form->listSelectedArchive();
    QCOMPARE(s.list1(), QStringList{str("b.txt")});
    QCOMPARE(state::curZip, d + str("/b.zip"));

    // Slot 1 holds the index text MouseUp wrote: no such archive, the error line.
    state::selectedZips.set(1, str("0"));
    s.form->listSelectedArchive();
    QCOMPARE(state::selectedZips.at(1), str("0"));
    // curZip takes the path even though no such file exists. A missing archive gives the error
    // line and no message, unlike a damaged one.
    QCOMPARE(state::curZip, d + str("/0"));
    QCOMPARE(s.list1(), QStringList{kErrorLine});
    QVERIFY(outside::recorded().isEmpty());
    QVERIFY(!s.form->isPointerBusy());
}

void TestBrowser::mouseUpWritesEntrySlotsOnly()
{
    Scene s;
    const QString d = s.folder(str("Slots"));
    QVERIFY(makeZip(d + str("/a.zip"), {{str("a.txt"), "a"}}));
    QVERIFY(makeZip(d + str("/b.zip"), {{str("b.txt"), "b"}}));
    QVERIFY(s.form->Dir1->setPath(d));
    fillSlots(str("before"), 3);
    s.form->File1->setListIndex(1);
    // The handler is called directly, without a Click before it, to see its own effect. Two
    // archives in File1 mean slots 0 and 1 get the text "1", while slot 2 lies past the last entry
    // and keeps its marker.
    s.form->File1_MouseUp();
    QCOMPARE(state::selectedZips.at(0), str("1"));
    QCOMPARE(state::selectedZips.at(1), str("1"));
    QCOMPARE(state::selectedZips.at(2), str("before"));
    // Nothing listed: MouseUp only writes the table.
    QCOMPARE(s.list1(), QStringList{str("a.txt")});
}

void TestBrowser::statusWritesPercentOnlyOnChange_data()
{
    QTest::addColumn<QList<int>>("completions");
    QTest::addColumn<int>("writes");
    QTest::addColumn<int>("last");
    // The panel starts at 0, so the first 0 is no change, 40 is written once although it comes
    // twice, and 100 is written: two writes. A lower value counts as a change too, as the last row
    // shows with 50, 20, 20.
    QTest::newRow("0, 40, 40, 100") << QList<int>{0, 40, 40, 100} << 2 << 100;
    QTest::newRow("equal to the panel") << QList<int>{0, 0} << 0 << 0;
    QTest::newRow("every step new") << QList<int>{10, 20, 30} << 3 << 30;
    QTest::newRow("back down") << QList<int>{50, 20, 20} << 2 << 20;
}

void TestBrowser::statusWritesPercentOnlyOnChange()
{
    QFETCH(QList<int>, completions);
    QFETCH(int, writes);
    QFETCH(int, last);
    Scene s;
    SSPanel* panel = s.form->SSPanel2;
    QCOMPARE(panel->floodPercent(), short(0));
    QCOMPARE(panel->floodType(), 0);
    // Only the difference to this count is compared, so writes made while the window was built do
    // not matter.
    const int before = panel->percentWrites();
    for (int completion : completions) {
        s.form->XceedZip1_Status(short(completion));
        // The flood type is set on each call, even when the percentage stays the same and is not
        // written; the row with two zeros depends on that.
        QCOMPARE(panel->floodType(), 1);
    }
    QCOMPARE(panel->percentWrites() - before, writes);
    QCOMPARE(panel->floodPercent(), short(last));
}

void TestBrowser::statusFromRealListing()
{
    Scene s;
    const QString d = s.folder(str("Status"));
    QVERIFY(makeZip(d + str("/a.zip"), someMembers()));
    // Cleared by hand so that a value of 1 afterwards can only come from a status event of the
    // listing that setPath starts.
    s.form->SSPanel2->setFloodType(0);
    QVERIFY(s.form->Dir1->setPath(d));
    QCOMPARE(s.form->SSPanel2->floodType(), 1);
    QCOMPARE(s.form->SSPanel2->floodPercent(), short(100));
}

// Two rules lie behind the rows. A message appears only when the window is interactive and no run
// is active. A rename needs drive kind 3 and no active run, whether or not anyone is there to see
// a message, so the unattended row renames silently.
void TestBrowser::damagedArchive_data()
{
    QTest::addColumn<int>("damage");
    QTest::addColumn<bool>("interactive");
    QTest::addColumn<bool>("cleaning");
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("message");
    QTest::addColumn<bool>("renamed");
    QTest::newRow("interactive, writable") << int(Damage::Junk) << true << false << 3 << true << true;
    QTest::newRow("truncated, writable") << int(Damage::Truncated) << true << false << 3 << true << true;
    QTest::newRow("directory past end") << int(Damage::BadDirectory) << true << false << 3 << true << true;
    QTest::newRow("during a run") << int(Damage::Junk) << true << true << 3 << false << false;
    QTest::newRow("unattended") << int(Damage::Junk) << false << false << 3 << false << true;
    QTest::newRow("read-only volume") << int(Damage::Junk) << true << false << 2 << true << false;
    QTest::newRow("kind unknown") << int(Damage::Truncated) << true << false << 0 << true << false;
    QTest::newRow("read-only volume, during a run") << int(Damage::Junk) << true << true << 2 << false << false;
}

void TestBrowser::damagedArchive()
{
    QFETCH(int, damage);
    QFETCH(bool, interactive);
    QFETCH(bool, cleaning);
    QFETCH(int, kind);
    QFETCH(bool, message);
    QFETCH(bool, renamed);
    Scene s(interactive ? QString() : str("/some/folder"));
    const QString d = s.folder(str("Mixed/Case"));
    const QString zip = d + str("/Bad.zip");
    QVERIFY(makeDamaged(zip, Damage(damage)));
    QVERIFY(makeZip(d + str("/good.zip"), someMembers()));
    const QByteArray bytes = readBytes(zip);
    QStringList kindAskedFor;
    // Must be in place before setPath, since the listing, the question about the volume and the
    // rename all happen inside that call. The same goes for the cleaning flag below. Each path
    // asked about is kept, to show that it is asked once at most.
    DiskInfo::setKindOverride([&](const QString& path) {
        kindAskedFor << path;
        return kind;
    });
    state::isCleaning = cleaning;
    QVERIFY(s.form->Dir1->setPath(d));

    if (message) {
        QCOMPARE(outside::recorded().size(), 1);
        const outside::Call call = outside::recorded().at(0);
        QCOMPARE(call.kind, str("message"));
        // The path as it is on disk: lower-cased it would name no file here.
        QCOMPARE(call.text, str("CRC error in - ") + zip);
        QCOMPARE(call.title, str("Pruneva error"));
        QCOMPARE(call.icon, outside::Icon::Error);
    } else {
        QVERIFY(outside::recorded().isEmpty());
    }
    // The volume asked about is the archive's own, by its real path; during a run the
    // rename is left to the folder's pass.
    QCOMPARE(kindAskedFor, cleaning ? QStringList() : QStringList{zip});
    QCOMPARE(QFileInfo::exists(zip), !renamed);
    QCOMPARE(QFileInfo::exists(zip + str(".bad")), renamed);
    // The content must be the same under either name: the archive is moved or left, never
    // rewritten.
    QCOMPARE(readBytes(renamed ? zip + str(".bad") : zip), bytes);
    QCOMPARE(s.file1(), renamed ? QStringList{str("good.zip")} : (QStringList{str("Bad.zip"), str("good.zip")}));
    // The refresh took the selection away.
    QCOMPARE(s.form->File1->listIndex(), -1);
    QVERIFY(s.list1().isEmpty());
    QCOMPARE(state::curZip, zip);
    QVERIFY(!s.form->isPointerBusy());
    QVERIFY(sound::recorded().isEmpty());
    // The browser does not count what it finds. The count of bad archives belongs to a run, even
    // in the rows where the cleaning flag is set.
    QCOMPARE(state::badZipCount.value(), qint64(0));
}

void TestBrowser::damagedArchiveFromClick()
{
    Scene s;
    const QString d = s.folder(str("Click"));
    QVERIFY(makeZip(d + str("/a.zip"), someMembers()));
    QVERIFY(makeDamaged(d + str("/b.zip"), Damage::Junk));
    QVERIFY(makeZip(d + str("/c.zip"), {{str("c.txt"), "c"}}));
    QVERIFY(s.show());
    // The first archive is intact, so entering the folder gives no message; the one message
    // checked later can only come from the click on b.zip.
    QVERIFY(s.form->Dir1->setPath(d));
    QVERIFY(outside::recorded().isEmpty());
    s.clickFile1(1);
    QCOMPARE(outside::recorded().size(), 1);
    QCOMPARE(outside::recorded().at(0).text, str("CRC error in - ") + d + str("/b.zip"));
    QCOMPARE(s.file1(), (QStringList{str("a.zip"), str("c.zip")}));
    QVERIFY(QFileInfo::exists(d + str("/b.zip.bad")));
    // The caption keeps the name that was clicked, although the file no longer carries it and
    // File1 no longer shows it.
    QCOMPARE(s.form->SSPanel1->caption(), str("b.zip"));
    // MouseUp came after the refresh: no entry is selected any more.
    QCOMPARE(state::selectedZips.at(0), str("-1"));
    QCOMPARE(state::selectedZips.at(1), str("-1"));
    QCOMPARE(state::selectedZips.at(2), QString());
    QVERIFY(!s.form->isPointerBusy());
}

void TestBrowser::damagedArchiveDuringRunFolderChange()
{
    // The run moves the folder list: the folder's first archive is listed without a
    // message and left in place for the pass.
    Scene s;
    const QString d = s.folder(str("Walked"));
    QVERIFY(makeDamaged(d + str("/a.zip"), Damage::Truncated));
    QVERIFY(makeZip(d + str("/b.zip"), someMembers()));
    // Only the flag is set and no run is started, which isolates the folder change: the listing
    // meets the damage but neither reports nor renames. runLogsDamagedFirstArchive covers the
    // other half with a real run.
    state::isCleaning = true;
    QVERIFY(s.form->Dir1->setPath(d));
    QVERIFY(outside::recorded().isEmpty());
    QVERIFY(QFileInfo::exists(d + str("/a.zip")));
    QCOMPARE(s.file1(), (QStringList{str("a.zip"), str("b.zip")}));
    QCOMPARE(state::curZip, d + str("/a.zip"));
    QVERIFY(!s.form->isPointerBusy());
}

void TestBrowser::runLogsDamagedFirstArchive()
{
    // A whole run: the damaged archive that the folder change lists first is still the
    // pass's to log, count and rename.
    Scene s;
    QVERIFY(writeBytes(s.program.file(str("purge.txt")), "*.nfo\r\n"));
    const QString top = s.folder(str("Top"));
    // The damaged archive lies one level below the start folder, so that the run itself moves the
    // folder list there and triggers the listing before its pass reaches the archive.
    const QString sub = s.folder(str("Top/Sub"));
    QVERIFY(makeZip(top + str("/top.zip"), {{str("keep.txt"), "k"}}));
    QVERIFY(makeDamaged(sub + str("/a.zip"), Damage::Junk));
    QVERIFY(makeZip(sub + str("/b.zip"), someMembers()));
    QVERIFY(s.form->Dir1->setPath(top));
    outside::recorded().clear();
    s.form->Command2_Click();
    QVERIFY(!state::isCleaning);
    // Exactly 1, though the archive is met twice: once by the listing on the folder change and
    // once by the pass. A listing that renamed the file would leave the pass nothing to count.
    QCOMPARE(state::badZipCount.value(), qint64(1));
    QVERIFY(QFileInfo::exists(sub + str("/a.zip.bad")));
    QVERIFY(!QFileInfo::exists(sub + str("/a.zip")));
    const QString log = QString::fromUtf8(readBytes(s.program.file(str("Errors.txt"))));
    QVERIFY2(log.contains(str("Bad zip ") + (sub + str("/a.zip"))), qPrintable(log));
    for (const outside::Call& call : outside::recorded()) QVERIFY(!call.text.startsWith(str("CRC error")));
    // The pattern "*.nfo" removed A.nfo although its name has a capital letter, and the run went
    // on to this archive after the damaged one. The kept members have their original letter case
    // and order in the file, unlike in List1.
    QCOMPARE(zipNames(sub + str("/b.zip")), (QStringList{str("README.TXT"), str("b.dat")}));
}

void TestBrowser::upperCaseArchiveInUpperCaseFolder()
{
    Scene s;
    const QString d = s.folder(str("Upper/Case"));
    const QString zip = d + str("/GAME.ZIP");
    QVERIFY(makeZip(zip, {{str("GAME.EXE"), "mz"}, {str("FILE_ID.DIZ"), "d"}}));
    QVERIFY(s.form->Dir1->setPath(d));
    QCOMPARE(s.file1(), QStringList{str("GAME.ZIP")});
    QCOMPARE(s.list1(), (QStringList{str("file_id.diz"), str("game.exe")}));
    QCOMPARE(state::curZip, zip);

    // The same path is overwritten while the folder stays open, so no Change follows. The entry is
    // therefore selected and the listing called by hand.
    QVERIFY(makeDamaged(zip, Damage::Junk));
    s.form->File1->setListIndex(0);
    s.form->listSelectedArchive();
    QCOMPARE(outside::recorded().size(), 1);
    QCOMPARE(outside::recorded().at(0).text, str("CRC error in - ") + zip);
    // Renamed in its own folder under its own name; nothing made under the lower-cased one.
    QCOMPARE(QDir(d).entryList(QDir::Files | QDir::Hidden), QStringList{str("GAME.ZIP.bad")});
    QVERIFY(!QFileInfo::exists(s.tree.path() + str("/upper")));
    QCOMPARE(state::curZip, zip);
    QVERIFY(s.file1().isEmpty());
}

void TestBrowser::olderReadOnlyBadFileReplaced()
{
    Scene s;
    const QString d = s.folder(str("Older"));
    const QString zip = d + str("/x.zip");
    QVERIFY(writeBytes(zip + str(".bad"), "older bad archive"));
    // Read-only mode on the older file must not hinder its replacement: on Linux removing a file
    // depends on the rights of its folder, not on its own.
    QVERIFY(::chmod(QFile::encodeName(zip + str(".bad")).constData(), 0444) == 0);
    QVERIFY(makeDamaged(zip, Damage::Junk));
    QVERIFY(s.form->Dir1->setPath(d));
    QCOMPARE(outside::recorded().size(), 1);
    QVERIFY(!QFileInfo::exists(zip));
    QCOMPARE(readBytes(zip + str(".bad")), kJunk);
    QVERIFY(s.file1().isEmpty());
}

void TestBrowser::badNameTakenKeepsArchiveName()
{
    // A folder holds the ".bad" name: it is no file to delete, and the rename fails.
    Scene s;
    const QString d = s.folder(str("Taken"));
    const QString zip = d + str("/x.zip");
    QVERIFY(QDir(d).mkdir(str("x.zip.bad")));
    // A file inside lets the test see that the folder was not emptied or replaced. The message
    // still appears once, so it does not depend on the rename succeeding.
    QVERIFY(writeBytes(d + str("/x.zip.bad/inside"), "kept"));
    QVERIFY(makeDamaged(zip, Damage::Junk));
    QVERIFY(s.form->Dir1->setPath(d));
    QCOMPARE(outside::recorded().size(), 1);
    QCOMPARE(readBytes(zip), kJunk);
    QCOMPARE(readBytes(d + str("/x.zip.bad/inside")), QByteArray("kept"));
    QCOMPARE(s.file1(), QStringList{str("x.zip")});
    QVERIFY(!s.form->isPointerBusy());
}

void TestBrowser::errorLineAfterAbortedListing()
{
    Scene s;
    const QString d = s.folder(str("Aborted"));
    QVERIFY(makeZip(d + str("/a.zip"), {{str("one.txt"), "1"}, {str("Two.txt"), "2"}, {str("three.txt"), "3"}, {str("four.txt"), "4"}}));
    int seen = 0;
    // The component stops when its abort flag turns true during the call.
    connect(s.form->XceedZip1, &XceedZip::Listing, this, [&] {
        // The flag turns true while the second member is being reported, so that member still
        // reaches List1 and the third and fourth do not. The test puts the flag back itself after
        // the listing.
        if (++seen == 2) s.form->XceedZip1->abortFlag = true;
    });
    QVERIFY(s.form->Dir1->setPath(d));
    s.form->XceedZip1->abortFlag = false;
    QCOMPARE(s.list1(), (QStringList{kErrorLine, str("one.txt"), str("two.txt")}));
    QVERIFY(outside::recorded().isEmpty());
    QVERIFY(QFileInfo::exists(d + str("/a.zip")));
    QVERIFY(!s.form->isPointerBusy());
}

void TestBrowser::errorLineForSplitArchive()
{
    Scene s;
    const QString d = s.folder(str("Split"));
    // One part of a multi-volume archive: not damaged, not listed.
    QVERIFY(makePatched(d + str("/part.zip"), kEndDiskNumber, 1, 2));
    QCOMPARE(listCode(d + str("/part.zip")), zipcode::kSplitArchive);
    QVERIFY(s.form->Dir1->setPath(d));
    QCOMPARE(s.list1(), QStringList{kErrorLine});
    QVERIFY(outside::recorded().isEmpty());
    QVERIFY(QFileInfo::exists(d + str("/part.zip")));
    QCOMPARE(s.file1(), QStringList{str("part.zip")});
    QCOMPARE(state::curZip, d + str("/part.zip"));
    QVERIFY(!s.form->isPointerBusy());
}

void TestBrowser::errorLineForUnreadableArchive()
{
    // Root may read a file whatever its mode, so the archive would be listed and the test would
    // fail without cause.
    if (::geteuid() == 0) QSKIP("permissions do not hold for root");
    Scene s;
    const QString d = s.folder(str("Closed"));
    QVERIFY(makeZip(d + str("/a.zip"), someMembers()));
    QVERIFY(::chmod(QFile::encodeName(d + str("/a.zip")).constData(), 0) == 0);
    QVERIFY(s.form->Dir1->setPath(d));
    QCOMPARE(s.list1(), QStringList{kErrorLine});
    QVERIFY(QFileInfo::exists(d + str("/a.zip")));
}

void TestBrowser::rootFolderPathForms()
{
    // The folder list gives the root as "/": curDir is then empty and the archive path
    // the root followed directly by the name.
    QCOMPARE(files::curDirOf(str("/")), QString());
    QCOMPARE(files::curDirOf(str("/games")), str("/games"));
    QCOMPARE(files::joinFolder(str("/"), str("GAME.ZIP")), str("/GAME.ZIP"));
    QCOMPARE(files::joinFolder(str("/games"), str("GAME.ZIP")), str("/games/GAME.ZIP"));
    QCOMPARE(files::curDirOf(str("/")) + str("/") + str("name"), str("/name"));

    Scene s;
    QVERIFY(s.form->Dir1->setPath(str("/")));
    QCOMPARE(s.form->Dir1->path(), str("/"));
    QCOMPARE(s.form->File1->path(), str("/"));
    // The root holds no archive here: the listing only sets curDir and returns.
    if (!files::firstPlainFile(str("/"), str("*.zip")).isEmpty()) QSKIP("the root folder holds an archive");
    // A marker: setPath has already left curDir empty, so without it the last check could not tell
    // whether listSelectedArchive set the value.
    state::curDir = str("unchanged");
    s.form->listSelectedArchive();
    QCOMPARE(state::curDir, QString());
}

void TestBrowser::folderOpenedByUser()
{
    Scene s;
    const QString top = s.folder(str("Top"));
    const QString sub = s.folder(str("Top/Sub"));
    QVERIFY(makeZip(top + str("/top.zip"), {{str("top.txt"), "t"}}));
    QVERIFY(makeZip(sub + str("/sub.zip"), {{str("sub.txt"), "s"}}));
    QVERIFY(s.show());
    QVERIFY(s.form->Dir1->setPath(top));
    QCOMPARE(s.list1(), QStringList{str("top.txt")});
    DirList* dir = s.form->Dir1;
    // The row is looked up by its path, since the position of a subfolder in the list is not
    // fixed. A result of -1 stops the test before item(row) is used.
    const int row = int([&] {
        for (int i = 0; i < dir->count(); ++i)
            if (dir->folderAt(i) == sub) return i;
        return -1;
    }());
    QVERIFY(row >= 0);
    dir->scrollToItem(dir->item(row));
    // A user's double-click: a press and release, then the second press as double-click.
    const QPoint at = dir->visualItemRect(dir->item(row)).center();
    QTest::mouseClick(dir->viewport(), Qt::LeftButton, {}, at);
    // Checked between the clicks: a single click must not open the folder, only the double-click
    // does.
    QCOMPARE(dir->path(), top);
    QTest::mouseDClick(dir->viewport(), Qt::LeftButton, {}, at);
    QCOMPARE(dir->path(), sub);
    QCOMPARE(s.file1(), QStringList{str("sub.zip")});
    QCOMPARE(s.list1(), QStringList{str("sub.txt")});
    QCOMPARE(state::curZip, sub + str("/sub.zip"));
}

void TestBrowser::folderThatCannotBeOpened()
{
    Scene s;
    const QString top = s.folder(str("Top"));
    const QString gone = s.folder(str("Top/Gone"));
    QVERIFY(makeZip(top + str("/top.zip"), {{str("top.txt"), "t"}}));
    QVERIFY(s.form->Dir1->setPath(top));
    s.form->SSPanel1->setCaption(str("top.zip"));
    int row = -1;
    for (int i = 0; i < s.form->Dir1->count(); ++i)
        if (s.form->Dir1->folderAt(i) == gone) row = i;
    QVERIFY(row >= 0);
    // Removed after Dir1 has read its entries, so the row still names a folder that is gone.
    // Opening it must leave the path, File1, List1 and the caption as they were.
    QVERIFY(QDir(gone).removeRecursively());
    s.form->Dir1->openRow(row);
    QCOMPARE(s.form->Dir1->path(), top);
    QCOMPARE(s.form->File1->path(), top);
    QCOMPARE(s.file1(), QStringList{str("top.zip")});
    QCOMPARE(s.list1(), QStringList{str("top.txt")});
    QCOMPARE(s.form->SSPanel1->caption(), str("top.zip"));
    // The failure is told in this panel and not in a message box, which is why no call may be
    // recorded below.
    QCOMPARE(s.form->SSPanel2->caption(), str("Cannot open ") + gone);
    QVERIFY(s.program.endings.isEmpty());
    QVERIFY(outside::recorded().isEmpty());
}

void TestBrowser::driveChangeMovesFolderList()
{
    Scene s;
    const QString here = s.folder(str("Here"));
    QVERIFY(s.form->Dir1->setPath(here));
    DriveList* drives = s.form->Drive1;
    const QString volume = DriveList::volumeOf(here);
    QCOMPARE(drives->drive(), volume);
    QSignalSpy changes(s.form->Dir1, &DirList::Change);

    // Picking the volume the folder list is on keeps its folder.
    emit drives->activated(drives->currentIndex());
    QCOMPARE(s.form->Dir1->path(), here);
    QCOMPARE(changes.count(), 0);

    // A second volume: a folder of our own on the memory file system, when it is one.
    QTemporaryDir elsewhere(str("/dev/shm/tst_browser-XXXXXX"));
    // The test needs a volume other than that of the temporary tree, and one where it owns a
    // folder. Where /dev/shm is not a separate volume, the rest is skipped and the checks above
    // still count.
    if (!elsewhere.isValid() || DriveList::volumeOf(elsewhere.path()) == volume
        || DriveList::volumeOf(elsewhere.path()) != str("/dev/shm"))
        QSKIP("no second volume of our own here");
    const QString otherRoot = DriveList::volumeOf(elsewhere.path());
    const QString away = elsewhere.path();
    // Visiting both folders gives each volume a last shown folder to return to. The drive box must
    // follow each move, and the spy is cleared afterwards so that only the two picks below are
    // counted.
    QVERIFY(s.form->Dir1->setPath(away));
    QCOMPARE(drives->drive(), otherRoot);
    QVERIFY(s.form->Dir1->setPath(here));
    QCOMPARE(drives->drive(), volume);
    changes.clear();

    // Each volume opens at the folder last shown on it.
    auto pick = [&](const QString& root) {
        // Selecting the entry only changes what the box shows; the signal after it is what moves
        // the folder list.
        drives->setCurrentIndex(drives->findText(root));
        emit drives->activated(drives->currentIndex());
    };
    pick(otherRoot);
    QCOMPARE(s.form->Dir1->path(), away);
    QCOMPARE(s.form->File1->path(), away);
    pick(volume);
    QCOMPARE(s.form->Dir1->path(), here);
    QCOMPARE(changes.count(), 2);

    // A folder removed meanwhile: the volume opens at its root.
    QVERIFY(elsewhere.remove());
    // Opening a root lists its first archive, which would be a file that does not belong to the
    // test. Skipping keeps the test away from it.
    if (!files::firstPlainFile(otherRoot, str("*.zip")).isEmpty()) QSKIP("the volume's root holds an archive");
    pick(otherRoot);
    QCOMPARE(s.form->Dir1->path(), otherRoot);
    QCOMPARE(drives->drive(), otherRoot);
    QVERIFY(s.program.endings.isEmpty());
}

// Makes the application object that widgets need and then runs the slots of TestBrowser. The
// include after it is needed because the class with Q_OBJECT is defined in a .cpp file, so its
// generated code has to be compiled in here.
QTEST_MAIN(TestBrowser)
#include "tst_browser.moc"
