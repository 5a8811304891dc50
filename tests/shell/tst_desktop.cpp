// The window on a real X desktop (a private Xvfb with the openbox window manager), used as
// a person does, by pointer position and key through xdotool: the open folder of Dir1, a
// member that no program can open, and the viewer that appears over List1.
#include <QtTest>

#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QScopeGuard>

#include "browser/dirlist.h"
#include "browser/filelist.h"
#include "browser/form2.h"
#include "browser/memberlist.h"
#include "shell/form1.h"
#include "shell/outside.h"
#include "state/shared.h"
#include "testsupport.h"

using namespace testsupport;

namespace {
constexpr int kDeadlineMs = 20000;

// The private desktop, started before the application; why not, when it could not be.
QString g_noDesktop;
// Found once: some tests take the PATH away from the program.
QString g_xdotool;

// Starts the X server and the window manager and points this process at them: empty
// when they run, otherwise why not.
QString startDesktop(PrivateDisplay& desktop)
{
    for (const char* tool : {"Xvfb", "openbox", "xdotool"})
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            return str("needs Xvfb, openbox and xdotool (Debian packages xvfb, openbox, xdotool)");
    const QString why = desktop.start(true);
    if (!why.isEmpty()) return why;
    g_xdotool = QStandardPaths::findExecutable(str("xdotool"));
    qputenv("DISPLAY", desktop.display().toLatin1());
    qputenv("QT_QPA_PLATFORM", "xcb");
    return {};
}

// xdotool with these arguments, to its end.
bool xdotool(const QStringList& arguments)
{
    return QProcess::execute(g_xdotool, arguments) == 0;
}

// Moves the pointer to the middle of the widget's rect (its own coordinates).
bool pointAt(const QWidget* widget, const QRect& rect)
{
    const QPoint at = widget->mapToGlobal(rect.center());
    // xdotool's --sync waits for a move, which never comes when the pointer is there already.
    if (QCursor::pos() == at) return true;
    return xdotool({str("mousemove"), str("--sync"), QString::number(at.x()), QString::number(at.y())});
}

bool doubleClick() { return xdotool({str("click"), str("--repeat"), str("2"), str("--delay"), str("60"), str("1")}); }

QRect rowRect(const QListWidget* list, int row)
{
    return list->visualItemRect(list->item(row));
}

QRect rowRect(const MemberList* list, int row)
{
    return list->visualRect(list->model()->index(row, 0));
}

int rowOf(const DirList& list, const QString& folder)
{
    for (int row = 0; row < list.count(); ++row)
        if (list.folderAt(row) == folder) return row;
    return -1;
}

int rowOf(const MemberList& list, const QString& entry)
{
    for (int row = 0; row < list.listCount(); ++row)
        if (list.entry(row) == entry) return row;
    return -1;
}

// The open folder is the one given, marked, and its name in view.
QString markedProblem(const DirList& list, const QString& folder)
{
    const int at = list.openFolderRow();
    if (list.path() != folder || list.folderAt(at) != folder) return str("open: ") + list.path();
    for (int row = 0; row < list.count(); ++row) {
        if (list.item(row)->font().bold() != (row == at)) return str("bold row %1").arg(row);
        if (list.showsOpenPicture(row) != (row <= at)) return str("picture of row %1").arg(row);
    }
    const QRect shown = rowRect(&list, at).adjusted(list.indentAt(at), 0, 0, 0);
    if (!list.viewport()->rect().contains(shown.topLeft()) || shown.bottom() > list.viewport()->height())
        return str("open folder out of view");
    return {};
}

// Counts the double-clicks that reach a widget.
class DoubleClicks : public QObject {
public:
    int count = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::MouseButtonDblClick) ++count;
        return false;
    }
};
} // namespace

class TestDesktop : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void openFolderMarkedAfterDoubleClickAndBackspace();
    void memberNoProgramCanOpenGivesABox_data();
    void memberNoProgramCanOpenGivesABox();
    void doubleClickAimedAtList1KeepsTheViewer();

private:
    // A window on a folder of the tree, shown and exposed.
    bool showWindowOn(const QString& folder);
    std::unique_ptr<ProgramFolder> m_program;
    std::unique_ptr<QTemporaryDir> m_tree;
    std::unique_ptr<Form1> m_form;
    QString m_deep;
};

void TestDesktop::init()
{
    if (!g_noDesktop.isEmpty()) PRUNEVA_END_WITHOUT_DESKTOP(g_noDesktop);
    m_program = std::make_unique<ProgramFolder>();
    m_tree = std::make_unique<QTemporaryDir>();
    // A deep path of long names, as a collection kept for decades has.
    m_deep = QDir(m_tree->path()).canonicalPath();
    for (const char* part : {"Archives", "Collections", "BBS Years", "1994", "Utilities", "Compression", "Older Versions"}) {
        m_deep += QLatin1Char('/') + QLatin1String(part);
        QVERIFY(QDir().mkpath(m_deep));
    }
    for (const char* sub : {"Alpha", "Beta", "Gamma"}) QVERIFY(QDir(m_deep).mkdir(QLatin1String(sub)));
    QVERIFY(makeZip(m_deep + str("/pkz204g.zip"), {{str("dos.txt"), b("line one\r\nline two\r\n")},
                                                    {str("group.nfo"), b("art\nmore art\n")},
                                                    {str("readme.me"), b("read me\n")}}));
}

void TestDesktop::cleanup()
{
    m_form.reset();
    m_program.reset();
    m_tree.reset();
}

bool TestDesktop::showWindowOn(const QString& folder)
{
    m_form = makeForm();
    m_form->Dir1->setPath(folder);
    m_form->show();
    if (!QTest::qWaitForWindowExposed(m_form.get(), kDeadlineMs)) return false;
    m_form->activateWindow();
    return QTest::qWaitForWindowActive(m_form.get(), kDeadlineMs);
}

void TestDesktop::openFolderMarkedAfterDoubleClickAndBackspace()
{
    QVERIFY(showWindowOn(m_deep));
    DirList& dir = *m_form->Dir1;
    QCOMPARE(markedProblem(dir, m_deep), QString());

    // A double-click on a sub-folder opens it, and it is the one marked.
    const QString beta = m_deep + str("/Beta");
    const int row = rowOf(dir, beta);
    QVERIFY(row > dir.openFolderRow());
    QVERIFY(pointAt(dir.viewport(), rowRect(&dir, row)));
    QVERIFY(doubleClick());
    QTRY_COMPARE_WITH_TIMEOUT(markedProblem(dir, beta), QString(), kDeadlineMs);
    QCOMPARE(m_form->File1->listCount(), 0);

    // A single click on another row selects it; the mark stays on the open folder.
    const int older = rowOf(dir, m_deep);
    QVERIFY(pointAt(dir.viewport(), rowRect(&dir, older)));
    QVERIFY(xdotool({str("click"), str("1")}));
    QTRY_COMPARE_WITH_TIMEOUT(dir.currentRow(), older, kDeadlineMs);
    QCOMPARE(markedProblem(dir, beta), QString());

    // Backspace goes to the folder above: marked again, its archive listed.
    QVERIFY(xdotool({str("key"), str("BackSpace")}));
    QTRY_COMPARE_WITH_TIMEOUT(markedProblem(dir, m_deep), QString(), kDeadlineMs);
    QTRY_COMPARE_WITH_TIMEOUT(m_form->File1->listCount(), 1, kDeadlineMs);
}

void TestDesktop::memberNoProgramCanOpenGivesABox_data()
{
    QTest::addColumn<QByteArray>("opener"); // the xdg-open on the PATH; none when empty
    QTest::addColumn<QString>("says");
    QTest::newRow("no xdg-open on the PATH") << QByteArray() << str("xdg-open (Debian package xdg-utils) was not found");
    QTest::newRow("xdg-open finds no program") << QByteArray("#!/bin/sh\nexit 3\n") << str("xdg-open found no program for it (status 3)");
    QTest::newRow("the program xdg-open starts fails") << QByteArray("#!/bin/sh\nexit 4\n") << str("xdg-open could not open it (status 4)");
}

void TestDesktop::memberNoProgramCanOpenGivesABox()
{
    QFETCH(QByteArray, opener);
    QFETCH(QString, says);
    QTemporaryDir bin;
    if (!opener.isEmpty()) {
        QVERIFY(writeBytes(bin.filePath(str("xdg-open")), opener));
        QVERIFY(QFile::setPermissions(bin.filePath(str("xdg-open")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(bin.path()));
    const auto restore = qScopeGuard([&] { qputenv("PATH", path); });
    // Programs are really started; the box is really shown and answered with Return.
    outside::setRecording(false);
    QVERIFY(showWindowOn(m_deep));
    MemberList& list = *m_form->List1;
    QTRY_VERIFY_WITH_TIMEOUT(rowOf(list, str("dos.txt")) >= 0, kDeadlineMs);

    QString boxText;
    QString boxTitle;
    QElapsedTimer boxShown;
    bool answered = false;
    bool unanswered = false;
    QTimer answer;
    connect(&answer, &QTimer::timeout, this, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) return;
        if (boxText.isEmpty()) {
            boxText = box->text();
            boxTitle = box->windowTitle();
            boxShown.start();
        }
        // A key goes to the window with the focus: pressed before the window manager gives
        // the box the focus, Return would reach the main window and the box would wait.
        if (!answered && QApplication::activeWindow() == box) {
            answered = true;
            xdotool({str("key"), str("Return")});
        } else if (boxShown.elapsed() > kDeadlineMs) {
            // The box waits in a loop of its own, which no deadline of the test's ends.
            unanswered = true;
            box->reject();
        }
    });
    answer.start(50);
    list.scrollTo(list.model()->index(rowOf(list, str("dos.txt")), 0));
    QVERIFY(pointAt(list.viewport(), rowRect(&list, rowOf(list, str("dos.txt")))));
    QVERIFY(doubleClick());
    QTRY_VERIFY_WITH_TIMEOUT(!boxText.isEmpty(), kDeadlineMs);
    QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activeModalWidget(), kDeadlineMs);
    QVERIFY2(!unanswered, answered ? "Return did not close the box" : "the box never had the focus");
    const QString copy = m_program->file(str("temp/dos.txt"));
    QVERIFY2(boxText.contains(copy) && boxText.contains(says), qPrintable(boxText));
    QCOMPARE(boxTitle, str("Pruneva error"));
    // The copy is there for the user to open by hand.
    QCOMPARE(readBytes(copy), b("line one\r\nline two\r\n"));
}

void TestDesktop::doubleClickAimedAtList1KeepsTheViewer()
{
    QVERIFY(showWindowOn(m_deep));
    MemberList& list = *m_form->List1;
    QTRY_VERIFY_WITH_TIMEOUT(rowOf(list, str("group.nfo")) >= 0, kDeadlineMs);
    QVERIFY(pointAt(list.viewport(), rowRect(&list, rowOf(list, str("group.nfo")))));
    QVERIFY(doubleClick());
    QTRY_VERIFY_WITH_TIMEOUT(m_form->form2 && m_form->form2->isVisible(), kDeadlineMs);
    Form2& viewer = *m_form->form2;
    QVERIFY(QTest::qWaitForWindowExposed(&viewer, kDeadlineMs));
    // Where the design puts it: over the main window, and so over the pointer.
    QVERIFY(viewer.frameGeometry().contains(QCursor::pos()));
    QCOMPARE(viewer.Text1->toPlainText(), str("art\nmore art\n"));

    // The next double-click, aimed where List1 was, lands on the viewer: it stays as it is.
    DoubleClicks clicks;
    viewer.Text1->viewport()->installEventFilter(&clicks);
    QVERIFY(doubleClick());
    QTRY_COMPARE_WITH_TIMEOUT(clicks.count, 1, kDeadlineMs);
    QCOMPARE(viewer.windowState() & Qt::WindowMaximized, Qt::WindowNoState);

    // Once the pointer has moved over the text, a double-click maximizes the viewer.
    QVERIFY(xdotool({str("mousemove_relative"), str("--sync"), str("30"), str("20")}));
    QVERIFY(doubleClick());
    QTRY_COMPARE_WITH_TIMEOUT(clicks.count, 2, kDeadlineMs);
    QTRY_VERIFY_WITH_TIMEOUT(viewer.windowState() & Qt::WindowMaximized, kDeadlineMs);
}

int main(int argc, char* argv[])
{
    PrivateDisplay desktop;
    g_noDesktop = startDesktop(desktop);
    // Without a desktop the tests skip, still in a window system the toolkit can open.
    if (!g_noDesktop.isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    TestDesktop test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_desktop.moc"
