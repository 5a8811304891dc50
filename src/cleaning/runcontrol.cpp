// The Clean all / Abort button: the start of a cleaning run, its end, and the abort that
// a second click makes while the run is still under way.
#include "shell/form1.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <ctime>

#include "browser/dirlist.h"
#include "browser/drivelist.h"
#include "browser/filelist.h"
#include "components/files.h"
#include "components/widgets/aniicon.h"
#include "components/widgets/sspanel.h"
#include "components/xceedzip.h"
#include "purge/purgefile.h"
#include "shell/outside.h"
#include "state/shared.h"
#include "state/texts.h"

void Form1::Command2_Click()
{
    if (state::isCleaning) {
        abortRun();
        return;
    }

    runRefusal.clear();
    state::abortRequested = false;
    XceedZip1->abortFlag = false;
    state::isCleaning = true;

    DiskInfo1->setDrive(Drive1->drive());
    if (!DiskInfo::isWritableKind(DiskInfo1->driveKind())) {
        SSPanel2->setFloodType(0);
        SSPanel2->setCaption(QStringLiteral("Read-only drive"));
        refuseRun(QStringLiteral("Read-only drive"));
        return;
    }

    if (!isInteractive()) {
        Drive1->setDrive(commandLine());
        // Cleaning some other folder than the one named would be worse than cleaning none.
        if (!Dir1->setPath(commandLine())) {
            refuseRun(QStringLiteral("No such folder: ") + commandLine());
            return;
        }
    }

    const QString root = Dir1->path();
    state::cleanRoot = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    if (!loadPurgeList()) return;

    showRunStarted();
    const QString savedFolder = Dir1->path();
    state::badZipCount.reset();
    state::doubleZipCount.reset();
    startRunOutcome();
    if (!openErrorLog()) return;

    ::clock_gettime(CLOCK_REALTIME, &m_runStart);
    walkFolder(state::cleanRoot);
    XceedZip1->waitForBackground();
    Dir1->setPath(savedFolder);
    endCleaningRun();
}

void Form1::abortRun()
{
    // This click arrived inside one of the run's yields; the run itself notices at its
    // next checkpoint and unwinds.
    state::isCleaning = false;
    state::abortRequested = true;
    XceedZip1->abortFlag = true;
    // Every archive counted as processed is written before the run ends.
    XceedZip1->waitForBackground();
    endCleaningRun();
}

void Form1::refuseRun(const QString& reason)
{
    state::isCleaning = false;
    runRefusal = reason;
    if (!isInteractive()) setExitStatus(kStatusRefused);
}

bool Form1::loadPurgeList()
{
    // An interactive run without its purge list is refused once, not once per folder;
    // an unattended one goes on and still checks, renames and repairs.
    const QString purgePath = files::inProgramFolder(texts::kPurgeList);
    bool purgeRead = false;
    const QStringList lines = files::plainFileExists(purgePath) ? purgefile::readLines(purgePath, &purgeRead)
                                                                 : QStringList();
    if (isInteractive() && !purgeRead) {
        warnNoPurgeList();
        refuseRun(texts::kNoPurgeList);
        return false;
    }
    state::purgeEntries.clear();
    // Lines after the last slot are not used.
    const int used = int(std::min<qsizetype>(lines.size(), state::SlotTable::kLastSlot));
    for (int n = 1; n <= used; ++n) {
        state::purgeEntries.set(n, lines.at(n - 1));
        yield();
    }
    return true;
}

void Form1::showRunStarted()
{
    AniIcon1->show();
    Command2->setText(QStringLiteral("&Abort"));
    state::zipsProcessed.reset();
    Label2->clear();
    SSPanel2->setFloodType(0);
    SSPanel2->setCaption(QString());
    SSPanel2->setFloodType(1);
    // An abort handled while the list was loading does not stop this start.
    state::isCleaning = true;
    state::abortRequested = false;
    setPointerBusy(true);
    Command1->setEnabled(false);
}

bool Form1::openErrorLog()
{
    errorLog.close();
    errorLog.setFileName(files::inProgramFolder(texts::kErrorLog));
    if (errorLog.open(QIODevice::WriteOnly | QIODevice::Truncate)) return true;
    refuseRun(QStringLiteral("Cannot create ") + errorLog.fileName());
    endCleaningRun();
    if (isInteractive())
        outside::messageBox(this, QStringLiteral("The error log ") + errorLog.fileName()
                                      + QStringLiteral(" cannot be created; nothing was cleaned"),
                            texts::kPrunevaError, outside::Icon::Exclamation);
    return false;
}

void Form1::endCleaningRun()
{
    setUpdatesEnabled(true);
    AniIcon1->hide();
    setPointerBusy(false);
    Command1->setEnabled(true);
    SSPanel1->setCaption(QString());
    SSPanel2->setCaption(QString());
    state::isCleaning = false;
    setWindowTitle(QStringLiteral("Pruneva"));
    File1->refresh();
    Command2->setText(QStringLiteral("&Clean all"));
    SSPanel2->setFloodPercent(0);
    listSelectedArchive();
    // The run's one word on what it left undone; the archives themselves are named on
    // standard error in unattended mode.
    if (notCleanedCount() != 0)
        SSPanel2->setCaption(QString::number(notCleanedCount()) + QStringLiteral(" zip(s) not cleaned"));
    yield();
    errorLog.close();
    // The log's own name: on this file system "errors.txt" would be another file.
    if (isInteractive() && (state::badZipCount.value() != 0 || state::doubleZipCount.value() != 0))
        outside::openFile(files::inProgramFolder(texts::kErrorLog));
}
