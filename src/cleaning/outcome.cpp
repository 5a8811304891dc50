// What a cleaning run could not do: archives that needed cleaning and were not cleaned,
// log lines that could not be written. Said on standard error in unattended mode, counted
// for the summary and the exit status, and shown in SSPanel2 at the run's end.
#include "shell/form1.h"

#include <algorithm>
#include <unistd.h>

#include "browser/filelist.h"
#include "components/files.h"
#include "components/resultcodes.h"
#include "components/widgets/sspanel.h"
#include "shell/console.h"
#include "state/shared.h"

QString Form1::notCleanedReason(short code)
{
    // The component keeps the one table of reasons, so a new code cannot go unreported.
    return QString::fromLatin1(zipcode::notCleanedReason(code));
}

void Form1::startRunOutcome()
{
    m_notCleaned.clear();
    m_membersDeleted = 0;
    m_logWriteFailed = false;
    m_treeGuard = TreeGuard(state::cleanRoot);
}

void Form1::noteDeleteResult(const QString& archivePath, short code, int members)
{
    if (code == zipcode::kSuccess) {
        m_membersDeleted += members;
        return;
    }
    noteNotCleaned(archivePath, code);
}

void Form1::noteNotCleaned(const QString& archivePath, short code)
{
    QString reason = notCleanedReason(code);
    if (reason.isEmpty()) return;
    // The rewrite needs a new file beside the archive: a folder that takes none is the reason.
    const QString folder = archivePath.left(std::max<qsizetype>(archivePath.lastIndexOf(QLatin1Char('/')), 1));
    if (code == zipcode::kWriteFailed && ::access(files::encodeName(folder).constData(), W_OK) != 0)
        reason = QStringLiteral("read-only folder");
    noteNotCleaned(archivePath, reason);
}

void Form1::noteNotCleaned(const QString& archivePath, const QString& reason)
{
    if (m_notCleaned.contains(archivePath)) return;
    m_notCleaned.append(archivePath);
    if (!isInteractive()) console::err(QStringLiteral("not cleaned (%1): %2").arg(reason, archivePath));
}

void Form1::noteLogWriteFailed(const QString& line)
{
    m_logWriteFailed = true;
    console::err(QStringLiteral("cannot write to %1 (%2): %3").arg(errorLog.fileName(), errorLog.errorString(), line));
}

void Form1::noteRunStopped()
{
    if (m_runStopped || isInteractive()) return;
    m_runStopped = true;
    console::err(QStringLiteral("the run was stopped before its end"));
    setExitStatus(kStatusStopped);
}

void Form1::dropArchivesNotToClean()
{
    QList<int> dropped;
    for (int row = 0; row < File1->listCount(); ++row) {
        const QString path = files::joinFolder(File1->path(), File1->entry(row));
        const TreeGuard::Verdict verdict = m_treeGuard.admit(path);
        if (verdict == TreeGuard::Verdict::Clean) continue;
        if (verdict == TreeGuard::Verdict::OutsideTree) noteNotCleaned(path, QStringLiteral("link out of the tree"));
        dropped.prepend(row);
    }
    for (const int row : dropped) File1->removeEntry(row);
}
