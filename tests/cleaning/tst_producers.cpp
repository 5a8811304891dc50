// Archives that other programs write (Info-ZIP's zip in its many forms, 7-Zip's zip with
// each of its methods, bsdtar, Python's zipfile, libzip, a jar writer), made here, cleaned
// by the real program with several purge lists, and read before and after by every reader
// at hand (unzip, 7z, Python's zipfile, libzip): a reader that opened the original opens
// the result, the members the list matches are gone and the others stay. A producer whose
// tool is missing is skipped, and fails where test.sh installed the tools.
#include <QtTest>

#include <QProcess>
#include <QStandardPaths>

#include <zip.h>

#include <cstring>

#include "components/wildcard.h"
#include "testsupport.h"

using namespace testsupport;

namespace {
// Two minutes, in milliseconds, for one tool to finish once it has started. Waiting for the start
// itself has Qt's own default limit.
constexpr int kToolTimeoutMs = 120000;
// The AES row encrypts with this, and each of the four readers is handed it too, so an encrypted
// member can be read without a prompt.
const QString kPassword = QStringLiteral("secret");

// The defaults describe a failure. Callers test ended before code, because a process that never
// started can still report a normal exit with code 0.
struct Outcome {
    bool ended = false;
    int code = -1;
    QByteArray output;
};

// Runs a tool to its end and blocks until then. An empty folder leaves the child in the test's own
// working directory; the producer scripts need the folder, since they name the sample files by
// relative paths.
Outcome runTool(const QString& program, const QStringList& arguments, const QString& folder = {})
{
    QProcess process;
    if (!folder.isEmpty()) process.setWorkingDirectory(folder);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A Qt program started from here then comes up without a display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(env);
    // Error output is joined to standard output, so a search of output finds a message whichever
    // stream carried it.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    Outcome out;
    // The && matters: a tool that cannot be started is given up at once, without the two-minute
    // wait.
    out.ended = process.waitForStarted() && process.waitForFinished(kToolTimeoutMs);
    // The second wait collects the killed child, so the QProcess is not destroyed while it still
    // runs and the exit status read below belongs to a process that has ended.
    if (!out.ended) process.kill(), process.waitForFinished();
    // An exit code means something only after a normal exit. A crashed or killed tool becomes -1,
    // which no caller takes for success.
    out.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    out.output = process.readAll();
    return out;
}

bool have(const char* tool) { return !QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty(); }

// The readers, each asked whether it opens the archive and reads every member it can.
enum class Reader { Unzip, SevenZip, Python, Libzip };
// The order in which the readers are tried. A reader added here also needs a case in readerName,
// opens and readerAtHand, which otherwise fall through to an empty name or false.
constexpr Reader kReaders[] = {Reader::Unzip, Reader::SevenZip, Reader::Python, Reader::Libzip};

// The name is used in skip and failure messages.
const char* readerName(Reader reader)
{
    switch (reader) {
    case Reader::Unzip: return "unzip";
    case Reader::SevenZip: return "7z";
    case Reader::Python: return "python3";
    case Reader::Libzip: return "libzip";
    }
    return "";
}

// libzip reads every member it can unpack (an encrypted one with the password).
bool libzipOpens(const QString& path)
{
    // An archive without members gives a count of 0, skips the loop and counts as opened. A member
    // whose compression method this libzip was not built with is passed over, not held against the
    // archive.
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error);
    if (!archive) return false;
    zip_set_default_password(archive, kPassword.toLatin1().constData());
    bool good = true;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    // The unpacked bytes are thrown away. Reading to the end is what matters, since libzip
    // compares the checksum when a member is fully read.
    std::vector<char> buffer(64 * 1024);
    for (zip_int64_t i = 0; i < count && good; ++i) {
        zip_stat_t st;
        if (zip_stat_index(archive, zip_uint64_t(i), 0, &st) != 0) good = false;
        else if ((st.valid & ZIP_STAT_COMP_METHOD) && !zip_compression_method_supported(st.comp_method, 0)) continue;
        zip_file_t* file = good ? zip_fopen_index(archive, zip_uint64_t(i), 0) : nullptr;
        if (!file) {
            // Only an encryption or a compression libzip does not support is excused here. Any
            // other error, such as a wrong password, sets good to false and so ends the loop over
            // the members.
            const int code = zip_error_code_zip(zip_get_error(archive));
            good = code == ZIP_ER_ENCRNOTSUPP || code == ZIP_ER_COMPNOTSUPP;
            continue;
        }
        for (;;) {
            const zip_int64_t got = zip_fread(file, buffer.data(), buffer.size());
            // A negative count is a read error and 0 is the end of the member. Both leave the
            // loop, so the file is closed on either path.
            if (got < 0) good = false;
            if (got <= 0) break;
        }
        zip_fclose(file);
    }
    // Frees the archive without writing anything back, which suits one opened read-only.
    zip_discard(archive);
    return good;
}

// True when the reader accepts the whole archive, not just its directory: each case makes the tool
// unpack and test the members. The test calls it on the original and again on the cleaned result,
// and compares the two answers.
bool opens(Reader reader, const QString& path)
{
    switch (reader) {
    case Reader::Unzip: {
        // The option -t tests without extracting and -q keeps the output short. The password is
        // passed even for plain archives, where it has no effect.
        const Outcome out = runTool(QStringLiteral("unzip"), {QStringLiteral("-tq"), QStringLiteral("-P"), kPassword, path});
        // An empty archive is a warning to unzip, not an error.
        return out.ended && (out.code == 0 || (out.code == 1 && out.output.contains("zipfile is empty")));
    }
    case Reader::SevenZip: {
        // 7-Zip takes the password joined to -p, with no space between; a bare -p would make it
        // ask.
        const Outcome out = runTool(QStringLiteral("7z"), {QStringLiteral("t"), QStringLiteral("-p") + kPassword, path});
        return out.ended && out.code == 0;
    }
    case Reader::Python: {
        // testzip gives the name of the first bad member, or None. A bad name exits with 1, and an
        // exception, as for an unreadable archive or a method zipfile lacks, also ends Python with
        // a status other than 0. So a Deflate64 archive counts as not opened by Python.
        const Outcome out = runTool(QStringLiteral("python3"),
                                    {QStringLiteral("-c"),
                                     QStringLiteral("import sys, zipfile\n"
                                                    "z = zipfile.ZipFile(sys.argv[1])\n"
                                                    "z.setpassword(sys.argv[2].encode())\n"
                                                    "sys.exit(1 if z.testzip() else 0)\n"),
                                     path, kPassword});
        return out.ended && out.code == 0;
    }
    case Reader::Libzip: return libzipOpens(path);
    }
    return false;
}

// libzip is linked into this test, so it needs no search; the other three are looked up as
// commands on the PATH.
bool readerAtHand(Reader reader)
{
    switch (reader) {
    case Reader::Unzip: return have("unzip");
    case Reader::SevenZip: return have("7z");
    case Reader::Python: return have("python3");
    case Reader::Libzip: return true;
    }
    return false;
}

// The member names as the central directory holds them, by Python's zipfile, which reads
// every producer's archives.
QStringList namesOf(const QString& path, bool* ok)
{
    // Only the directory is read, so this works for members that zipfile cannot unpack and for
    // encrypted ones, whose names are not encrypted. Folder entries come out as names ending in a
    // slash.
    const Outcome out = runTool(QStringLiteral("python3"),
                                {QStringLiteral("-c"),
                                 QStringLiteral("import sys, zipfile\n"
                                                "for n in zipfile.ZipFile(sys.argv[1]).namelist(): print(n)\n"),
                                 path});
    *ok = out.ended && out.code == 0;
    // The last name is followed by a line break too; skipping empty parts drops the empty piece
    // after it.
    return QString::fromUtf8(out.output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The purge lists each archive is cleaned with.
const QStringList kPurgeLists{QStringLiteral("*.nfo\r\nsub/ads.txt\r\n"), QStringLiteral("readme.txt\r\nkeep.bin\r\n"),
                              QStringLiteral("*\r\n")};
} // namespace

// One test function runs once for each row of producers_data. The rows share the installed program
// and overwrite its purge.txt before each start, so they have to run one after another.
class TestProducers : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void producers_data();
    void producers();

private:
    // Holds the installed program for the life of the test object; the folder is removed with it.
    QTemporaryDir m_program;
};

// Qt Test calls this once before the first row. If the program cannot be installed, the failure
// here keeps the rows from running.
void TestProducers::initTestCase()
{
    QVERIFY(m_program.isValid());
    QVERIFY(installProgram(m_program.path()));
}

void TestProducers::producers_data()
{
    QTest::addColumn<QString>("tool");   // the program that must be at hand
    QTest::addColumn<QString>("script"); // makes a.zip in the folder of the sample files
    QTest::addColumn<bool>("split");     // one part of a split archive: left as it is
    QTest::addColumn<QString>("unverified"); // why --verify cannot check some members; empty: it checks all

    // What most rows pack. The names sub and art are folders, so the packers have to recurse.
    // big.bin is left out and added by the split row alone.
    const QString files = QStringLiteral("readme.txt group.nfo sub keep.bin art");
    // The defaults fit the common row: a whole archive whose members --verify can check.
    auto row = [](const char* name, const char* tool, const QString& script, bool split = false, const char* unverified = "") {
        QTest::newRow(name) << QString::fromLatin1(tool) << script << split << QString::fromLatin1(unverified);
    };
    row("Info-ZIP", "zip", QStringLiteral("zip -qr a.zip ") + files);
    row("Info-ZIP, -fz", "zip", QStringLiteral("zip -qr -fz a.zip ") + files);
    // The pipe is deliberate. With a plain redirection zip would write to a file it can seek in,
    // while into a pipe it cannot go back to fill in sizes and checksums, and has to put them
    // after the data.
    row("Info-ZIP, streamed to standard output", "zip", QStringLiteral("zip -qr - %1 | cat > a.zip").arg(files));
    // The second zip call adds a member read from standard input, which zip stores under the name
    // "-". Its size is not known when its header is written.
    row("Info-ZIP, a member from standard input", "zip",
        QStringLiteral("zip -qr a.zip %1 && zip -q a.zip - < keep.bin").arg(files));
    row("Info-ZIP, -fz, a member from standard input", "zip",
        QStringLiteral("zip -qr -fz a.zip %1 && zip -q -fz a.zip - < keep.bin").arg(files));
    // big.bin holds about 195 KB of digits, which even compressed exceed the 64 KB part size. The
    // earlier part gets another extension, and a.zip is the last one, with the central directory.
    row("Info-ZIP, split, last part", "zip", QStringLiteral("zip -qr -s 64k a.zip %1 big.bin").arg(files), true, "split archive");
    // The extractor program is put in front of the archive, which leaves the stored offsets short
    // by its length; zip -A corrects them.
    row("Info-ZIP, self-extractor", "unzipsfx",
        QStringLiteral("zip -qr b.zip %1 && cat /usr/bin/unzipsfx b.zip > a.zip && zip -qA a.zip").arg(files));
    for (const char* method : {"Deflate", "Deflate64", "BZip2", "LZMA", "PPMd"}) {
        // These two methods are the ones --verify is expected to report as unsupported. strcmp is
        // needed because == on the two pointers would compare addresses, not text.
        const bool unpacked = std::strcmp(method, "Deflate64") != 0 && std::strcmp(method, "PPMd") != 0;
        row(qPrintable(QStringLiteral("7z, ") + QLatin1String(method)), "7z",
            QStringLiteral("7z a -bd -tzip -mm=%1 a.zip %2 >/dev/null").arg(QLatin1String(method), files), false,
            unpacked ? "" : "unsupported method");
    }
    // This reason differs from the Deflate64 and PPMd rows: the members are named as encrypted,
    // not as packed with an unsupported method.
    row("7z, AES", "7z", QStringLiteral("7z a -bd -tzip -p%1 -mem=AES256 a.zip %2 >/dev/null").arg(kPassword, files), false,
        "encrypted");
    row("bsdtar", "bsdtar", QStringLiteral("bsdtar --format zip -cf a.zip ") + files);
    row("bsdtar, zip64", "bsdtar", QStringLiteral("bsdtar --format zip --options zip:zip64 -cf a.zip ") + files);
    // os.walk yields nothing for a plain file, so the script makes up one step for it: readme.txt
    // becomes ("", [], ["readme.txt"]), and the join gives readme.txt again. Only files are
    // written, so these archives have no folder entries.
    for (const char* method : {"ZIP_STORED", "ZIP_DEFLATED", "ZIP_BZIP2", "ZIP_LZMA"})
        row(qPrintable(QStringLiteral("Python, ") + QLatin1String(method)), "python3",
            QStringLiteral("python3 -c 'import os, zipfile\n"
                           "z = zipfile.ZipFile(\"a.zip\", \"w\", zipfile.%1)\n"
                           "for top in \"%2\".split():\n"
                           "    for folder, subs, names in os.walk(top) if os.path.isdir(top) else [(\"\", [], [top])]:\n"
                           "        for n in names: z.write(os.path.join(folder, n))\n"
                           "z.close()'")
                .arg(QLatin1String(method), files));
    // The sizes here are tiny; force_zip64 makes zipfile write the ZIP64 fields regardless. This
    // row packs four named files and leaves out art.
    row("Python, ZIP64 forced", "python3",
        QStringLiteral("python3 -c 'import zipfile\n"
                       "z = zipfile.ZipFile(\"a.zip\", \"w\", zipfile.ZIP_DEFLATED)\n"
                       "for n in (\"readme.txt\", \"group.nfo\", \"sub/ads.txt\", \"keep.bin\"):\n"
                       "    with z.open(n, \"w\", force_zip64=True) as out: out.write(open(n, \"rb\").read())\n"
                       "z.close()'"));
    // A jar writer adds a manifest of its own, one reason why the expected names are worked out
    // from the archive and not from a fixed list.
    row("jar", "jar", QStringLiteral("jar cf a.zip ") + files);
    row("fastjar", "fastjar", QStringLiteral("fastjar cf a.zip ") + files);
    // An empty tool needs no lookup, and an empty script makes the test build the archive itself
    // with makeZip.
    row("libzip", "", QString());
}

void TestProducers::producers()
{
    QFETCH(QString, tool);
    QFETCH(QString, script);
    QFETCH(bool, split);
    QFETCH(QString, unverified);
    // The second look, in /usr/bin, finds a program there even when the PATH does not include that
    // folder.
    if (!tool.isEmpty() && !have(qPrintable(tool)) && !QFileInfo::exists(QStringLiteral("/usr/bin/") + tool))
        PRUNEVA_END_WITHOUT_DESKTOP(tool + QStringLiteral(" is not installed"));
    // A row needs the full set of readers. Python is among them, and namesOf depends on it in
    // every row.
    for (const Reader reader : kReaders)
        if (!readerAtHand(reader))
            PRUNEVA_END_WITHOUT_DESKTOP(QString::fromLatin1(readerName(reader)) + QStringLiteral(" is not installed"));

    QTemporaryDir work;
    QVERIFY(QDir(work.path()).mkpath(QStringLiteral("sub")));
    QVERIFY(QDir(work.path()).mkpath(QStringLiteral("art")));
    QVERIFY(writeBytes(work.filePath(QStringLiteral("readme.txt")), QByteArray("read me\r\n").repeated(50)));
    // The bytes above 0x7F make this no valid UTF-8 text.
    QVERIFY(writeBytes(work.filePath(QStringLiteral("group.nfo")), QByteArray("\xb0\xb1\xb2 art").repeated(30)));
    QVERIFY(writeBytes(work.filePath(QStringLiteral("sub/ads.txt")), "buy"));
    QVERIFY(writeBytes(work.filePath(QStringLiteral("keep.bin")), QByteArray(3000, '\x07')));
    QVERIFY(writeBytes(work.filePath(QStringLiteral("art/logo.gif")), QByteArray("GIF89a").repeated(100)));
    QByteArray big;
    // 100003 is prime and i stays below it, so none of the 40000 numbers repeats and the file does
    // not shrink to almost nothing. The largest product is about 317 million, well within an int.
    for (int i = 0; i < 40000; ++i) big += QByteArray::number(i * 7919 % 100003);
    QVERIFY(writeBytes(work.filePath(QStringLiteral("big.bin")), big));
    const QString made = work.filePath(QStringLiteral("a.zip"));
    if (script.isEmpty()) {
        QVERIFY(makeZip(made, {{str("readme.txt"), b("read me")}, {str("group.nfo"), b("art")},
                               {str("sub/ads.txt"), b("buy")}, {str("keep.bin"), QByteArray(3000, '\x07')}}));
    } else {
        const Outcome out = runTool(QStringLiteral("sh"), {QStringLiteral("-c"), script}, work.path());
        QVERIFY2(out.ended && out.code == 0, out.output.constData());
    }
    // Kept in memory so that the dry run and each purge list start from the same bytes.
    const QByteArray original = readBytes(made);
    QVERIFY(!original.isEmpty());

    bool namesRead = false;
    const QStringList before = namesOf(made, &namesRead);
    // One part of a split archive may be unreadable for zipfile. The list before is then of no
    // use, and the split branch below never looks at it.
    QVERIFY2(split || namesRead, "Python's zipfile cannot read what the producer made");
    // The baseline: a reader that refuses the original, for instance over an unsupported method,
    // is not asked about the result.
    QList<Reader> openedBefore;
    for (const Reader reader : kReaders)
        if (readerAtHand(reader) && opens(reader, made)) openedBefore.append(reader);

    // What it made is sound to a verifying dry run, and what it cannot check is named.
    {
        QTemporaryDir tree;
        QVERIFY(writeBytes(tree.filePath(QStringLiteral("a.zip")), original));
        // This pattern matches none of the sample names, so the dry run reports on the state of
        // the archive alone.
        QVERIFY(writeBytes(m_program.filePath(QStringLiteral("purge.txt")), QByteArray("nothing.here\r\n")));
        const Outcome dry = runTool(m_program.filePath(QStringLiteral("pruneva")), {QStringLiteral("--dry-run"), QStringLiteral("--verify"), tree.path()});
        // The space before the 0 matters: without it "10 damaged" would pass as well.
        QVERIFY2(dry.ended && dry.code == 0 && dry.output.contains(" 0 damaged"), dry.output.constData());
        // Checked both ways: the report has to appear when a reason is given, and must not appear
        // when the row has none.
        QCOMPARE(dry.output.contains("not verified"), !unverified.isEmpty());
        if (!unverified.isEmpty()) QVERIFY2(dry.output.contains((QStringLiteral("not verified (") + unverified + QStringLiteral("): ")).toUtf8()), dry.output.constData());
    }
    for (const QString& list : kPurgeLists) {
        // A new folder for each list, so that what one list removed is not missing for the next.
        QTemporaryDir tree;
        const QString archive = tree.filePath(QStringLiteral("a.zip"));
        QVERIFY(writeBytes(archive, original));
        QVERIFY(writeBytes(m_program.filePath(QStringLiteral("purge.txt")), list.toUtf8()));
        const Outcome run = runTool(m_program.filePath(QStringLiteral("pruneva")), {tree.path()});
        QVERIFY2(run.ended, "the program did not end");
        // Put in front of failure messages to tell the lists apart. The line breaks become spaces,
        // so the first list reads "*.nfo sub/ads.txt ".
        const QString context = QStringLiteral("purge list %1: ").arg(QString(list).replace(QStringLiteral("\r\n"), QStringLiteral(" ")));
        if (split) {
            // Something in the last part matches: the part is named, and left as it is.
            QVERIFY2(run.code == 4 && run.output.contains("not cleaned (split archive)"), (context + QString::fromUtf8(run.output)).toUtf8());
            QVERIFY(readBytes(archive) == original);
            continue;
        }
        QVERIFY2(run.code == 0, qPrintable(context + QString::fromUtf8(run.output)));
        QVERIFY2(run.output.contains("0 damaged"), qPrintable(context + QString::fromUtf8(run.output)));

        // The expected names are worked out apart from the run: a member goes if it equals a line
        // of the list, ignoring case, or matches it as a wildcard. With the second list,
        // readme.txt and keep.bin go and group.nfo stays.
        QStringList expected;
        for (const QString& name : before) {
            bool matched = false;
            for (const QString& pattern : list.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
                matched = matched || name.toLower() == pattern.toLower() || wildcardMatch(name.toLower(), pattern.toLower());
            if (!matched) expected.append(name);
        }
        const QStringList after = namesOf(archive, &namesRead);
        QVERIFY2(namesRead, qPrintable(context + QStringLiteral("Python's zipfile cannot read the result")));
        // Compares order as well as content, so the members that stay must keep their places in
        // the directory.
        QCOMPARE(after, expected);
        // A self-extractor emptied of its members: 7-Zip opens no empty archive behind a
        // program, whatever its end record says.
        const bool emptyBehindProgram = expected.isEmpty() && tool == QStringLiteral("unzipsfx");
        for (const Reader reader : std::as_const(openedBefore)) {
            if (reader == Reader::SevenZip && emptyBehindProgram) continue;
            QVERIFY2(opens(reader, archive),
                     qPrintable(context + QString::fromLatin1(readerName(reader)) + QStringLiteral(" opened the original, not the result")));
        }
    }
}

// No GUI application is created here; the program under test runs as a process of its own.
QTEST_GUILESS_MAIN(TestProducers)
#include "tst_producers.moc"
