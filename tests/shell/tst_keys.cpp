// The keyboard commands over real archives in a temporary folder: each key in and out
// of a run, with and without Shift, Ctrl and Alt, and the key still reaching the control.
#include <QtTest>

#include <sys/stat.h>

#include "browser/dirlist.h"
#include "browser/filelist.h"
#include "browser/memberlist.h"
#include "components/diskinfo.h"
#include "components/xceedzip.h"
#include "shell/form1.h"
#include "shell/outside.h"
#include "state/shared.h"
#include "testsupport.h"

using namespace testsupport;

namespace {
QByteArray bytes(const char* text) { return QByteArray(text); }
} // namespace

// The slots drive one real form with simulated keys. init() and cleanup() run around every data
// row, so each row gets its own program folder, archive folder and form. The flags in state are
// global and outlive the form, so a test that changes them has to put them back.
class TestKeys : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void arrowsListAgainOutsideRun_data();
    void arrowsListAgainOutsideRun();
    void arrowsDoNothingDuringRun();
    void arrowKeyStillMovesFile1();
    void deleteTakesTopmostMemberPerPress_data();
    void deleteTakesTopmostMemberPerPress();
    void deleteWithoutArchiveChangesNothing();
    void deleteWithoutMemberMakesArchivesWritable();
    void deleteOnDamagedArchiveReports();
    void deleteDuringRunDoesNothing();
    void escapeStopsRunOnly();
    void f1OpensHelp();
    void escapeEndsUnattendedRunWithStatus2();

private:
    void openFolder(const QString& folder);
    // The form is declared last because it works in the two folders above it: it is created after
    // them and must go before them.
    std::unique_ptr<ProgramFolder> m_program;
    std::unique_ptr<QTemporaryDir> m_tree;
    std::unique_ptr<Form1> m_form;
};

void TestKeys::init()
{
    m_program = std::make_unique<ProgramFolder>();
    m_tree = std::make_unique<QTemporaryDir>();
    m_form = makeForm();
    m_form->show();
    // Only an active window can give a control the keyboard focus, and the tests rely on
    // setFocus() before each key.
    QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
}

void TestKeys::cleanup()
{
    // The form goes first, while the folders it may still use exist.
    m_form.reset();
    m_tree.reset();
    m_program.reset();
}

// Opens a folder in the form. The tests rely on what follows from it: the first archive is current
// in File1, and List1 shows its members.
void TestKeys::openFolder(const QString& folder)
{
    QVERIFY(m_form->Dir1->setPath(folder));
    QCOMPARE(m_form->Dir1->path(), folder);
}

void TestKeys::arrowsListAgainOutsideRun_data()
{
    // Key and modifiers travel through the table as plain int and are cast back to their Qt types
    // for keyClick().
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::newRow("Up") << int(Qt::Key_Up) << int(Qt::NoModifier);
    QTest::newRow("Down") << int(Qt::Key_Down) << int(Qt::NoModifier);
    QTest::newRow("Alt+Up") << int(Qt::Key_Up) << int(Qt::AltModifier);
    QTest::newRow("Shift+Down") << int(Qt::Key_Down) << int(Qt::ShiftModifier);
}

void TestKeys::arrowsListAgainOutsideRun()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    const QString archive = m_tree->filePath(QStringLiteral("a.zip"));
    QVERIFY(makeZip(archive, {{QStringLiteral("one.txt"), bytes("1")}, {QStringLiteral("two.nfo"), bytes("2")}}));
    openFolder(m_tree->path());
    QCOMPARE(m_form->List1->listCount(), 2);
    // The listing refills List1, so a stale entry and the member selection are gone.
    m_form->List1->addSorted(QStringLiteral("stale"));
    m_form->List1->setEntrySelected(0, true);
    m_form->List1->setFocus();
    QTest::keyClick(m_form->List1, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    // The stale entry had raised the count to 3; a fresh listing brings it back to the archive's
    // two members.
    QCOMPARE(m_form->List1->listCount(), 2);
    QCOMPARE(m_form->List1->entry(0), QStringLiteral("one.txt"));
    QCOMPARE(m_form->List1->entry(1), QStringLiteral("two.nfo"));
}

void TestKeys::arrowsDoNothingDuringRun()
{
    QVERIFY(makeZip(m_tree->filePath(QStringLiteral("a.zip")), {{QStringLiteral("one.txt"), bytes("1")}}));
    openFolder(m_tree->path());
    // A marker that no archive contains. A new listing would drop it, so a count of 2 at the end,
    // one.txt and the marker, proves that neither key listed again.
    m_form->List1->addSorted(QStringLiteral("zzz-run-entry"));
    state::isCleaning = true;
    m_form->List1->setFocus();
    QTest::keyClick(m_form->List1, Qt::Key_Up);
    QTest::keyClick(m_form->List1, Qt::Key_Down);
    // Lowered before the check, because a failed QCOMPARE returns at once and would leave the flag
    // set for the following tests.
    state::isCleaning = false;
    QCOMPARE(m_form->List1->listCount(), 2);
}

void TestKeys::arrowKeyStillMovesFile1()
{
    QVERIFY(makeZip(m_tree->filePath(QStringLiteral("a.zip")), {{QStringLiteral("from-a.txt"), bytes("1")}}));
    QVERIFY(makeZip(m_tree->filePath(QStringLiteral("b.zip")), {{QStringLiteral("from-b.txt"), bytes("2")}}));
    openFolder(m_tree->path());
    m_form->File1->setFocus();
    // Starting on row 0 matters: Down then has exactly one row to move to, b.zip.
    QCOMPARE(m_form->File1->listIndex(), 0);
    QTest::keyClick(m_form->File1, Qt::Key_Down);
    // The key was not swallowed: File1 moved on, and its own Click listed the new archive.
    QCOMPARE(m_form->File1->listIndex(), 1);
    QCOMPARE(m_form->List1->listCount(), 1);
    QCOMPARE(m_form->List1->entry(0), QStringLiteral("from-b.txt"));
}

void TestKeys::deleteTakesTopmostMemberPerPress_data()
{
    QTest::addColumn<int>("modifiers");
    QTest::newRow("Delete") << int(Qt::NoModifier);
    QTest::newRow("Shift+Delete") << int(Qt::ShiftModifier);
    QTest::newRow("Ctrl+Delete") << int(Qt::ControlModifier);
}

void TestKeys::deleteTakesTopmostMemberPerPress()
{
    QFETCH(int, modifiers);
    const QString archive = m_tree->filePath(QStringLiteral("a.zip"));
    const QList<Member> members = {{QStringLiteral("a.txt"), bytes("aaa")}, {QStringLiteral("B.TXT"), bytes("bbb")},
                                   {QStringLiteral("c.txt"), bytes("ccc")}, {QStringLiteral("d.txt"), bytes("ddd")}};
    QVERIFY(makeZip(archive, members));
    openFolder(m_tree->path());
    QCOMPARE(m_form->List1->listCount(), 4);
    // The list sorts without regard to case, so the rows are a.txt, B.TXT, c.txt, d.txt and the
    // selection covers the last three. In plain byte order B.TXT would be row 0 and stay
    // unselected.
    for (int row : {1, 2, 3}) m_form->List1->setEntrySelected(row, true);
    m_form->List1->setFocus();

    QTest::keyClick(m_form->List1, Qt::Key_Delete, Qt::KeyboardModifiers(modifiers));
    // One press removes only B.TXT, the topmost selected member. The other two move up to rows 1
    // and 2 and keep their selection, so the next press takes c.txt without selecting again.
    QCOMPARE(zipNames(archive), QStringList({QStringLiteral("a.txt"), QStringLiteral("c.txt"), QStringLiteral("d.txt")}));
    QCOMPARE(m_form->List1->listCount(), 3);
    QVERIFY(m_form->List1->isEntrySelected(1));
    QVERIFY(m_form->List1->isEntrySelected(2));
    QCOMPARE(state::curDir, m_tree->path());

    QTest::keyClick(m_form->List1, Qt::Key_Delete, Qt::KeyboardModifiers(modifiers));
    QCOMPARE(zipNames(archive), QStringList({QStringLiteral("a.txt"), QStringLiteral("d.txt")}));
    // Deleting rewrites the archive, so the contents of the remaining members are checked as well
    // as their names.
    QCOMPARE(zipMember(archive, QStringLiteral("a.txt")), bytes("aaa"));
    QCOMPARE(zipMember(archive, QStringLiteral("d.txt")), bytes("ddd"));
    QVERIFY(!m_form->isPointerBusy());
}

void TestKeys::deleteWithoutArchiveChangesNothing()
{
    const QString archive = m_tree->filePath(QStringLiteral("a.zip"));
    QVERIFY(makeZip(archive, {{QStringLiteral("a.txt"), bytes("aaa")}}));
    openFolder(m_tree->path());
    // Clears the choice in File1 while List1 keeps its entries: a member is selected, but no
    // archive to delete it from.
    m_form->File1->setEntrySelected(0, false);
    m_form->List1->setEntrySelected(0, true);
    const QByteArray before = readBytes(archive);
    // A value that is no real folder, so an assignment to curDir during the key press would be
    // noticed.
    state::curDir = QStringLiteral("unchanged");
    m_form->List1->setFocus();
    QTest::keyClick(m_form->List1, Qt::Key_Delete);
    QCOMPARE(readBytes(archive), before);
    QCOMPARE(m_form->List1->listCount(), 1);
    QCOMPARE(state::curDir, QStringLiteral("unchanged"));
    QVERIFY(!m_form->isPointerBusy());
}

void TestKeys::deleteWithoutMemberMakesArchivesWritable()
{
    const QString first = m_tree->filePath(QStringLiteral("a.zip"));
    const QString second = m_tree->filePath(QStringLiteral("b.zip"));
    QVERIFY(makeZip(first, {{QStringLiteral("a.txt"), bytes("aaa")}}));
    QVERIFY(makeZip(second, {{QStringLiteral("b.txt"), bytes("bbb")}}));
    openFolder(m_tree->path());
    QVERIFY(::chmod(QFile::encodeName(first).constData(), 0444) == 0);
    QVERIFY(::chmod(QFile::encodeName(second).constData(), 0444) == 0);
    // Kept to show that without a selected member Delete changes the mode of the archive but not
    // its content.
    const QByteArray before = readBytes(first);
    m_form->List1->setFocus();
    QTest::keyClick(m_form->List1, Qt::Key_Delete);
    QVERIFY(QFileInfo(first).permissions() & QFile::WriteOwner);
    // The second archive becomes writable too, although List1 shows the single member of just one
    // of them.
    QVERIFY(QFileInfo(second).permissions() & QFile::WriteOwner);
    QCOMPARE(readBytes(first), before);
    QCOMPARE(m_form->List1->listCount(), 1);
}

void TestKeys::deleteOnDamagedArchiveReports()
{
    const QString archive = m_tree->filePath(QStringLiteral("Bad.zip"));
    QVERIFY(writeBytes(archive, QByteArray(300, 'x')));
    // On a read-only volume the listing leaves the damaged archive under its name.
    DiskInfo::setKindOverride([](const QString&) { return DiskInfo::kReadOnly; });
    openFolder(m_tree->path());
    m_form->File1->setEntrySelected(0, true);
    // Drops what opening the folder may have recorded, so the count of 1 below belongs to the key
    // press alone.
    outside::recorded().clear();
    m_form->List1->clearEntries();
    // 300 equal bytes give no members to list, so an entry is placed by hand. With it selected,
    // Delete goes on to the archive and meets the damage.
    m_form->List1->addSorted(QStringLiteral("member.txt"));
    m_form->List1->setEntrySelected(0, true);
    m_form->List1->setFocus();
    QTest::keyClick(m_form->List1, Qt::Key_Delete);
    QCOMPARE(outside::recorded().size(), 1);
    QCOMPARE(outside::recorded()[0].text, QStringLiteral("CRC error in ") + m_tree->path() + QStringLiteral("/Bad.zip"));
    QCOMPARE(outside::recorded()[0].title, QStringLiteral("Pruneva error"));
    QVERIFY(outside::recorded()[0].icon == outside::Icon::Exclamation);
    // The entry stays in the list when the deletion fails.
    QCOMPARE(m_form->List1->listCount(), 1);
    QVERIFY(!m_form->isPointerBusy());
}

void TestKeys::deleteDuringRunDoesNothing()
{
    const QString archive = m_tree->filePath(QStringLiteral("a.zip"));
    QVERIFY(makeZip(archive, {{QStringLiteral("a.txt"), bytes("aaa")}, {QStringLiteral("b.txt"), bytes("bbb")}}));
    openFolder(m_tree->path());
    // With a member selected, the same key would delete it outside a run, so isCleaning alone
    // makes the difference here.
    m_form->List1->setEntrySelected(0, true);
    const QByteArray before = readBytes(archive);
    state::isCleaning = true;
    m_form->List1->setFocus();
    QTest::keyClick(m_form->List1, Qt::Key_Delete);
    state::isCleaning = false;
    QCOMPARE(readBytes(archive), before);
    QCOMPARE(m_form->List1->listCount(), 2);
}

void TestKeys::escapeStopsRunOnly()
{
    m_form->List1->setFocus();
    // First without a run: Escape must leave the abort flag of XceedZip1 down.
    QTest::keyClick(m_form->List1, Qt::Key_Escape);
    QVERIFY(!state::isCleaning);
    QVERIFY(!m_form->XceedZip1->abortFlag);

    state::isCleaning = true;
    // Set to a known value, so that the last check shows Escape leaves it alone: it ends the run
    // through isCleaning and abortFlag.
    state::abortRequested = false;
    QTest::keyClick(m_form->List1, Qt::Key_Escape, Qt::ControlModifier);
    QVERIFY(!state::isCleaning);
    QVERIFY(m_form->XceedZip1->abortFlag);
    QVERIFY(!state::abortRequested);
}

void TestKeys::f1OpensHelp()
{
    // Two passes: plain F1 outside a run, then Ctrl+F1 with isCleaning raised.
    for (Qt::KeyboardModifiers modifiers : {Qt::KeyboardModifiers(Qt::NoModifier), Qt::KeyboardModifiers(Qt::ControlModifier)}) {
        outside::recorded().clear();
        state::isCleaning = modifiers != Qt::NoModifier; // F1 works in every state
        m_form->List1->setFocus();
        QTest::keyClick(m_form->List1, Qt::Key_F1, modifiers);
        state::isCleaning = false;
        // The record is cleared at the start of each pass, so exactly one request to open the help
        // page is expected per key press.
        QCOMPARE(outside::recorded().size(), 1);
        QCOMPARE(outside::recorded()[0].kind, QStringLiteral("open"));
        QCOMPARE(outside::recorded()[0].text, m_program->file(QStringLiteral("Pruneva.html")));
    }
}

void TestKeys::escapeEndsUnattendedRunWithStatus2()
{
    QVERIFY(writeBytes(m_program->file(QStringLiteral("purge.txt")), "*.nfo\r\n"));
    for (const char* name : {"a.zip", "b.zip", "c.zip"})
        QVERIFY(makeZip(m_tree->filePath(QLatin1String(name)), {{QStringLiteral("x.nfo"), bytes("x")}, {QStringLiteral("y.txt"), bytes("y")}}));
    auto form = makeForm(m_tree->path());
    // Escape pressed while the run lists its first archive (the end of its listing).
    connect(form->XceedZip1, &XceedZip::Status, form.get(), [&form] {
        // The handler is called directly, without focus or a window. The test for isCleaning skips
        // signals sent before the run, and those sent after Escape has lowered the flag.
        if (state::isCleaning) form->Form_KeyDown(Qt::Key_Escape, 0);
    });
    form->unattendedStart();
    // The whole list is compared: the run ends exactly once, and with status 2.
    QCOMPARE(m_program->endings, QList<int>{2});
    int untouched = 0;
    for (const char* name : {"a.zip", "b.zip", "c.zip"})
        untouched += zipNames(m_tree->filePath(QLatin1String(name))).contains(QStringLiteral("x.nfo")) ? 1 : 0;
    // Escape comes during the first archive, which may or may not still be cleaned. The other two
    // must keep their x.nfo, so at least 2 of 3 are untouched.
    QVERIFY(untouched >= 2);
}

QTEST_MAIN(TestKeys)
#include "tst_keys.moc"
