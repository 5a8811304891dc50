// The real program, unattended, over generated trees: junk at every member position goes
// and every other record stays byte for byte; a run killed at any moment leaves each
// archive as it was or correctly cleaned, and the next run leaves no temporary file.
// PRUNEVA_SEED replays a tree.
#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>

#include "rawzip.h"
#include "testsupport.h"

using testsupport::readBytes;
using testsupport::writeBytes;

namespace {

// Upper limit for one complete run. Past it, completeRun kills the process and reports -1, so a
// hung program fails the test instead of blocking it.
constexpr int kRunTimeoutMs = 120000;
constexpr int kKills = 20;
// Has to stay in step with kPurgeList: makeTree predicts the outcome with this form, while the
// program reads the other from purge.txt. A pattern added to one alone makes prediction and run
// disagree.
const QString kPurgeItems = QStringLiteral("*.nfo\rads.txt\r"); // the purge list below, as Delete gets it
const QByteArray kPurgeList = "*.nfo\r\nads.txt\r\n";
const QString kTempPrefix = QStringLiteral(".pruneva-");

// Where junk goes; Double also doubles the description member, which the run repairs in
// the same rewrite: its first copy stays where it is.
enum class Junk { None, First, Middle, Last, All, FirstAndLast, Alternate, Double };
// makeTree picks from this list by index modulo 8, so 80 archives give ten of each place. The
// order also decides which places get the big archives, since those are the first ones made.
const Junk kJunkPlaces[] = {Junk::None, Junk::First, Junk::Middle, Junk::Last,
                            Junk::All, Junk::FirstAndLast, Junk::Alternate, Junk::Double};
const QString kDescription = QStringLiteral("file_id.diz");

// What is expected of one archive, worked out from its bytes before the program runs. The original
// bytes serve twice: restore puts them back between kills, and checkTree compares the file on disk
// with them.
struct TreeArchive {
    QString path;
    QByteArray original;
    std::vector<bool> keep; // central-directory order
    bool doubled = false;
    int purged = 0; // members the purge list takes
    int gone = 0;   // members the run deletes: the purge list's and the repeats of a description
    // True for a repeated description as well as for a purge list match, since both set false in
    // keep. When it is false, the run has to leave the file byte for byte.
    bool hasJunk() const { return std::find(keep.begin(), keep.end(), false) != keep.end(); }
};

// A random member whose name varies in case, folder and non-ASCII bytes. The draws come from the
// shared generator in a fixed order, so an added or moved draw changes what a given seed produces
// from there on.
rawzip::MemberShape junkMember(std::mt19937& rng)
{
    static const char* kJunkNames[] = {"group.nfo", "ADS.TXT", "sub/x.NFO", "\x8e\x99.nfo"};
    rawzip::MemberShape m;
    m.name = kJunkNames[rng() % std::size(kJunkNames)];
    m.data = QByteArray("junk junk ").repeated(int(rng() % 300));
    m.method = rng() % 2 ? rawzip::kDeflated : rawzip::kStored;
    m.descriptor = rng() % 3 == 0 ? rawzip::Descriptor::Signed : rawzip::Descriptor::None;
    m.zip64 = rng() % 8 == 0;
    m.comment = rng() % 4 == 0 ? QByteArray("an ad") : QByteArray();
    return m;
}

// An archive whose own members survive the purge list, with junk put at the given places.
rawzip::ArchiveShape archiveWithJunk(std::mt19937& rng, Junk junk, bool big)
{
    rawzip::GenOptions options;
    options.allowBig = false;
    options.maxMembers = 8;
    rawzip::ArchiveShape shape = rawzip::randomArchive(rng, options);
    QList<rawzip::MemberShape> own;
    for (const rawzip::MemberShape& m : shape.members) {
        const QString name = rawzip::decodedName(m.name, m.flags);
        // A doubled description member would be repaired as well; it has tests of its own.
        if (!rawzip::fileSpecSelects(kPurgeItems, name) && name.toLower() != QStringLiteral("file_id.diz")) own.append(m);
    }
    // The filter above can take away the whole random archive; one member is then added so that
    // there is something to keep. A big archive gets an extra member of at least 5 MiB in any
    // case.
    if (own.isEmpty() || big) {
        rawzip::MemberShape m;
        m.name = "program.exe";
        m.data = big ? QByteArray(5 * 1024 * 1024 + int(rng() % 65536), 'P') : QByteArray("MZ program");
        own.append(m);
    }
    QList<rawzip::MemberShape> members;
    switch (junk) {
    case Junk::None: members = own; break;
    case Junk::First: members = QList<rawzip::MemberShape>{junkMember(rng)} + own; break;
    case Junk::Last: members = own + QList<rawzip::MemberShape>{junkMember(rng)}; break;
    case Junk::Middle:
        members = own;
        // The index is at least 1, so the junk does not come first: five own members give index 2,
        // a single one gives index 1, which is the end. In that case the next line repeats the own
        // member behind it.
        members.insert(std::max<qsizetype>(1, own.size() / 2), junkMember(rng));
        if (own.size() == 1) members.append(own.first()); // a member on either side
        break;
    case Junk::All: members = {junkMember(rng), junkMember(rng)}; break;
    case Junk::FirstAndLast: members = QList<rawzip::MemberShape>{junkMember(rng)} + own + QList<rawzip::MemberShape>{junkMember(rng)}; break;
    case Junk::Alternate:
        for (const rawzip::MemberShape& m : own) members << junkMember(rng) << m;
        break;
    case Junk::Double: {
        members = own;
        rawzip::MemberShape description;
        description.name = "file_id.diz";
        description.data = "the description";
        description.method = rawzip::kDeflated;
        description.dosDate = rawzip::dosDate(1996, 4, 1);
        // The upper bound is the size itself, so this copy can stand first, last or in between.
        // The second copy is appended afterwards and lies behind it; the junk inserted last cannot
        // swap the two.
        members.insert(qsizetype(rng() % (members.size() + 1)), description);
        description.name = rng() % 2 ? "FILE_ID.DIZ" : "file_id.diz";
        description.dosDate = rawzip::dosDate(2001, 9, 9);
        members.append(description);
        members.insert(qsizetype(rng() % (members.size() + 1)), junkMember(rng));
        break;
    }
    }
    shape.members = members;
    // A directory in another order than the records stays so, over the new members.
    if (!shape.centralOrder.isEmpty()) {
        // The old order held indexes into the list before filtering and insertion. The new one is
        // a permutation of 0 to size - 1. It can put the second description first in the
        // directory; makeTree counts in directory order, so its expectation follows.
        shape.centralOrder.clear();
        for (int i = 0; i < members.size(); ++i) shape.centralOrder.append(i);
        std::shuffle(shape.centralOrder.begin(), shape.centralOrder.end(), rng);
    }
    return shape;
}

// The same seed and counts give the same archives, which the kill test relies on for its timing
// copy. Archive 7, for example, becomes f2/inner/a007.zip with a doubled description. An empty
// list means that a file could not be written, so callers check for it.
QList<TreeArchive> makeTree(const QString& root, quint32 seed, int count, int bigCount)
{
    std::mt19937 rng(seed);
    QList<TreeArchive> tree;
    for (int i = 0; i < count; ++i) {
        const QString folder = root + QStringLiteral("/f%1").arg(i % 5) + (i % 10 >= 5 ? QStringLiteral("/inner") : QString());
        QDir().mkpath(folder);
        const Junk junk = kJunkPlaces[i % std::size(kJunkPlaces)];
        const rawzip::ArchiveShape shape = archiveWithJunk(rng, junk, i < bigCount);
        TreeArchive a;
        a.path = folder + QStringLiteral("/a%1.zip").arg(i, 3, 10, QLatin1Char('0'));
        a.original = rawzip::build(shape);
        // The expectation is read back from the built bytes, not from the shape, so keep lines up
        // with the records that checkTree later gets from the same parser.
        const rawzip::Parsed parsed = rawzip::parse(a.original);
        int descriptions = 0;
        for (const rawzip::Record& r : parsed.records) {
            const QString name = rawzip::decodedName(r.rawName, r.flags);
            // The counter rises only for a description name, because the second operand is skipped
            // for other members. The first description gives 1 > 1, false, and stays; the second
            // gives 2 > 1 and is expected to go.
            const bool extraDescription = name.toLower() == kDescription && ++descriptions > 1;
            const bool purged = rawzip::fileSpecSelects(kPurgeItems, name);
            a.purged += purged;
            a.gone += purged || extraDescription;
            a.keep.push_back(!purged && !extraDescription);
        }
        a.doubled = descriptions > 1;
        if (!writeBytes(a.path, a.original)) return {};
        tree.append(a);
    }
    return tree;
}

// Rewrites only files that differ. Temporary files left by a kill are not touched, so they can
// still lie in the tree when the next run starts.
void restore(const QList<TreeArchive>& tree)
{
    for (const TreeArchive& a : tree)
        if (readBytes(a.path) != a.original) writeBytes(a.path, a.original);
}

QStringList temporaryFiles(const QString& root)
{
    QStringList found;
    // Hidden is needed because the names looked for begin with a dot, and Unix listings would
    // otherwise leave them out.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (it.fileName().startsWith(kTempPrefix)) found.append(path);
    }
    return found;
}

// Every file in the tree is one of its archives: no temporary file and no other leftover.
QStringList strayFiles(const QString& root, const QList<TreeArchive>& tree)
{
    QSet<QString> known;
    for (const TreeArchive& a : tree) known.insert(QFileInfo(a.path).absoluteFilePath());
    QStringList stray;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = QFileInfo(it.next()).absoluteFilePath();
        if (!known.contains(path)) stray.append(path);
    }
    return stray;
}

// Each archive is its original or its correctly cleaned version (cleaned required when
// mustBeClean). Empty when all is well.
QString checkTree(const QList<TreeArchive>& tree, bool mustBeClean)
{
    for (const TreeArchive& a : tree) {
        const QByteArray now = readBytes(a.path);
        // With mustBeClean, an unchanged archive that has junk is not accepted here. It goes on to
        // compareKept, which measures it against the members that should remain.
        if (now == a.original && (!mustBeClean || !a.hasJunk())) continue;
        if (!a.hasJunk()) return a.path + QStringLiteral(": an archive without junk changed");
        const QString difference = rawzip::compareKept(rawzip::parse(a.original), a.keep, rawzip::parse(now));
        if (!difference.isEmpty()) return a.path + QStringLiteral(": ") + difference;
    }
    return {};
}

QProcessEnvironment offscreen()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

} // namespace

class TestRealRuns : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void junkAtEveryPosition();
    void killedRunsLeaveArchivesWholeAndNoLeftovers();

private:
    void startRun(QProcess* process, const QString& folder, bool keepOutput = false);
    int completeRun(const QString& folder, QString* output = nullptr);
    quint32 m_seed = 0;
    std::unique_ptr<QTemporaryDir> m_program;
    std::unique_ptr<QTemporaryDir> m_tree;
};

void TestRealRuns::initTestCase()
{
    bool given = false;
    m_seed = qEnvironmentVariable("PRUNEVA_SEED").toUInt(&given);
    if (!given) m_seed = std::random_device{}();
    qInfo("seed %u (replay with PRUNEVA_SEED=%u)", m_seed, m_seed);
}

void TestRealRuns::init()
{
    m_program = std::make_unique<QTemporaryDir>();
    m_tree = std::make_unique<QTemporaryDir>();
    QVERIFY(testsupport::installProgram(m_program->path()));
    QVERIFY(writeBytes(m_program->filePath(QStringLiteral("purge.txt")), kPurgeList));
}

void TestRealRuns::startRun(QProcess* process, const QString& folder, bool keepOutput)
{
    process->setProcessEnvironment(offscreen());
    process->setWorkingDirectory(m_program->path());
    // Error output of the program appears in the test's own, while its standard output stays
    // separate for completeRun to read.
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (!keepOutput) process->setStandardOutputFile(QProcess::nullDevice());
    process->start(m_program->filePath(QStringLiteral("pruneva")), {folder});
}

// Returns the exit code, or -1 when the program does not start, runs too long or crashes. The
// output is filled in only after the program has finished.
int TestRealRuns::completeRun(const QString& folder, QString* output)
{
    QProcess process;
    startRun(&process, folder, output != nullptr);
    if (!process.waitForStarted() || !process.waitForFinished(kRunTimeoutMs)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    if (output) *output = QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

void TestRealRuns::junkAtEveryPosition()
{
    const QList<TreeArchive> tree = makeTree(m_tree->path(), m_seed, 80, 2);
    QVERIFY(!tree.isEmpty());
    QString output;
    QCOMPARE(completeRun(m_tree->path(), &output), 0);
    const int doubled = int(std::count_if(tree.begin(), tree.end(), [](const TreeArchive& a) { return a.doubled; }));
    int gone = 0;
    for (const TreeArchive& a : tree) gone += a.gone;
    QCOMPARE(output, QStringLiteral("80 archive(s) processed, 0 damaged, %1 double, %2 member(s) deleted, 0 not cleaned")
                         .arg(doubled)
                         .arg(gone));
    const QByteArray log = readBytes(m_program->filePath(QStringLiteral("Errors.txt")));
    // The two counts together show that the log has one line for each doubled archive and no other
    // line.
    QCOMPARE(log.count("\r\n"), doubled);
    QCOMPARE(log.count("Double zip "), doubled);
    const QString failure = checkTree(tree, true);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    for (const TreeArchive& a : tree) {
        // An archive that lost all its members has nothing to test, and one without junk was
        // already compared byte for byte, so both are left out.
        const int kept = int(std::count(a.keep.begin(), a.keep.end(), true));
        if (kept > 0 && a.hasJunk()) {
            QString output;
            QVERIFY2(rawzip::unzipTestPasses(a.path, &output), qPrintable(a.path + QLatin1Char(' ') + output));
        }
    }
    QCOMPARE(strayFiles(m_tree->path(), tree), QStringList{});
}

void TestRealRuns::killedRunsLeaveArchivesWholeAndNoLeftovers()
{
    const QList<TreeArchive> tree = makeTree(m_tree->path(), m_seed + 1, 300, 4);
    QVERIFY(!tree.isEmpty());
    // How long a whole run takes here, on a copy, to spread the kills over it.
    QTemporaryDir copy;
    // Seed and counts have to match the tree above, or the measured time would belong to different
    // work than the runs that get killed.
    QList<TreeArchive> copied = makeTree(copy.path(), m_seed + 1, 300, 4);
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(completeRun(copy.path()), 0);
    // The floor of 50 ms keeps the modulo for the kill delay away from zero and leaves some spread
    // when a run is very short.
    const qint64 runMs = std::max<qint64>(clock.elapsed(), 50);
    QCOMPARE(checkTree(copied, true), QString());

    std::mt19937 rng(m_seed);
    int landed = 0;
    int midRun = 0; // kills after which some archives were cleaned and others not yet
    for (int k = 0; k < kKills; ++k) {
        restore(tree);
        QProcess process;
        startRun(&process, m_tree->path());
        QVERIFY(process.waitForStarted());
        QThread::msleep(ulong(rng() % quint64(runMs)));
        if (process.state() == QProcess::Running) {
            ::kill(pid_t(process.processId()), SIGKILL);
            ++landed;
        }
        // SIGKILL takes effect asynchronously. The files are read only once the process is gone,
        // or they could still change during the check.
        process.waitForFinished();
        const QString failure = checkTree(tree, false);
        QVERIFY2(failure.isEmpty(), qPrintable(QStringLiteral("kill %1: %2").arg(k).arg(failure)));
        int cleaned = 0, untouched = 0;
        for (const TreeArchive& a : tree)
            if (a.hasJunk()) (readBytes(a.path) == a.original ? untouched : cleaned)++;
        midRun += cleaned > 0 && untouched > 0;
    }

    // Once more, the moment the first temporary file appears.
    restore(tree);
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    QVERIFY(watch >= 0);
    // inotify does not watch sub-folders by itself, so each folder gets its own watch. They are
    // set before the program starts, so that the first creation is not missed.
    QDirIterator folders(m_tree->path(), QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    inotify_add_watch(watch, QFile::encodeName(m_tree->path()).constData(), IN_CREATE);
    while (folders.hasNext()) inotify_add_watch(watch, QFile::encodeName(folders.next()).constData(), IN_CREATE);
    QProcess process;
    startRun(&process, m_tree->path());
    QVERIFY(process.waitForStarted());
    bool caught = false;
    while (!caught && process.state() == QProcess::Running) {
        pollfd p{watch, POLLIN, 0};
        if (::poll(&p, 1, 5) <= 0) continue;
        alignas(inotify_event) char buffer[4096];
        const ssize_t got = ::read(watch, buffer, sizeof buffer);
        // One read can return several events of different length, as each is followed by len bytes
        // of name. A failed read gives -1 and skips the loop.
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->len && QFile::decodeName(event->name).startsWith(kTempPrefix)) {
                ::kill(pid_t(process.processId()), SIGKILL);
                caught = true;
                break;
            }
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
    process.waitForFinished();
    ::close(watch);
    QVERIFY2(caught, "the run made no temporary file named .pruneva-...");
    ++landed;
    QCOMPARE(checkTree(tree, false), QString());
    // Without a leftover, the final check would hold even if the program did no tidying.
    QVERIFY2(!temporaryFiles(m_tree->path()).isEmpty(), "the killed run left no temporary file to tidy");
    qInfo("%d of %d kills landed inside a run of about %lld ms, %d of them amid the archives", landed, kKills + 1,
          runMs, midRun + 1);

    // The leftovers are a killed run's, older than the next run's start also on a file
    // system with whole seconds.
    for (const QString& leftover : temporaryFiles(m_tree->path())) {
        const struct timespec past[2] = {{::time(nullptr) - 60, 0}, {::time(nullptr) - 60, 0}};
        QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(leftover).constData(), past, AT_SYMLINK_NOFOLLOW) == 0);
    }
    QCOMPARE(completeRun(m_tree->path()), 0);
    QCOMPARE(checkTree(tree, true), QString());
    // This covers leftovers of the earlier kills too, since restore does not delete them.
    QCOMPARE(strayFiles(m_tree->path(), tree), QStringList{});
}

QTEST_GUILESS_MAIN(TestRealRuns)
#include "tst_realruns.moc"
