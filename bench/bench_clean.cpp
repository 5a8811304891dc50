// Speed of a cleaning run: a generated tree of small archives cleaned in-process the way
// the unattended start does it, against Info-ZIP's "zip -d" run once per archive from a
// shell loop over a copy of the same tree with the same patterns.
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "browser/memberlist.h"
#include "components/files.h"
#include "components/sound.h"
#include "shell/form1.h"
#include "shell/outside.h"
#include "testsupport.h"
#include "state/shared.h"

namespace {
// The same two patterns are spelled out again in the zip loop's command string, so a change here
// has to be made there too, or the two trees end up with different members.
const QStringList kPatterns{QStringLiteral("*.nfo"), QStringLiteral("ad.txt")};

// `archives` archives spread over `folders` folders, of `members` members each: group.nfo
// matches in every archive, ad.txt in every `secondEvery`-th one (none for 0).
int generate(const QString& root, int archives, int folders, int members, int secondEvery, int memberBytes)
{
    // The fixed seed gives equal options equal bytes, which keeps timings of separate runs
    // comparable.
    QRandomGenerator random(1234);
    int made = 0;
    for (int f = 0; f < folders; ++f) {
        // Ten folders go under each group, so f = 37 becomes group03/sub7.
        const QString folder = root + QStringLiteral("/group%1/sub%2").arg(f / 10, 2, 10, QLatin1Char('0')).arg(f % 10);
        QDir().mkpath(folder);
        // The remainder goes to the first folders, one archive each: 205 archives over 100 folders
        // give three to folders 0 to 4 and two to the rest.
        const int here = archives / folders + (f < archives % folders ? 1 : 0);
        for (int a = 0; a < here; ++a) {
            QList<QPair<QString, QByteArray>> list;
            auto bytes = [&](int n) {
                QByteArray b(n, Qt::Uninitialized);
                // The array starts uninitialised, so this loop has to fill it completely. The
                // upper bound is exclusive, which gives the printable ASCII codes 32 to 126.
                for (char& c : b) c = char(random.bounded(32, 127));
                return b;
            };
            list.append({QStringLiteral("file_id.diz"), bytes(200)});
            list.append({QStringLiteral("group.nfo"), bytes(1500)});
            // The index a restarts in each folder, so the spacing is per folder: 20 archives with
            // a step of 3 take ad.txt at 0, 3, up to 18, seven in all.
            if (secondEvery > 0 && a % secondEvery == 0) list.append({QStringLiteral("ad.txt"), bytes(300)});
            // Counting starts after the fixed members, so these fillers bring the total up to the
            // wanted number, and a wanted number below the fixed ones adds none. With memberBytes
            // at 2000 a filler has 400 to 2399 bytes.
            for (int m = int(list.size()); m < members; ++m)
                list.append({QStringLiteral("program%1.dat").arg(m, 2, 10, QLatin1Char('0')),
                             bytes(memberBytes / 5 + random.bounded(memberBytes))});
            if (!testsupport::makeZip(folder + QStringLiteral("/archive%1.zip").arg(a, 3, 10, QLatin1Char('0')), list)) return -1;
            ++made;
        }
    }
    return made;
}

// Every archive's member names, sorted, keyed by its path below root.
QMap<QString, QStringList> contents(const QString& root)
{
    QMap<QString, QStringList> out;
    QDirIterator it(root, {QStringLiteral("*.zip")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QStringList names = testsupport::zipNames(path);
        // Sorting leaves member order out of the later comparison, which sees names only and not
        // the members' data.
        names.sort();
        // Cutting off the root gives an archive the same key in both trees, such as
        // /group00/sub0/archive000.zip.
        out.insert(path.mid(root.size()), names);
    }
    return out;
}

double ms(const QElapsedTimer& t) { return double(t.nsecsElapsed()) / 1e6; }
} // namespace

int main(int argc, char** argv)
{
    // This has to come before the QApplication, which picks its platform plugin when constructed.
    // A value set by the caller wins.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // As the program does at start: one read of the zone file per process, not per date.
    if (qEnvironmentVariableIsEmpty("TZ")) qputenv("TZ", ":/etc/localtime");
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("archives"), QStringLiteral("Archives in the tree."), QStringLiteral("n"), QStringLiteral("2000")});
    parser.addOption({QStringLiteral("folders"), QStringLiteral("Folders in the tree."), QStringLiteral("n"), QStringLiteral("100")});
    parser.addOption({QStringLiteral("members"), QStringLiteral("Members per archive."), QStringLiteral("n"), QStringLiteral("10")});
    parser.addOption({QStringLiteral("second-every"), QStringLiteral("Every n-th archive also holds ad.txt (0: none)."),
                      QStringLiteral("n"), QStringLiteral("2")});
    parser.addOption({QStringLiteral("member-bytes"), QStringLiteral("Typical size of the other members."), QStringLiteral("n"),
                      QStringLiteral("2000")});
    parser.addOption({QStringLiteral("generate-only"), QStringLiteral("Only make the tree in this folder."), QStringLiteral("dir")});
    parser.addOption({QStringLiteral("no-zip"), QStringLiteral("Skip the zip -d loop.")});
    parser.addOption({QStringLiteral("clean-only"), QStringLiteral("Only clean this tree made earlier."), QStringLiteral("dir")});
    parser.process(app);
    const int archives = parser.value(QStringLiteral("archives")).toInt();
    // generate() divides by this count, and toInt() gives 0 for text that is not a number.
    const int folders = std::max(1, parser.value(QStringLiteral("folders")).toInt());
    const int members = parser.value(QStringLiteral("members")).toInt();
    const int secondEvery = parser.value(QStringLiteral("second-every")).toInt();
    // The floor keeps the range of the random filler sizes above zero.
    const int memberBytes = std::max(10, parser.value(QStringLiteral("member-bytes")).toInt());

    if (parser.isSet(QStringLiteral("generate-only"))) {
        const int made = generate(parser.value(QStringLiteral("generate-only")), archives, folders, members, secondEvery, memberBytes);
        std::printf("generated %d archives\n", made);
        return made < 0 ? 1 : 0;
    }

    // Removed with all it holds when main returns. A tree named by --clean-only is instead cleaned
    // where it lies.
    QTemporaryDir work;
    const bool cleanOnly = parser.isSet(QStringLiteral("clean-only"));
    const QString tree = cleanOnly ? QDir(parser.value(QStringLiteral("clean-only"))).absolutePath() : work.path() + QStringLiteral("/tree");
    const QString copy = work.path() + QStringLiteral("/copy");
    const QString program = work.path() + QStringLiteral("/program");
    QDir().mkpath(program);
    QElapsedTimer t;
    t.start();
    if (!cleanOnly) {
        const int made = generate(tree, archives, folders, members, secondEvery, memberBytes);
        if (made < 0) return 1;
        std::printf("tree: %d archives of %d members in %d folders, made in %.0f ms\n", made, members, folders, ms(t));
        // The copy has to be taken before the cleaning run, while the matching members are still
        // there. As the target does not exist yet, cp makes it the tree itself and not a folder
        // holding the tree.
        if (QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), tree, copy}) != 0) return 1;
    }

    {
        // The enclosing block destroys the QFile at its end, which flushes and closes the list
        // before the form is built.
        QFile purge(program + QStringLiteral("/purge.txt"));
        purge.open(QIODevice::WriteOnly);
        purge.write((kPatterns.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toUtf8());
    }
    files::setProgramFolder(program);
    outside::setRecording(true);
    sound::setRecording(true);

    // What a run's yields and member-list repaints cost on their own.
    Form1 form(tree);
    form.show();
    QCoreApplication::processEvents();
    constexpr int kYields = 100000;
    t.restart();
    for (int i = 0; i < kYields; ++i) form.yield();
    const double yieldUs = ms(t) * 1000.0 / kYields;
    // Ten entries, so that i % 10 below stays within the list.
    for (int i = 0; i < 10; ++i) form.List1->addSorted(QStringLiteral("member%1.txt").arg(i));
    constexpr int kRepaints = 2000;
    t.restart();
    for (int i = 0; i < kRepaints; ++i) {
        // Selecting and deselecting changes the row between repaints, and both calls count towards
        // the time. repaint() paints at once, where update() would merge requests.
        form.List1->setEntrySelected(i % 10, true);
        form.List1->repaint();
        form.List1->setEntrySelected(i % 10, false);
    }
    const double repaintUs = ms(t) * 1000.0 / kRepaints;
    // The measured run should not start with the trial entries in the list.
    form.List1->clearEntries();
    std::printf("one yield: %.2f us; one List1 repaint: %.1f us (platform %s)\n", yieldUs, repaintUs,
                qPrintable(QGuiApplication::platformName()));

    t.restart();
    form.Command2_Click();
    const double ours = ms(t);
    std::printf("pruneva run: %.0f ms (%d zip(s) processed, %d bad, %d double)%s\n", ours,
                int(state::zipsProcessed.value()), int(state::badZipCount.value()), int(state::doubleZipCount.value()),
                form.runRefusal.isEmpty() ? "" : qPrintable(QStringLiteral(" refused: ") + form.runRefusal));

    // With --clean-only no copy was made, so there is nothing to run zip on or compare with.
    if (cleanOnly || parser.isSet(QStringLiteral("no-zip"))) return 0;
    // The shell loop a user would write, one zip -d per archive.
    const QString loop = QStringLiteral("find \"$1\" -name '*.zip' -exec zip -q -d {} '*.nfo' 'ad.txt' \\; 2>/dev/null; true");
    t.restart();
    // After -c and the script, the second sh becomes $0 and the copy's path $1, so the path needs
    // no quoting inside the script.
    QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"), loop, QStringLiteral("sh"), copy});
    const double theirs = ms(t);
    std::printf("zip -d loop: %.0f ms\n", theirs);
    // The lower bound avoids a division by zero; 3000 ms against 150 ms prints 20.0.
    std::printf("ratio: %.1f x faster\n", theirs / std::max(ours, 0.001));

    const QMap<QString, QStringList> a = contents(tree);
    const QMap<QString, QStringList> b = contents(copy);
    int differ = 0;
    // An archive missing from the copy yields an empty list and so counts as differing from one
    // with members. One found only in the copy is not looked at.
    for (auto it = a.begin(); it != a.end(); ++it)
        if (b.value(it.key()) != it.value()) ++differ;
    std::printf("archives whose members differ between the two trees: %d of %d\n", differ, int(a.size()));
    // Exit code 2 tells differing trees apart from the 1 of a failed setup.
    return differ == 0 ? 0 : 2;
}
