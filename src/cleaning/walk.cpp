// The walk of a cleaning run through a folder tree, as the window shows it: the run
// cleans each folder before its sub-folders; the window follows it with Dir1 and File1.
#include "shell/form1.h"

#include <utility>

#include "browser/dirlist.h"
#include "browser/filelist.h"
#include "browser/memberlist.h"
#include "components/files.h"

void Form1::walkFolder(const QString& folder)
{
    beginStepsRun();
    // List1 is held for the whole walk, not folder by folder: a folder's end that empties
    // it is shown at the next frame, with whatever comes after.
    List1->hold();
    const bool outerWalk = !std::exchange(m_inWalk, true);
    m_run->walkFolder(folder);
    if (!outerWalk) return;
    m_inWalk = false;
    // The walk's last folder and state are shown as it ends.
    showRunFrame();
    List1->release();
}

void Form1::folderEntered(const QString& folder)
{
    // The real path: lower-cased, it would name another folder or none. The title is
    // shown at the next frame, with Dir1.
    m_runShown.title = files::shown(folder);
    m_folderDue = folder;
    runYield(false);
}

void Form1::showRunFolder()
{
    if (m_folderDue.isEmpty()) return;
    const QString folder = std::exchange(m_folderDue, QString());
    // Only shown: the run has taken the folder's archives itself. A folder that cannot be
    // shown any more leaves the lists where they are.
    // A new folder in Dir1 has File1 read it already (Dir1_Change); the same folder again does not.
    m_file1JustRead = false;
    m_showingRunFolder = true;
    if (Dir1->setPath(folder) && !m_file1JustRead) File1->setPath(Dir1->path());
    m_showingRunFolder = false;
    m_file1JustRead = false;
    // Read anew, File1 shows none of the pass's selection; it takes the pass's rows again.
    if (m_runShown.held) {
        m_runShown.file1Row = -1;
        takePassRows();
    }
}
