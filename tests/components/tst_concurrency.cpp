// The real program when others act at the same time: two copies cleaning one tree of
// damaged, double and normal archives at once (nothing lost, every archive cleaned once),
// the order of the system calls that make a rewrite durable, and a start that meets a
// socket it did not make.
#include <QtTest>

#include <QElapsedTimer>
#include <QLocalServer>
#include <QProcess>
#include <QStandardPaths>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "components/files.h"
#include "shell/form1.h"
#include "testsupport.h"

using namespace testsupport;

namespace {

constexpr int kRunTimeoutMs = 240000;
constexpr int kArchivesPerKind = 100; // damaged, double and normal: three hundred archives
constexpr int kFolders = 4;
constexpr qint64 kTwoCopiesBudgetMs = 20000;
constexpr int kMinimumRounds = 3;
constexpr int kMaximumRounds = 40;
constexpr uid_t kNobody = 65534;

QProcessEnvironment programEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(str("QT_QPA_PLATFORM"), str("offscreen"));
    return env;
}

enum class Kind { Damaged, Double, Normal };

struct Planted {
    QString path;
    Kind kind;
    QByteArray bytes;
};

QString archiveName(int i) { return str("a%1.zip").arg(i, 4, 10, QLatin1Char('0')); }

// A tree of archives of each kind spread over a few folders.
bool plantTree(const QString& root, QList<Planted>* planted)
{
    planted->clear();
    for (int f = 0; f < kFolders; ++f)
        if (!QDir(root).mkpath(str("f%1").arg(f))) return false;
    int i = 0;
    for (const Kind kind : {Kind::Damaged, Kind::Double, Kind::Normal}) {
        for (int k = 0; k < kArchivesPerKind; ++k, ++i) {
            const QString path = root + str("/f%1/").arg(i % kFolders) + archiveName(i);
            const QByteArray text = "archive " + QByteArray::number(i) + "\n";
            bool ok = false;
            switch (kind) {
            case Kind::Damaged:
                ok = writeBytes(path, "no zip archive, damaged " + text);
                break;
            case Kind::Double:
                ok = makeRawZip(path, {{str("file_id.diz"), "first " + text},
                                       {str("readme.txt"), text},
                                       {str("ad.nfo"), "advert"},
                                       {str("FILE_ID.DIZ"), "second " + text}});
                break;
            case Kind::Normal:
                ok = makeRawZip(path, {{str("readme.txt"), text}, {str("ad.nfo"), "advert"}, {str("data.txt"), text + text}});
                break;
            }
            if (!ok) return false;
            planted->append({path, kind, readBytes(path)});
        }
    }
    return true;
}

bool exists(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

QStringList leftoversBelow(const QString& root)
{
    QStringList found;
    QDirIterator it(root, {str(".pruneva-*")}, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) found.append(it.next());
    return found;
}

// A copy of the real program in a folder of its own, with its purge list.
bool prepareProgram(const QString& folder)
{
    return installProgram(folder) && writeBytes(folder + str("/purge.txt"), "*.nfo\r\n");
}

struct Finished {
    bool ended = false;
    int status = -1;
    QByteArray out;
    QByteArray err;
};

Finished waitFor(QProcess& p)
{
    Finished f;
    f.ended = p.waitForFinished(kRunTimeoutMs);
    if (!f.ended) p.kill(), p.waitForFinished();
    f.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    f.out = p.readAllStandardOutput();
    f.err = p.readAllStandardError();
    return f;
}

// What one copy said about its run: its log's lines, the archives it named not cleaned,
// and its summary's damaged and double counts.
struct Said {
    QSet<QString> badZip;
    QSet<QString> doubleZip;
    QSet<QString> notCleaned;
    int damagedCount = -1;
    int doubleCount = -1;
};

Said whatWasSaid(const Finished& run, const QString& programFolder)
{
    Said said;
    for (const QByteArray& line : readBytes(programFolder + str("/Errors.txt")).split('\n')) {
        const QString text = QString::fromUtf8(line).trimmed();
        if (text.startsWith(str("Bad zip "))) said.badZip.insert(text.mid(8));
        if (text.startsWith(str("Double zip "))) said.doubleZip.insert(text.mid(11));
    }
    static const QRegularExpression reason(str("^pruneva: not cleaned \\((.*)\\): (.*)$"));
    for (const QByteArray& line : run.err.split('\n')) {
        const QRegularExpressionMatch m = reason.match(QString::fromUtf8(line));
        if (m.hasMatch()) said.notCleaned.insert(m.captured(2));
    }
    static const QRegularExpression summary(str("(\\d+) damaged, (\\d+) double"));
    const QRegularExpressionMatch m = summary.match(QString::fromUtf8(run.out));
    if (m.hasMatch()) said.damagedCount = m.captured(1).toInt(), said.doubleCount = m.captured(2).toInt();
    return said;
}

// The calls a rewrite makes, one thread's trace at a time (strace -ff writes one file per
// thread), each with the times it began and ended (-ttt, -T) and, for a descriptor, the
// path it stands for (-y).
struct Call {
    double time = 0;
    double end = 0;
    QByteArray name;
    QList<QByteArray> arguments;
    QByteArray result;
    QByteArray resultPath; // the path strace gave a descriptor returned
};

QList<Call> parseTrace(const QString& path)
{
    static const QRegularExpression line(
        str("^(\\d+\\.\\d+) ([a-z0-9_]+)\\((.*)\\)\\s+=\\s+(-?\\w+)(<[^>]*>)?.*<(\\d+\\.\\d+)>\\s*$"));
    QList<Call> calls;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return calls;
    while (!f.atEnd()) {
        const QString text = QString::fromUtf8(f.readLine());
        const QRegularExpressionMatch m = line.match(text);
        if (!m.hasMatch()) continue;
        Call call;
        call.time = m.captured(1).toDouble();
        call.name = m.captured(2).toUtf8();
        for (const QString& a : m.captured(3).split(str(", "))) call.arguments.append(a.toUtf8());
        call.result = m.captured(4).toUtf8();
        call.resultPath = m.captured(5).mid(1, m.captured(5).size() - 2).toUtf8();
        call.end = call.time + m.captured(6).toDouble();
        calls.append(call);
    }
    return calls;
}

// "5</tmp/tree/f0>" -> "/tmp/tree/f0"; the descriptor's number alone when strace gave no path.
QByteArray pathOf(QByteArray argument)
{
    // A file made without a name is shown so ("5</tmp/tree/#1234>(deleted)"), linked or not.
    if (argument.endsWith("(deleted)")) argument.chop(int(sizeof "(deleted)" - 1));
    const qsizetype open = argument.indexOf('<');
    return open < 0 || !argument.endsWith('>') ? argument : argument.mid(open + 1, argument.size() - open - 2);
}

QByteArray numberOf(const QByteArray& argument)
{
    const qsizetype open = argument.indexOf('<');
    return open < 0 ? argument : argument.left(open);
}

} // namespace

class TestConcurrency : public QObject {
    Q_OBJECT
private slots:
    void twoCopiesOverOneTree();
    void durableOrderOfEveryRewrite();
    void socketNotMadeByThisStart_data();
    void socketNotMadeByThisStart();
    void setIdBitsGoWithTheOwner();
};

// Two copies of the program (each its own program folder, so neither hands over to the
// other) clean the same tree at the same time, round after round on fresh trees: every
// damaged archive ends as its ".bad" with its bytes, every double and normal archive is
// cleaned once, and nothing else is lost or left behind.
void TestConcurrency::twoCopiesOverOneTree()
{
    QTemporaryDir work;
    // Two copies in one round, three in the next.
    const QStringList folders{work.filePath(str("first")), work.filePath(str("second")), work.filePath(str("third"))};
    for (const QString& folder : folders) QVERIFY(QDir().mkpath(folder) && prepareProgram(folder));

    QElapsedTimer clock;
    clock.start();
    int rounds = 0;
    int archivesMet = 0;
    while (rounds < kMinimumRounds || (rounds < kMaximumRounds && clock.elapsed() < kTwoCopiesBudgetMs)) {
        ++rounds;
        const int copies = 2 + rounds % 2;
        const QString root = work.filePath(str("tree%1").arg(rounds));
        QList<Planted> planted;
        QVERIFY(plantTree(root, &planted));
        std::vector<std::unique_ptr<QProcess>> runs;
        for (int c = 0; c < copies; ++c) {
            runs.push_back(std::make_unique<QProcess>());
            runs.back()->setProcessEnvironment(programEnvironment());
            runs.back()->setWorkingDirectory(folders.at(c));
        }
        for (int c = 0; c < copies; ++c) runs[size_t(c)]->start(folders.at(c) + str("/pruneva"), {root});
        for (const auto& run : runs) QVERIFY(run->waitForStarted());
        std::vector<Finished> finished;
        for (const auto& run : runs) finished.push_back(waitFor(*run));
        std::vector<Said> said;
        QString summaries;
        for (int c = 0; c < copies; ++c) {
            const Finished& f = finished[size_t(c)];
            QVERIFY2(f.ended, "a run did not end");
            // Done, or done with archives reported as not cleaned; never a crash or a refusal.
            QVERIFY2(f.status == Form1::kStatusDone || f.status == Form1::kStatusNotAllCleaned, f.err.constData());
            // None takes another's new archives, waiting for their commit, for leftovers.
            QVERIFY2(!f.err.contains("(write failed)"), f.err.constData());
            // Each copy counts what it logs, and logs only what it did: a damaged or double
            // archive is told as done by exactly one copy; another that met it too says what
            // kept it from it (changed during cleaning, busy) or passes it over.
            said.push_back(whatWasSaid(f, folders.at(c)));
            QCOMPARE(said.back().damagedCount, int(said.back().badZip.size()));
            QCOMPARE(said.back().doubleCount, int(said.back().doubleZip.size()));
            summaries += QString::fromUtf8(f.out);
        }

        for (const Planted& p : planted) {
            const QByteArray where = p.path.toUtf8();
            int toldDone = 0;
            for (const Said& s : said) {
                const QSet<QString>& logged = p.kind == Kind::Damaged ? s.badZip : s.doubleZip;
                if (logged.contains(p.path) && !s.notCleaned.contains(p.path)) ++toldDone;
            }
            if (p.kind != Kind::Normal)
                QVERIFY2(toldDone == 1,
                         qPrintable(str("%1 told by %2 of %3 copies: %4").arg(p.path).arg(toldDone).arg(copies).arg(summaries)));
            switch (p.kind) {
            case Kind::Damaged:
                QVERIFY2(!exists(p.path), where.constData());
                QVERIFY2(readBytes(p.path + str(".bad")) == p.bytes, where.constData());
                break;
            case Kind::Double: {
                QCOMPARE(zipNames(p.path), (QStringList{str("file_id.diz"), str("readme.txt")}));
                QVERIFY2(zipMember(p.path, str("file_id.diz")).startsWith("first "), where.constData());
                break;
            }
            case Kind::Normal:
                QCOMPARE(zipNames(p.path), (QStringList{str("readme.txt"), str("data.txt")}));
                QVERIFY2(zipMember(p.path, str("data.txt")).size() > 0, where.constData());
                break;
            }
            ++archivesMet;
        }
        QCOMPARE(leftoversBelow(root), QStringList());
        // Nothing appeared that was not planted (a ".bad" of a ".bad", a stray copy).
        int files = 0;
        QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) it.next(), ++files;
        QCOMPARE(files, int(planted.size()));
    }
    qInfo("%d rounds of two or three copies over %d archives each: %d archives checked, none lost", rounds,
          3 * kArchivesPerKind, archivesMet);
}

// Whichever thread does each step: every archive replaced has its new bytes flushed (its
// own fdatasync, or a syncfs of the file system) after its last write and before its
// rename, its times given before the rename, and its folder flushed (its fsync, or a
// syncfs) after the rename and before the run reports what it did: after a power cut the
// folder holds either the old archive or the whole new one with the old one's times.
void TestConcurrency::durableOrderOfEveryRewrite()
{
    const QString strace = QStandardPaths::findExecutable(str("strace"));
    if (strace.isEmpty()) QSKIP("strace is not installed (tools/setup.sh installs it): the order is not recorded");
    QTemporaryDir work;
    const QString program = work.filePath(str("program"));
    QVERIFY(QDir().mkpath(program) && prepareProgram(program));
    const QString root = work.filePath(str("tree"));
    constexpr int kArchives = 60;
    for (int i = 0; i < kArchives; ++i) {
        const QString folder = root + str("/f%1").arg(i % 3);
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(makeRawZip(folder + QLatin1Char('/') + archiveName(i), {{str("readme.txt"), "keep"}, {str("ad.nfo"), "advert"}}));
    }
    const QString traces = work.filePath(str("trace"));
    QProcess p;
    p.setProcessEnvironment(programEnvironment());
    p.setWorkingDirectory(program);
    p.start(strace, {str("-ff"), str("-qq"), str("-y"), str("-ttt"), str("-T"), str("-o"), traces, str("-e"),
                     str("trace=openat,linkat,write,fdatasync,fsync,syncfs,utimensat,rename,renameat,renameat2,close"),
                     program + str("/pruneva"), root});
    QVERIFY(p.waitForStarted());
    const Finished run = waitFor(p);
    QVERIFY(run.ended);
    QCOMPARE(run.status, Form1::kStatusDone);

    const QStringList files = QDir(work.path()).entryList({str("trace.*")}, QDir::Files);
    QVERIFY(!files.isEmpty());
    QList<Call> calls; // every thread's
    for (const QString& file : files) calls.append(parseTrace(work.filePath(file)));
    // The run's summary on standard output: what it reports, once every rewrite is done.
    double reportedAt = -1;
    for (const Call& c : std::as_const(calls))
        if (c.name == "write" && numberOf(c.arguments.value(0)) == "1" && c.arguments.value(1).contains("processed"))
            reportedAt = c.time;
    QVERIFY2(reportedAt > 0, "no summary written");

    int rewrites = 0;
    int groupFlushes = 0;
    for (const Call& create : std::as_const(calls)) {
        // The new archive is made without a name and linked under its own, or (where the file
        // system cannot) created under a name of chance.
        QByteArray folder;
        QByteArray temporary;
        QByteArray unnamedPath; // what its descriptor shows when the file was made without a name
        if (create.name == "linkat" && create.arguments.size() >= 4 && create.arguments[3].startsWith("\".pruneva-")
            && create.result == "0") {
            folder = pathOf(create.arguments[2]);
            temporary = create.arguments[3];
            // The descriptor linked is the one the latest O_TMPFILE open gave before the link.
            const QByteArray fd = create.arguments[1].mid(int(sizeof "\"/proc/self/fd/" - 1)).chopped(1);
            double madeAt = -1;
            for (const Call& c : std::as_const(calls))
                if (c.name == "openat" && c.arguments.value(2).contains("O_TMPFILE") && c.result == fd
                    && c.end <= create.time && c.time > madeAt) {
                    madeAt = c.time;
                    unnamedPath = c.resultPath;
                }
            QVERIFY2(!unnamedPath.isEmpty(), create.arguments[1].constData());
        } else if (create.name == "openat" && create.arguments.size() >= 3 && create.arguments[1].startsWith("\".pruneva-")
                   && create.arguments[2].contains("O_CREAT")) {
            folder = pathOf(create.arguments[0]);
            temporary = create.arguments[1];
        } else {
            continue;
        }
        const QByteArray temporaryPath = folder + '/' + temporary.mid(1, temporary.size() - 2);
        const QByteArray why = temporaryPath;
        double lastWrite = create.end;
        bool wrote = false;
        double timed = -1;
        const Call* renamed = nullptr;
        for (const Call& c : std::as_const(calls)) {
            const QByteArray on = pathOf(c.arguments.value(0));
            const bool itsOwn = on == temporaryPath || (!unnamedPath.isEmpty() && on == unnamedPath);
            if (c.name == "write" && itsOwn) {
                lastWrite = std::max(lastWrite, c.end);
                wrote = true;
            }
            if (c.name == "utimensat" && itsOwn && c.arguments.value(1) == "NULL" && c.result == "0")
                timed = c.end;
            if ((c.name == "renameat" || c.name == "renameat2") && c.arguments.value(1) == temporary
                && pathOf(c.arguments.value(0)) == folder && c.result == "0")
                renamed = &c;
        }
        QVERIFY2(renamed, why.constData());
        QVERIFY2(wrote, why.constData());
        QCOMPARE(pathOf(renamed->arguments.value(2)), folder);
        QVERIFY2(timed > 0 && timed <= renamed->time, why.constData());
        // A flush that began after the last write and ended before the rename began.
        const auto flushedBetween = [&](double from, double to, const QList<QByteArray>& own) {
            return std::any_of(calls.cbegin(), calls.cend(), [&](const Call& c) {
                const bool covers = c.name == "syncfs"
                                    || ((c.name == "fdatasync" || c.name == "fsync") && own.contains(pathOf(c.arguments.value(0))));
                return covers && c.result == "0" && c.time >= from && c.end <= to;
            });
        };
        QList<QByteArray> itsPaths {temporaryPath};
        if (!unnamedPath.isEmpty()) itsPaths.append(unnamedPath);
        QVERIFY2(flushedBetween(lastWrite, renamed->time, itsPaths), why.constData());
        QVERIFY2(flushedBetween(renamed->end, reportedAt, {folder}), why.constData());
        const bool byGroup = std::any_of(calls.cbegin(), calls.cend(), [&](const Call& c) {
            return c.name == "syncfs" && c.result == "0" && c.time >= lastWrite && c.end <= renamed->time;
        });
        if (byGroup) ++groupFlushes;
        ++rewrites;
    }
    qInfo("%d rewrites, %d of them flushed with others", rewrites, groupFlushes);
    QCOMPARE(rewrites, kArchives);
}

enum class Socket { StaleOwn, OtherOwnerInPrivateFolder, OtherUserListeningInSharedRuntime };

void TestConcurrency::socketNotMadeByThisStart_data()
{
    QTest::addColumn<Socket>("socket");
    QTest::newRow("stale socket of an ended instance") << Socket::StaleOwn;
    QTest::newRow("socket file of another owner in the private folder") << Socket::OtherOwnerInPrivateFolder;
    QTest::newRow("another user's listening socket in a shared runtime folder") << Socket::OtherUserListeningInSharedRuntime;
}

// A socket this start did not make never keeps it from starting: it cleans its tree.
void TestConcurrency::socketNotMadeByThisStart()
{
    QFETCH(Socket, socket);
    if (socket != Socket::StaleOwn && ::geteuid() != 0)
        QSKIP("a socket of another user needs root to make (setpriv); not run");
    QTemporaryDir work;
    const QString program = work.filePath(str("program"));
    QVERIFY(QDir().mkpath(program) && prepareProgram(program));
    const QString root = work.filePath(str("tree"));
    QVERIFY(QDir().mkpath(root));
    const QString archive = root + str("/a.zip");
    QVERIFY(makeRawZip(archive, {{str("readme.txt"), "keep"}, {str("ad.nfo"), "advert"}}));
    const QString runtime = work.filePath(str("runtime"));
    QVERIFY(QDir().mkpath(runtime));
    QVERIFY(::chmod(QFile::encodeName(runtime).constData(), socket == Socket::OtherUserListeningInSharedRuntime ? 01777 : 0700) == 0);
    QVERIFY(::chmod(QFile::encodeName(work.path()).constData(), 0755) == 0);
    QProcessEnvironment env = programEnvironment();
    env.insert(str("XDG_RUNTIME_DIR"), runtime);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    const QString key = Form1::instanceKey(program);
    qunsetenv("XDG_RUNTIME_DIR");
    const QString name = QFileInfo(key).fileName();
    const QString planted = runtime + QLatin1Char('/') + name;
    if (socket != Socket::OtherUserListeningInSharedRuntime) QCOMPARE(key, planted);

    QProcess listener;
    switch (socket) {
    case Socket::StaleOwn:
    case Socket::OtherOwnerInPrivateFolder: {
        // Made and left by a server that is gone.
        QLocalServer server;
        server.setSocketOptions(QLocalServer::WorldAccessOption);
        QVERIFY(server.listen(planted));
        // Closing a server removes its file: a copy of the file stays, as a killed one leaves it.
        QVERIFY(::link(QFile::encodeName(planted).constData(), QFile::encodeName(planted + str(".kept")).constData()) == 0);
        server.close();
        QVERIFY(::rename(QFile::encodeName(planted + str(".kept")).constData(), QFile::encodeName(planted).constData()) == 0);
        if (socket == Socket::OtherOwnerInPrivateFolder)
            QVERIFY(::lchown(QFile::encodeName(planted).constData(), kNobody, kNobody) == 0);
        break;
    }
    case Socket::OtherUserListeningInSharedRuntime: {
        // The system's own Python: one under root's home could not be run by another user.
        const QString python = QStandardPaths::findExecutable(str("python3"), {str("/usr/bin"), str("/bin")});
        if (python.isEmpty()) QSKIP("python3 is needed for another user's listener; not run");
        listener.start(QStandardPaths::findExecutable(str("setpriv")),
                       {str("--reuid=65534"), str("--regid=65534"), str("--clear-groups"), python, str("-c"),
                        str("import socket,sys,time\n"
                            "s=socket.socket(socket.AF_UNIX)\ns.bind(sys.argv[1])\ns.listen(8)\n"
                            "print('ready',flush=True)\n"
                            "while True:\n c,_=s.accept()\n c.recv(64)\n c.sendall(b'restored\\n')\n"),
                        planted});
        QVERIFY(listener.waitForStarted());
        QVERIFY(listener.waitForReadyRead(kRunTimeoutMs));
        struct stat st {};
        QVERIFY(::lstat(QFile::encodeName(planted).constData(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == kNobody);
        break;
    }
    }

    QProcess p;
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(program);
    p.start(program + str("/pruneva"), {root});
    QVERIFY(p.waitForStarted());
    const Finished run = waitFor(p);
    if (listener.state() != QProcess::NotRunning) {
        listener.kill();
        listener.waitForFinished();
    }
    QVERIFY(run.ended);
    QVERIFY2(run.status == Form1::kStatusDone, run.err.constData());
    QCOMPARE(zipNames(archive), QStringList{str("readme.txt")});
}

// A user who may rewrite another user's archive cannot give the cleaned copy that owner:
// it becomes theirs, and a set-user or set-group bit would then grant their rights to
// whoever runs it. The bits go with the owner.
void TestConcurrency::setIdBitsGoWithTheOwner()
{
    if (::geteuid() != 0) QSKIP("running the program as another user than the archive's owner needs root (setpriv); not run");
    const QString setpriv = QStandardPaths::findExecutable(str("setpriv"));
    if (setpriv.isEmpty()) QSKIP("setpriv is not installed; not run");
    QTemporaryDir work;
    QVERIFY(::chmod(QFile::encodeName(work.path()).constData(), 0755) == 0);
    const QString program = work.filePath(str("program"));
    const QString root = work.filePath(str("tree"));
    const QString home = work.filePath(str("home"));
    QVERIFY(QDir().mkpath(program) && prepareProgram(program) && QDir().mkpath(root) && QDir().mkpath(home));
    const QString archive = root + str("/a.zip");
    QVERIFY(makeRawZip(archive, {{str("readme.txt"), "keep"}, {str("ad.nfo"), "advert"}}));
    for (const QString& path : {program, program + str("/purge.txt"), root, home})
        QVERIFY(::chown(QFile::encodeName(path).constData(), kNobody, kNobody) == 0);
    // Root's archive, which anyone may write.
    QVERIFY(::chmod(QFile::encodeName(archive).constData(), 06777) == 0);

    QProcess p;
    QProcessEnvironment env = programEnvironment();
    env.insert(str("HOME"), home);
    env.remove(str("XDG_RUNTIME_DIR"));
    env.remove(str("XDG_CACHE_HOME"));
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(program);
    p.start(setpriv, {str("--reuid=65534"), str("--regid=65534"), str("--clear-groups"), program + str("/pruneva"), root});
    QVERIFY(p.waitForStarted());
    const Finished run = waitFor(p);
    QVERIFY(run.ended);
    QVERIFY2(run.status == Form1::kStatusDone, run.err.constData());
    QCOMPARE(zipNames(archive), QStringList{str("readme.txt")});
    struct stat st {};
    QVERIFY(::stat(QFile::encodeName(archive).constData(), &st) == 0);
    QCOMPARE(st.st_uid, kNobody);
    QCOMPARE(st.st_mode & 07777, mode_t(0777));
}

QTEST_MAIN(TestConcurrency)
#include "tst_concurrency.moc"
