// Unattended mode: started with a folder, the program cleans that tree without asking
// anything and ends, with an exit status and a summary as a command-line tool gives.
#include "shell/form1.h"

#include <cstdio>

#include "components/xceedzip.h"
#include "state/shared.h"

namespace {
constexpr int kRefused = 1;
constexpr int kAborted = 2;

void printLine(FILE* stream, const QString& text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}
} // namespace

void Form1::unattendedStart()
{
    show();
    yield();
    Command2_Click();
    if (!m_runRefusal.isEmpty()) {
        printLine(stderr, QStringLiteral("pruneva: ") + m_runRefusal);
        if (exitStatus() == 0) setExitStatus(kRefused);
    } else {
        // Abort and Escape both leave the component's abort flag set until the next run.
        if (XceedZip1->abortFlag) {
            printLine(stderr, QStringLiteral("pruneva: the run was stopped before its end"));
            setExitStatus(kAborted);
        }
        printLine(stdout, QStringLiteral("%1 archive(s) processed, %2 damaged, %3 double")
                              .arg(state::zipsProcessed.value())
                              .arg(state::badZipCount.value())
                              .arg(state::doubleZipCount.value()));
    }
    Form_Unload();
}
