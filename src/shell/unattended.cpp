// Unattended mode: started with a folder, the program cleans that tree without asking
// anything and ends, with an exit status and a summary as a command-line tool gives.
#include "shell/form1.h"

#include "components/xceedzip.h"
#include "shell/console.h"
#include "state/shared.h"

void Form1::unattendedStart()
{
    show();
    yield();
    Command2_Click();
    if (!runRefusal.isEmpty()) {
        console::err(runRefusal);
        if (exitStatus() == 0) setExitStatus(kStatusRefused);
    } else {
        // Abort and Escape both leave the component's abort flag set until the next run.
        if (XceedZip1->abortFlag) noteRunStopped();
        else if (notCleanedCount() != 0 || logWriteFailed()) setExitStatus(kStatusNotAllCleaned);
        console::out(QStringLiteral("%1 archive(s) processed, %2 damaged, %3 double, %4 member(s) deleted, %5 not cleaned")
                         .arg(state::zipsProcessed.value())
                         .arg(state::badZipCount.value())
                         .arg(state::doubleZipCount.value())
                         .arg(membersDeleted())
                         .arg(notCleanedCount()));
    }
    Form_Unload();
}
