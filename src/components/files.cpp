// File-system helpers in the program's terms.
#include "components/files.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace files {

namespace {
QString& programFolderOverride()
{
    static QString folder;
    return folder;
}
} // namespace

QString programFolder()
{
    const QString& over = programFolderOverride();
    return over.isEmpty() ? QCoreApplication::applicationDirPath() : over;
}

void setProgramFolder(const QString& folder) { programFolderOverride() = folder; }

QString inProgramFolder(const QString& name) { return joinFolder(programFolder(), name); }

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
