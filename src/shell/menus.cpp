// The File and Help menus and the about box: the purge list and the help file in their
// desktop programs, the home page in the web browser, and the about box for the length
// of its thunder.
#include "shell/form1.h"

#include <QApplication>
#include <QUrl>
#include <memory>

#include "components/files.h"
#include "components/sound.h"
#include "shell/form3.h"
#include "shell/outside.h"
#include "state/texts.h"

namespace {
// Pruneva has no home page of its own: Web... opens the guide's section on where Pruneva
// is found on the web, which it carries with it.
const QString kGuide = QStringLiteral("Pruneva.html");
const QString kWebSection = QStringLiteral("web");

// The sound library has no windowing system; the desktop's beep is the program's default
// sound, for a sound file that cannot be played and for a machine without sound.
[[maybe_unused]] const bool kDefaultSoundSet = [] {
    sound::setDefaultSound([] { QApplication::beep(); });
    return true;
}();
} // namespace

void Form1::vpurge_Click()
{
    const QString purgeList = files::inProgramFolder(texts::kPurgeList);
    if (!files::plainFileExists(purgeList)) return;
    outside::openFile(purgeList);
}

void Form1::contents_Click()
{
    // No test that the help file is there: the viewer says so itself.
    outside::openFile(files::inOwnFiles(kGuide));
}

void Form1::web_Click()
{
    QUrl section = QUrl::fromLocalFile(files::inOwnFiles(kGuide));
    section.setFragment(kWebSection);
    outside::openUrl(section.toString(QUrl::FullyEncoded));
}

void Form1::email_Click() {}

void Form1::about_Click()
{
    auto box = std::make_unique<Form3>();
    box->showDrawn();
    // The box stays for as long as the thunder lasts; no window event is handled meanwhile.
    sound::playSync(files::inOwnFiles(QStringLiteral("thunder.wav")));
    box->close();
}

void Form1::SSPanel3_Click() { about_Click(); }
