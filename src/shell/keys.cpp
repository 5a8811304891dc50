// The keyboard commands of the main window: Up and Down list the selected archive
// again, Delete deletes one member, Escape stops a run, F1 opens the help file.
#include "shell/form1.h"

#include "browser/dirlist.h"
#include "browser/filelist.h"
#include "browser/memberlist.h"
#include "components/files.h"
#include "components/resultcodes.h"
#include "components/xceedzip.h"
#include "shell/outside.h"
#include "state/shared.h"
#include "state/texts.h"

namespace {

// The delete command: the topmost selected member of List1 leaves the selected archive.
void deleteTopmostMember(Form1& form)
{
    form.setPointerBusy(true);
    int archiveRow = -1;
    for (int i = 0; i < form.File1->listCount(); ++i) {
        if (form.File1->isEntrySelected(i)) {
            archiveRow = i;
            break;
        }
    }
    if (archiveRow < 0) {
        form.setPointerBusy(false);
        return;
    }
    const QString archive = form.File1->entry(archiveRow);
    state::curDir = files::curDirOf(form.Dir1->path());
    for (int i = 0; i < form.File1->listCount(); ++i) files::setNormal(state::curDir + QLatin1Char('/') + form.File1->entry(i));

    const int memberRow = form.List1->firstSelected();
    if (memberRow >= 0) {
        XceedZip& zip = *form.XceedZip1;
        zip.pathOption = false;
        zip.fileSpec = form.List1->entry(memberRow);
        zip.archivePath = state::curDir + QLatin1Char('/') + archive;
        const short code = zip.Delete();
        if (zipcode::isDamaged(code)) {
            form.setPointerBusy(false);
            outside::messageBox(&form, texts::kCrcErrorInDelete + files::shown(state::curDir + QLatin1Char('/') + archive),
                                texts::kPrunevaError, outside::Icon::Exclamation);
            return;
        }
        form.List1->removeEntry(memberRow);
    }
    form.setPointerBusy(false);
}

} // namespace

void Form1::Form_KeyDown(int keyCode, int /*shift*/)
{
    if ((keyCode == Qt::Key_Up || keyCode == Qt::Key_Down) && !state::isCleaning) {
        listSelectedArchive();
        return;
    }
    if (keyCode == Qt::Key_Delete) {
        // During a run List1 holds the members under examination; deleting one would
        // pull the list from under the run.
        if (!state::isCleaning) deleteTopmostMember(*this);
        return;
    }
    if (keyCode == Qt::Key_Escape) {
        // Outside a run Escape does nothing: faking a running state would leave the window stuck.
        if (state::isCleaning) stopRun(StopCause::Escape);
        return;
    }
    if (keyCode == Qt::Key_F1) contents_Click();
}
