// The test helpers that drive the window: a temporary program folder with the recorders
// on, and a main window ready to drive. Linked by the window tests only.
#include "testsupport.h"

#include "components/diskinfo.h"
#include "components/files.h"
#include "components/sound.h"
#include "shell/form1.h"
#include "shell/outside.h"
#include "state/shared.h"

namespace testsupport {

ProgramFolder::ProgramFolder()
{
    files::setProgramFolder(m_dir.path());
    outside::setRecording(true);
    sound::setRecording(true);
    DiskInfo::setKindOverride({});
    m_endBefore = Form1::endProgram();
    Form1::endProgram() = [this](int status) { endings.append(status); };
}

ProgramFolder::~ProgramFolder()
{
    // The recorder ends with this folder: an end after it goes where it went before.
    Form1::endProgram() = m_endBefore;
    files::setProgramFolder({});
    DiskInfo::setKindOverride({});
}

std::unique_ptr<Form1> makeForm(const QString& commandLine)
{
    state::resetAll();
    return std::make_unique<Form1>(commandLine);
}

} // namespace testsupport
