// Names as bytes: the round trip of names that are not UTF-8, the text shown for them, and
// the file helpers reaching such files by their bytes.
#include <QtTest>

#include <QFile>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "components/files.h"
#include "testsupport.h"

using testsupport::str;

namespace {
// Uses lstat, so a symbolic link counts as present even when its target is gone. A failure of
// another kind, such as an unreadable parent folder, also comes back as false.
bool existsByBytes(const QByteArray& path)
{
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0;
}

bool writeByBytes(const QByteArray& path, const QByteArray& bytes)
{
    FILE* f = std::fopen(path.constData(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.constData(), 1, size_t(bytes.size()), f) == size_t(bytes.size());
    // fclose runs first, so the file is closed after a short write too, and an error that shows
    // only when the buffer is flushed still gives false.
    return std::fclose(f) == 0 && ok;
}
} // namespace

class TestFiles : public QObject {
    Q_OBJECT
private slots:
    void namesRoundTrip_data();
    void namesRoundTrip();
    void fileHelpersReachNamesByBytes();
    void archivesAndFoldersListedByBytes();
};

void TestFiles::namesRoundTrip_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("shown");
    QTest::newRow("ascii") << QByteArray("/zips/Games.ZIP") << str("/zips/Games.ZIP");
    QTest::newRow("utf-8") << QByteArray("/zips/caf\xc3\xa9.zip") << str("/zips/caf\u00e9.zip");
    // In UTF-16 U+10080 is the pair D800 DC80, so this valid name holds a low surrogate that must
    // stay half of its pair and not be taken for a stray byte.
    QTest::newRow("beyond the first plane") << QByteArray("\xf0\x90\x82\x80-\xf0\x9f\x98\x80") << str("\U00010080-\U0001F600");
    QTest::newRow("latin-1 byte") << QByteArray("/zips/caf\xe9.zip") << str("/zips/caf\ufffd.zip");
    QTest::newRow("two bad bytes") << QByteArray("d\xfc\xfcr") << str("d\ufffd\ufffdr");
    QTest::newRow("cut sequence") << QByteArray("a\xc3") << str("a\ufffd");
    // The literal is split because a hex escape takes as many hex digits as follow: "\xafb" would
    // be read as one number, not as the byte AF and a "b".
    QTest::newRow("overlong slash") << QByteArray("a\xc0\xaf" "b") << str("a\ufffd\ufffdb");
    QTest::newRow("encoded surrogate") << QByteArray("\xed\xb2\x80") << str("\ufffd\ufffd\ufffd");
    // These four bytes would encode U+110000, one past the last code point U+10FFFF, so each byte
    // is shown as its own replacement character.
    QTest::newRow("beyond the last code") << QByteArray("\xf4\x90\x80\x80") << str("\ufffd\ufffd\ufffd\ufffd");
    QTest::newRow("lone continuation bytes") << QByteArray("\x80\xbf\xff") << str("\ufffd\ufffd\ufffd");
}

void TestFiles::namesRoundTrip()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, shown);
    const QString name = files::decodeName(bytes);
    // The round trip must give back the exact bytes, while the shown text may lose them: for
    // "caf\xe9.zip" it has U+FFFD where the byte E9 was.
    QCOMPARE(files::encodeName(name), bytes);
    QCOMPARE(files::shown(name), shown);
    // Valid UTF-8 decodes as it always did.
    if (QString::fromUtf8(bytes).toUtf8() == bytes) QCOMPARE(name, QString::fromUtf8(bytes));
}

void TestFiles::fileHelpersReachNamesByBytes()
{
    QTemporaryDir dir;
    const QByteArray base = QFile::encodeName(dir.path());
    const QByteArray archive = base + "/Caf\xe9.ZIP";
    QVERIFY(writeByBytes(archive, "PK\x05\x06"));
    const QString path = files::decodeName(archive);

    QVERIFY(files::plainFileExists(path));
    QCOMPARE(files::firstPlainFile(dir.path(), str("*.zip")), files::decodeName("Caf\xe9.ZIP"));
    QFile f;
    QVERIFY(files::openFile(f, path, QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("PK\x05\x06"));
    f.close();

    // Without any write bit to begin with, the later check of S_IWUSR proves that setNormal put it
    // back.
    QVERIFY(::chmod(archive.constData(), 0444) == 0);
    QVERIFY(files::setNormal(path));
    struct stat st {};
    QVERIFY(::stat(archive.constData(), &st) == 0);
    QVERIFY(st.st_mode & S_IWUSR);

    QVERIFY(files::renameToBad(path));
    QVERIFY(existsByBytes(archive + ".bad"));
    QVERIFY(!existsByBytes(archive));
    QVERIFY(files::removeNormal(path + str(".bad")));
    QVERIFY(!existsByBytes(archive + ".bad"));
}

void TestFiles::archivesAndFoldersListedByBytes()
{
    QTemporaryDir dir;
    const QByteArray base = QFile::encodeName(dir.path());
    QVERIFY(::mkdir((base + "/d\xfcr").constData(), 0755) == 0);
    QVERIFY(::mkdir((base + "/.hidden").constData(), 0755) == 0);
    // The target is relative, so it resolves inside the temporary folder; isFolder must follow the
    // link to the folder "d\xfcr".
    QVERIFY(::symlink("d\xfcr", (base + "/link").constData()) == 0);
    QVERIFY(writeByBytes(base + "/b\xe4" "d.zip", "x"));
    QVERIFY(writeByBytes(base + "/A.ZIP", "x"));
    QVERIFY(writeByBytes(base + "/notes.txt", "x"));

    bool ok = false;
    // Only the two archives may appear, "A.ZIP" before "b\xe4d.zip": the text file, the folders
    // and the link are left out, and the extension matches in either letter case.
    QCOMPARE(files::archivesIn(dir.path(), &ok), (QStringList{str("A.ZIP"), files::decodeName("b\xe4" "d.zip")}));
    QVERIFY(ok);
    QVERIFY(files::isFolder(files::decodeName(base + "/d\xfcr")));
    QVERIFY(files::isFolder(files::decodeName(base + "/link")));
    QVERIFY(!files::isFolder(files::decodeName(base + "/A.ZIP")));
    testsupport::removeTreeByBytes(base);
}

QTEST_GUILESS_MAIN(TestFiles)
#include "tst_files.moc"
