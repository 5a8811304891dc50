// Unattended mode: started with a folder, the program cleans that tree without asking
// anything and ends, with an exit status and a summary as a command-line tool gives.
#include "shell/form1.h"

#include "shell/console.h"

void Form1::unattendedStart()
{
    show();
    yield();
    Command2_Click();
    finishUnattended();
    Form_Unload();
}

void Form1::finishUnattended()
{
    if (m_unattendedFinished) return;
    m_unattendedFinished = true;
    console::endProgress();
    if (!runRefusal.isEmpty()) {
        // The reason may hold the folder's name.
        console::err(console::escaped(runRefusal));
        if (exitStatus() == 0) setExitStatus(kStatusRefused);
        return;
    }
    // Whatever stopped it, a run says so and still sums up what it did; one stopped before
    // it began did nothing.
    if (m_run->isStopped() || m_stoppedBeforeRun) {
        console::err(QStringLiteral("the run was stopped before its end"));
        setExitStatus(kStatusStopped);
    } else {
        setExitStatus(m_run->exitStatus());
    }
    console::out(m_run->summary());
}
