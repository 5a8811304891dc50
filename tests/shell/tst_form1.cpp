// The main window as composed, its start-up tidying, its shutdown and the hand-over
// of a second start to a running instance.
#include <QtTest>

#include <QAction>
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>

#include <future>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "components/files.h"
#include "components/widgets/aniicon.h"
#include "components/xceedzip.h"
#include "components/widgets/sspanel.h"
#include "shell/form1.h"
#include "shell/outside.h"
#include "state/shared.h"
#include "testsupport.h"

using namespace testsupport;

namespace {
// Builds a row's list from plain Latin-1 literals, so an empty list is written as QStringList{} in
// the rows and not through here.
QStringList names(std::initializer_list<const char*> list)
{
    QStringList out;
    for (const char* n : list) out << QString::fromLatin1(n);
    return out;
}
} // namespace

// Where a test uses both a ProgramFolder and a form, the folder is declared first: the form works
// on its files, and locals are destroyed in reverse, so the form goes before its folder does.
// Form_Load, Form_Unload and exit_Click are called directly, and the tests read the outcome from
// the files left, outside::recorded() and folder.endings.
class TestForm1 : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs the slots in the order declared here, so this test runs first although it is
    // defined last.
    void duplicateTitlesBeforeTheRunningInstanceIsTold();
    void controlsAtDesignPlaces_data();
    void controlsAtDesignPlaces();
    void startSettings();
    void menuTree();
    void windowCannotBeResized();
    void counterGoesPast32767();
    void startupDeletesPurgeBak();
    void startupRemovesOneTempFile_data();
    void startupRemovesOneTempFile();
    void startupWithoutTempReportsNothing();
    void startupRemovesReadOnlyTempFile();
    void shutdownTidiesTemp();
    void shutdownEndsOnUndeletableNfo();
    void driveRootRefused();
    void exitStopsRunAndUnloads();
    void secondStartHandsOver();
};

// The rectangles hold x, y, width and height in the unit that twips() converts from, not in
// pixels. The first column is looked up as an object name, so a control renamed in the form needs
// its row renamed too.
void TestForm1::controlsAtDesignPlaces_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("design");
    QTest::newRow("Drive1") << "Drive1" << QRect(120, 105, 1950, 315);
    QTest::newRow("Dir1") << "Dir1" << QRect(105, 495, 1950, 3240);
    QTest::newRow("File1") << "File1" << QRect(2130, 510, 1950, 3210);
    QTest::newRow("List1") << "List1" << QRect(4155, 525, 2085, 2595);
    QTest::newRow("Label1") << "Label1" << QRect(2085, 210, 1920, 525);
    QTest::newRow("Label2") << "Label2" << QRect(2730, 135, 2610, 255);
    QTest::newRow("AniIcon1") << "AniIcon1" << QRect(2220, 15, 480, 480);
    QTest::newRow("SSPanel3") << "SSPanel3" << QRect(5520, 75, 720, 330);
    QTest::newRow("Command2") << "Command2" << QRect(4200, 3330, 915, 345);
    QTest::newRow("Command1") << "Command1" << QRect(5295, 3330, 945, 345);
    QTest::newRow("SSPanel1") << "SSPanel1" << QRect(90, 3840, 1965, 225);
    QTest::newRow("SSPanel2") << "SSPanel2" << QRect(2160, 3840, 4080, 225);
}

void TestForm1::controlsAtDesignPlaces()
{
    QFETCH(QString, name);
    QFETCH(QRect, design);
    ProgramFolder folder;
    auto form = makeForm();
    // Gives null when no child widget has that object name; the check below then ends the test
    // before the pointer is used.
    auto* control = form->findChild<QWidget*>(name);
    QVERIFY2(control, qPrintable(name));
    // The four numbers are converted one by one, so any rounding applies to the width itself and
    // not to the difference of two edges. For Drive1 the right edge is expected at twips(120) +
    // twips(1950), which may differ from twips(2070).
    const QRect expected(twips(design.x()), twips(design.y()), twips(design.width()), twips(design.height()));
    // SSPanel1 and SSPanel2 take this looser branch, as their height may grow with the font.
    // SSPanel3 is an SSPanel too but has to match its design exactly, like the remaining controls.
    if (auto* panel = qobject_cast<SSPanel*>(control); panel && panel != form->SSPanel3) {
        // The status bar is at least as high as designed and as high as one line of its font.
        QCOMPARE(control->geometry().topLeft(), expected.topLeft());
        QCOMPARE(control->width(), expected.width());
        QVERIFY(control->height() >= expected.height());
        // contentsRect leaves out the margins, so a line of text has to fit inside the border and
        // not merely inside the outer height.
        QVERIFY(panel->contentsRect().height() >= panel->fontMetrics().height());
        return;
    }
    QCOMPARE(control->geometry(), expected);
}

void TestForm1::startSettings()
{
    ProgramFolder folder;
    auto form = makeForm();
    QCOMPARE(form->windowTitle(), QStringLiteral("Pruneva"));
    QCOMPARE(form->findChild<QPushButton*>(QStringLiteral("Command2"))->text(), QStringLiteral("&Clean all"));
    QCOMPARE(form->findChild<QPushButton*>(QStringLiteral("Command1"))->text(), QStringLiteral("&Add"));
    QVERIFY(form->findChild<QLabel*>(QStringLiteral("Label1"))->text().isEmpty());
    QVERIFY(form->findChild<QLabel*>(QStringLiteral("Label2"))->text().isEmpty());
    // Alignment is a set of flags; the mask tests the horizontal part and lets any vertical flag
    // pass.
    QVERIFY(form->findChild<QLabel*>(QStringLiteral("Label2"))->alignment() & Qt::AlignHCenter);
    auto* list1 = form->findChild<QListView*>(QStringLiteral("List1"));
    QCOMPARE(list1->selectionMode(), QAbstractItemView::ExtendedSelection);
    QCOMPARE(form->findChild<QListWidget*>(QStringLiteral("File1"))->selectionMode(), QAbstractItemView::SingleSelection);
    // The window has to be on show before the next check: a child of a hidden window reports
    // itself invisible whatever its own setting, so the AniIcon1 check would prove nothing.
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    QVERIFY(!form->findChild<AniIcon*>(QStringLiteral("AniIcon1"))->isVisible());
    auto* panel2 = form->findChild<SSPanel*>(QStringLiteral("SSPanel2"));
    QVERIFY(panel2->caption().isEmpty());
    QCOMPARE(panel2->floodType(), 0);
    QVERIFY(form->findChild<QFrame*>(QStringLiteral("Line1")));
    QVERIFY(form->XceedZip1);
    QVERIFY(form->DiskInfo1);
}

void TestForm1::menuTree()
{
    ProgramFolder folder;
    auto form = makeForm();
    const QList<QAction*> menus = form->menuBar()->actions();
    // Checked before the indexing below, because a failed QCOMPARE returns from the test and so
    // keeps menus[1] within range.
    QCOMPARE(menus.size(), 2);
    QCOMPARE(menus[0]->menu()->objectName(), QStringLiteral("file"));
    QCOMPARE(menus[0]->text(), QStringLiteral("&File"));
    QCOMPARE(menus[1]->menu()->objectName(), QStringLiteral("help"));
    QCOMPARE(menus[1]->text(), QStringLiteral("&Help"));
    // Turns each entry into "objectName=text", with "-" as the text of a separator, for example
    // "exit=E&xit" and "dead3=-". One list comparison then covers names, captions, separators and
    // their order.
    auto items = [](QMenu* menu) {
        QStringList out;
        for (QAction* a : menu->actions()) out << a->objectName() + QLatin1Char('=') + (a->isSeparator() ? QStringLiteral("-") : a->text());
        return out;
    };
    QCOMPARE(items(menus[0]->menu()),
             QStringList({QStringLiteral("vpurge=&View purge.txt..."), QStringLiteral("dead3=-"), QStringLiteral("exit=E&xit")}));
    QCOMPARE(items(menus[1]->menu()),
             QStringList({QStringLiteral("contents=&Contents..."), QStringLiteral("dead1=-"), QStringLiteral("web=&Web..."),
                          QStringLiteral("email=&Email..."), QStringLiteral("dead2=-"), QStringLiteral("about=&About...")}));
}

void TestForm1::windowCannotBeResized()
{
    ProgramFolder folder;
    auto form = makeForm();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    // Equal minimum and maximum sizes leave the window manager no other size to give; the flags
    // below cover the maximize button separately.
    QCOMPARE(form->minimumSize(), form->maximumSize());
    QVERIFY(!(form->windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(form->windowFlags() & Qt::WindowMinimizeButtonHint);
}

void TestForm1::counterGoesPast32767()
{
    state::Counter counter;
    // Starts one below 32767, the largest signed 16-bit value. The first increment reaches that
    // limit and the second has to pass it, giving 32768 and not a wrapped negative number.
    counter.set(32766);
    counter.increment();
    QCOMPARE(counter.value(), qint64(32767));
    counter.increment();
    QCOMPARE(counter.value(), qint64(32768));
    state::SlotTable table;
    // Index 20000 is the last one the table takes. A set beyond it reports false, so callers can
    // tell that nothing was accepted.
    QVERIFY(!table.set(20001, QStringLiteral("x")));
    QVERIFY(table.set(20000, QStringLiteral("x")));
    QCOMPARE(table.at(20000), QStringLiteral("x"));
}

void TestForm1::startupDeletesPurgeBak()
{
    ProgramFolder folder;
    QVERIFY(writeBytes(folder.file(QStringLiteral("purge.bak")), "left.txt\r\n"));
    QVERIFY(writeBytes(folder.file(QStringLiteral("purge.txt")), "keep.txt\r\n"));
    auto form = makeForm();
    form->Form_Load();
    QVERIFY(!QFile::exists(folder.file(QStringLiteral("purge.bak"))));
    QCOMPARE(readBytes(folder.file(QStringLiteral("purge.txt"))), QByteArray("keep.txt\r\n"));
    // An empty list means that the start did not ask the program to end; a normal unload would
    // have added a 0.
    QVERIFY(folder.endings.isEmpty());
}

// At most one plain file goes per start, however many there are: three files give removed = 1 and
// leave two. Hidden files and folders do not count as candidates, not even the folder "x.nfo/",
// whose name looks like a file to tidy.
void TestForm1::startupRemovesOneTempFile_data()
{
    QTest::addColumn<QStringList>("plainFiles");
    QTest::addColumn<QStringList>("otherEntries"); // hidden files and sub-folders (ending with "/")
    QTest::addColumn<int>("removed");
    QTest::newRow("three files") << names({"a.nfo", "b.txt", "c"}) << QStringList{} << 1;
    QTest::newRow("only folders and hidden files") << QStringList{} << names({".hidden", "sub/", "x.nfo/"}) << 0;
    QTest::newRow("one file among others") << names({"only.diz"}) << names({".hidden", "sub/"}) << 1;
}

void TestForm1::startupRemovesOneTempFile()
{
    QFETCH(QStringList, plainFiles);
    QFETCH(QStringList, otherEntries);
    QFETCH(int, removed);
    ProgramFolder folder;
    const QString temp = folder.file(QStringLiteral("temp"));
    QVERIFY(QDir().mkpath(temp));
    for (const QString& name : plainFiles) QVERIFY(writeBytes(temp + QLatin1Char('/') + name, "x"));
    for (const QString& name : otherEntries) {
        // The trailing slash decides the kind of entry: "sub/" becomes a folder, ".hidden" a file
        // with one byte in it.
        if (name.endsWith(QLatin1Char('/'))) QVERIFY(QDir().mkpath(temp + QLatin1Char('/') + name));
        else QVERIFY(writeBytes(temp + QLatin1Char('/') + name, "x"));
    }
    auto form = makeForm();
    form->Form_Load();
    // Counts the survivors instead of naming them, so the test does not depend on which file is
    // picked. For the first row that is 3 - 1 = 2, for the second 0 - 0 = 0.
    int left = 0;
    for (const QString& name : plainFiles) left += QFile::exists(temp + QLatin1Char('/') + name) ? 1 : 0;
    QCOMPARE(left, int(plainFiles.size()) - removed);
    for (const QString& name : otherEntries) QVERIFY2(QFileInfo::exists(temp + QLatin1Char('/') + name), qPrintable(name));
}

void TestForm1::startupWithoutTempReportsNothing()
{
    ProgramFolder folder;
    auto form = makeForm();
    form->Form_Load();
    // Unloading is tried as well, since it also tidies temp. Neither step may create the missing
    // folder or show a message, and the program still ends with status 0.
    form->Form_Unload();
    QVERIFY(!QFileInfo::exists(folder.file(QStringLiteral("temp"))));
    QVERIFY(outside::recorded().isEmpty());
    QCOMPARE(folder.endings, QList<int>{0});
}

void TestForm1::startupRemovesReadOnlyTempFile()
{
    ProgramFolder folder;
    const QString temp = folder.file(QStringLiteral("temp"));
    QVERIFY(QDir().mkpath(temp));
    const QString copy = temp + QStringLiteral("/locked.nfo");
    QVERIFY(writeBytes(copy, "x"));
    // Takes the write permission from the file but not from its folder. On Linux deleting needs
    // the folder's permission, so the file can still go.
    QVERIFY(::chmod(QFile::encodeName(copy).constData(), 0444) == 0);
    auto form = makeForm();
    form->Form_Load();
    QVERIFY(!QFile::exists(copy));
}

void TestForm1::shutdownTidiesTemp()
{
    ProgramFolder folder;
    auto form = makeForm();
    form->Form_Load();
    const QString temp = folder.file(QStringLiteral("temp"));
    // The files are made after Form_Load; made before it, one of them would already fall to the
    // start-up tidying and the counts below would be off.
    QVERIFY(QDir().mkpath(temp));
    for (const char* name : {"a.diz", "b.DIZ", "c.nfo", "d.NFO", "keep.txt", "keep.me"})
        QVERIFY(writeBytes(temp + QLatin1Char('/') + QLatin1String(name), "x"));
    form->Form_Unload();
    const QStringList left = QDir(temp).entryList(QDir::Files, QDir::Name);
    // Of six files three stay: the two keep files and one .diz. Both .nfo files are gone, so the
    // match ignores case.
    QCOMPARE(left.size(), 3);
    QVERIFY(left.contains(QStringLiteral("keep.txt")));
    QVERIFY(left.contains(QStringLiteral("keep.me")));
    // Unequal booleans mean that exactly one of the two .diz files is left, whichever was found
    // first.
    QVERIFY(left.contains(QStringLiteral("a.diz")) != left.contains(QStringLiteral("b.DIZ")));
    QCOMPARE(folder.endings, QList<int>{0});
}

void TestForm1::shutdownEndsOnUndeletableNfo()
{
    ProgramFolder folder;
    auto form = makeForm();
    form->Form_Load();
    const QString temp = folder.file(QStringLiteral("temp"));
    QVERIFY(QDir().mkpath(temp));
    // Written after Form_Load, whose tidying would otherwise remove this file before the folder is
    // locked.
    QVERIFY(writeBytes(temp + QStringLiteral("/stuck.nfo"), "x"));
    // A folder that refuses changes keeps its files; root needs the immutable flag for that.
    if (::geteuid() == 0) {
        // With the immutable flag on a folder, entries can be neither added nor removed, even by
        // root. Where chattr is absent or the file system refuses the flag, the result is not 0
        // and the test is skipped.
        if (QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), temp}) != 0)
            QSKIP("cannot make a folder undeletable here");
    } else {
        // Without write permission on the folder its entries cannot be unlinked, whatever the
        // file's own mode.
        QVERIFY(::chmod(QFile::encodeName(temp).constData(), 0555) == 0);
    }
    form->Form_Unload();
    // Noted now but checked after the folder is unlocked: a failing QVERIFY returns at once and
    // would leave behind a locked folder that cannot be cleared away.
    const bool stayed = QFile::exists(temp + QStringLiteral("/stuck.nfo"));
    if (::geteuid() == 0) QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), temp});
    else ::chmod(QFile::encodeName(temp).constData(), 0755);
    QVERIFY(stayed);
    QCOMPARE(folder.endings, QList<int>{0});
}

void TestForm1::driveRootRefused()
{
    ProgramFolder folder;
    // Replaces the program folder that the form will see, so it has to come before Form_Load,
    // which makes the check.
    files::setProgramFolder(QStringLiteral("/"));
    auto form = makeForm(QStringLiteral("/some/folder"));
    form->Form_Load();
    QCOMPARE(outside::recorded().size(), 1);
    QCOMPARE(outside::recorded()[0].text, QStringLiteral("Prunel can NOT be run from a root directory"));
    QCOMPARE(outside::recorded()[0].title, QStringLiteral("Error"));
    QVERIFY(outside::recorded()[0].icon == outside::Icon::Error);
    // The program has to end once; the status it ends with is left open here.
    QCOMPARE(folder.endings.size(), 1);
    QVERIFY(!form->isVisible());
    QVERIFY(!state::isCleaning);
}

void TestForm1::exitStopsRunAndUnloads()
{
    ProgramFolder folder;
    auto form = makeForm();
    form->Form_Load();
    // No run is really going on: the flags are set by hand to look like one, so exit_Click has to
    // take its path for a busy window.
    state::isCleaning = true;
    state::abortRequested = false;
    form->exit_Click();
    QVERIFY(!state::isCleaning);
    // The stop reaches the zip component through its own flag, while state::abortRequested is
    // false afterwards and does not leak into a later run.
    QVERIFY(form->XceedZip1->abortFlag);
    QVERIFY(!state::abortRequested);
    QCOMPARE(folder.endings, QList<int>{0});
}

void TestForm1::secondStartHandsOver()
{
    // Two copies of the real program in one program folder: the second hands over and ends.
    QTemporaryDir dir;
    const QString program = dir.filePath(QStringLiteral("pruneva"));
    QVERIFY(QFile::copy(QStringLiteral(PRUNEVA_EXE), program));
    QVERIFY(QFile::setPermissions(program, QFile::permissions(QStringLiteral(PRUNEVA_EXE))));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The child processes need no display this way; they get their platform from this environment.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

    QProcess first;
    first.setProcessEnvironment(env);
    first.setWorkingDirectory(dir.path());
    first.start(program, {});
    QVERIFY(first.waitForStarted());
    // The key is derived from the program folder, so the test can work out the same server name as
    // the copy started there.
    const QString key = Form1::instanceKey(dir.path());
    QLocalSocket probe;
    // The program needs a while to open its server, so the connection is retried for up to 20
    // seconds. abort() first returns the socket to its unconnected state, which connectToServer
    // needs, and the last operand of the comma expression is the value tested.
    QTRY_VERIFY_WITH_TIMEOUT((probe.abort(), probe.connectToServer(key), probe.waitForConnected(200)), 20000);
    probe.disconnectFromServer();

    QProcess second;
    second.setProcessEnvironment(env);
    second.setWorkingDirectory(dir.path());
    // Gives the second start a purge list and, below, a folder to work on, so that doing nothing
    // is the result of the hand-over and not of having no task.
    QVERIFY(writeBytes(dir.filePath(QStringLiteral("purge.txt")), "*.nfo\r\n"));
    second.start(program, {dir.path()});
    QVERIFY(second.waitForFinished(20000));
    // Comes before the exit code, which means something only after a normal exit.
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    // Handed over: a script learns that this start did nothing.
    QCOMPARE(second.exitCode(), Form1::kStatusHandedOver);
    // The second start cleaned nothing: it made no log.
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("Errors.txt"))));
    // Handing over must not end the instance that was asked.
    QCOMPARE(first.state(), QProcess::Running);

    // A copy in another folder is a program of its own and does not see the first.
    QTemporaryDir other;
    const QString otherProgram = other.filePath(QStringLiteral("pruneva"));
    QVERIFY(QFile::copy(QStringLiteral(PRUNEVA_EXE), otherProgram));
    QVERIFY(QFile::setPermissions(otherProgram, QFile::permissions(QStringLiteral(PRUNEVA_EXE))));
    // Compares the keys alone; the second copy is not started.
    QVERIFY(Form1::instanceKey(other.path()) != key);

    first.terminate();
    // Asks first and kills after five seconds without an end. The wait that follows lets the
    // process finish before its folder is removed.
    if (!first.waitForFinished(5000)) first.kill();
    first.waitForFinished(5000);
}

void TestForm1::duplicateTitlesBeforeTheRunningInstanceIsTold()
{
    ProgramFolder folder;
    auto form = makeForm();
    const QString before = QGuiApplication::applicationDisplayName();
    // The display name belongs to the whole application, so without this the changed title would
    // reach the tests that run after this one.
    const auto restore = qScopeGuard([&] { QGuiApplication::setApplicationDisplayName(before); });

    // The running instance, on a thread of its own so that it reads the request while this
    // start waits for the answer: what does this start call itself at that moment?
    std::promise<bool> listening;
    QString request;
    QString windowTitle;
    QString applicationTitle;
    std::thread running([&] {
        QLocalServer server;
        server.setSocketOptions(QLocalServer::UserAccessOption);
        const QString key = Form1::instanceKey(folder.path());
        // Clears a socket left by a process that died, on which listen() would fail as the address
        // is in use.
        QLocalServer::removeServer(key);
        // Set after listen() has returned, so the waiting test goes on only once a connection can
        // be accepted, or learns that listening failed.
        listening.set_value(server.listen(key));
        if (!server.waitForNewConnection(20000)) return;
        QLocalSocket* peer = server.nextPendingConnection();
        // A line may arrive in pieces, so reading waits for the newline; a timeout or a closed
        // connection ends the loop too.
        while (!peer->canReadLine() && peer->waitForReadyRead(20000)) {}
        request = QString::fromLatin1(peer->readLine());
        // Both titles are taken before the answer is written, while Form_Load is still waiting for
        // it. Taken later, they would not show what the title was when the request came.
        windowTitle = form->windowTitle();
        applicationTitle = QGuiApplication::applicationDisplayName();
        peer->write("restored\n");
        peer->waitForBytesWritten(20000);
        // The peer belongs to the server and dies with it at the end of this function, so the
        // thread stays until the other side has read the answer and hung up. The state is tested
        // first because that may already have happened.
        if (peer->state() == QLocalSocket::ConnectedState) peer->waitForDisconnected(20000);
    });
    // Destroying a thread that is still joinable ends the whole process, so every early return by
    // a failed check has to join it.
    auto join = qScopeGuard([&] { running.join(); });
    QVERIFY(listening.get_future().get());

    form->Form_Load();
    QCOMPARE(folder.endings, QList<int>{Form1::kStatusHandedOver});
    // Joined before the three strings are read, as the thread writes them. The guard is then
    // dismissed, because joining a second time would throw.
    running.join();
    join.dismiss();
    QCOMPARE(request, QStringLiteral("restore\n"));
    QCOMPARE(applicationTitle, QStringLiteral("... duplicate instance."));
    QCOMPARE(windowTitle, QStringLiteral("... duplicate instance."));
}

QTEST_MAIN(TestForm1)
#include "tst_form1.moc"
