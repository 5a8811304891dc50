// The code page 437 decoder: the DOS glyphs, the box and shade characters of ".nfo" art,
// and control bytes that must not break the text.
#include <QStringDecoder>
#include <QTest>

#include "components/cp437.h"

class TestCp437 : public QObject {
    Q_OBJECT
private slots:
    void decode_data();
    void decode();
    void oneCharacterPerByte();
    void noByteBecomesAControlCharacter();
    void agreesWithTheSystemCodec();
    void toUtf8_data();
    void toUtf8();
};

void TestCp437::decode_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("plain ascii") << QByteArray("Hello, World! ~") << QStringLiteral("Hello, World! ~");
    QTest::newRow("empty") << QByteArray() << QString();
    QTest::newRow("shades") << QByteArray("\xB0\xB1\xB2\xDB", 4) << QStringLiteral("░▒▓█");
    QTest::newRow("double box") << QByteArray("\xC9\xCD\xBB\xBA\xC8\xBC", 6) << QStringLiteral("╔═╗║╚╝");
    QTest::newRow("single box") << QByteArray("\xDA\xC4\xBF\xB3\xC0\xD9\xC5", 7) << QStringLiteral("┌─┐│└┘┼");
    QTest::newRow("accents") << QByteArray("\x80\x81\x82\x9B\xE1\xF1", 6) << QStringLiteral("Çüé¢ß±");
    QTest::newRow("smileys and suits") << QByteArray("\x01\x02\x03\x04\x05\x06", 6) << QStringLiteral("☺☻♥♦♣♠");
    QTest::newRow("arrows") << QByteArray("\x18\x19\x1A\x1B\x1E\x1F", 6) << QStringLiteral("↑↓→←▲▼");
    QTest::newRow("escape and form feed inside text") << QByteArray("a\x1B[0mb\x0C", 7) << QStringLiteral("a←[0mb♀");
    QTest::newRow("nul drawn blank") << QByteArray("a\0b", 3) << QStringLiteral("a b");
    QTest::newRow("delete") << QByteArray("\x7F", 1) << QStringLiteral("⌂");
    QTest::newRow("line ends and tab stay") << QByteArray("a\tb\r\nc\nd\re", 10) << QStringLiteral("a\tb\r\nc\nd\re");
    QTest::newRow("last byte") << QByteArray("\xFE\xFF", 2) << QStringLiteral("■\u00A0");
}

void TestCp437::decode()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(cp437::decode(bytes), text);
}

void TestCp437::oneCharacterPerByte()
{
    QByteArray all;
    for (int b = 0; b < 256; ++b) all.append(char(b));
    const QString text = cp437::decode(all);
    QCOMPARE(text.size(), 256);
    // Every byte is its own character, no two graphic bytes share one.
    QSet<QChar> seen;
    for (int b = 0; b < 256; ++b) {
        if (b == 0x00 || b == 0x20) continue; // both are drawn blank
        QVERIFY2(!seen.contains(text.at(b)), qPrintable(QString::number(b, 16)));
        seen.insert(text.at(b));
    }
}

void TestCp437::noByteBecomesAControlCharacter()
{
    for (int b = 0; b < 256; ++b) {
        if (b == '\t' || b == '\n' || b == '\r') continue;
        const QChar c = cp437::decode(QByteArray(1, char(b))).at(0);
        const QChar::Category category = c.category();
        QVERIFY2(category != QChar::Other_Control && category != QChar::Other_Format
                     && category != QChar::Separator_Line && category != QChar::Separator_Paragraph,
                 qPrintable(QStringLiteral("byte %1 gives U+%2").arg(b, 2, 16).arg(c.unicode(), 4, 16)));
    }
}

void TestCp437::agreesWithTheSystemCodec()
{
    // Where the platform's codec draws characters (0x20-0x7E, 0x80-0xFF) the table must agree
    // with it, except for 0xE6: ICU calls it the Greek mu, the code page's own table (and
    // glibc) the micro sign, which is what DOS art means by it.
    QStringDecoder system("IBM437");
    if (!system.isValid()) QSKIP("this Qt has no IBM437 codec");
    constexpr int kMu = 0xE6;
    for (int b = 0x20; b < 256; ++b) {
        if (b == 0x7F) continue;
        const QByteArray one(1, char(b));
        const QString expected = b == kMu ? QStringLiteral("\u00B5") : system.decode(one);
        QCOMPARE(cp437::decode(one), expected);
    }
}

void TestCp437::toUtf8_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("utf8");
    const QByteArray utf8Art = QStringLiteral("╔═╗\r\n║é║\r\n").toUtf8();
    QTest::newRow("ascii stays") << QByteArray("plain\r\ntext\r\n") << QByteArray("plain\r\ntext\r\n");
    QTest::newRow("empty stays") << QByteArray() << QByteArray();
    QTest::newRow("utf-8 stays byte for byte") << utf8Art << utf8Art;
    QTest::newRow("dos box with CR LF") << QByteArray("\xC9\xCD\xBB\r\n\xBA\x82\xBA\r\n")
                                        << QStringLiteral("╔═╗\r\n║é║\r\n").toUtf8();
    QTest::newRow("line ends of every kind kept") << QByteArray("\xB0\r\n\xB1\n\xB2\r\xDB")
                                                  << QStringLiteral("░\r\n▒\n▓\r█").toUtf8();
    // Bytes that happen to form a UTF-8 sequence in part do not make the whole valid.
    QTest::newRow("valid pair then a lone lead byte") << QByteArray("\xC3\xA9 \xC3") << QStringLiteral("├⌐ ├").toUtf8();
    QTest::newRow("overlong slash") << QByteArray("\xC0\xAF") << QStringLiteral("└»").toUtf8();
}

void TestCp437::toUtf8()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, utf8);
    QCOMPARE(cp437::toUtf8(bytes), utf8);
}

QTEST_GUILESS_MAIN(TestCp437)
#include "tst_cp437.moc"
