// Stopping an unattended run at random moments, by every way there is: SIGTERM, SIGINT,
// SIGHUP (one, or two in a row), Escape, Abort and Exit pressed in the real program's
// window, and the close box. After each stop every archive is its original file or its
// correct cleaned version, no working file remains, and a stopped run says so, ends with
// status 2 and sums up. The campaign runs for a time budget (PRUNEVA_STOP_SECONDS).
#include <QtTest>

#include <QDir>
#include <QProcess>

#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <array>
#include <random>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include "components/files.h"
#include "rawzip.h"
#include "shell/form1.h"
#include "testsupport.h"

using namespace testsupport;

namespace {
// The limit holds for the program and for xdotool alike. A program still running after it is
// killed, and its trial counts as "did not end".
constexpr int kRunTimeoutMs = 120000;
constexpr int kDefaultBudgetSeconds = 45;
constexpr int kSmallArchives = 3000;
// Archive i goes to folder f(i % 10), and when i is a multiple of three into its "inner"
// sub-folder: 13 goes to f3, 3 to f3/inner.
constexpr int kFolders = 10;
// Has to select the same names as the purge.txt written in initTestCase. The keep flags are worked
// out from this text while the program reads the file, so changing one alone makes correct
// archives look wrong.
const QString kPurgeItems = QStringLiteral("*.nfo\r");

// The first count processors this process may run on, as taskset takes them; empty for
// none or when there are fewer.
QString processors(int count)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (count <= 0 || ::sched_getaffinity(0, sizeof set, &set) != 0) return {};
    QStringList chosen;
    for (int cpu = 0; cpu < CPU_SETSIZE && chosen.size() < count; ++cpu)
        if (CPU_ISSET(cpu, &set)) chosen << QString::number(cpu);
    return chosen.size() == count ? chosen.join(QLatin1Char(',')) : QString();
}

// The cause decides how the run is hosted: signals go to a child process on the offscreen
// platform, keys to a child on the private X display, and the close box to a form inside this
// process.
enum class Cause { Term, Int, Hup, TwoTerms, Escape, Abort, Exit, CloseBox };
// The names are also the keys of the tried and stopped tallies, so two causes with one name would
// be counted together.
const char* causeName(Cause c)
{
    switch (c) {
    case Cause::Term: return "SIGTERM";
    case Cause::Int: return "SIGINT";
    case Cause::Hup: return "SIGHUP";
    case Cause::TwoTerms: return "two SIGTERMs";
    case Cause::Escape: return "Escape";
    case Cause::Abort: return "Abort";
    case Cause::Exit: return "Exit";
    case Cause::CloseBox: return "close box";
    }
    return "";
}

// What faults() holds one archive against. Size and time come from the pristine file and are given
// to each copy; the inode is that of the current copy, which resetTree() puts in anew.
struct Original {
    QString relative;
    bool damaged = false;
    // Dropped entries have a flag too, so that the index stays that of the central entry. Empty
    // for a damaged archive, which has no entries to judge.
    std::vector<bool> keep; // per central entry
    ino_t inode = 0;
    qint64 size = 0;
    struct timespec mtime {};
};

// A status of -1 means that no exit code is known: the program did not start, a signal ended it,
// or the form in this process recorded no ending.
struct Trial {
    int status = -1;
    bool finished = false;
    QByteArray out;
    QByteArray err;
};


// Works in steps of four bytes and leaves a remainder of one to three unfilled, so size has to be
// a multiple of four. The callers ask for whole megabytes.
QByteArray randomBytes(std::mt19937& rng, qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i + 4 <= size; i += 4) {
        const quint32 v = rng();
        std::memcpy(bytes.data() + i, &v, 4);
    }
    return bytes;
}

// Uses lstat, so a link standing in an archive's place is described itself and shows another inode
// than the archive.
bool statOf(const QString& path, struct stat* st) { return ::lstat(files::encodeName(path).constData(), st) == 0; }

// Every name below folder that holds text.
void namesContaining(const QString& folder, const QString& text, QStringList& out)
{
    DIR* dir = ::opendir(files::encodeName(folder).constData());
    if (!dir) return;
    while (const dirent* e = ::readdir(dir)) {
        const QString name = files::decodeName(QByteArray(e->d_name));
        // Without this the recursion would go into the folder itself and back up to its parent
        // without end.
        if (name == str(".") || name == str("..")) continue;
        if (name.contains(text)) out.append(folder + QLatin1Char('/') + name);
        // A link to a folder has the type DT_LNK and is not entered. A folder whose own name
        // matches is listed and searched as well.
        if (e->d_type == DT_DIR) namesContaining(folder + QLatin1Char('/') + name, text, out);
    }
    ::closedir(dir);
}
} // namespace

class TestStops : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void stopsAtRandomMoments();

private:
    void resetTree();
    Trial runStopped(Cause cause, int delayMs, const QString& cpus = {});
    Trial runInWindow(Cause cause, int delayMs);
    // What is wrong with the tree after a run; empty when nothing is. Leftovers counted apart.
    QStringList faults(int* leftovers, int* replaced = nullptr) const;

    // Holds the program, the pristine archives and the working tree, and removes them all when the
    // test object goes.
    QTemporaryDir m_base;
    QString m_program;
    QString m_pristine;
    QString m_tree;
    QList<Original> m_originals;
    PrivateDisplay m_x; // for the keys pressed in the real window
    bool m_haveX = false;
    // The upper bound for the random delays, measured in initTestCase() on this machine.
    int m_fullRunMs = 0;
};

void TestStops::initTestCase()
{
    m_program = m_base.filePath(str("program"));
    m_pristine = m_base.filePath(str("pristine"));
    m_tree = m_base.filePath(str("tree"));
    QVERIFY(QDir().mkpath(m_program));
    QVERIFY(installProgram(m_program));
    QVERIFY(writeBytes(m_program + str("/purge.txt"), "*.nfo\r\n"));

    std::mt19937 rng(20);
    auto folderOf = [](int i) { return QStringLiteral("f%1%2").arg(i % kFolders).arg(i % 3 == 0 ? str("/inner") : QString()); };
    for (int i = 0; i < kSmallArchives + 3; ++i) {
        Original o;
        const bool big = i >= kSmallArchives;
        o.relative = folderOf(big ? 2 + 3 * (i - kSmallArchives) : i) + QStringLiteral("/a%1.zip").arg(i, 4, 10, QLatin1Char('0'));
        const QString path = m_pristine + QLatin1Char('/') + o.relative;
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        if (big) {
            // 20, 35 and 50 MB of data whose rewrite takes a while.
            const qsizetype size = qsizetype(20 + 15 * (i - kSmallArchives)) * 1024 * 1024;
            QVERIFY(makeStoredZip(path, {{b("data.bin"), randomBytes(rng, size)}, {b("junk.nfo"), b("junk")}}));
        } else if (i % 97 == 5) {
            o.damaged = true;
            QVERIFY(writeBytes(path, QByteArray(300 + i % 50, 'j')));
        } else if (i % 89 == 7) {
            QVERIFY(makeRawZip(path, {{str("file_id.diz"), b("one")}, {str("keep.txt"), b("keep")}, {str("file_id.diz"), b("two")}}));
        } else if (i % 10 == 0) {
            QVERIFY(makeStoredZip(path, {{b("keep.txt"), QByteArray::number(i)}}));
        } else {
            QVERIFY(makeStoredZip(path, {{b("keep.txt"), QByteArray::number(i)}, {b("junk.nfo"), b("junk")}, {b("more.txt"), b("more")}}));
        }
        if (!o.damaged) {
            const rawzip::Parsed parsed = rawzip::parse(readBytes(path));
            QVERIFY(parsed.ok);
            int descriptions = 0;
            for (const rawzip::Record& r : parsed.records) {
                const QString name = rawzip::decodedName(r.rawName, r.flags);
                const bool repeat = name.toLower() == str("file_id.diz") && ++descriptions > 1;
                o.keep.push_back(!repeat && !rawzip::fileSpecSelects(kPurgeItems, name));
            }
        }
        struct stat st {};
        QVERIFY(statOf(path, &st));
        o.inode = st.st_ino;
        o.size = st.st_size;
        o.mtime = st.st_mtim;
        m_originals.append(o);
    }
    m_haveX = !QStandardPaths::findExecutable(str("xdotool")).isEmpty() && m_x.start(false).isEmpty();
    // Without them the campaign runs its signal trials alone, unless the tools must be there.
    if (!m_haveX && desktopToolsRequired()) QFAIL("Escape, Abort and Exit need Xvfb and xdotool (Debian packages xvfb, xdotool)");

    // One whole run: how long a run takes here, which is where the stops fall.
    resetTree();
    QElapsedTimer clock;
    clock.start();
    const Trial whole = runStopped(Cause::Term, -1);
    m_fullRunMs = int(clock.elapsed());
    QVERIFY(whole.finished);
    QCOMPARE(whole.status, Form1::kStatusDone);
    int leftovers = 0;
    QCOMPARE(faults(&leftovers), QStringList());
    QCOMPARE(leftovers, 0);
}

void TestStops::resetTree()
{
    // Also takes away the working files and .bad archives of the trial before, which would
    // otherwise be counted against the next one.
    removeTreeByBytes(files::encodeName(m_tree));
    // Copies of the originals with their times: an archive with a second link is not
    // rewritten, so links to the originals would leave every archive as it was.
    for (Original& o : m_originals) {
        const QString path = m_tree + QLatin1Char('/') + o.relative;
        QDir().mkpath(QFileInfo(path).path());
        const int from = ::open(files::encodeName(m_pristine + QLatin1Char('/') + o.relative).constData(), O_RDONLY | O_CLOEXEC);
        // O_EXCL makes a file that outlived the removal end the test, instead of being written
        // over and keeping its old inode.
        const int to = ::open(files::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (from < 0 || to < 0) qFatal("cannot copy the tree");
        // copy_file_range may copy less than it was asked for, so it is repeated. Zero means that
        // the source ended before its recorded size and is as fatal as an error.
        for (qint64 left = o.size; left > 0;) {
            const ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, size_t(left), 0);
            if (n <= 0) qFatal("cannot copy the tree");
            left -= n;
        }
        // Has to come after the copying, since each write sets a new modification time and
        // faults() compares it to the nanosecond.
        const struct timespec times[2] = {o.mtime, o.mtime};
        struct stat st {};
        if (::futimens(to, times) != 0 || ::fstat(to, &st) != 0) qFatal("cannot copy the tree");
        // The copy is a new file, so the inode from the last trial no longer tells an untouched
        // archive from a replaced one.
        o.inode = st.st_ino;
        ::close(from);
        ::close(to);
    }
}

// The real program on the tree, stopped delayMs after its start (never when negative),
// on the processors cpus names (as taskset takes them; all when empty).
Trial TestStops::runStopped(Cause cause, int delayMs, const QString& cpus)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const bool keys = cause == Cause::Escape || cause == Cause::Abort || cause == Cause::Exit;
    if (keys) {
        env.remove(str("QT_QPA_PLATFORM"));
        env.insert(str("DISPLAY"), m_x.display());
    } else {
        env.insert(str("QT_QPA_PLATFORM"), str("offscreen"));
    }
    QProcess program;
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(m_program);
    if (cpus.isEmpty()) program.start(m_program + str("/pruneva"), {m_tree});
    else program.start(str("taskset"), {str("-c"), cpus, m_program + str("/pruneva"), m_tree});
    Trial t;
    if (!program.waitForStarted()) return t;
    if (delayMs >= 0) {
        QThread::msleep(ulong(delayMs));
        if (keys) {
            const QStringList press = cause == Cause::Escape ? QStringList{str("key"), str("Escape")}
                                      : cause == Cause::Abort ? QStringList{str("key"), str("alt+a")}
                                                               : QStringList{str("key"), str("alt+f"), str("key"), str("x")};
            QProcess xdotool;
            xdotool.setProcessEnvironment(env);
            xdotool.start(str("xdotool"), QStringList{str("search"), str("--name"), str("^(Cleaning |/)"), str("windowfocus"),
                                                      str("--sync"), str("%1")}
                                              + press);
            xdotool.waitForFinished(kRunTimeoutMs);
        } else {
            const int signal = cause == Cause::Int ? SIGINT : cause == Cause::Hup ? SIGHUP : SIGTERM;
            ::kill(pid_t(program.processId()), signal);
            if (cause == Cause::TwoTerms) ::kill(pid_t(program.processId()), SIGTERM);
        }
    }
    t.finished = program.waitForFinished(kRunTimeoutMs);
    if (!t.finished) program.kill(), program.waitForFinished();
    t.status = program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
    t.out = program.readAllStandardOutput();
    t.err = program.readAllStandardError();
    return t;
}

// The close box: the window of an unattended run in this process, closed at the moment.
Trial TestStops::runInWindow(Cause, int delayMs)
{
    ProgramFolder program;
    // QFile::copy does not write over an existing file, so the old list has to go first.
    QFile::remove(program.file(str("purge.txt")));
    QFile::copy(m_program + str("/purge.txt"), program.file(str("purge.txt")));
    std::unique_ptr<Form1> form = makeForm(m_tree);
    QElapsedTimer clock;
    clock.start();
    // The close box is seen at one of the run's yields; the timer is looked at there too.
    QTimer closer;
    closer.setInterval(1);
    QObject::connect(&closer, &QTimer::timeout, form.get(), [&] {
        // The timer polls, so the window is closed at the first tick handled once delayMs has
        // passed, not exactly at that time.
        if (clock.elapsed() < delayMs) return;
        closer.stop();
        form->close();
    });
    closer.start();
    // What the program writes on its standard output and error, taken into files.
    QTemporaryDir streams;
    // Copies of the real descriptors, needed to give this process its own output back after the
    // run.
    const int savedOut = ::dup(STDOUT_FILENO), savedErr = ::dup(STDERR_FILENO);
    const int out = ::open(files::encodeName(streams.filePath(str("out"))).constData(), O_WRONLY | O_CREAT, 0600);
    const int err = ::open(files::encodeName(streams.filePath(str("err"))).constData(), O_WRONLY | O_CREAT, 0600);
    // Text of the test still in the buffers would otherwise end up in the captured files.
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    // The streams are put back and the files read straight after this call, so the whole run has
    // to take place inside it.
    form->unattendedStart();
    // Has to happen before the descriptors are put back, or the last lines of the run would go to
    // the test's own output and be missing from the files.
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(savedOut, STDOUT_FILENO);
    ::dup2(savedErr, STDERR_FILENO);
    for (const int fd : {out, err, savedOut, savedErr}) ::close(fd);
    Trial t;
    t.finished = true;
    // The first ending recorded counts; without one the status is -1.
    t.status = program.endings.value(0, -1);
    t.out = readBytes(streams.filePath(str("out")));
    t.err = readBytes(streams.filePath(str("err")));
    return t;
}

// The inode tells the cases apart: the same one means that the original must be untouched, another
// one that the file must match the cleaned version. leftovers is required, replaced may be null.
QStringList TestStops::faults(int* leftovers, int* replaced) const
{
    QStringList out;
    if (replaced) *replaced = 0;
    for (const Original& o : m_originals) {
        const QString path = m_tree + QLatin1Char('/') + o.relative;
        struct stat st {};
        if (o.damaged) {
            // The second lookup is made only if the first fails, so st describes whichever file
            // exists. A rename to .bad keeps the inode, so the next test holds for both names.
            if (!statOf(path, &st) && !statOf(path + str(".bad"), &st)) out << o.relative + str(": gone");
            else if (st.st_ino != o.inode) out << o.relative + str(": damaged archive changed");
            continue;
        }
        if (!statOf(path, &st)) {
            out << o.relative + str(": gone");
            continue;
        }
        if (st.st_ino != o.inode && replaced) ++*replaced;
        if (st.st_ino == o.inode) {
            // The original itself, untouched.
            if (st.st_size != o.size || st.st_mtim.tv_sec != o.mtime.tv_sec || st.st_mtim.tv_nsec != o.mtime.tv_nsec)
                out << o.relative + str(": original written in place");
            continue;
        }
        // The expected contents are the pristine archive's entries under the keep flags;
        // compareKept returns an empty text when the two agree.
        const QString why = rawzip::compareKept(rawzip::parse(readBytes(m_pristine + QLatin1Char('/') + o.relative)), o.keep,
                                                rawzip::parse(readBytes(path)));
        if (!why.isEmpty()) out << o.relative + str(": not its cleaned version: ") + why;
    }
    QStringList working;
    namesContaining(m_tree, str(".pruneva-"), working);
    *leftovers = int(working.size());
    return out;
}

void TestStops::stopsAtRandomMoments()
{
    const int budget = qEnvironmentVariableIsSet("PRUNEVA_STOP_SECONDS") ? qEnvironmentVariableIntValue("PRUNEVA_STOP_SECONDS")
                                                                           : kDefaultBudgetSeconds;
    std::vector<Cause> causes{Cause::Term, Cause::Int, Cause::Hup, Cause::CloseBox, Cause::TwoTerms};
    if (m_haveX) causes.insert(causes.end(), {Cause::Escape, Cause::Abort, Cause::Exit});
    std::mt19937 rng(quint32(QDateTime::currentMSecsSinceEpoch()));
    QElapsedTimer spent;
    spent.start();
    QMap<QString, int> tried, stopped;
    int trials = 0, late = 0, beforeHandlers = 0, leftoversAfterFirst = 0, faultCount = 0;
    QStringList report;
    while (spent.elapsed() < qint64(budget) * 1000 || trials < int(causes.size())) {
        const Cause cause = causes[size_t(trials) % causes.size()];
        // Each round of causes on all cores, then on one, then on two: with few cores a
        // group's commit and the writers take turns, and a stop falls into either.
        const int cores = std::array<int, 3>{0, 1, 2}[size_t(trials / int(causes.size())) % 3];
        const QString cpus = cause == Cause::CloseBox ? QString() : processors(cores);
        ++trials;
        resetTree();
        const int delay = int(rng() % quint32(std::max(1, m_fullRunMs)));
        const Trial t = cause == Cause::CloseBox ? runInWindow(cause, delay) : runStopped(cause, delay, cpus);
        const QString name = QString::fromLatin1(causeName(cause)) + (cpus.isEmpty() ? QString() : str(" on %1 core(s)").arg(cores));
        ++tried[name];
        int leftovers = 0, replaced = 0;
        const QStringList wrong = faults(&leftovers, &replaced);
        QString fault;
        if (!t.finished) fault = str("did not end");
        else if (!wrong.isEmpty()) fault = wrong.first();
        // Between the start of the process and its first lines a signal ends it as it ends
        // any program, before anything was touched.
        else if (t.status == -1 && replaced == 0 && leftovers == 0) ++beforeHandlers;
        else if (t.status == Form1::kStatusDone) ++late; // the run had ended before the stop came
        else if (t.status != Form1::kStatusStopped) fault = QStringLiteral("status %1").arg(t.status);
        else if (cause != Cause::TwoTerms && !t.out.endsWith(" not cleaned\n")) fault = str("no summary: ") + QString::fromUtf8(t.out);
        else if (cause != Cause::TwoTerms && !t.err.contains("the run was stopped before its end")) fault = str("no note on standard error");
        else ++stopped[name];
        // A second signal ends the program at once and may leave a rewrite's working file;
        // every other stop waits for the rewrites.
        if (fault.isEmpty() && leftovers != 0 && cause != Cause::TwoTerms) fault = QStringLiteral("%1 working file(s) left").arg(leftovers);
        if (cause == Cause::TwoTerms && leftovers != 0) {
            ++leftoversAfterFirst;
            // They are a killed run's, older than the next run also on a file system with whole seconds.
            QStringList working;
            namesContaining(m_tree, str(".pruneva-"), working);
            const struct timespec past[2] = {{::time(nullptr) - 60, 0}, {::time(nullptr) - 60, 0}};
            for (const QString& path : working) ::utimensat(AT_FDCWD, files::encodeName(path).constData(), past, AT_SYMLINK_NOFOLLOW);
            // The next run in their folders removes them.
            const Trial next = runStopped(Cause::Term, -1);
            int again = 0;
            if (faults(&again).isEmpty() && again != 0) fault = QStringLiteral("%1 working file(s) outlived the next run").arg(again);
            if (next.status != Form1::kStatusDone) fault = QStringLiteral("the next run ended with %1").arg(next.status);
        }
        if (!fault.isEmpty()) {
            ++faultCount;
            report << QStringLiteral("%1 at %2 ms: %3").arg(name).arg(delay).arg(fault);
        }
    }
    QStringList figures;
    for (auto it = tried.cbegin(); it != tried.cend(); ++it)
        figures << QStringLiteral("%1 %2 (%3 stopped a run)").arg(it.key()).arg(it.value()).arg(stopped.value(it.key()));
    qInfo().noquote() << QStringLiteral("stops tried: %1 in %2 s over %3 archives (a whole run %4 ms): %5; after the end: %6; "
                                        "two-signal ends leaving working files: %7; ended by a signal before the program took it: %8; faults: %9")
                             .arg(trials)
                             .arg(spent.elapsed() / 1000)
                             .arg(m_originals.size())
                             .arg(m_fullRunMs)
                             .arg(figures.join(str(", ")))
                             .arg(late)
                             .arg(leftoversAfterFirst)
                             .arg(beforeHandlers)
                             .arg(faultCount);
    if (!m_haveX) qInfo("Escape, Abort and Exit need Xvfb and xdotool (Debian packages xvfb, xdotool)");
    QVERIFY2(report.isEmpty(), qPrintable(report.join(QLatin1Char('\n'))));
}

// Supplies main() and the application object, which runInWindow() needs for its form and timer.
QTEST_MAIN(TestStops)
#include "tst_stops.moc"
