// The installed program: the layout that `cmake --install` makes, its desktop entry, and
// the real installed copy at work in a prefix it cannot write, with the user's files in
// the user's data folder.
#include <QtTest>

#include <QImage>
#include <QLocalSocket>
#include <QProcess>
#include <QScopeGuard>

#include <sys/stat.h>
#include <unistd.h>

#include "shell/form1.h"
#include "testsupport.h"

using namespace testsupport;

namespace {
// Both limits are in milliseconds and go to waitForFinished, whose own default of 30 seconds would
// cut off a slow install or run.
constexpr int kInstallTimeoutMs = 120000;
constexpr int kRunTimeoutMs = 60000;
// Square icon sizes in pixels. expectedTree() and layout() both walk this list, so a size added
// here must be installed as its own NxN folder and hold an image of exactly that size.
const QList<int> kIconSizes = {16, 22, 24, 32, 48, 64, 128, 256};


// Installs the test's own build into prefix; the output of the install on failure.
QString install(const QString& prefix)
{
    QProcess process;
    // With both channels merged, the text returned on failure also holds what cmake wrote to
    // standard error.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral(PRUNEVA_CMAKE),
                  {QStringLiteral("--install"), QStringLiteral(PRUNEVA_BUILD_DIR), QStringLiteral("--prefix"), prefix});
    // This is false as well when cmake could not be started, so the one message covers both cases.
    if (!process.waitForFinished(kInstallTimeoutMs)) return QStringLiteral("cmake --install did not end");
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return QString::fromLocal8Bit(process.readAll());
    return {};
}

// Every file and folder under root, as paths relative to it, sorted; folders end with "/".
QStringList tree(const QString& root)
{
    QStringList entries;
    // Hidden and System entries are listed too, so a stray dot file or a broken link in the prefix
    // shows up as a difference. Linked folders are listed but not entered, because FollowSymlinks
    // is not given.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QString relative = QDir(root).relativeFilePath(it.filePath());
        // The slash keeps the kinds apart: a plain file named "bin" does not compare equal to the
        // expected "bin/".
        entries << (it.fileInfo().isDir() ? relative + QLatin1Char('/') : relative);
    }
    // The iterator promises no order. Sorting here and in expectedTree() lets QCOMPARE match the
    // two lists entry by entry.
    entries.sort();
    return entries;
}

// The complete content of a fresh prefix, in the form tree() gives. Because the whole lists are
// compared, an extra installed file fails the test just as a missing one does.
QStringList expectedTree()
{
    QStringList entries{QStringLiteral("bin/"), QStringLiteral("bin/pruneva"), QStringLiteral("share/"),
                        QStringLiteral("share/applications/"), QStringLiteral("share/applications/pruneva.desktop"),
                        QStringLiteral("share/icons/"), QStringLiteral("share/icons/hicolor/"),
                        QStringLiteral("share/man/"), QStringLiteral("share/man/man1/"),
                        QStringLiteral("share/man/man1/pruneva.1"), QStringLiteral("share/pruneva/")};
    for (const int size : kIconSizes) {
        // Both %1 take the same number, so 16 gives "share/icons/hicolor/16x16/". Each size adds
        // three entries: this folder, its apps folder and the image in it.
        const QString folder = QStringLiteral("share/icons/hicolor/%1x%1/").arg(size);
        entries << folder << folder + QStringLiteral("apps/") << folder + QStringLiteral("apps/pruneva.png");
    }
    // The names come from the source folder, so a new asset is expected without a change here.
    // entryList() does not go into subfolders.
    const QStringList own = QDir(QStringLiteral(PRUNEVA_SOURCE_DIR "/assets")).entryList(QDir::Files);
    for (const QString& name : own) entries << QStringLiteral("share/pruneva/") + name;
    entries.sort();
    return entries;
}

// Makes the folder refuse new files, also for root (which needs the immutable flag).
bool makeReadOnly(const QString& folder)
{
    // Mode 0555 is enough for an ordinary user. Root passes over the mode bits, hence the second
    // step below.
    if (::chmod(QFile::encodeName(folder).constData(), 0555) != 0) return false;
    // chattr fails where the file system has no immutable flag. The result is then false, and the
    // callers skip their test instead of failing it.
    if (::geteuid() == 0)
        return QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), folder}) == 0;
    return true;
}

// Undoes makeReadOnly(), and does no harm to a folder that was never locked. Results are ignored
// because it runs during clean-up; a folder left locked would keep QTemporaryDir from deleting its
// tree.
void makeWritable(const QString& folder)
{
    // The flag must go first, since the mode of an immutable folder cannot be changed.
    if (::geteuid() == 0) QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), folder});
    ::chmod(QFile::encodeName(folder).constData(), 0755);
}

// Creates a real file instead of reading the mode bits, which say nothing about what root may do.
// The probe is removed again, so that a later tree() does not list it.
bool canCreateIn(const QString& folder)
{
    QFile probe(folder + QStringLiteral("/probe"));
    if (!probe.open(QIODevice::WriteOnly)) return false;
    probe.close();
    probe.remove();
    return true;
}

// The environment of a user whose home is home; XDG_DATA_HOME as given (unset when empty).
QProcessEnvironment userEnvironment(const QString& home, const QString& dataHome)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets the program open its windows on a machine without a display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("HOME"), home);
    // Removed before the optional insert, so that a value from the tester's own session cannot
    // reach the program when dataHome is empty.
    env.remove(QStringLiteral("XDG_DATA_HOME"));
    if (!dataHome.isEmpty()) env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
    return env;
}

// Result of one run of the installed program. Look at finished first: exitCode means something
// only when the program ended by itself, and -1 stands for a crash or a kill.
struct Run {
    bool finished = false;
    int exitCode = -1;
    QString err;
};

Run runInstalled(const QString& prefix, const QStringList& arguments, const QProcessEnvironment& env,
                 const QString& workingFolder)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(workingFolder);
    process.start(prefix + QStringLiteral("/bin/pruneva"), arguments);
    Run run;
    // False when the program does not start and when it is still running after the limit. A crash
    // counts as finished, and shows through the exit code of -1 instead.
    run.finished = process.waitForStarted() && process.waitForFinished(kRunTimeoutMs);
    // The second wait collects the killed process, so its end is known before the exit status and
    // the error text are read.
    if (!run.finished) process.kill(), process.waitForFinished();
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.err = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}
} // namespace

// Each slot ending in _data supplies the rows for the test of the same name. The tests share no
// members: those that need an installed copy make their own prefix in a temporary folder, so they
// can run alone and in a different order.
class TestInstall : public QObject {
    Q_OBJECT
private slots:
    void layout();
    void desktopEntryValidates();
    void manPageSections_data();
    void manPageSections();
    void readOnlyInstallCleansWithUsersFiles_data();
    void readOnlyInstallCleansWithUsersFiles();
    void installsShareOneInstancePerUser();
    void userPrefixKeepsBothFoldersApart_data();
    void userPrefixKeepsBothFoldersApart();
};

void TestInstall::layout()
{
    QTemporaryDir prefix;
    const QString failure = install(prefix.path());
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QCOMPARE(tree(prefix.path()), expectedTree());

    const QFileInfo program(prefix.filePath(QStringLiteral("bin/pruneva")));
    QVERIFY(program.isExecutable());
    // The tree comparison covers names only; here each asset is compared byte for byte with its
    // source.
    for (const QString& name : QDir(QStringLiteral(PRUNEVA_SOURCE_DIR "/assets")).entryList(QDir::Files))
        QCOMPARE(readBytes(prefix.filePath(QStringLiteral("share/pruneva/") + name)),
                 readBytes(QStringLiteral(PRUNEVA_SOURCE_DIR "/assets/") + name));
    for (const int size : kIconSizes) {
        const QImage icon(prefix.filePath(QStringLiteral("share/icons/hicolor/%1x%1/apps/pruneva.png").arg(size)));
        // An image that cannot be loaded has size 0x0, so this also catches a missing or damaged
        // file, besides one in the wrong size folder.
        QCOMPARE(icon.size(), QSize(size, size));
        QVERIFY(icon.hasAlphaChannel());
    }
}

void TestInstall::desktopEntryValidates()
{
    // A prefix with a blank in it must still give one Exec argument.
    QTemporaryDir parent;
    const QString prefix = parent.filePath(QStringLiteral("my programs"));
    const QString failure = install(prefix);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    const QString entry = prefix + QStringLiteral("/share/applications/pruneva.desktop");

    QProcess validate;
    // Merged, so that the check below sees messages from either channel.
    validate.setProcessChannelMode(QProcess::MergedChannels);
    validate.start(QStringLiteral("desktop-file-validate"), {entry});
    QVERIFY2(validate.waitForStarted(), "desktop-file-validate is missing (package desktop-file-utils)");
    QVERIFY(validate.waitForFinished());
    const QString said = QString::fromLocal8Bit(validate.readAll());
    // Silence is required on top of status 0, so a mere warning from the validator fails the test
    // too.
    QVERIFY2(validate.exitCode() == 0 && said.isEmpty(), qPrintable(said));

    // Split into lines because contains() on a list matches whole entries: extra text before or
    // after an expected line makes the check fail.
    const QStringList lines = QString::fromUtf8(readBytes(entry)).split(QLatin1Char('\n'));
    const QString program = prefix + QStringLiteral("/bin/pruneva");
    // The quotes keep the path with its blank together as one argument, as in Exec="/tmp/x/my
    // programs/bin/pruneva". TryExec takes a plain path, so the next check expects no quotes.
    QVERIFY(lines.contains(QStringLiteral("Exec=\"") + program + QLatin1Char('"')));
    QVERIFY(lines.contains(QStringLiteral("TryExec=") + program));
    QVERIFY(lines.contains(QStringLiteral("Icon=pruneva")));
    QVERIFY(lines.contains(QStringLiteral("Type=Application")));
    QVERIFY(lines.contains(QStringLiteral("Name=Pruneva")));
    // Opening a folder with the entry must not start an unattended run on it.
    QVERIFY(!lines.join(QLatin1Char('\n')).contains(QLatin1Char('%')));
}

void TestInstall::manPageSections_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("usage") << QStringLiteral(".SH SYNOPSIS");
    QTest::newRow("purge list") << QStringLiteral(".SH \"PURGE LIST\"");
    QTest::newRow("statuses") << QStringLiteral(".SH \"EXIT STATUS\"");
    QTest::newRow("files") << QStringLiteral(".SH FILES");
    // The texts are roff source, where \- is a literal minus sign. The doubled backslash is C++
    // escaping, so the page itself holds pruneva\-user.
    QTest::newRow("the user's folder") << QStringLiteral("~/.local/share/pruneva\\-user");
    QTest::newRow("the report") << QStringLiteral(".BI \\-\\-report \" file\"");
}

void TestInstall::manPageSections()
{
    QFETCH(QString, text);
    // Read from the source tree, so this test needs no install.
    const QString page = QString::fromUtf8(readBytes(QStringLiteral(PRUNEVA_SOURCE_DIR "/share/man/man1/pruneva.1")));
    QVERIFY(page.startsWith(QLatin1String(".TH PRUNEVA 1")));
    QVERIFY2(page.contains(text), qPrintable(text));
}

// The three flags choose where the data folder is, whether a purge list exists, and which folder
// it starts in. inOlderFolder has an effect only together with listPlaced, so no row sets it
// alone.
void TestInstall::readOnlyInstallCleansWithUsersFiles_data()
{
    QTest::addColumn<bool>("dataHomeSet");
    QTest::addColumn<bool>("listPlaced");
    QTest::addColumn<bool>("inOlderFolder"); // the list lies where an older copy kept it
    QTest::newRow("default folder, first use") << false << false << false;
    QTest::newRow("default folder with a purge list") << false << true << false;
    QTest::newRow("XDG_DATA_HOME with a purge list") << true << true << false;
    QTest::newRow("a list in the older folder is carried over") << false << true << true;
    QTest::newRow("a list in the older XDG_DATA_HOME folder is carried over") << true << true << true;
}

void TestInstall::readOnlyInstallCleansWithUsersFiles()
{
    QFETCH(bool, dataHomeSet);
    QFETCH(bool, listPlaced);
    QFETCH(bool, inOlderFolder);
    QTemporaryDir prefix;
    QTemporaryDir home;
    QTemporaryDir trees;
    const QString failure = install(prefix.path());
    QVERIFY2(failure.isEmpty(), qPrintable(failure));

    // An empty dataHome makes userEnvironment() leave XDG_DATA_HOME unset, which should lead the
    // program to .local/share under the home.
    const QString dataHome = dataHomeSet ? home.filePath(QStringLiteral("data")) : QString();
    // One folder name for every prefix: never "pruneva", which a copy installed into
    // ~/.local fills with its own files.
    const QString data = dataHomeSet ? dataHome : home.filePath(QStringLiteral(".local/share"));
    const QString users = data + QStringLiteral("/pruneva-user");
    const QString older = data + QStringLiteral("/pruneva");
    if (listPlaced) {
        const QString placed = inOlderFolder ? older : users;
        // In the first-use row neither folder is made here, so the later check that the user's
        // folder exists proves that the program created it.
        QVERIFY(QDir().mkpath(placed));
        QVERIFY(writeBytes(placed + QStringLiteral("/purge.txt"), b("*.nfo\r\n")));
        // An old log with a line of its own. The new log is later compared as a whole, so this
        // line must not turn up in it.
        if (inOlderFolder) QVERIFY(writeBytes(older + QStringLiteral("/Errors.txt"), b("Bad zip /old.zip\r\n")));
    }

    const QString root = trees.path();
    // One member matches *.nfo and one does not, so the test sees both what is purged and what is
    // kept.
    QVERIFY(makeZip(root + QStringLiteral("/top.zip"), {{QStringLiteral("game.exe"), b("MZ game")}, {QStringLiteral("group.nfo"), b("art")}}));
    QVERIFY(QDir().mkpath(root + QStringLiteral("/Old")));
    // 500 equal bytes are no zip archive: the run has to log this file and rename it to
    // Broken.zip.bad.
    QVERIFY(writeBytes(root + QStringLiteral("/Old/Broken.zip"), QByteArray(500, 'j')));

    // Each folder is locked by itself, because a read-only parent does not stop new files in a
    // writable subfolder.
    const QStringList folders{prefix.path(), prefix.filePath(QStringLiteral("bin")), prefix.filePath(QStringLiteral("share")),
                              prefix.filePath(QStringLiteral("share/pruneva"))};
    // Set up before the first lock, since QSKIP and a failed QVERIFY leave the function early.
    // Declared after prefix, it also runs before that folder is deleted.
    const auto restore = qScopeGuard([&] {
        for (const QString& folder : folders) makeWritable(folder);
    });
    for (const QString& folder : folders) {
        if (!makeReadOnly(folder)) QSKIP("cannot make a folder read-only here");
        // Proves that the lock works for the current user; otherwise an unchanged prefix after the
        // run would show nothing.
        QVERIFY2(!canCreateIn(folder), qPrintable(folder));
    }
    const QStringList installed = tree(prefix.path());

    const Run run = runInstalled(prefix.path(), {root}, userEnvironment(home.path(), dataHome), root);
    QVERIFY2(run.finished, "the run did not end (a message box?)");
    QCOMPARE(tree(prefix.path()), installed);
    QVERIFY(QFileInfo(users).isDir());
    if (!listPlaced) {
        // Without its list the run is refused, names the file and touches nothing.
        QCOMPARE(run.exitCode, 1);
        // The whole of standard error is compared, so further output besides this one line would
        // fail the test.
        QCOMPARE(run.err, QStringLiteral("pruneva: No purge list exists: ") + users + QStringLiteral("/purge.txt\n"));
        QVERIFY(QFile::exists(root + QStringLiteral("/Old/Broken.zip")));
        QVERIFY(zipNames(root + QStringLiteral("/top.zip")).contains(QStringLiteral("group.nfo")));
        QVERIFY(!QFileInfo::exists(users + QStringLiteral("/Errors.txt")));
        QVERIFY(!QFileInfo::exists(older));
        return;
    }
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    if (inOlderFolder) {
        // Moved, not copied: one list, in the one folder.
        QCOMPARE(readBytes(users + QStringLiteral("/purge.txt")), b("*.nfo\r\n"));
        QVERIFY(!QFileInfo::exists(older + QStringLiteral("/purge.txt")));
        QVERIFY(!QFileInfo::exists(older + QStringLiteral("/Errors.txt")));
    }
    const QByteArray log = readBytes(users + QStringLiteral("/Errors.txt"));
    // The comparison is exact: one line ending in CR LF, for the broken archive alone. The good
    // archive leaves no entry.
    QCOMPARE(log, "Bad zip " + root.toUtf8() + "/Old/Broken.zip\r\n");
    QVERIFY(QFile::exists(root + QStringLiteral("/Old/Broken.zip.bad")));
    const QStringList left = zipNames(root + QStringLiteral("/top.zip"));
    QVERIFY(!left.contains(QStringLiteral("group.nfo")));
    QVERIFY(left.contains(QStringLiteral("game.exe")));
    // With XDG_DATA_HOME set, nothing lands in the default folder.
    if (dataHomeSet) QVERIFY(!QFileInfo::exists(home.filePath(QStringLiteral(".local/share/pruneva-user"))));
    // The program must not create the older folder by itself. Rows that carry a list over are left
    // out, because the test made that folder.
    if (!inOlderFolder) QVERIFY(!QFileInfo::exists(older));
}

void TestInstall::installsShareOneInstancePerUser()
{
    // Two installed copies for one user share one purge list, so the second start hands over.
    QTemporaryDir first;
    QTemporaryDir second;
    QTemporaryDir home;
    QTemporaryDir trees;
    for (const QString& prefix : {first.path(), second.path()}) {
        const QString failure = install(prefix);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }
    const QProcessEnvironment env = userEnvironment(home.path(), {});
    const QString users = home.filePath(QStringLiteral(".local/share/pruneva-user"));

    QProcess running;
    running.setProcessEnvironment(env);
    running.setWorkingDirectory(trees.path());
    running.start(first.filePath(QStringLiteral("bin/pruneva")), {});
    QVERIFY(running.waitForStarted());
    // Asks the program to end, then kills it if five seconds are not enough. Being declared last,
    // the guard acts before the home and the prefixes are deleted.
    const auto stop = qScopeGuard([&] {
        running.terminate();
        if (!running.waitForFinished(5000)) running.kill();
        running.waitForFinished(5000);
    });
    // The socket lies in the user's own folders: its name is the one found with their HOME.
    const QByteArray ownHome = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(home.path()));
    const QString key = Form1::instanceKey(users);
    qputenv("HOME", ownHome);
    QLocalSocket probe;
    // Tries until the first copy listens, for at most 20 seconds. abort() drops the previous
    // attempt, so that each new one starts from an unconnected socket. Without this wait the
    // second copy could start first and do the run itself.
    QTRY_VERIFY_WITH_TIMEOUT((probe.abort(), probe.connectToServer(key), probe.waitForConnected(200)), 20000);
    probe.disconnectFromServer();

    // With a list and a matching member in place the second copy would have work to do, so an
    // untouched archive shows that it really handed over.
    QVERIFY(writeBytes(users + QStringLiteral("/purge.txt"), b("*.nfo\r\n")));
    QVERIFY(makeZip(trees.filePath(QStringLiteral("a.zip")), {{QStringLiteral("x.nfo"), b("x")}}));
    const Run run = runInstalled(second.path(), {trees.path()}, env, trees.path());
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, Form1::kStatusHandedOver);
    // It cleaned nothing: no log, the archive as it was.
    QVERIFY(!QFileInfo::exists(users + QStringLiteral("/Errors.txt")));
    QCOMPARE(zipNames(trees.filePath(QStringLiteral("a.zip"))), QStringList{QStringLiteral("x.nfo")});
    QCOMPARE(running.state(), QProcess::Running);
}

void TestInstall::userPrefixKeepsBothFoldersApart_data()
{
    // Where the data folder is, relative to the home; where the user's files must land.
    QTest::addColumn<QString>("dataHome");
    QTest::addColumn<QString>("users");
    // A null dataHome means that the variable stays unset. Both columns are relative, because the
    // temporary home is not known until the test runs.
    QTest::newRow("~/.local, XDG_DATA_HOME unset") << QString() << str(".local/share/pruneva-user");
    QTest::newRow("~/.local, XDG_DATA_HOME is ~/.local/share") << str(".local/share") << str(".local/share/pruneva-user");
    // The link leads to .local/share, so one folder is reached by two different paths in this row.
    QTest::newRow("~/.local, XDG_DATA_HOME through a link") << str("linked") << str("linked/pruneva-user");
    QTest::newRow("~/.local, XDG_DATA_HOME elsewhere") << str("data") << str("data/pruneva-user");
}

void TestInstall::userPrefixKeepsBothFoldersApart()
{
    // The README's first example: cmake --install build --prefix ~/.local.
    QFETCH(QString, dataHome);
    QFETCH(QString, users);
    QTemporaryDir home;
    QTemporaryDir trees;
    const QString prefix = home.filePath(QStringLiteral(".local"));
    const QString failure = install(prefix);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    if (dataHome == QLatin1String("linked"))
        QVERIFY(QFile::link(prefix + QStringLiteral("/share"), home.filePath(dataHome)));
    const QString own = prefix + QStringLiteral("/share/pruneva");
    const QString userFolder = home.filePath(users);
    // An empty value is passed on as such: home.filePath() would turn it into a real path and so
    // set the variable.
    const QProcessEnvironment env = userEnvironment(home.path(), dataHome.isEmpty() ? QString() : home.filePath(dataHome));

    // The program's own folder is only read: it refuses new files for the whole run.
    const auto restore = qScopeGuard([&] { makeWritable(own); });
    // Only the program's own folder is locked. Its parent has to stay writable, since in some rows
    // the user's folder is created right beside it.
    if (!makeReadOnly(own)) QSKIP("cannot make a folder read-only here");
    const QStringList ownFiles = tree(own);

    QProcess help;
    help.setProcessEnvironment(env);
    help.start(prefix + QStringLiteral("/bin/pruneva"), {QStringLiteral("--help")});
    QVERIFY(help.waitForFinished(kRunTimeoutMs));
    const QString said = QString::fromLocal8Bit(help.readAllStandardOutput());
    // The newline at the end pins down the whole path, so a longer one that merely begins like it
    // does not match.
    QVERIFY2(said.contains(QStringLiteral("Your files (purge.txt, Errors.txt): ") + userFolder + QLatin1Char('\n')), qPrintable(said));

    QVERIFY(QDir().mkpath(userFolder));
    QVERIFY(writeBytes(userFolder + QStringLiteral("/purge.txt"), b("*.nfo\r\n")));
    QVERIFY(makeZip(trees.filePath(QStringLiteral("top.zip")), {{QStringLiteral("game.exe"), b("MZ")}, {QStringLiteral("group.nfo"), b("art")}}));
    QVERIFY(writeBytes(trees.filePath(QStringLiteral("Broken.zip")), QByteArray(500, 'j')));
    const Run run = runInstalled(prefix, {trees.path()}, env, trees.path());
    QVERIFY2(run.finished, "the run did not end (a message box?)");
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));

    QCOMPARE(zipNames(trees.filePath(QStringLiteral("top.zip"))), QStringList{QStringLiteral("game.exe")});
    QCOMPARE(readBytes(userFolder + QStringLiteral("/Errors.txt")), "Bad zip " + trees.filePath(QStringLiteral("Broken.zip")).toUtf8() + "\r\n");
    QCOMPARE(tree(own), ownFiles);
    // Canonical paths resolve links, so two spellings of one folder would count as equal here.
    QVERIFY(QFileInfo(own).canonicalFilePath() != QFileInfo(userFolder).canonicalFilePath());
}

QTEST_MAIN(TestInstall)
#include "tst_install.moc"
