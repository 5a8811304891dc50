// The walk of a cleaning run through a folder tree, as the window shows it: the run
// cleans each folder before its sub-folders; the window follows it with Dir1 and File1.
#include "shell/form1.h"

#include "browser/dirlist.h"
#include "browser/filelist.h"
#include "components/files.h"

void Form1::walkFolder(const QString& folder)
{
    beginStepsRun();
    m_run->walkFolder(folder);
}

void Form1::folderEntered(const QString& folder)
{
    // The real path: lower-cased, it would name another folder or none.
    setWindowTitle(files::shown(folder));
    runYield();
    if (m_run->isStopped()) return;
    // Only shown: the run has taken the folder's archives itself. A folder that cannot be
    // shown any more leaves the lists where they are.
    // A new folder in Dir1 has File1 read it already (Dir1_Change); the same folder again does not.
    m_file1JustRead = false;
    if (Dir1->setPath(folder) && !m_file1JustRead) File1->setPath(Dir1->path());
    m_file1JustRead = false;
}
