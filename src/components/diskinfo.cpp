// Drive kind numbers from the mounted volume of a path.
#include "components/diskinfo.h"

#include <QFileInfo>
#include <QStorageInfo>

namespace {
std::function<int(const QString&)>& kindOverride()
{
    static std::function<int(const QString&)> over;
    return over;
}
} // namespace

void DiskInfo::setKindOverride(std::function<int(const QString&)> over) { kindOverride() = std::move(over); }

int DiskInfo::driveKind() const
{
    if (kindOverride()) return kindOverride()(m_drive);
    if (m_drive.isEmpty()) return kUnknown;
    // A path that no longer exists (a renamed archive) is told by its folder's volume.
    QString probe = m_drive;
    while (!probe.isEmpty() && !QFileInfo::exists(probe)) {
        const qsizetype slash = probe.lastIndexOf(QLatin1Char('/'));
        probe = slash > 0 ? probe.left(slash) : (slash == 0 ? QStringLiteral("/") : QString());
        if (probe == QLatin1String("/")) break;
    }
    while (!probe.isEmpty()) {
        const QStorageInfo volume(probe);
        if (volume.isValid() && volume.isReady()) return volume.isReadOnly() ? kReadOnly : kWritable;
        // Gone between the look and the question (another copy renamed the archive): its
        // folder's volume tells.
        const qsizetype slash = probe.lastIndexOf(QLatin1Char('/'));
        if (probe == QLatin1String("/") || slash < 0) break;
        probe = slash > 0 ? probe.left(slash) : QStringLiteral("/");
    }
    return kUnknown;
}
