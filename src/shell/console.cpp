// Lines on standard output and standard error.
#include "shell/console.h"

#include <cstdio>

#include "components/files.h"

namespace console {

namespace {
void put(FILE* stream, const QString& line)
{
    const QByteArray bytes = files::encodeName(line) + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}
} // namespace

void out(const QString& line) { put(stdout, line); }

QString escaped(const QString& name)
{
    // The code a byte that is not UTF-8 decodes to (files::decodeName).
    constexpr char16_t kRawByte = 0xDC00;
    QString out;
    out.reserve(name.size());
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        if (u == '\n') out += QStringLiteral("\\n");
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
