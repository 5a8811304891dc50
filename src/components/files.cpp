// File-system helpers in the program's terms.
#include "components/files.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <sys/stat.h>

namespace files {

namespace {
QString& programFolderOverride()
{
    static QString folder;
    return folder;
}

// The own files of an installed copy: share/pruneva beside the bin folder of the executable.
QString installedOwnFiles() { return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../share/pruneva")); }
} // namespace

bool isInstalledCopy()
{
    const QString executableFolder = QCoreApplication::applicationDirPath();
    return QFileInfo(executableFolder).fileName() == QLatin1String("bin") && QFileInfo(installedOwnFiles()).isDir();
}

QString programFolder()
{
    const QString& over = programFolderOverride();
    if (!over.isEmpty()) return over;
    if (!isInstalledCopy()) return QCoreApplication::applicationDirPath();
    // Every user has a list and a log of their own; the installed folders are not theirs to write.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/pruneva");
    if (!QFileInfo(folder).isDir()) QDir().mkpath(folder);
    return folder;
}

void setProgramFolder(const QString& folder) { programFolderOverride() = folder; }

QString inProgramFolder(const QString& name) { return joinFolder(programFolder(), name); }

QString ownFilesFolder()
{
    const QString& over = programFolderOverride();
    if (!over.isEmpty()) return over;
    return isInstalledCopy() ? installedOwnFiles() : QCoreApplication::applicationDirPath();
}

QString inOwnFiles(const QString& name) { return joinFolder(ownFilesFolder(), name); }

bool plainFileExists(const QString& path)
{
    const QFileInfo info(path);
    return info.isFile() && !info.fileName().startsWith(QLatin1Char('.'));
}

QString firstPlainFile(const QString& folder, const QString& pattern)
{
    QDirIterator it(folder, {pattern}, QDir::Files | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        if (info.isFile() && !info.fileName().startsWith(QLatin1Char('.')))
            return info.fileName();
    }
    return {};
}

bool setNormal(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::stat(native.constData(), &st) != 0) return false;
    if (st.st_mode & S_IWUSR) return true;
    return ::chmod(native.constData(), (st.st_mode & 07777) | S_IWUSR) == 0;
}

bool removeNormal(const QString& path)
{
    setNormal(path);
    return QFile::remove(path);
}

bool renameToBad(const QString& archive)
{
    const QString bad = archive + QStringLiteral(".bad");
    if (plainFileExists(bad)) removeNormal(bad);
    return QFile::rename(archive, bad);
}

QString curDirOf(const QString& folderPath)
{
    return folderPath.endsWith(QLatin1Char('/')) ? folderPath.chopped(1) : folderPath;
}

QString joinFolder(const QString& folderPath, const QString& name)
{
    return folderPath.endsWith(QLatin1Char('/')) ? folderPath + name : folderPath + QLatin1Char('/') + name;
}

} // namespace files
