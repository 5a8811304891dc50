// Sounds of the program: a WAV file played and returned from at once, or played to its
// end. A missing file or sound server is no error; the default beep stands in.
#pragma once

#include <QString>
#include <QStringList>

namespace sound {

// Plays the file and returns at once.
void playAsync(const QString& wavPath);
// Plays the file and returns when it has ended; the wait lasts the length that the WAV
// header gives even without a sound device. Window events are not handled meanwhile.
void playSync(const QString& wavPath);
// The length in milliseconds that the WAV header gives; -1 when it cannot be read.
int wavLengthMs(const QString& wavPath);

// Recording for tests: while on, plays are appended ("async:" or "sync:" + path) and
// playSync does not wait.
void setRecording(bool on);
QStringList& recorded();

} // namespace sound
