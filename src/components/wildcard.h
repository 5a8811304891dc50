// The purge-list wildcard match: ?, *, #, [list], [!list], ranges and [].
#pragma once

#include <QString>

// True when the whole text matches the whole pattern. Characters are compared by code;
// callers lower-case both sides first. A malformed pattern matches nothing.
bool wildcardMatch(const QString& text, const QString& pattern);
// True when the pattern holds an element other than literal characters.
bool hasWildcards(const QString& pattern);
