// Lines on standard output and standard error.
#include "shell/console.h"

#include <cstdio>
#include <sys/ioctl.h>
#include <unistd.h>

#include "components/files.h"

namespace console {

namespace {
bool g_progressAllowed = true;
bool g_outTaken = false; // the report is written to standard output
QByteArray g_progress; // the progress line shown now, empty when none is
// Back to the start of the line, and the line cleared.
constexpr char kClearLine[] = "\r\x1b[K";

void write(FILE* stream, const QByteArray& bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

void put(FILE* stream, const QString& line)
{
    if (!g_progress.isEmpty()) write(stderr, kClearLine);
    write(stream, files::encodeName(line) + '\n');
    if (!g_progress.isEmpty()) write(stderr, g_progress);
}
} // namespace

void setProgressAllowed(bool allowed) { g_progressAllowed = allowed; }

bool progressWanted() { return g_progressAllowed && ::isatty(STDERR_FILENO) == 1; }

void progress(const QString& line)
{
    if (!progressWanted()) return;
    // One line of the terminal: a longer one would wrap, and its clearing leave the rest.
    struct winsize size {};
    const int width = ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1 ? size.ws_col - 1 : 79;
    QString text = escaped(line);
    if (text.size() > width) text = text.left(width);
    g_progress = files::encodeName(text);
    write(stderr, kClearLine + g_progress);
}

void endProgress()
{
    if (g_progress.isEmpty()) return;
    g_progress.clear();
    write(stderr, kClearLine);
}

void setStandardOutputTaken(bool taken) { g_outTaken = taken; }

void out(const QString& line)
{
    if (!g_outTaken) put(stdout, line);
}

QString escaped(const QString& name)
{
    // The code a byte that is not UTF-8 decodes to (files::decodeName).
    constexpr char16_t kRawByte = 0xDC00;
    QString out;
    out.reserve(name.size());
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        if (u == '\\') out += QStringLiteral("\\\\");
        else if (u == '\n') out += QStringLiteral("\\n");
        else if (u == '\t') out += QStringLiteral("\\t");
        else if (u == '\r') out += QStringLiteral("\\r");
        else if (u < 0x20 || u == 0x7F) out += QStringLiteral("\\x%1").arg(uint(u), 2, 16, QLatin1Char('0'));
        else if (u >= 0x80 && u <= 0x9F) out += QStringLiteral("\\u%1").arg(uint(u), 4, 16, QLatin1Char('0'));
        else if (u >= kRawByte + 0x80 && u <= kRawByte + 0x9F) out += QStringLiteral("\\x%1").arg(uint(u - kRawByte), 2, 16, QLatin1Char('0'));
        else out += c;
    }
    return out;
}

void err(const QString& line) { put(stderr, QStringLiteral("pruneva: ") + line); }

} // namespace console
