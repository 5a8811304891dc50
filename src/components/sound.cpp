// Placeholder until the implementation lands.
#include "components/sound.h"
namespace sound {
void playAsync(const QString&) {}
void playSync(const QString&) {}
int wavLengthMs(const QString&) { return -1; }
void setRecording(bool) {}
QStringList& recorded() { static QStringList r; return r; }
}
