// A dry run over a folder tree: the same walk, archive list, listing and purge patterns
// as a cleaning run, with every change left out.
#include "cleaning/dryrun.h"

#include <QDir>

#include <algorithm>
#include <unistd.h>

#include "cleaning/treeguard.h"
#include "components/files.h"
#include "components/resultcodes.h"
#include "components/wildcard.h"
#include "components/xceedzip.h"
#include "purge/purgefile.h"
#include "shell/console.h"
#include "state/shared.h"
#include "state/texts.h"

namespace dryrun {

namespace {

struct Totals {
    int archives = 0;
    int changed = 0;
    int members = 0;
    int damaged = 0;
    int doubled = 0;
    int notCleaned = 0;
};

class DryRun {
public:
    DryRun(const QString& root, QStringList patterns) : m_guard(root), m_patterns(std::move(patterns)) {}

    void walk(const QString& folder)
    {
        const QStringList subFolders = files::subFoldersOf(folder);
        bool ok = false;
        const QStringList archives = files::archivesIn(folder, &ok);
        for (const QString& name : archives) take(folder + name);
        for (const QString& name : subFolders) walk(folder + name + QLatin1Char('/'));
    }

    const Totals& totals() const { return m_totals; }

private:
    void take(const QString& path)
    {
        const TreeGuard::Verdict verdict = m_guard.admit(path);
        if (verdict == TreeGuard::Verdict::Seen) return;
        // A run takes such a link out of its archive list: it is not among the archives processed.
        if (verdict == TreeGuard::Verdict::OutsideTree) return notCleaned(QStringLiteral("link out of the tree"), path);
        ++m_totals.archives;

        QStringList members;
        XceedZip zip;
        QObject::connect(&zip, &XceedZip::Listing, [&members](const QString& name) { members.append(name); });
        zip.archivePath = path;
        zip.fileSpec = QStringLiteral("*.*");
        const short code = zip.List();
        if (zipcode::isDamaged(code)) {
            ++m_totals.damaged;
            console::out(texts::kBadZipLine + path);
            return;
        }
        if (code == zipcode::kArchiveMissing) return;
        if (code != zipcode::kSuccess) {
            const QString reason = code == zipcode::kSplitArchive ? QStringLiteral("split archive")
                                   : code == zipcode::kArchiveUnreadable ? QStringLiteral("unreadable")
                                                                         : QStringLiteral("failed");
            return notCleaned(reason, path);
        }
        if (std::count_if(members.cbegin(), members.cend(), [](const QString& m) { return m.toLower() == texts::kDescription; }) >= 2) {
            ++m_totals.doubled;
            console::out(texts::kDoubleZipLine + path);
        }
        QStringList going;
        for (const QString& member : members)
            if (matches(member.toLower())) going.append(member);
        if (going.isEmpty()) return;
        // What the rewrite would meet reading every record: damage, or a split archive.
        const short records = XceedZip::checkRecords(path);
        if (zipcode::isDamaged(records)) {
            ++m_totals.damaged;
            console::out(texts::kBadZipLine + path);
            return;
        }
        ++m_totals.changed;
        m_totals.members += int(going.size());
        console::out(path);
        for (const QString& member : going) console::out(QStringLiteral("  ") + member);
        if (records == zipcode::kSplitArchive) return notCleaned(QStringLiteral("split archive"), path);
        // The rewrite would need a file beside the archive and the archive writable.
        const QByteArray native = files::encodeName(path);
        const QString folder = path.left(path.lastIndexOf(QLatin1Char('/')));
        if (::access(native.constData(), W_OK) != 0) notCleaned(QStringLiteral("read-only"), path);
        else if (::access(files::encodeName(folder.isEmpty() ? QStringLiteral("/") : folder).constData(), W_OK) != 0)
            notCleaned(QStringLiteral("read-only folder"), path);
    }

    bool matches(const QString& lowerName) const
    {
        for (const QString& pattern : m_patterns)
            if (wildcardMatch(lowerName, pattern)) return true;
        return false;
    }

    void notCleaned(const QString& reason, const QString& path)
    {
        ++m_totals.notCleaned;
        console::out(QStringLiteral("not cleaned (%1): %2").arg(reason, path));
    }

    TreeGuard m_guard;
    QStringList m_patterns; // lower-cased
    Totals m_totals;
};

// The purge list as a run loads it: from the first line up to the first empty one, at
// most as many lines as the run has slots.
QStringList purgePatterns()
{
    const QString path = files::inProgramFolder(texts::kPurgeList);
    if (!files::plainFileExists(path)) return {};
    QStringList patterns;
    for (const QString& line : purgefile::readFirstLines(path, state::SlotTable::kLastSlot)) {
        if (line.isEmpty()) break;
        patterns.append(line.toLower());
    }
    return patterns;
}
} // namespace

int run(const QString& folder)
{
    const QString cleaned = QDir::cleanPath(QDir(folder).absolutePath());
    const QByteArray native = files::encodeName(cleaned);
    if (folder.isEmpty() || !files::isFolder(cleaned) || ::access(native.constData(), R_OK | X_OK) != 0) {
        console::err(QStringLiteral("No such folder: ") + folder);
        return 1;
    }
    const QString root = cleaned.endsWith(QLatin1Char('/')) ? cleaned : cleaned + QLatin1Char('/');
    DryRun dry(root, purgePatterns());
    dry.walk(root);
    const Totals& t = dry.totals();
    console::out(QStringLiteral("dry run: %1 archive(s), %2 would change, %3 member(s) would go, %4 damaged, %5 double, "
                                "%6 not cleaned")
                     .arg(t.archives)
                     .arg(t.changed)
                     .arg(t.members)
                     .arg(t.damaged)
                     .arg(t.doubled)
                     .arg(t.notCleaned));
    return 0;
}

} // namespace dryrun
