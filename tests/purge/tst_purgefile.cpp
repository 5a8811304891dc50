// The purge list's line format: reading at CR LF, LF or CR, writing with CR LF, and the
// append that keeps the user's list whole.
#include <QtTest>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "purge/purgefile.h"
#include "testsupport.h"

using namespace testsupport;

namespace {
QStringList list(std::initializer_list<const char*> texts)
{
    QStringList out;
    for (const char* t : texts) out << str(t);
    return out;
}

// Files in the folder other than the ones named: leftovers of a replace that went wrong.
QStringList othersIn(const QString& folder, const QStringList& expected)
{
    QStringList others = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : expected) others.removeAll(name);
    return others;
}

// Lowers the largest file this process may write, for the length of one scope; it holds for
// every user, root too, and makes a write past it fail as on a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = m_saved;
        lowered.rlim_cur = bytes;
        m_ok = ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    bool ok() const { return m_ok; }

private:
    rlimit m_saved {};
    void (*m_oldHandler)(int) = nullptr;
    bool m_ok = false;
};
} // namespace

class TestPurgeFile : public QObject {
    Q_OBJECT
private slots:
    void readsLines_data();
    void readsLines();
    void readsFirstLines_data();
    void readsFirstLines();
    void crLfSplitAcrossReads();
    void missingFileIsNotRead();
    void writerWritesCrLfAndEmptiesOldFile();
    void writerRefusesFolder();
    void writerKeepsWholeLinesWhenFull();
    void appendsOnOwnLine_data();
    void appendsOnOwnLine();
    void appendOfNothingLeavesFile();
    void appendKeepsPermissionsAndLink();
    void failedAppendLeavesListWhole_data();
    void failedAppendLeavesListWhole();
    void readOnlyListIsNotReplaced();
    void lineBreaksAreFound();
};

void TestPurgeFile::readsLines_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("empty file") << QByteArray() << QStringList();
    QTest::newRow("CR LF") << QByteArray("a.txt\r\nb.nfo\r\n") << list({"a.txt", "b.nfo"});
    QTest::newRow("LF") << QByteArray("a.txt\nb.nfo\n") << list({"a.txt", "b.nfo"});
    QTest::newRow("CR") << QByteArray("a.txt\rb.nfo\r") << list({"a.txt", "b.nfo"});
    QTest::newRow("mixed") << QByteArray("a\r\nb\nc\rd\r\n") << list({"a", "b", "c", "d"});
    QTest::newRow("no final line end") << QByteArray("a\r\nlast") << list({"a", "last"});
    QTest::newRow("one line without end") << QByteArray("only") << list({"only"});
    QTest::newRow("empty lines kept") << QByteArray("a\r\n\r\n\r\nb\r\n") << list({"a", "", "", "b"});
    QTest::newRow("empty line only") << QByteArray("\r\n") << list({""});
    QTest::newRow("LF CR is two ends") << QByteArray("a\n\rb") << list({"a", "", "b"});
    QTest::newRow("CR CR LF") << QByteArray("a\r\r\nb") << list({"a", "", "b"});
    QTest::newRow("blanks not trimmed") << QByteArray("  lead\r\ntrail  \r\n\t\r\n") << list({"  lead", "trail  ", "\t"});
    QTest::newRow("case kept") << QByteArray("README.TXT\r\nReadMe.txt\r\n") << list({"README.TXT", "ReadMe.txt"});
    QTest::newRow("UTF-8") << QByteArray("caf\xc3\xa9.txt\r\n\xe2\x96\x88.nfo\r\n") << list({"café.txt", "█.nfo"});
    QTest::newRow("wildcards as typed") << QByteArray("*.diz\r\n?eadme.*\r\n") << list({"*.diz", "?eadme.*"});
}

void TestPurgeFile::readsLines()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, lines);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("purge.txt"));
    QVERIFY(writeBytes(path, bytes));
    bool ok = false;
    QCOMPARE(purgefile::readLines(path, &ok), lines);
    QVERIFY(ok);
    QCOMPARE(purgefile::splitLines(bytes), lines);
    // The same lines written back come out again, each with CR LF.
    QByteArray written;
    for (const QString& line : lines) written += purgefile::encodeLine(line);
    QCOMPARE(purgefile::splitLines(written), lines);
    QVERIFY(lines.isEmpty() || written.endsWith("\r\n"));
}

void TestPurgeFile::readsFirstLines_data()
{
    QTest::addColumn<int>("maxLines");
    QTest::addColumn<int>("expected");
    QTest::newRow("none") << 0 << 0;
    QTest::newRow("first two") << 2 << 2;
    QTest::newRow("all exactly") << 5 << 5;
    QTest::newRow("more than there are") << 20000 << 5;
    QTest::newRow("no limit") << -1 << 5;
}

void TestPurgeFile::readsFirstLines()
{
    QFETCH(int, maxLines);
    QFETCH(int, expected);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("purge.txt"));
    QVERIFY(writeBytes(path, "one\r\ntwo\nthree\rfour\r\nfive"));
    const QStringList all = list({"one", "two", "three", "four", "five"});
    bool ok = false;
    QCOMPARE(purgefile::readFirstLines(path, maxLines, &ok), all.mid(0, expected));
    QVERIFY(ok);
}

void TestPurgeFile::crLfSplitAcrossReads()
{
    // Long lists are read in pieces; a CR LF pair that straddles two pieces is one line end,
    // and lines that straddle them come out whole.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("purge.txt"));
    QByteArray bytes;
    QStringList lines;
    for (int n = 0; n < 30000; ++n) {
        const QString line = QStringLiteral("member%1.txt").arg(n);
        lines << line;
        bytes += line.toUtf8() + "\r\n";
    }
    // Put a CR exactly at the end of the first 64 KiB and its LF at the start of the next.
    const qsizetype cut = 64 * 1024;
    QByteArray head(cut - 1, 'x');
    head += '\r';
    bytes = head + '\n' + bytes;
    lines.prepend(QString(cut - 1, QLatin1Char('x')));
    QVERIFY(writeBytes(path, bytes));
    bool ok = false;
    QCOMPARE(purgefile::readLines(path, &ok), lines);
    QVERIFY(ok);
    QCOMPARE(purgefile::readFirstLines(path, 20000, &ok), lines.mid(0, 20000));
}

void TestPurgeFile::missingFileIsNotRead()
{
    QTemporaryDir dir;
    bool ok = true;
    QVERIFY(purgefile::readLines(dir.filePath(QStringLiteral("purge.txt")), &ok).isEmpty());
    QVERIFY(!ok);
    ok = true;
    QVERIFY(purgefile::readFirstLines(dir.filePath(QStringLiteral("purge.txt")), 10, &ok).isEmpty());
    QVERIFY(!ok);
}

void TestPurgeFile::writerWritesCrLfAndEmptiesOldFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("purge.bak"));
    QVERIFY(writeBytes(path, "older contents\r\n"));
    purgefile::LineWriter writer;
    QVERIFY(writer.create(path));
    QVERIFY(writer.writeLine(str("readme.txt")));
    // Each line is on disk as soon as writeLine returns, before the writer is closed.
    QCOMPARE(readBytes(path), QByteArray("readme.txt\r\n"));
    QVERIFY(writer.writeLine(str("café.nfo")));
    QVERIFY(writer.writeLine(QString()));
    writer.close();
    QCOMPARE(readBytes(path), QByteArray("readme.txt\r\ncaf\xc3\xa9.nfo\r\n\r\n"));
}

void TestPurgeFile::writerRefusesFolder()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("purge.bak"));
    QVERIFY(QDir().mkdir(path));
    purgefile::LineWriter writer;
    QVERIFY(!writer.create(path));
    QVERIFY(!writer.errorString().isEmpty());
    QVERIFY(!writer.writeLine(str("x")));
    QVERIFY(QFileInfo(path).isDir());
}

void TestPurgeFile::writerKeepsWholeLinesWhenFull()
{
    // The disk fills in the middle of a line: the write fails and no piece of it stays.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("purge.bak"));
    purgefile::LineWriter writer;
    QVERIFY(writer.create(path));
    QVERIFY(writer.writeLine(str("a.txt")));
    bool written = true;
    {
        FileSizeLimit limit(rlim_t(QByteArray("a.txt\r\nread").size()));
        QVERIFY(limit.ok());
        written = writer.writeLine(str("readme.txt"));
    }
    QVERIFY(!written);
    QVERIFY(!writer.errorString().isEmpty());
    writer.close();
    QCOMPARE(readBytes(path), QByteArray("a.txt\r\n"));
}

void TestPurgeFile::appendsOnOwnLine_data()
{
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    const QByteArray added("new.txt\r\nnew.diz\r\n");
    QTest::newRow("CR LF list") << true << QByteArray("a\r\nb\r\n") << QByteArray("a\r\nb\r\n") + added;
    QTest::newRow("last line without end") << true << QByteArray("a\r\nb") << QByteArray("a\r\nb\r\n") + added;
    QTest::newRow("one line without end") << true << QByteArray("*.nfo") << QByteArray("*.nfo\r\n") + added;
    QTest::newRow("LF list") << true << QByteArray("a\nb\n") << QByteArray("a\nb\n") + added;
    QTest::newRow("CR list") << true << QByteArray("a\rb\r") << QByteArray("a\rb\r") + added;
    QTest::newRow("ends with empty line") << true << QByteArray("a\r\n\r\n") << QByteArray("a\r\n\r\n") + added;
    QTest::newRow("empty list") << true << QByteArray() << added;
    QTest::newRow("trailing blank kept") << true << QByteArray("a ") << QByteArray("a \r\n") + added;
    QTest::newRow("missing list") << false << QByteArray() << added;
}

void TestPurgeFile::appendsOnOwnLine()
{
    QFETCH(bool, exists);
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("purge.txt"));
    if (exists) QVERIFY(writeBytes(path, before));
    QString why;
    QVERIFY(purgefile::appendLines(path, list({"new.txt", "new.diz"}), &why));
    QCOMPARE(readBytes(path), after);
    QCOMPARE(othersIn(dir.path(), {QStringLiteral("purge.txt")}), QStringList());
    // The user's lines read back unchanged, followed by the new ones.
    QStringList expected = purgefile::splitLines(before);
    expected << str("new.txt") << str("new.diz");
    QCOMPARE(purgefile::readLines(path), expected);
}

void TestPurgeFile::appendOfNothingLeavesFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("purge.txt"));
    QVERIFY(writeBytes(path, "a\r\nlast"));
    const QDateTime stamp = QFileInfo(path).lastModified();
    QVERIFY(purgefile::appendLines(path, {}));
    QCOMPARE(readBytes(path), QByteArray("a\r\nlast"));
    QCOMPARE(QFileInfo(path).lastModified(), stamp);
    const QString missing = dir.filePath(QStringLiteral("none.txt"));
    QVERIFY(purgefile::appendLines(missing, {}));
    QVERIFY(!QFileInfo::exists(missing));
}

void TestPurgeFile::appendKeepsPermissionsAndLink()
{
    // The replaced list keeps the user's permissions, and a list that is a link to a file
    // elsewhere stays a link, with the file it names grown.
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("lists/real.txt"));
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("lists"))));
    QVERIFY(writeBytes(target, "a\r\n"));
    QVERIFY(QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    const QString link = dir.filePath(QStringLiteral("purge.txt"));
    QVERIFY(QFile::link(target, link));
    QVERIFY(purgefile::appendLines(link, list({"b"})));
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(readBytes(target), QByteArray("a\r\nb\r\n"));
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(target).constData(), &st), 0);
    QCOMPARE(int(st.st_mode & 07777), 0640);
}

void TestPurgeFile::failedAppendLeavesListWhole_data()
{
    QTest::addColumn<QByteArray>("before");
    QByteArray large;
    for (int n = 0; n < 4000; ++n) large += QStringLiteral("entry%1.txt\r\n").arg(n).toUtf8();
    large += "last line";
    QTest::newRow("long list") << large;
    QTest::newRow("short list") << QByteArray("x.txt\r\n");
    QTest::newRow("short list without end") << QByteArray("x.txt");
}

void TestPurgeFile::failedAppendLeavesListWhole()
{
    // A write that runs out of room part-way: the list keeps every byte it had and no
    // half-written copy is left beside it.
    QFETCH(QByteArray, before);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("purge.txt"));
    QVERIFY(writeBytes(path, before));
    QString why;
    bool appended = true;
    {
        // Room for the old list and a few bytes more: a list grown in place would be cut mid-line.
        FileSizeLimit limit(rlim_t(before.size() + 3));
        QVERIFY(limit.ok());
        appended = purgefile::appendLines(path, list({"new.txt"}), &why);
    }
    QVERIFY(!appended);
    QVERIFY(!why.isEmpty());
    QCOMPARE(readBytes(path), before);
    QCOMPARE(othersIn(dir.path(), {QStringLiteral("purge.txt")}), QStringList());
}

void TestPurgeFile::readOnlyListIsNotReplaced()
{
    if (::geteuid() == 0) QSKIP("root may write a read-only file");
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("purge.txt"));
    QVERIFY(writeBytes(path, "a\r\n"));
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadUser));
    QString why;
    QVERIFY(!purgefile::appendLines(path, list({"b"}), &why));
    QVERIFY(!why.isEmpty());
    QCOMPARE(readBytes(path), QByteArray("a\r\n"));
    QVERIFY(!QFileInfo(path).isWritable());
}

void TestPurgeFile::lineBreaksAreFound()
{
    QVERIFY(!purgefile::breaksLine(str("readme.txt")));
    QVERIFY(!purgefile::breaksLine(QString()));
    QVERIFY(purgefile::breaksLine(str("a\r*")));
    QVERIFY(purgefile::breaksLine(str("a\n*")));
}

QTEST_GUILESS_MAIN(TestPurgeFile)
#include "tst_purgefile.moc"
