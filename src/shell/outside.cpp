// Message boxes and programs started, or their recording in tests.
#include "shell/outside.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QMessageBox>
#include <QUrl>

#include "shell/console.h"

namespace outside {

namespace {
bool g_recording = false;

// On a platform without a screen a box of an unattended run (one started with arguments)
// would wait for a click that never comes.
bool boxesCanBeSeen()
{
    const QString platform = QGuiApplication::platformName();
    const bool screenless = platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
    return qGuiApp && !(screenless && QCoreApplication::arguments().size() > 1);
}
} // namespace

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

void openFile(const QString& path)
{
    if (g_recording) {
        recorded().append({QStringLiteral("open"), path, {}, Icon::Information});
        return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void openUrl(const QString& address)
{
    if (g_recording) {
        recorded().append({QStringLiteral("url"), address, {}, Icon::Information});
        return;
    }
    QDesktopServices::openUrl(QUrl(address));
}

} // namespace outside
