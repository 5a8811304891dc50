// Placeholder until the implementation lands.
#include "purge/purgefile.h"
namespace purgefile {
QStringList readLines(const QString&, bool* ok) { if (ok) *ok = false; return {}; }
}
