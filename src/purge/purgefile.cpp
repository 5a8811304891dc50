// Reading, writing and appending the purge list's lines.
#include "purge/purgefile.h"

#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstring>

#include <unistd.h>

#include "components/files.h"
#include "state/texts.h"

namespace purgefile {

namespace {

constexpr qsizetype kReadChunk = 64 * 1024;
const QByteArray kLineEnd("\r\n", 2);

// Cuts bytes into lines as they arrive; a CR LF pair may be split between two chunks.
class LineSplitter {
public:
    explicit LineSplitter(qsizetype maxLines) : m_maxLines(maxLines) {}

    bool full() const { return m_maxLines >= 0 && m_lines.size() >= m_maxLines; }

    void feed(const char* data, qsizetype size)
    {
        qsizetype i = 0;
        if (m_afterCr && size > 0) {
            m_afterCr = false;
            if (data[0] == '\n') i = 1;
        }
        while (i < size && !full()) {
            qsizetype end = i;
            while (end < size && data[end] != '\r' && data[end] != '\n') ++end;
            m_partial.append(data + i, end - i);
            if (end == size) return;
            emitLine();
            if (data[end] == '\r') {
                if (end + 1 == size) {
                    m_afterCr = true;
                    return;
                }
                if (data[end + 1] == '\n') ++end;
            }
            i = end + 1;
        }
    }

    // The file ended: a last line without a line end still counts.
    QStringList finish()
    {
        if (!m_partial.isEmpty() && !full()) emitLine();
        return std::move(m_lines);
    }

private:
    void emitLine()
    {
        m_lines.append(QString::fromUtf8(m_partial));
        m_partial.clear();
    }

    qsizetype m_maxLines;
    QStringList m_lines;
    QByteArray m_partial;
    bool m_afterCr = false;
};

void setOk(bool* ok, bool value)
{
    if (ok) *ok = value;
}

bool endsWithLineEnd(const QByteArray& bytes)
{
    return bytes.isEmpty() || bytes.endsWith('\n') || bytes.endsWith('\r');
}

} // namespace

QString whereTheListBelongs()
{
    return QStringLiteral("Your purge list belongs in %1: a text file with one member name or pattern per line, "
                          "such as *.nfo")
        .arg(files::inProgramFolder(texts::kPurgeList));
}

QStringList readLines(const QString& path, bool* ok) { return readFirstLines(path, -1, ok); }

QStringList readFirstLines(const QString& path, int maxLines, bool* ok)
{
    setOk(ok, false);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    LineSplitter splitter(maxLines);
    QByteArray chunk(kReadChunk, Qt::Uninitialized);
    while (!splitter.full()) {
        const qint64 got = file.read(chunk.data(), chunk.size());
        if (got < 0) return {};
        if (got == 0) break;
        splitter.feed(chunk.constData(), qsizetype(got));
    }
    setOk(ok, true);
    return splitter.finish();
}

QStringList splitLines(const QByteArray& bytes)
{
    LineSplitter splitter(-1);
    splitter.feed(bytes.constData(), bytes.size());
    return splitter.finish();
}

QByteArray encodeLine(const QString& entry) { return entry.toUtf8() + kLineEnd; }

bool breaksLine(const QString& entry)
{
    return entry.contains(QLatin1Char('\r')) || entry.contains(QLatin1Char('\n'));
}

bool LineWriter::failed(const QString& why)
{
    m_error = why;
    return false;
}

bool LineWriter::create(const QString& path)
{
    m_file.close();
    m_error.clear();
    m_file.setFileName(path);
    // Unbuffered: a line that does not fit whole is seen at once, not lost in a buffer.
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        return failed(m_file.errorString());
    return true;
}

bool LineWriter::writeLine(const QString& entry)
{
    if (!m_file.isOpen()) return failed(QStringLiteral("the file is not open"));
    const QByteArray line = encodeLine(entry);
    const qint64 oldSize = m_file.size();
    if (m_file.write(line) != line.size()) {
        const QString why = m_file.error() != QFileDevice::NoError ? m_file.errorString()
                                                                   : QStringLiteral("the line could not be written whole");
        // A piece of a line would read as an entry of its own.
        m_file.resize(oldSize);
        return failed(why);
    }
    if (::fsync(m_file.handle()) != 0) {
        const int error = errno;
        return failed(QString::fromLocal8Bit(std::strerror(error)));
    }
    return true;
}

void LineWriter::close() { m_file.close(); }

bool appendLines(const QString& path, const QStringList& lines, QString* errorText)
{
    auto fail = [errorText](const QString& why) {
        if (errorText) *errorText = why;
        return false;
    };
    if (lines.isEmpty()) return true;

    // The old contents are taken as they stand now, not as they stood earlier, so an edit
    // the user saved in the meantime is kept.
    QByteArray contents;
    if (QFileInfo::exists(path)) {
        QFile old(path);
        if (!old.open(QIODevice::ReadOnly)) return fail(old.errorString());
        contents = old.readAll();
        if (old.error() != QFileDevice::NoError) return fail(old.errorString());
    }
    if (!endsWithLineEnd(contents)) contents += kLineEnd;
    for (const QString& line : lines) contents += encodeLine(line);

    // Written beside the list and renamed over it: the old list stays whole until the new
    // one is complete on disk. A folder that cannot take the new file is a failure, never a
    // reason to write into the list itself. Unbuffered, and the new file's size checked
    // before it takes the list's place: a buffered write that runs out of room part-way is
    // not always reported at commit.
    QSaveFile file(path);
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return fail(file.errorString());
    const qint64 written = file.write(contents);
    if (written != contents.size() || file.size() != contents.size()) {
        const QString why = file.error() != QFileDevice::NoError ? file.errorString()
                                                                 : QStringLiteral("the new list could not be written whole");
        file.cancelWriting();
        return fail(why);
    }
    if (!file.commit()) return fail(file.errorString());
    return true;
}

} // namespace purgefile
