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

namespace {
const QString kDescription = QStringLiteral("file_id.diz");

QString tempFolder() { return files::inProgramFolder(QStringLiteral("temp")); }

// Copies of the description member in temp, whatever the letter case they were stored in.
QStringList descriptionCopies()
{
    QStringList found;
    const QDir temp(tempFolder());
    const QStringList names = temp.entryList(QDir::Files, QDir::Unsorted);
    for (const QString& name : names)
        if (name.toLower() == kDescription) found.append(temp.filePath(name));
    return found;
}
} // namespace

void Form1::writeErrorLogLine(const QString& text)
{
    // A line written after the run's end closed the log is lost.
    if (!m_errorLog.isOpen()) return;
    // Every line reaches the file at once, so an Exit in the middle of a run keeps it.
    // Paths go in by their real bytes.
    if (m_errorLog.write(files::encodeName(text + QStringLiteral("\r\n"))) < 0 || !m_errorLog.flush())
        noteLogWriteFailed(text);
}

void Form1::checkArchive(const QString& name)
{
    List1->clearEntries();
    m_curZipPath = state::curDir + QLatin1Char('/') + name;
    state::curZip = m_curZipPath;
    const short code = listInto(m_curZipPath);
    if (code != zipcode::kSuccess) List1->addSorted(QStringLiteral("Bad zip found"));
    if (zipcode::isDamaged(code)) {
        writeErrorLogLine(QStringLiteral("Bad zip ") + state::curZip);
        markBadZip();
        return;
    }
    int descriptions = 0;
    for (int i = 0; i < List1->listCount(); ++i) {
        if (List1->entry(i).toLower() != kDescription) continue;
        if (++descriptions == 2) {
            fixDoubleZip();
            return;
        }
    }
}

void Form1::markBadZip()
{
    if (isInteractive()) sound::playAsync(files::inProgramFolder(QStringLiteral("error.wav")));
    DiskInfo1->setDrive(m_curZipPath);
    const int kind = DiskInfo1->driveKind();
    // A volume that cannot be told keeps the kind read last in this pass.
    if (kind != DiskInfo::kUnknown) m_passDriveKind = kind;
    // The file keeps its own letter case; only the texts shown are lower-cased.
    if (DiskInfo::isWritableKind(m_passDriveKind)) files::renameToBad(m_curZipPath);
    state::badZipCount.increment();
}

void Form1::fixDoubleZip()
{
    writeErrorLogLine(QStringLiteral("Double zip ") + state::curZip);
    state::doubleZipCount.increment();
    SSPanel2->setFloodType(0);
    SSPanel2->setCaption(QStringLiteral("Double zip found"));

    // An older copy from another archive must never go into this one.
    for (const QString& old : descriptionCopies()) files::removeNormal(old);
    if (!descriptionCopies().isEmpty()) return;

    XceedZip1->pathOption = false;
    XceedZip1->fileSpec = kDescription;
    XceedZip1->extractFolder = tempFolder();
    XceedZip1->archivePath = m_curZipPath;
    // Only a copy safely in temp lets the archive's own description members go.
    if (XceedZip1->Extract(0) != zipcode::kSuccess) return;
    const QStringList copies = descriptionCopies();
    if (copies.isEmpty()) return;
    const QString copy = copies.first();

    // The copy takes the place of every description member in one rewrite, so there is
    // no moment at which the archive is without its description: a failed Add leaves it
    // as it was, still doubled.
    XceedZip1->fileSpec = copy;
    XceedZip1->archivePath = m_curZipPath;
    XceedZip1->Add(0);
}
