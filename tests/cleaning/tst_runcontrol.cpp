// The Clean all / Abort button: refused starts, the purge list loading, the window while
// a run is under way and after it, the error log, and the abort in the middle of a walk.
#include <QtTest>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>

#include "browser/dirlist.h"
#include "browser/drivelist.h"
#include "browser/filelist.h"
#include "components/diskinfo.h"
#include "components/files.h"
#include "components/sound.h"
#include "components/widgets/aniicon.h"
#include "components/widgets/sspanel.h"
#include "components/xceedzip.h"
#include "shell/form1.h"
#include "shell/outside.h"
#include "state/shared.h"
#include "testsupport.h"

using namespace testsupport;

namespace {
// Plain text under a .zip name stands for a damaged archive. The runs below rename such a file
// with .bad added and log it.
const QByteArray kNotAZip = "This is no zip archive at all, only some text.\r\n";

// Only a.nfo matches the default purge list "*.nfo"; the other two show that members not listed
// survive with their content.
QList<Member> sampleMembers()
{
    return {{QStringLiteral("a.nfo"), "nfo art\r\n"},
            {QStringLiteral("GAME.EXE"), QByteArray(5000, '\x90') + "MZ"},
            {QStringLiteral("readme.txt"), "read me"}};
}

// Picks the recorded calls of one kind, such as "open" or "message", in the order they were made.
// The result is a copy, so later calls do not change it.
QList<outside::Call> calls(const QString& kind)
{
    QList<outside::Call> out;
    for (const outside::Call& c : outside::recorded())
        if (c.kind == kind) out << c;
    return out;
}

// A program folder, a folder tree to clean and a form, made afresh for a test. The order of the
// members matters: they are destroyed in reverse, so the form goes before the folders it works on.
struct Setup {
    ProgramFolder program;
    QTemporaryDir tree;
    std::unique_ptr<Form1> form;
    QString root;

    // Interactive: Dir1 shows the start folder. Unattended: the folder is on the command line.
    explicit Setup(bool interactive = true, const QByteArray& purge = "*.nfo\r\n")
    {
        // Null and empty differ here. QByteArray() writes no purge.txt at all, while
        // QByteArray("") writes one of zero bytes; the tests for a missing and for an empty list
        // rest on that.
        if (!purge.isNull()) writeBytes(program.file(QStringLiteral("purge.txt")), purge);
        root = tree.path() + QStringLiteral("/Start");
        QDir().mkpath(root);
        // An empty argument means no folder on the command line, and with it an interactive form.
        form = makeForm(interactive ? QString() : root);
        // Each step of the run shows a frame: the tests act at a given folder's or archive's title.
        form->setFrameAtEveryYield(true);
        if (interactive) form->Dir1->setPath(root);
        // These lists are shared by the whole test process. Clearing them last drops what earlier
        // tests and the making of the form left behind.
        outside::recorded().clear();
        sound::recorded().clear();
    }
    QString path(const QString& name) const { return root + QLatin1Char('/') + name; }
    // The log lies beside the program, not in the tree being cleaned.
    QString logPath() const { return program.file(QStringLiteral("Errors.txt")); }
    QByteArray log() const { return readBytes(logPath()); }
    // The state the window must return to after a run, however it ended. A failed check here
    // leaves this function and marks the test as failed, but the calling test goes on with its
    // next line.
    void expectIdle() const
    {
        QVERIFY(!state::isCleaning);
        QVERIFY(form->AniIcon1->isHidden());
        QVERIFY(!form->isPointerBusy());
        QVERIFY(form->Command1->isEnabled());
        QCOMPARE(form->Command2->text(), QStringLiteral("&Clean all"));
        QCOMPARE(form->windowTitle(), QStringLiteral("Pruneva"));
        QCOMPARE(form->SSPanel1->caption(), QString());
        QCOMPARE(form->SSPanel2->caption(), QString());
        // The file has to be closed by now, not merely written.
        QVERIFY(!form->errorLog().isOpen());
    }
};
} // namespace

// The slots call Command2_Click directly. It returns once the run is over, so what must be seen or
// done during a run is hooked to the window title, which changes as the walk moves on.
class TestRunControl : public QObject {
    Q_OBJECT
private slots:
    void refusedOnReadOnlyDrive();
    void unattendedDriveCheck_data();
    void unattendedDriveCheck();
    void unattendedMissingFolderRefused();
    void cleanRootEndsWithOneSlash();
    void windowWhileRunning();
    void runWithoutFindings();
    void interactiveFindingsOpenTheLog();
    void unattendedRun();
    void damagedFirstInSubFolder();
    void noPurgeListInteractive();
    void noPurgeListUnattended();
    void emptyPurgeListDeletesNothing();
    void shorterPurgeListEmptiesTheRest();
    void purgeListBeyondLastSlot();
    void errorLogCannotBeCreated();
    void abortDuringWalk();
    void abortBetweenArchivesLosesLaterLines();
    void abortWhileLoadingRearms();
    void stopWithoutAbortEndsOnce();
};

void TestRunControl::refusedOnReadOnlyDrive()
{
    Setup s;
    QVERIFY(makeZip(s.path(QStringLiteral("a.zip")), sampleMembers()));
    const QByteArray before = readBytes(s.path(QStringLiteral("a.zip")));
    // Kind 2 is what the form treats as read-only; here each path reports it, whichever one is
    // asked about.
    DiskInfo::setKindOverride([](const QString&) { return 2; });
    s.form->Command2_Click();
    QCOMPARE(s.form->SSPanel2->caption(), QStringLiteral("Read-only drive"));
    // A refusal is plain text in the panel. A run under way has flood type 1 instead, as
    // windowWhileRunning checks.
    QCOMPARE(s.form->SSPanel2->floodType(), 0);
    QVERIFY(!state::isCleaning);
    QCOMPARE(s.form->Command2->text(), QStringLiteral("&Clean all"));
    // The refusal comes before the log is created, so a refused start leaves no empty Errors.txt.
    QVERIFY(!QFileInfo::exists(s.logPath()));
    QCOMPARE(readBytes(s.path(QStringLiteral("a.zip"))), before);
    QCOMPARE(s.form->runRefusal, QStringLiteral("Read-only drive"));
    // An interactive refusal leaves the exit status at 0; the same refusal in an unattended run
    // gives 1.
    QCOMPARE(s.form->exitStatus(), 0);

    // The next click tries again.
    DiskInfo::setKindOverride({});
    // With the override gone the same form cleans the archive, and the reason for the earlier
    // refusal is cleared.
    s.form->Command2_Click();
    QVERIFY(!zipNames(s.path(QStringLiteral("a.zip"))).contains(QStringLiteral("a.nfo")));
    QVERIFY(s.form->runRefusal.isEmpty());
}

// The two flags are varied apart from each other, so a check that asks about the wrong volume
// fails in one of the first two rows.
void TestRunControl::unattendedDriveCheck_data()
{
    QTest::addColumn<bool>("currentReadOnly");
    QTest::addColumn<bool>("treeReadOnly");
    // The volume of the folder given is asked, not the one the program was started on.
    QTest::newRow("started on a read-only volume") << true << false;
    QTest::newRow("tree on a read-only volume") << false << true;
    QTest::newRow("both writable") << false << false;
}

void TestRunControl::unattendedDriveCheck()
{
    QFETCH(bool, currentReadOnly);
    QFETCH(bool, treeReadOnly);
    Setup s(false);
    QVERIFY(makeZip(s.path(QStringLiteral("a.zip")), sampleMembers()));
    const QByteArray before = readBytes(s.path(QStringLiteral("a.zip")));
    const QString shown = s.form->Drive1->drive();
    const QString given = s.form->commandLine();
    // Were the two paths equal, the override below would answer for both from its first branch,
    // and the rows could not tell them apart.
    QVERIFY(shown != given);
    // Captures by value, so the function stays valid should it be called after this test has
    // returned. 2 stands for read-only, 3 for a drive that can be written.
    DiskInfo::setKindOverride([=](const QString& path) {
        if (path == shown) return currentReadOnly ? 2 : 3;
        if (path == given) return treeReadOnly ? 2 : 3;
        return 3;
    });
    s.form->Command2_Click();
    // Only the tree's flag decides. In the row started on a read-only volume the run must go
    // through and remove a.nfo.
    if (treeReadOnly) {
        QCOMPARE(s.form->SSPanel2->caption(), QStringLiteral("Read-only drive"));
        QCOMPARE(readBytes(s.path(QStringLiteral("a.zip"))), before);
        QCOMPARE(s.form->exitStatus(), 1);
    } else {
        QVERIFY(s.form->runRefusal.isEmpty());
        QVERIFY(!zipNames(s.path(QStringLiteral("a.zip"))).contains(QStringLiteral("a.nfo")));
    }
    // Holds for refused and finished runs alike: an unattended program shows no box and opens no
    // file.
    QVERIFY(outside::recorded().isEmpty());
}

// Built without Setup, which would create the start folder. The list "*" matches any member, so a
// run that went on regardless would do the most damage.
void TestRunControl::unattendedMissingFolderRefused()
{
    ProgramFolder program;
    writeBytes(program.file(QStringLiteral("purge.txt")), "*\r\n");
    QTemporaryDir tree;
    const QString missing = tree.path() + QStringLiteral("/not here");
    auto form = makeForm(missing);
    form->Command2_Click();
    QVERIFY(!state::isCleaning);
    QCOMPARE(form->runRefusal, QStringLiteral("No such folder: ") + missing);
    QCOMPARE(form->exitStatus(), 1);
    QVERIFY(!QFileInfo::exists(program.file(QStringLiteral("Errors.txt"))));
    QCOMPARE(form->Command2->text(), QStringLiteral("&Clean all"));
}

// The root is handed over without a slash at its end. The tests below recognise the walk's entry
// into the root by a window title equal to this form with the slash.
void TestRunControl::cleanRootEndsWithOneSlash()
{
    Setup s;
    s.form->Command2_Click();
    QCOMPARE(state::cleanRoot, s.root + QLatin1Char('/'));
}

void TestRunControl::windowWhileRunning()
{
    Setup s;
    QVERIFY(makeZip(s.path(QStringLiteral("a.zip")), sampleMembers()));
    // Leftover texts and counts are planted here, so the checks inside the run prove that a start
    // resets them and not that they happened to be empty.
    s.form->Label2->setText(QStringLiteral("from before"));
    s.form->SSPanel2->setCaption(QStringLiteral("from before"));
    state::zipsProcessed.set(7);
    state::badZipCount.set(3);
    bool seen = false;
    // Looked at from inside the walk's first yield, as a click there would find the window.
    connect(s.form.get(), &QWidget::windowTitleChanged, this, [&](const QString& t) {
        if (t != (s.root + QLatin1Char('/'))) return;
        // The title changes in the middle of a step of the walk. A timer of 0 puts the checks off
        // until the run next lets events through.
        QTimer::singleShot(0, this, [&] {
            // A failed check in here leaves only the lambda, and a lambda that never ran would
            // check nothing; the flag, tested after the run, rules out the second case.
            seen = true;
            QVERIFY(state::isCleaning);
            QVERIFY(!state::abortRequested);
            QVERIFY(!s.form->AniIcon1->isHidden());
            QCOMPARE(s.form->Command2->text(), QStringLiteral("&Abort"));
            QVERIFY(!s.form->Command1->isEnabled());
            QVERIFY(s.form->isPointerBusy());
            QCOMPARE(s.form->Label2->text(), QString());
            QCOMPARE(s.form->SSPanel2->caption(), QString());
            QCOMPARE(s.form->SSPanel2->floodType(), 1);
            QCOMPARE(state::zipsProcessed.value(), qint64(0));
            QCOMPARE(state::badZipCount.value(), qint64(0));
            QVERIFY(s.form->errorLog().isOpen());
            // The log exists and is open from the start of the run, but holds nothing until there
            // is something to report.
            QCOMPARE(s.log(), QByteArray());
            // The entries are counted from 1, so the first line of the list is at index 1.
            QCOMPARE(state::purgeEntries.at(1), QStringLiteral("*.nfo"));
        });
    });
    s.form->Command2_Click();
    QVERIFY(seen);
    s.expectIdle();
}

void TestRunControl::runWithoutFindings()
{
    Setup s;
    const QList<Member> members = sampleMembers();
    QVERIFY(makeZip(s.path(QStringLiteral("a.zip")), members));
    const QString sub = s.root + QStringLiteral("/sub");
    QDir().mkpath(sub);
    QVERIFY(makeZip(sub + QStringLiteral("/b.zip"), members));
    // An old log has to be emptied by the new run, even when that run has nothing to write.
    QVERIFY(writeBytes(s.logPath(), "an earlier run's line\r\n"));
    s.form->Command2_Click();
    s.expectIdle();
    // The walk went into sub, yet the folder list must show the start folder again afterwards.
    QCOMPARE(s.form->Dir1->path(), s.root);
    QVERIFY(QFileInfo::exists(s.logPath()));
    // A log without lines is left in place but not opened for the user, as the next check shows.
    QCOMPARE(s.log(), QByteArray());
    QVERIFY(calls(QStringLiteral("open")).isEmpty());
    QMap<QString, QByteArray> expected;
    // Compared with content, not names alone: the members that stay must come through the
    // rewriting of the archive unchanged.
    for (const Member& m : members)
        if (m.first != QLatin1String("a.nfo")) expected.insert(m.first, m.second);
    QCOMPARE(membersOf(s.path(QStringLiteral("a.zip"))), expected);
    QCOMPARE(membersOf(sub + QStringLiteral("/b.zip")), expected);
    // One archive in the root and one in the sub-folder; the count runs across folders.
    QCOMPARE(state::zipsProcessed.value(), qint64(2));
    QCOMPARE(s.form->Label2->text(), QStringLiteral(" 2 zip(s) processed"));
}

void TestRunControl::interactiveFindingsOpenTheLog()
{
    Setup s;
    QVERIFY(makeZip(s.path(QStringLiteral("a.zip")), sampleMembers()));
    QVERIFY(writeBytes(s.path(QStringLiteral("Z.zip")), kNotAZip));
    s.form->Command2_Click();
    s.expectIdle();
    // The line holds the full path under the archive's old name, in its own letter case, not the
    // name ending in .bad.
    QCOMPARE(s.log(), (QStringLiteral("Bad zip ") + s.path(QStringLiteral("Z.zip")) + QStringLiteral("\r\n")).toUtf8());
    QVERIFY(QFileInfo::exists(s.path(QStringLiteral("Z.zip.bad"))));
    const QList<outside::Call> opened = calls(QStringLiteral("open"));
    QCOMPARE(opened.size(), 1);
    // The log under its own name: "errors.txt" would be another file here.
    QCOMPARE(opened.at(0).text, s.logPath());
    // One sound for the finished run, started without waiting for its end.
    QCOMPARE(sound::recorded(), QStringList{QStringLiteral("async:") + s.program.file(QStringLiteral("error.wav"))});
}

// The counterpart of interactiveFindingsOpenTheLog: the same findings are logged, renamed and
// counted, but nothing is opened and no sound is played.
void TestRunControl::unattendedRun()
{
    Setup s(false);
    QVERIFY(makeZip(s.path(QStringLiteral("a.zip")), sampleMembers()));
    QVERIFY(writeBytes(s.path(QStringLiteral("z.zip")), kNotAZip));
    s.form->Command2_Click();
    QCOMPARE(s.form->Dir1->path(), s.root);
    QCOMPARE(s.log(), (QStringLiteral("Bad zip ") + s.path(QStringLiteral("z.zip")) + QStringLiteral("\r\n")).toUtf8());
    QVERIFY(QFileInfo::exists(s.path(QStringLiteral("z.zip.bad"))));
    QVERIFY(!zipNames(s.path(QStringLiteral("a.zip"))).contains(QStringLiteral("a.nfo")));
    QVERIFY(outside::recorded().isEmpty());
    QVERIFY(sound::recorded().isEmpty());
    // A damaged archive is a finding, not a failure of the run, so the status stays 0.
    QCOMPARE(s.form->exitStatus(), 0);
    QVERIFY(s.form->runRefusal.isEmpty());
    QCOMPARE(state::badZipCount.value(), qint64(1));
}

void TestRunControl::damagedFirstInSubFolder()
{
    Setup s;
    const QString sub = s.root + QStringLiteral("/Sub");
    QDir().mkpath(sub);
    // The folder's first archive is listed as the walk enters the folder, before its pass.
    QVERIFY(writeBytes(sub + QStringLiteral("/A.zip"), kNotAZip));
    QVERIFY(makeZip(sub + QStringLiteral("/b.zip"), sampleMembers()));
    s.form->Command2_Click();
    // The whole log is compared, so an archive met both on entering the folder and in its pass
    // must still give one line only.
    QCOMPARE(s.log(), (QStringLiteral("Bad zip ") + (sub + QStringLiteral("/A.zip")) + QStringLiteral("\r\n")).toUtf8());
    QCOMPARE(state::badZipCount.value(), qint64(1));
    QVERIFY(QFileInfo::exists(sub + QStringLiteral("/A.zip.bad")));
    QVERIFY(calls(QStringLiteral("message")).isEmpty());
    // A damaged archive counts as processed too: A.zip and b.zip make 2.
    QCOMPARE(state::zipsProcessed.value(), qint64(2));
}

void TestRunControl::noPurgeListInteractive()
{
    // The null array leaves the program folder without a purge.txt.
    Setup s(true, QByteArray());
    QVERIFY(makeZip(s.path(QStringLiteral("a.zip")), sampleMembers()));
    QVERIFY(writeBytes(s.path(QStringLiteral("z.zip")), kNotAZip));
    QDir().mkpath(s.root + QStringLiteral("/sub"));
    s.form->Command2_Click();
    const QList<outside::Call> messages = calls(QStringLiteral("message"));
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages.at(0).text, QStringLiteral("No purge list exists"));
    QCOMPARE(messages.at(0).title, QStringLiteral("Pruneva error"));
    QCOMPARE(messages.at(0).icon, outside::Icon::Exclamation);
    // The box itself says only that the list is missing; the detail has to name the path that was
    // looked for.
    QVERIFY2(messages.at(0).detail.contains(s.program.file(QStringLiteral("purge.txt"))), qPrintable(messages.at(0).detail));
    QVERIFY(!QFileInfo::exists(s.logPath()));
    // Without a list the walk does not start at all, so even the damaged archive keeps its name.
    QVERIFY(QFileInfo::exists(s.path(QStringLiteral("z.zip"))));
    QVERIFY(zipNames(s.path(QStringLiteral("a.zip"))).contains(QStringLiteral("a.nfo")));
    QVERIFY(!state::isCleaning);
    QCOMPARE(s.form->Command2->text(), QStringLiteral("&Clean all"));
    QCOMPARE(s.form->runRefusal, QStringLiteral("No purge list exists"));
}

void TestRunControl::noPurgeListUnattended()
{
    Setup s(false, QByteArray());
    const QList<Member> members = sampleMembers();
    QVERIFY(makeZip(s.path(QStringLiteral("a.zip")), members));
    const QByteArray before = readBytes(s.path(QStringLiteral("a.zip")));
    QVERIFY(writeBytes(s.path(QStringLiteral("z.zip")), kNotAZip));
    s.form->Command2_Click();
    // Refused without a box, naming the list it looked for; nothing renamed or logged.
    QVERIFY(outside::recorded().isEmpty());
    // There is no box to carry the detail, so the path is part of the refusal text itself.
    QCOMPARE(s.form->runRefusal, QStringLiteral("No purge list exists: ") + s.program.file(QStringLiteral("purge.txt")));
    QCOMPARE(s.form->exitStatus(), Form1::kStatusRefused);
    QCOMPARE(readBytes(s.path(QStringLiteral("a.zip"))), before);
    QCOMPARE(readBytes(s.path(QStringLiteral("z.zip"))), kNotAZip);
    QVERIFY(!QFileInfo::exists(s.path(QStringLiteral("z.zip.bad"))));
    QVERIFY(!QFileInfo::exists(s.logPath()));
    QCOMPARE(state::zipsProcessed.value(), qint64(0));
}

void TestRunControl::emptyPurgeListDeletesNothing()
{
    Setup s(true, QByteArray(""));
    QVERIFY(makeZip(s.path(QStringLiteral("a.zip")), sampleMembers()));
    const QByteArray before = readBytes(s.path(QStringLiteral("a.zip")));
    QVERIFY(writeBytes(s.path(QStringLiteral("z.zip")), kNotAZip));
    s.form->Command2_Click();
    QVERIFY(calls(QStringLiteral("message")).isEmpty());
    // An empty file is a valid list with no entries: the first slot holds an empty string, and
    // that must not match any member.
    QCOMPARE(state::purgeEntries.at(1), QString());
    // Compared byte for byte, so an archive with nothing to remove must not be written anew
    // either.
    QCOMPARE(readBytes(s.path(QStringLiteral("a.zip"))), before);
    // The check for damage does not depend on the list and still takes place.
    QVERIFY(QFileInfo::exists(s.path(QStringLiteral("z.zip.bad"))));
    QCOMPARE(state::zipsProcessed.value(), qint64(2));
}

void TestRunControl::shorterPurgeListEmptiesTheRest()
{
    // Fills slots 1 to 5, so the second, shorter list has old entries to overwrite.
    Setup s(true, "1\r\n2\r\n3\r\n4\r\n5\r\n");
    s.form->Command2_Click();
    QCOMPARE(state::purgeEntries.at(5), QStringLiteral("5"));
    // Mixed line ends, and none after the last line: "x", "y" and "z" must still come out as three
    // clean entries.
    QVERIFY(writeBytes(s.program.file(QStringLiteral("purge.txt")), "x\ny\r\nz"));
    s.form->Command2_Click();
    QCOMPARE(state::purgeEntries.at(1), QStringLiteral("x"));
    QCOMPARE(state::purgeEntries.at(2), QStringLiteral("y"));
    QCOMPARE(state::purgeEntries.at(3), QStringLiteral("z"));
    // Slots 4 and 5 held "4" and "5" from the first run. Were they not emptied, those old patterns
    // would go on deleting members.
    QCOMPARE(state::purgeEntries.at(4), QString());
    QCOMPARE(state::purgeEntries.at(5), QString());
}

void TestRunControl::purgeListBeyondLastSlot()
{
    QByteArray purge;
    for (int i = 1; i < 20000; ++i) purge += "filler" + QByteArray::number(i) + ".none\r\n";
    purge += "last.slot\r\nbeyond.last\r\n";
    Setup s(true, purge);
    const QList<Member> members{{QStringLiteral("last.slot"), "l"}, {QStringLiteral("beyond.last"), "b"}};
    QVERIFY(makeZip(s.path(QStringLiteral("a.zip")), members));
    s.form->Command2_Click();
    QCOMPARE(state::purgeEntries.at(20000), QStringLiteral("last.slot"));
    // The entry in slot 20000 still works, while the line after it is ignored without an error:
    // its member stays.
    QCOMPARE(membersOf(s.path(QStringLiteral("a.zip"))), (QMap<QString, QByteArray>{{QStringLiteral("beyond.last"), "b"}}));
}

void TestRunControl::errorLogCannotBeCreated()
{
    Setup s;
    QVERIFY(makeZip(s.path(QStringLiteral("a.zip")), sampleMembers()));
    const QByteArray before = readBytes(s.path(QStringLiteral("a.zip")));
    // A folder of that name: the file cannot be created.
    QVERIFY(QDir().mkpath(s.logPath()));
    s.form->Command2_Click();
    // The start had already got as far as the log when it failed, so the window must be put back
    // just as after a full run.
    s.expectIdle();
    // No log means no cleaning: the archive is left byte for byte as it was.
    QCOMPARE(readBytes(s.path(QStringLiteral("a.zip"))), before);
    const QList<outside::Call> messages = calls(QStringLiteral("message"));
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages.at(0).title, QStringLiteral("Pruneva error"));
    QVERIFY(messages.at(0).text.contains(s.logPath()));
    QCOMPARE(s.form->runRefusal, QStringLiteral("Cannot create ") + s.logPath());
}

// The root's own archives are handled before the walk goes down, so bad.zip is finished when the
// abort comes, and the archives in both sub-folders must stay untouched.
void TestRunControl::abortDuringWalk()
{
    Setup s;
    QVERIFY(writeBytes(s.path(QStringLiteral("bad.zip")), kNotAZip));
    QStringList later;
    for (const QString& name : {QStringLiteral("a"), QStringLiteral("d")}) {
        const QString folder = s.root + QLatin1Char('/') + name;
        QDir().mkpath(folder);
        QVERIFY(makeZip(folder + QStringLiteral("/m.zip"), sampleMembers()));
        // An archive that would be renamed if its folder were still handled, which makes a walk
        // that goes on visible.
        QVERIFY(writeBytes(folder + QStringLiteral("/z.zip"), kNotAZip));
        later << folder;
    }
    QMap<QString, QByteArray> before;
    for (const QString& f : later) before.insert(f, readBytes(f + QStringLiteral("/m.zip")));
    // The Abort click arrives in the yield of the first sub-folder the walk enters.
    bool clicked = false;
    QStringList folderCaptions;
    connect(s.form.get(), &QWidget::windowTitleChanged, this, [&](const QString& t) {
        // Titles naming a folder end with a slash, while those naming an archive, such as
        // "Cleaning a.zip", do not.
        if (!t.endsWith(QLatin1Char('/'))) return;
        folderCaptions << t;
        // One click only, and not yet in the root. A further click after the abort has ended the
        // run would start a new one.
        if (clicked || t == (s.root + QLatin1Char('/'))) return;
        clicked = true;
        // While a run is under way the same button is Abort, so this call arrives inside the outer
        // Command2_Click.
        QTimer::singleShot(0, s.form.get(), [&] { s.form->Command2_Click(); });
    });
    s.form->Command2_Click();
    QVERIFY(clicked);
    s.expectIdle();
    // The folder still due after the abort is not even entered.
    QCOMPARE(folderCaptions.size(), 2);
    QVERIFY(state::abortRequested);
    // The abort is passed on to the zip component, not just noted in the shared state.
    QVERIFY(s.form->XceedZip1->abortFlag);
    QCOMPARE(s.log(), (QStringLiteral("Bad zip ") + s.path(QStringLiteral("bad.zip")) + QStringLiteral("\r\n")).toUtf8());
    for (const QString& f : later) {
        QCOMPARE(readBytes(f + QStringLiteral("/m.zip")), before.value(f));
        QVERIFY(QFileInfo::exists(f + QStringLiteral("/z.zip")));
    }
    // Both end sequences open the log: the abort's own and the interrupted run's.
    QCOMPARE(calls(QStringLiteral("open")).size(), 2);
    QCOMPARE(s.form->Dir1->path(), s.root);
    // Only bad.zip in the root was counted; the four archives below it were not.
    QCOMPARE(state::zipsProcessed.value(), qint64(1));
}

void TestRunControl::abortBetweenArchivesLosesLaterLines()
{
    Setup s;
    // An archive without members: the first yield of the pass is the one after it.
    QVERIFY(makeZip(s.path(QStringLiteral("a.zip")), {}));
    QVERIFY(writeBytes(s.path(QStringLiteral("b.zip")), kNotAZip));
    QVERIFY(makeZip(s.path(QStringLiteral("c.zip")), sampleMembers()));
    const QByteArray third = readBytes(s.path(QStringLiteral("c.zip")));
    bool clicked = false;
    connect(s.form.get(), &QWidget::windowTitleChanged, this, [&](const QString& t) {
        // Keeps the click to the first archive's title, before b.zip and c.zip have had their
        // turn.
        if (clicked || t != QLatin1String("Cleaning a.zip")) return;
        clicked = true;
        QTimer::singleShot(0, s.form.get(), [&] { s.form->Command2_Click(); });
    });
    s.form->Command2_Click();
    QVERIFY(clicked);
    s.expectIdle();
    // b.zip is still checked after the abort: renamed and counted, but its line is lost.
    QVERIFY(QFileInfo::exists(s.path(QStringLiteral("b.zip.bad"))));
    QCOMPARE(state::badZipCount.value(), qint64(1));
    // The abort has already closed the log when b.zip turns out to be damaged, so the file stays
    // empty although the counter says 1.
    QCOMPARE(s.log(), QByteArray());
    // c.zip holds a.nfo, which the list matches, so unchanged bytes prove that the cleaning did
    // stop.
    QCOMPARE(readBytes(s.path(QStringLiteral("c.zip"))), third);
    QCOMPARE(state::zipsProcessed.value(), qint64(1));
    // Only the second end sequence finds a counter not 0.
    QCOMPARE(calls(QStringLiteral("open")).size(), 1);
}

// An abort that comes while the purge list is still loading does not last: the start clears the
// request before the walk begins, and the archive is cleaned as if nothing had been clicked.
void TestRunControl::abortWhileLoadingRearms()
{
    Setup s(true, "x.nfo\r\ny.nfo\r\n");
    const QList<Member> members{{QStringLiteral("keep"), "k"}, {QStringLiteral("x.nfo"), "x"}};
    QVERIFY(makeZip(s.path(QStringLiteral("a.zip")), members));
    QStringList captions;
    connect(s.form.get(), &QWidget::windowTitleChanged, this, [&](const QString& t) { captions << t; });
    // The first yield of a start is the one after the first purge line.
    QTimer::singleShot(0, s.form.get(), [&] { s.form->Command2_Click(); });
    s.form->Command2_Click();
    // The walk did reach the root, so the run was not cut short after the click.
    QVERIFY(captions.contains((s.root + QLatin1Char('/'))));
    // The run went on and cleaned, although the component's flag stayed set.
    QCOMPARE(zipNames(s.path(QStringLiteral("a.zip"))), QStringList{QStringLiteral("keep")});
    QCOMPARE(state::zipsProcessed.value(), qint64(1));
    QVERIFY(!state::abortRequested);
    QVERIFY(s.form->XceedZip1->abortFlag);
    // The second line was read after the click, so the loading went on to the end of the list.
    QCOMPARE(state::purgeEntries.at(2), QStringLiteral("y.nfo"));
    s.expectIdle();
}

// Escape stops the walk without going through the Abort button, so the abort's own end sequence
// does not run and the log is opened once, against twice in abortDuringWalk.
void TestRunControl::stopWithoutAbortEndsOnce()
{
    Setup s;
    QVERIFY(writeBytes(s.path(QStringLiteral("bad.zip")), kNotAZip));
    const QString sub = s.root + QStringLiteral("/sub");
    QDir().mkpath(sub);
    QVERIFY(makeZip(sub + QStringLiteral("/m.zip"), sampleMembers()));
    const QByteArray before = readBytes(sub + QStringLiteral("/m.zip"));
    // The Escape key, pressed while the walk shows the sub-folder.
    connect(s.form.get(), &QWidget::windowTitleChanged, this, [&](const QString& t) {
        if (t == (sub + QLatin1Char('/'))) QTimer::singleShot(0, s.form.get(), [&] { s.form->Form_KeyDown(Qt::Key_Escape, 0); });
    });
    s.form->Command2_Click();
    s.expectIdle();
    QVERIFY(!state::abortRequested);
    // The key arrives before the sub-folder's archive is cleaned, so a.nfo is still in it.
    QCOMPARE(readBytes(sub + QStringLiteral("/m.zip")), before);
    QCOMPARE(calls(QStringLiteral("open")).size(), 1);
    QCOMPARE(s.log(), (QStringLiteral("Bad zip ") + s.path(QStringLiteral("bad.zip")) + QStringLiteral("\r\n")).toUtf8());
}

// The form and its widgets live in this process, so a full GUI application is needed.
QTEST_MAIN(TestRunControl)
#include "tst_runcontrol.moc"
