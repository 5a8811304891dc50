// How the program writes names into its lines: control characters escaped, every other
// character (and every byte that is not UTF-8) as it is.
#include <QtTest>

#include "components/files.h"
#include "shell/console.h"
#include "testsupport.h"

using namespace testsupport;

class TestConsole : public QObject {
    Q_OBJECT
private slots:
    void escaped_data();
    void escaped();
};

void TestConsole::escaped_data()
{
    QTest::addColumn<QByteArray>("name"); // the name's bytes
    QTest::addColumn<QByteArray>("shown"); // the bytes written
    QTest::newRow("plain") << b("/zips/game.zip") << b("/zips/game.zip");
    QTest::newRow("line feed") << b("a\nBad zip b.zip") << b("a\\nBad zip b.zip");
    QTest::newRow("carriage return, tab") << b("a\rb\tc") << b("a\\rb\\tc");
    QTest::newRow("escape sequence") << b("\x1b[2Jx") << b("\\x1b[2Jx");
    QTest::newRow("bell and delete") << b("\x07\x7f") << b("\\x07\\x7f");
    QTest::newRow("C1 control in UTF-8") << b("a\xc2\x9b" "1m") << b("a\\u009b1m");
    QTest::newRow("C1 byte, not UTF-8") << b("a\x9b" "1m") << b("a\\x9b1m");
    QTest::newRow("Latin-1 byte, not UTF-8") << b("caf\xe9.zip") << b("caf\xe9.zip");
    QTest::newRow("UTF-8 letters") << b("caf\xc3\xa9 \xe2\x86\x90.zip") << b("caf\xc3\xa9 \xe2\x86\x90.zip");
    // A backslash is escaped itself: "a\n" and a name with a line break read apart.
    QTest::newRow("backslash") << b("a\\n") << b("a\\\\n");
}

void TestConsole::escaped()
{
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, shown);
    QCOMPARE(files::encodeName(console::escaped(files::decodeName(name))), shown);
}

QTEST_GUILESS_MAIN(TestConsole)
#include "tst_console.moc"
