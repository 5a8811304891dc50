// The real program run over trees where something else is at work: a low limit on open
// files, a user's file named like the program's own temporary files, a folder where a
// damaged archive's ".bad" name would go, and another process holding archives locked.
#include <QtTest>

#include <QElapsedTimer>
#include <QProcess>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "components/folderhandle.h"
#include "shell/form1.h"
#include "testsupport.h"

using namespace testsupport;

namespace {
constexpr int kRunTimeoutMs = 240000;
constexpr int kManyFolders = 20;
constexpr int kArchivesPerFolder = 100;

struct Run {
    bool finished = false;
    bool crashed = false;
    int status = -1;
    QByteArray out;
    QByteArray err;
    qint64 elapsedMs = 0;
};

// The program folder: the real program and a purge list taking out "*.nfo".
bool prepareProgram(const QString& folder)
{
    return installProgram(folder) && writeBytes(folder + str("/purge.txt"), "*.nfo\r\n");
}

// The real program over root, unattended, started through sh with these ulimit words
// first ("-Sn 16": a soft limit on open files; "-n 24": soft and hard), none when empty.
Run runProgram(const QString& program, const QString& root, const QString& limit = {})
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(str("QT_QPA_PLATFORM"), str("offscreen"));
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(QFileInfo(program).path());
    QElapsedTimer clock;
    clock.start();
    if (limit.isEmpty()) p.start(program, {root});
    else p.start(str("sh"), {str("-c"), str("ulimit %1 && exec \"$0\" \"$1\"").arg(limit), program, root});
    Run run;
    if (!p.waitForStarted()) return run;
    run.finished = p.waitForFinished(kRunTimeoutMs);
    if (!run.finished) p.kill(), p.waitForFinished();
    run.elapsedMs = clock.elapsed();
    run.crashed = p.exitStatus() != QProcess::NormalExit;
    // The signal that ended it, as a shell would say: 128 + its number.
    run.status = run.crashed ? 128 + p.exitCode() : p.exitCode();
    run.out = p.readAllStandardOutput();
    run.err = p.readAllStandardError();
    return run;
}

bool normalArchive(const QString& path, int i)
{
    const QByteArray text = "archive " + QByteArray::number(i) + "\n";
    return makeRawZip(path, {{str("readme.txt"), text}, {str("ad.nfo"), "advert"}});
}

// The reasons standard error gives, by path.
QHash<QString, QString> notCleaned(const QByteArray& err)
{
    static const QRegularExpression line(str("^pruneva: not cleaned \\((.*)\\): (.*)$"));
    QHash<QString, QString> reasons;
    for (const QByteArray& l : err.split('\n')) {
        const QRegularExpressionMatch m = line.match(QString::fromUtf8(l));
        if (m.hasMatch()) reasons.insert(m.captured(2), m.captured(1));
    }
    return reasons;
}

QStringList filesNamed(const QString& root, const QString& pattern)
{
    QStringList found;
    QDirIterator it(root, {pattern}, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) found.append(it.next());
    return found;
}

bool setOldTimes(const QString& path)
{
    const struct timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), past, AT_SYMLINK_NOFOLLOW) == 0;
}

// Another process that opens each file for reading only and holds its lock until it is
// ended (by SIGKILL, in the destructor).
class LockHolder {
public:
    explicit LockHolder(const QStringList& paths)
    {
        std::vector<QByteArray> names;
        for (const QString& path : paths) names.push_back(QFile::encodeName(path));
        int ready[2];
        if (::pipe(ready) != 0) return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            char held = 1;
            for (const QByteArray& name : names) {
                const int fd = ::open(name.constData(), O_RDONLY);
                if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) held = 0;
            }
            (void)!::write(ready[1], &held, 1);
            for (;;) ::pause();
        }
        ::close(ready[1]);
        char held = 0;
        m_holding = m_pid > 0 && ::read(ready[0], &held, 1) == 1 && held == 1;
        ::close(ready[0]);
    }
    ~LockHolder()
    {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;
    bool holding() const { return m_holding; }

private:
    pid_t m_pid = -1;
    bool m_holding = false;
};
} // namespace

class TestOtherActors : public QObject {
    Q_OBJECT
private slots:
    void lowOpenFilesLimit_data();
    void lowOpenFilesLimit();
    void usersFileNamedLikeALeftoverStays();
    void badNameTakenByAFolder();
    void lockedArchivesWaitedForOnce();
};

void TestOtherActors::lowOpenFilesLimit_data()
{
    QTest::addColumn<QString>("limit");
    QTest::addColumn<bool>("hardToo");
    QTest::newRow("soft limit 16") << str("-Sn 16") << false;
    QTest::newRow("soft limit 24") << str("-Sn 24") << false;
    QTest::newRow("soft limit 32") << str("-Sn 32") << false;
    // Not lower: the toolkit itself needs a few, and descriptors the test's own runner
    // leaves open to its children take from the same 16.
    QTest::newRow("soft and hard limit 24") << str("-n 24") << true;
}

// With its soft limit low the program raises it and cleans everything; with its hard limit
// low too it still ends with its summary, and every archive it could not clean is named
// with the reason: never "unreadable", never an abort, never a temporary file left.
void TestOtherActors::lowOpenFilesLimit()
{
    QFETCH(QString, limit);
    QFETCH(bool, hardToo);
    QTemporaryDir work;
    const QString program = work.filePath(str("program"));
    QVERIFY(QDir().mkpath(program) && prepareProgram(program));
    const QString root = work.filePath(str("tree"));
    QStringList archives;
    for (int f = 0; f < kManyFolders; ++f) {
        const QString folder = root + str("/f%1").arg(f, 2, 10, QLatin1Char('0'));
        QVERIFY(QDir().mkpath(folder));
        for (int i = 0; i < kArchivesPerFolder; ++i) {
            archives.append(folder + str("/a%1.zip").arg(i, 3, 10, QLatin1Char('0')));
            QVERIFY(normalArchive(archives.last(), i));
        }
    }

    const Run run = runProgram(program + str("/pruneva"), root, limit);
    QVERIFY2(run.finished && !run.crashed,
             qPrintable(str("ended: %1, exit status %2, standard error ends: ").arg(run.finished).arg(run.status)
                        + QString::fromUtf8(run.err.right(600))));
    QVERIFY2(run.out.contains("processed"), run.err.constData());
    QVERIFY2(!run.err.contains("(unreadable"), run.err.constData());
    const QHash<QString, QString> reasons = notCleaned(run.err);
    int cleaned = 0;
    for (const QString& path : std::as_const(archives)) {
        const QStringList names = zipNames(path);
        if (names == QStringList{str("readme.txt")}) {
            ++cleaned;
            continue;
        }
        QCOMPARE(names, (QStringList{str("readme.txt"), str("ad.nfo")}));
        const QString folder = QFileInfo(path).path();
        const QString why = reasons.value(path, reasons.value(folder));
        QVERIFY2(why == str("too many open files"),
                 qPrintable(path + str(": ") + why + str("\nstandard error begins: ") + QString::fromUtf8(run.err.left(400))));
    }
    QCOMPARE(filesNamed(root, str(".pruneva-*")), QStringList());
    if (!hardToo) {
        QCOMPARE(run.status, int(Form1::kStatusDone));
        QCOMPARE(cleaned, int(archives.size()));
    } else {
        QVERIFY(run.status == Form1::kStatusDone || run.status == Form1::kStatusNotAllCleaned);
    }
    qInfo("ulimit %s: %d of %d archives cleaned, %d named not cleaned", qPrintable(limit), cleaned,
          int(archives.size()), int(reasons.size()));
}

// A killed rewrite's leftover goes; the user's own file that merely looks like one stays.
void TestOtherActors::usersFileNamedLikeALeftoverStays()
{
    QTemporaryDir work;
    const QString program = work.filePath(str("program"));
    QVERIFY(QDir().mkpath(program) && prepareProgram(program));
    const QString root = work.filePath(str("tree"));
    QVERIFY(QDir().mkpath(root));
    QVERIFY(normalArchive(root + str("/a.zip"), 1));
    const QString users = root + str("/.pruneva-backup");
    QVERIFY(writeBytes(users, "the user's own backup"));
    QVERIFY(setOldTimes(users));

    const auto folder = files::FolderHandle::openTop(QFile::encodeName(root));
    QVERIFY(folder);
    QByteArray leftoverName;
    const int fd = folder->createTemporary(&leftoverName);
    QVERIFY(fd >= 0);
    QCOMPARE(::write(fd, "PK\3\4 cut short", 14), ssize_t(14));
    ::close(fd);
    const QString leftover = root + QLatin1Char('/') + QString::fromLatin1(leftoverName);
    QVERIFY(setOldTimes(leftover));

    const Run run = runProgram(program + str("/pruneva"), root);
    QVERIFY2(run.finished && run.status == Form1::kStatusDone, run.err.constData());
    QCOMPARE(readBytes(users), QByteArray("the user's own backup"));
    QVERIFY(!QFileInfo::exists(leftover));
    QCOMPARE(zipNames(root + str("/a.zip")), QStringList{str("readme.txt")});
}

// A damaged archive whose ".bad" name a folder holds keeps its name, and the run says so.
void TestOtherActors::badNameTakenByAFolder()
{
    QTemporaryDir work;
    const QString program = work.filePath(str("program"));
    QVERIFY(QDir().mkpath(program) && prepareProgram(program));
    const QString root = work.filePath(str("tree"));
    QVERIFY(QDir().mkpath(root + str("/x.zip.bad")));
    QVERIFY(writeBytes(root + str("/x.zip.bad/inside.txt"), "kept"));
    const QByteArray damaged("no zip archive at all, damaged");
    QVERIFY(writeBytes(root + str("/x.zip"), damaged));

    const Run run = runProgram(program + str("/pruneva"), root);
    QVERIFY(run.finished);
    QCOMPARE(run.status, int(Form1::kStatusNotAllCleaned));
    QCOMPARE(notCleaned(run.err).value(root + str("/x.zip")), str(".bad name taken"));
    QCOMPARE(readBytes(root + str("/x.zip")), damaged);
    QCOMPARE(readBytes(root + str("/x.zip.bad/inside.txt")), QByteArray("kept"));
    QCOMPARE(readBytes(program + str("/Errors.txt")), "Bad zip " + QFile::encodeName(root) + "/x.zip\r\n");
    QVERIFY2(run.out.contains(" 1 damaged,"), run.out.constData());
}

// Archives another process holds locked (having only read them) are passed over and tried
// once more at their folder's end; the run waits for them once, not archive after archive,
// and names each with its reason: a damaged one too, which keeps its name.
void TestOtherActors::lockedArchivesWaitedForOnce()
{
    constexpr int kHeld = 40;
    constexpr int kHeldDamaged = 3;
    constexpr int kFree = 10;
    QTemporaryDir work;
    const QString program = work.filePath(str("program"));
    QVERIFY(QDir().mkpath(program) && prepareProgram(program));
    const QString root = work.filePath(str("tree"));
    QVERIFY(QDir().mkpath(root));
    QStringList held;
    QStringList heldDamaged;
    QStringList free;
    for (int i = 0; i < kHeld + kHeldDamaged + kFree; ++i) {
        const QString path = root + str("/a%1.zip").arg(i, 3, 10, QLatin1Char('0'));
        if (i % 5 == 4 && heldDamaged.size() < kHeldDamaged) {
            QVERIFY(writeBytes(path, "damaged, no zip archive " + QByteArray::number(i)));
            heldDamaged.append(path);
            continue;
        }
        QVERIFY(normalArchive(path, i));
        (held.size() < kHeld ? held : free).append(path);
    }
    QMap<QString, QByteArray> before;
    for (const QString& path : held + heldDamaged) before.insert(path, readBytes(path));
    const LockHolder holder(held + heldDamaged);
    QVERIFY(holder.holding());

    const Run run = runProgram(program + str("/pruneva"), root);
    QVERIFY2(run.finished, "the run did not end");
    QCOMPARE(run.status, int(Form1::kStatusNotAllCleaned));
    const QHash<QString, QString> reasons = notCleaned(run.err);
    for (const QString& path : std::as_const(held)) {
        QCOMPARE(reasons.value(path), str("busy"));
        QCOMPARE(readBytes(path), before.value(path));
    }
    const QByteArray log = readBytes(program + str("/Errors.txt"));
    for (const QString& path : std::as_const(heldDamaged)) {
        QCOMPARE(reasons.value(path), str("busy"));
        QCOMPARE(readBytes(path), before.value(path));
        QVERIFY(!QFileInfo::exists(path + str(".bad")));
        QVERIFY2(log.contains("Bad zip " + QFile::encodeName(path) + "\r\n"), log.constData());
    }
    for (const QString& path : std::as_const(free)) {
        QVERIFY2(!reasons.contains(path), qPrintable(path));
        QCOMPARE(zipNames(path), QStringList{str("readme.txt")});
    }
    QCOMPARE(int(reasons.size()), kHeld + kHeldDamaged);
    // A hang check, far above one wait of two seconds: a wait for each held archive in turn
    // would take longer than this.
    const qint64 eachInTurnMs = qint64(kHeld + kHeldDamaged) * files::kArchiveLockWaitMs;
    QVERIFY2(run.elapsedMs < eachInTurnMs / 2, qPrintable(str("%1 ms").arg(run.elapsedMs)));
    qInfo("%d archives held locked: the run took %lld ms", kHeld + kHeldDamaged, run.elapsedMs);
}

QTEST_GUILESS_MAIN(TestOtherActors)
#include "tst_otheractors.moc"
