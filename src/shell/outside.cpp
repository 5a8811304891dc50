// Message boxes and programs started, or their recording in tests.
#include "shell/outside.h"

#include <QDesktopServices>
#include <QMessageBox>
#include <QUrl>

namespace outside {

namespace {
bool g_recording = false;
}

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
