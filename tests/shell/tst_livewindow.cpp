// The window lives while it cleans: the real program, unattended on an X server of its own
// with a window manager, cleans a few thousand archives while its window is read several
// times a second; what it shows must change at least every 200 ms while the run goes, and
// Escape must stop the run within 200 ms. Skipped where the X server, the window manager or
// the tools that read the window are not installed.
#include <QtTest>

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <QtEndian>

#include <unistd.h>

#include "testsupport.h"

using namespace testsupport;

namespace {
constexpr int kRunTimeoutMs = 120000;
// The longest the window may stand still during a run, and the longest Escape may take.
constexpr qint64 kLongestStillMs = 200;
constexpr qint64 kLongestAbortMs = 200;
// How often the window is read.
constexpr int kSampleEveryMs = 25;
// A run of some seconds: the sanitizers' build takes several times as long per archive.
#ifdef PRUNEVA_SANITIZED
constexpr int kFolders = 20;
#else
constexpr int kFolders = 100;
#endif
constexpr int kArchivesPerFolder = 300;
constexpr int kMembers = 300;
constexpr int kMatchMembers = 30;
const QString kRunTitle = QStringLiteral("Cleaning ");
// The title of the window when no run goes: the run is over.
const QString kIdleTitle = QStringLiteral("Pruneva");


// One reading of the window: when it was taken, the title and the pixels.
struct Sample {
    qint64 atMs = 0;
    QString title;
    QByteArray pixels;
};

// The pixels of the window as xwd dumps it: a header (big-endian words, its tail the
// window's name), a colour table, then the pixels.
bool readPixels(const QByteArray& dump, Sample* sample)
{
    constexpr int kFixedHeader = 100;
    constexpr int kColourEntry = 12;
    if (dump.size() < kFixedHeader) return false;
    const auto word = [&dump](int index) { return qFromBigEndian<quint32>(dump.constData() + 4 * index); };
    const qint64 headerSize = word(0);
    const qint64 colours = word(19);
    const qint64 pixelsAt = headerSize + colours * kColourEntry;
    if (headerSize <= kFixedHeader || pixelsAt > dump.size()) return false;
    sample->pixels = dump.mid(pixelsAt);
    return !sample->pixels.isEmpty();
}

QString tool(const char* name) { return QStandardPaths::findExecutable(QLatin1String(name)); }
} // namespace

class TestLiveWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void windowChangesThroughoutTheRun();
    void escapeStopsTheRunAtOnce();

private:
    bool makeTree();
    bool startRun(PrivateDisplay& x, QProcess& program, QString* window);
    bool sample(PrivateDisplay& x, const QString& window, const QElapsedTimer& clock, Sample* into);
    // The archives with a member to delete that still hold it.
    int archivesLeftToClean() const;
    std::unique_ptr<QTemporaryDir> m_program;
    std::unique_ptr<QTemporaryDir> m_tree;
};

void TestLiveWindow::initTestCase()
{
    for (const char* name : {"Xvfb", "openbox", "xdotool", "xwd"})
        if (tool(name).isEmpty())
            PRUNEVA_END_WITHOUT_DESKTOP(QStringLiteral("needs %1 (Debian packages xvfb, openbox, xdotool, x11-apps)")
                                            .arg(QLatin1String(name)));
}

void TestLiveWindow::init()
{
    m_program = std::make_unique<QTemporaryDir>();
    m_tree = std::make_unique<QTemporaryDir>();
    QVERIFY(installProgram(m_program->path()));
    QVERIFY(writeBytes(m_program->filePath(str("purge.txt")), "*.nfo\r\nbbs.txt\r\n"));
    QVERIFY(makeTree());
}

void TestLiveWindow::cleanup()
{
    for (const auto* dir : {m_program.get(), m_tree.get()})
        if (dir) removeTreeByBytes(QFile::encodeName(dir->path()));
}

// Folders of archives: every fifth one, the last one among them, a small archive of its own
// with a member to delete; the others, of kMembers members and nothing to delete, are
// names of one file (a run long enough to watch, from a tree that takes little room).
bool TestLiveWindow::makeTree()
{
    QList<Member> members;
    for (int i = 0; i < kMembers; ++i) members.append({QStringLiteral("docs/part%1.txt").arg(i), QByteArray(200, char('a' + i % 26))});
    QList<Member> withMatch = members.mid(0, kMatchMembers);
    withMatch.append({str("GROUP.NFO"), b("art")});
    const QString plainPath = m_tree->filePath(str("plain.tmp"));
    const QString matchPath = m_tree->filePath(str("match.tmp"));
    if (!makeZip(plainPath, members) || !makeZip(matchPath, withMatch)) return false;
    const QByteArray plainNative = QFile::encodeName(plainPath);
    const QByteArray match = readBytes(matchPath);
    if (!QFile::remove(matchPath)) return false;
    for (int f = 0; f < kFolders; ++f) {
        const QString folder = m_tree->filePath(QStringLiteral("set%1").arg(f, 2, 10, QLatin1Char('0')));
        if (!QDir().mkpath(folder)) return false;
        for (int a = 0; a < kArchivesPerFolder; ++a) {
            const QString archive = folder + QStringLiteral("/arc%1.zip").arg(a, 4, 10, QLatin1Char('0'));
            if (a % 5 == 4 ? !writeBytes(archive, match)
                           : ::link(plainNative.constData(), QFile::encodeName(archive).constData()) != 0)
                return false;
        }
    }
    return true;
}

int TestLiveWindow::archivesLeftToClean() const
{
    int left = 0;
    for (int f = 0; f < kFolders; ++f)
        for (int a = 4; a < kArchivesPerFolder; a += 5)
            if (zipNames(m_tree->filePath(QStringLiteral("set%1/arc%2.zip").arg(f, 2, 10, QLatin1Char('0')).arg(a, 4, 10, QLatin1Char('0'))))
                    .size() != kMatchMembers)
                ++left;
    return left;
}

// Starts the program on the tree and waits for its window to show a run under way.
bool TestLiveWindow::startRun(PrivateDisplay& x, QProcess& program, QString* window)
{
    program.setProcessEnvironment(x.environment());
    program.setWorkingDirectory(m_program->path());
    program.start(m_program->filePath(str("pruneva")), {m_tree->path()});
    if (!program.waitForStarted()) return false;
    QProcess search;
    search.setProcessEnvironment(x.environment());
    search.start(str("xdotool"), {str("search"), str("--sync"), str("--name"), QLatin1Char('^') + kRunTitle});
    if (!search.waitForFinished(kRunTimeoutMs) || search.exitCode() != 0) return false;
    *window = QString::fromLatin1(search.readAllStandardOutput().split('\n').value(0).trimmed());
    return !window->isEmpty();
}

// The title is a property that the window manager draws in its frame, no sign that the
// window's own contents live, so it is read apart from the pixels.
bool TestLiveWindow::sample(PrivateDisplay& x, const QString& window, const QElapsedTimer& clock, Sample* into)
{
    QProcess dump;
    dump.setProcessEnvironment(x.environment());
    dump.start(str("xwd"), {str("-silent"), str("-id"), window});
    if (!dump.waitForFinished(kRunTimeoutMs) || dump.exitStatus() != QProcess::NormalExit || dump.exitCode() != 0)
        return false;
    into->atMs = clock.elapsed();
    QProcess name;
    name.setProcessEnvironment(x.environment());
    name.start(str("xdotool"), {str("getwindowname"), window});
    if (!name.waitForFinished(kRunTimeoutMs) || name.exitCode() != 0) return false;
    into->title = QString::fromUtf8(name.readAllStandardOutput().trimmed());
    return readPixels(dump.readAllStandardOutput(), into);
}

void TestLiveWindow::windowChangesThroughoutTheRun()
{
    // Openbox manages the windows, as on a desktop.
    PrivateDisplay x;
    const QString why = x.start(true, QStringLiteral("1280x1024x24"));
    QVERIFY2(why.isEmpty(), qPrintable(why));
    QProcess program;
    QString window;
    QVERIFY(startRun(x, program, &window));
    QElapsedTimer clock;
    clock.start();
    QList<Sample> samples;
    // Read until the window goes (the program ends) or no longer shows a run. Between
    // archives the title names the folder entered.
    while (program.state() == QProcess::Running && clock.elapsed() < kRunTimeoutMs) {
        Sample s;
        if (!sample(x, window, clock, &s) || s.title == kIdleTitle) break;
        samples.append(s);
        QThread::msleep(kSampleEveryMs);
    }
    QVERIFY(program.waitForFinished(kRunTimeoutMs));
    QCOMPARE(program.exitCode(), 0);
    QVERIFY2(samples.size() >= 2, qPrintable(QStringLiteral("only %1 readings of the window during the run").arg(samples.size())));
    // The longest stretch over which the window showed the same pixels.
    qint64 longest = 0;
    qint64 since = samples.first().atMs;
    int changes = 0;
    for (int i = 1; i < samples.size(); ++i) {
        if (samples[i].pixels != samples[i - 1].pixels) {
            ++changes;
            since = samples[i].atMs;
        }
        longest = std::max(longest, samples[i].atMs - since);
    }
    const QString report = QStringLiteral("%1 readings over %2 ms, %3 changes, still for up to %4 ms")
                               .arg(samples.size())
                               .arg(samples.last().atMs - samples.first().atMs)
                               .arg(changes)
                               .arg(longest);
    qInfo("%s", qPrintable(report));
    QVERIFY2(samples.size() >= 10, qPrintable(report));
    QVERIFY2(longest <= kLongestStillMs, qPrintable(report));
    // The run went to its end and cleaned.
    QCOMPARE(archivesLeftToClean(), 0);
}

void TestLiveWindow::escapeStopsTheRunAtOnce()
{
    // Openbox manages the windows, as on a desktop.
    PrivateDisplay x;
    const QString why = x.start(true, QStringLiteral("1280x1024x24"));
    QVERIFY2(why.isEmpty(), qPrintable(why));
    QProcess program;
    QString window;
    QVERIFY(startRun(x, program, &window));
    // As a person does it: the window focused, then the key. The time runs from the start
    // of the key's sending, the start of xdotool included.
    QProcess focus;
    focus.setProcessEnvironment(x.environment());
    focus.start(str("xdotool"), {str("windowfocus"), str("--sync"), window});
    QVERIFY(focus.waitForFinished(kRunTimeoutMs));
    QCOMPARE(focus.exitCode(), 0);
    QVERIFY2(program.state() == QProcess::Running, "the run ended before Escape");
    QElapsedTimer answered;
    answered.start();
    QProcess press;
    press.setProcessEnvironment(x.environment());
    press.start(str("xdotool"), {str("key"), str("Escape")});
    QVERIFY(press.waitForFinished(kRunTimeoutMs));
    QCOMPARE(press.exitCode(), 0);
    QVERIFY(program.waitForFinished(kRunTimeoutMs));
    const qint64 ms = answered.elapsed();
    QCOMPARE(program.exitCode(), 2);
    QCOMPARE(program.readAllStandardError(), b("pruneva: the run was stopped before its end\n"));
    // Stopped before its end: archives were left as they were.
    QVERIFY(archivesLeftToClean() > 0);
    qInfo("the run ended %lld ms after Escape", ms);
    QVERIFY2(ms <= kLongestAbortMs, qPrintable(QStringLiteral("the run ended %1 ms after Escape").arg(ms)));
}

QTEST_GUILESS_MAIN(TestLiveWindow)
#include "tst_livewindow.moc"
