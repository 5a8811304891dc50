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
        endReport();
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
    endReport();
}

void Form1::endReport()
{
    if (!m_report || !m_report->isOpen()) return;
    // A run refused before it began counted nothing.
    report::Totals totals = m_run->wasBegun() && runRefusal.isEmpty() ? m_run->reportTotals() : report::Totals();
    totals.status = exitStatus();
    m_report->end(totals);
    // The status keeps its meaning for the tree; standard error says the report is short.
    if (m_report->failed()) console::err(QStringLiteral("the report could not be written whole"));
}
