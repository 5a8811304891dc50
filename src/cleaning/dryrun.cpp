// A dry run over a folder tree: the cleaning run itself with its changes off, told on
// standard output.
#include "cleaning/dryrun.h"

#include <QDir>

#include <algorithm>
#include <unistd.h>

#include "cleaning/cleaningrun.h"
#include "components/diskinfo.h"
#include "components/files.h"
#include "components/xceedzip.h"
#include "purge/purgefile.h"
#include "shell/console.h"
#include "state/shared.h"
#include "state/texts.h"

namespace dryrun {

namespace {

// What the run would do, a line each, as it finds it.
class ConsoleView : public RunView {
public:
    void logLine(const QString& line) override
    {
        console::out(line);
        m_damageLogged = line.startsWith(texts::kBadZipLine);
    }
    // Damage that only the rewrite finds has no log line in the run, but the archive is
    // renamed ".bad" all the same: the dry run names it as it names the damage it logs.
    void damaged(const QString& path) override
    {
        if (!m_damageLogged) console::out(texts::kBadZipLine + path);
        m_damageLogged = false;
    }
    void wouldChange(const QString& path, const QStringList& members) override
    {
        console::out(console::escaped(path));
        for (const QString& member : members) console::out(QStringLiteral("  ") + console::escaped(member));
    }
    void notCleaned(const QString& path, const QString& reason) override
    {
        console::out(QStringLiteral("not cleaned (%1): %2").arg(reason, console::escaped(path)));
    }
    void notVerified(const QString& path, const QString& reasons) override
    {
        console::out(QStringLiteral("not verified (%1): %2").arg(reasons, console::escaped(path)));
    }

private:
    bool m_damageLogged = false; // the line just told was the log line of this damage
};

// The purge list as a run loads it: at most as many lines as the run has slots. False,
// said on standard error, when the run would be refused for want of it.
bool purgeLines(QStringList* lines)
{
    const QString path = files::inProgramFolder(texts::kPurgeList);
    const bool exists = files::plainFileExists(path);
    bool read = false;
    if (exists) *lines = purgefile::readFirstLines(path, state::SlotTable::kLastSlot, &read);
    if (!read) console::err(console::escaped((exists ? texts::kPurgeListUnreadable : texts::kNoPurgeListAt) + path));
    return read;
}
} // namespace

namespace {
// The report's last line, from what the dry run found (nothing when it could not start).
int endReport(report::Writer& writer, const CleaningRun* dry, int status)
{
    if (!writer.isOpen()) return status;
    report::Totals totals = dry ? dry->reportTotals() : report::Totals();
    totals.dryRun = true;
    totals.status = status;
    writer.end(totals);
    if (writer.failed()) console::err(QStringLiteral("the report could not be written whole"));
    return status;
}
} // namespace

int run(const QString& folder, const QString& reportPath, bool verify)
{
    report::Writer writer;
    if (!reportPath.isEmpty()) {
        QString why;
        if (!writer.open(reportPath, &why)) {
            console::err(console::escaped(QStringLiteral("Cannot create ") + reportPath + QStringLiteral(": ") + why));
            return 1;
        }
        if (report::Writer::isStandardOutput(reportPath)) console::setStandardOutputTaken(true);
    }
    const QString cleaned = QDir::cleanPath(QDir(folder).absolutePath());
    const QByteArray native = files::encodeName(cleaned);
    if (folder.isEmpty() || !files::isFolder(cleaned) || ::access(native.constData(), R_OK | X_OK) != 0) {
        console::err(QStringLiteral("No such folder: ") + console::escaped(folder));
        return endReport(writer, nullptr, 1);
    }
    // The run is refused on a volume it cannot write to: so is the prediction of it.
    DiskInfo volume;
    volume.setDrive(cleaned);
    if (!DiskInfo::isWritableKind(volume.driveKind())) {
        console::err(QStringLiteral("Read-only drive"));
        return endReport(writer, nullptr, 1);
    }
    QStringList lines;
    if (!purgeLines(&lines)) return endReport(writer, nullptr, 1);
    const QString root = cleaned.endsWith(QLatin1Char('/')) ? cleaned : cleaned + QLatin1Char('/');
    XceedZip zip;
    DiskInfo disk;
    ConsoleView view;
    CleaningRun dry(zip, disk, view);
    CleaningRun::Settings settings;
    settings.changes = false;
    settings.interactive = false;
    settings.verify = verify;
    settings.report = writer.isOpen() ? &writer : nullptr;
    dry.begin(root, lines, settings);
    dry.walkFolder(root);
    dry.waitForRewrites();
    console::out(QStringLiteral("dry run: %1 archive(s), %2 would change, %3 member(s) would go, %4 damaged, %5 double, "
                                "%6 not cleaned")
                     .arg(dry.zipsProcessed().value())
                     .arg(dry.changedCount())
                     .arg(dry.membersDeleted())
                     .arg(dry.badZips().value())
                     .arg(dry.doubleZips().value())
                     .arg(dry.notCleanedCount()));
    // The status the run would end with, so that a script can ask before it cleans.
    const int status = dry.exitStatus();
    dry.finish();
    return endReport(writer, &dry, status);
}

} // namespace dryrun
