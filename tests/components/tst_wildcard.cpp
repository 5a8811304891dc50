// The purge-list wildcard match: every element, the list rules, malformed patterns, and
// the worked examples, as one table; plus the cost of a pathological pattern.
#include <QTest>

#include "components/wildcard.h"

// Checks wildcardMatch and hasWildcards from the components library through Qt Test, which pairs
// each test slot with the slot of the same name ending in _data. The _data slot declares the
// columns and fills in the rows, then the test slot runs once per row and fetches its values by
// column name. The rows hold no state beyond their own inputs and expected result. The last test
// has no table, because it is about the work done on a long input rather than a matching rule.
class TestWildcard : public QObject {
    Q_OBJECT
private slots:
    void match_data();
    void match();
    void hasWildcards_data();
    void hasWildcards();
    void manyStarsOnLongNameAnswers();
};

void TestWildcard::match_data()
{
    // Column names and types must agree with the QFETCH lines in match(), and the columns have to
    // exist before the first row is added.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<bool>("matches");

    // The values are streamed in column order: text, pattern, expected result. Text and pattern
    // are both strings, so swapping them would still compile and would test something else.
    auto row = [](const char* name, const QString& text, const QString& pattern, bool matches) {
        QTest::newRow(name) << text << pattern << matches;
    };
    // Non-ASCII characters are written as UTF-8 byte escapes, so the rows don't depend on the
    // encoding of the source file. A hex escape runs on through following hex digits, so take care
    // with the letter placed after one.
    const auto s = [](const char* utf8) { return QString::fromUtf8(utf8); };

    // ? takes exactly one character
    row("? one", s("a"), s("?"), true);
    row("? not none", s(""), s("?"), false);
    row("? not two", s("ab"), s("?"), false);
    row("? within", s("abc"), s("a?c"), true);
    // These four bytes are one code point but two QChars in a QString. A matcher that steps QChar
    // by QChar would see two characters and fail this row.
    row("? one char outside the basic plane", s("\xF0\x9F\x98\x80"), s("?"), true);
    // * takes any run, none included
    row("* empty text", s(""), s("*"), true);
    row("* any name", s("anything at all.txt"), s("*"), true);
    row("* none in the middle", s("ac"), s("a*c"), true);
    row("* run in the middle", s("abbbc"), s("a*c"), true);
    row("* needs the end", s("abbbd"), s("a*c"), false);
    row("** same as *", s("abc"), s("a**c"), true);
    // The first * takes nothing, "iss" matches at index 1, and the second * has to grow to "issi"
    // before "ppi" fits the end.
    row("* backtracks", s("mississippi"), s("m*iss*ppi"), true);
    // "ab" fits at index 0 but "c" is not "d", so the * must stretch over "abc" and try again at
    // index 3.
    row("* last occurrence", s("abcabd"), s("*abd"), true);
    row("* then ?", s("abcde"), s("*c?e"), true);
    // # takes one decimal digit
    row("# digit 0", s("0"), s("#"), true);
    row("# digit 9", s("9"), s("#"), true);
    row("# not a letter", s("a"), s("#"), false);
    row("# not none", s(""), s("#"), false);
    row("# one only", s("12"), s("#"), false);
    row("# not a superscript digit", s("\xC2\xB2"), s("#"), false);
    // [list]
    row("list member", s("b"), s("[abc]"), true);
    row("list non-member", s("d"), s("[abc]"), false);
    row("list takes one", s("ab"), s("[abc]"), false);
    row("list not none", s(""), s("[abc]"), false);
    // [!list]
    row("negated list non-member", s("d"), s("[!abc]"), true);
    row("negated list member", s("a"), s("[!abc]"), false);
    row("negated list not none", s(""), s("[!abc]"), false);
    // An empty list after ! excludes nothing, so it still consumes one character, unlike [] below,
    // which consumes none.
    row("negated empty list takes any one", s("x"), s("[!]"), true);
    // ranges, both ends included, several in one list
    row("range low end", s("a"), s("[a-c]"), true);
    row("range high end", s("c"), s("[a-c]"), true);
    row("range outside", s("d"), s("[a-c]"), false);
    row("range digits", s("5"), s("[0-9]"), true);
    row("two ranges first", s("b"), s("[a-cx-z]"), true);
    row("two ranges second", s("y"), s("[a-cx-z]"), true);
    row("two ranges between", s("m"), s("[a-cx-z]"), false);
    row("ranges and singles", s("_"), s("[a-c0-9_]"), true);
    // U+00E9 lies between U+00E0 and U+00EA, so ranges follow character codes beyond ASCII too.
    row("range by code", s("\xC3\xA9"), s("[\xC3\xA0-\xC3\xAA]"), true);
    row("single-character range", s("q"), s("[q-q]"), true);
    // "-" first or last is itself
    row("dash first", s("-"), s("[-a]"), true);
    row("dash first no range", s("b"), s("[-c]"), false);
    // The position after ! counts as first, so this list holds "-" and "a" and excludes both.
    row("dash first after !", s("-"), s("[!-a]"), false);
    row("dash first after ! others", s("b"), s("[!-a]"), true);
    row("dash last", s("-"), s("[a-]"), true);
    row("dash last no range", s("b"), s("[a-]"), false);
    // "!" not first is itself
    row("! not first", s("!"), s("[a!]"), true);
    row("! not first not negation", s("b"), s("[a!]"), false);
    // ?, *, # and [ are themselves inside a list
    row("star in list", s("*"), s("[*]"), true);
    row("star in list not any", s("x"), s("[*]"), false);
    row("question in list", s("?"), s("[?]"), true);
    row("question in list not any", s("x"), s("[?]"), false);
    row("hash in list", s("#"), s("[#]"), true);
    row("hash in list not digit", s("5"), s("[#]"), false);
    row("bracket in list", s("["), s("[[]"), true);
    // [] is a zero-length match
    row("[] between", s("readme"), s("read[]me"), true);
    row("[] takes nothing", s("read me"), s("read[]me"), false);
    row("[] alone empty text", s(""), s("[]"), true);
    row("[] alone one char", s("a"), s("[]"), false);
    // The first ] closes the list at once, leaving a literal ] to match the text. It follows that
    // ] cannot be a list member.
    row("[] then ]", s("]"), s("[]]"), true);
    // other characters are themselves, "]", "!" and "-" outside a list included
    row("] outside", s("a]"), s("a]"), true);
    row("] outside with ?", s("ab]"), s("a?]"), true);
    row("! outside", s("!x"), s("!x"), true);
    row("! outside with *", s("!x"), s("!*"), true);
    row("- outside", s("a-b"), s("a-b"), true);
    row("- outside with ?", s("a-b"), s("?-b"), true);
    row("literal mismatch", s("abd"), s("abc"), false);
    // the whole text against the whole pattern
    row("text longer", s("abc"), s("ab"), false);
    row("pattern longer", s("ab"), s("abc"), false);
    row("text longer with ?", s("abc"), s("?b"), false);
    // malformed patterns match nothing
    row("unclosed [", s("a[b"), s("a[b"), false);
    row("unclosed [ alone", s("["), s("["), false);
    row("unclosed [ after *", s("anything"), s("*["), false);
    // "*c" alone would match "abc", yet the unclosed list makes the whole pattern fail.
    row("unclosed [ even where * would do", s("abc"), s("*c[d"), false);
    row("reversed range", s("b"), s("[c-a]"), false);
    // "b" is inside a-c, but the reversed z-x spoils the list, so a good range beside it doesn't
    // rescue the match.
    row("reversed range beside good one", s("b"), s("[a-cz-x]"), false);
    row("reversed range after *", s("abc"), s("*[z-a]"), false);
    // path separators are plain characters
    row("slash under *", s("sub/group.nfo"), s("*.nfo"), true);
    row("backslash under *", s("sub\\group.nfo"), s("*.nfo"), true);
    row("slash under ?", s("a/b"), s("a?b"), true);
    row("backslash under ?", s("a\\b"), s("a?b"), true);
    row("slash literal", s("a/b"), s("a\\b"), false);
    // codes compared, no folding
    row("no case folding", s("A"), s("a"), false);
    row("no case folding under *", s("readme.TXT"), s("*.txt"), false);
    row("no case folding in list", s("B"), s("[a-c]"), false);
    row("no accent folding", s("\xC3\xA9"), s("e"), false);
    row("non-ASCII literal", s("m\xC3\xBCll.txt"), s("m\xC3\xBCll.*"), true);
    // worked examples
    row("*.nfo group.nfo", s("group.nfo"), s("*.nfo"), true);
    row("*.nfo sub/group.nfo", s("sub/group.nfo"), s("*.nfo"), true);
    row("*.nfo group.nfo.txt", s("group.nfo.txt"), s("*.nfo"), false);
    row("file_id.diz itself", s("file_id.diz"), s("file_id.diz"), true);
    row("file_id.diz not longer", s("file_id.dizz"), s("file_id.diz"), false);
    row("file_id.diz not in folder", s("sub/file_id.diz"), s("file_id.diz"), false);
    row("#*.txt 1readme.txt", s("1readme.txt"), s("#*.txt"), true);
    row("#*.txt readme.txt", s("readme.txt"), s("#*.txt"), false);
    row("[!a-c]* dog.txt", s("dog.txt"), s("[!a-c]*"), true);
    row("[!a-c]* cat.txt", s("cat.txt"), s("[!a-c]*"), false);
    row("* every name", s("x.y.z"), s("*"), true);
    row("read[]me readme", s("readme"), s("read[]me"), true);
}

void TestWildcard::match()
{
    QFETCH(QString, text);
    QFETCH(QString, pattern);
    QFETCH(bool, matches);
    // The text comes first and the pattern second.
    QCOMPARE(wildcardMatch(text, pattern), matches);
}

void TestWildcard::hasWildcards_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<bool>("wild");
    QTest::newRow("plain name") << QStringLiteral("readme.txt") << false;
    QTest::newRow("star") << QStringLiteral("*.txt") << true;
    QTest::newRow("question") << QStringLiteral("a?") << true;
    QTest::newRow("hash") << QStringLiteral("#1") << true;
    QTest::newRow("list") << QStringLiteral("file[1].txt") << true;
    // Only the presence of a wildcard character counts here, not whether the pattern is well
    // formed: "[x" is wild although wildcardMatch matches nothing with an unclosed list.
    QTest::newRow("unclosed list") << QStringLiteral("[x") << true;
    QTest::newRow("literal punctuation") << QStringLiteral("a]b!c-d") << false;
    QTest::newRow("empty") << QString() << false;
}

void TestWildcard::hasWildcards()
{
    QFETCH(QString, pattern);
    QFETCH(bool, wild);
    // The :: is needed because the test slot of the same name hides the free function inside this
    // class.
    QCOMPARE(::hasWildcards(pattern), wild);
}

// A backtracking match would take exponential time here; this one is quadratic at worst.
void TestWildcard::manyStarsOnLongNameAnswers()
{
    const QString pattern = QStringLiteral("*a*a*a*a*a*b");
    const QString name(10000, QLatin1Char('a'));
    // With no "b" in the name, the matcher has to exhaust its attempts before it can say no.
    // Nothing measures the time, so a slow matcher shows up as a test that doesn't finish.
    QVERIFY(!wildcardMatch(name, pattern));
    // One "b" at the end turns the same pattern into a match, so the refusal above comes from the
    // missing letter and not from the length.
    QVERIFY(wildcardMatch(name + QLatin1Char('b'), pattern));
    // Same load with lists between the stars: [!a] finds nothing to take in a name made only of
    // "a".
    QVERIFY(!wildcardMatch(name, QStringLiteral("*[a-b]*[!a]*[ab]")));
}

// Runs without a GUI application, so no display is needed. The moc include after it is required
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestWildcard)
#include "tst_wildcard.moc"
