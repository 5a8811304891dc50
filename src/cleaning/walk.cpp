// The walk of a cleaning run through a folder tree: each folder is cleaned before its
// sub-folders, and the sub-folders are taken in the file system's own order.
#include "shell/form1.h"

#include <QFile>
#include <memory>

#include <dirent.h>
#include <sys/stat.h>

#include "browser/dirlist.h"
#include "browser/filelist.h"
#include "components/xceedzip.h"
#include "state/shared.h"

namespace {
struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// The names of the folder's sub-folders in the order the directory listing gives them.
// Names starting with "." are passed over, and so is a link to a folder: it could loop
// or lead out of the tree. The listing is closed again before this returns.
QStringList subFoldersOf(const QString& folder)
{
    QStringList names;
    const QByteArray native = QFile::encodeName(folder);
    const std::unique_ptr<DIR, DirCloser> dir(::opendir(native.constData()));
    if (!dir) return names;
    while (const dirent* entry = ::readdir(dir.get())) {
        if (entry->d_name[0] == '.') continue;
        bool isFolder = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat st {};
            isFolder = ::lstat((native + entry->d_name).constData(), &st) == 0 && S_ISDIR(st.st_mode);
        }
        if (isFolder) names.append(QFile::decodeName(entry->d_name));
    }
    return names;
}
} // namespace

void Form1::walkFolder(const QString& folder)
{
    if (state::abortRequested) return;
    setWindowTitle(folder.toLower());
    runYield();
    if (!state::isCleaning) return;
    const QStringList subFolders = subFoldersOf(folder);
    XceedZip::removeLeftovers(QFile::encodeName(folder), m_runStart);
    // A folder that vanished or shut us out since it was listed is not cleaned; the walk goes on.
    if (Dir1->setPath(folder) && File1->setPath(Dir1->path())) cleanFolder();
    for (const QString& name : subFolders) walkFolder(folder + name + QLatin1Char('/'));
}
