// The cleaning pass of one folder as the window shows it: the archive in hand selected
// in File1 and captioned, its members in List1 with the one being compared highlighted,
// the members that go taken out of the list, and the count of archives processed.
#include "shell/form1.h"

#include <QLabel>

#include <utility>

#include "browser/dirlist.h"
#include "browser/filelist.h"
#include "browser/memberlist.h"
#include "components/files.h"
#include "components/widgets/sspanel.h"
#include "shell/console.h"
#include "shell/outside.h"
#include "state/shared.h"
#include "state/texts.h"

void Form1::cleanFolder()
{
    beginStepsRun();
    const QString folder = Dir1->path();
    m_run->cleanFolder(folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/'));
}

void Form1::purgeListMissing() { warnNoPurgeList(); }

void Form1::showProgress(bool now)
{
    // The terminal is asked for only as often as the line may change.
    if (!now && m_lastProgress.isValid() && m_lastProgress.elapsed() < kProgressMs) return;
    m_lastProgress.start();
    if (isInteractive() || !console::progressWanted()) return;
    console::progress(QStringLiteral("%1 archive(s), %2 member(s) deleted, %3 s: %4")
                          .arg(m_run->zipsProcessed().value())
                          .arg(m_run->membersDeleted())
                          .arg(m_runClock.isValid() ? m_runClock.elapsed() / 1000 : 0)
                          .arg(files::shown(m_progressFolder)));
}

void Form1::passStarted(const QString& folder, const QStringList& archives)
{
    m_progressFolder = folder;
    showProgress(!m_lastProgress.isValid());
    state::curDir = files::curDirOf(folder);
    m_passFolder = files::curDirOf(folder);
    m_runShown.endPass();
    m_runShown.held = true;
    m_passArchives = archives;
    List1->hold();
    takePassRows();
}

void Form1::takePassRows()
{
    // File1 shows the pass's archives row for row when it shows this folder: the archives
    // the run does not take here go from the list as they go from the run.
    m_file1ShowsPass = files::curDirOf(File1->path()) == m_passFolder;
    if (!m_file1ShowsPass) return;
    // An archive of the pass that File1 no longer lists (renamed ".bad" before File1 read
    // the folder) is passed over: only what the pass does not take goes from the list.
    qsizetype taken = 0;
    bool allListed = true;
    for (int row = 0; row < File1->listCount();) {
        const qsizetype at = m_passArchives.indexOf(File1->entry(row), taken);
        if (at < 0) {
            File1->removeEntry(row);
            continue;
        }
        allListed = allListed && at == taken;
        taken = at + 1;
        ++row;
    }
    m_file1ShowsPass = allListed && taken == m_passArchives.size() && File1->listCount() == m_passArchives.size();
}

namespace {
// Whether row of File1 is still the pass's archive name (the user may have opened another folder).
bool showsArchive(const FileList& list, const QString& passFolder, int row, const QString& name)
{
    return files::curDirOf(list.path()) == passFolder && row < list.listCount() && list.entry(row) == name;
}
} // namespace

void Form1::archiveInHand(int index, const QString& name, const QString& path)
{
    state::curZip = path;
    m_runShown.inHand = index;
    m_runShown.inHandName = name;
    m_runShown.captionDue = true;
    // The title too is shown at frames: each one costs the desktop a round through the
    // window manager, as dear as the rest of an archive that needs nothing.
    m_runShown.title = QStringLiteral("Cleaning ") + files::shown(name);
}

void Form1::showRunFrame()
{
    showRunFolder();
    showPassFrame();
}

void Form1::showPassFrame()
{
    RunShown& shown = m_runShown;
    if (shown.held) {
        // File1: the archive in hand selected; the one done before it no longer.
        const bool file1Pass = m_file1ShowsPass && files::curDirOf(File1->path()) == m_passFolder;
        const int want = file1Pass && shown.inHand >= 0 && showsArchive(*File1, m_passFolder, shown.inHand, shown.inHandName)
                             ? shown.inHand
                             : -1;
        if (want != shown.file1Row) {
            if (file1Pass && shown.file1Row >= 0 && shown.file1Row < File1->listCount())
                File1->setEntrySelected(shown.file1Row, false);
            if (want >= 0) File1->setEntrySelected(want, true);
            shown.file1Row = want;
        }
    }
    // The caption, the count and the progress carry over from one pass to the next until
    // a frame shows them.
    if (shown.captionDue) {
        SSPanel1->setCaption(files::shown(shown.inHandName));
        shown.captionDue = false;
    }
    if (!shown.title.isEmpty()) setWindowTitle(std::exchange(shown.title, QString()));
    if (shown.counterDue) {
        Label2->setText(QLatin1Char(' ') + QString::number(state::zipsProcessed.value()) + QStringLiteral(" zip(s) processed"));
        shown.counterDue = false;
    }
    if (shown.progress >= 0) {
        const short progress = std::exchange(shown.progress, short(-1));
        const bool held = std::exchange(shown.held, false);
        XceedZip1_Status(progress);
        shown.held = held;
    }
    List1->showHeld();
}

void Form1::memberExamined(int row)
{
    // The member in hand is highlighted when a screen frame is due: a highlight that no
    // frame shows costs without showing anything. The frame's paint happens in the yield.
    const bool shown = runFrameDue() && row < List1->listCount();
    if (shown) {
        showRunFrame();
        List1->setEntrySelected(row, true);
    }
    runYield(true);
    if (shown && row < List1->listCount()) List1->setEntrySelected(row, false);
}

void Form1::membersGoing(const QList<int>& rows)
{
    // Outside a pass's frames the bar flashes full while the rows go; within a pass no
    // frame falls between, so only the rows go.
    if (!m_runShown.held) SSPanel2->setFloodPercent(100);
    for (auto row = rows.crbegin(); row != rows.crend(); ++row)
        if (*row < List1->listCount()) List1->removeEntry(*row);
    if (!m_runShown.held) SSPanel2->setFloodPercent(0);
}

void Form1::archiveDone(int index, bool counted)
{
    if (!counted) return;
    showProgress(false);
    if (m_runShown.inHand == index) m_runShown.inHand = -1;
    m_runShown.counterDue = true;
}

void Form1::passEnded()
{
    // A pass on its own shows its last state as it ends; within a walk the next frame
    // shows it, whichever folder it falls in.
    if (!m_inWalk) showPassFrame();
    m_runShown.endPass();
    m_passFolder.clear();
    m_passArchives.clear();
    m_file1ShowsPass = false;
    List1->clearEntries();
    if (!m_inWalk) List1->release();
}
