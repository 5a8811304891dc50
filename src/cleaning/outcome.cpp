// What a cleaning run could not do, as the program says it: on standard error in
// unattended mode, in Errors.txt and SSPanel2 in the window; and the counters it shows.
#include "shell/form1.h"

#include "components/files.h"
#include "shell/console.h"
#include "state/shared.h"
#include "state/texts.h"

QFile& Form1::errorLog() { return m_run->log(); }

int Form1::notCleanedCount() const { return m_run->notCleanedCount(); }

int Form1::membersDeleted() const { return m_run->membersDeleted(); }

bool Form1::logWriteFailed() const { return m_run->logWriteFailed(); }

void Form1::notCleaned(const QString& path, const QString& reason)
{
    if (!isInteractive()) {
        console::err(QStringLiteral("not cleaned (%1): %2").arg(reason, console::escaped(path)));
        return;
    }
    // The window has no standard error a person reads: the log names what was left undone.
    m_run->writeLogLine(texts::notCleanedLine(reason) + path);
}

void Form1::notVerified(const QString& path, const QString& reasons)
{
    if (!isInteractive()) console::err(QStringLiteral("not verified (%1): %2").arg(reasons, console::escaped(path)));
}

void Form1::logWriteFailed(const QString& line, const QString& why)
{
    console::err(QStringLiteral("cannot write to %1 (%2): %3").arg(console::escaped(errorLog().fileName()), why, line));
}

void Form1::countersChanged()
{
    state::zipsProcessed.set(m_run->zipsProcessed().value());
    state::badZipCount.set(m_run->badZips().value());
    state::doubleZipCount.set(m_run->doubleZips().value());
}
