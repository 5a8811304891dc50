// Pruneva: builds the application and its main window.
#include <QApplication>
#include <QStringList>

#include <cstdio>

#include <malloc.h>

#include "cleaning/dryrun.h"
#include "cleaning/report.h"
#include "components/files.h"
#include "shell/console.h"
#include "shell/display.h"
#include "shell/form1.h"
#include "shell/outside.h"

namespace {
// An unattended run speaks to scripts: its standard error carries its own lines, not
// the toolkit's notes about the display.
void quietHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtDebugMsg || type == QtInfoMsg || type == QtWarningMsg) return;
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

// A window start passes the toolkit's messages on, but for the notes about a missing
// XDG_RUNTIME_DIR (the program finds a private folder of its own for its socket) and about
// the offscreen platform's window sizes: they say nothing the user could act on.
void windowHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtWarningMsg
        && (message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set"))
            || message.startsWith(QLatin1String("QStandardPaths: runtime directory"))
            || message == QLatin1String("This plugin does not support propagateSizeHints()")))
        return;
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

const char kUsage[] =
    "Usage: pruneva [--quiet] [--] [FOLDER]\n"
    "       pruneva [--quiet] [--dry-run] --report FILE|- [--] FOLDER\n"
    "       pruneva --dry-run [--] FOLDER\n"
    "       pruneva --verify [--dry-run] [--quiet] [--] FOLDER\n"
    "       pruneva -h | --help | --version\n";

void printHelp()
{
    console::out(QString::fromLatin1(kUsage) + QStringLiteral(
        "\n"
        "Without FOLDER, Pruneva opens its window. With FOLDER, it cleans that folder and\n"
        "every folder below it unattended, prints a summary and ends; every archive it\n"
        "could not clean is named on standard error; when standard error is a terminal,\n"
        "one line there shows the run's progress (--quiet drops it). --dry-run prints\n"
        "what a run over FOLDER would change (the archives, the members that would go,\n"
        "the damaged and double archives) and changes nothing; it ends with the status\n"
        "the run would give. --verify reads every member's data and checks it against\n"
        "its CRC: an archive with a member that fails is damaged; members that cannot\n"
        "be checked are named as not verified. --report FILE writes what the run (or\n"
        "the dry run) did with each archive and each folder it did not enter, one JSON\n"
        "object a line, and a last line with the counts and the status; with - it goes\n"
        "to standard output in place of the summary. -- ends the options, so that a\n"
        "FOLDER whose name starts with - can be given.\n"
        "\n"
        "Your files (purge.txt, Errors.txt): %1\n"
        "\n"
        "Exit status:\n"
        "  0  the run went through the whole tree, and every archive that needed cleaning was cleaned\n"
        "  1  the run could not start (reason on standard error)\n"
        "  2  the run was stopped before its end: Abort, Escape, Exit, the close box or a signal\n"
        "     (SIGTERM, SIGINT, SIGHUP)\n"
        "  3  another instance is running; this start handed over and did nothing\n"
        "  4  the run went through the whole tree, but some archives could not be cleaned")
                     .arg(files::programFolder()));
}

// The command line: options first, then the folder. The folder is every word after the
// options joined by single blanks, as the program takes its whole argument text.
struct Options {
    bool help = false;
    bool version = false;
    bool dryRun = false;
    bool quiet = false; // no progress line in a terminal
    bool verify = false; // every member's data checked against its CRC
    QString report;     // --report FILE: where the run's report goes ("-": standard output)
    bool reportWithoutFile = false;
    QString unknown; // the first word that looked like an option and is none
    QString folder;
};

Options parseOptions(const QStringList& arguments)
{
    Options options;
    qsizetype i = 0;
    for (; i < arguments.size(); ++i) {
        const QString& word = arguments.at(i);
        if (word == QLatin1String("--")) {
            ++i;
            break;
        }
        if (!word.startsWith(QLatin1Char('-')) || word == QLatin1String("-")) break;
        if (word == QLatin1String("-h") || word == QLatin1String("--help")) options.help = true;
        else if (word == QLatin1String("--version")) options.version = true;
        else if (word == QLatin1String("--dry-run")) options.dryRun = true;
        else if (word == QLatin1String("--quiet")) options.quiet = true;
        else if (word == QLatin1String("--verify")) options.verify = true;
        else if (word == QLatin1String("--report")) {
            if (i + 1 < arguments.size()) options.report = arguments.at(++i);
            else options.reportWithoutFile = true;
        }
        else if (options.unknown.isEmpty()) options.unknown = word;
    }
    options.folder = arguments.mid(i).join(QLatin1Char(' '));
    return options;
}

// The toolkit would abort on a display it cannot open. An unattended run goes on without
// one; a window that nobody can see is no start at all. False: the program must end.
bool chooseDisplay(bool unattended)
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (!platform.isEmpty() && !platform.startsWith("xcb")) return true;
    const QByteArray x = qgetenv("DISPLAY");
    if (platform.isEmpty() && x.isEmpty() && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) return true;
    if (display::canOpenX(x)) return true;
    if (unattended) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return true;
    }
    console::err(x.isEmpty() ? QStringLiteral("cannot open the display: DISPLAY is not set")
                             : QStringLiteral("cannot open the display \"%1\"").arg(QString::fromLocal8Bit(x)));
    return false;
}
} // namespace

int main(int argc, char* argv[])
{
    // A low soft limit on open files would starve the rewrites, and the toolkit aborts when
    // it cannot make its own pipes.
    files::raiseOpenFilesLimit();
    // The workers read and write archives of up to a mebibyte in buffers of their own. Left
    // to its defaults the allocator maps and unmaps each such buffer, and grows and trims
    // each worker's heap in small steps: every one of those takes the process's memory map
    // for writing, while every other worker's first touch of a fresh page waits to read it.
    mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
    mallopt(M_TOP_PAD, 8 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);

    // With TZ unset the C library reads the zone file again for every archive date it
    // converts; naming the same file once keeps that to one read per process.
    if (qEnvironmentVariableIsEmpty("TZ")) qputenv("TZ", ":/etc/localtime");

    // Arguments by their bytes: a folder whose name is not UTF-8 is still that folder.
    QStringList arguments;
    for (int i = 1; i < argc; ++i) arguments.append(files::decodeName(QByteArray(argv[i])));
    const Options options = parseOptions(arguments);
    // An unattended run in a terminal shows its progress there, unless told to be quiet.
    if (options.quiet) console::setProgressAllowed(false);
    if (!options.unknown.isEmpty()) {
        const QCoreApplication core(argc, argv);
        console::err(QStringLiteral("unknown option: %1").arg(files::shown(options.unknown)));
        std::fputs(kUsage, stderr);
        return Form1::kStatusRefused;
    }
    // The window verifies nothing: --verify is for a run over a folder.
    if (options.verify && options.folder.isEmpty() && !options.help && !options.version) {
        const QCoreApplication core(argc, argv);
        console::err(QStringLiteral("--verify needs a FOLDER"));
        std::fputs(kUsage, stderr);
        return Form1::kStatusRefused;
    }
    if (options.help || options.version) {
        const QCoreApplication core(argc, argv);
        if (options.help) printHelp();
        else console::out(QStringLiteral("Pruneva " PRUNEVA_VERSION));
        return 0;
    }
    if ((options.dryRun || !options.report.isEmpty() || options.reportWithoutFile) && options.folder.isEmpty()) {
        const QCoreApplication core(argc, argv);
        console::err(options.dryRun ? QStringLiteral("--dry-run needs a folder")
                     : options.reportWithoutFile ? QStringLiteral("--report needs a file and a folder")
                                                 : QStringLiteral("--report needs a folder"));
        std::fputs(kUsage, stderr);
        return Form1::kStatusRefused;
    }
    if (options.dryRun) {
        const QCoreApplication core(argc, argv);
        return dryrun::run(options.folder, options.report, options.verify);
    }
    // The report is made before anything else: a run whose report cannot be written does not start.
    report::Writer reportWriter;
    if (!options.report.isEmpty()) {
        QString why;
        if (!reportWriter.open(options.report, &why)) {
            console::err(console::escaped(QStringLiteral("Cannot create ") + options.report + QStringLiteral(": ") + why));
            return Form1::kStatusRefused;
        }
        if (report::Writer::isStandardOutput(options.report)) console::setStandardOutputTaken(true);
    }

    const QString commandLine = options.folder;
    Form1::installStopSignals();
    if (!chooseDisplay(!commandLine.isEmpty())) return Form1::kStatusRefused;
    qInstallMessageHandler(commandLine.isEmpty() ? windowHandler : quietHandler);

    // The toolkit sees the program's name alone: a folder after "--" named like one of its
    // own options (-platform, -reverse) stays the folder.
    int toolkitArgc = 1;
    QApplication app(toolkitArgc, argv);
    outside::setUnattended(!commandLine.isEmpty());
    QApplication::setApplicationName(QStringLiteral("Pruneva"));

    Form1 form(commandLine);
    form.setVerifyData(options.verify);
    if (reportWriter.isOpen()) form.setReport(&reportWriter);
    form.listenForStopSignals();
    form.Form_Load();
    form.show();
    return app.exec();
}
