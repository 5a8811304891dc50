// Sound playback through libcanberra (one context for the process), the WAV header
// reading that gives a sound its length, and the recording that tests switch on.
#include "components/sound.h"

#include <QFile>
#include <QThread>
#include <QtEndian>

#include <algorithm>
#include <limits>

#ifdef PRUNEVA_HAVE_CANBERRA
#include <canberra.h>
#endif

namespace sound {

namespace {

bool g_recording = false;

std::function<void()>& defaultSound()
{
    static std::function<void()> play;
    return play;
}

std::function<void(int)>& whilePlaying()
{
    static std::function<void(int)> probe;
    return probe;
}

void playDefault()
{
    if (defaultSound()) defaultSound()();
}

#ifdef PRUNEVA_HAVE_CANBERRA
// Sounds started by playSync carry their own id, so that the end of the wait stops
// only them and never an error sound still playing.
constexpr uint32_t kAsyncId = 1;
constexpr uint32_t kSyncId = 2;

// The process's one libcanberra context, made at the first sound; null when libcanberra
// could not make one (every sound is then the default sound).
ca_context* context()
{
    static ca_context* const made = [] {
        ca_context* c = nullptr;
        if (ca_context_create(&c) != CA_SUCCESS) return static_cast<ca_context*>(nullptr);
        ca_context_change_props(c, CA_PROP_APPLICATION_NAME, "Pruneva", CA_PROP_APPLICATION_ID,
                                "org.example.pruneva", nullptr);
        return c;
    }();
    return made;
}

// Starts the file and returns at once; false when the sound system refused it (no
// server or device, or a file it cannot decode).
bool start(const QString& wavPath, uint32_t id)
{
    ca_context* c = context();
    if (!c) return false;
    const QByteArray file = QFile::encodeName(wavPath);
    return ca_context_play(c, id, CA_PROP_MEDIA_FILENAME, file.constData(), nullptr) == CA_SUCCESS;
}

void stop(uint32_t id)
{
    if (ca_context* c = context()) ca_context_cancel(c, id);
}
#else
constexpr uint32_t kAsyncId = 1;
constexpr uint32_t kSyncId = 2;
bool start(const QString&, uint32_t) { return false; }
void stop(uint32_t) {}
#endif

quint32 le32(const char* p) { return qFromLittleEndian<quint32>(p); }

} // namespace

QStringList& recorded()
{
    static QStringList plays;
    return plays;
}

void setRecording(bool on)
{
    g_recording = on;
    recorded().clear();
}

void setDefaultSound(std::function<void()> play) { defaultSound() = std::move(play); }

void setWhilePlaying(std::function<void(int)> probe) { whilePlaying() = std::move(probe); }

int wavLengthMs(const QString& wavPath)
{
    QFile file(wavPath);
    if (!file.open(QIODevice::ReadOnly)) return -1;
    const qint64 fileSize = file.size();
    constexpr qint64 kRiffHeader = 12;
    constexpr qint64 kChunkHeader = 8;
    constexpr qint64 kFmtMinimum = 16; // format tag, channels, sample rate, byte rate, block align, bits
    const QByteArray riff = file.read(kRiffHeader);
    if (riff.size() < kRiffHeader || !riff.startsWith("RIFF") || riff.mid(8, 4) != "WAVE") return -1;

    quint32 byteRate = 0;
    bool haveFormat = false;
    qint64 pos = kRiffHeader;
    while (pos + kChunkHeader <= fileSize) {
        if (!file.seek(pos)) return -1;
        const QByteArray head = file.read(kChunkHeader);
        if (head.size() < kChunkHeader) return -1;
        const QByteArray id = head.left(4);
        const qint64 size = le32(head.constData() + 4);
        const qint64 body = pos + kChunkHeader;
        if (id == "fmt ") {
            if (size < kFmtMinimum) return -1;
            const QByteArray fmt = file.read(kFmtMinimum);
            if (fmt.size() < kFmtMinimum) return -1;
            // Whatever the format, its byte rate says how fast the data goes.
            byteRate = le32(fmt.constData() + 8);
            haveFormat = true;
        } else if (id == "data") {
            // The data comes after its format; a player stops where the file ends, so a
            // cut-off file sounds only as long as the data it still holds.
            if (!haveFormat || byteRate == 0) return -1;
            const qint64 bytes = std::min(size, fileSize - body);
            return int(std::min<qint64>(bytes * 1000 / byteRate, std::numeric_limits<int>::max()));
        }
        pos = body + size + (size & 1); // chunks are padded to an even length
    }
    return -1;
}

void playAsync(const QString& wavPath)
{
    if (g_recording) {
        recorded().append(QStringLiteral("async:") + wavPath);
        if (wavLengthMs(wavPath) < 0) playDefault();
        return;
    }
    if (wavLengthMs(wavPath) < 0 || !start(wavPath, kAsyncId)) playDefault();
}

void playSync(const QString& wavPath)
{
    const int length = wavLengthMs(wavPath);
    if (g_recording) {
        recorded().append(QStringLiteral("sync:") + wavPath);
        if (length < 0) playDefault();
    } else if (length < 0 || !start(wavPath, kSyncId)) {
        playDefault();
    }
    const int wait = length < 0 ? kDefaultLengthMs : length;
    if (whilePlaying()) whilePlaying()(wait);
    // A plain sleep: the sound system gives no end without a server, and the caller
    // wants no window event handled until the sound is over.
    QThread::msleep(ulong(wait));
    if (!g_recording && length >= 0) stop(kSyncId);
}

} // namespace sound
