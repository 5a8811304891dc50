// The check a cleaning run makes on every archive before its members are scanned: a
// damaged archive is logged, renamed ".bad" and counted, a double archive is repaired.
#include "shell/form1.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "browser/memberlist.h"
#include "components/files.h"
#include "components/resultcodes.h"
#include "components/sound.h"
#include "components/widgets/sspanel.h"
#include "components/xceedzip.h"
#include "state/shared.h"
#include "state/texts.h"

void Form1::writeErrorLogLine(const QString& text)
{
    // A line written after the run's end closed the log is lost.
    if (!errorLog.isOpen()) return;
    // Every line reaches the file at once, so an Exit in the middle of a run keeps it.
    // Paths go in by their real bytes.
    if (errorLog.write(files::encodeName(text + QStringLiteral("\r\n"))) < 0 || !errorLog.flush())
        noteLogWriteFailed(text);
}

void Form1::checkArchive(const QString& name)
{
    m_repairPending = false;
    List1->clearEntries();
    m_curZipPath = state::curDir + QLatin1Char('/') + name;
    state::curZip = m_curZipPath;
    const short code = listInto(m_curZipPath);
    if (code != zipcode::kSuccess) List1->addSorted(QStringLiteral("Bad zip found"));
    if (zipcode::isDamaged(code)) {
        writeErrorLogLine(texts::kBadZipLine + state::curZip);
        markBadZip();
        return;
    }
    int descriptions = 0;
    for (int i = 0; i < List1->listCount(); ++i) {
        if (List1->entry(i).toLower() != texts::kDescription) continue;
        if (++descriptions == 2) {
            fixDoubleZip();
            return;
        }
    }
}

void Form1::markBadZip()
{
    if (isInteractive()) sound::playAsync(files::inOwnFiles(QStringLiteral("error.wav")));
    // The file keeps its own letter case; only the texts shown are lower-cased. A volume
    // that cannot be told keeps the kind read last in this pass.
    meetDamagedArchive(m_curZipPath, {QString(), false, &m_passDriveKind});
    state::badZipCount.increment();
}

void Form1::fixDoubleZip()
{
    writeErrorLogLine(texts::kDoubleZipLine + state::curZip);
    state::doubleZipCount.increment();
    SSPanel2->setFloodType(0);
    SSPanel2->setCaption(QStringLiteral("Double zip found"));

    // The repeats go in the same rewrite as the archive's purge matches, when the member
    // scan ends: the first description stays as it is, with its own date and place.
    m_repairPending = true;
}
