// The member viewer over real archives: which members are shown, the text editor or the
// viewer window, the DOS character set, damaged archives, and the viewer window itself.
#include <QtTest>

#include <QPlainTextEdit>
#include <QScrollBar>

#include "browser/filelist.h"
#include "browser/form2.h"
#include "browser/memberlist.h"
#include "components/cp437.h"
#include "components/diskinfo.h"
#include "components/files.h"
#include "components/widgets/sspanel.h"
#include "shell/form1.h"
#include "shell/outside.h"
#include "state/shared.h"
#include "testsupport.h"

using namespace testsupport;

namespace {

// An archive listed in List1 as the browser leaves it, in a fresh program folder.
struct Scene {
    // Members are destroyed in reverse order, so the form goes first, while the archive's folder
    // and the program folder still exist.
    ProgramFolder program; // first: the window looks for the program's files here
    QTemporaryDir data;
    std::unique_ptr<Form1> form;
    QString archive;
    // The constructor cannot return a result, so makeZip's outcome is kept here. Each test that
    // builds a Scene checks it first, before a bad archive can be mistaken for a viewer failure.
    bool made = false;

    // The archive is written before File1 is pointed at its folder. List1 is emptied before
    // listInto, so its rows come from this archive alone, and curZip is set by hand to the archive
    // those rows belong to.
    explicit Scene(const QList<Member>& members, const QString& name = QStringLiteral("arc.zip"))
    {
        archive = data.path() + QLatin1Char('/') + name;
        made = makeZip(archive, members);
        form = makeForm();
        form->File1->setPath(data.path());
        form->List1->clearEntries();
        form->listInto(archive);
        state::curZip = archive;
    }

    // Only the entry with this text is selected; false when List1 has no such entry.
    bool selectOnly(const QString& entry)
    {
        // Each row is switched on or off in one pass, which also undoes an earlier selection. When
        // no entry matches, the list ends with nothing selected. The comparison respects case, so
        // callers pass the name as List1 shows it, in lower case.
        bool found = false;
        for (int row = 0; row < form->List1->listCount(); ++row) {
            const bool on = form->List1->entry(row) == entry;
            form->List1->setEntrySelected(row, on);
            found = found || on;
        }
        return found;
    }

    // Calls the handler directly, without mouse events. True means that the entry was found and
    // the handler ran; a member that is refused afterwards still gives true.
    bool view(const QString& entry)
    {
        if (!selectOnly(entry)) return false;
        form->List1_DblClick();
        return true;
    }

    // With no name this is the temp folder itself, otherwise the path of a copy in it.
    QString temp(const QString& name = {}) const
    {
        return name.isEmpty() ? program.file(QStringLiteral("temp")) : program.file(QStringLiteral("temp/") + name);
    }
    // Picks the "open" calls out of what was recorded. An empty result does not rule out a message
    // box, so tests that care about messages look at outside::recorded() itself.
    QStringList opened() const
    {
        QStringList paths;
        for (const outside::Call& c : outside::recorded())
            if (c.kind == QLatin1String("open")) paths << c.text;
        return paths;
    }
    // An empty string can mean an empty text or no loaded window; where the difference matters,
    // tests check form2 as well.
    QString shown() const { return form->form2 ? form->form2->Text1->toPlainText() : QString(); }
};

// What the viewer must show for a copy, worked out one byte at a time.
QString byteByByte(const QByteArray& bytes)
{
    // Decoding the 256 byte values in one go gives a table in which position b holds the character
    // for byte b. This relies on decode giving one QChar per byte. For instance 0xC9 is looked up
    // at position 201, which is ╔.
    QByteArray every;
    for (int b = 0; b < 256; ++b) every.append(char(b));
    const QString glyphs = cp437::decode(every);
    QString text;
    for (const char c : bytes) {
        // Line ends are handled before the table lookup: LF breaks the line and CR vanishes, so
        // "two\r\nthree" becomes "two\nthree". The quint8 cast matters where char is signed, since
        // 0xC9 would otherwise index at -55.
        if (c == '\n') text += QLatin1Char('\n');
        else if (c != '\r') text += glyphs.at(quint8(c));
    }
    return text;
}

// The first line end decides: true for the text editor, false for the viewer window.
bool crComesFirst(const QByteArray& bytes)
{
    // "dos\r\n" meets the CR at index 3 and gives true. "one\ntwo\r\n" meets the LF first and
    // gives false, whatever follows. Bytes without a line end, or no bytes, also give false.
    for (const char c : bytes) {
        if (c == '\r') return true;
        if (c == '\n') return false;
    }
    return false;
}

// Form2 has WA_DeleteOnClose, so close() only schedules the deletion. A test function does not
// return to the event loop in between, so the pending deletion is delivered here and form2 is null
// straight afterwards.
void closeForm2(Form1& form)
{
    if (form.form2) form.form2->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data supplies the rows for the
// test of the same name, which runs once per row. Most tests build a Scene, double-click an entry,
// then compare the window, the copy in temp and the recorded outside calls. The state and outside
// namespaces are reached without an object, so the checks count on a fresh Scene starting with
// nothing recorded. The last tests build a Form2 directly and call state::resetAll() first.
class TestViewer : public QObject {
    Q_OBJECT
private slots:
    void kindTest_data();
    void kindTest();
    void crLfCopyGoesToTheEditor();
    void viewAfterTheEditorKeepsItsCaption();
    void largeMemberRefused_data();
    void largeMemberRefused();
    void editorLeavesALoadedViewerAlone();
    void editorGetsUtf8_data();
    void editorGetsUtf8();
    void viewerText_data();
    void viewerText();
    void dosArtShownAsBoxAndShadeCharacters();
    void firstSelectedEntryOnlyAndHeldSlot();
    void secondViewKeepsCaption();
    void closedViewerLoadsAgainWithNewCaption();
    void tempFolderCreated();
    void realDoubleClickShowsMember();
    void damagedArchive_data();
    void damagedArchive();
    void folderPartStaysInsideTemp();
    void missingCopyShownEmpty_data();
    void missingCopyShownEmpty();
    void scanAcrossBlocks_data();
    void scanAcrossBlocks();
    void largeCopyYieldsAndRefusesSecondView();
    void largeCopyShownLikeByteByByte();
    void viewerWindowAsDesigned();
    void resizeArithmetic_data();
    void resizeArithmetic();
    void resizeFollowsWindow();
    void doubleClickTogglesMaximized();
};

// The refused rows are near misses: "readme" and "theme" lack the dot of ".me", and
// "notes.txt.bak" has ".txt" in the middle instead of at the end.
void TestViewer::kindTest_data()
{
    QTest::addColumn<QString>("member");
    QTest::addColumn<bool>("shown");
    QTest::newRow("read.me") << "read.me" << true;
    QTest::newRow("file_id.diz") << "file_id.diz" << true;
    QTest::newRow("info.nfo") << "info.nfo" << true;
    QTest::newRow("capitals NOTES.TXT") << "NOTES.TXT" << true;
    QTest::newRow("readme without dot") << "readme" << false;
    QTest::newRow("info.doc") << "info.doc" << false;
    QTest::newRow("notes.txt.bak") << "notes.txt.bak" << false;
    QTest::newRow("theme (me without dot)") << "theme" << false;
}

void TestViewer::kindTest()
{
    QFETCH(QString, member);
    QFETCH(bool, shown);
    // Bare line feeds keep the accepted members on the way to the viewer window; a CR would send
    // them to the editor and form2 would stay hidden.
    Scene s({{member, QByteArray("first line\nsecond line\n")}});
    QVERIFY(s.made);
    // List1 shows names in lower case, so NOTES.TXT is selected, captioned and stored as
    // notes.txt.
    const QString entry = member.toLower();
    QVERIFY(s.selectOnly(entry));
    // A busy pointer beforehand shows that a refused member leaves the pointer alone.
    s.form->setPointerBusy(true);
    s.form->List1_DblClick();

    // Slot 1 is filled from the selection before the name is judged, so it holds refused members
    // too.
    QCOMPARE(state::selectedMembers.at(1), entry);
    if (shown) {
        QVERIFY(s.form->form2);
        QVERIFY(s.form->form2->isVisible());
        QCOMPARE(s.shown(), str("first line\nsecond line\n"));
        QCOMPARE(s.form->form2->windowTitle(), entry);
        QCOMPARE(state::viewMember, entry);
        QVERIFY(!s.form->isPointerBusy());
    } else {
        // A refused member stops early: no window is loaded, viewMember stays empty, nothing is
        // extracted and nothing is opened or said.
        QVERIFY(!s.form->form2);
        QVERIFY(s.form->isPointerBusy());
        QVERIFY(state::viewMember.isEmpty());
        QVERIFY(!QFileInfo::exists(s.temp(entry)));
        QVERIFY(outside::recorded().isEmpty());
    }
}

void TestViewer::crLfCopyGoesToTheEditor()
{
    const QByteArray dos("line one\r\nline two\r\n");
    Scene s({{QStringLiteral("dos.txt"), dos}});
    QVERIFY(s.made);
    QVERIFY(s.view(QStringLiteral("dos.txt")));
    QCOMPARE(s.opened(), QStringList{s.temp(QStringLiteral("dos.txt"))});
    // Plain ASCII reads the same in code page 437 and UTF-8, so the copy handed to the editor
    // equals the member byte for byte.
    QCOMPARE(readBytes(s.temp(QStringLiteral("dos.txt"))), dos);
    // The editor's road loads the viewer window without showing it: it keeps the caption
    // of this member for the views that follow while it stays loaded.
    QVERIFY(s.form->form2);
    QVERIFY(!s.form->form2->isVisible());
    QCOMPARE(s.form->form2->windowTitle(), str("dos.txt"));
    QVERIFY(!s.form->form2->isPointerBusy());
    QVERIFY(!s.form->isPointerBusy());
}

void TestViewer::viewAfterTheEditorKeepsItsCaption()
{
    // dos.txt meets a CR first, so Form2 is loaded hidden with that caption. unix.nfo meets an LF
    // first, so the same window is shown with new text, but the caption was settled at loading.
    Scene s({{QStringLiteral("dos.txt"), QByteArray("dos\r\n")}, {QStringLiteral("unix.nfo"), QByteArray("unix\n")}});
    QVERIFY(s.made);
    QVERIFY(s.view(QStringLiteral("dos.txt")));
    QVERIFY(s.view(QStringLiteral("unix.nfo")));
    QVERIFY(s.form->form2->isVisible());
    QCOMPARE(s.shown(), str("unix\n"));
    QCOMPARE(s.form->form2->windowTitle(), str("dos.txt"));
}

void TestViewer::editorLeavesALoadedViewerAlone()
{
    Scene s({{QStringLiteral("a.nfo"), QByteArray("unix\ntext\n")}, {QStringLiteral("b.txt"), QByteArray("dos\r\n")}});
    QVERIFY(s.made);
    QVERIFY(s.view(QStringLiteral("a.nfo")));
    QVERIFY(s.form->form2);
    // Set by hand so that the last check means something: the editor's road must clear the
    // viewer's busy pointer even though it leaves the text and caption alone.
    s.form->form2->setPointerBusy(true);
    QVERIFY(s.view(QStringLiteral("b.txt")));
    QCOMPARE(s.opened(), QStringList{s.temp(QStringLiteral("b.txt"))});
    QCOMPARE(s.shown(), str("unix\ntext\n"));
    QCOMPARE(s.form->form2->windowTitle(), str("a.nfo"));
    QVERIFY(!s.form->form2->isPointerBusy());
}

void TestViewer::editorGetsUtf8_data()
{
    QTest::addColumn<QByteArray>("member");
    QTest::addColumn<QByteArray>("given");
    // The literal is split around "Caf\x82" because a hex escape takes in as many hex digits as
    // follow it: "\xBACaf" would read C, a and f as part of the escape.
    QTest::newRow("code page 437 art") << QByteArray("\xC9\xCD\xCD\xBB\r\n\xBA" "Caf\x82" "\xBA\r\n\xC8\xCD\xCD\xBC\r\n\xB0\xB1\xB2\xDB\r\n")
                                       << str("╔══╗\r\n║Café║\r\n╚══╝\r\n░▒▓█\r\n").toUtf8();
    // The first line end is CR LF, which chooses the editor. From there line ends pass through
    // unchanged, so the later lone LF and lone CR must survive the conversion.
    QTest::newRow("code page 437, lone CR and LF kept") << QByteArray("\xDA\xC4\xBF\r\n\xB3 \xB3\n\xC0\xC4\xD9\r")
                                                        << str("┌─┐\r\n│ │\n└─┘\r").toUtf8();
    // Bytes that already form UTF-8 must come out as they went in; decoding them again as code
    // page 437 would turn each box character into three others.
    QTest::newRow("UTF-8 text") << str("╔══╗\r\n║Café║\r\n╚══╝\r\n").toUtf8() << str("╔══╗\r\n║Café║\r\n╚══╝\r\n").toUtf8();
    // The copy is read a mebibyte at a time: a character may begin in one block and end in the next.
    const QByteArray across = QByteArray("dos\r\n").leftJustified(1024 * 1024 - 1, 'a') + str("╔══╗\r\n").toUtf8();
    // The padding stops at 1048575 bytes, so the first of the three UTF-8 bytes of ╔ is the last
    // byte of the first mebibyte and the other two open the second. Judging each block alone would
    // take this for broken UTF-8.
    QTest::newRow("UTF-8 text, a character across blocks") << across << across;
    // Five bytes repeated 600000 times make 3000000 bytes, so the copy reaches into a third
    // mebibyte. Each line grows from 5 to 11 bytes, as a box character takes three bytes in UTF-8.
    QTest::newRow("code page 437 over several blocks") << QByteArray("\xC9\xCD\xBB\r\n").repeated(600 * 1000)
                                                       << str("╔═╗\r\n").toUtf8().repeated(600 * 1000);
}

void TestViewer::editorGetsUtf8()
{
    QFETCH(QByteArray, member);
    QFETCH(QByteArray, given);
    Scene s({{QStringLiteral("art.nfo"), member}});
    QVERIFY(s.made);
    QVERIFY(s.view(QStringLiteral("art.nfo")));
    // The file the editor is given is the copy in temp, and the conversion happens in that copy.
    const QStringList opened = s.opened();
    QCOMPARE(opened, QStringList{s.temp(QStringLiteral("art.nfo"))});
    QCOMPARE(readBytes(opened.first()), given);
    QVERIFY(!s.form->form2->isVisible());
    // The archive keeps its member as it was.
    QCOMPARE(zipMember(s.archive, QStringLiteral("art.nfo")), member);
}

// No row has a CR before its first LF, so each one belongs to the viewer window, including those
// with no line end.
void TestViewer::viewerText_data()
{
    QTest::addColumn<QByteArray>("copy");
    QTest::addColumn<QString>("text");
    QTest::newRow("bare line feeds") << QByteArray("one\ntwo\nthree") << str("one\ntwo\nthree");
    QTest::newRow("single line, no line end") << QByteArray("just one line") << str("just one line");
    QTest::newRow("lone CR after an LF runs together") << QByteArray("one\ntwo\rthree\nfour") << str("one\ntwothree\nfour");
    QTest::newRow("CR LF after an LF drops the CR") << QByteArray("one\ntwo\r\nthree") << str("one\ntwo\nthree");
    QTest::newRow("empty copy") << QByteArray() << QString();
    QTest::newRow("blank lines kept") << QByteArray("\n\nx\n\n") << str("\n\nx\n\n");
    QTest::newRow("tab stays") << QByteArray("a\tb\n") << str("a\tb\n");
    // The literal is split so that the letters b, c and d are not read as further hex digits of
    // the escapes before them. Form feed, 0x0C, must appear as ♀ and not start a new line or page.
    QTest::newRow("control bytes do not break the line") << QByteArray("a\x01" "b\x0c" "c\x1b" "d\n") << str("a☺b♀c←d\n");
}

void TestViewer::viewerText()
{
    QFETCH(QByteArray, copy);
    QFETCH(QString, text);
    Scene s({{QStringLiteral("view.nfo"), copy}});
    QVERIFY(s.made);
    // A value other than zero, so that the later check for 0 shows the view has reset the gauge.
    s.form->SSPanel2->setFloodPercent(55);
    QVERIFY(s.view(QStringLiteral("view.nfo")));
    QVERIFY(s.form->form2);
    QVERIFY(s.form->form2->isVisible());
    QCOMPARE(s.shown(), text);
    // The editor's blocks are its lines, one more than the line feeds: "\n\nx\n\n" has four and
    // gives 5 blocks, and an empty text gives 1. A character that the editor treated as a line
    // break would raise the count.
    QCOMPARE(s.form->form2->Text1->blockCount(), int(text.count(QLatin1Char('\n'))) + 1);
    QVERIFY(s.opened().isEmpty());
    QVERIFY(!s.form->isPointerBusy());
    QVERIFY(!s.form->form2->isPointerBusy());
    QCOMPARE(s.form->SSPanel2->floodPercent(), short(0));
    // The copy stays in temp for later.
    QCOMPARE(readBytes(s.temp(QStringLiteral("view.nfo"))), copy);
}

void TestViewer::dosArtShownAsBoxAndShadeCharacters()
{
    QByteArray art;
    // The 44 bytes from 0xB0 to 0xDB in order, so one wrong or shifted character in the decoding
    // shows up against the expected row.
    for (int b = 0xB0; b <= 0xDB; ++b) art.append(char(b));
    art.append('\n');
    // "AB" stands in a literal of its own because A and B are hex digits and would otherwise
    // extend the \xBA escape.
    art.append("\xC9\xCD\xCD\xBB\n\xBA" "AB" "\xBA\n\xC8\xCD\xCD\xBC\n");
    Scene s({{QStringLiteral("art.nfo"), art}});
    QVERIFY(s.made);
    QVERIFY(s.view(QStringLiteral("art.nfo")));
    QCOMPARE(s.shown(), str("░▒▓│┤╡╢╖╕╣║╗╝╜╛┐└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█\n"
                            "╔══╗\n║AB║\n╚══╝\n"));
    // The font draws them: box, shade and block characters are in it.
    const QFontMetrics metrics(s.form->form2->Text1->font());
    for (const char32_t c : {U'╔', U'═', U'░', U'▓', U'█', U'│'}) QVERIFY(metrics.inFontUcs4(c));
}

void TestViewer::firstSelectedEntryOnlyAndHeldSlot()
{
    Scene s({{QStringLiteral("c.txt"), QByteArray("C\n")},
             {QStringLiteral("a.txt"), QByteArray("A\n")},
             {QStringLiteral("b.txt"), QByteArray("B\n")}});
    QVERIFY(s.made);
    QCOMPARE(s.form->List1->listCount(), 3);
    // Rows 1 and 2 are selected together. The archive was written as c, a, b, but the list is
    // expected as a, b, c, so the first selected row is b.txt and c.txt must not even be
    // extracted.
    for (int row = 0; row < 3; ++row) s.form->List1->setEntrySelected(row, row >= 1);
    s.form->List1_DblClick();
    QCOMPARE(state::viewMember, str("b.txt"));
    QCOMPARE(s.shown(), str("B\n"));
    QVERIFY(!QFileInfo::exists(s.temp(QStringLiteral("c.txt"))));

    // Nothing selected: slot 1 still names b.txt, which is viewed again from a fresh copy.
    for (int row = 0; row < 3; ++row) s.form->List1->setEntrySelected(row, false);
    // The stale text makes the two cases differ: reusing the copy in temp would show "stale",
    // extracting again shows "B".
    QVERIFY(writeBytes(s.temp(QStringLiteral("b.txt")), QByteArray("stale\n")));
    s.form->List1_DblClick();
    QCOMPARE(state::selectedMembers.at(1), str("b.txt"));
    QCOMPARE(s.shown(), str("B\n"));
}

void TestViewer::secondViewKeepsCaption()
{
    Scene s({{QStringLiteral("first.nfo"), QByteArray("first\n")}, {QStringLiteral("second.diz"), QByteArray("second\n")}});
    QVERIFY(s.made);
    QVERIFY(s.view(QStringLiteral("first.nfo")));
    QPointer<Form2> window = s.form->form2;
    QVERIFY(window);
    QCOMPARE(window->windowTitle(), str("first.nfo"));
    QVERIFY(s.view(QStringLiteral("second.diz")));
    // The same window object serves both views, which is why the caption of the first member
    // remains while text and viewMember move on to the second.
    QCOMPARE(s.form->form2, window);
    QCOMPARE(window->windowTitle(), str("first.nfo"));
    QCOMPARE(state::viewMember, str("second.diz"));
    QCOMPARE(s.shown(), str("second\n"));
}

void TestViewer::closedViewerLoadsAgainWithNewCaption()
{
    Scene s({{QStringLiteral("first.nfo"), QByteArray("first\n")}, {QStringLiteral("second.diz"), QByteArray("second\n")}});
    QVERIFY(s.made);
    QVERIFY(s.view(QStringLiteral("first.nfo")));
    QVERIFY(s.form->form2);
    closeForm2(*s.form);
    QVERIFY(!s.form->form2);
    // Closing destroyed the window, so this view has to create a new Form2, which takes its
    // caption from the member viewed now.
    QVERIFY(s.view(QStringLiteral("second.diz")));
    QVERIFY(s.form->form2);
    QCOMPARE(s.form->form2->windowTitle(), str("second.diz"));
    QCOMPARE(s.shown(), str("second\n"));
}

void TestViewer::tempFolderCreated()
{
    Scene s({{QStringLiteral("a.txt"), QByteArray("A\n")}});
    QVERIFY(s.made);
    // Makes sure that the folder found afterwards was created by the view and not by the setup.
    QVERIFY(!QFileInfo::exists(s.temp()));
    QVERIFY(s.view(QStringLiteral("a.txt")));
    QVERIFY(QFileInfo(s.temp()).isDir());
    QCOMPARE(s.shown(), str("A\n"));
}

void TestViewer::realDoubleClickShowsMember()
{
    Scene s({{QStringLiteral("a.txt"), QByteArray("alpha\n")}, {QStringLiteral("b.nfo"), QByteArray("beta\n")}});
    QVERIFY(s.made);
    // The list must be laid out on screen before visualRect gives a usable position for the mouse.
    s.form->show();
    QVERIFY(QTest::qWaitForWindowExposed(s.form.get()));
    QCOMPARE(s.form->List1->entry(1), str("b.nfo"));
    const QPoint at = s.form->List1->visualRect(s.form->List1->model()->index(1, 0)).center();
    // Mouse events are sent to the viewport, the child widget that receives them in an item view.
    // The single click selects the row, so the double-click's handler finds b.nfo selected.
    QTest::mouseClick(s.form->List1->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(s.form->List1->viewport(), Qt::LeftButton, {}, at);
    QVERIFY(s.form->form2);
    QCOMPARE(s.form->form2->windowTitle(), str("b.nfo"));
    QCOMPARE(s.shown(), str("beta\n"));
}

// The kind of volume decides the outcome: on a writable one the damaged file is renamed to .bad,
// on a read-only one it is reported and left in place.
void TestViewer::damagedArchive_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("renamed");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<int>("doubleClicks");
    QTest::newRow("writable volume") << int(DiskInfo::kWritable) << true << QString() << 1;
    QTest::newRow("read-only volume") << int(DiskInfo::kReadOnly) << false << QString() << 1;
    // The archive stays where it is: the second view reads it again by the same real path.
    QTest::newRow("read-only volume, capitalised folder, twice") << int(DiskInfo::kReadOnly) << false
                                                                 << str("Upper/Case") << 2;
}

void TestViewer::damagedArchive()
{
    QFETCH(int, kind);
    QFETCH(bool, renamed);
    QFETCH(QString, folder);
    QFETCH(int, doubleClicks);
    // A Scene would write a valid archive and list it, so this test puts its parts together by
    // hand. The program folder again comes before the form.
    ProgramFolder program;
    QTemporaryDir data;
    const QString dir = folder.isEmpty() ? data.path() : data.path() + QLatin1Char('/') + folder;
    QVERIFY(QDir().mkpath(dir));
    // Capitals in the name: the file is renamed, and shown, by its real name.
    const QString archive = dir + QStringLiteral("/Damaged.ZIP");
    const QString bad = archive + QStringLiteral(".bad");
    const QByteArray junk("this is no zip archive at all, only junk bytes");
    const QByteArray older("an older bad archive");
    QVERIFY(writeBytes(archive, junk));
    QVERIFY(writeBytes(bad, older));
    // A leftover .bad file that is itself read-only must not stop the rename on a writable volume;
    // on a read-only one it must keep its old content.
    QVERIFY(QFile::setPermissions(bad, QFileDevice::ReadOwner));
    QVERIFY(makeZip(dir + QStringLiteral("/good.zip"), {{QStringLiteral("a.txt"), QByteArray("A")}}));
    // Only the reported kind is overridden. The folder itself can still be written to, so an
    // attempted rename in the read-only rows would succeed and be noticed. kind is captured by
    // value, so the function carries its own copy.
    DiskInfo::setKindOverride([kind](const QString&) { return kind; });

    auto form = makeForm();
    form->File1->setPath(dir);
    // Damaged.ZIP and good.zip are listed, the .bad file is not.
    QCOMPARE(form->File1->listCount(), 2);
    // The member was listed before; nothing is selected now, so slot 1 names it.
    state::selectedMembers.set(1, QStringLiteral("FILE_ID.DIZ"));
    state::curZip = archive;
    for (int view = 0; view < doubleClicks; ++view) {
        // Set again before each view, so the later zero comes from the last double-click and not
        // just from the first.
        form->SSPanel2->setFloodPercent(40);
        form->List1_DblClick();
    }

    // The slot holds the name in capitals; the view puts it in lower case.
    QCOMPARE(state::viewMember, str("file_id.diz"));
    // One message box for each double-click and nothing else recorded, so the editor was not
    // opened either.
    QCOMPARE(outside::recorded().size(), doubleClicks);
    for (const outside::Call& box : outside::recorded()) {
        QCOMPARE(box.kind, str("message"));
        QCOMPARE(box.text, QStringLiteral("CRC error in - ") + archive);
        QCOMPARE(box.title, str("Prunel error"));
        QCOMPARE(box.icon, outside::Icon::Error);
    }
    // Nothing was extracted from a path that is not the archive's.
    QVERIFY(!QFileInfo::exists(program.file(QStringLiteral("temp/file_id.diz"))));
    QCOMPARE(form->SSPanel1->displayStyle(), 7);
    QCOMPARE(form->SSPanel1->caption(), str("file_id.diz"));
    QCOMPARE(form->SSPanel2->floodPercent(), short(0));
    QVERIFY(!form->isPointerBusy());
    // Holds in the renamed row as well, where the file no longer exists under this path.
    QCOMPARE(state::curZip, archive);
    // Form2 was loaded to clear its text, but not shown.
    QVERIFY(form->form2);
    QVERIFY(!form->form2->isVisible());
    // A new Form2 starts with the text "Text1", so an empty box shows that it was really cleared.
    QCOMPARE(form->form2->Text1->toPlainText(), QString());

    // File1 has to reflect the outcome without being refreshed by the test: after the rename only
    // good.zip remains, otherwise both archives do.
    QStringList listed;
    for (int row = 0; row < form->File1->listCount(); ++row) listed << form->File1->entry(row);
    if (renamed) {
        QVERIFY(!QFileInfo::exists(archive));
        QCOMPARE(readBytes(bad), junk);
        QCOMPARE(listed, QStringList{str("good.zip")});
    } else {
        QCOMPARE(readBytes(archive), junk);
        QCOMPARE(readBytes(bad), older);
        QCOMPARE(listed.size(), 2);
        QVERIFY(listed.contains(str("Damaged.ZIP")));
    }
}

void TestViewer::folderPartStaysInsideTemp()
{
    // The entries keep their folder part in List1, but the copy takes only the last part of the
    // name: "../evil.txt" becomes temp/evil.txt and "sub/deep/inner.nfo" becomes temp/inner.nfo.
    Scene s({{QStringLiteral("../evil.txt"), QByteArray("from the archive\n")},
             {QStringLiteral("sub/deep/inner.nfo"), QByteArray("inner\n")}});
    QVERIFY(s.made);
    // A file just outside temp: reading "temp/../evil.txt" would show it.
    const QString outsideTemp = s.program.file(QStringLiteral("evil.txt"));
    QVERIFY(writeBytes(outsideTemp, QByteArray("OUTSIDE\n")));

    QVERIFY(s.view(QStringLiteral("../evil.txt")));
    QCOMPARE(s.shown(), str("from the archive\n"));
    QCOMPARE(readBytes(s.temp(QStringLiteral("evil.txt"))), QByteArray("from the archive\n"));
    QCOMPARE(readBytes(outsideTemp), QByteArray("OUTSIDE\n"));

    QVERIFY(s.view(QStringLiteral("sub/deep/inner.nfo")));
    QCOMPARE(s.shown(), str("inner\n"));
    QVERIFY(QFileInfo::exists(s.temp(QStringLiteral("inner.nfo"))));
    QVERIFY(!QFileInfo::exists(s.temp(QStringLiteral("sub"))));
    // Looks at the whole program folder: besides temp it holds just the evil.txt that the test
    // wrote. The right side is in parentheses because the macro would otherwise split it at the
    // comma inside the braces.
    QCOMPARE(QDir(s.program.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             (QStringList{str("evil.txt"), str("temp")}));
}

void TestViewer::missingCopyShownEmpty_data()
{
    QTest::addColumn<bool>("leftOver");
    QTest::newRow("no copy from before") << false;
    QTest::newRow("a copy from before") << true;
}

void TestViewer::missingCopyShownEmpty()
{
    QFETCH(bool, leftOver);
    Scene s({{QStringLiteral("keep.txt"), QByteArray("keep\n")}, {QStringLiteral("gone.txt"), QByteArray("gone\n")}});
    QVERIFY(s.made);
    // This first view fills the window, so an empty text later proves that the old text was
    // replaced and not merely never set.
    QVERIFY(s.view(QStringLiteral("keep.txt")));
    QCOMPARE(s.shown(), str("keep\n"));
    // The archive changed after it was listed: gone.txt is in List1 but no longer in the archive.
    QVERIFY(makeZip(s.archive, {{QStringLiteral("keep.txt"), QByteArray("keep\n")}}));
    // With a copy from an earlier view in temp, a member that cannot be extracted is shown from
    // that copy.
    if (leftOver) QVERIFY(writeBytes(s.temp(QStringLiteral("gone.txt")), QByteArray("from before\n")));

    QVERIFY(s.view(QStringLiteral("gone.txt")));
    QVERIFY(s.form->form2->isVisible());
    QCOMPARE(s.shown(), leftOver ? str("from before\n") : QString());
    // The failed extraction neither removes an existing copy nor leaves an empty file behind.
    QCOMPARE(QFileInfo::exists(s.temp(QStringLiteral("gone.txt"))), leftOver);
    QVERIFY(!s.form->isPointerBusy());
    // A member missing from a readable archive passes without a message, unlike a damaged archive,
    // which is reported.
    QVERIFY(outside::recorded().isEmpty());
}

void TestViewer::scanAcrossBlocks_data()
{
    QTest::addColumn<QByteArray>("copy");
    constexpr int kBlock = 64 * 1024;
    // The positions sit on and beside the edges of 64 KiB blocks: 65535 is the last byte of the
    // first block and 65536 the first byte of the second. The later ones make a scan pass through
    // three full blocks before it finds a line end.
    const QList<int> places{0, 1, kBlock - 1, kBlock, kBlock + 1, 3 * kBlock, 3 * kBlock + 7};
    for (const int at : places) {
        for (const char end : {'\r', '\n'}) {
            // The filler is a byte above 0x7F, so the scan also has to pass over values that are
            // negative where char is signed.
            QByteArray copy(at, '\xB1');
            copy.append(end);
            // What follows the first line end must not change the decision.
            copy.append(end == '\r' ? "\nnext\nline\n" : "\r\nnext\r\nline\r\n");
            // In the row "CR at 65535" the CR closes one block and its LF opens the next, so the
            // decision must come from the CR alone.
            QTest::addRow("%s at %d", end == '\r' ? "CR" : "LF", at) << copy;
        }
    }
    // With no line end the scan has to reach the end of the copy, here three bytes into a fifth
    // block, and then choose the viewer. The next row ends exactly on a block's edge.
    QTest::newRow("no line end over four blocks") << QByteArray(4 * kBlock + 3, '\xDB');
    QTest::newRow("no line end, exactly one block") << QByteArray(kBlock, 'x');
}

void TestViewer::scanAcrossBlocks()
{
    QFETCH(QByteArray, copy);
    Scene s({{QStringLiteral("blocks.txt"), copy}});
    QVERIFY(s.made);
    QVERIFY(s.view(QStringLiteral("blocks.txt")));
    // The expected road is worked out separately by crComesFirst, and the viewer's text by
    // byteByByte, so block handling is compared with code that knows no blocks.
    if (crComesFirst(copy)) {
        QCOMPARE(s.opened(), QStringList{s.temp(QStringLiteral("blocks.txt"))});
        QVERIFY(!s.form->form2->isVisible());
    } else {
        QVERIFY(s.opened().isEmpty());
        QVERIFY(s.form->form2);
        QCOMPARE(s.shown(), byteByByte(copy));
    }
}

void TestViewer::largeCopyYieldsAndRefusesSecondView()
{
    // The largest member the viewer takes, without a line end until the very last bytes.
    constexpr int kSize = Form1::kLargestViewed;
    // The CR lands at index kSize - 2, so the scan goes through nearly the whole copy before it
    // can decide, which gives it time to yield.
    QByteArray big(kSize - 2, 'x');
    big.append("\r\n");
    Scene s({{QStringLiteral("big.txt"), big}, {QStringLiteral("small.txt"), QByteArray("small\n")}});
    QVERIFY(s.made);
    QVERIFY(s.selectOnly(QStringLiteral("big.txt")));

    // A second double-click arrives while the scan yields: it must be refused.
    bool secondRan = false;
    QString memberDuringSecond;
    // A queued call runs only when events are processed. It is posted before the double-click
    // below, so it can run only from inside that double-click; if the scan did not yield,
    // secondRan would still be false at the check.
    QMetaObject::invokeMethod(
        s.form.get(),
        [&] {
            secondRan = true;
            s.selectOnly(QStringLiteral("small.txt"));
            s.form->List1_DblClick();
            // Read at once, inside the callback: an accepted second view would have put small.txt
            // here while the first was still running.
            memberDuringSecond = state::viewMember;
        },
        Qt::QueuedConnection);
    s.form->List1_DblClick();

    QVERIFY(secondRan);
    QCOMPARE(memberDuringSecond, str("big.txt"));
    // The selection moved to small.txt during the scan, yet the first view must finish with
    // big.txt.
    QCOMPARE(s.opened(), QStringList{s.temp(QStringLiteral("big.txt"))});
    QVERIFY(!QFileInfo::exists(s.temp(QStringLiteral("small.txt"))));
    QVERIFY(!s.form->form2->isVisible());

    // Once the scan is over, the next double-click is served again.
    QVERIFY(s.view(QStringLiteral("small.txt")));
    QCOMPARE(state::viewMember, str("small.txt"));
    QCOMPARE(s.shown(), str("small\n"));
}

void TestViewer::largeMemberRefused_data()
{
    QTest::addColumn<QByteArray>("member");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("refused");
    const QByteArray art(Form1::kLargestViewed, 'x');
    // The limit itself is still accepted; the next row adds a single byte and is refused.
    QTest::newRow("at the limit, for the viewer") << art << str("art.nfo") << false;
    QTest::newRow("one byte over, for the viewer") << QByteArray(art).append('\n') << str("art.nfo") << true;
    // The limit is Form2's: the editor takes CR LF text of any size.
    QTest::newRow("one byte over, for the editor") << QByteArray("dos\r\n").append(art).left(Form1::kLargestViewed + 1)
                                                   << str("dos.txt") << false;
    // Five bytes repeated a million times, 5000000 bytes in all.
    QTest::newRow("5 MB, for the editor") << QByteArray("dos\r\n").repeated(1000 * 1000) << str("DOS.TXT") << false;
    QTest::newRow("far over, name in capitals") << QByteArray(3 * Form1::kLargestViewed, '\n') << str("BIG.TXT") << true;
}

void TestViewer::largeMemberRefused()
{
    QFETCH(QByteArray, member);
    QFETCH(QString, name);
    QFETCH(bool, refused);
    Scene s({{name, member}, {str("small.nfo"), QByteArray("small\n")}});
    QVERIFY(s.made);
    QVERIFY(s.view(name.toLower()));
    // In these rows a CR anywhere means that it comes first, because the members with a CR begin
    // with "dos\r\n". They are expected at the editor unchanged, with the one recorded call being
    // the opening.
    if (!refused && member.indexOf('\r') >= 0) {
        QCOMPARE(s.opened(), QStringList{s.temp(name.toLower())});
        QCOMPARE(readBytes(s.temp(name.toLower())), member);
        QVERIFY(outside::recorded().size() == 1);
        return;
    }
    if (!refused) {
        QVERIFY(s.form->form2 && s.form->form2->isVisible());
        // The one row that gets here has no line end and only 'x', so each byte gives one
        // character and equal sizes show that nothing was cut off.
        QCOMPARE(s.shown().size(), member.size());
        return;
    }
    // Said with the member's name and size, and nothing of it kept.
    QCOMPARE(outside::recorded().size(), 1);
    const outside::Call& box = outside::recorded().first();
    QCOMPARE(box.kind, str("message"));
    QVERIFY2(box.text.contains(name.toLower()) && box.text.contains(QString::number(member.size()))
                 && box.text.contains(QString::number(Form1::kLargestViewed)),
             qPrintable(box.text));
    QVERIFY(!QFileInfo::exists(s.temp(name.toLower())));
    // The refusal comes before Form2 is loaded, in contrast to a damaged archive, which loads it
    // hidden.
    QVERIFY(!s.form->form2);
    QVERIFY(!s.form->isPointerBusy());
    // The next member is viewed as usual.
    QVERIFY(s.view(str("small.nfo")));
    QCOMPARE(s.shown(), str("small\n"));
}

void TestViewer::largeCopyShownLikeByteByByte()
{
    // The largest member the viewer takes: art whose first line end lies well past the first blocks.
    constexpr int kSize = Form1::kLargestViewed;
    constexpr int kFirstLine = 300 * 1000;
    QByteArray big;
    big.reserve(kSize);
    // Runs through the 44 bytes 0xB0 to 0xDB again and again. With 300000 of them, the first line
    // end lies in the fifth block of 64 KiB.
    for (int i = 0; i < kFirstLine; ++i) big.append(char(0xB0 + i % 44));
    big.append('\n');
    // These lines end in CR LF, but the bare LF above came first and has already chosen the
    // viewer, which drops the CRs. Each line is 19 bytes, and lines are added while a whole one
    // still fits within kSize.
    const QByteArray line("\xBA \xB0\xB1\xB2\xDB art line \x01\r\n");
    while (big.size() + line.size() <= kSize) big.append(line);
    Scene s({{QStringLiteral("big.nfo"), big}});
    QVERIFY(s.made);
    QVERIFY(s.view(QStringLiteral("big.nfo")));
    QVERIFY(s.opened().isEmpty());
    QCOMPARE(s.shown(), byteByByte(big));
}

void TestViewer::viewerWindowAsDesigned()
{
    ProgramFolder program;
    state::resetAll();
    // Must be set before the window is built, because the caption is taken from viewMember at that
    // moment.
    state::viewMember = QStringLiteral("caption.nfo");
    Form2 window;
    QCOMPARE(window.objectName(), str("Form2"));
    QCOMPARE(window.windowTitle(), str("caption.nfo"));
    QVERIFY(window.isWindow());
    QVERIFY(!window.parentWidget());
    QVERIFY(window.testAttribute(Qt::WA_DeleteOnClose));
    QCOMPARE(window.size(), QSize(twips(9825), twips(5730)));
    QPlainTextEdit* text = window.findChild<QPlainTextEdit*>(QStringLiteral("Text1"));
    QCOMPARE(text, window.Text1);
    QCOMPARE(text->pos(), QPoint(twips(0), twips(15)));
    // The text a new window starts with, before a view replaces it.
    QCOMPARE(text->toPlainText(), str("Text1"));
    QVERIFY(text->isReadOnly());
    QVERIFY(text->textInteractionFlags() & Qt::TextSelectableByMouse);
    QVERIFY(text->textInteractionFlags() & Qt::TextSelectableByKeyboard);
    QCOMPARE(text->lineWrapMode(), QPlainTextEdit::NoWrap);
    QCOMPARE(text->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(text->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QVERIFY(QFontInfo(text->font()).fixedPitch());
    QVERIFY(QFontMetrics(text->font()).inFontUcs4(U'╬'));
    // Locked: typing changes nothing.
    text->setFocus();
    QTest::keyClicks(text, QStringLiteral("typed"));
    QCOMPARE(text->toPlainText(), str("Text1"));
    // A later member does not change the caption of a loaded window.
    state::viewMember = QStringLiteral("later.txt");
    window.show();
    QCOMPARE(window.windowTitle(), str("caption.nfo"));
}

void TestViewer::resizeArithmetic_data()
{
    // The box fills the client area below its top, as the design's rule does with the
    // design's own frame; a window too small for that gives an empty box.
    QTest::addColumn<QSize>("client");
    QTest::addColumn<QSize>("text");
    QTest::newRow("design size") << QSize(twips(9825), twips(5730)) << QSize(twips(9825), twips(5730) - twips(15));
    QTest::newRow("other size") << QSize(700, 450) << QSize(700, 450 - twips(15));
    // One pixel less than the top of the box would give a height of -1, which is held at 0. The
    // width is kept as it is.
    QTest::newRow("lower than the box's top") << QSize(600, twips(15) - 1) << QSize(600, 0);
    QTest::newRow("minimized to nothing") << QSize(0, 0) << QSize(0, 0);
}

void TestViewer::resizeArithmetic()
{
    QFETCH(QSize, client);
    QFETCH(QSize, text);
    // The arithmetic is called without a window, so no window manager can alter the sizes.
    QCOMPARE(Form2::text1SizeFor(client), text);
}

void TestViewer::resizeFollowsWindow()
{
    ProgramFolder program;
    state::resetAll();
    Form2 window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The last size is very small, to see that the box never gets a negative width or height.
    for (const QSize size : {QSize(800, 600), QSize(640, 480), QSize(40, 20)}) {
        window.resize(size);
        QCoreApplication::processEvents();
        // Compared with the size the window really has, since the platform may not grant the one
        // asked for.
        QCOMPARE(window.Text1->size(), Form2::text1SizeFor(window.size()));
        // The box starts below the window's top edge, so reaching the same bottom right corner
        // shows that its height was reduced by just that offset.
        QCOMPARE(window.Text1->geometry().bottomRight(), window.rect().bottomRight());
        QVERIFY(window.Text1->width() >= 0 && window.Text1->height() >= 0);
    }
}

void TestViewer::doubleClickTogglesMaximized()
{
    ProgramFolder program;
    state::resetAll();
    Form2 window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(!(window.windowState() & Qt::WindowMaximized));
    // The text box receives its mouse events through its viewport, so the click goes there and not
    // to the window.
    QTest::mouseDClick(window.Text1->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
    QVERIFY(window.windowState() & Qt::WindowMaximized);
    QTest::mouseDClick(window.Text1->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
    QVERIFY(!(window.windowState() & Qt::WindowMaximized));
    // From minimized, a double-click brings the window back to normal.
    window.setWindowState(Qt::WindowMinimized);
    // Called directly, because a minimized window has no visible text box to click on.
    window.Text1_DblClick();
    QVERIFY(!(window.windowState() & (Qt::WindowMinimized | Qt::WindowMaximized)));
}

// Supplies main() and the application object. The .moc file is included after the class because a
// Q_OBJECT class defined in a .cpp file needs its generated code compiled in the same place.
QTEST_MAIN(TestViewer)
#include "tst_viewer.moc"
