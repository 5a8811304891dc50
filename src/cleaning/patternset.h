// The run's purge patterns, ready for the member scan, and what one archive's scan matched.
#pragma once

#include <QHash>
#include <QList>
#include <QStringList>

// The purge patterns lower-cased once. A pattern made of plain characters only matches
// exactly its own text, so those are found by one look-up instead of one match each; the
// first matching slot still wins, as when every slot is tried in turn.
class PatternSet {
public:
    // Brings the set up to these purge-list lines, from the first up to the first empty one.
    void set(const QStringList& lines);
    int size() const { return int(m_stored.size()); }
    // The position (0 = slot 1) of the first pattern that matches the lower-cased name; -1 for none.
    int firstMatch(const QString& lowerName) const;
    QString stored(int i) const { return m_stored.at(i); }

private:
    QStringList m_stored;
    QStringList m_lower;
    QHash<QString, int> m_literalFirst;
    QList<int> m_wildcards;
};

// The purge matches of one archive's member scan.
struct PurgeMatches {
    QStringList patterns; // the patterns as stored, in the order first matched
    QList<int> positions; // their positions in the set
    QList<int> rows;      // entries of List1 whose members go with the deletion

    // The member in row matched the pattern at position match of set.
    void add(int row, int match, const PatternSet& set);
    bool isEmpty() const { return patterns.isEmpty(); }
};
