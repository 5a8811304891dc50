// The walk of a cleaning run through a folder tree: each folder is cleaned before its
// sub-folders, and the sub-folders are taken in the file system's own order.
#include "shell/form1.h"

#include "browser/dirlist.h"
#include "browser/filelist.h"
#include "components/files.h"
#include "components/xceedzip.h"
#include "state/shared.h"

void Form1::walkFolder(const QString& folder)
{
    if (state::abortRequested) return;
    // The real path: lower-cased, it would name another folder or none.
    setWindowTitle(files::shown(folder));
    runYield();
    if (!state::isCleaning) return;
    const QStringList subFolders = files::subFoldersOf(folder);
    XceedZip::removeLeftovers(files::encodeName(folder), m_runStart);
    // A folder that vanished or shut us out since it was listed is not cleaned; the walk goes on.
    if (Dir1->setPath(folder) && File1->setPath(Dir1->path())) {
        dropArchivesNotToClean();
        cleanFolder();
    }
    for (const QString& name : subFolders) walkFolder(folder + name + QLatin1Char('/'));
}
