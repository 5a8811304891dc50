// Sounds of the program: a WAV file played and returned from at once, or played to its
// end. A missing file or sound server is no error; the default sound stands in.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

namespace sound {

// How long playSync lasts when the file gives no length (missing or not a WAV file):
// the length of the default sound.
inline constexpr int kDefaultLengthMs = 1000;

// Plays the file and returns at once.
void playAsync(const QString& wavPath);
// Plays the file and returns when it has ended; the wait lasts the length that the WAV
// header gives even without a sound device. Window events are not handled meanwhile.
void playSync(const QString& wavPath);
// The length in milliseconds that the WAV header gives (data bytes / byte rate); -1 when
// it cannot be read.
int wavLengthMs(const QString& wavPath);

// The default sound that stands in for a file that cannot be played, or when there is no
// sound device. This library has no windowing system to beep with, so the windows set it.
void setDefaultSound(std::function<void()> play);

// Recording for tests: while on, plays are appended ("async:" or "sync:" + path) and
// nothing reaches the sound system. The default sound still stands in for a file without
// a readable WAV header, and playSync still waits the sound's length, so what is shown
// for the length of a sound stays up as it would.
void setRecording(bool on);
QStringList& recorded();
// Called by playSync when the sound has started, just before the wait, with the length
// it is going to wait. No window event is handled during the wait, so tests look at the
// windows from here.
void setWhilePlaying(std::function<void(int lengthMs)> probe);

} // namespace sound
