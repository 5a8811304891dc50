// Unattended runs of the real program on generated trees: what it cleans, logs and
// prints, and how it ends when it cannot start.
#include <QtTest>

#include <QProcess>
#include <QStorageInfo>

#include "testsupport.h"

using namespace testsupport;

namespace {
constexpr int kRunTimeoutMs = 60000;

struct Run {
    int exitCode = -1;
    bool finished = false;
    QString out;
    QString err;
};

Run runProgram(const QString& programFolder, const QStringList& arguments, const QProcessEnvironment& env,
               const QString& workingFolder = {})
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(workingFolder.isEmpty() ? programFolder : workingFolder);
    process.start(programFolder + QStringLiteral("/pruneva"), arguments);
    Run run;
    // A message box would wait for an answer forever: a run that does not end fails here.
    run.finished = process.waitForStarted() && process.waitForFinished(kRunTimeoutMs);
    if (!run.finished) process.kill(), process.waitForFinished();
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

QProcessEnvironment offscreen()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

QByteArray b(const char* text) { return QByteArray(text); }
} // namespace

class TestUnattended : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleansTreeLogsAndSummarises();
    void runsWithoutAnyDisplay();
    void refusesMissingOrFileFolder_data();
    void refusesMissingOrFileFolder();
    void refusesWhenLogCannotBeCreated();
    void refusesReadOnlyCurrentVolume();
    void runsWithoutPurgeList();

private:
    void makeTree();
    std::unique_ptr<QTemporaryDir> m_program;
    std::unique_ptr<QTemporaryDir> m_tree;
};

void TestUnattended::init()
{
    m_program = std::make_unique<QTemporaryDir>();
    m_tree = std::make_unique<QTemporaryDir>();
    QVERIFY(installProgram(m_program->path()));
    QVERIFY(writeBytes(m_program->filePath(QStringLiteral("purge.txt")), "*.nfo\r\nADS.TXT\r\n"));
}

void TestUnattended::makeTree()
{
    const QString root = m_tree->path();
    QVERIFY(QDir().mkpath(root + QStringLiteral("/Games/Old")));
    QVERIFY(makeZip(root + QStringLiteral("/top.zip"),
                    {{QStringLiteral("game.exe"), b("MZ game")}, {QStringLiteral("group.nfo"), b("art")},
                     {QStringLiteral("ads.txt"), b("buy")}}));
    QVERIFY(makeZip(root + QStringLiteral("/Games/Inner.ZIP"),
                    {{QStringLiteral("readme.txt"), b("read me")}, {QStringLiteral("SUB/x.NFO"), b("more art")}}));
    QVERIFY(writeBytes(root + QStringLiteral("/Games/Old/Broken.zip"), QByteArray(500, 'j')));
    QVERIFY(makeRawZip(root + QStringLiteral("/Games/Old/double.zip"),
                       {{QStringLiteral("file_id.diz"), b("the description")}, {QStringLiteral("tool.com"), b("tool")},
                        {QStringLiteral("file_id.diz"), b("the description")}}));
}

void TestUnattended::cleansTreeLogsAndSummarises()
{
    makeTree();
    const QString root = m_tree->path();
    const Run run = runProgram(m_program->path(), {root}, offscreen());
    QVERIFY2(run.finished, "the run did not end (a message box?)");
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out.trimmed(), QStringLiteral("4 archive(s) processed, 1 damaged, 1 double"));

    QCOMPARE(zipNames(root + QStringLiteral("/top.zip")), QStringList{QStringLiteral("game.exe")});
    QCOMPARE(zipMember(root + QStringLiteral("/top.zip"), QStringLiteral("game.exe")), b("MZ game"));
    QCOMPARE(zipNames(root + QStringLiteral("/Games/Inner.ZIP")), QStringList{QStringLiteral("readme.txt")});
    QCOMPARE(zipMember(root + QStringLiteral("/Games/Inner.ZIP"), QStringLiteral("readme.txt")), b("read me"));
    QVERIFY(QFile::exists(root + QStringLiteral("/Games/Old/Broken.zip.bad")));
    QVERIFY(!QFile::exists(root + QStringLiteral("/Games/Old/Broken.zip")));
    const QString doubled = root + QStringLiteral("/Games/Old/double.zip");
    QCOMPARE(zipNames(doubled).count(QStringLiteral("file_id.diz")), 1);
    QCOMPARE(zipMember(doubled, QStringLiteral("file_id.diz")), b("the description"));
    QCOMPARE(zipMember(doubled, QStringLiteral("tool.com")), b("tool"));

    const QByteArray log = readBytes(m_program->filePath(QStringLiteral("Errors.txt")));
    const QByteArray lowerRoot = root.toLower().toUtf8();
    QCOMPARE(log, "Bad zip " + lowerRoot + "/games/old/broken.zip\r\nDouble zip " + lowerRoot + "/games/old/double.zip\r\n");
}

void TestUnattended::runsWithoutAnyDisplay()
{
    QVERIFY(makeZip(m_tree->filePath(QStringLiteral("a.zip")), {{QStringLiteral("x.nfo"), b("x")}, {QStringLiteral("y.txt"), b("y")}}));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    const Run run = runProgram(m_program->path(), {m_tree->path()}, env);
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(zipNames(m_tree->filePath(QStringLiteral("a.zip"))), QStringList{QStringLiteral("y.txt")});
}

void TestUnattended::refusesMissingOrFileFolder_data()
{
    QTest::addColumn<QString>("target");
    QTest::newRow("missing folder") << QStringLiteral("no/such/folder");
    QTest::newRow("a file") << QStringLiteral("a.zip");
}

void TestUnattended::refusesMissingOrFileFolder()
{
    QFETCH(QString, target);
    // The program's own folder holds an archive too: a refused run must not clean it instead.
    const QString own = m_program->filePath(QStringLiteral("own.zip"));
    QVERIFY(makeZip(own, {{QStringLiteral("x.nfo"), b("x")}}));
    QVERIFY(makeZip(m_tree->filePath(QStringLiteral("a.zip")), {{QStringLiteral("x.nfo"), b("x")}}));
    const QByteArray ownBefore = readBytes(own);
    const QByteArray before = readBytes(m_tree->filePath(QStringLiteral("a.zip")));
    const Run run = runProgram(m_program->path(), {m_tree->filePath(target)}, offscreen());
    QVERIFY(run.finished);
    QVERIFY(run.exitCode != 0);
    QCOMPARE(run.err.count(QLatin1Char('\n')), 1);
    QVERIFY(run.out.isEmpty());
    QCOMPARE(readBytes(own), ownBefore);
    QCOMPARE(readBytes(m_tree->filePath(QStringLiteral("a.zip"))), before);
}

void TestUnattended::refusesWhenLogCannotBeCreated()
{
    QVERIFY(makeZip(m_tree->filePath(QStringLiteral("a.zip")), {{QStringLiteral("x.nfo"), b("x")}}));
    QVERIFY(QDir().mkpath(m_program->filePath(QStringLiteral("Errors.txt"))));
    const QByteArray before = readBytes(m_tree->filePath(QStringLiteral("a.zip")));
    const Run run = runProgram(m_program->path(), {m_tree->path()}, offscreen());
    QVERIFY(run.finished);
    QVERIFY(run.exitCode != 0);
    QVERIFY(run.err.contains(QStringLiteral("Errors.txt")));
    QCOMPARE(readBytes(m_tree->filePath(QStringLiteral("a.zip"))), before);
}

void TestUnattended::refusesReadOnlyCurrentVolume()
{
    // The drive check looks at the volume of the current folder, not at the folder to clean.
    QString readOnlyFolder;
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
        if (volume.isValid() && volume.isReady() && volume.isReadOnly() && QDir(volume.rootPath()).isReadable()) {
            readOnlyFolder = volume.rootPath();
            break;
        }
    }
    if (readOnlyFolder.isEmpty()) QSKIP("no read-only volume mounted here");
    QVERIFY(makeZip(m_tree->filePath(QStringLiteral("a.zip")), {{QStringLiteral("x.nfo"), b("x")}}));
    const QByteArray before = readBytes(m_tree->filePath(QStringLiteral("a.zip")));
    const Run run = runProgram(m_program->path(), {m_tree->path()}, offscreen(), readOnlyFolder);
    QVERIFY(run.finished);
    QVERIFY(run.exitCode != 0);
    QVERIFY(run.err.contains(QStringLiteral("Read-only drive")));
    QCOMPARE(readBytes(m_tree->filePath(QStringLiteral("a.zip"))), before);
}

void TestUnattended::runsWithoutPurgeList()
{
    QVERIFY(QFile::remove(m_program->filePath(QStringLiteral("purge.txt"))));
    QVERIFY(makeZip(m_tree->filePath(QStringLiteral("a.zip")), {{QStringLiteral("x.nfo"), b("x")}}));
    QVERIFY(writeBytes(m_tree->filePath(QStringLiteral("bad.zip")), QByteArray(100, 'j')));
    const Run run = runProgram(m_program->path(), {m_tree->path()}, offscreen());
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(zipNames(m_tree->filePath(QStringLiteral("a.zip"))), QStringList{QStringLiteral("x.nfo")});
    QVERIFY(QFile::exists(m_tree->filePath(QStringLiteral("bad.zip.bad"))));
    QCOMPARE(run.out.trimmed(), QStringLiteral("2 archive(s) processed, 1 damaged, 0 double"));
}

QTEST_GUILESS_MAIN(TestUnattended)
#include "tst_unattended.moc"
