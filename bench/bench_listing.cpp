// Speed of listing a large archive into the member list: the component's listing on its
// own, then the same archive opened in the window (folder change, listing into List1, and
// until the window has painted it), for growing member counts, so that a cost growing
// faster than the count shows; beside it "zipinfo -1" on the same archive as a whole
// process, the yardstick a user knows; last, the same names given to List1 at once, as a
// run that has read them already would, laid out and painted.
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>

#include "browser/dirlist.h"
#include "browser/memberlist.h"
#include "components/files.h"
#include "components/sound.h"
#include "components/xceedzip.h"
#include "shell/form1.h"
#include "shell/outside.h"
#include "testsupport.h"

namespace {
// An archive of empty members, named in reverse order so that the list has to sort.
bool writeArchive(const QString& path, int members)
{
    QList<testsupport::RawMember> empty;
    for (int i = members - 1; i >= 0; --i)
        empty.append({QStringLiteral("Folder%1/Member%2.DAT").arg(i % 97).arg(i, 6, 10, QLatin1Char('0')).toUtf8(), {}});
    return testsupport::makeStoredZip(path, empty);
}

double ms(const QElapsedTimer& t) { return double(t.nsecsElapsed()) / 1e6; }

// The wall time of "zipinfo -1 path" with its output thrown away; -1 when it cannot run.
double zipinfoMs(const QString& path)
{
    const QString zipinfo = QStandardPaths::findExecutable(QStringLiteral("zipinfo"));
    if (zipinfo.isEmpty()) return -1;
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer t;
    t.start();
    process.start(zipinfo, {QStringLiteral("-1"), path});
    if (!process.waitForFinished(-1) || process.exitCode() != 0) return -1;
    return ms(t);
}
} // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // As the program itself: the zone file is read once, not once per member's date.
    if (qEnvironmentVariableIsEmpty("TZ")) qputenv("TZ", ":/etc/localtime");
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("members"), QStringLiteral("Largest member count."), QStringLiteral("n"), QStringLiteral("100000")});
    parser.process(app);
    const int largest = std::max(1000, parser.value(QStringLiteral("members")).toInt());

    QTemporaryDir work;
    const QString program = work.path() + QStringLiteral("/program");
    QDir().mkpath(program);
    files::setProgramFolder(program);
    outside::setRecording(true);
    sound::setRecording(true);

    Form1 form(QString{});
    form.show();
    QCoreApplication::processEvents();

    std::printf("%10s %14s %14s %14s %14s %12s %14s\n", "members", "List() alone", "into List1", "painted", "zipinfo -1",
                "per member", "names at once");
    for (int members = largest / 8; members <= largest; members *= 2) {
        const QString folder = work.path() + QStringLiteral("/n%1").arg(members);
        QDir().mkpath(folder);
        const QString path = folder + QStringLiteral("/large.zip");
        if (!writeArchive(path, members)) {
            std::printf("could not write %s\n", qPrintable(path));
            return 1;
        }

        XceedZip zip;
        zip.pathOption = false;
        zip.fileSpec = QStringLiteral("*.*");
        zip.archivePath = path;
        QElapsedTimer t;
        t.start();
        const short alone = zip.List();
        const double aloneMs = ms(t);

        t.restart();
        form.Dir1->setPath(folder);
        const double windowMs = ms(t);
        QCoreApplication::processEvents();
        const double paintedMs = ms(t);
        const bool complete = form.List1->listCount() == members && alone == 0;
        const double yardstickMs = zipinfoMs(path);
        const QStringList names = form.List1->entries();
        form.List1->clearEntries();
        QCoreApplication::processEvents();
        t.restart();
        form.List1->setEntries(names);
        form.List1->settleLayout();
        QCoreApplication::processEvents();
        const double atOnceMs = ms(t);
        std::printf("%10d %11.0f ms %11.0f ms %11.0f ms %11.0f ms %9.2f us %11.1f ms%s\n", members, aloneMs, windowMs,
                    paintedMs, yardstickMs, windowMs * 1000.0 / members, atOnceMs,
                    complete && form.List1->listCount() == members ? "" : "  (incomplete listing)");
        form.List1->clearEntries();
    }
    return 0;
}
