// Placeholder until the implementation lands.
#include "components/wildcard.h"
bool wildcardMatch(const QString&, const QString&) { return false; }
bool hasWildcards(const QString&) { return false; }
