// The Add command: the members selected in List1 join the purge list, and each one new to
// the list is deleted from the selected archive at once.
#include <QFile>
#include <QScopeGuard>
#include <QSet>

#include "browser/dirlist.h"
#include "browser/filelist.h"
#include "browser/memberlist.h"
#include "components/files.h"
#include "components/widgets/sspanel.h"
#include "components/xceedzip.h"
#include "purge/purgefile.h"
#include "shell/form1.h"
#include "shell/outside.h"
#include "state/shared.h"
#include "state/texts.h"

namespace {

// Entries one per line below a message, with any line break inside a name shown as a blank
// so that each entry stays on its own line of the box.
QString entryLines(const QStringList& entries)
{
    QString text;
    for (QString entry : entries) {
        entry.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
        text += QLatin1Char('\n') + entry;
    }
    return text;
}

} // namespace

void Form1::warnNoPurgeList()
{
    outside::messageBox(this, texts::kNoPurgeList, texts::kPrunevaError, outside::Icon::Exclamation,
                        purgefile::whereTheListBelongs());
}

void Form1::Command1_Click()
{
    // The command yields while it works, so a second click on Add can arrive in the middle;
    // two commands at once would share purge.bak and record entries twice.
    if (m_addRunning) return;
    m_addRunning = true;
    const auto running = qScopeGuard([this] { m_addRunning = false; });

    const QString purgeTxt = files::inProgramFolder(texts::kPurgeList);
    if (!files::plainFileExists(purgeTxt)) {
        warnNoPurgeList();
        return;
    }

    // Whether an entry is new is decided against the list as it stands now; what this
    // command adds is not looked at. One reading serves every selected entry.
    bool listRead = false;
    const QStringList listedLines = purgefile::readLines(purgeTxt, &listRead);
    if (!listRead) {
        outside::messageBox(this,
                            QStringLiteral("purge.txt cannot be read. Nothing was added to the purge list or deleted."),
                            texts::kPrunelError, outside::Icon::Exclamation);
        return;
    }
    const QSet<QString> listed(listedLines.cbegin(), listedLines.cend());

    QString archive;
    for (int i = 0; i < File1->listCount(); ++i) {
        if (File1->isEntrySelected(i)) {
            archive = File1->entry(i);
            break;
        }
    }
    state::curDir = files::curDirOf(Dir1->path());

    // purge.bak records each entry before its member is deleted: a member leaves its
    // archive only once its name is safely on disk.
    const QString purgeBak = files::inProgramFolder(texts::kPurgeBackup);
    purgefile::LineWriter bak;
    if (!bak.create(purgeBak)) {
        outside::messageBox(this,
                            QStringLiteral("purge.bak cannot be created (") + bak.errorString()
                                + QStringLiteral("). Nothing was added to the purge list or deleted."),
                            texts::kPrunelError, outside::Icon::Exclamation);
        return;
    }

    QStringList unsplit;   // names holding a line break: as a line they would become other entries
    const QStringList added = recordAndDeleteSelected(bak, listed, archive, &unsplit);
    bak.close();
    yield();

    if (!unsplit.isEmpty()) {
        outside::messageBox(this,
                            QStringLiteral("A name with a line break cannot be a line of the purge list. "
                                           "Not added and not deleted:")
                                + entryLines(unsplit),
                            texts::kPrunelError, outside::Icon::Exclamation);
    }

    recordInPurgeList(purgeTxt, purgeBak, added);
    listSelectedArchive();
}

QStringList Form1::recordAndDeleteSelected(purgefile::LineWriter& bak, const QSet<QString>& listed,
                                           const QString& archive, QStringList* unsplit)
{
    QStringList added;
    const int count = List1->listCount();
    for (int j = 0; j < count; ++j) {
        if (!List1->isEntrySelected(j)) continue;
        const QString entry = List1->entry(j);
        if (listed.contains(entry)) {
            SSPanel2->setFloodType(0);
            SSPanel2->setCaption(QString());
        } else if (purgefile::breaksLine(entry)) {
            *unsplit << entry;
        } else {
            if (!bak.writeLine(entry)) {
                // Nothing more is deleted: this entry and the new ones after it stay as they are.
                QStringList left;
                for (int k = j; k < List1->listCount(); ++k) {
                    const QString rest = List1->entry(k);
                    if (List1->isEntrySelected(k) && !listed.contains(rest)) left << rest;
                }
                outside::messageBox(this,
                                    QStringLiteral("purge.bak cannot be written (") + bak.errorString()
                                        + QStringLiteral("). Not added to the purge list and not deleted:")
                                        + entryLines(left),
                                    texts::kPrunelError, outside::Icon::Exclamation);
                break;
            }
            added << entry;
            SSPanel2->setFloodType(0);
            SSPanel2->setCaption(entry + QStringLiteral(" added"));
            // pathOption stays as the last operation set it.
            XceedZip1->fileSpec = entry;
            XceedZip1->archivePath = state::curDir + QLatin1Char('/') + archive;
            XceedZip1->Delete();
            yield();
        }
        List1->setEntrySelected(j, false);
    }
    return added;
}

void Form1::recordInPurgeList(const QString& purgeTxt, const QString& purgeBak, const QStringList& added)
{
    QString appendFailure;
    if (purgefile::appendLines(purgeTxt, added, &appendFailure)) {
        QFile::remove(purgeBak);
    } else {
        // The members are gone from the archive already; purge.bak keeps their names.
        outside::messageBox(this,
                            QStringLiteral("purge.txt cannot be written (") + appendFailure
                                + QStringLiteral("); it is as it was. Deleted from the archive but not recorded "
                                                 "in the purge list (kept in purge.bak):")
                                + entryLines(added),
                            texts::kPrunelError, outside::Icon::Exclamation);
    }
}
