// Pruneva: builds the application and its main window.
#include <QApplication>
#include <QStringList>

#include <cstdio>

#include "shell/form1.h"

namespace {
// An unattended run speaks to scripts: its standard error carries its own one line, not
// the toolkit's notes about the display.
void quietHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtDebugMsg || type == QtInfoMsg || type == QtWarningMsg) return;
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}
} // namespace

int main(int argc, char* argv[])
{
    // With TZ unset the C library reads the zone file again for every archive date it
    // converts; naming the same file once keeps that to one read per process.
    if (qEnvironmentVariableIsEmpty("TZ")) qputenv("TZ", ":/etc/localtime");

    QStringList arguments;
    for (int i = 1; i < argc; ++i) arguments.append(QString::fromLocal8Bit(argv[i]));
    const QString commandLine = arguments.join(QLatin1Char(' '));
    // An unattended run from a scheduled job may have no desktop at all.
    if (!commandLine.isEmpty() && qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (!commandLine.isEmpty()) qInstallMessageHandler(quietHandler);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Pruneva"));

    Form1 form(commandLine);
    form.Form_Load();
    form.show();
    return app.exec();
}
