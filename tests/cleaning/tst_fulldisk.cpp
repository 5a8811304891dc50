// The real program, unattended, on a volume with about a megabyte free, on one, two and
// four cores: archives whose new copy cannot fit even alone are named "no space" once
// each and left as they were, every other archive is cleaned, and the run ends with
// status 4 and its summary; a SIGTERM while those archives are tried again ends the run
// at once with status 2 and the summary. Every wait is bounded: a run that hangs is
// killed and fails the test.
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sched.h>
#include <signal.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <random>

#include "testsupport.h"

using testsupport::makeRawZip;
using testsupport::readBytes;
using testsupport::str;
using testsupport::writeBytes;
using testsupport::zipNames;

namespace {

constexpr int kRunLimitMs = 60000;    // a run that takes longer hangs
constexpr int kStopLimitMs = 10000;   // from the SIGTERM to the program's end
constexpr int kBigArchives = 16;      // each larger than the room left
constexpr int kBigBytes = 1200 * 1024;
constexpr qint64 kRoomLeft = 1024 * 1024;
const QByteArray kPurgeList = "*.nfo\r\n";

bool runTool(const QString& program, const QStringList& arguments)
{
    QProcess p;
    p.start(program, arguments);
    return p.waitForFinished(20000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

QByteArray randomBytes(int size, unsigned seed)
{
    std::mt19937 rng(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& c : bytes) c = char(rng());
    return bytes;
}

// The first count processors this process may run on, as taskset takes them; empty when
// there are fewer.
QString processors(int count)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return {};
    QStringList chosen;
    for (int cpu = 0; cpu < CPU_SETSIZE && chosen.size() < count; ++cpu)
        if (CPU_ISSET(cpu, &set)) chosen << QString::number(cpu);
    return chosen.size() == count ? chosen.join(QLatin1Char(',')) : QString();
}

} // namespace

class TestFullDisk : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void runEnds_data();
    void runEnds();
    void stopDuringRetries_data();
    void stopDuringRetries();

private:
    // The tree on the small volume: the big archives among small ones in its top folder,
    // small ones in the folders below; then the volume filled up to kRoomLeft.
    bool makeTree(int smallArchives);
    void startRun(QProcess* process, const QString& cpus);
    QTemporaryDir m_program;
    QTemporaryDir m_mount;
    bool m_mounted = false;
    QStringList m_big;
    QList<QByteArray> m_bigBytes;
    QStringList m_small;
};

void TestFullDisk::initTestCase()
{
    QVERIFY(m_program.isValid() && m_mount.isValid());
    QVERIFY(testsupport::installProgram(m_program.path()));
    QVERIFY(writeBytes(m_program.filePath(str("purge.txt")), kPurgeList));
}

void TestFullDisk::init()
{
    if (::geteuid() != 0) QSKIP("mounting a small tmpfs needs root; the full volume is not tried");
    const qint64 kib = (qint64(kBigArchives) * kBigBytes) / 1024 + 24 * 1024;
    if (!runTool(str("mount"), {str("-t"), str("tmpfs"), str("-o"), str("size=%1k").arg(kib), str("tmpfs"), m_mount.path()}))
        QSKIP("cannot mount a tmpfs here; the full volume is not tried");
    m_mounted = true;
}

void TestFullDisk::cleanup()
{
    if (m_mounted) QProcess::execute(str("umount"), {str("-l"), m_mount.path()});
    m_mounted = false;
    m_big.clear();
    m_bigBytes.clear();
    m_small.clear();
}

bool TestFullDisk::makeTree(int smallArchives)
{
    const QString root = m_mount.filePath(str("tree"));
    for (int f = 1; f < 5; ++f)
        if (!QDir().mkpath(root + str("/f%1").arg(f))) return false;
    // The tree's own archives are cleaned before its folders, whatever order the file
    // system lists them in: the big ones are tried first.
    for (int i = 0; i < kBigArchives; ++i) {
        const QString path = root + str("/big%1.zip").arg(i, 2, 10, QLatin1Char('0'));
        const QByteArray data = randomBytes(kBigBytes, unsigned(i + 1));
        if (!makeRawZip(path, {{str("ad.nfo"), "advert"}, {str("data.bin"), data}})) return false;
        m_big << path;
        m_bigBytes << readBytes(path);
    }
    for (int i = 0; i < smallArchives; ++i) {
        // A few small ones beside the big ones, the rest in the folders.
        const QString folder = i < 40 ? QString() : str("/f%1").arg(1 + i % 4);
        const QString path = root + folder + str("/small%1.zip").arg(i, 4, 10, QLatin1Char('0'));
        if (!makeRawZip(path, {{str("ad.nfo"), "advert"}, {str("readme.txt"), "kept"}})) return false;
        m_small << path;
    }
    struct statvfs vfs {};
    if (::statvfs(QFile::encodeName(m_mount.path()).constData(), &vfs) != 0) return false;
    const qint64 free = qint64(vfs.f_bavail) * qint64(vfs.f_frsize);
    if (free <= kRoomLeft) return false;
    return writeBytes(m_mount.filePath(str("filler")), QByteArray(int(free - kRoomLeft), 'f'));
}

void TestFullDisk::startRun(QProcess* process, const QString& cpus)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(str("QT_QPA_PLATFORM"), str("offscreen"));
    process->setProcessEnvironment(env);
    process->setWorkingDirectory(m_program.path());
    process->start(str("taskset"), {str("-c"), cpus, m_program.filePath(str("pruneva")), m_mount.filePath(str("tree"))});
}

void TestFullDisk::runEnds_data()
{
    QTest::addColumn<int>("cores");
    QTest::newRow("1 core") << 1;
    QTest::newRow("2 cores") << 2;
    QTest::newRow("4 cores") << 4;
}

void TestFullDisk::runEnds()
{
    QFETCH(int, cores);
    const QString cpus = processors(cores);
    if (cpus.isEmpty()) QSKIP("fewer processors here than the row needs");
    QVERIFY(makeTree(400));

    QProcess run;
    startRun(&run, cpus);
    QVERIFY(run.waitForStarted());
    if (!run.waitForFinished(kRunLimitMs)) {
        run.kill();
        run.waitForFinished();
        QFAIL("the run on the full volume did not end");
    }
    QCOMPARE(run.exitStatus(), QProcess::NormalExit);
    const QString out = QString::fromLocal8Bit(run.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(run.readAllStandardError());
    QCOMPARE(run.exitCode(), 4);
    QVERIFY2(out.contains(str("%1 not cleaned").arg(kBigArchives)), qPrintable(out));
    for (int i = 0; i < m_big.size(); ++i) {
        const QString line = str("not cleaned (write failed: no space): ") + m_big[i];
        QVERIFY2(err.count(line) == 1, qPrintable(line + str("\n") + err));
        QVERIFY2(readBytes(m_big[i]) == m_bigBytes[i], qPrintable(m_big[i]));
    }
    QCOMPARE(err.count(str("not cleaned")), kBigArchives);
    for (const QString& path : std::as_const(m_small)) QVERIFY2(zipNames(path) == QStringList{str("readme.txt")}, qPrintable(path));
}

void TestFullDisk::stopDuringRetries_data() { runEnds_data(); }

// The signal comes when the first archive is named "no space": the others are still to
// be tried again, and the walk has all the folders below the top before it.
void TestFullDisk::stopDuringRetries()
{
    QFETCH(int, cores);
    const QString cpus = processors(cores);
    if (cpus.isEmpty()) QSKIP("fewer processors here than the row needs");
    QVERIFY(makeTree(3000));

    QProcess run;
    startRun(&run, cpus);
    QVERIFY(run.waitForStarted());
    run.setReadChannel(QProcess::StandardError);
    QByteArray err;
    QElapsedTimer waited;
    waited.start();
    while (!err.contains("(write failed: no space)") && run.state() == QProcess::Running && waited.elapsed() < kRunLimitMs) {
        run.waitForReadyRead(20);
        err += run.readAllStandardError();
    }
    const bool named = err.contains("(write failed: no space)");
    qInfo("named at %lld ms", waited.elapsed());
    if (run.state() == QProcess::Running) ::kill(pid_t(run.processId()), SIGTERM);
    const bool ended = run.waitForFinished(kStopLimitMs);
    qInfo("ended at %lld ms", waited.elapsed());
    if (!ended) {
        run.kill();
        run.waitForFinished();
    }
    QVERIFY2(named, "no archive was named \"no space\"");
    QVERIFY2(ended, "the run did not end at the SIGTERM");
    QCOMPARE(run.exitStatus(), QProcess::NormalExit);
    QCOMPARE(run.exitCode(), 2);
    const QString out = QString::fromLocal8Bit(run.readAllStandardOutput());
    QVERIFY2(QRegularExpression(str("archive\\(s\\) processed, .* not cleaned")).match(out).hasMatch(), qPrintable(out));
    // Whatever was stopped, each big archive is as it was.
    for (int i = 0; i < m_big.size(); ++i) QVERIFY2(readBytes(m_big[i]) == m_bigBytes[i], qPrintable(m_big[i]));
}

QTEST_GUILESS_MAIN(TestFullDisk)
#include "tst_fulldisk.moc"
