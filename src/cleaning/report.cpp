// The run's report as JSON Lines.
#include "cleaning/report.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "components/files.h"

namespace report {

namespace {
// The code a byte that is not UTF-8 decodes to (files::decodeName): U+DC00 + the byte.
constexpr char16_t kFirstByteCode = 0xDC80;
// The range covers bytes 0x80 to 0xFF, as a byte below 0x80 is valid UTF-8 by itself. Byte 0xE9,
// for one, becomes U+DCE9.
constexpr char16_t kLastByteCode = 0xDCFF;

QByteArray hex4(char16_t u)
{
    return QByteArray("\\u") + QByteArray::number(uint(u), 16).rightJustified(4, '0');
}

const char* whatWord(ArchiveOutcome::What what)
{
    switch (what) {
    case ArchiveOutcome::What::Cleaned: return "cleaned";
    case ArchiveOutcome::What::Unchanged: return "unchanged";
    case ArchiveOutcome::What::Damaged: return "damaged";
    case ArchiveOutcome::What::Double: return "double";
    case ArchiveOutcome::What::NotCleaned: return "not cleaned";
    }
    return "";
}

// A negative size stands for none known and becomes null, so that 0 remains a real size.
QByteArray bytesField(qint64 bytes) { return bytes < 0 ? QByteArray("null") : QByteArray::number(bytes); }
} // namespace

QByteArray jsonString(const QString& text)
{
    QByteArray out("\"");
    out.reserve(text.size() + 2);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text.at(i).unicode();
        if (u == '"') out += "\\\"";
        else if (u == '\\') out += "\\\\";
        else if (u == '\n') out += "\\n";
        else if (u == '\r') out += "\\r";
        else if (u == '\t') out += "\\t";
        else if (u == '\b') out += "\\b";
        else if (u == '\f') out += "\\f";
        else if (u < 0x20 || (u >= 0x7F && u <= 0x9F)) out += hex4(u);
        else if (u >= kFirstByteCode && u <= kLastByteCode && (i == 0 || !text.at(i - 1).isHighSurrogate())) out += hex4(u);
        else if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            // Both halves must be converted together, since toUtf8() would replace a lone half.
            // U+1F600 is D83D DE00 here and becomes four bytes; the extra step of i skips the
            // second half.
            out += QStringView(text).mid(i, 2).toUtf8();
            ++i;
        } else if (text.at(i).isSurrogate()) out += hex4(u);
        else out += QStringView(text).mid(i, 1).toUtf8();
    }
    out += '"';
    return out;
}

// Still finds a file open only if end() was not called; the report then has no "end" line.
Writer::~Writer()
{
    if (m_file && m_ownFile) std::fclose(m_file);
}

bool Writer::open(const QString& path, QString* why)
{
    if (isStandardOutput(path)) {
        m_file = stdout;
        m_ownFile = false;
        return true;
    }
    // An earlier report at this path is emptied at once, and child programs do not inherit the
    // descriptor.
    const int fd = ::open(files::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd >= 0) m_file = ::fdopen(fd, "w");
    if (!m_file) {
        // The error text is taken before close(), which may change errno.
        if (why) *why = QString::fromLocal8Bit(std::strerror(errno));
        if (fd >= 0) ::close(fd);
        return false;
    }
    m_ownFile = true;
    return true;
}

// A failure is not returned but kept in m_failed, which later successes do not clear. Without an
// open file the line is dropped.
void Writer::line(const QByteArray& json)
{
    if (!m_file) return;
    // Each line whole and at once, so a reader following the file sees the run as it goes.
    if (std::fwrite(json.constData(), 1, size_t(json.size()), m_file) != size_t(json.size()) || std::fputc('\n', m_file) == EOF
        || std::fflush(m_file) != 0)
        m_failed = true;
}

void Writer::archive(const ArchiveOutcome& outcome)
{
    QByteArray json = "{\"type\":\"archive\",\"path\":" + jsonString(outcome.path) + ",\"outcome\":\"" + whatWord(outcome.what) + '"';
    // A damaged archive that kept its name (its ".bad" name taken, busy, …) says why too.
    if (outcome.what == ArchiveOutcome::What::NotCleaned || !outcome.reason.isEmpty())
        json += ",\"reason\":" + jsonString(outcome.reason);
    json += ",\"deleted\":[";
    for (qsizetype i = 0; i < outcome.deleted.size(); ++i) {
        if (i > 0) json += ',';
        json += jsonString(outcome.deleted.at(i));
    }
    json += "],\"bytes_before\":" + bytesField(outcome.bytesBefore) + ",\"bytes_after\":" + bytesField(outcome.bytesAfter) + '}';
    line(json);
}

void Writer::folder(const QString& path, const QString& reason)
{
    line("{\"type\":\"folder\",\"path\":" + jsonString(path) + ",\"outcome\":\"not entered\",\"reason\":" + jsonString(reason) + '}');
}

void Writer::end(const Totals& t)
{
    line("{\"type\":\"end\",\"dry_run\":" + QByteArray(t.dryRun ? "true" : "false") + ",\"archives\":" + QByteArray::number(t.archives)
         + ",\"changed\":" + QByteArray::number(t.changed) + ",\"damaged\":" + QByteArray::number(t.damaged)
         + ",\"double\":" + QByteArray::number(t.doubled) + ",\"deleted\":" + QByteArray::number(t.deleted)
         + ",\"not_cleaned\":" + QByteArray::number(t.notCleaned) + ",\"status\":" + QByteArray::number(t.status) + '}');
    // Closing can bring out a late write error, so failed() is final only after end(). Standard
    // output is flushed but left open for the rest of the program.
    if (m_file && m_ownFile && std::fclose(m_file) != 0) m_failed = true;
    if (m_file && !m_ownFile) std::fflush(m_file);
    // Keeps the destructor from closing the file a second time.
    m_file = nullptr;
}

} // namespace report
