// The Clean all / Abort button: the start of a cleaning run, its end, and the one way a
// run is stopped before its end (Abort, Escape, Exit, the close box, a signal).
#include "shell/form1.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QPushButton>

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

namespace {
// The purge list as the slots hold it, from slot 1 up to the first empty one.
QStringList purgeSlots()
{
    QStringList lines;
    for (int slot = 1; slot <= state::SlotTable::kLastSlot; ++slot) {
        QString entry = state::purgeEntries.at(slot);
        if (entry.isEmpty()) break;
        lines.append(std::move(entry));
    }
    return lines;
}
} // namespace

void Form1::Command2_Click()
{
    if (state::isCleaning) {
        stopRun(StopCause::Abort);
        return;
    }

    runRefusal.clear();
    state::abortRequested = false;
    XceedZip1->abortFlag = false;
    state::isCleaning = true;

    // The window's run cleans below the folder of Drive1's volume; an unattended run the
    // folder it was given, wherever it was started (a folder that is not there is refused
    // as such below).
    const bool checkDrive = isInteractive() || files::isFolder(commandLine());
    DiskInfo1->setDrive(isInteractive() ? Drive1->drive() : commandLine());
    if (checkDrive && !DiskInfo::isWritableKind(DiskInfo1->driveKind())) {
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
    // The run takes its tree and its patterns now, as values.
    m_run->begin(state::cleanRoot, purgeSlots(), runSettings());
    m_runClock.start();
    if (!openErrorLog()) return;

    walkFolder(state::cleanRoot);
    m_run->waitForRewrites();
    m_run->finish();
    // Back where the user was; an unattended run's window closes now, unseen.
    if (isInteractive()) Dir1->setPath(savedFolder);
    endCleaningRun();
}

CleaningRun::Settings Form1::runSettings() const
{
    CleaningRun::Settings settings;
    settings.changes = true;
    settings.interactive = isInteractive();
    settings.verify = m_verifyData && !isInteractive();
    settings.purgeListPath = files::inProgramFolder(texts::kPurgeList);
    settings.report = isInteractive() ? nullptr : m_report;
    return settings;
}

void Form1::beginStepsRun()
{
    if (m_run->isRunning()) return;
    const QString root = state::cleanRoot.isEmpty() ? Dir1->path() : state::cleanRoot;
    m_run->begin(root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/'), purgeSlots(), runSettings());
    m_run->setCounts(state::zipsProcessed.value(), state::badZipCount.value(), state::doubleZipCount.value());
}

void Form1::stopRun(StopCause cause)
{
    const bool endsProgram = cause == StopCause::Exit || cause == StopCause::CloseBox || cause == StopCause::Signal;
    // A second Exit, close or signal while the first waits for the rewrites: at once. A
    // rewrite cut short leaves a hidden file that the next run in its folder removes.
    if (endsProgram && m_ending) {
        endProgram()(m_run->isRunning() ? kStatusStopped : m_exitStatus);
        return;
    }
    const bool running = m_run->isRunning() && !m_run->isStopped();
    if (running || state::isCleaning) {
        if (m_run->isRunning()) m_run->stop(cause);
        state::isCleaning = false;
        XceedZip1->abortFlag = true;
    }
    if (cause == StopCause::Abort) {
        // This click arrived inside one of the run's yields; the run itself notices at
        // its next checkpoint and unwinds.
        state::abortRequested = true;
        // Every archive counted as processed is written before the run ends.
        m_run->waitForRewrites();
        endCleaningRun();
        return;
    }
    if (!endsProgram) return;
    m_ending = true;
    m_stoppedBeforeRun = !m_run->wasBegun();
    // Every rewrite under way is put in place or removed before the program ends.
    waitForRewritesLive();
    if (!isInteractive()) finishUnattended();
    Form_Unload();
}

void Form1::waitForRewritesLive()
{
    // Their results arrive through the event loop, where a second Exit or signal is seen too.
    while (XceedZip1->backgroundCount() > 0) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        m_run->collectRewrites();
    }
}

void Form1::refuseRun(const QString& reason)
{
    state::isCleaning = false;
    runRefusal = reason;
    if (!isInteractive()) setExitStatus(kStatusRefused);
}

bool Form1::loadPurgeList()
{
    // A run without its purge list is refused once, not once per folder. Unattended, the
    // refusal is the run's status and names the file: a script whose list was lost must
    // not hear that all went well, nor see its archives renamed and repaired meanwhile.
    const QString purgePath = files::inProgramFolder(texts::kPurgeList);
    const bool purgeExists = files::plainFileExists(purgePath);
    bool purgeRead = false;
    const QStringList lines = purgeExists ? purgefile::readLines(purgePath, &purgeRead) : QStringList();
    if (!purgeRead) {
        if (isInteractive()) {
            warnNoPurgeList();
            refuseRun(texts::kNoPurgeList);
        } else {
            refuseRun((purgeExists ? texts::kPurgeListUnreadable : texts::kNoPurgeListAt) + purgePath);
        }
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
    if (m_run->openLog(files::inProgramFolder(texts::kErrorLog))) return true;
    m_run->finish();
    refuseRun(QStringLiteral("Cannot create ") + errorLog().fileName());
    endCleaningRun();
    if (isInteractive())
        outside::messageBox(this, QStringLiteral("The error log ") + errorLog().fileName()
                                      + QStringLiteral(" cannot be created; nothing was cleaned"),
                            texts::kPrunevaError, outside::Icon::Exclamation);
    return false;
}

void Form1::endCleaningRun()
{
    AniIcon1->hide();
    setPointerBusy(false);
    Command1->setEnabled(true);
    SSPanel1->setCaption(QString());
    SSPanel2->setCaption(QString());
    state::isCleaning = false;
    m_runShown.title.clear();
    setWindowTitle(QStringLiteral("Pruneva"));
    Command2->setText(QStringLiteral("&Clean all"));
    SSPanel2->setFloodPercent(0);
    // The lists show the tree as the run left it; an unattended run's window closes now,
    // and reading the last folder again only kept its summary waiting.
    if (isInteractive()) {
        File1->refresh();
        listSelectedArchive();
    }
    // The run's one word on what it left undone; the archives themselves are named in the
    // log (on standard error in unattended mode).
    if (notCleanedCount() != 0)
        SSPanel2->setCaption(QString::number(notCleanedCount()) + QStringLiteral(" zip(s) not cleaned"));
    if (isInteractive()) yield();
    errorLog().close();
    // The log's own name: on this file system "errors.txt" would be another file.
    if (isInteractive() && (state::badZipCount.value() != 0 || state::doubleZipCount.value() != 0 || notCleanedCount() != 0))
        outside::openFile(files::inProgramFolder(texts::kErrorLog));
}
