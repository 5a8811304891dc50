// What a run could not do, in the window: the reasons for the component's codes, the
// count in SSPanel2 at the end, the links that lead out of the tree, archives whose names
// are not UTF-8, and the status of a run that Exit or the close box stopped.
#include <QtTest>

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

#include "browser/dirlist.h"
#include "browser/filelist.h"
#include "components/files.h"
#include "components/resultcodes.h"
#include "components/widgets/sspanel.h"
#include "shell/form1.h"
#include "shell/outside.h"
#include "state/shared.h"
#include "testsupport.h"

using namespace testsupport;

namespace {
// Drives a real Form1 in process over a temporary tree and compares its counters, captions and log
// with what is left on disk. Setup writes the purge list, makes the form and points it at root; a
// test then puts archives there, starts a run and reads the results. The run keeps its totals in
// state:: and its messages in outside::recorded(), which are shared by the tests of the program,
// so Setup empties the record last. reasonsForCodes alone starts no run and hands a result code
// straight to the cleaning run.
QList<Member> sampleMembers() { return {{str("a.nfo"), "nfo art"}, {str("readme.txt"), "read me"}}; }

// The form is declared after the folders it works in, so it is destroyed before they are removed.
struct Setup {
    ProgramFolder program;
    QTemporaryDir tree;
    QTemporaryDir outside;
    std::unique_ptr<Form1> form;
    QString root;

    // An unattended form gets root as its command line; an interactive one gets an empty command
    // line and is shown the folder afterwards through Dir1.
    explicit Setup(bool interactive = true)
    {
        writeBytes(program.file(str("purge.txt")), "*.nfo\r\n");
        root = tree.path() + str("/Start");
        QDir().mkpath(root);
        form = makeForm(interactive ? QString() : root);
        // Each step of the run shows a frame: the tests act at a given folder's or archive's title.
        form->setFrameAtEveryYield(true);
        if (interactive) form->Dir1->setPath(root);
        outside::recorded().clear();
    }
    // A test may leave names here that are not UTF-8, and a QString path does not lead back to
    // such bytes, so the tree is removed by its bytes. This body runs before the members are
    // destroyed, so the form still exists.
    ~Setup() { removeTreeByBytes(QFile::encodeName(tree.path())); }
    QString path(const QString& name) const { return root + QLatin1Char('/') + name; }
};
} // namespace

class TestOutcome : public QObject {
    Q_OBJECT
private slots:
    void reasonsForCodes_data();
    void reasonsForCodes();
    void linkOutOfTreeCountedInTheWindow();
    void linkInsideTreeCleanedOnce();
    void nameNotUtf8CleanedAndShown();
    void stoppedUnattendedRun_data();
    void stoppedUnattendedRun();
};

void TestOutcome::reasonsForCodes_data()
{
    // QTestData compares the type of each value with its column's type, so this must stay the type
    // of the zipcode constants.
    QTest::addColumn<short>("code");
    QTest::addColumn<QString>("reason");
    QTest::newRow("read-only") << zipcode::kArchiveReadOnly << str("read-only");
    QTest::newRow("write failed") << zipcode::kWriteFailed << str("write failed");
    QTest::newRow("unreadable") << zipcode::kArchiveUnreadable << str("unreadable");
    QTest::newRow("unsupported") << zipcode::kUnsupportedMethod << str("unsupported method");
    QTest::newRow("encrypted") << zipcode::kEncrypted << str("encrypted");
    QTest::newRow("split") << zipcode::kSplitArchive << str("split archive");
    QTest::newRow("failed") << zipcode::kFailed << str("failed");
    // Not failures to clean: nothing to do, stopped, or damaged (logged and renamed instead).
    QTest::newRow("success") << zipcode::kSuccess << QString();
    QTest::newRow("nothing selected") << zipcode::kNothingSelected << QString();
    QTest::newRow("aborted") << zipcode::kAborted << QString();
    QTest::newRow("missing") << zipcode::kArchiveMissing << QString();
    QTest::newRow("damaged") << zipcode::kBadData << QString();
}

// An empty reason means that the code must not add to the not-cleaned count. So kWriteFailed gives
// "write failed", count 1 and no members deleted; kAborted gives no reason and 0 for both;
// kSuccess gives count 0 and 3 members deleted.
void TestOutcome::reasonsForCodes()
{
    QFETCH(short, code);
    QFETCH(QString, reason);
    QCOMPARE(CleaningRun::notCleanedReason(code), reason);
    Setup s;
    // No x.zip is made: the result is reported directly, with three member names, so that a
    // success can be told from the rest by a total of 3.
    s.form->cleaningRun().rewriteFinished(s.path(str("x.zip")), code, {str("a.nfo"), str("b.nfo"), str("c.nfo")});
    QCOMPARE(s.form->notCleanedCount(), reason.isEmpty() ? 0 : 1);
    QCOMPARE(s.form->membersDeleted(), code == zipcode::kSuccess ? 3 : 0);
}

void TestOutcome::linkOutOfTreeCountedInTheWindow()
{
    Setup s;
    const QString elsewhere = s.outside.filePath(str("elsewhere.zip"));
    QVERIFY(makeZip(elsewhere, sampleMembers()));
    QVERIFY(QFile::link(elsewhere, s.path(str("linked.zip"))));
    QVERIFY(makeZip(s.path(str("own.zip")), sampleMembers()));
    // Taken before the run, to show that nothing was written through the link.
    const QByteArray before = readBytes(elsewhere);
    s.form->Command2_Click();
    QCOMPARE(readBytes(elsewhere), before);
    QCOMPARE(zipNames(s.path(str("own.zip"))), QStringList{str("readme.txt")});
    QCOMPARE(s.form->notCleanedCount(), 1);
    QCOMPARE(s.form->SSPanel2->caption(), str("1 zip(s) not cleaned"));
    // The log names it, and is opened for the person at the window.
    const QString log = s.program.file(str("Errors.txt"));
    // The whole log is compared, so a line about own.zip would fail here too.
    QCOMPARE(readBytes(log), (str("Not cleaned (link out of the tree) ") + s.path(str("linked.zip")) + str("\r\n")).toUtf8());
    QCOMPARE(outside::recorded().size(), 1);
    QCOMPARE(outside::recorded().first().kind, str("open"));
    QCOMPARE(outside::recorded().first().text, log);
    // Two names lie in the folder, but the link that leads out is not counted as processed.
    QCOMPARE(state::zipsProcessed.value(), qint64(1));
}

void TestOutcome::linkInsideTreeCleanedOnce()
{
    Setup s;
    QVERIFY(makeZip(s.path(str("a.zip")), sampleMembers()));
    QVERIFY(QDir().mkpath(s.path(str("Sub"))));
    // The relative target is resolved from Sub, so it leads to a.zip in root: one archive under
    // two names.
    QVERIFY(::symlink("../a.zip", QFile::encodeName(s.path(str("Sub/b.zip"))).constData()) == 0);
    s.form->Command2_Click();
    QCOMPARE(zipNames(s.path(str("a.zip"))), QStringList{str("readme.txt")});
    // Had a rewrite put a plain file in the link's place, the target would be empty here.
    QCOMPARE(QFileInfo(s.path(str("Sub/b.zip"))).symLinkTarget(), s.path(str("a.zip")));
    // The archive holds one "*.nfo" member; reaching it a second time by the link must not add to
    // the total.
    QCOMPARE(s.form->membersDeleted(), 1);
    QCOMPARE(s.form->notCleanedCount(), 0);
    QCOMPARE(s.form->SSPanel2->caption(), QString());
}

void TestOutcome::nameNotUtf8CleanedAndShown()
{
    Setup s;
    QVERIFY(makeZip(s.path(str("plain.zip")), sampleMembers()));
    // A lone byte E9 is not valid UTF-8. makeZip takes a QString, so the archive is made under a
    // plain name and then renamed by its bytes.
    const QByteArray real = QFile::encodeName(s.root) + "/caf\xe9.zip";
    QVERIFY(::rename(QFile::encodeName(s.path(str("plain.zip"))).constData(), real.constData()) == 0);
    const QByteArray folder = QFile::encodeName(s.root) + "/d\xfcr";
    QVERIFY(::mkdir(folder.constData(), 0755) == 0);
    // Read again, because the subfolder was made after Setup had shown root.
    QVERIFY(s.form->Dir1->setPath(s.root));
    const int last = s.form->Dir1->count() - 1;
    QCOMPARE(s.form->Dir1->folderAt(last), files::decodeName(folder));
    QCOMPARE(s.form->Dir1->item(last)->text(), str("d\ufffdr"));
    QVERIFY(s.form->File1->setPath(s.root));
    QCOMPARE(s.form->File1->listCount(), 1);
    // Listed by its bytes, shown with the replacement character.
    QCOMPARE(s.form->File1->entry(0), files::decodeName("caf\xe9.zip"));
    QCOMPARE(s.form->File1->item(0)->text(), str("caf\ufffd.zip"));
    s.form->Command2_Click();
    QCOMPARE(s.form->membersDeleted(), 1);
    // zipNames takes a QString path, so the cleaned archive is copied to a plain name first. If it
    // can't be opened the copy is empty and the next check fails.
    QVERIFY(writeBytes(s.path(str("copy.zip")), [&] {
        QFile f;
        return files::openFile(f, files::decodeName(real), QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }()));
    QCOMPARE(zipNames(s.path(str("copy.zip"))), QStringList{str("readme.txt")});
}

void TestOutcome::stoppedUnattendedRun_data()
{
    QTest::addColumn<bool>("byExit");
    QTest::newRow("Exit") << true;
    QTest::newRow("close box") << false;
}

void TestOutcome::stoppedUnattendedRun()
{
    QFETCH(bool, byExit);
    Setup s(false);
    QVERIFY(makeZip(s.path(str("a.zip")), sampleMembers()));
    QVERIFY(makeZip(s.path(str("b.zip")), sampleMembers()));
    bool stopped = false;
    connect(s.form.get(), &QWidget::windowTitleChanged, this, [&](const QString& title) {
        if (stopped || title != str("Cleaning a.zip")) return;
        stopped = true;
        // Queued, so that the stop comes from the event loop while the run yields, not from inside
        // the title's signal.
        QTimer::singleShot(0, s.form.get(), [&] { byExit ? s.form->exit_Click() : (void)s.form->close(); });
    });
    s.form->unattendedStart();
    // Guards the test itself: without it a run that never showed this title would be judged as if
    // it had been stopped.
    QVERIFY(stopped);
    QVERIFY(!s.program.endings.isEmpty());
    // Only the first recorded ending is compared; it must already carry the stopped status.
    QCOMPARE(s.program.endings.first(), Form1::kStatusStopped);
}

QTEST_MAIN(TestOutcome)
#include "tst_outcome.moc"
