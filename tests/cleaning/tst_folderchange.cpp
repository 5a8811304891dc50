// What the user does in the browser during a run does not move the run: another folder
// opened in Dir1 (double-click, Enter, Backspace), another volume in Drive1, a click in
// File1. The run cleans exactly its tree, nothing outside it changes, and its counts and
// exit status are true.
#include <QtTest>

#include <QDir>

#include "browser/dirlist.h"
#include "browser/drivelist.h"
#include "browser/filelist.h"
#include "shell/form1.h"
#include "state/shared.h"
#include "testsupport.h"

using namespace testsupport;

namespace {
enum class Action { DoubleClickDir1, EnterInDir1, BackspaceInDir1, OtherDrive, ClickInFile1 };

// The one pattern used here, *.nfo, matches two of the three members, so each cleaned archive
// accounts for exactly two deletions and ends up holding keep.txt alone.
QList<Member> junkAndKeep() { return {{str("keep.txt"), b("keep")}, {str("art.nfo"), b("art")}, {str("more.nfo"), b("more")}}; }

// Both sides go through cleanPath, so a trailing slash or a doubled separator does not hide a
// match. The first matching row is returned, or -1 when the list does not show the folder.
int rowOfFolder(const DirList& dir, const QString& folder)
{
    for (int row = 0; row < dir.count(); ++row)
        if (QDir::cleanPath(dir.folderAt(row)) == QDir::cleanPath(folder)) return row;
    return -1;
}
} // namespace

// The macro specializes a Qt template, so it has to stand at global scope; the enum in the unnamed
// namespace is still visible here. The data column and QFETCH carry Action as a metatype.
Q_DECLARE_METATYPE(Action)

class TestFolderChange : public QObject {
    Q_OBJECT
private slots:
    void runStaysInItsTree_data();
    void runStaysInItsTree();
};

void TestFolderChange::runStaysInItsTree_data()
{
    QTest::addColumn<Action>("action");
    QTest::addColumn<bool>("unattended");
    const struct {
        const char* name;
        Action action;
    } actions[] = {{"double-click in Dir1", Action::DoubleClickDir1},
                   {"Enter in Dir1", Action::EnterInDir1},
                   {"Backspace in Dir1", Action::BackspaceInDir1},
                   {"other volume in Drive1", Action::OtherDrive},
                   {"click in File1", Action::ClickInFile1}};
    // Five actions, each run both ways, give ten rows. The two ways start through different entry
    // points, so a guard added to just one of them fails half the rows.
    for (const auto& a : actions) {
        QTest::newRow(qPrintable(str(a.name) + str(", interactive"))) << a.action << false;
        QTest::newRow(qPrintable(str(a.name) + str(", unattended"))) << a.action << true;
    }
}

void TestFolderChange::runStaysInItsTree()
{
    QFETCH(Action, action);
    QFETCH(bool, unattended);
    ProgramFolder program;
    QVERIFY(writeBytes(program.file(str("purge.txt")), "*.nfo\r\n"));
    // The tree lies in a folder of archives of its own, which the user opens meanwhile.
    QTemporaryDir base;
    const QString root = base.path() + str("/Tree");
    QVERIFY(QDir().mkpath(root + str("/Sub")));
    const QStringList inTree{root + str("/a.zip"), root + str("/b.zip"), root + str("/c.zip"), root + str("/Sub/d.zip")};
    for (const QString& path : inTree) QVERIFY(makeZip(path, junkAndKeep()));
    const QStringList outsideTree{base.path() + str("/a.zip"), base.path() + str("/o.zip"), base.path() + str("/p.zip")};
    for (const QString& path : outsideTree) QVERIFY(makeZip(path, junkAndKeep()));
    QMap<QString, QByteArray> outsideBefore;
    for (const QString& path : outsideTree) outsideBefore.insert(path, readBytes(path));

    std::unique_ptr<Form1> form = makeForm(unattended ? root : QString());
    // Each step of the run shows a frame: the tests act at a given folder's or archive's title.
    form->setFrameAtEveryYield(true);
    form->show();
    if (!unattended) QVERIFY(form->Dir1->setPath(root));
    // Drive1 lists the volumes by their root paths.
    QString otherVolume;
    for (int i = 0; i < form->Drive1->count(); ++i)
        if (form->Drive1->itemText(i) != DriveList::volumeOf(root)) otherVolume = form->Drive1->itemText(i);
    if (action == Action::OtherDrive && otherVolume.isEmpty()) QSKIP("only one volume is mounted here");

    // The user acts once the run is at its first archive; File1 then shows the run's folder.
    bool acted = false;
    QString opened;
    connect(form.get(), &QWidget::windowTitleChanged, this, [&](const QString& title) {
        if (acted || title != str("Cleaning a.zip")) return;
        acted = true;
        QTimer::singleShot(0, form.get(), [&] {
            DirList& dir = *form->Dir1;
            switch (action) {
            case Action::DoubleClickDir1:
                emit dir.itemDoubleClicked(dir.item(rowOfFolder(dir, base.path())));
                break;
            case Action::EnterInDir1:
                dir.setFocus();
                dir.setCurrentRow(rowOfFolder(dir, base.path()));
                QTest::keyClick(&dir, Qt::Key_Return);
                break;
            case Action::BackspaceInDir1:
                dir.setFocus();
                QTest::keyClick(&dir, Qt::Key_Backspace);
                break;
            case Action::OtherDrive:
                form->Drive1->setDrive(otherVolume);
                break;
            case Action::ClickInFile1: {
                emit dir.itemDoubleClicked(dir.item(rowOfFolder(dir, base.path())));
                FileList& list = *form->File1;
                const QRect rect = list.visualItemRect(list.item(list.count() - 1));
                QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, rect.center());
                break;
            }
            }
            opened = form->Dir1->path();
        });
    });
    if (unattended) form->unattendedStart();
    else form->Command2_Click();

    QVERIFY(acted);
    if (action != Action::OtherDrive) QCOMPARE(QDir::cleanPath(opened), QDir::cleanPath(base.path()));
    for (const QString& path : inTree) QCOMPARE(zipNames(path), QStringList{str("keep.txt")});
    for (const QString& path : outsideTree) QCOMPARE(readBytes(path), outsideBefore.value(path));
    QCOMPARE(state::zipsProcessed.value(), qint64(inTree.size()));
    QCOMPARE(form->membersDeleted(), 2 * int(inTree.size()));
    QCOMPARE(form->notCleanedCount(), 0);
    if (unattended) {
        QCOMPARE(program.endings, QList<int>{Form1::kStatusDone});
        QCOMPARE(form->exitStatus(), Form1::kStatusDone);
    }
}

QTEST_MAIN(TestFolderChange)
#include "tst_folderchange.moc"
