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

void err(const QString& line) { put(stderr, QStringLiteral("pruneva: ") + line); }

} // namespace console
