// The Add command from the window: purge.txt grows by the new names, those members leave
// the selected archive, and no failure costs the user a name or a line of the list.
#include <QtTest>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QPushButton>
#include <QTimer>

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

#include "browser/dirlist.h"
#include "browser/filelist.h"
#include "browser/memberlist.h"
#include "components/files.h"
#include "components/widgets/sspanel.h"
#include "components/xceedzip.h"
#include "shell/form1.h"
#include "shell/outside.h"
#include "testsupport.h"

using namespace testsupport;

namespace {

// A folder of archives with the window pointed at it and one archive selected and listed.
struct Scene {
    QTemporaryDir archives;
    std::unique_ptr<Form1> form;

    QString archive(const QString& name) const { return archives.filePath(name); }

    // Points the window at the folder; selects the archive called selected (none when
    // empty) and lists listed into List1.
    void open(const QString& selected, const QString& listed)
    {
        form = makeForm();
        form->Dir1->setPath(archives.path());
        form->File1->setPath(archives.path());
        for (int row = 0; row < form->File1->listCount(); ++row)
            form->File1->setEntrySelected(row, form->File1->entry(row) == selected);
        form->List1->clearEntries();
        form->listInto(archive(listed));
    }

    QStringList members() const
    {
        QStringList out;
        for (int row = 0; row < form->List1->listCount(); ++row) out << form->List1->entry(row);
        return out;
    }

    // Selects every row of List1 showing one of the texts; how many rows that was.
    int select(const QStringList& texts)
    {
        int selected = 0;
        for (int row = 0; row < form->List1->listCount(); ++row) {
            const bool on = texts.contains(form->List1->entry(row));
            form->List1->setEntrySelected(row, on);
            selected += on ? 1 : 0;
        }
        return selected;
    }

    int selectedCount() const
    {
        int n = 0;
        for (int row = 0; row < form->List1->listCount(); ++row) n += form->List1->isEntrySelected(row) ? 1 : 0;
        return n;
    }
};

// What the component was told for the first Delete, taken in the yield that follows it.
struct FirstYield {
    bool seen = false;
    QString fileSpec;
    QString archivePath;
    bool pathOption = false;
    QByteArray purgeBak;
    bool purgeBakExists = false;
    QStringList archiveNames;
};

void watchFirstYield(Form1* form, const QString& purgeBak, const QString& archivePath, FirstYield* seen)
{
    QTimer::singleShot(0, form, [=] {
        seen->seen = true;
        seen->fileSpec = form->XceedZip1->fileSpec;
        seen->archivePath = form->XceedZip1->archivePath;
        seen->pathOption = form->XceedZip1->pathOption;
        seen->purgeBakExists = QFileInfo(purgeBak).isFile();
        seen->purgeBak = readBytes(purgeBak);
        seen->archiveNames = zipNames(archivePath);
    });
}

const QList<Member> kMembers = {
    {str("a.txt"), QByteArray("first member\r\n")},
    {str("old.nfo"), QByteArray("listed already")},
    {str("README.TXT"), QByteArray("upper-case name")},
    {str("data.bin"), QByteArray(3000, '\x5a')},
};

// Every member the archive still has, by name, with its bytes as they were made.
void verifyKept(const QString& zip, const QList<Member>& made, const QStringList& gone)
{
    QStringList expected;
    for (const Member& m : made)
        if (!gone.contains(m.first)) expected << m.first;
    QCOMPARE(zipNames(zip), expected);
    for (const Member& m : made)
        if (!gone.contains(m.first)) QCOMPARE(zipMember(zip, m.first), m.second);
}

bool onlyListMessages(const QList<outside::Call>& calls, QString* text)
{
    if (calls.size() != 1) return false;
    *text = calls.first().text;
    return calls.first().kind == QStringLiteral("message") && calls.first().title == QStringLiteral("Prunel error")
        && calls.first().icon != outside::Icon::Information;
}

// Lowers the largest file this process may write for one scope; it holds for root too
// and makes a write past it fail as on a full disk.
class FileSizeLimit {
public:
    FileSizeLimit()
    {
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    void restore() { ::setrlimit(RLIMIT_FSIZE, &m_saved); }
    bool lower(rlim_t bytes)
    {
        rlimit lowered = m_saved;
        lowered.rlim_cur = bytes;
        return ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    }

private:
    rlimit m_saved {};
    void (*m_oldHandler)(int) = nullptr;
};

} // namespace

class TestAddCommand : public QObject {
    Q_OBJECT
private slots:
    void listedAndNewMember_data();
    void listedAndNewMember();
    void nothingSelected();
    void sameTextTwice();
    void caseCounts();
    void noArchiveSelected();
    void lastLineWithoutLineEnd();
    void purgeBakNotCreatable();
    void purgeBakWriteFails();
    void noPurgeList_data();
    void noPurgeList();
    void purgeListUnreadable();
    void appendFails();
    void readOnlyPurgeList();
    void secondClickRefused();
    void nameWithLineBreakRefused();
};

void TestAddCommand::listedAndNewMember_data()
{
    QTest::addColumn<QString>("listed");
    QTest::addColumn<QString>("added");
    QTest::addColumn<QString>("gone");     // the member's name in the archive
    QTest::addColumn<QString>("caption");  // the later entry in List1's order decides it
    QTest::newRow("new one later") << str("a.txt") << str("readme.txt") << str("README.TXT") << str("readme.txt added");
    QTest::newRow("listed one later") << str("old.nfo") << str("a.txt") << str("a.txt") << QString();
}

void TestAddCommand::listedAndNewMember()
{
    QFETCH(QString, listed);
    QFETCH(QString, added);
    QFETCH(QString, gone);
    QFETCH(QString, caption);
    ProgramFolder folder;
    Scene scene;
    const QString zip = scene.archive(QStringLiteral("set.zip"));
    QVERIFY(makeZip(zip, kMembers));
    QVERIFY(makeZip(scene.archive(QStringLiteral("other.zip")), kMembers));
    const QByteArray before = QByteArray("*.diz\r\n") + listed.toUtf8() + "\r\n";
    QVERIFY(writeBytes(folder.file(QStringLiteral("purge.txt")), before));
    scene.open(QStringLiteral("set.zip"), QStringLiteral("set.zip"));
    QCOMPARE(scene.members(), QStringList({str("a.txt"), str("data.bin"), str("old.nfo"), str("readme.txt")}));
    QCOMPARE(scene.select({listed, added}), 2);
    scene.form->XceedZip1->pathOption = true;
    FirstYield seen;
    watchFirstYield(scene.form.get(), folder.file(QStringLiteral("purge.bak")), zip, &seen);

    scene.form->Command1_Click();

    QCOMPARE(readBytes(folder.file(QStringLiteral("purge.txt"))), before + added.toUtf8() + "\r\n");
    verifyKept(zip, kMembers, {gone});
    verifyKept(scene.archive(QStringLiteral("other.zip")), kMembers, {});
    QVERIFY(!QFileInfo::exists(folder.file(QStringLiteral("purge.bak"))));
    QCOMPARE(scene.form->SSPanel2->caption(), caption);
    QVERIFY(outside::recorded().isEmpty());
    // Deleted only once recorded: purge.bak held the name when the member had gone.
    QVERIFY(seen.seen);
    QCOMPARE(seen.purgeBak, added.toUtf8() + "\r\n");
    QVERIFY(!seen.archiveNames.contains(gone));
    QCOMPARE(seen.fileSpec, added);
    QCOMPARE(seen.archivePath, zip);
    QVERIFY(seen.pathOption);
    // Listed again, without the member deleted.
    QStringList expected = {str("a.txt"), str("data.bin"), str("old.nfo"), str("readme.txt")};
    expected.removeAll(gone.toLower());
    QCOMPARE(scene.members(), expected);
    QCOMPARE(scene.selectedCount(), 0);
}

void TestAddCommand::nothingSelected()
{
    ProgramFolder folder;
    Scene scene;
    const QString zip = scene.archive(QStringLiteral("set.zip"));
    QVERIFY(makeZip(zip, kMembers));
    const QByteArray archiveBefore = readBytes(zip);
    const QByteArray before("a.txt\r\nlast");
    QVERIFY(writeBytes(folder.file(QStringLiteral("purge.txt")), before));
    // An earlier purge.bak is replaced, not added to.
    QVERIFY(writeBytes(folder.file(QStringLiteral("purge.bak")), "left behind\r\n"));
    scene.open(QStringLiteral("set.zip"), QStringLiteral("set.zip"));
    QCOMPARE(scene.select({}), 0);
    // A line the listing does not deliver: gone once the archive is listed again.
    scene.form->List1->addSorted(QStringLiteral("zz-not-a-member"));
    FirstYield seen;
    watchFirstYield(scene.form.get(), folder.file(QStringLiteral("purge.bak")), zip, &seen);

    scene.form->Command1_Click();

    QVERIFY(seen.seen);
    QVERIFY(seen.purgeBakExists);
    QCOMPARE(seen.purgeBak, QByteArray(""));
    QVERIFY(!QFileInfo::exists(folder.file(QStringLiteral("purge.bak"))));
    QCOMPARE(readBytes(folder.file(QStringLiteral("purge.txt"))), before);
    QCOMPARE(readBytes(zip), archiveBefore);
    QVERIFY(outside::recorded().isEmpty());
    QCOMPARE(scene.members(), QStringList({str("a.txt"), str("data.bin"), str("old.nfo"), str("readme.txt")}));
}

void TestAddCommand::sameTextTwice()
{
    // An archive with its description member twice shows it twice; both are added.
    ProgramFolder folder;
    Scene scene;
    const QString zip = scene.archive(QStringLiteral("double.zip"));
    QVERIFY(makeRawZip(zip, {{str("file_id.diz"), "one"}, {str("a.txt"), "kept"}, {str("FILE_ID.DIZ"), "two"}}));
    QVERIFY(writeBytes(folder.file(QStringLiteral("purge.txt")), "x.txt\r\n"));
    scene.open(QStringLiteral("double.zip"), QStringLiteral("double.zip"));
    QCOMPARE(scene.members(), QStringList({str("a.txt"), str("file_id.diz"), str("file_id.diz")}));
    QCOMPARE(scene.select({str("file_id.diz")}), 2);

    scene.form->Command1_Click();

    QCOMPARE(readBytes(folder.file(QStringLiteral("purge.txt"))), QByteArray("x.txt\r\nfile_id.diz\r\nfile_id.diz\r\n"));
    QCOMPARE(zipNames(zip), QStringList({str("a.txt")}));
    QCOMPARE(zipMember(zip, str("a.txt")), QByteArray("kept"));
    QCOMPARE(scene.form->SSPanel2->caption(), str("file_id.diz added"));
    QVERIFY(outside::recorded().isEmpty());
}

void TestAddCommand::caseCounts()
{
    // README.TXT in the list is another line than readme.txt: the member is new.
    ProgramFolder folder;
    Scene scene;
    const QString zip = scene.archive(QStringLiteral("set.zip"));
    QVERIFY(makeZip(zip, kMembers));
    QVERIFY(writeBytes(folder.file(QStringLiteral("purge.txt")), "README.TXT\r\n"));
    scene.open(QStringLiteral("set.zip"), QStringLiteral("set.zip"));
    QCOMPARE(scene.select({str("readme.txt")}), 1);

    scene.form->Command1_Click();

    QCOMPARE(readBytes(folder.file(QStringLiteral("purge.txt"))), QByteArray("README.TXT\r\nreadme.txt\r\n"));
    verifyKept(zip, kMembers, {str("README.TXT")});
    QCOMPARE(scene.form->SSPanel2->caption(), str("readme.txt added"));
}

void TestAddCommand::noArchiveSelected()
{
    // The archive path is the folder and a "/" with no name after it: the entries are
    // recorded all the same, and no archive is touched.
    ProgramFolder folder;
    Scene scene;
    const QString zip = scene.archive(QStringLiteral("set.zip"));
    QVERIFY(makeZip(zip, kMembers));
    const QByteArray archiveBefore = readBytes(zip);
    QVERIFY(writeBytes(folder.file(QStringLiteral("purge.txt")), "x.txt\r\n"));
    scene.open(QString(), QStringLiteral("set.zip"));
    QCOMPARE(scene.form->File1->listIndex(), -1);
    QCOMPARE(scene.select({str("a.txt"), str("data.bin")}), 2);
    FirstYield seen;
    watchFirstYield(scene.form.get(), folder.file(QStringLiteral("purge.bak")), zip, &seen);

    scene.form->Command1_Click();

    QCOMPARE(readBytes(folder.file(QStringLiteral("purge.txt"))), QByteArray("x.txt\r\na.txt\r\ndata.bin\r\n"));
    QCOMPARE(readBytes(zip), archiveBefore);
    QVERIFY(seen.seen);
    QCOMPARE(seen.archivePath, scene.archives.path() + QLatin1Char('/'));
    QVERIFY(!QFileInfo::exists(folder.file(QStringLiteral("purge.bak"))));
    QVERIFY(outside::recorded().isEmpty());
}

void TestAddCommand::lastLineWithoutLineEnd()
{
    // The user's last line keeps its text, counts as listed, and the first new entry
    // lands on a line of its own.
    ProgramFolder folder;
    Scene scene;
    const QString zip = scene.archive(QStringLiteral("set.zip"));
    QVERIFY(makeZip(zip, kMembers));
    QVERIFY(writeBytes(folder.file(QStringLiteral("purge.txt")), "*.diz\r\nold.nfo"));
    scene.open(QStringLiteral("set.zip"), QStringLiteral("set.zip"));
    QCOMPARE(scene.select({str("old.nfo"), str("a.txt"), str("data.bin")}), 3);

    scene.form->Command1_Click();

    QCOMPARE(readBytes(folder.file(QStringLiteral("purge.txt"))), QByteArray("*.diz\r\nold.nfo\r\na.txt\r\ndata.bin\r\n"));
    verifyKept(zip, kMembers, {str("a.txt"), str("data.bin")});
}

void TestAddCommand::purgeBakNotCreatable()
{
    ProgramFolder folder;
    Scene scene;
    const QString zip = scene.archive(QStringLiteral("set.zip"));
    QVERIFY(makeZip(zip, kMembers));
    const QByteArray archiveBefore = readBytes(zip);
    QVERIFY(writeBytes(folder.file(QStringLiteral("purge.txt")), "x.txt\r\n"));
    QVERIFY(QDir().mkdir(folder.file(QStringLiteral("purge.bak"))));
    scene.open(QStringLiteral("set.zip"), QStringLiteral("set.zip"));
    QCOMPARE(scene.select({str("a.txt"), str("readme.txt")}), 2);

    scene.form->Command1_Click();

    QCOMPARE(readBytes(zip), archiveBefore);
    QCOMPARE(readBytes(folder.file(QStringLiteral("purge.txt"))), QByteArray("x.txt\r\n"));
    QVERIFY(QFileInfo(folder.file(QStringLiteral("purge.bak"))).isDir());
    QString text;
    QVERIFY(onlyListMessages(outside::recorded(), &text));
    QVERIFY2(text.contains(QStringLiteral("purge.bak")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("Nothing was added")), qPrintable(text));
    QVERIFY(scene.form->SSPanel2->caption().isEmpty());
}

void TestAddCommand::purgeBakWriteFails()
{
    // The disk fills after the first entry: that member is gone and its name is kept in
    // purge.bak; the later one is neither recorded nor deleted, and both are named.
    ProgramFolder folder;
    Scene scene;
    const QString zip = scene.archive(QStringLiteral("set.zip"));
    // A first name longer than what is left of the archive once it is gone: purge.bak then
    // outgrows a limit that still lets the archive be rewritten.
    const QString longName = QString(6000, QLatin1Char('a')) + QStringLiteral(".txt");
    QList<Member> made = kMembers;
    made.append({longName, QByteArray("long name")});
    QVERIFY(makeZip(zip, made));
    const QByteArray before("x.txt\r\n");
    QVERIFY(writeBytes(folder.file(QStringLiteral("purge.txt")), before));
    scene.open(QStringLiteral("set.zip"), QStringLiteral("set.zip"));
    QCOMPARE(scene.select({longName, str("readme.txt")}), 2);
    FileSizeLimit limit;
    bool filled = false;
    // In the yield after the first Delete: room for the archive, not for purge.bak to grow.
    QTimer::singleShot(0, scene.form.get(), [&] {
        const qint64 room = QFileInfo(zip).size() + 1024;
        filled = room < QFileInfo(folder.file(QStringLiteral("purge.bak"))).size() && limit.lower(rlim_t(room));
    });

    scene.form->Command1_Click();
    limit.restore();

    QVERIFY(filled);
    verifyKept(zip, made, {longName});
    QCOMPARE(readBytes(folder.file(QStringLiteral("purge.txt"))), before);
    QCOMPARE(readBytes(folder.file(QStringLiteral("purge.bak"))), longName.toUtf8() + "\r\n");
    const QList<outside::Call> calls = outside::recorded();
    QCOMPARE(calls.size(), 2);
    for (const outside::Call& call : calls) QCOMPARE(call.title, QStringLiteral("Prunel error"));
    QVERIFY2(calls[0].text.contains(QStringLiteral("purge.bak")) && calls[0].text.endsWith(str("\nreadme.txt")),
             qPrintable(calls[0].text.left(300)));
    QVERIFY2(calls[1].text.contains(QStringLiteral("purge.txt")) && calls[1].text.endsWith(QLatin1Char('\n') + longName),
             qPrintable(calls[1].text.left(300)));
}

void TestAddCommand::noPurgeList_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("missing") << str("missing");
    QTest::newRow("a folder") << str("folder");
    QTest::newRow("a link to a folder") << str("link");
}

void TestAddCommand::noPurgeList()
{
    QFETCH(QString, kind);
    ProgramFolder folder;
    Scene scene;
    const QString zip = scene.archive(QStringLiteral("set.zip"));
    QVERIFY(makeZip(zip, kMembers));
    const QByteArray archiveBefore = readBytes(zip);
    const QString purgeTxt = folder.file(QStringLiteral("purge.txt"));
    if (kind == QStringLiteral("folder")) QVERIFY(QDir().mkdir(purgeTxt));
    if (kind == QStringLiteral("link")) QVERIFY(QFile::link(scene.archives.path(), purgeTxt));
    scene.open(QStringLiteral("set.zip"), QStringLiteral("set.zip"));
    QCOMPARE(scene.select({str("a.txt")}), 1);
    scene.form->List1->addSorted(QStringLiteral("zz-not-a-member"));

    scene.form->Command1_Click();

    const QList<outside::Call> calls = outside::recorded();
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls[0].kind, QStringLiteral("message"));
    QCOMPARE(calls[0].text, QStringLiteral("No purge list exists"));
    QCOMPARE(calls[0].title, QStringLiteral("Pruneva error"));
    QCOMPARE(calls[0].icon, outside::Icon::Exclamation);
    // The box tells a newcomer where the list belongs.
    QVERIFY2(calls[0].detail.contains(purgeTxt), qPrintable(calls[0].detail));
    QCOMPARE(readBytes(zip), archiveBefore);
    QCOMPARE(QFileInfo::exists(purgeTxt) || QFileInfo(purgeTxt).isSymLink(), kind != QStringLiteral("missing"));
    QVERIFY(!QFileInfo(purgeTxt).isFile());
    QVERIFY(!QFileInfo::exists(folder.file(QStringLiteral("purge.bak"))));
    // Not listed again: List1 still shows what it showed, selection and all.
    QVERIFY(scene.members().contains(QStringLiteral("zz-not-a-member")));
    QCOMPARE(scene.selectedCount(), 1);
}

void TestAddCommand::purgeListUnreadable()
{
    if (::geteuid() == 0) QSKIP("root reads every file");
    ProgramFolder folder;
    Scene scene;
    const QString zip = scene.archive(QStringLiteral("set.zip"));
    QVERIFY(makeZip(zip, kMembers));
    const QByteArray archiveBefore = readBytes(zip);
    const QString purgeTxt = folder.file(QStringLiteral("purge.txt"));
    QVERIFY(writeBytes(purgeTxt, "a.txt\r\n"));
    QVERIFY(QFile::setPermissions(purgeTxt, QFileDevice::WriteOwner));
    scene.open(QStringLiteral("set.zip"), QStringLiteral("set.zip"));
    QCOMPARE(scene.select({str("readme.txt")}), 1);

    scene.form->Command1_Click();

    QString text;
    QVERIFY(onlyListMessages(outside::recorded(), &text));
    QVERIFY2(text.contains(QStringLiteral("purge.txt")), qPrintable(text));
    QCOMPARE(readBytes(zip), archiveBefore);
    QVERIFY(!QFileInfo::exists(folder.file(QStringLiteral("purge.bak"))));
    QVERIFY(QFile::setPermissions(purgeTxt, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    QCOMPARE(readBytes(purgeTxt), QByteArray("a.txt\r\n"));
}

void TestAddCommand::appendFails()
{
    // The list cannot grow (the disk is full when it is written): every byte of it stays,
    // the message names the entries whose members are gone, and purge.bak keeps them.
    ProgramFolder folder;
    Scene scene;
    const QString zip = scene.archive(QStringLiteral("set.zip"));
    QVERIFY(makeZip(zip, kMembers));
    QByteArray before;
    for (int n = 0; n < 8000; ++n) before += QStringLiteral("entry%1.txt\r\n").arg(n).toUtf8();
    before += "last line";
    const QString purgeTxt = folder.file(QStringLiteral("purge.txt"));
    QVERIFY(writeBytes(purgeTxt, before));
    scene.open(QStringLiteral("set.zip"), QStringLiteral("set.zip"));
    QCOMPARE(scene.select({str("a.txt"), str("readme.txt")}), 2);
    {
        // Room for the archive, purge.bak and the old list, not for the grown list.
        FileSizeLimit limit;
        QVERIFY(limit.lower(rlim_t(before.size() + 3)));
        scene.form->Command1_Click();
    }

    QCOMPARE(readBytes(purgeTxt), before);
    verifyKept(zip, kMembers, {str("a.txt"), str("README.TXT")});
    QCOMPARE(readBytes(folder.file(QStringLiteral("purge.bak"))), QByteArray("a.txt\r\nreadme.txt\r\n"));
    QString text;
    QVERIFY(onlyListMessages(outside::recorded(), &text));
    QVERIFY2(text.contains(QStringLiteral("purge.txt")) && text.contains(str("\na.txt"))
                 && text.contains(str("\nreadme.txt")),
             qPrintable(text));
    QStringList left = QDir(folder.path()).entryList(QDir::Files | QDir::Hidden);
    left.sort();
    QCOMPARE(left, QStringList({str("purge.bak"), str("purge.txt")}));
}

void TestAddCommand::readOnlyPurgeList()
{
    if (::geteuid() == 0) QSKIP("root may write a read-only file");
    ProgramFolder folder;
    Scene scene;
    const QString zip = scene.archive(QStringLiteral("set.zip"));
    QVERIFY(makeZip(zip, kMembers));
    const QString purgeTxt = folder.file(QStringLiteral("purge.txt"));
    QVERIFY(writeBytes(purgeTxt, "x.txt\r\n"));
    QVERIFY(QFile::setPermissions(purgeTxt, QFileDevice::ReadOwner));
    scene.open(QStringLiteral("set.zip"), QStringLiteral("set.zip"));
    QCOMPARE(scene.select({str("a.txt")}), 1);

    scene.form->Command1_Click();

    QCOMPARE(readBytes(purgeTxt), QByteArray("x.txt\r\n"));
    QVERIFY(!QFileInfo(purgeTxt).isWritable());
    QCOMPARE(readBytes(folder.file(QStringLiteral("purge.bak"))), QByteArray("a.txt\r\n"));
    QString text;
    QVERIFY(onlyListMessages(outside::recorded(), &text));
    QVERIFY2(text.contains(str("\na.txt")), qPrintable(text));
}

void TestAddCommand::secondClickRefused()
{
    // A click on Add handled in one of the command's yields does not start a second one.
    ProgramFolder folder;
    Scene scene;
    const QString zip = scene.archive(QStringLiteral("set.zip"));
    QVERIFY(makeZip(zip, kMembers));
    QVERIFY(writeBytes(folder.file(QStringLiteral("purge.txt")), "x.txt\r\n"));
    scene.open(QStringLiteral("set.zip"), QStringLiteral("set.zip"));
    QCOMPARE(scene.select({str("a.txt"), str("readme.txt")}), 2);
    bool clicked = false;
    QTimer::singleShot(0, scene.form.get(), [&] {
        scene.form->Command1->click();
        clicked = true;
    });

    scene.form->Command1_Click();

    QVERIFY(clicked);
    QCOMPARE(readBytes(folder.file(QStringLiteral("purge.txt"))), QByteArray("x.txt\r\na.txt\r\nreadme.txt\r\n"));
    verifyKept(zip, kMembers, {str("a.txt"), str("README.TXT")});
    QVERIFY(outside::recorded().isEmpty());
    // Once it has ended, Add works again.
    QCOMPARE(scene.select({str("data.bin")}), 1);
    scene.form->Command1->click();
    QCOMPARE(readBytes(folder.file(QStringLiteral("purge.txt"))),
             QByteArray("x.txt\r\na.txt\r\nreadme.txt\r\ndata.bin\r\n"));
    verifyKept(zip, kMembers, {str("a.txt"), str("README.TXT"), str("data.bin")});
}

void TestAddCommand::nameWithLineBreakRefused()
{
    // A name holding a line break would stand in the list as other entries ("*" here,
    // which would empty every archive of the next run): it is neither added nor deleted.
    ProgramFolder folder;
    Scene scene;
    const QString zip = scene.archive(QStringLiteral("odd.zip"));
    const QList<Member> made = {{str("a.txt"), "kept"}, {str("b\n*"), "odd name"}, {str("c.txt"), "new"}};
    QVERIFY(makeRawZip(zip, made));
    QVERIFY(writeBytes(folder.file(QStringLiteral("purge.txt")), "x.txt\r\n"));
    scene.open(QStringLiteral("odd.zip"), QStringLiteral("odd.zip"));
    QVERIFY2(scene.members().contains(str("b\n*")), qPrintable(scene.members().join(QLatin1Char('|'))));
    QCOMPARE(scene.select({str("b\n*"), str("c.txt")}), 2);

    scene.form->Command1_Click();

    QCOMPARE(readBytes(folder.file(QStringLiteral("purge.txt"))), QByteArray("x.txt\r\nc.txt\r\n"));
    verifyKept(zip, made, {str("c.txt")});
    QString text;
    QVERIFY(onlyListMessages(outside::recorded(), &text));
    QVERIFY2(text.contains(str("\nb *")), qPrintable(text));
}

QTEST_MAIN(TestAddCommand)
#include "tst_addcommand.moc"
