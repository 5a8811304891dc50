// The listing and check of the archive selected in File1: its members go into List1,
// and an archive the zip component finds damaged is announced and given ".bad".
#include "shell/form1.h"

#include <QFile>

#include "browser/dirlist.h"
#include "browser/filelist.h"
#include "browser/memberlist.h"
#include "components/files.h"
#include "components/resultcodes.h"
#include "shell/outside.h"
#include "state/shared.h"
#include "state/texts.h"

namespace {
const QString kArchivePattern = QStringLiteral("*.zip");
const QString kErrorLine = QStringLiteral("         --> Error! <--");
} // namespace

void Form1::listSelectedArchive()
{
    state::curDir = files::curDirOf(Dir1->path());
    // A folder without archives (or one that cannot be read any more) changes nothing.
    if (files::firstPlainFile(state::curDir + QLatin1Char('/'), kArchivePattern).isEmpty()) return;

    setPointerBusy(true);

    // From here on nothing throws: each step that fails leaves its effect out and the next
    // one runs, which is how a failed rename leaves the archive its name.
    List1->clearEntries();

    int counter = 1;
    for (int i = 0; i < File1->listCount(); ++i) {
        if (!File1->isEntrySelected(i)) continue;
        state::selectedZips.set(counter, File1->entry(i));
        ++counter;
    }

    // The file is reached by its real path; on a case-sensitive file system a lower-cased
    // path names another file or none.
    const QString archive = files::joinFolder(Dir1->path(), state::selectedZips.at(1));
    state::curZip = archive;

    const short code = listInto(archive);

    if (zipcode::isDamaged(code)) {
        // curZip keeps the real letter case: lower-cased it would name another file or none
        // on this file system, for the message and for the viewer that reads it next.
        // During a run the folder's pass checks this archive right after this listing and
        // logs, counts and renames it; renamed here, it would be missing from the run's log
        // and counts.
        if (!state::isCleaning) meetDamagedArchive(archive, {isInteractive() ? texts::kPrunevaError : QString(), true});
        else File1->refresh();
        setPointerBusy(false);
        return;
    }

    if (code != zipcode::kSuccess) List1->addSorted(kErrorLine);
    setPointerBusy(false);
}
