// The order of names letter case aside.
#include "components/nocase.h"

#include <algorithm>
#include <numeric>
#include <utility>
#include <vector>

namespace nocase {
namespace {
bool hasSurrogates(const QString& text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.isSurrogate(); });
}

bool isAscii(const QString& text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

char16_t asciiFolded(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + (u'a' - u'A')) : c; }

// less for texts of ASCII characters alone, where folding a letter is lowering it.
bool asciiLess(const QString& a, const QString& b)
{
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t x = asciiFolded(a.at(i).unicode());
        const char16_t y = asciiFolded(b.at(i).unicode());
        if (x != y) return x < y;
    }
    return a.size() < b.size();
}
} // namespace

bool less(const QString& a, const QString& b) { return QString::compare(a, b, Qt::CaseInsensitive) < 0; }

// Member names are mostly plain ASCII: those are compared in place, letters lowered on the
// fly. Otherwise each text is folded once and the folded texts are compared as they are.
// Folded texts compare unit by unit, which is the order of characters only without
// surrogates; with surrogates the texts are compared letter case aside, one pair at a time.
std::vector<qsizetype> sort(QStringList& texts)
{
    std::vector<qsizetype> order(size_t(texts.size()));
    std::iota(order.begin(), order.end(), qsizetype(0));
    const auto sortBy = [&](auto lessThan) {
        std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) { return lessThan(a, b); });
    };
    if (std::all_of(texts.begin(), texts.end(), isAscii)) {
        if (std::is_sorted(texts.begin(), texts.end(), asciiLess)) return order;
        sortBy([&](qsizetype a, qsizetype b) { return asciiLess(texts.at(a), texts.at(b)); });
    } else if (std::is_sorted(texts.begin(), texts.end(), less)) {
        return order;
    } else if (std::any_of(texts.begin(), texts.end(), hasSurrogates)) {
        sortBy([&](qsizetype a, qsizetype b) { return less(texts.at(a), texts.at(b)); });
    } else {
        std::vector<QString> folded;
        folded.reserve(size_t(texts.size()));
        for (const QString& text : std::as_const(texts)) folded.push_back(text.toCaseFolded());
        sortBy([&](qsizetype a, qsizetype b) { return folded[size_t(a)] < folded[size_t(b)]; });
    }
    QStringList sorted;
    sorted.reserve(texts.size());
    for (const qsizetype from : order) sorted.append(texts.at(from));
    texts = std::move(sorted);
    return order;
}
} // namespace nocase
