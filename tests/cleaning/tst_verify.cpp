// The real program with --verify, unattended and as a dry run, over an archive whose
// member data has one byte flipped (stored, deflated, bzip2; held in memory and read at
// offsets), over sound ones, and over members it cannot check: a member that fails its
// CRC makes the archive damaged as damage in its directory does (log line, ".bad", count),
// one it cannot check is named "not verified (REASON)" and is no damage, and without
// --verify the run reads the directory alone, as it always has.
#include <QtTest>

#include <QProcess>

#include "rawzip.h"
#include "testsupport.h"

using namespace testsupport;

namespace {
using Run = ProgramRun;
constexpr int kRunTimeoutMs = 120000;

void put16At(QByteArray& bytes, qint64 at, quint16 value)
{
    bytes[at] = char(value & 0xFF);
    bytes[at + 1] = char(value >> 8);
}

// Text that deflate and bzip2 pack, yet not into a few repeated bytes.
QByteArray text(int size)
{
    QByteArray out;
    quint32 x = 12345;
    while (out.size() < size) {
        x = x * 1103515245u + 12345u;
        out += "line " + QByteArray::number(x >> 8) + (x & 0x100 ? " keep\r\n" : " the ads\r\n");
    }
    return out.left(size);
}

enum class Change { None, FlipData, Encrypted, Deflate64 };
} // namespace

Q_DECLARE_METATYPE(Change)

class TestVerify : public QObject {
    Q_OBJECT
private slots:
    void init();
    void verifyingRun_data();
    void verifyingRun();
    void lzmaMembers();
    void verifyNeedsFolder();

private:
    Run runProgram(const QStringList& arguments);
    std::unique_ptr<QTemporaryDir> m_program;
    std::unique_ptr<QTemporaryDir> m_work;
};

void TestVerify::init()
{
    m_program = std::make_unique<QTemporaryDir>();
    m_work = std::make_unique<QTemporaryDir>();
    QVERIFY(installProgram(m_program->path()));
    QVERIFY(writeBytes(m_program->filePath(str("purge.txt")), b("*.nfo\r\n")));
}

Run TestVerify::runProgram(const QStringList& arguments)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(str("QT_QPA_PLATFORM"), str("offscreen"));
    return runProgramWith(m_program->filePath(str("pruneva")), arguments, env, {}, kRunTimeoutMs);
}

void TestVerify::verifyingRun_data()
{
    QTest::addColumn<int>("method");
    QTest::addColumn<int>("size");
    QTest::addColumn<Change>("change");
    QTest::addColumn<QString>("notVerified"); // the reason named; empty: none

    const int small = 4000;
    const int large = 600 * 1024; // the archive is read at offsets, not held whole
    QTest::newRow("stored, sound") << int(rawzip::kStored) << small << Change::None << QString();
    QTest::newRow("stored, a byte flipped") << int(rawzip::kStored) << small << Change::FlipData << QString();
    QTest::newRow("deflated, sound") << int(rawzip::kDeflated) << small << Change::None << QString();
    QTest::newRow("deflated, a byte flipped") << int(rawzip::kDeflated) << small << Change::FlipData << QString();
    QTest::newRow("deflated and large, a byte flipped") << int(rawzip::kDeflated) << large << Change::FlipData << QString();
    QTest::newRow("bzip2, sound") << int(rawzip::kBzip2) << small << Change::None << QString();
    QTest::newRow("bzip2, a byte flipped") << int(rawzip::kBzip2) << small << Change::FlipData << QString();
    QTest::newRow("bzip2 and large, sound") << int(rawzip::kBzip2) << large << Change::None << QString();
    QTest::newRow("encrypted") << int(rawzip::kStored) << small << Change::Encrypted << str("encrypted");
    QTest::newRow("deflate64") << int(rawzip::kStored) << small << Change::Deflate64 << str("unsupported method");
}

void TestVerify::verifyingRun()
{
    QFETCH(int, method);
    QFETCH(int, size);
    QFETCH(Change, change);
    QFETCH(QString, notVerified);

    rawzip::ArchiveShape shape;
    rawzip::MemberShape readme;
    readme.name = "readme.txt";
    readme.data = "read me";
    rawzip::MemberShape data;
    data.name = "data.txt";
    data.data = text(size);
    data.method = quint16(method);
    if (change == Change::Encrypted) data.flags = 0x0001;
    shape.members = {readme, data};
    QByteArray archive = rawzip::build(shape);
    const rawzip::Parsed parsed = rawzip::parse(archive);
    QVERIFY(parsed.ok);
    const rawzip::Record& record = parsed.records[1];
    if (change == Change::FlipData) archive[record.dataOffset + qint64(record.packedSize / 2)] ^= 0x20;
    if (change == Change::Deflate64) {
        put16At(archive, qint64(record.localOffset) + 8, 9);
        put16At(archive, record.centralOffset + 10, 9);
    }
    const bool damaged = change == Change::FlipData;

    const QString folder = m_work->filePath(str("tree"));
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + str("/a.zip");
    const QString bad = path + str(".bad");

    // Without --verify the directory alone is read: the archive is sound to the run.
    QVERIFY(writeBytes(path, archive));
    Run run = runProgram({folder});
    QVERIFY2(run.finished && run.exitCode == 0, run.err.constData());
    QVERIFY2(run.out.contains("1 archive(s) processed, 0 damaged"), run.out.constData());
    QVERIFY(readBytes(path) == archive);
    QVERIFY(!run.err.contains("not verified"));

    // The dry run with --verify names what the run would find, and changes nothing.
    run = runProgram({str("--dry-run"), str("--verify"), folder});
    QVERIFY2(run.finished && run.exitCode == 0, run.err.constData());
    QCOMPARE(run.out.contains((str("Bad zip ") + path + QLatin1Char('\n')).toUtf8()), damaged);
    QVERIFY2(run.out.contains(damaged ? "1 damaged" : "0 damaged"), run.out.constData());
    const QByteArray dryNotVerified = (str("not verified (%1): %2\n").arg(notVerified, path)).toUtf8();
    QCOMPARE(run.out.contains(dryNotVerified), !notVerified.isEmpty());
    QCOMPARE(run.out.contains("not verified"), !notVerified.isEmpty());
    QVERIFY(readBytes(path) == archive);

    // The run with --verify: a member that fails is the archive's damage.
    run = runProgram({str("--verify"), folder});
    QVERIFY2(run.finished && run.exitCode == 0, run.err.constData());
    QVERIFY2(run.out.contains(damaged ? "1 archive(s) processed, 1 damaged" : "1 archive(s) processed, 0 damaged"),
             run.out.constData());
    QCOMPARE(QFileInfo::exists(bad), damaged);
    QCOMPARE(QFileInfo::exists(path), !damaged);
    QVERIFY(readBytes(damaged ? bad : path) == archive);
    const QByteArray log = readBytes(m_program->filePath(str("Errors.txt")));
    QCOMPARE(log.contains((str("Bad zip ") + path).toUtf8()), damaged);
    QCOMPARE(run.err.contains(("pruneva: " + dryNotVerified)), !notVerified.isEmpty());
    QCOMPARE(run.err.contains("not verified"), !notVerified.isEmpty());
}

// LZMA members as Python's zipfile writes them (with an end marker), one with a byte
// flipped, and one without the marker whose data would give a byte more than its size:
// it ends where its size says, as 7-Zip and Python read it, and is sound.
void TestVerify::lzmaMembers()
{
    if (QStandardPaths::findExecutable(str("python3")).isEmpty()) PRUNEVA_END_WITHOUT_DESKTOP(str("python3 is not installed"));
    const QString folder = m_work->filePath(str("lzma"));
    QVERIFY(QDir().mkpath(folder));
    QProcess python;
    python.setWorkingDirectory(folder);
    python.start(str("python3"), {str("-c"), str(R"(import struct, zipfile, zlib
data = b"".join(b"line %d of the ads\r\n" % i for i in range(3000))
for name in ("sound", "flipped", "no-end-marker"):
    with zipfile.ZipFile(name + ".zip", "w", zipfile.ZIP_LZMA) as z:
        z.writestr("readme.txt", b"read me")
        z.writestr("data.txt", data)
    raw = bytearray(open(name + ".zip", "rb").read())
    info = zipfile.ZipFile(name + ".zip").getinfo("data.txt")
    local = info.header_offset
    start = local + 30 + len(info.filename)
    central = raw.rfind(b"PK\x01\x02")
    if name == "flipped":
        raw[start + info.compress_size // 2] ^= 0x20
    if name == "no-end-marker":
        # The marker flag cleared and the size one byte short, the CRC of what is left.
        crc = struct.pack("<I", zlib.crc32(data[:-1]))
        for at, sizes in ((local + 6, local + 14), (central + 8, central + 16)):
            raw[at] &= 0xFD
            raw[sizes:sizes + 4] = crc
            raw[sizes + 8:sizes + 12] = struct.pack("<I", len(data) - 1)
    open(name + ".zip", "wb").write(bytes(raw))
)")});
    QVERIFY(python.waitForFinished(60000));
    QVERIFY2(python.exitCode() == 0, python.readAllStandardError().constData());
    const Run run = runProgram({str("--dry-run"), str("--verify"), folder});
    QVERIFY2(run.finished && run.exitCode == 0, run.err.constData());
    QVERIFY2(run.out.contains((str("Bad zip ") + folder + str("/flipped.zip\n")).toUtf8()), run.out.constData());
    QVERIFY2(run.out.contains("3 archive(s), 0 would change, 0 member(s) would go, 1 damaged"), run.out.constData());
    QVERIFY(!run.out.contains("not verified"));
}

// The window verifies nothing: --verify without a folder is refused, with the usage.
void TestVerify::verifyNeedsFolder()
{
    const Run run = runProgram({str("--verify")});
    QVERIFY2(run.finished, "the program did not end (its window waiting?)");
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.startsWith("pruneva: --verify needs a FOLDER\nUsage: pruneva"), run.err.constData());
    QVERIFY(run.out.isEmpty());
}

QTEST_MAIN(TestVerify)
#include "tst_verify.moc"
