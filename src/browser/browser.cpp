// The handlers of the browser's lists and of the zip component's events: a new drive
// moves the folder list, a new folder moves the archive list and lists its first
// archive, a clicked archive is recorded and listed.
#include "shell/form1.h"

#include <algorithm>

#include "browser/dirlist.h"
#include "browser/drivelist.h"
#include "browser/filelist.h"
#include "browser/memberlist.h"
#include "components/files.h"
#include "components/widgets/sspanel.h"
#include "state/shared.h"

namespace {
constexpr int kProgressBar = 1;
} // namespace

void Form1::Drive1_Change()
{
    // The volume opens at the folder last shown on it, as a drive opens at its current
    // folder; the volume the folder list is on already keeps its folder.
    const QString root = Drive1->drive();
    if (DriveList::volumeOf(Dir1->path()) == root) return;
    const QString folder = Drive1->currentFolder();
    if (Dir1->setPath(folder)) return;
    if (folder != root && Dir1->setPath(root)) return;
    // The volume cannot be read: the lists stay on their folder, and so does the drive list.
    Dir1_OpenFailed(root);
    Drive1->followFolder(Dir1->path());
}

void Form1::Dir1_Change()
{
    // The drive list always shows the volume of the folder shown (Dir1 can walk across
    // volumes); this raises no Change of Drive1.
    Drive1->followFolder(Dir1->path());
    // A folder that did open puts an end to the report of one that did not.
    if (!m_openFailedText.isEmpty() && SSPanel2->caption() == m_openFailedText) SSPanel2->setCaption({});
    m_openFailedText.clear();

    if (!m_showingRunFolder) List1->clearEntries();
    if (!File1->setPath(Dir1->path())) {
        // The folder went away between the two reads: it has no archives to show.
        File1->clearEntries();
        return;
    }
    m_file1JustRead = true;
    // The run lists every archive of its folder itself, the one in hand shown in List1.
    if (m_showingRunFolder) return;
    if (File1->listCount() > 0) {
        File1->setListIndex(0);
        listSelectedArchive();
    }
}

void Form1::File1_Click()
{
    if (state::isCleaning) return;
    // Slots above the table's last one are not stored; the search still runs to the end.
    for (int i = 0; i < File1->listCount(); ++i) {
        if (!File1->isEntrySelected(i)) continue;
        state::selectedZips.set(i, File1->entry(i));
        SSPanel1->setCaption(files::shown(File1->entry(i)));
    }
    listSelectedArchive();
}

void Form1::File1_MouseUp()
{
    if (state::isCleaning) return;
    const QString index = QString::number(File1->listIndex());
    const int last = std::min(File1->listCount(), state::SlotTable::kLastSlot + 1);
    for (int i = 0; i < last; ++i) state::selectedZips.set(i, index);
}

void Form1::XceedZip1_Listing(const QString& FileName)
{
    // A run's listing reaches List1 whole at its end.
    if (m_runShown.listing) return;
    List1->addSorted(FileName.toLower());
}

void Form1::XceedZip1_Status(short Completion)
{
    // During a pass the progress is shown at the next screen frame.
    if (m_runShown.held) {
        m_runShown.progress = Completion;
        return;
    }
    SSPanel2->setFloodType(kProgressBar);
    // Frequent progress events must not redraw the bar for nothing.
    if (SSPanel2->floodPercent() != Completion) SSPanel2->setFloodPercent(Completion);
}

void Form1::Dir1_OpenFailed(const QString& folder)
{
    m_openFailedText = QStringLiteral("Cannot open ") + folder;
    SSPanel2->setCaption(m_openFailedText);
}
