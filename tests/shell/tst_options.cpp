// The real program's command line: an unknown option is an error with the usage, and "--"
// ends the options so that a folder whose name starts with "-" can be cleaned.
#include <QtTest>

#include <QProcess>

#include "shell/form1.h"
#include "testsupport.h"

using namespace testsupport;

namespace {
using Run = ProgramRun;
// Upper bound in milliseconds for one start of the program. It turns a run stuck at a window into
// a failed check of run.finished instead of a test that hangs.
constexpr int kRunTimeoutMs = 60000;

} // namespace

class TestOptions : public QObject {
    Q_OBJECT
private slots:
    void init();
    void commandLine_data();
    void commandLine();
    void dryRunWithoutFolder_data();
    void dryRunWithoutFolder();

private:
    Run runProgram(const QStringList& arguments);
    // Holds the installed program and its purge.txt, and is also where Errors.txt is looked for.
    std::unique_ptr<QTemporaryDir> m_program;
    // The working folder of the started program, so the bare names "-x" and "plain" in the rows
    // resolve to the folders made here.
    std::unique_ptr<QTemporaryDir> m_work;
};

// Qt Test calls this before each data row, so a row never sees an archive that an earlier one
// cleaned. Assigning the new pointers destroys the previous row's folders.
void TestOptions::init()
{
    m_program = std::make_unique<QTemporaryDir>();
    m_work = std::make_unique<QTemporaryDir>();
    QVERIFY(installProgram(m_program->path()));
    QVERIFY(writeBytes(m_program->filePath(str("purge.txt")), b("*.nfo\r\n")));
    // Two folders of the working folder: one named like an option, one plainly.
    for (const char* folder : {"-x", "plain"}) {
        QVERIFY(QDir(m_work->path()).mkdir(str(folder)));
        // art.nfo matches the list's only pattern and keep.exe does not, so a cleaned archive
        // holds exactly keep.exe. The order of the members matters, because commandLine() compares
        // the names as an ordered list.
        QVERIFY(makeZip(m_work->filePath(str(folder) + str("/a.zip")), {{str("keep.exe"), b("MZ")}, {str("art.nfo"), b("art")}}));
    }
}

Run TestOptions::runProgram(const QStringList& arguments)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Lets the program start on a machine without a display; only the child process gets this
    // setting.
    env.insert(str("QT_QPA_PLATFORM"), str("offscreen"));
    return runProgramWith(m_program->filePath(str("pruneva")), arguments, env, m_work->path(), kRunTimeoutMs);
}

void TestOptions::commandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("unknown"); // the option named as unknown; empty when none is
    QTest::addColumn<QStringList>("cleaned"); // the folders whose archive loses art.nfo
    QTest::addColumn<bool>("saysUsage");
    const QStringList none;
    QTest::newRow("unknown long option") << QStringList{str("--bogus")} << 1 << str("--bogus") << none << true;
    QTest::newRow("unknown short option") << QStringList{str("-q")} << 1 << str("-q") << none << true;
    // The folder -x does exist in the working folder, yet without "--" the word must still be
    // refused as an option.
    QTest::newRow("folder named like an option, without --") << QStringList{str("-x")} << 1 << str("-x") << none << true;
    QTest::newRow("unknown option before a folder") << QStringList{str("--bogus"), str("plain")} << 1 << str("--bogus") << none << true;
    QTest::newRow("unknown option after --dry-run") << QStringList{str("--dry-run"), str("--bogus"), str("plain")} << 1
                                                    << str("--bogus") << none << true;
    QTest::newRow("-- before a folder named -x") << QStringList{str("--"), str("-x")} << 0 << QString() << QStringList{str("-x")}
                                                 << false;
    QTest::newRow("-- before a plain folder") << QStringList{str("--"), str("plain")} << 0 << QString() << QStringList{str("plain")}
                                              << false;
    // This start fails without an unknown option to name, so the row checks only status 1 and that
    // both archives keep art.nfo.
    QTest::newRow("an option word after the folder is part of it") << QStringList{str("plain"), str("--bogus")} << 1 << QString()
                                                                     << none << false;
    QTest::newRow("--dry-run -- -x changes nothing") << QStringList{str("--dry-run"), str("--"), str("-x")} << 0 << QString() << none
                                                     << false;
    // Asked for, the usage is no error: status 0, and the text is expected on standard output
    // rather than standard error.
    QTest::newRow("--help among options") << QStringList{str("--help")} << 0 << QString() << none << true;
}

void TestOptions::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, unknown);
    QFETCH(QStringList, cleaned);
    QFETCH(bool, saysUsage);

    const Run run = runProgram(arguments);
    QVERIFY2(run.finished, "the program did not end (a window waiting?)");
    QVERIFY2(run.exitCode == status, run.err.constData());
    if (!unknown.isEmpty()) {
        // The newline after the name makes the match exact: a message that ran on past "--bogus"
        // would fail.
        QVERIFY2(run.err.contains("pruneva: unknown option: " + unknown.toUtf8() + '\n'), run.err.constData());
        // The usage goes where the error goes; standard output stays empty for scripts.
        QVERIFY(run.err.contains("Usage: pruneva [--quiet] [--] [FOLDER]\n"));
        QVERIFY(run.out.isEmpty());
        // A refused command line must not leave a log behind.
        QVERIFY(!QFile::exists(m_program->filePath(str("Errors.txt"))));
    } else if (saysUsage) {
        QVERIFY(run.out.contains("Usage: pruneva [--quiet] [--] [FOLDER]\n"));
    }
    // Both archives are checked on every row, so cleaning the folder that was not named fails too.
    // For "-- -x", -x/a.zip must hold keep.exe alone while plain/a.zip still holds both members.
    for (const char* folder : {"-x", "plain"}) {
        const QStringList names = zipNames(m_work->filePath(str(folder) + str("/a.zip")));
        const QStringList expected = cleaned.contains(str(folder)) ? QStringList{str("keep.exe")}
                                                                   : QStringList{str("keep.exe"), str("art.nfo")};
        QCOMPARE(names, expected);
    }
    // The status keeps out the refused row "--dry-run --bogus plain". What remains is "--dry-run
    // -- -x", hence the fixed path; it is expected in full although the argument was relative,
    // with the member indented below it.
    if (arguments.startsWith(str("--dry-run")) && status == 0)
        QVERIFY2(run.out.contains(m_work->filePath(str("-x/a.zip")).toUtf8() + "\n  art.nfo\n"), run.out.constData());
}

void TestOptions::dryRunWithoutFolder_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("--dry-run") << QStringList{str("--dry-run")};
    // "--" only ends the options and names no folder, so this must fail just as the bare option
    // does.
    QTest::newRow("--dry-run --") << QStringList{str("--dry-run"), str("--")};
}

// A dry run of no folder is a mistake on the command line, said as one: the usage, status 1.
void TestOptions::dryRunWithoutFolder()
{
    QFETCH(QStringList, arguments);
    const Run run = runProgram(arguments);
    QVERIFY2(run.finished, "the program did not end (a window waiting?)");
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.out, QByteArray());
    // Only the start is compared, so the usage may go on after its first line.
    QVERIFY2(run.err.startsWith("pruneva: --dry-run needs a folder\nUsage: pruneva [--quiet] [--] [FOLDER]\n"), run.err.constData());
    QVERIFY(!QFile::exists(m_program->filePath(str("Errors.txt"))));
}

QTEST_MAIN(TestOptions)
#include "tst_options.moc"
