// The cleaning pass of one folder: every archive of File1 is checked, and every member
// that a purge pattern matches is deleted from it.
#include "shell/form1.h"

#include <QLabel>
#include <algorithm>

#include "browser/dirlist.h"
#include "browser/filelist.h"
#include "browser/memberlist.h"
#include "components/files.h"
#include "components/resultcodes.h"
#include "components/widgets/sspanel.h"
#include "components/xceedzip.h"
#include "state/shared.h"
#include "state/texts.h"

namespace {
// How many archives' listings are read ahead of the one in hand.
constexpr int kListingsAhead = 8;
} // namespace

void Form1::deleteFinished(const QString& archive, short code, int members)
{
    noteDeleteResult(archive, code, members);
    if (!zipcode::isDamaged(code)) return;
    // The archive could not be rewritten because it is damaged: it is marked as such,
    // without a log line. The archive in hand meanwhile stays the current one.
    const QString inHand = m_curZipPath;
    const QString inHandShown = state::curZip;
    m_curZipPath = archive;
    state::curZip = m_curZipPath;
    markBadZip();
    m_curZipPath = inHand;
    state::curZip = inHandShown;
}

void Form1::prefetchListingsFrom(int first, int archives)
{
    QStringList ahead;
    for (int k = first; k < std::min(archives, first + kListingsAhead); ++k)
        if (!File1->entry(k).isEmpty()) ahead.append(state::curDir + QLatin1Char('/') + File1->entry(k));
    XceedZip1->prefetchListings(ahead);
}

Form1::ScanEnd Form1::scanMembers(PurgeMatches& found)
{
    for (int pos = 0; pos < List1->listCount(); ++pos) {
        // The member in hand is highlighted when a screen frame is due: a highlight that
        // no frame shows costs without showing anything.
        // The frame's paint happens in the yield below.
        const bool shown = runFrameDue();
        if (shown) List1->setEntrySelected(pos, true);
        const int match = m_purgePatterns.firstMatch(List1->entry(pos).toLower());
        if (match >= 0) found.add(pos, match, m_purgePatterns);
        runYield();
        if (shown) List1->setEntrySelected(pos, false);
        if (!state::isCleaning) return ScanEnd::Aborted;
    }
    return ScanEnd::AllDone;
}

void Form1::deleteMatches(const QString& name, const PurgeMatches& found)
{
    if (found.isEmpty() && !m_repairPending) return;
    SSPanel2->setFloodPercent(100);
    XceedZip1->pathOption = false;
    XceedZip1->fileSpec = found.isEmpty() ? QString() : found.patterns.join(QLatin1Char('\r')) + QLatin1Char('\r');
    if (m_repairPending) XceedZip1->keepOnce = texts::kDescription;
    m_repairPending = false;
    const QString archive = state::curDir + QLatin1Char('/') + name;
    XceedZip1->archivePath = archive;
    // The rewrite runs beside the scan of the next archives; what it finds is handled
    // when it arrives, and the run waits for it before it ends.
    const int members = int(found.rows.size());
    XceedZip1->DeleteInBackground([this, archive, members](short code) { deleteFinished(archive, code, members); });
    for (auto row = found.rows.crbegin(); row != found.rows.crend(); ++row) List1->removeEntry(*row);
    SSPanel2->setFloodPercent(0);
}

void Form1::cleanFolder()
{
    if (isInteractive() && !files::plainFileExists(files::inProgramFolder(texts::kPurgeList))) {
        warnNoPurgeList();
        return;
    }
    state::curDir = files::curDirOf(Dir1->path());
    m_passDriveKind = DiskInfo::kUnknown;
    m_purgePatterns.sync();

    // Archives that enter or leave File1 meanwhile do not move the end of the pass.
    const int archives = File1->listCount();
    for (int i = 0; i < archives; ++i) {
        // The next archives' listings are read on worker threads while this one is scanned.
        prefetchListingsFrom(i, archives);
        const QString name = File1->entry(i);
        if (!name.isEmpty()) {
            File1->setEntrySelected(i, true);
            SSPanel1->setCaption(files::shown(name));
            setWindowTitle(QStringLiteral("Cleaning ") + files::shown(name));
            checkArchive(name);
            // The patterns that matched are deleted together in one rewrite of the archive
            // when the scan ends (or stops), instead of one rewrite per matching member: the
            // same members go, and a run over thousands of archives does not rewrite each
            // one again and again.
            PurgeMatches found;
            const ScanEnd end = scanMembers(found);
            deleteMatches(name, found);
            if (end == ScanEnd::Aborted || !state::isCleaning) break;
            File1->setEntrySelected(i, false);
        }
        runYield();
        XceedZip1->collectFinished();
        state::zipsProcessed.increment();
        Label2->setText(QLatin1Char(' ') + QString::number(state::zipsProcessed.value())
                        + QStringLiteral(" zip(s) processed"));
    }
    XceedZip1->dropPrefetched();
    List1->clearEntries();
}
