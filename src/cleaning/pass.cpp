// The cleaning pass of one folder: every archive of File1 is checked, and every member
// that a purge pattern matches is deleted from it.
#include "shell/form1.h"

#include <QElapsedTimer>
#include <QHash>
#include <QLabel>
#include <climits>

#include "browser/dirlist.h"
#include "browser/filelist.h"
#include "browser/memberlist.h"
#include "components/files.h"
#include "components/resultcodes.h"
#include "components/widgets/sspanel.h"
#include "components/wildcard.h"
#include "components/xceedzip.h"
#include "purge/purgefile.h"
#include "shell/outside.h"
#include "state/shared.h"

namespace {
// The run's purge patterns, lower-cased once. A pattern made of plain characters only
// matches exactly its own text, so those are found by one look-up instead of one match
// each; the first matching slot still wins, as when every slot is tried in turn.
class PatternSet {
public:
    // Brings the set up to the purge list as it stands (slot 1 up to the first empty slot).
    void sync()
    {
        QStringList current;
        for (int slot = 1; slot <= state::SlotTable::kLastSlot; ++slot) {
            QString entry = state::purgeEntries.at(slot);
            if (entry.isEmpty()) break;
            current.append(std::move(entry));
        }
        if (current == m_stored) return;
        m_stored = current;
        m_lower.clear();
        m_literalFirst.clear();
        m_wildcards.clear();
        for (int i = 0; i < m_stored.size(); ++i) {
            const QString lower = m_stored.at(i).toLower();
            m_lower.append(lower);
            if (!hasWildcards(lower)) m_literalFirst.insert(lower, std::min(i, m_literalFirst.value(lower, INT_MAX)));
            else m_wildcards.append(i);
        }
    }

    // The position (0 = slot 1) of the first pattern that matches the lower-cased name; -1 for none.
    int firstMatch(const QString& lowerName) const
    {
        const int literal = m_literalFirst.value(lowerName, INT_MAX);
        for (int i : m_wildcards) {
            if (i > literal) break;
            if (wildcardMatch(lowerName, m_lower.at(i))) return i;
        }
        return literal == INT_MAX ? -1 : literal;
    }

    QString stored(int i) const { return m_stored.at(i); }

private:
    QStringList m_stored;
    QStringList m_lower;
    QHash<QString, int> m_literalFirst;
    QList<int> m_wildcards;
};

PatternSet& patterns()
{
    static PatternSet set;
    return set;
}

enum class ScanEnd { AllDone, Aborted };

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

void Form1::cleanFolder()
{
    if (isInteractive() && !files::plainFileExists(files::inProgramFolder(QStringLiteral("purge.txt")))) {
        warnNoPurgeList();
        return;
    }
    state::curDir = files::curDirOf(Dir1->path());
    m_passDriveKind = DiskInfo::kUnknown;
    PatternSet& purge = patterns();
    purge.sync();

    // The member scan of archive i: each entry of List1 in turn against the patterns. The
    // patterns that matched are deleted together in one rewrite of the archive when the
    // scan ends (or stops), instead of one rewrite per matching member: the same members
    // go, and a run over thousands of archives does not rewrite each one again and again.
    auto scanMembers = [&](int i, const QString& name) {
        QStringList matched;    // the patterns as stored, in the order first matched
        QList<int> matchedSlots;
        QList<int> matchedRows; // entries of List1 whose members go with the deletion
        auto deleteMatched = [&]() {
            if (matched.isEmpty() && !m_repairPending) return ScanEnd::AllDone;
            SSPanel2->setFloodPercent(100);
            XceedZip1->pathOption = false;
            XceedZip1->fileSpec = matched.isEmpty() ? QString() : matched.join(QLatin1Char('\r')) + QLatin1Char('\r');
            if (m_repairPending) XceedZip1->keepOnce = QStringLiteral("file_id.diz");
            m_repairPending = false;
            const QString archive = state::curDir + QLatin1Char('/') + name;
            XceedZip1->archivePath = archive;
            // The rewrite runs beside the scan of the next archives; what it finds is
            // handled when it arrives, and the run waits for it before it ends.
            const int members = int(matchedRows.size());
            XceedZip1->DeleteInBackground(
                [this, archive, members](short code) { deleteFinished(archive, code, members); });
            for (auto row = matchedRows.crbegin(); row != matchedRows.crend(); ++row) List1->removeEntry(*row);
            SSPanel2->setFloodPercent(0);
            return ScanEnd::AllDone;
        };
        for (int pos = 0; pos < List1->listCount(); ++pos) {
            // The member in hand is highlighted when a screen frame is due: a highlight that
            // no frame shows costs without showing anything.
            // The frame's paint happens in the yield below.
            const bool shown = runFrameDue();
            if (shown) List1->setEntrySelected(pos, true);
            const int match = purge.firstMatch(List1->entry(pos).toLower());
            if (match >= 0) {
                matchedRows.append(pos);
                if (!matchedSlots.contains(match)) {
                    matchedSlots.append(match);
                    matched.append(purge.stored(match));
                }
            }
            runYield();
            if (shown) List1->setEntrySelected(pos, false);
            if (!state::isCleaning) {
                deleteMatched();
                return ScanEnd::Aborted;
            }
        }
        return deleteMatched();
    };

    // Archives that enter or leave File1 meanwhile do not move the end of the pass.
    const int archives = File1->listCount();
    for (int i = 0; i < archives; ++i) {
        // The next archives' listings are read on worker threads while this one is scanned.
        QStringList ahead;
        for (int k = i; k < std::min(archives, i + kListingsAhead); ++k)
            if (!File1->entry(k).isEmpty()) ahead.append(state::curDir + QLatin1Char('/') + File1->entry(k));
        XceedZip1->prefetchListings(ahead);
        const QString name = File1->entry(i);
        if (!name.isEmpty()) {
            File1->setEntrySelected(i, true);
            SSPanel1->setCaption(files::shown(name));
            setWindowTitle(QStringLiteral("Cleaning ") + files::shown(name));
            checkArchive(name);
            const ScanEnd end = scanMembers(i, name);
            if (end == ScanEnd::Aborted) break;
            if (end == ScanEnd::AllDone) {
                if (!state::isCleaning) break;
                File1->setEntrySelected(i, false);
            }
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
