// Start values of the shared state.
#include "state/shared.h"

namespace state {

void resetAll()
{
    isCleaning = false;
    abortRequested = false;
    cleanRoot.clear();
    purgeEntries.clear();
    selectedZips.clear();
    selectedMembers.clear();
    viewMember.clear();
    curDir.clear();
    curZip.clear();
    badZipCount.reset();
    doubleZipCount.reset();
    zipsProcessed.reset();
}

} // namespace state
