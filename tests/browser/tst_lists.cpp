// The browser's list controls on their own: the member list's order and batching, the
// archive list's folder reading and events, the folder list and the drive list.
#include <QtTest>

#include <QDir>
#include <QRandomGenerator>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>

#include <sys/stat.h>
#include <unistd.h>

#include "browser/dirlist.h"
#include "browser/drivelist.h"
#include "browser/filelist.h"
#include "browser/memberlist.h"
#include "testsupport.h"

using namespace testsupport;

namespace {
// Reads the rows back through the list's own accessors, so one QCOMPARE against the result checks
// the number of rows, their order and their exact letter case together.
QStringList entriesOf(const MemberList& list)
{
    QStringList out;
    for (int i = 0; i < list.listCount(); ++i) out << list.entry(i);
    return out;
}

// FileList gets its own overload with the same walk, so that the tests can compare either kind of
// list with a plain QStringList.
QStringList entriesOf(const FileList& list)
{
    QStringList out;
    for (int i = 0; i < list.listCount(); ++i) out << list.entry(i);
    return out;
}

// Row numbers and positions in the result agree, so tests use indexOf() on it to find the row of a
// folder, with -1 meaning that the folder is not listed.
QStringList foldersOf(const DirList& list)
{
    QStringList out;
    for (int i = 0; i < list.count(); ++i) out << list.folderAt(i);
    return out;
}

// The content is one letter and no archive at all, so a test that finds such a file listed shows
// that the archive list goes by name and kind of file, not by content. The result must be checked
// by the caller.
bool touch(const QString& path) { return writeBytes(path, "x"); }
} // namespace

// Qt Test runs the private slots in the order of their declaration, and a slot ending in _data
// fills the table for the slot of the same name, which then runs once for each row. Every test
// builds its own lists and folders, so none depends on another having run. Q_OBJECT in a .cpp file
// is why the moc output is included at the end.
class TestLists : public QObject {
    Q_OBJECT
private slots:
    void memberOrderIgnoresCase_data();
    void memberOrderIgnoresCase();
    void equalTextsGoAfterEarlierOnes();
    void batchGivesSameOrderAsSingleAdds_data();
    void batchGivesSameOrderAsSingleAdds();
    void clearDropsPendingBatch();
    void memberSelection();
    void wholeListingAtOnce_data();
    void wholeListingAtOnce();
    void wholeListingReplacesHeldAndPending();
    void memberMouseSelectionIsExtended();
    void selectedMembersPaintHighlighted();
    void rowsAreAsWideAsTheWidestName();
    void memberDoubleClickSignals();

    void archiveListReadsPlainZipFiles();
    void archiveListRefreshAndUnreadableFolder();
    void programSelectionRaisesNoClick();
    void mouseClickGivesClickThenMouseUp();

    void folderListShowsPathAndSubFolders();
    void folderListMarksTheOpenFolder_data();
    void folderListMarksTheOpenFolder();
    void folderListPathForms_data();
    void folderListPathForms();
    void folderListChangeOnlyOnNewPath();
    void folderListOpensOnDoubleClickEnterAndBackspace();
    void folderListRemovedFolderFails();
    void folderListUnreadableFolderFails();

    void driveListVolumes();
    void driveListFollowsFolderWithoutChange();
};

void TestLists::memberOrderIgnoresCase_data()
{
    // The column names and types must match the QFETCH lines of the test, as they are looked up by
    // name while the test runs.
    QTest::addColumn<QStringList>("added");
    QTest::addColumn<QStringList>("expected");
    // By plain character code B (0x42) would come before a (0x61), so this row fails as soon as
    // the comparison minds case.
    QTest::newRow("B after a") << QStringList{str("B"), str("a")} << QStringList{str("a"), str("B")};
    QTest::newRow("capitals mixed") << QStringList{str("readme.TXT"), str("File_id.diz"), str("ZZ"), str("aa")}
                                    << QStringList{str("aa"), str("File_id.diz"), str("readme.TXT"), str("ZZ")};
    // A blank is 0x20, the digit 1 is 0x31 and b is 0x62, so the text with leading blanks goes
    // first. The blanks count in the comparison and are not trimmed.
    QTest::newRow("digits and blanks first") << QStringList{str("b"), str("1"), str("         --> Error! <--")}
                                             << QStringList{str("         --> Error! <--"), str("1"), str("b")};
    // AB and abc agree in their first two letters without regard to case, and then AB has ended,
    // so the shorter text goes first.
    QTest::newRow("prefix first") << QStringList{str("abc"), str("AB"), str("a")}
                                  << QStringList{str("a"), str("AB"), str("abc")};
}

// Feeds the same texts through both ways of filling the list, one insertion at a time and one
// batch, and expects the same order from each. The texts come back with their letter case as
// given; only the comparison ignores it.
void TestLists::memberOrderIgnoresCase()
{
    QFETCH(QStringList, added);
    QFETCH(QStringList, expected);
    MemberList single;
    for (const QString& text : added) single.addSorted(text);
    QCOMPARE(entriesOf(single), expected);
    MemberList batched;
    batched.beginBatch();
    for (const QString& text : added) batched.addSorted(text);
    batched.endBatch();
    QCOMPARE(entriesOf(batched), expected);
}

void TestLists::equalTextsGoAfterEarlierOnes()
{
    // Here a and A are equal to the comparison, so only the order of adding decides between them.
    // Swapping them would mean that an equal text was inserted before the one already held.
    MemberList list;
    list.addSorted(str("x"));
    list.addSorted(str("a"));
    list.addSorted(str("A"));
    QCOMPARE(entriesOf(list), (QStringList{str("a"), str("A"), str("x")}));
    // X equals the x already held, and b falls between A and x. The merge must therefore take the
    // held text first on a tie, which gives a, A, b, x, X.
    list.beginBatch();
    list.addSorted(str("X"));
    list.addSorted(str("b"));
    list.endBatch();
    // The batch merges into what the list held; earlier equal texts stay first.
    QCOMPARE(entriesOf(list), (QStringList{str("a"), str("A"), str("b"), str("x"), str("X")}));
}

void TestLists::batchGivesSameOrderAsSingleAdds_data()
{
    QTest::addColumn<int>("seed");
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("inBatch");
    QTest::addColumn<QString>("letters");
    // Three letters in lengths of one to three give only 3 + 9 + 27 = 39 texts that differ without
    // regard to case, so 300 entries are bound to hold many ties.
    const QString abc = QStringLiteral("abc");
    // Letters whose folded forms differ from their lower-case ones, and characters beyond
    // the first plane, which sort differently by unit and by character.
    const QString folding = QStringLiteral("s\u017F\u00DF\u03C3\u03C2\u0130i\uFB01\uE000\U0001F600");
    // The numbers are the seed, the entries held before the batch and the entries added in it. The
    // rows cover a batch into an empty list, a large batch into a small list and a single entry
    // into a large one.
    QTest::newRow("empty list, 300") << 1 << 0 << 300 << abc;
    QTest::newRow("50 held, 200 added") << 2 << 50 << 200 << abc;
    QTest::newRow("200 held, 1 added") << 3 << 200 << 1 << abc;
    // The first nine units are all the letters up to U+E000; the face after them takes two units
    // and is left out. By unit the face starts with 0xD83D and sorts before U+E000, by character
    // it is 0x1F600 and sorts after it, so the last row has both in play.
    QTest::newRow("folding letters, 400") << 4 << 0 << 400 << folding.left(9);
    QTest::newRow("folding letters and a face, 400") << 5 << 20 << 400 << folding;
}

void TestLists::batchGivesSameOrderAsSingleAdds()
{
    QFETCH(int, seed);
    QFETCH(int, before);
    QFETCH(int, inBatch);
    QFETCH(QString, letters);
    // A fixed seed makes each row produce the same texts on every run, so a failure can be
    // repeated.
    QRandomGenerator random{quint32(seed)};
    // Split into whole characters, so that picking one at random cannot take half of a surrogate
    // pair.
    const QList<uint> characters = letters.toUcs4();
    // Each call draws new numbers from the shared generator, so it must be called once per entry
    // and the text handed to both lists. Calling it once for each list would fill them with
    // different texts.
    auto name = [&random, &characters] {
        // Few letters, both cases: many texts equal without regard to case.
        QString text;
        // One to three characters are drawn, as bounded(3) gives 0 to 2. The text can still come
        // out longer, since the upper case of U+00DF is the two letters SS.
        const int length = 1 + int(random.bounded(3));
        for (int i = 0; i < length; ++i) {
            const QString c = QString::fromUcs4(reinterpret_cast<const char32_t*>(&characters[int(random.bounded(characters.size()))]), 1);
            text += random.bounded(2) ? c.toUpper() : c;
        }
        return text;
    };
    MemberList single;
    MemberList batched;
    for (int i = 0; i < before; ++i) {
        const QString text = name();
        single.addSorted(text);
        batched.addSorted(text);
    }
    batched.beginBatch();
    for (int i = 0; i < inBatch; ++i) {
        const QString text = name();
        single.addSorted(text);
        batched.addSorted(text);
    }
    // Texts added during a batch stay pending: the count still shows only what was held before,
    // until endBatch() merges them.
    QCOMPARE(batched.listCount(), before);
    batched.endBatch();
    // The comparison of the two lists minds case, so it also checks the order among texts that are
    // equal to the sort.
    QCOMPARE(entriesOf(batched), entriesOf(single));
    // Agreement alone would not show an order that is wrong in both lists, so neighbours are also
    // compared directly. Equal neighbours are allowed, hence <= 0.
    const QStringList all = entriesOf(single);
    for (int i = 1; i < all.size(); ++i) QVERIFY(QString::compare(all[i - 1], all[i], Qt::CaseInsensitive) <= 0);
}

// At the time of the clear, the first text is only pending and in no row yet. Clearing must drop
// it too, or endBatch() would bring it back; a text added after the clear still arrives.
void TestLists::clearDropsPendingBatch()
{
    MemberList list;
    list.beginBatch();
    list.addSorted(str("gone"));
    list.clearEntries();
    list.addSorted(str("kept"));
    list.endBatch();
    QCOMPARE(entriesOf(list), QStringList{str("kept")});
}

void TestLists::memberSelection()
{
    MemberList list;
    for (const char* t : {"c", "a", "b"}) list.addSorted(str(t));
    QCOMPARE(list.firstSelected(), -1);
    // The rows are a, b, c by now. Row 2 is selected before row 1, yet firstSelected() must answer
    // 1: it means the lowest selected row, not the one selected first.
    list.setEntrySelected(2, true);
    list.setEntrySelected(1, true);
    QCOMPARE(list.firstSelected(), 1);
    QVERIFY(list.isEntrySelected(2));
    // Removing b moves c from row 2 to row 1, and its selection must move with it. That is why
    // firstSelected() is still 1 although the row it named before is gone.
    list.removeEntry(1);
    QCOMPARE(entriesOf(list), (QStringList{str("a"), str("c")}));
    QCOMPARE(list.firstSelected(), 1);
    // A row past the end is answered with false or an empty text rather than being an error, so
    // callers may ask without checking the count first.
    QVERIFY(!list.isEntrySelected(5));
    QCOMPARE(list.entry(5), QString());
}

void TestLists::wholeListingAtOnce_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("empty") << QStringList{} << QStringList{};
    // Whole member names are lowered, folder part included, and sorted as one text with their
    // slashes.
    QTest::newRow("capitals lowered and sorted")
        << QStringList{str("README.TXT"), str("Data/Level1.DAT"), str("file_id.diz"), str("ZZ.nfo")}
        << QStringList{str("data/level1.dat"), str("file_id.diz"), str("readme.txt"), str("zz.nfo")};
    // Both names become a.txt, and neither is dropped as a duplicate: the list keeps one row for
    // each name given.
    QTest::newRow("equal names both kept") << QStringList{str("A.txt"), str("b"), str("a.TXT")}
                                           << QStringList{str("a.txt"), str("a.txt"), str("b")};
    // The order goes by character and not by the rules of a language: U+00E9 comes after s, so the
    // accented name is last rather than next to e.txt. STRASSE is merely lowered and gets no
    // U+00DF.
    QTest::newRow("folded letters") << QStringList{str("\u00C9t\u00E9.txt"), str("STRASSE"), str("e.txt")}
                                    << QStringList{str("e.txt"), str("strasse"), str("\u00E9t\u00E9.txt")};
}

void TestLists::wholeListingAtOnce()
{
    QFETCH(QStringList, names);
    QFETCH(QStringList, expected);
    MemberList whole;
    whole.setEntries(names);
    QCOMPARE(entriesOf(whole), expected);
    QCOMPARE(whole.entries(), expected);
    // The view draws from the model while the program reads through the list's accessors, so both
    // the row count and the text of each row are checked on the model as well.
    QCOMPARE(whole.model()->rowCount(), expected.size());
    // The same as the listing gives, one lower-cased name at a time.
    MemberList listed;
    // addSorted() keeps the case it is given, whereas setEntries() lowers the names itself, so the
    // lowering has to be done here for the two results to match.
    for (const QString& name : names) listed.addSorted(name.toLower());
    QCOMPARE(entriesOf(whole), entriesOf(listed));
    for (int row = 0; row < expected.size(); ++row)
        QCOMPARE(whole.model()->index(row, 0).data().toString(), expected.at(row));
}

// Sets a whole listing while a batch is open and a row is selected. The held rows, the selection
// and the pending text must all go, and the endBatch() that follows must add nothing.
void TestLists::wholeListingReplacesHeldAndPending()
{
    MemberList list;
    for (const char* t : {"old1", "old2", "old3"}) list.addSorted(str(t));
    list.setEntrySelected(1, true);
    list.beginBatch();
    list.addSorted(str("pending"));
    list.setEntries({str("New.txt"), str("another.nfo")});
    QCOMPARE(entriesOf(list), (QStringList{str("another.nfo"), str("new.txt")}));
    QCOMPARE(list.firstSelected(), -1);
    list.endBatch();
    QCOMPARE(entriesOf(list), (QStringList{str("another.nfo"), str("new.txt")}));
    // Selecting among the new rows shows that the selection was set up afresh for the two names
    // now held, with nothing carried over from the three old ones.
    list.setEntrySelected(1, true);
    QVERIFY(list.isEntrySelected(1));
    QVERIFY(!list.isEntrySelected(0));
}

void TestLists::memberMouseSelectionIsExtended()
{
    MemberList list;
    list.resize(300, 300);
    list.setEntries({str("a"), str("b"), str("c"), str("d"), str("e")});
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    // Gives the middle of a row in viewport coordinates, which is why the clicks are sent to the
    // viewport and not to the list.
    auto at = [&list](int row) { return list.visualRect(list.model()->index(row, 0)).center(); };
    // The plain click selects row 1, the Shift click extends that to rows 1 to 3, and the Control
    // click takes row 2 out again. Rows 1 and 3 remain.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, at(1));
    QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::ShiftModifier, at(3));
    QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::ControlModifier, at(2));
    QList<bool> selected;
    for (int row = 0; row < list.listCount(); ++row) selected << list.isEntrySelected(row);
    QCOMPARE(selected, (QList<bool>{false, true, false, true, false}));
    QCOMPARE(list.firstSelected(), 1);
    // A plain click selects that member alone.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, at(4));
    QCOMPARE(list.firstSelected(), 4);
    QVERIFY(!list.isEntrySelected(1) && !list.isEntrySelected(3));
}

void TestLists::selectedMembersPaintHighlighted()
{
    MemberList list;
    list.resize(300, 200);
    list.setEntries({str("a.txt"), str("b.txt"), str("c.txt"), str("d.txt")});
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    // The right end of a row holds no text: there only the row's background shows. The
    // window is read as it was last painted on the screen, so a change that asks for no
    // repaint shows as none.
    auto background = [&list](int row) {
        // The row's rectangle is in viewport coordinates, but the picture covers the whole list
        // with its frame, so the point is mapped first. The picture is in device pixels: at a
        // scale of 2, the point 100, 50 is read at 200, 100.
        const QRect rect = list.visualRect(list.model()->index(row, 0));
        const QImage shot = list.screen()->grabWindow(list.winId()).toImage();
        const qreal scale = shot.devicePixelRatio();
        const QPoint spot = list.viewport()->mapTo(&list, QPoint(rect.right() - 4, rect.center().y()));
        return shot.pixelColor(QPoint(int(spot.x() * scale), int(spot.y() * scale)));
    };
    // Taken while nothing is selected, so each row is later compared with its own earlier colour.
    // No colour of the style has to be known, and rows with alternating backgrounds would do no
    // harm.
    QList<QColor> before;
    for (int row = 0; row < list.listCount(); ++row) before << background(row);
    list.setEntrySelected(2, true);
    // The highlight shows at the next paint, as the list's repaints come from the event loop.
    QTRY_VERIFY(background(2) != before.at(2));
    QCOMPARE(background(1), before.at(1));
    QCOMPARE(background(3), before.at(3));
    // Deselecting has to ask for a repaint as well, or the old highlight would stay on the screen.
    list.setEntrySelected(2, false);
    QTRY_COMPARE(background(2), before.at(2));
}

void TestLists::rowsAreAsWideAsTheWidestName()
{
    MemberList list;
    list.resize(200, 200);
    const QString wide = str("docs/a_member_name_far_wider_than_the_list_that_shows_it.txt");
    list.setEntries({str("a"), wide, str("z")});
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    // Row rectangles are read straight after this call, without waiting for the event loop, so the
    // layout has to be brought up to date first.
    list.settleLayout();
    const int wideText = list.fontMetrics().horizontalAdvance(wide);
    // Every row must be that wide, even the one holding only a, and not just the row with the long
    // name.
    for (int row = 0; row < list.listCount(); ++row)
        QVERIFY2(list.visualRect(list.model()->index(row, 0)).width() >= wideText, qPrintable(list.entry(row)));
    QTRY_VERIFY(list.horizontalScrollBar()->isVisible());
    // Emptied and given short names only, the rows narrow again.
    list.clearEntries();
    list.setEntries({str("a"), str("b")});
    // The width must come from the names now held. If the widest width ever seen were kept, the
    // scroll bar would stay for names that are no longer there.
    list.settleLayout();
    QVERIFY(list.visualRect(list.model()->index(0, 0)).width() < wideText);
    QTRY_VERIFY(!list.horizontalScrollBar()->isVisible());
}

void TestLists::memberDoubleClickSignals()
{
    MemberList list;
    list.resize(200, 200);
    list.setEntries({str("a.txt"), str("b.txt")});
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    // The single click sent before the double click must raise no DblClick, so exactly one is
    // expected. The row under the mouse is selected as well, which lets a receiver find the member
    // through firstSelected().
    QSignalSpy doubleClicks(&list, &MemberList::DblClick);
    const QPoint at = list.visualRect(list.model()->index(1, 0)).center();
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, at);
    QCOMPARE(doubleClicks.size(), 1);
    QCOMPARE(list.firstSelected(), 1);
}

void TestLists::archiveListReadsPlainZipFiles()
{
    QTemporaryDir dir;
    const QString d = dir.path();
    // The three spellings of the ending are wanted. The others each miss for one reason: another
    // ending, no dot, a leading dot that hides the file, and .zip in the middle of the name.
    for (const char* name : {"b.zip", "A.ZIP", "c.Zip", "notes.txt", "zip", ".hidden.zip", "archive.zip.bad"})
        QVERIFY(touch(d + QLatin1Char('/') + QLatin1String(name)));
    // From here on the names all fit the pattern, so only the kind of the entry can decide whether
    // it is listed.
    QVERIFY(QDir(d).mkdir(str("folder.zip")));
    QVERIFY(QFile::link(d + str("/b.zip"), d + str("/link.zip")));
    QVERIFY(QFile::link(d + str("/missing"), d + str("/dangling.zip")));
    // Opening a pipe for reading waits until something writes to it, so it must be kept out by its
    // kind. The name is encoded to the file system's bytes because mkfifo() takes a C string.
    QVERIFY(::mkfifo(QFile::encodeName(d + str("/pipe.zip")).constData(), 0600) == 0);

    FileList list;
    QVERIFY(list.setPath(d));
    QCOMPARE(list.path(), d);
    // Any letter case of the pattern; alphabetical without regard to case; no hidden
    // files, folders, pipes or dangling links; a link to an archive counts.
    QCOMPARE(entriesOf(list), (QStringList{str("A.ZIP"), str("b.zip"), str("c.Zip"), str("link.zip")}));
    // Filling the list selects nothing, and -1 stands for no selection.
    QCOMPARE(list.listIndex(), -1);
}

void TestLists::archiveListRefreshAndUnreadableFolder()
{
    QTemporaryDir dir;
    const QString d = dir.path();
    QVERIFY(touch(d + str("/a.zip")));
    QVERIFY(touch(d + str("/b.zip")));
    FileList list;
    QVERIFY(list.setPath(d));
    // Row 1 is b.zip, the file about to be renamed. After the refresh the selection must be gone
    // and not pass to the row that is left.
    list.setListIndex(1);
    QCOMPARE(list.listIndex(), 1);
    QVERIFY(QFile::rename(d + str("/b.zip"), d + str("/b.zip.bad")));
    list.refresh();
    QCOMPARE(entriesOf(list), QStringList{str("a.zip")});
    QCOMPARE(list.listIndex(), -1);

    // A folder that cannot be read leaves the list as it was.
    QVERIFY(!list.setPath(d + str("/nowhere")));
    QCOMPARE(list.path(), d);
    QCOMPARE(entriesOf(list), QStringList{str("a.zip")});
    // Clearing removes the rows but keeps the folder, so path() still names it.
    list.clearEntries();
    QCOMPARE(list.listCount(), 0);
    QCOMPARE(list.path(), d);
}

void TestLists::programSelectionRaisesNoClick()
{
    QTemporaryDir dir;
    for (const char* name : {"a.zip", "b.zip", "c.zip"}) QVERIFY(touch(dir.path() + QLatin1Char('/') + QLatin1String(name)));
    FileList list;
    // The spy is connected before the list is filled, so a Click raised by the filling would be
    // counted too.
    QSignalSpy clicks(&list, &FileList::Click);
    QVERIFY(list.setPath(dir.path()));
    list.setListIndex(2);
    // Selecting row 0 takes the selection away from row 2, as this list holds one selected entry
    // at a time. Deselecting row 0 then leaves none, and the index goes back to -1.
    list.setEntrySelected(0, true);
    QVERIFY(list.isEntrySelected(0));
    QVERIFY(!list.isEntrySelected(2));
    list.setEntrySelected(0, false);
    QCOMPARE(list.listIndex(), -1);
    list.setListIndex(1);
    // The refresh and the clear both happen while a row is selected, the moments at which a
    // selection change inside the list could slip out as a Click.
    list.refresh();
    list.setListIndex(1);
    list.clearEntries();
    QCOMPARE(clicks.count(), 0);
}

void TestLists::mouseClickGivesClickThenMouseUp()
{
    QTemporaryDir dir;
    for (const char* name : {"a.zip", "b.zip", "c.zip"}) QVERIFY(touch(dir.path() + QLatin1Char('/') + QLatin1String(name)));
    FileList list;
    list.resize(200, 200);
    QVERIFY(list.setPath(dir.path()));
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    // One list collects both signals, which records their order. Each text includes listIndex() as
    // it was when the signal arrived, so the test also shows that the new selection is in place
    // before Click is raised.
    QStringList events;
    connect(&list, &FileList::Click, this, [&] { events << str("Click %1").arg(list.listIndex()); });
    connect(&list, &FileList::MouseUp, this, [&] { events << str("MouseUp %1").arg(list.listIndex()); });
    const QPoint at = list.visualItemRect(list.item(1)).center();
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, at);
    QCOMPARE(events, (QStringList{str("Click 1"), str("MouseUp 1")}));
    // A second click on the selected entry changes no selection, yet it is a click all the same.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, at);
    QCOMPARE(events, (QStringList{str("Click 1"), str("MouseUp 1"), str("Click 1"), str("MouseUp 1")}));
    // The keyboard gives Click only.
    list.setFocus();
    QTest::keyClick(&list, Qt::Key_Down);
    // The key moves the selection from row 1 to row 2. Five events in all means that one was added
    // to the earlier four, with no MouseUp after it.
    QCOMPARE(events.last(), str("Click 2"));
    QCOMPARE(events.size(), 5);
}

void TestLists::folderListShowsPathAndSubFolders()
{
    QTemporaryDir dir;
    const QString d = QDir(dir.path()).canonicalPath();
    // Alpha must come before beta without regard to case. The hidden folder, and the file made
    // next, are missing from the expected rows.
    for (const char* sub : {"beta", "Alpha", "gamma", ".hidden"}) QVERIFY(QDir(d).mkdir(QLatin1String(sub)));
    QVERIFY(touch(d + str("/file.zip")));
    DirList list;
    QVERIFY(list.setPath(d));
    QCOMPARE(list.path(), d);

    QStringList expected{str("/")};
    QString walked;
    // Builds the path one folder at a time: /tmp/x gives /, /tmp and /tmp/x. The last of them is
    // the current folder, here row 2, and its sub-folders start at the row after it.
    for (const QString& part : d.split(QLatin1Char('/'), Qt::SkipEmptyParts)) expected << (walked += QLatin1Char('/') + part);
    const int current = int(expected.size()) - 1;
    expected << d + str("/Alpha") << d + str("/beta") << d + str("/gamma");
    QCOMPARE(foldersOf(list), expected);
    QCOMPARE(list.currentRow(), current);
    // Each row is named by its folder and set one level deeper than the one above it;
    // the sub-folders one below the current folder.
    QCOMPARE(list.item(0)->text(), str("/"));
    QCOMPARE(list.item(current)->text(), QFileInfo(d).fileName());
    QCOMPARE(list.item(current + 1)->text(), str("Alpha"));
    // Along the path the depth equals the row number, with / at 0. The sub-folders are siblings
    // and therefore all share the depth current + 1.
    for (int row = 0; row <= current; ++row) QCOMPARE(list.depthAt(row), row);
    for (int row = current + 1; row < list.count(); ++row) QCOMPARE(list.depthAt(row), current + 1);
}

void TestLists::folderListMarksTheOpenFolder_data()
{
    QTest::addColumn<int>("levels"); // folders below the temporary one
    QTest::addColumn<QString>("name"); // the name of each of them
    QTest::newRow("shallow") << 1 << str("Keep");
    // Fourteen levels make more rows and a deeper indent than the small list in the test can show
    // at once, so it has to scroll to bring the open folder into view.
    QTest::newRow("deep, long names") << 14 << str("Older Versions");
}

void TestLists::folderListMarksTheOpenFolder()
{
    QFETCH(int, levels);
    QFETCH(QString, name);
    QTemporaryDir dir;
    QString d = QDir(dir.path()).canonicalPath();
    for (int i = 0; i < levels; ++i) {
        QVERIFY(QDir(d).mkdir(name));
        d += QLatin1Char('/') + name;
    }
    for (const char* sub : {"Alpha", "Beta"}) QVERIFY(QDir(d).mkdir(QLatin1String(sub)));
    DirList list;
    // As narrow as the window lays it out.
    list.resize(130, 216);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    QVERIFY(list.setPath(d));

    const QImage open = list.openFolderPicture().pixmap(16).toImage();
    const QImage closed = list.closedFolderPicture().pixmap(16).toImage();
    // If the two pictures were alike, the comparisons below would pass whichever one a row showed.
    QVERIFY(open != closed);
    const auto picture = [&](int row) { return list.item(row)->icon().pixmap(16).toImage(); };
    // Checks every row against the folder expected to be open. A failing QCOMPARE leaves only this
    // lambda: the test is marked as failed, but the steps after the call still run.
    const auto check = [&](const QString& folder) {
        const int at = list.openFolderRow();
        QCOMPARE(list.folderAt(at), folder);
        // Only the open folder's row is bold, while the open picture is shown from / down to that
        // row and the closed one on the sub-folders below. The tooltip gives the full path, which
        // the narrow list cannot show.
        for (int row = 0; row < list.count(); ++row) {
            QCOMPARE(list.item(row)->font().bold(), row == at);
            QCOMPARE(list.showsOpenPicture(row), row <= at);
            QCOMPARE(picture(row), row <= at ? open : closed);
            QCOMPARE(list.item(row)->toolTip(), list.folderAt(row));
        }
        // The open folder's row is in view, with its picture and the start of its name.
        const QRect shown = list.visualItemRect(list.item(at));
        // The indent counts from the row's left edge, which is negative once the list is scrolled
        // sideways. With the edge at -60 and an indent of 70, the picture starts at 10 and is in
        // view, and the 40 pixels from there must fit too.
        const int indent = list.indentAt(at);
        QVERIFY(indent >= list.depthAt(at) * 2);
        QVERIFY2(shown.top() >= 0 && shown.bottom() <= list.viewport()->height(), qPrintable(folder));
        QVERIFY2(shown.left() + indent >= 0 && shown.left() + indent + 40 <= list.viewport()->width(), qPrintable(folder));
    };
    check(d);

    // A single click selects another row; the open folder stays marked.
    list.setCurrentRow(list.count() - 1);
    check(d);
    // Opened as the user does, and back to the folder above.
    list.openRow(list.count() - 1);
    check(d + str("/Beta"));
    QTest::keyClick(&list, Qt::Key_Backspace);
    check(d);
}

void TestLists::folderListPathForms_data()
{
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("path");
    // The root keeps its slash, as it has no other name; other paths lose a trailing one. The
    // cleaned form is what path() returns, so callers can compare it as plain text.
    QTest::newRow("root") << str("/") << str("/");
    QTest::newRow("root twice") << str("//") << str("/");
    QTest::newRow("trailing slash") << str("/tmp/") << str("/tmp");
    QTest::newRow("dots") << str("/tmp/../tmp/.") << str("/tmp");
}

void TestLists::folderListPathForms()
{
    QFETCH(QString, given);
    QFETCH(QString, path);
    DirList list;
    QVERIFY(list.setPath(given));
    QCOMPARE(list.path(), path);
}

void TestLists::folderListChangeOnlyOnNewPath()
{
    QTemporaryDir dir;
    const QString d = dir.path();
    QVERIFY(QDir(d).mkdir(str("sub")));
    QVERIFY(touch(d + str("/plain")));
    DirList list;
    QSignalSpy changes(&list, &DirList::Change);
    QSignalSpy failures(&list, &DirList::OpenFailed);
    QVERIFY(list.setPath(d));
    QCOMPARE(changes.count(), 1);
    // The trailing slash is cleaned off before the comparison, so this is the same path: the call
    // succeeds and raises no Change.
    QVERIFY(list.setPath(d + str("/")));
    QCOMPARE(changes.count(), 1);
    // A missing folder and a plain file both make setPath() return false, and the list stays on
    // the folder it had.
    QVERIFY(!list.setPath(d + str("/missing")));
    QVERIFY(!list.setPath(d + str("/plain")));
    QCOMPARE(list.path(), d);
    QCOMPARE(changes.count(), 1);
    // The program's own failed opens are the caller's to report.
    QCOMPARE(failures.count(), 0);
    // Setting the same path again reads its sub-folders again.
    QVERIFY(QDir(d).mkdir(str("later")));
    QVERIFY(list.setPath(d));
    QVERIFY(foldersOf(list).contains(d + str("/later")));
    QCOMPARE(changes.count(), 1);
}

void TestLists::folderListOpensOnDoubleClickEnterAndBackspace()
{
    QTemporaryDir dir;
    const QString d = dir.path();
    QVERIFY(QDir(d).mkpath(str("one/two")));
    DirList list;
    list.resize(300, 400);
    QVERIFY(list.setPath(d));
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    // Connected after the first setPath(), so the counts below start at 0 and cover only what the
    // user does.
    QSignalSpy changes(&list, &DirList::Change);

    // Looked up rather than fixed, since the rows above it depend on how deep the temporary folder
    // lies.
    const int one = int(foldersOf(list).indexOf(d + str("/one")));
    QVERIFY(one >= 0);
    // A single click only marks the folder.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.visualItemRect(list.item(one)).center());
    QCOMPARE(list.path(), d);
    QCOMPARE(changes.count(), 0);
    QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, list.visualItemRect(list.item(one)).center());
    QCOMPARE(list.path(), d + str("/one"));
    QCOMPARE(changes.count(), 1);

    list.setFocus();
    list.setCurrentRow(int(foldersOf(list).indexOf(d + str("/one/two"))));
    // Return is the main key and Enter the one on the number pad. Qt reports them as different
    // keys, so both are tried in this test.
    QTest::keyClick(&list, Qt::Key_Return);
    QCOMPARE(list.path(), d + str("/one/two"));
    QCOMPARE(changes.count(), 2);

    // A folder of the path opens too; the current one opens nothing.
    list.setCurrentRow(int(foldersOf(list).indexOf(d)));
    QTest::keyClick(&list, Qt::Key_Enter);
    QCOMPARE(list.path(), d);
    QCOMPARE(changes.count(), 3);
    // After the previous step the current row is the open folder itself, so the key must raise no
    // further Change.
    QTest::keyClick(&list, Qt::Key_Return);
    QCOMPARE(changes.count(), 3);

    QTest::keyClick(&list, Qt::Key_Backspace);
    QCOMPARE(list.path(), QFileInfo(d).path());
    QCOMPARE(changes.count(), 4);
}

void TestLists::folderListRemovedFolderFails()
{
    QTemporaryDir dir;
    const QString d = dir.path();
    QVERIFY(QDir(d).mkdir(str("gone")));
    QVERIFY(QDir(d).mkdir(str("stays")));
    DirList list;
    QVERIFY(list.setPath(d));
    QSignalSpy changes(&list, &DirList::Change);
    QSignalSpy failures(&list, &DirList::OpenFailed);
    // The row is found before the folder is removed from the disk. The list does not know of the
    // removal yet, so opening this row is what a user would do with an outdated list.
    const int gone = int(foldersOf(list).indexOf(d + str("/gone")));
    QVERIFY(gone >= 0);
    QVERIFY(QDir(d + str("/gone")).removeRecursively());
    list.openRow(gone);
    QCOMPARE(list.path(), d);
    QCOMPARE(changes.count(), 0);
    // Unlike a failed setPath(), a failed openRow() is reported by OpenFailed, with the folder's
    // path as its argument. The open folder stays and no Change is raised.
    QCOMPARE(failures.count(), 1);
    QCOMPARE(failures.at(0).at(0).toString(), d + str("/gone"));
    // The list was read again: the removed folder has left it.
    QVERIFY(!foldersOf(list).contains(d + str("/gone")));
    QVERIFY(foldersOf(list).contains(d + str("/stays")));
}

void TestLists::folderListUnreadableFolderFails()
{
    // Root may read and enter folders whatever their mode, so the opens below would succeed.
    if (::geteuid() == 0) QSKIP("permissions do not hold for root");
    QTemporaryDir dir;
    const QString d = dir.path();
    QVERIFY(QDir(d).mkdir(str("closed")));
    QVERIFY(QDir(d).mkdir(str("noentry")));
    QVERIFY(::chmod(QFile::encodeName(d + str("/closed")).constData(), 0) == 0);
    // With 0400 the names in the folder can be read but the folder cannot be entered; with 0
    // neither is possible. Both must count as failing to open, so being able to read the names is
    // not enough.
    QVERIFY(::chmod(QFile::encodeName(d + str("/noentry")).constData(), 0400) == 0);
    DirList list;
    QVERIFY(list.setPath(d));
    QSignalSpy failures(&list, &DirList::OpenFailed);
    list.openRow(int(foldersOf(list).indexOf(d + str("/closed"))));
    list.openRow(int(foldersOf(list).indexOf(d + str("/noentry"))));
    QCOMPARE(failures.count(), 2);
    QCOMPARE(list.path(), d);
    QVERIFY(!DirList::canOpen(d + str("/closed")));
    ::chmod(QFile::encodeName(d + str("/closed")).constData(), 0700);
    ::chmod(QFile::encodeName(d + str("/noentry")).constData(), 0700);
}

void TestLists::driveListVolumes()
{
    DriveList drives;
    QStringList shown;
    for (int i = 0; i < drives.count(); ++i) shown << drives.itemText(i);
    // The root volume must be offered, while the mounts the system keeps for its own use must not
    // appear among the choices.
    QVERIFY(shown.contains(str("/")));
    QVERIFY(!shown.contains(str("/proc")));
    QVERIFY(!shown.contains(str("/sys")));
    QVERIFY(!shown.contains(str("/dev/pts")));
    QCOMPARE(DriveList::volumeOf(str("/")), str("/"));
    // volumeOf() goes by mount point and answers for /proc too, although that volume is not
    // offered in the list.
    QCOMPARE(DriveList::volumeOf(str("/proc/self")), str("/proc"));
}

void TestLists::driveListFollowsFolderWithoutChange()
{
    QTemporaryDir dir;
    DriveList drives;
    QSignalSpy changes(&drives, &DriveList::Change);
    // Following a folder on a volume that is not offered still makes that volume the current
    // drive. The folder is kept as given: /proc/self is a link, and it is not resolved.
    drives.followFolder(str("/proc/self"));
    QCOMPARE(drives.drive(), str("/proc"));
    QCOMPARE(drives.currentFolder(), str("/proc/self"));
    drives.followFolder(dir.path());
    QCOMPARE(drives.drive(), DriveList::volumeOf(dir.path()));
    QCOMPARE(drives.currentFolder(), dir.path());
    QCOMPARE(changes.count(), 0);
    // The program picking another volume is a change; picking the one shown is not.
    drives.setDrive(str("/proc"));
    QCOMPARE(changes.count(), 1);
    // Going back to a volume returns to the folder last followed on it, here /proc/self, and not
    // to its top.
    QCOMPARE(drives.currentFolder(), str("/proc/self"));
    // The path /proc/1 lies on the volume already shown, so it counts as the same drive and raises
    // no second Change.
    drives.setDrive(str("/proc/1"));
    QCOMPARE(changes.count(), 1);
}

// Supplies main() with the application object that widgets need before they are made, and runs the
// slots. A test's name on the command line runs that test alone.
QTEST_MAIN(TestLists)
#include "tst_lists.moc"
