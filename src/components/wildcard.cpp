// The purge-list wildcard match: ?, *, #, [list], [!list], ranges and [].
// Linear in the pattern for each text position, so hostile patterns cannot make it crawl.
#include "components/wildcard.h"

namespace {

constexpr char16_t kAnyOne = u'?';
constexpr char16_t kAnyRun = u'*';
constexpr char16_t kDigit = u'#';
constexpr char16_t kListOpen = u'[';
constexpr char16_t kListClose = u']';
constexpr char16_t kNegate = u'!';
constexpr char16_t kRange = u'-';

// The character (code point) at i, and how many UTF-16 units it takes, so that "?" stands
// for one character also outside the basic plane.
char32_t codeAt(QStringView s, qsizetype i, qsizetype* width)
{
    const QChar c = s[i];
    if (c.isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()) {
        *width = 2;
        return QChar::surrogateToUcs4(c, s[i + 1]);
    }
    *width = 1;
    return c.unicode();
}

// A list element "[" ... "]": where its members start and where its closing bracket is.
struct ListElement {
    qsizetype first = 0; // first member, after the "!" of a negated list
    qsizetype close = 0; // index of the closing "]"
    bool negated = false;
};

// The list that opens at index open. The first "]" after the "[" (and after a leading "!")
// closes it, so "]" can never be a member. False when there is no closing bracket.
bool readList(QStringView pattern, qsizetype open, ListElement* list)
{
    qsizetype i = open + 1;
    list->negated = i < pattern.size() && pattern[i] == kNegate;
    if (list->negated) ++i;
    list->first = i;
    const qsizetype close = pattern.indexOf(QChar(kListClose), i);
    if (close < 0) return false;
    list->close = close;
    return true;
}

// Walks the members of a list. For each member calls visit(low, high); a single character
// is a range of one. Two characters joined by "-" form a range; a "-" first or last is
// itself. Stops early when visit returns true.
template <typename Visit>
bool forEachMember(QStringView pattern, const ListElement& list, Visit visit)
{
    qsizetype i = list.first;
    while (i < list.close) {
        qsizetype w = 0;
        const char32_t low = codeAt(pattern, i, &w);
        const qsizetype dash = i + w;
        if (dash < list.close && pattern[dash] == kRange && dash + 1 < list.close) {
            qsizetype hw = 0;
            const char32_t high = codeAt(pattern, dash + 1, &hw);
            if (visit(low, high)) return true;
            i = dash + 1 + hw;
        } else {
            if (visit(low, low)) return true;
            i = dash;
        }
    }
    return false;
}

// A pattern with an unclosed "[" or a reversed range matches nothing at all.
bool isWellFormed(QStringView pattern)
{
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != kListOpen) continue;
        ListElement list;
        if (!readList(pattern, i, &list)) return false;
        const bool reversed = forEachMember(pattern, list, [](char32_t low, char32_t high) { return low > high; });
        if (reversed) return false;
        i = list.close;
    }
    return true;
}

bool isZeroWidth(QStringView pattern, qsizetype p)
{
    return pattern[p] == kListOpen && p + 1 < pattern.size() && pattern[p + 1] == kListClose;
}

// Whether the one-character element at p accepts c; *next receives the index after it.
bool elementAccepts(QStringView pattern, qsizetype p, char32_t c, qsizetype* next)
{
    const QChar e = pattern[p];
    if (e == kAnyOne) {
        *next = p + 1;
        return true;
    }
    if (e == kDigit) {
        *next = p + 1;
        return c >= U'0' && c <= U'9';
    }
    if (e == kListOpen) {
        ListElement list;
        readList(pattern, p, &list); // well-formedness was checked up front
        *next = list.close + 1;
        const bool inList = forEachMember(pattern, list, [c](char32_t low, char32_t high) { return c >= low && c <= high; });
        return inList != list.negated;
    }
    qsizetype w = 0;
    const char32_t literal = codeAt(pattern, p, &w);
    *next = p + w;
    return literal == c;
}

} // namespace

bool wildcardMatch(const QString& text, const QString& pattern)
{
    const QStringView t(text);
    const QStringView pat(pattern);
    if (!hasWildcards(pattern)) return text == pattern;
    if (!isWellFormed(pat)) return false;

    // Every element other than "*" takes exactly one character, or none for "[]", so the
    // classic match that retries only from the last "*" is exact, and quadratic at worst.
    qsizetype p = 0;
    qsizetype i = 0;
    qsizetype starP = -1; // pattern index just after the last "*" met
    qsizetype starI = 0;  // text index that "*" is currently taken to reach
    while (i < t.size()) {
        if (p < pat.size()) {
            if (pat[p] == kAnyRun) {
                while (p < pat.size() && pat[p] == kAnyRun) ++p;
                starP = p;
                starI = i;
                continue;
            }
            if (isZeroWidth(pat, p)) {
                p += 2;
                continue;
            }
            qsizetype w = 0;
            const char32_t c = codeAt(t, i, &w);
            qsizetype next = 0;
            if (elementAccepts(pat, p, c, &next)) {
                p = next;
                i += w;
                continue;
            }
        }
        if (starP < 0) return false;
        qsizetype w = 0;
        codeAt(t, starI, &w);
        starI += w;
        i = starI;
        p = starP;
    }
    while (p < pat.size()) {
        if (pat[p] == kAnyRun) {
            ++p;
        } else if (isZeroWidth(pat, p)) {
            p += 2;
        } else {
            return false;
        }
    }
    return true;
}

bool hasWildcards(const QString& pattern)
{
    for (const QChar c : pattern) {
        if (c == kAnyOne || c == kAnyRun || c == kDigit || c == kListOpen) return true;
    }
    return false;
}
