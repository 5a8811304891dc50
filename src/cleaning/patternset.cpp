// The run's purge patterns and one archive's purge matches.
#include "cleaning/patternset.h"

#include <algorithm>
#include <climits>

#include "components/wildcard.h"

// Sorts the patterns into a hash of literals and an ascending list of wildcard positions. A
// look-up weighs both to find the lowest matching slot. Recording a match reads the pattern back
// by that slot, so the set must not change in between.
void PatternSet::set(const QStringList& lines)
{
    QStringList current;
    for (const QString& line : lines) {
        if (line.isEmpty()) break;
        current.append(line);
    }
    if (current == m_stored) return;
    m_stored = current;
    m_lower.clear();
    m_literalFirst.clear();
    m_wildcards.clear();
    for (int i = 0; i < m_stored.size(); ++i) {
        const QString lower = m_stored.at(i).toLower();
        m_lower.append(lower);
        // A repeated literal keeps its lowest position.
        if (!hasWildcards(lower)) m_literalFirst.insert(lower, std::min(i, m_literalFirst.value(lower, INT_MAX)));
        else m_wildcards.append(i);
    }
}

int PatternSet::firstMatch(const QString& lowerName) const
{
    const int literal = m_literalFirst.value(lowerName, INT_MAX);
    for (int i : m_wildcards) {
        // Positions ascend: with a literal hit at 2 and wildcards at 0 and 5, only 0 is tried.
        if (i > literal) break;
        if (wildcardMatch(lowerName, m_lower.at(i))) return i;
    }
    return literal == INT_MAX ? -1 : literal;
}

void PurgeMatches::add(int row, int match, const PatternSet& set)
{
    rows.append(row);
    // Further members add only their row, so patterns and positions stay parallel.
    if (positions.contains(match)) return;
    positions.append(match);
    patterns.append(set.stored(match));
}
