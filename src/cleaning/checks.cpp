// The check a cleaning run makes on every archive before its members are scanned, as the
// window shows it: the members listed into List1, the sound of a damaged archive, the
// status text of a double one.
#include "shell/form1.h"

#include "browser/memberlist.h"
#include "components/files.h"
#include "components/resultcodes.h"
#include "components/sound.h"
#include "components/widgets/sspanel.h"
#include "state/shared.h"

void Form1::checkArchive(const QString& name)
{
    beginStepsRun();
    state::curZip = state::curDir + QLatin1Char('/') + name;
    m_run->checkArchive(state::curZip);
}

void Form1::listingStarted()
{
    // List1 is given the run's own listing whole when it ends, not member by member.
    m_runShown.listing = true;
    List1->clearEntries();
}

void Form1::listingEnded(short code)
{
    m_runShown.listing = false;
    // The run's members are lower-cased in the list's order already.
    List1->setEntries(m_run->members(), true);
    // Laid out now rather than at the next pass through the event loop, which a run
    // would otherwise take for each archive (while held, when it is shown).
    if (!List1->isHeld()) List1->settleLayout();
    if (code != zipcode::kSuccess) List1->addSorted(QStringLiteral("Bad zip found"));
}

void Form1::damaged(const QString& /*path*/)
{
    // A rewrite that finds its archive damaged arrives while another archive is in hand,
    // which stays the current one.
    markBadZip();
}

void Form1::markBadZip()
{
    // The run renames and counts; the window sounds the alarm.
    if (isInteractive()) sound::playAsync(files::inOwnFiles(QStringLiteral("error.wav")));
}

void Form1::doubled(const QString& /*path*/) { fixDoubleZip(); }

void Form1::fixDoubleZip()
{
    // The run logs, counts and repairs with the archive's rewrite.
    // Progress of this listing not shown yet is older than the word, which stays.
    m_runShown.progress = -1;
    SSPanel2->setFloodType(0);
    SSPanel2->setCaption(QStringLiteral("Double zip found"));
}
