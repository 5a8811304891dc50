// The main window as a person meets it: what lies under each control and each row, clicks
// sent to whatever is under the pointer, the titles the windows carry, and the windows on
// the screen. CTest runs it at scale factors 1 and 2 and at 192 DPI as well.
#include <QtTest>

#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QToolTip>

#include "browser/dirlist.h"
#include "browser/filelist.h"
#include "browser/form2.h"
#include "browser/memberlist.h"
#include "components/diskinfo.h"
#include "components/files.h"
#include "components/widgets/aniicon.h"
#include "components/widgets/sspanel.h"
#include "components/xceedzip.h"
#include "shell/form1.h"
#include "shell/outside.h"
#include "state/shared.h"
#include "testsupport.h"

using namespace testsupport;

namespace {

// The visible widgets of the client area in stacking order, the lowest first.
QList<QWidget*> stacked(QWidget* client)
{
    QList<QWidget*> out;
    for (QObject* child : client->children())
        if (auto* widget = qobject_cast<QWidget*>(child); widget && widget->isVisible()) out << widget;
    return out;
}

// The part of a control that no sibling above it covers, in its parent's coordinates.
QRegion uncovered(QWidget* control)
{
    const QList<QWidget*> all = stacked(control->parentWidget());
    QRegion region(control->geometry());
    for (qsizetype i = all.indexOf(control) + 1; i < all.size(); ++i) region -= all.at(i)->geometry();
    return region;
}

QPoint centreOfLargest(const QRegion& region)
{
    QRect best;
    for (const QRect& rect : region)
        if (qint64(rect.width()) * rect.height() > qint64(best.width()) * best.height()) best = rect;
    return best.center();
}

bool isOrHolds(const QWidget* control, const QWidget* widget)
{
    return widget && (widget == control || control->isAncestorOf(widget));
}

QStringList namesOf(std::initializer_list<const char*> list)
{
    QStringList out;
    for (const char* name : list) out << QString::fromUtf8(name);
    return out;
}

// Answers the real message boxes the program shows and keeps their titles and texts.
class BoxAnswerer : public QObject {
public:
    BoxAnswerer()
    {
        outside::setRecording(false);
        m_timer.callOnTimeout(this, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            boxes << qMakePair(box->windowTitle(), box->text());
            box->done(QMessageBox::Ok);
        });
        m_timer.start(10);
    }
    ~BoxAnswerer() override { outside::setRecording(true); }
    QList<QPair<QString, QString>> boxes;

private:
    QTimer m_timer;
};

// A main window over a folder of real archives, shown as on the desktop.
struct Window {
    ProgramFolder program; // first: the window looks for the program's files here
    QTemporaryDir data;
    std::unique_ptr<Form1> form;

    Window() { form = makeForm(); }

    QString folder(const QString& name) const
    {
        const QString path = data.path() + QLatin1Char('/') + name;
        QDir().mkpath(path);
        return path;
    }
    // Every archive holds one member named after it, so a listing tells which was listed.
    bool makeArchives(const QString& folder, const QStringList& names) const
    {
        for (const QString& name : names)
            if (!makeZip(folder + QLatin1Char('/') + name, {{QFileInfo(name).completeBaseName() + str("-Member.TXT"), "x"}}))
                return false;
        return true;
    }
    bool show()
    {
        form->show();
        return QTest::qWaitForWindowExposed(form.get());
    }
    QPoint rowCentre(QListWidget* list, int row) const
    {
        return list->viewport()->mapTo(form.get(), list->visualItemRect(list->item(row)).center());
    }
    // A click as the desktop delivers it: to the widget under the window position.
    QWidget* clickAt(const QPoint& inWindow) const
    {
        QWidget* target = form->childAt(inWindow);
        if (target) QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(form.get(), inWindow));
        return target;
    }
    QStringList list1() const
    {
        QStringList out;
        for (int row = 0; row < form->List1->listCount(); ++row) out << form->List1->entry(row);
        return out;
    }
};

} // namespace

class TestWindow : public QObject {
    Q_OBJECT
private slots:
    void controlTakesClicksAtItsCentre_data();
    void controlTakesClicksAtItsCentre();
    void decorationsLetClicksThrough_data();
    void decorationsLetClicksThrough();
    void everyVisibleRowTakesItsClick_data();
    void everyVisibleRowTakesItsClick();
    void clickByPositionListsArchive_data();
    void clickByPositionListsArchive();
    void startUpListsFirstArchive();
    void longNamesScrollAndShowInFull_data();
    void longNamesScrollAndShowInFull();
    void statusPanelsShowTheirWholeLine();
    void laterFolderClearsCannotOpen();
    void messageBoxTitles();
    void windowTitles();
    void windowsFitOnTheScreen();
};

void TestWindow::controlTakesClicksAtItsCentre_data()
{
    QTest::addColumn<QString>("name");
    for (const char* name : {"Drive1", "Dir1", "File1", "List1", "SSPanel3", "Command2", "Command1", "SSPanel1", "SSPanel2"})
        QTest::newRow(name) << str(name);
}

void TestWindow::controlTakesClicksAtItsCentre()
{
    QFETCH(QString, name);
    Window w;
    QVERIFY(w.makeArchives(w.folder(str("Zips")), namesOf({"a.zip", "b.zip"})));
    QVERIFY(w.form->Dir1->setPath(w.folder(str("Zips"))));
    QVERIFY(w.show());
    // As during a run: the animated icon and the count are on show too.
    w.form->AniIcon1->show();
    w.form->Label2->setText(str(" 12 zip(s) processed"));
    auto* control = w.form->findChild<QWidget*>(name);
    QVERIFY(control);
    // Nothing lies over the control, and the widget under the centre of it is the control
    // (or a part of it, such as a list's viewport).
    QCOMPARE(uncovered(control), QRegion(control->geometry()));
    const QPoint centre = control->parentWidget()->mapTo(w.form.get(), centreOfLargest(uncovered(control)));
    QWidget* under = w.form->childAt(centre);
    QVERIFY2(isOrHolds(control, under), qPrintable(under ? under->objectName() + QLatin1Char(' ') + QLatin1String(under->metaObject()->className()) : str("nothing")));
}

void TestWindow::decorationsLetClicksThrough_data()
{
    QTest::addColumn<QString>("name");
    for (const char* name : {"Label1", "Label2", "AniIcon1", "Line1"}) QTest::newRow(name) << str(name);
}

void TestWindow::decorationsLetClicksThrough()
{
    QFETCH(QString, name);
    Window w;
    QVERIFY(w.show());
    w.form->AniIcon1->show();
    auto* decoration = w.form->findChild<QWidget*>(name);
    QVERIFY(decoration && decoration->isVisible());
    const QList<QWidget*> all = stacked(decoration->parentWidget());
    int overlapped = 0;
    for (QWidget* other : all) {
        if (other == decoration || other->testAttribute(Qt::WA_TransparentForMouseEvents)) continue;
        if (!other->geometry().intersects(decoration->geometry())) continue;
        ++overlapped;
        QVERIFY2(all.indexOf(decoration) < all.indexOf(other), qPrintable(other->objectName()));
    }
    // Label1 reaches into File1's first row and Line1 may touch List1 when the pixels round so.
    if (name == QLatin1String("Label1")) QVERIFY(overlapped > 0);
    // Under every point of the decoration lies what is beneath it, never the decoration.
    const QRect area = decoration->geometry();
    for (int x = area.left(); x <= area.right(); x += std::max(1, area.width() / 8))
        for (int y = area.top(); y <= area.bottom(); y += std::max(1, area.height() / 8)) {
            const QWidget* under = w.form->childAt(decoration->parentWidget()->mapTo(w.form.get(), QPoint(x, y)));
            QVERIFY(!isOrHolds(decoration, under));
        }
}

void TestWindow::everyVisibleRowTakesItsClick_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("File1") << str("File1");
    QTest::newRow("List1") << str("List1");
}

void TestWindow::everyVisibleRowTakesItsClick()
{
    QFETCH(QString, name);
    Window w;
    const QString d = w.folder(str("Many"));
    QStringList archives;
    for (int i = 0; i < 30; ++i) archives << QStringLiteral("arc%1.zip").arg(i, 2, 10, QLatin1Char('0'));
    QVERIFY(w.makeArchives(d, archives));
    QList<Member> members;
    for (int i = 0; i < 40; ++i) members << Member(QStringLiteral("m%1.txt").arg(i, 2, 10, QLatin1Char('0')), "m");
    QVERIFY(makeZip(d + str("/arc00.zip"), members));
    QVERIFY(w.form->Dir1->setPath(d));
    QVERIFY(w.show());
    auto* list = w.form->findChild<QListView*>(name);
    QVERIFY(list && list->model()->rowCount() >= 30);
    for (const bool bottom : {false, true}) {
        if (bottom) list->scrollToBottom();
        QCoreApplication::processEvents();
        int visible = 0;
        for (int row = 0; row < list->model()->rowCount(); ++row) {
            const QRect shown = list->visualRect(list->model()->index(row, 0)) & list->viewport()->rect();
            if (shown.isEmpty()) continue;
            ++visible;
            const QPoint centre = list->viewport()->mapTo(w.form.get(), shown.center());
            QCOMPARE(w.form->childAt(centre), list->viewport());
            QCOMPARE(list->indexAt(shown.center()).row(), row);
        }
        QVERIFY(visible >= 5);
    }
}

void TestWindow::clickByPositionListsArchive_data()
{
    QTest::addColumn<QStringList>("archives");
    QTest::addColumn<int>("highlighted");
    QTest::addColumn<int>("clicked");
    const QStringList three = namesOf({"a.zip", "b.zip", "c.zip"});
    QTest::newRow("row 0") << three << 1 << 0;
    QTest::newRow("row 1") << three << 0 << 1;
    QTest::newRow("the highlighted entry") << three << 0 << 0;
    QTest::newRow("a folder with one archive") << namesOf({"Only.zip"}) << 0 << 0;
}

void TestWindow::clickByPositionListsArchive()
{
    QFETCH(QStringList, archives);
    QFETCH(int, highlighted);
    QFETCH(int, clicked);
    Window w;
    const QString d = w.folder(str("Clicks"));
    QVERIFY(w.makeArchives(d, archives));
    QVERIFY(w.form->Dir1->setPath(d));
    QVERIFY(w.show());
    if (highlighted != 0) {
        w.form->File1->setListIndex(highlighted);
        w.form->listSelectedArchive();
    }
    QCOMPARE(w.form->File1->listIndex(), highlighted);
    // Emptied, so that only the click can fill them again.
    w.form->List1->clearEntries();
    w.form->SSPanel1->setCaption({});
    QStringList events;
    connect(w.form->File1, &FileList::Click, this, [&] { events << str("Click"); });
    connect(w.form->File1, &FileList::MouseUp, this, [&] { events << str("MouseUp"); });

    QWidget* target = w.clickAt(w.rowCentre(w.form->File1, clicked));
    QCOMPARE(target, w.form->File1->viewport());
    QCOMPARE(events, namesOf({"Click", "MouseUp"}));
    QCOMPARE(w.form->File1->listIndex(), clicked);
    const QString name = archives.at(clicked);
    QCOMPARE(w.form->SSPanel1->caption(), name);
    QCOMPARE(w.list1(), QStringList{(QFileInfo(name).completeBaseName() + str("-member.txt")).toLower()});
    QCOMPARE(state::curZip, d + QLatin1Char('/') + name);
    QCOMPARE(state::selectedZips.at(0), QString::number(clicked));
}

void TestWindow::startUpListsFirstArchive()
{
    ProgramFolder program;
    QTemporaryDir data;
    QVERIFY(makeZip(data.filePath(str("first.zip")), {{str("First.NFO"), "f"}}));
    QVERIFY(makeZip(data.filePath(str("second.zip")), {{str("second.nfo"), "s"}}));
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(data.path()));
    auto form = makeForm();
    form->Form_Load();
    QDir::setCurrent(before);
    // Selecting entry 0 raised Click, as Qt's list does for a selection: the window opens
    // with the first archive listed.
    QCOMPARE(form->File1->listIndex(), 0);
    QCOMPARE(form->List1->listCount(), 1);
    QCOMPARE(form->List1->entry(0), str("first.nfo"));
    QCOMPARE(form->SSPanel1->caption(), str("first.zip"));
    QCOMPARE(state::selectedZips.at(1), str("first.zip"));
}

void TestWindow::longNamesScrollAndShowInFull_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("File1") << str("File1");
    QTest::newRow("List1") << str("List1");
}

void TestWindow::longNamesScrollAndShowInFull()
{
    QFETCH(QString, name);
    Window w;
    const QString d = w.folder(str("Long"));
    const QString longName = str("m_very_long_name_that_no_list_of_this_window_could_ever_show_in_full_width");
    // The long names lie between short ones: a list that sized every row by the first or the
    // last one would cut them.
    QVERIFY(makeZip(d + str("/a.zip"), {{str("a.txt"), "a"}, {longName + str(".txt"), "l"}, {str("z.txt"), "z"}}));
    QVERIFY(makeZip(d + QLatin1Char('/') + longName + str(".zip"), {{str("x.txt"), "x"}}));
    QVERIFY(makeZip(d + str("/z.zip"), {{str("x.txt"), "x"}}));
    QVERIFY(w.form->Dir1->setPath(d));
    QVERIFY(w.show());
    auto* list = w.form->findChild<QListView*>(name);
    QVERIFY(list);
    QCoreApplication::processEvents();
    QCOMPARE(list->model()->rowCount(), 3);
    const int row = 1;
    const QString text = list->model()->index(row, 0).data().toString();
    QVERIFY(text.startsWith(longName));
    const int textWidth = list->fontMetrics().horizontalAdvance(text);
    QVERIFY(textWidth > list->viewport()->width());
    QTRY_VERIFY(list->horizontalScrollBar()->isVisible());
    // Scrolled to its end, the list shows the long name's last character.
    QVERIFY(list->horizontalScrollBar()->maximum() + list->viewport()->width() >= textWidth);
    // The full name as a tooltip for the name cut off, none for a short one.
    const QRect rect = list->visualRect(list->model()->index(row, 0));
    QHelpEvent tip(QEvent::ToolTip, rect.center(), list->viewport()->mapToGlobal(rect.center()));
    QCoreApplication::sendEvent(list->viewport(), &tip);
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), text);
    QToolTip::hideText();
    QTRY_VERIFY(!QToolTip::isVisible());
    const QRect shortRect = list->visualRect(list->model()->index(0, 0));
    QVERIFY(list->fontMetrics().horizontalAdvance(list->model()->index(0, 0).data().toString()) < list->viewport()->width() / 2);
    QHelpEvent noTip(QEvent::ToolTip, shortRect.center(), list->viewport()->mapToGlobal(shortRect.center()));
    QCoreApplication::sendEvent(list->viewport(), &noTip);
    QCoreApplication::processEvents();
    QVERIFY(!QToolTip::isVisible());
}

void TestWindow::statusPanelsShowTheirWholeLine()
{
    Window w;
    QVERIFY(w.show());
    for (SSPanel* panel : {w.form->SSPanel1, w.form->SSPanel2}) {
        panel->setCaption(str("enc_zipcrypto.zip"));
        // One line of the panel's font, descenders and underscores included, within its frame.
        QVERIFY2(panel->contentsRect().height() >= panel->fontMetrics().height(), qPrintable(panel->objectName()));
        QVERIFY(panel->geometry().bottom() < panel->parentWidget()->height());
        QVERIFY(panel->height() >= twips(225));
    }
}

void TestWindow::laterFolderClearsCannotOpen()
{
    Window w;
    const QString good = w.folder(str("Good"));
    const QString gone = w.folder(str("Gone"));
    QVERIFY(w.makeArchives(good, namesOf({"g.zip"})));
    QVERIFY(w.form->Dir1->setPath(w.data.path()));
    int goneRow = -1;
    for (int row = 0; row < w.form->Dir1->count(); ++row)
        if (w.form->Dir1->folderAt(row) == gone) goneRow = row;
    QVERIFY(goneRow >= 0);
    // The user opens a folder that went away meanwhile, then one that opens.
    QVERIFY(QDir(gone).removeRecursively());
    w.form->Dir1->openRow(goneRow);
    QCOMPARE(w.form->SSPanel2->caption(), str("Cannot open ") + gone);
    QVERIFY(w.form->Dir1->setPath(good));
    QVERIFY(w.form->SSPanel2->caption().isEmpty());
    QCOMPARE(w.list1(), QStringList{str("g-member.txt")});
    // Another text in the panel is not the folder list's to clear.
    w.form->SSPanel2->setCaption(str("readme.txt added"));
    QVERIFY(w.form->Dir1->setPath(w.data.path()));
    QCOMPARE(w.form->SSPanel2->caption(), str("readme.txt added"));
}

void TestWindow::messageBoxTitles()
{
    // The real message boxes, answered as they come up.
    Window w;
    const QString d = w.folder(str("Mixed/Case"));
    const QString damaged = d + str("/Broken.ZIP");
    QVERIFY(writeBytes(damaged, "no zip archive, only junk bytes"));
    DiskInfo::setKindOverride([](const QString&) { return DiskInfo::kReadOnly; });
    BoxAnswerer answerer;
    QVERIFY(w.form->Dir1->setPath(d));
    state::selectedMembers.set(1, str("file_id.diz"));
    w.form->List1_DblClick();
    files::setProgramFolder(str("/"));
    auto refused = makeForm();
    refused->Form_Load();
    QCOMPARE(answerer.boxes.size(), 3);
    QCOMPARE(answerer.boxes.at(0), qMakePair(str("Pruneva error"), str("CRC error in - ") + damaged));
    QCOMPARE(answerer.boxes.at(1), qMakePair(str("Prunel error"), str("CRC error in - ") + damaged));
    QCOMPARE(answerer.boxes.at(2), qMakePair(str("Error"), str("Prunel can NOT be run from a root directory")));
}

void TestWindow::windowTitles()
{
    Window w;
    // A display name would make the desktop append it to every title shown.
    QCOMPARE(QGuiApplication::applicationDisplayName(), QCoreApplication::applicationName());
    const QString d = w.folder(str("Run"));
    QVERIFY(makeZip(d + str("/z068.zip"), {{str("readme.txt"), "one line\n"}, {str("junk.nfo"), "j"}}));
    QVERIFY(writeBytes(w.program.file(str("purge.txt")), "*.nfo\r\n"));
    QVERIFY(w.form->Dir1->setPath(d));
    QVERIFY(w.show());
    QCOMPARE(w.form->windowTitle(), str("Pruneva"));
    QCOMPARE(w.form->windowHandle()->title(), str("Pruneva"));

    // The desktop's title of the window as each frame of the run set it: at the latest
    // the walk's last frame names the archive.
    QStringList captions;
    connect(w.form.get(), &QWidget::windowTitleChanged, this, [&] { captions << w.form->windowHandle()->title(); });
    w.form->Command2_Click();
    QVERIFY(captions.contains(str("Cleaning z068.zip")));
    QCOMPARE(w.form->windowTitle(), str("Pruneva"));

    w.form->File1->setListIndex(0);
    w.form->listSelectedArchive();
    QVERIFY(w.list1().contains(str("readme.txt")));
    for (int row = 0; row < w.form->List1->listCount(); ++row)
        w.form->List1->setEntrySelected(row, w.form->List1->entry(row) == str("readme.txt"));
    w.form->List1_DblClick();
    QVERIFY(w.form->form2 && w.form->form2->isVisible());
    QCOMPARE(w.form->form2->windowTitle(), str("readme.txt"));
    QCOMPARE(w.form->form2->windowHandle()->title(), str("readme.txt"));
}

void TestWindow::windowsFitOnTheScreen()
{
    Window w;
    QVERIFY(w.show());
    const QRect available = w.form->screen()->availableGeometry();
    const QRect main = w.form->frameGeometry();
    // The main window keeps its size; one larger than the screen still shows its title bar.
    QVERIFY(available.contains(main.topLeft()));
    if (main.width() <= available.width() && main.height() <= available.height()) QVERIFY(available.contains(main));

    state::viewMember = str("view.txt");
    Form2 viewer;
    viewer.show();
    QVERIFY(QTest::qWaitForWindowExposed(&viewer));
    QVERIFY2(available.contains(viewer.frameGeometry()), qPrintable(QStringLiteral("%1x%2 on %3x%4")
        .arg(viewer.frameGeometry().width()).arg(viewer.frameGeometry().height()).arg(available.width()).arg(available.height())));
    // From the first show the text box fills the window below its top.
    QCOMPARE(viewer.Text1->geometry(), QRect(QPoint(0, twips(15)), viewer.rect().bottomRight()));
}

QTEST_MAIN(TestWindow)
#include "tst_window.moc"
