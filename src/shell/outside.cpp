// Message boxes and programs started, or their recording in tests.
#include "shell/outside.h"

#include <QApplication>
#include <QMessageBox>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include "components/files.h"
#include "shell/console.h"
#include "state/texts.h"

namespace outside {

namespace {
bool g_recording = false;
bool g_unattended = false;

// On a platform without a screen a box of an unattended run would wait for a click that
// never comes.
bool boxesCanBeSeen()
{
    const QString platform = QGuiApplication::platformName();
    const bool screenless = platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
    return qGuiApp && !(screenless && g_unattended);
}
} // namespace

void setUnattended(bool on) { g_unattended = on; }

QList<Call>& recorded()
{
    static QList<Call> calls;
    return calls;
}

void setRecording(bool on)
{
    g_recording = on;
    recorded().clear();
}

void messageBox(QWidget* parent, const QString& text, const QString& title, Icon icon, const QString& detail)
{
    if (g_recording) {
        recorded().append({QStringLiteral("message"), text, title, icon, detail});
        return;
    }
    if (!boxesCanBeSeen()) {
        // Answered as its one button would be; its text goes where a person may read it.
        console::err(detail.isEmpty() ? text : text + QLatin1Char(' ') + detail);
        return;
    }
    const QMessageBox::Icon qtIcon = icon == Icon::Error ? QMessageBox::Critical
        : icon == Icon::Exclamation                      ? QMessageBox::Warning
                                                         : QMessageBox::Information;
    QMessageBox box(qtIcon, title, text, QMessageBox::Ok, parent);
    box.setInformativeText(detail);
    box.exec();
}

QString openerProgram() { return QStandardPaths::findExecutable(QStringLiteral("xdg-open")); }

QString cannotOpenText(const QString& what, int status)
{
    if (status < 0)
        return QStringLiteral("Cannot open %1: the program xdg-open (Debian package xdg-utils) was not found.").arg(what);
    // xdg-open's statuses: 3 when it has no program for the file, others when that program
    // or xdg-open itself failed.
    constexpr int kNoProgram = 3;
    if (status == kNoProgram) return QStringLiteral("Cannot open %1: xdg-open found no program for it (status 3).").arg(what);
    return QStringLiteral("Cannot open %1: xdg-open could not open it (status %2).").arg(what).arg(status);
}

namespace {
void sayCannotOpen(const QString& what, int status)
{
    messageBox(QApplication::activeWindow(), cannotOpenText(what, status), texts::kPrunevaError, Icon::Exclamation);
}

// Starts the desktop's opener on target (one argument, never a command text) without
// waiting for it. The opener runs the chosen program and ends with its verdict, which is
// only known later: a failure then brings its message box.
void startOpener(const QString& target, const QString& shown)
{
    const QString opener = openerProgram();
    if (opener.isEmpty()) {
        sayCannotOpen(shown, -1);
        return;
    }
    auto* process = new QProcess(qApp);
    process->setProgram(opener);
    process->setArguments({target});
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->setStandardInputFile(QProcess::nullDevice());
    QObject::connect(process, &QProcess::errorOccurred, process, [process, shown](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart) return;
        process->deleteLater();
        sayCannotOpen(shown, -1);
    });
    QObject::connect(process, &QProcess::finished, process, [process, shown](int status, QProcess::ExitStatus how) {
        process->deleteLater();
        if (how == QProcess::NormalExit && status == 0) return;
        sayCannotOpen(shown, how == QProcess::NormalExit ? status : 128);
    });
    process->start();
}
} // namespace

void openFile(const QString& path)
{
    if (g_recording) {
        recorded().append({QStringLiteral("open"), path, {}, Icon::Information, {}});
        return;
    }
    // The opener reads a path by its bytes; a file URL would need it to decode one again.
    startOpener(path, files::shown(path));
}

void openUrl(const QString& address)
{
    if (g_recording) {
        recorded().append({QStringLiteral("url"), address, {}, Icon::Information, {}});
        return;
    }
    const QUrl url(address);
    startOpener(address, url.isLocalFile() ? files::shown(url.toLocalFile()) : address);
}

} // namespace outside
