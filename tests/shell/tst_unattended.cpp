// Runs of the real program from the command line on generated trees, one fresh program
// folder and tree per row: its exit status, what it says on standard output and standard
// error, and what it cleans, renames, logs and leaves alone.
#include <QtTest>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QStorageInfo>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include "components/files.h"
#include "shell/form1.h"
#include "rawzip.h"
#include "testsupport.h"

using namespace testsupport;

namespace {
using Run = ProgramRun;
// Four minutes, in milliseconds. It bounds the waits for the program's end, for the first instance
// to listen and for the terminal test.
constexpr int kRunTimeoutMs = 240000;
// runAsNobody() spells the same number out in its setpriv arguments, so the tree's owner and the
// user of the run must be changed together.
constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;


// A name given by its bytes, which need not be UTF-8.
QString named(const char* bytes) { return files::decodeName(QByteArray(bytes)); }
// The way back from named(): the POSIX calls and the expected log texts need a path's bytes, not
// its text form.
QByteArray native(const QString& path) { return files::encodeName(path); }

// A file that cannot be opened gives the same empty result as an empty file.
QByteArray readNative(const QString& path)
{
    QFile f;
    if (!files::openFile(f, path, QIODevice::ReadOnly)) return {};
    return f.readAll();
}

// lstat() does not follow links, so a link counts as existing even when its target is gone.
bool existsNative(const QString& path)
{
    struct stat st {};
    return ::lstat(native(path).constData(), &st) == 0;
}

// The member names of an archive whose name may not be UTF-8, through a plain-named copy.
QStringList zipNamesNative(const QString& path, const QString& scratch)
{
    // The copy has a fixed name and is written into scratch, so scratch must be a folder outside
    // the tree under test, or the copy would become part of what is tested.
    const QString copy = scratch + str("/copy.zip");
    if (!writeBytes(copy, readNative(path))) return {};
    return zipNames(copy);
}

// Every entry below root by its bytes: file contents, link targets, folders and modes.
void snapshotInto(const QByteArray& root, const QByteArray& relative, QMap<QByteArray, QByteArray>& out)
{
    // relative is empty for the root and then grows by "/name", so the keys read "/Games" and
    // "/Games/Old". A folder that cannot be opened still has its own entry, made by the caller,
    // but nothing below it.
    DIR* dir = ::opendir((root + relative).constData());
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        // Following these two would make the recursion run in circles.
        if (name == "." || name == "..") continue;
        const QByteArray rel = relative + '/' + name;
        const QByteArray full = root + rel;
        struct stat st {};
        if (::lstat(full.constData(), &st) != 0) continue;
        // The mode is written in octal with the file type bits: a plain file with rights 0644
        // gives "100644 ", a folder with 0755 gives "40755 ". A change of rights or of type
        // therefore shows up even when the contents are equal.
        const QByteArray mode = QByteArray::number(st.st_mode, 8) + ' ';
        if (S_ISLNK(st.st_mode)) {
            char target[4096];
            // readlink() adds no terminating zero, so the length it returns has to be used; on
            // failure the target is stored as empty.
            const ssize_t n = ::readlink(full.constData(), target, sizeof target);
            out.insert(rel, mode + QByteArray(target, n > 0 ? int(n) : 0));
        } else if (S_ISDIR(st.st_mode)) {
            out.insert(rel, mode);
            snapshotInto(root, rel, out);
        } else {
            out.insert(rel, mode + readNative(files::decodeName(full)));
        }
    }
    ::closedir(dir);
}

// The map is sorted by path, so two snapshots compare equal whatever order readdir() returned the
// entries in.
QMap<QByteArray, QByteArray> snapshot(const QString& root)
{
    QMap<QByteArray, QByteArray> out;
    snapshotInto(native(root), {}, out);
    return out;
}

// Goes by lchown() and lstat(), so a link changes owner itself and is never followed; files
// outside the tree keep their owner. The walk stops at the first lchown() that fails on a branch.
void chownTree(const QByteArray& path, uid_t uid, gid_t gid)
{
    if (::lchown(path.constData(), uid, gid) != 0) return;
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    DIR* dir = ::opendir(path.constData());
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..") chownTree(path + '/' + name, uid, gid);
    }
    ::closedir(dir);
}

// A text for printf's %b that gives back the name's bytes: a process argument that is not
// UTF-8 cannot be handed over as text.
QString printfBytes(const QString& name)
{
    // Bytes from 0x80 up and the backslash become "\0" and three octal digits: 0xe4 gives \0344,
    // the backslash \0134. The digits are padded to three so that a digit following in the name is
    // not read as part of the escape.
    QString out;
    for (const char c : native(name)) {
        // char may be signed; without the cast a byte such as 0xe4 would be negative and pass the
        // test for being below 0x80.
        const auto byte = quint8(c);
        if (byte < 0x80 && c != '\\') out += QLatin1Char(c);
        else out += QStringLiteral("\\0%1").arg(byte, 3, 8, QLatin1Char('0'));
    }
    return out;
}

// An X display number that no server answers.
QString unusedDisplay()
{
    // A number counts as free when neither the server's socket nor its lock file exists. With both
    // missing for 917 the result is ":917"; otherwise the next number is tried.
    for (int n = 917;; ++n) {
        if (!QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)) && !QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
            return QStringLiteral(":%1").arg(n);
    }
}

// With Qt's offscreen platform the program can create its windows on a machine without a display,
// and nothing appears on the screen of whoever runs the tests.
QProcessEnvironment offscreen()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

// QT_QPA_PLATFORM goes as well: if the tests themselves run with offscreen set, the program would
// inherit it and the missing display would not be noticed.
QProcessEnvironment withoutDisplay()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(QLatin1String(name));
    return env;
}


// A tree whose first archive takes a while to scan, so keys reach the run while it works.
constexpr int kLaterArchives = 20000;

// The names run from m000000.txt to m199999.txt, and art.nfo comes last as the only member on the
// purge list. A cleaned archive therefore has exactly one member less, which keysStopTheRun()
// relies on.
QList<Member> manyMembers()
{
    QList<Member> members;
    constexpr int kMembers = 200000;
    members.reserve(kMembers + 1);
    for (int i = 0; i < kMembers; ++i) members.append({QStringLiteral("m%1.txt").arg(i, 6, 10, QLatin1Char('0')), b("x")});
    members.append({str("art.nfo"), b("art")});
    return members;
}

// The dry run's findings: archive path -> members that would go; and its log-like lines.
struct DryFindings {
    QMap<QString, QStringList> going;
    QStringList logLines;
};

// An archive's path stands on a line of its own and the indented member lines after it belong to
// it, so the current archive is carried from line to line. "/t/top.zip" followed by "  ads.txt"
// gives going["/t/top.zip"] = {"ads.txt"}. The closing "dry run:" line matches no branch and is
// dropped.
DryFindings parseDryRun(const QByteArray& out)
{
    DryFindings found;
    QString archive;
    for (const QByteArray& raw : out.split('\n')) {
        const QString line = files::decodeName(raw);
        if (line.startsWith(QLatin1String("  "))) found.going[archive].append(line.mid(2));
        else if (line.startsWith(QLatin1Char('/'))) archive = line;
        else if (line.startsWith(QLatin1String("Bad zip ")) || line.startsWith(QLatin1String("Double zip "))) found.logLines.append(line);
    }
    return found;
}
} // namespace

enum class Refusal { MissingFolder, AFile, LogNotCreatable };
enum class Left { ReadOnlyArchive, ReadOnlyFolder, LinkOutOfTree, UnreadableFolder, HardLinks };
// Unreachable means that DISPLAY is set but no server answers there, which is a different path
// from having no DISPLAY at all.
enum class Screen { None, Unreachable };
// QtTest stores the columns of a data table as meta types. The macro belongs at global scope,
// which is why these enums stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Refusal)
Q_DECLARE_METATYPE(Left)
Q_DECLARE_METATYPE(Screen)

class TestUnattended : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void completeRun();
    void noPurgeList_data();
    void noPurgeList();
    void linkInsideTheTree();
    void namesThatAreNotUtf8();
    void capitalisedDamagedArchive();
    void logLineNotWritten();
    void controlCharactersInNames();
    void progressLine_data();
    void progressLine();
    void refused_data();
    void refused();
    void startedOnReadOnlyVolume();
    void rootRefusalWithoutDisplay();
    void notCleaned_data();
    void notCleaned();
    void displays_data();
    void displays();
    void options_data();
    void options();
    void keysStopTheRun_data();
    void keysStopTheRun();
    void secondInstance();
    void dryRunPredictsTheRun();
    void countsGoPast32767();
    void reportMatchesTheDisk();
    void reportSaysWhyADamagedArchiveKeptItsName();
    void namesAsTheyAre();
    void windowStartWithoutRuntimeFolder();

private:
    // Returns nothing because QVERIFY leaves a function by a bare return; makeSmall() instead
    // gives a bool for the caller to verify.
    void makeTree();
    // The smallest useful archive: x.nfo is on the purge list and y.txt is not, so a cleaned one
    // lists just y.txt.
    bool makeSmall() { return makeZip(small(), {{str("x.nfo"), b("x")}, {str("y.txt"), b("y")}}); }
    QString small() const { return tree("a.zip"); }
    // An empty working folder stands for the program folder, and an empty program for the
    // installed copy in it.
    Run runProgram(const QStringList& arguments, const QProcessEnvironment& env, const QString& workingFolder = {},
                   const QString& program = {});
    Run runAsNobody(const QStringList& arguments);
    QString root() const { return m_tree->path(); }
    // The name is taken by its bytes, so a test can pass one that is not valid UTF-8.
    QString tree(const char* relative) const { return m_tree->path() + QLatin1Char('/') + named(relative); }
    QByteArray log() const { return readBytes(m_program->filePath(str("Errors.txt"))); }
    std::unique_ptr<QTemporaryDir> m_program;
    std::unique_ptr<QTemporaryDir> m_tree;
    // Holds what must lie beyond the folder being cleaned: targets of links that lead out of the
    // tree, and scratch copies.
    std::unique_ptr<QTemporaryDir> m_outside;
    // Path of the program copy that rootRefusalWithoutDisplay() puts into the root folder; empty
    // when there is none. It is a member so that cleanup() can remove the copy even when the test
    // fails halfway.
    QString m_rootCopy;
};

void TestUnattended::init()
{
    m_program = std::make_unique<QTemporaryDir>();
    m_tree = std::make_unique<QTemporaryDir>();
    m_outside = std::make_unique<QTemporaryDir>();
    QVERIFY(installProgram(m_program->path()));
    // Both entries also test that case does not matter: ADS.TXT has to remove ads.txt, and *.nfo
    // has to remove SUB/x.NFO.
    QVERIFY(writeBytes(m_program->filePath(str("purge.txt")), "*.nfo\r\nADS.TXT\r\n"));
}

void TestUnattended::cleanup()
{
    if (!m_rootCopy.isEmpty()) QFile::remove(m_rootCopy);
    m_rootCopy.clear();
    // Removal goes by bytes because some tests leave names that are not valid UTF-8. A pointer may
    // still be null if init() ended early.
    for (const auto* dir : {m_program.get(), m_tree.get(), m_outside.get()})
        if (dir) removeTreeByBytes(native(dir->path()));
}

// Several tests expect exact sums from this tree. It has four archives: top.zip loses two members,
// Inner.ZIP one, double.zip the repeat of its description, and Broken.zip is damaged. That makes 4
// processed, 1 damaged, 1 double and 4 members deleted; a change here has to be carried into those
// summaries.
void TestUnattended::makeTree()
{
    QVERIFY(QDir().mkpath(root() + str("/Games/Old")));
    QVERIFY(makeZip(tree("top.zip"), {{str("game.exe"), b("MZ game")}, {str("group.nfo"), b("art")}, {str("ads.txt"), b("buy")}}));
    QVERIFY(makeZip(tree("Games/Inner.ZIP"), {{str("readme.txt"), b("read me")}, {str("SUB/x.NFO"), b("more art")}}));
    // 500 equal letters hold no zip structure at all, so the file is an archive by its name only.
    QVERIFY(writeBytes(tree("Games/Old/Broken.zip"), QByteArray(500, 'j')));
    // The same member name occurs twice with the same contents, which makes the archive a double
    // one. tool.com between them shows that the other members survive the repair.
    QVERIFY(makeRawZip(tree("Games/Old/double.zip"), {{str("file_id.diz"), b("the description")}, {str("tool.com"), b("tool")},
                                                      {str("file_id.diz"), b("the description")}}));
}

Run TestUnattended::runProgram(const QStringList& arguments, const QProcessEnvironment& env, const QString& workingFolder,
                               const QString& program)
{
    // A message box would wait for an answer forever: a run that does not end fails here.
    return runProgramWith(program.isEmpty() ? m_program->filePath(str("pruneva")) : program, arguments, env,
                          workingFolder.isEmpty() ? m_program->path() : workingFolder, kRunTimeoutMs);
}

// As root every file is writable: the run goes as an ordinary user, who owns the tree
// and the program folder, so that read-only means read-only.
Run TestUnattended::runAsNobody(const QStringList& arguments)
{
    // An ordinary user is already bound by the file permissions and needs neither the change of
    // owner nor setpriv.
    if (::geteuid() != 0) return runProgram(arguments, offscreen());
    for (const QString& folder : {m_program->path(), root()}) chownTree(native(folder), kNobody, kNoGroup);
    // --clear-groups drops the supplementary groups of root, which could still grant access.
    // setpriv must be present: with an empty path runProgram() would fall back to starting the
    // program itself, so notCleaned() skips the row beforehand.
    return runProgram(QStringList{str("--reuid=65534"), str("--regid=65534"), str("--clear-groups"),
                                  m_program->filePath(str("pruneva"))}
                          + arguments,
                      offscreen(), {}, QStandardPaths::findExecutable(str("setpriv")));
}

void TestUnattended::completeRun()
{
    makeTree();
    const Run r = runProgram({root()}, offscreen());
    QVERIFY2(r.finished, "the program did not end (a message box waiting?)");
    QCOMPARE(r.exitCode, Form1::kStatusDone);
    // The repeat of the double archive's description counts as a member deleted.
    QCOMPARE(r.out, b("4 archive(s) processed, 1 damaged, 1 double, 4 member(s) deleted, 0 not cleaned\n"));
    // Standard error is a pipe here, not a terminal, so no progress line may appear in it.
    QCOMPARE(r.err, QByteArray());
    QCOMPARE(zipNames(tree("top.zip")), QStringList{str("game.exe")});
    QCOMPARE(zipMember(tree("top.zip"), str("game.exe")), b("MZ game"));
    QCOMPARE(zipNames(tree("Games/Inner.ZIP")), QStringList{str("readme.txt")});
    QVERIFY(QFile::exists(tree("Games/Old/Broken.zip.bad")));
    QVERIFY(!QFile::exists(tree("Games/Old/Broken.zip")));
    // Exactly one description is left: zero would mean that both copies were dropped, two that the
    // repeat was kept.
    QCOMPARE(zipNames(tree("Games/Old/double.zip")).count(str("file_id.diz")), 1);
    QCOMPARE(zipMember(tree("Games/Old/double.zip"), str("tool.com")), b("tool"));
    // The paths as they are, not lower-cased.
    QCOMPARE(log(), "Bad zip " + native(tree("Games/Old/Broken.zip")) + "\r\nDouble zip " + native(tree("Games/Old/double.zip"))
                        + "\r\n");
}

void TestUnattended::noPurgeList_data()
{
    QTest::addColumn<bool>("dryRun");
    QTest::newRow("run") << false;
    QTest::newRow("dry run") << true;
}

// A lost list is no success: the run says which file it looked for and touches nothing, not
// even the damaged and double archives it would otherwise rename and repair.
void TestUnattended::noPurgeList()
{
    QFETCH(bool, dryRun);
    QVERIFY(QFile::remove(m_program->filePath(str("purge.txt"))));
    makeTree();
    const auto treeBefore = snapshot(root());
    const auto programBefore = snapshot(m_program->path());
    const Run r = dryRun ? runProgram({str("--dry-run"), root()}, withoutDisplay()) : runProgram({root()}, offscreen());
    QCOMPARE(r.exitCode, Form1::kStatusRefused);
    QCOMPARE(r.err, "pruneva: No purge list exists: " + native(m_program->filePath(str("purge.txt"))) + '\n');
    QCOMPARE(r.out, QByteArray());
    QCOMPARE(snapshot(root()), treeBefore);
    QCOMPARE(snapshot(m_program->path()), programBefore);
}

void TestUnattended::linkInsideTheTree()
{
    QVERIFY(makeSmall());
    QVERIFY(QDir().mkpath(tree("Sub")));
    // A relative target is resolved from the folder that holds the link, so from Sub this leads to
    // a.zip in the root of the tree.
    QVERIFY(::symlink("../a.zip", native(tree("Sub/same.zip")).constData()) == 0);
    const Run r = runProgram({root()}, offscreen());
    QCOMPARE(r.exitCode, Form1::kStatusDone);
    // Cleaned once, through its target: one member deleted, the link still a link.
    QCOMPARE(r.out, b("1 archive(s) processed, 0 damaged, 0 double, 1 member(s) deleted, 0 not cleaned\n"));
    QCOMPARE(zipNames(small()), QStringList{str("y.txt")});
    QCOMPARE(QFileInfo(tree("Sub/same.zip")).symLinkTarget(), small());
}

void TestUnattended::namesThatAreNotUtf8()
{
    // A start folder, a folder and archives whose names are Latin-1 bytes.
    const QString start = tree("st\xe4rt");
    const QString folder = start + named("/d\xfcr");
    // The folders are made by system calls on the bytes, so the names on disk are exactly the ones
    // given.
    QVERIFY(::mkdir(native(start).constData(), 0755) == 0);
    QVERIFY(::mkdir(native(folder).constData(), 0755) == 0);
    // The archive is built under a plain name and then renamed by its bytes, so the code that
    // writes the zip never has to handle the Latin-1 name.
    QVERIFY(makeZip(tree("plain.zip"), {{str("x.nfo"), b("x")}, {str("y.txt"), b("y")}}));
    const QString archive = folder + named("/caf\xe9.zip");
    QVERIFY(::rename(native(tree("plain.zip")).constData(), native(archive).constData()) == 0);
    // The literal is split after \xe4 because a hex escape takes every hex digit that follows; the
    // "d" would otherwise become part of it.
    const QString damaged = start + named("/b\xe4" "d.zip");
    QVERIFY(writeBytes(tree("plain.bin"), QByteArray(300, 'j')));
    QVERIFY(::rename(native(tree("plain.bin")).constData(), native(damaged).constData()) == 0);
    // A program's argument is bytes; handed through printf so no text conversion touches it.
    const Run r = runProgram({str("-c"), str("exec \"$0\" \"$(printf '%b' \"$1\")\""), m_program->filePath(str("pruneva")),
                              printfBytes(start)},
                             offscreen(), {}, str("/bin/sh"));
    // The shell replaced itself with the program through exec, so this is the program's own status
    // and not one from the shell.
    QCOMPARE(r.exitCode, Form1::kStatusDone);
    QCOMPARE(r.out, b("2 archive(s) processed, 1 damaged, 0 double, 1 member(s) deleted, 0 not cleaned\n"));
    QCOMPARE(zipNamesNative(archive, m_outside->path()), QStringList{str("y.txt")});
    QVERIFY(existsNative(damaged + str(".bad")));
    QVERIFY(!existsNative(damaged));
    QCOMPARE(log(), "Bad zip " + native(damaged) + "\r\n");
}

void TestUnattended::capitalisedDamagedArchive()
{
    // Beside it, the lower-cased path names another, sound archive.
    QVERIFY(QDir().mkpath(tree("My Zips")));
    QVERIFY(QDir().mkpath(tree("my zips")));
    QVERIFY(writeBytes(tree("My Zips/Broken.ZIP"), QByteArray(200, 'j')));
    // If the program worked on a lower-cased path, it would open this sound archive and miss the
    // damaged one. It must be neither logged nor renamed, and its member must stay.
    QVERIFY(makeZip(tree("my zips/broken.zip"), {{str("y.txt"), b("y")}}));
    const Run r = runProgram({root()}, offscreen());
    QCOMPARE(r.exitCode, Form1::kStatusDone);
    QCOMPARE(log(), "Bad zip " + native(tree("My Zips/Broken.ZIP")) + "\r\n");
    QVERIFY(QFile::exists(tree("My Zips/Broken.ZIP.bad")));
    QCOMPARE(zipNames(tree("my zips/broken.zip")), QStringList{str("y.txt")});
}

void TestUnattended::logLineNotWritten()
{
    // A log on a full disk: every write fails with "No space left on device".
    if (!QFile::exists(str("/dev/full"))) QSKIP("no /dev/full here");
    QVERIFY(QFile::link(str("/dev/full"), m_program->filePath(str("Errors.txt"))));
    QVERIFY(writeBytes(tree("bad.zip"), QByteArray(100, 'j')));
    QVERIFY(makeSmall());
    const Run r = runProgram({root()}, offscreen());
    // The summary below counts nothing as not cleaned; the lost log line alone is enough to change
    // the status of the run.
    QCOMPARE(r.exitCode, Form1::kStatusNotAllCleaned);
    // Only the start and the end of the line are fixed. The text between them is the reason given
    // by the system and may differ.
    QVERIFY2(r.err.startsWith("pruneva: cannot write to " + native(m_program->filePath(str("Errors.txt")))), r.err);
    QVERIFY2(r.err.endsWith(": Bad zip " + native(tree("bad.zip")) + '\n'), r.err);
    // One line break in all, so the failed write is reported once and nothing else is said.
    QCOMPARE(r.err.count('\n'), 1);
    // Nothing else of the run changes.
    QCOMPARE(r.out, b("2 archive(s) processed, 1 damaged, 0 double, 1 member(s) deleted, 0 not cleaned\n"));
    QVERIFY(QFile::exists(tree("bad.zip.bad")));
    QCOMPARE(zipNames(small()), QStringList{str("y.txt")});
}

void TestUnattended::controlCharactersInNames()
{
    // Names that would forge a line of their own, or speak to the terminal.
    const QString damaged = tree("bad\nBad zip forged.zip");
    QVERIFY(writeBytes(damaged, QByteArray(100, 'j')));
    const QString outside = m_outside->filePath(str("elsewhere.zip"));
    QVERIFY(makeZip(outside, {{str("x.nfo"), b("x")}}));
    const QString linked = tree("l\x1b[2Jink\t.zip");
    QVERIFY(QFile::link(outside, linked));
    // Member names flagged UTF-8: code page 437 would show the control bytes as pictures.
    rawzip::ArchiveShape shape;
    for (const char* name : {"keep.txt", "\x1b]0;owned\x07.nfo"}) {
        rawzip::MemberShape member;
        member.name = name;
        member.data = "x";
        member.flags = 0x0800;
        shape.members.append(member);
    }
    QVERIFY(writeBytes(tree("members.zip"), rawzip::build(shape)));
    const QByteArray base = native(root());

    const Run dry = runProgram({str("--dry-run"), root()}, withoutDisplay());
    QCOMPARE(dry.exitCode, Form1::kStatusNotAllCleaned);
    QVERIFY2(dry.out.contains("\nBad zip " + base + "/bad\\nBad zip forged.zip\n") || dry.out.startsWith("Bad zip " + base + "/bad\\nBad zip forged.zip\n"), dry.out);
    // The member is named (as the component shows it), without a control byte in its line.
    QVERIFY2(dry.out.contains(base + "/members.zip\n  "), dry.out);
    QVERIFY2(dry.out.contains("not cleaned (link out of the tree): " + base + "/l\\x1b[2Jink\\t.zip\n"), dry.out);
    QVERIFY(!dry.out.contains('\x1b') && !dry.out.contains('\x07') && !dry.out.contains('\t'));

    const Run r = runProgram({root()}, offscreen());
    QCOMPARE(r.exitCode, Form1::kStatusNotAllCleaned);
    QCOMPARE(r.err, "pruneva: not cleaned (link out of the tree): " + base + "/l\\x1b[2Jink\\t.zip\n");
    QCOMPARE(log(), "Bad zip " + base + "/bad\\nBad zip forged.zip\r\n");
    // The files themselves keep their names.
    QVERIFY(QFile::exists(damaged + str(".bad")));
    QCOMPARE(zipNames(tree("members.zip")), QStringList{str("keep.txt")});
}

// The progress line is expected in the first row only: --quiet turns it off, and a pipe never gets
// one.
void TestUnattended::progressLine_data()
{
    QTest::addColumn<bool>("terminal");
    QTest::addColumn<bool>("quiet");
    QTest::newRow("standard error a terminal") << true << false;
    QTest::newRow("a terminal, --quiet") << true << true;
    QTest::newRow("standard error a pipe") << false << false;
}

void TestUnattended::progressLine()
{
    QFETCH(bool, terminal);
    QFETCH(bool, quiet);
    makeTree();
    int master = -1, slave = -1;
    // The program writes to the slave end as its standard error, and the test reads from the
    // master end what a person would see. Both stay -1 in the row without a terminal, which the
    // later checks use.
    if (terminal) QVERIFY(::openpty(&master, &slave, nullptr, nullptr, nullptr) == 0);
    QProcess program;
    program.setProcessEnvironment(offscreen());
    program.setWorkingDirectory(m_program->path());
    // Standard error on the terminal's other end, as a shell in a terminal gives it.
    if (terminal) program.setChildProcessModifier([slave] { ::dup2(slave, STDERR_FILENO); });
    program.start(m_program->filePath(str("pruneva")), quiet ? QStringList{str("--quiet"), root()} : QStringList{root()});
    QVERIFY(program.waitForStarted());
    // The slave end has to stay open until the program has its own copy of it. After that the test
    // lets go of its end, so that the terminal counts as closed when the program exits.
    if (slave >= 0) ::close(slave);
    // The terminal is read while the program runs, so it never waits on a full terminal.
    QByteArray screen;
    QDeadlineTimer deadline(kRunTimeoutMs);
    auto drain = [&] {
        char buffer[4096];
        pollfd p{master, POLLIN, 0};
        // A poll with no waiting time only takes what is already there. POLLIN is tested
        // separately because a closed terminal reports a hang-up without data, and the loop has to
        // end then.
        while (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0) break;
            screen.append(buffer, n);
        }
    };
    // Waits in steps of 20 ms and empties the terminal between them. The deadline bounds the loop
    // for a program that never ends.
    while (!program.waitForFinished(20) && !deadline.hasExpired())
        if (master >= 0) drain();
    if (master >= 0) {
        // What was written between the last step and the exit is still in the terminal, including
        // the sequence that clears the line, which is checked below.
        drain();
        ::close(master);
    }
    // False when the loop ended by its deadline; the exit code below would mean nothing then.
    QVERIFY(program.state() == QProcess::NotRunning);
    QCOMPARE(program.exitCode(), Form1::kStatusDone);
    QCOMPARE(program.readAllStandardOutput(), b("4 archive(s) processed, 1 damaged, 1 double, 4 member(s) deleted, 0 not cleaned\n"));
    // With a terminal the program's standard error went past QProcess, so its text is in screen.
    const QByteArray err = terminal ? screen : program.readAllStandardError();
    if (!terminal || quiet) {
        QCOMPARE(err, QByteArray());
        return;
    }
    // One line, drawn again in place and cleared at the end.
    QVERIFY2(err.startsWith("\r\x1b[K0 archive(s), 0 member(s) deleted, "), err);
    // The carriage return goes to the start of the line and ESC [K erases from there to its end,
    // so nothing of the progress line is left on the terminal.
    QVERIFY2(err.endsWith("\r\x1b[K"), err);
    QVERIFY2(!err.contains('\n'), err);
}

// A file given as the folder is answered with the same message as a folder that is missing.
void TestUnattended::refused_data()
{
    QTest::addColumn<Refusal>("refusal");
    QTest::addColumn<QByteArray>("reason");
    QTest::newRow("missing folder") << Refusal::MissingFolder << b("No such folder: ");
    QTest::newRow("a file") << Refusal::AFile << b("No such folder: ");
    QTest::newRow("log not creatable") << Refusal::LogNotCreatable << b("Errors.txt");
}

void TestUnattended::refused()
{
    QFETCH(Refusal, refusal);
    QFETCH(QByteArray, reason);
    // The program's own folder holds an archive too: a refused run must not clean it instead.
    const QString own = m_program->filePath(str("own.zip"));
    QVERIFY(makeZip(own, {{str("x.nfo"), b("x")}}));
    QVERIFY(makeSmall());
    // A folder named Errors.txt stands where the log should be created. Unlike missing write
    // permission, this stops root too.
    if (refusal == Refusal::LogNotCreatable) QVERIFY(QDir().mkpath(m_program->filePath(str("Errors.txt"))));
    const auto before = snapshot(root());
    const QByteArray ownBefore = readBytes(own);
    const QString folder = refusal == Refusal::AFile ? small() : refusal == Refusal::MissingFolder ? root() + str("/no/such/folder") : root();
    const Run r = runProgram({folder}, offscreen());
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, Form1::kStatusRefused);
    QCOMPARE(r.err.count('\n'), 1);
    QVERIFY2(r.err.contains(reason), r.err);
    QVERIFY(r.out.isEmpty());
    QCOMPARE(readBytes(own), ownBefore);
    // The snapshot covers modes and contents, so a rename, a rewritten archive or an added file in
    // the tree would be noticed.
    QCOMPARE(snapshot(root()), before);
}

void TestUnattended::startedOnReadOnlyVolume()
{
    // The drive check looks at the volume of the folder to clean, not at the current folder's.
    QString readOnlyFolder;
    // Takes the first mounted volume that is read-only and can be listed. Which one that is
    // depends on the machine, so the test is skipped where none is found.
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
        if (volume.isValid() && volume.isReady() && volume.isReadOnly() && QDir(volume.rootPath()).isReadable()) {
            readOnlyFolder = volume.rootPath();
            break;
        }
    }
    if (readOnlyFolder.isEmpty()) QSKIP("no read-only volume mounted here");
    QVERIFY(makeSmall());
    // The program starts inside the read-only volume while the tree to clean is on a writable one;
    // a check of the current folder would refuse this run.
    const Run r = runProgram({root()}, offscreen(), readOnlyFolder);
    QCOMPARE(r.exitCode, Form1::kStatusDone);
    QCOMPARE(r.err, QByteArray());
    QCOMPARE(zipNames(small()), QStringList{str("y.txt")});
}

void TestUnattended::rootRefusalWithoutDisplay()
{
    // The program file in the root folder of the file system.
    m_rootCopy = QStringLiteral("/pruneva-test-%1").arg(QCoreApplication::applicationPid());
    // PRUNEVA_EXE is the path of the built program. The copy fails for a user without write access
    // to the root folder, and then the case cannot be tested.
    if (!QFile::copy(QStringLiteral(PRUNEVA_EXE), m_rootCopy)) QSKIP("the root folder is not writable here");
    QVERIFY(QFile::setPermissions(m_rootCopy, QFile::permissions(QStringLiteral(PRUNEVA_EXE))));
    QVERIFY(makeSmall());
    const auto before = snapshot(root());
    // The current folder is the tree, so the refusal can only come from where the program file
    // lies. Without a display the reason must still reach standard error.
    const Run r = runProgram({root()}, withoutDisplay(), m_tree->path(), m_rootCopy);
    QCOMPARE(r.exitCode, Form1::kStatusRefused);
    QCOMPARE(r.err, b("pruneva: Prunel can NOT be run from a root directory\n"));
    QCOMPARE(snapshot(root()), before);
}

void TestUnattended::notCleaned_data()
{
    QTest::addColumn<Left>("left");
    QTest::addColumn<QByteArray>("reason");
    QTest::addColumn<QByteArray>("summary");
    QTest::newRow("read-only archive") << Left::ReadOnlyArchive << b("read-only")
                                       << b("2 archive(s) processed, 0 damaged, 0 double, 1 member(s) deleted, 1 not cleaned\n");
    QTest::newRow("archive in a read-only folder") << Left::ReadOnlyFolder << b("read-only folder")
                                                   << b("2 archive(s) processed, 0 damaged, 0 double, 1 member(s) deleted, 1 not cleaned\n");
    // A link out of the tree is not among the archives processed.
    QTest::newRow("link out of the tree") << Left::LinkOutOfTree << b("link out of the tree")
                                          << b("1 archive(s) processed, 0 damaged, 0 double, 1 member(s) deleted, 1 not cleaned\n");
    // The folder is named; its archives were never seen.
    QTest::newRow("folder that cannot be entered") << Left::UnreadableFolder << b("unreadable folder")
                                                   << b("1 archive(s) processed, 0 damaged, 0 double, 1 member(s) deleted, 1 not cleaned\n");
    QTest::newRow("archive with a second name") << Left::HardLinks << b("hard links")
                                                << b("2 archive(s) processed, 0 damaged, 0 double, 1 member(s) deleted, 1 not cleaned\n");
}

void TestUnattended::notCleaned()
{
    QFETCH(Left, left);
    QFETCH(QByteArray, reason);
    QFETCH(QByteArray, summary);
    const bool readOnly = left != Left::LinkOutOfTree && left != Left::HardLinks;
    if (readOnly && ::geteuid() == 0 && QStandardPaths::findExecutable(str("setpriv")).isEmpty())
        QSKIP("as root every file is writable, and setpriv is missing to run as another user");
    QVERIFY(makeSmall());
    QString left1;
    QString shownAs;
    if (left == Left::LinkOutOfTree) {
        left1 = m_outside->filePath(str("elsewhere.zip"));
        shownAs = tree("linked.zip");
        QVERIFY(makeZip(left1, {{str("x.nfo"), b("x")}, {str("y.txt"), b("y")}}));
        QVERIFY(QFile::link(left1, shownAs));
    } else {
        QVERIFY(QDir().mkpath(tree("Locked")));
        left1 = shownAs = tree("Locked/kept.zip");
        QVERIFY(makeZip(left1, {{str("x.nfo"), b("x")}, {str("y.txt"), b("y")}}));
        if (left == Left::HardLinks)
            QVERIFY(::link(native(left1).constData(), native(m_outside->filePath(str("twin.zip"))).constData()) == 0);
        // The archive is not writable, its folder takes no new file, or cannot be opened.
        const mode_t mode = left == Left::HardLinks ? 0755 : left == Left::ReadOnlyArchive ? 0444 : left == Left::ReadOnlyFolder ? 0555 : 0;
        QVERIFY(::chmod(native(left == Left::ReadOnlyArchive ? left1 : tree("Locked")).constData(), mode) == 0);
        if (left == Left::UnreadableFolder) shownAs = tree("Locked");
    }
    ::chmod(native(tree("Locked")).constData(), 0755);
    const QByteArray before = readBytes(left1);
    if (left == Left::UnreadableFolder) QVERIFY(::chmod(native(tree("Locked")).constData(), 0) == 0);
    if (left == Left::ReadOnlyFolder) QVERIFY(::chmod(native(tree("Locked")).constData(), 0555) == 0);
    // The dry run foretells the archive left and the status, and leaves everything as it is.
    const Run dry = readOnly ? runAsNobody({str("--dry-run"), root()}) : runProgram({str("--dry-run"), root()}, offscreen());
    QCOMPARE(dry.exitCode, Form1::kStatusNotAllCleaned);
    QVERIFY2(dry.out.contains("not cleaned (" + reason + "): " + native(shownAs) + '\n'), dry.out.constData());
    QCOMPARE(zipNames(small()), (QStringList{str("x.nfo"), str("y.txt")}));
    const Run r = readOnly ? runAsNobody({root()}) : runProgram({root()}, offscreen());
    ::chmod(native(tree("Locked")).constData(), 0755);
    QCOMPARE(r.exitCode, Form1::kStatusNotAllCleaned);
    QCOMPARE(r.err, "pruneva: not cleaned (" + reason + "): " + native(shownAs) + '\n');
    QCOMPARE(r.out, summary);
    QCOMPARE(readBytes(left1), before);
    QCOMPARE(zipNames(small()), QStringList{str("y.txt")});
}

void TestUnattended::displays_data()
{
    QTest::addColumn<Screen>("display");
    QTest::addColumn<bool>("interactive");
    QTest::addColumn<int>("status");
    // Unattended, the run goes on without a display; a window nobody can see is no start.
    QTest::newRow("no display at all") << Screen::None << false << Form1::kStatusDone;
    QTest::newRow("unreachable display") << Screen::Unreachable << false << Form1::kStatusDone;
    QTest::newRow("unreachable display, interactive") << Screen::Unreachable << true << Form1::kStatusRefused;
}

// Rows with a folder argument run unattended and have to clean the tree; the interactive row
// starts without arguments, has to fail and must leave the archive whole.
void TestUnattended::displays()
{
    QFETCH(Screen, display);
    QFETCH(bool, interactive);
    QFETCH(int, status);
    QVERIFY(makeSmall());
    QProcessEnvironment env = withoutDisplay();
    if (display == Screen::Unreachable) env.insert(str("DISPLAY"), unusedDisplay());
    const Run r = runProgram(interactive ? QStringList() : QStringList{root()}, env);
    QVERIFY2(r.finished, "the program did not end");
    QCOMPARE(r.exitCode, status);
    if (interactive) {
        // The message quotes the value of DISPLAY, which is what a user has to correct.
        QVERIFY2(r.err.startsWith("pruneva: cannot open the display \"" + env.value(str("DISPLAY")).toUtf8() + '"'), r.err);
        QCOMPARE(r.err.count('\n'), 1);
        QCOMPARE(zipNames(small()), (QStringList{str("x.nfo"), str("y.txt")}));
    } else {
        QCOMPARE(r.err, QByteArray());
        QCOMPARE(zipNames(small()), QStringList{str("y.txt")});
    }
}

void TestUnattended::options_data()
{
    QTest::addColumn<QString>("option");
    QTest::newRow("--help") << str("--help");
    QTest::newRow("--version") << str("--version");
}

void TestUnattended::options()
{
    QFETCH(QString, option);
    const auto before = snapshot(m_program->path());
    const Run r = runProgram({option}, withoutDisplay());
    QCOMPARE(r.exitCode, Form1::kStatusDone);
    QCOMPARE(snapshot(m_program->path()), before);
    QCOMPARE(r.err, QByteArray());
    if (option == str("--version")) {
        QVERIFY2(QRegularExpression(str("^Pruneva \\d+\\.\\d+(\\.\\d+)?\n$")).match(QString::fromUtf8(r.out)).hasMatch(), r.out);
        return;
    }
    QVERIFY(r.out.startsWith("Usage: pruneva"));
    QVERIFY(r.out.contains("Your files (purge.txt, Errors.txt): " + native(m_program->path()) + '\n'));
    for (const char* line : {"  0  the run went through the whole tree, and every archive that needed cleaning was cleaned\n",
                             "  1  the run could not start (reason on standard error)\n",
                             "  2  the run was stopped before its end: Abort, Escape, Exit, the close box or a signal\n"
                             "     (SIGTERM, SIGINT, SIGHUP)\n",
                             "  3  another instance is running; this start handed over and did nothing\n",
                             "  4  the run went through the whole tree, but some archives could not be cleaned\n"})
        QVERIFY2(r.out.contains(line), line);
}

// The entries are xdotool commands. Exit goes through the menu, so it takes two key presses one
// after the other, and Abort and Escape take one.
void TestUnattended::keysStopTheRun_data()
{
    QTest::addColumn<QStringList>("keys");
    QTest::newRow("Escape") << QStringList{str("key"), str("Escape")};
    QTest::newRow("Exit") << QStringList{str("key"), str("alt+f"), str("key"), str("x")};
    QTest::newRow("Abort") << QStringList{str("key"), str("alt+a")};
}

void TestUnattended::keysStopTheRun()
{
    QFETCH(QStringList, keys);
    PrivateDisplay x;
    if (QStandardPaths::findExecutable(str("xdotool")).isEmpty() || !x.start(false).isEmpty())
        PRUNEVA_END_WITHOUT_DESKTOP(str("needs Xvfb and xdotool (Debian packages xvfb, xdotool)"));
    QVERIFY(makeRawZip(tree("many.zip"), manyMembers()));
    // Archives after it, enough that the run is still under way when the keys arrive.
    const QByteArray later = [] {
        QTemporaryDir dir;
        const QString path = dir.filePath(str("z.zip"));
        return makeRawZip(path, {{str("later.nfo"), b("x")}}) ? readBytes(path) : QByteArray();
    }();
    QVERIFY(!later.isEmpty());
    for (int i = 0; i < kLaterArchives; ++i)
        QVERIFY(writeBytes(tree(QStringLiteral("z-later-%1.zip").arg(i, 5, 10, QLatin1Char('0')).toUtf8().constData()), later));
    QProcessEnvironment env = withoutDisplay();
    env.insert(str("DISPLAY"), x.display());
    QProcess program;
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(m_program->path());
    program.start(m_program->filePath(str("pruneva")), {root()});
    QVERIFY(program.waitForStarted());
    // As a person does it, once the window shows an archive being cleaned.
    QProcess press;
    press.setProcessEnvironment(env);
    press.start(str("xdotool"), QStringList{str("search"), str("--sync"), str("--name"), str("^Cleaning "),
                                             str("windowfocus"), str("--sync"), str("%1")}
                                     + keys);
    // The program's end is what is waited for; xdotool may still wait on a window gone.
    Run r;
    r.finished = program.waitForFinished(kRunTimeoutMs);
    if (!r.finished) program.kill(), program.waitForFinished();
    if (press.state() != QProcess::NotRunning) press.kill(), press.waitForFinished();
    r.exitCode = program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
    r.out = program.readAllStandardOutput();
    r.err = program.readAllStandardError();
    QVERIFY2(r.finished, "the program did not end");
    QVERIFY2(r.exitCode == Form1::kStatusStopped, r.out + r.err);
    QCOMPARE(r.err, b("pruneva: the run was stopped before its end\n"));
    // Every stop sums up what the run did.
    QVERIFY2(QRegularExpression(str("^\\d+ archive\\(s\\) processed, 0 damaged, 0 double, \\d+ member\\(s\\) deleted, 0 not cleaned\n$"))
                 .match(QString::fromUtf8(r.out))
                 .hasMatch(),
             r.out);
    // many.zip is whole or cleaned, never half of it; the run stopped long before its last archive.
    const QStringList many = zipNames(tree("many.zip"));
    QVERIFY(many.size() == manyMembers().size() || (many.size() == manyMembers().size() - 1 && !many.contains(str("art.nfo"))));
    QCOMPARE(zipNames(tree(QStringLiteral("z-later-%1.zip").arg(kLaterArchives - 1, 5, 10, QLatin1Char('0')).toUtf8().constData())),
             QStringList{str("later.nfo")});
}

void TestUnattended::secondInstance()
{
    QVERIFY(makeSmall());
    const auto before = snapshot(root());
    QProcess first;
    first.setProcessEnvironment(offscreen());
    first.setWorkingDirectory(m_program->path());
    // Started without a folder, it opens its window and stays, which keeps the instance key taken
    // while the second program starts.
    first.start(m_program->filePath(str("pruneva")), {});
    QVERIFY(first.waitForStarted());
    QLocalSocket probe;
    const QString key = Form1::instanceKey(m_program->path());
    // Tries until the first instance listens. If the second were started earlier, it could become
    // the first itself and clean the tree. abort() resets the socket so that each try begins
    // afresh.
    QTRY_VERIFY_WITH_TIMEOUT((probe.abort(), probe.connectToServer(key), probe.waitForConnected(200)), kRunTimeoutMs);
    probe.disconnectFromServer();
    const Run r = runProgram({root()}, withoutDisplay());
    // The window would wait for a user forever, so the first instance is ended by force and its
    // exit status is not looked at.
    first.kill();
    first.waitForFinished();
    QCOMPARE(r.exitCode, Form1::kStatusHandedOver);
    QVERIFY(r.err.contains("another instance is running"));
    QVERIFY(r.out.isEmpty());
    QCOMPARE(snapshot(root()), before);
    QVERIFY(!QFile::exists(m_program->filePath(str("Errors.txt"))));
}

void TestUnattended::dryRunPredictsTheRun()
{
    makeTree();
    const auto treeBefore = snapshot(root());
    const auto programBefore = snapshot(m_program->path());
    QMap<QString, QStringList> namesBefore;
    for (const char* zip : {"top.zip", "Games/Inner.ZIP", "Games/Old/double.zip"}) namesBefore.insert(tree(zip), zipNames(tree(zip)));

    Run r = runProgram({str("--dry-run"), root()}, withoutDisplay());
    QCOMPARE(r.exitCode, Form1::kStatusDone);
    QCOMPARE(r.err, QByteArray());
    // Nothing changed: no rewrite, no ".bad", no log, no working file.
    QCOMPARE(snapshot(root()), treeBefore);
    QCOMPARE(snapshot(m_program->path()), programBefore);
    DryFindings dry = parseDryRun(r.out);
    QVERIFY2(r.out.endsWith("dry run: 4 archive(s), 3 would change, 4 member(s) would go, 1 damaged, 1 double, 0 not cleaned\n"), r.out);

    r = runProgram({root()}, offscreen());
    QCOMPARE(r.exitCode, Form1::kStatusDone);
    QMap<QString, QStringList> deleted;
    // The members that went, one entry per member (the repeat of a double archive's
    // description too), by their own names, as the dry run names them.
    for (auto it = namesBefore.cbegin(); it != namesBefore.cend(); ++it) {
        QStringList after = zipNames(it.key());
        QStringList gone;
        for (const QString& name : it.value())
            if (!after.removeOne(name)) gone.append(name);
        gone.sort();
        if (!gone.isEmpty()) deleted.insert(it.key(), gone);
    }
    for (QStringList& going : dry.going) going.sort();
    QCOMPARE(dry.going, deleted);
    QCOMPARE(dry.logLines.join(str("\r\n")) + str("\r\n"), QString::fromUtf8(log()));
}

// More archives than a 16-bit count can name: the counts say how many there were. Each is
// the same tiny stored archive, written by its bytes; one in every hundred is damaged, so
// that a second count goes past the mark without a rename for every archive.
void TestUnattended::countsGoPast32767()
{
    constexpr int kArchives = 32800;
    QVERIFY(makeStoredZip(tree("model.zip"), {{b("keep.txt"), b("k")}}));
    const QByteArray archive = readBytes(tree("model.zip"));
    QVERIFY(QFile::remove(tree("model.zip")));
    // In memory where the machine has it: making and removing tens of thousands of files
    // on a disk takes far longer than the runs themselves.
    QTemporaryDir inMemory(str("/dev/shm/pruneva-counts-XXXXXX"));
    const QString top = inMemory.isValid() ? inMemory.path() : root();
    const QString many = top + str("/many");
    QVERIFY(QDir().mkpath(many));
    const int folder = ::open(native(many).constData(), O_RDONLY | O_DIRECTORY);
    QVERIFY(folder >= 0);
    for (int i = 0; i < kArchives; ++i) {
        const QByteArray name = QByteArray::number(i) + ".zip";
        const QByteArray bytes = i % 100 == 0 ? QByteArray("junk") : archive;
        const int fd = ::openat(folder, name.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        const bool written = fd >= 0 && ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
        if (fd >= 0) ::close(fd);
        if (!written) ::close(folder);
        QVERIFY(written);
    }
    ::close(folder);

    const Run dry = runProgram({str("--dry-run"), top}, withoutDisplay());
    QCOMPARE(dry.exitCode, Form1::kStatusDone);
    QVERIFY2(dry.out.endsWith("dry run: 32800 archive(s), 0 would change, 0 member(s) would go, 328 damaged, 0 double, "
                              "0 not cleaned\n"),
             dry.out.right(200).constData());
    QVERIFY(QFile::exists(many + str("/32700.zip")));

    const Run r = runProgram({str("--quiet"), top}, offscreen());
    QCOMPARE(r.exitCode, Form1::kStatusDone);
    QCOMPARE(r.out, b("32800 archive(s) processed, 328 damaged, 0 double, 0 member(s) deleted, 0 not cleaned\n"));
    QVERIFY(QFile::exists(many + str("/32700.zip.bad")));
    QCOMPARE(log().count("\r\n"), 328);
}

namespace {
// A report read as a program would: one JSON object per line, each line whole.
QList<QJsonObject> readReport(const QByteArray& bytes, QString* error)
{
    QList<QJsonObject> objects;
    for (const QByteArray& line : bytes.split('\n')) {
        if (line.isEmpty()) continue;
        QJsonParseError parse;
        const QJsonDocument doc = QJsonDocument::fromJson(line, &parse);
        if (parse.error != QJsonParseError::NoError || !doc.isObject()) {
            *error = parse.errorString() + str(": ") + QString::fromUtf8(line);
            return {};
        }
        objects.append(doc.object());
    }
    return objects;
}

QStringList sortedStrings(const QJsonValue& value)
{
    QStringList out;
    for (const QJsonValue& v : value.toArray()) out.append(v.toString());
    out.sort();
    return out;
}
} // namespace

// The report of a run and of its dry run, read line by line and held against the disk:
// archive by archive, what went by its own name, the sizes before and after, the archives
// and folders left, and the counts and status at the end.
void TestUnattended::reportMatchesTheDisk()
{
    if (::geteuid() == 0 && QStandardPaths::findExecutable(str("setpriv")).isEmpty())
        QSKIP("as root every folder can be entered, and setpriv is missing to run as another user");
    makeTree();
    QVERIFY(makeRawZip(tree("Case.zip"), {{str("Keep.TXT"), b("keep")}, {str("Group.NFO"), b("art")}, {str("Ads.Txt"), b("buy")}}));
    QVERIFY(QDir().mkpath(tree("Locked")));
    QVERIFY(makeZip(tree("Locked/inside.zip"), {{str("x.nfo"), b("x")}}));
    const QString outside = m_outside->filePath(str("elsewhere.zip"));
    QVERIFY(makeZip(outside, {{str("x.nfo"), b("x")}}));
    QVERIFY(::chmod(native(m_outside->path()).constData(), 0755) == 0);
    QVERIFY(QFile::link(outside, tree("linked.zip")));
    QMap<QString, QStringList> namesBefore;
    QMap<QString, qint64> sizeBefore;
    for (const char* zip : {"top.zip", "Case.zip", "Games/Inner.ZIP", "Games/Old/double.zip", "Games/Old/Broken.zip"}) {
        namesBefore.insert(tree(zip), zipNames(tree(zip)));
        sizeBefore.insert(tree(zip), QFileInfo(tree(zip)).size());
    }
    const QString dryReport = m_program->filePath(str("dry.jsonl"));
    const QString runReport = m_program->filePath(str("run.jsonl"));

    QVERIFY(::chmod(native(tree("Locked")).constData(), 0) == 0);
    const Run dry = runAsNobody({str("--dry-run"), str("--report"), dryReport, root()});
    const Run r = runAsNobody({str("--report"), runReport, root()});
    ::chmod(native(tree("Locked")).constData(), 0755);
    QCOMPARE(dry.exitCode, Form1::kStatusNotAllCleaned);
    QCOMPARE(r.exitCode, Form1::kStatusNotAllCleaned);

    QString error;
    const QList<QJsonObject> predicted = readReport(readBytes(dryReport), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QList<QJsonObject> done = readReport(readBytes(runReport), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // Five archives looked at, the link out of the tree, the folder not entered, the end.
    QCOMPARE(done.size(), 8);
    QCOMPARE(predicted.size(), done.size());
    const auto byPath = [](const QList<QJsonObject>& objects, const char* type) {
        QMap<QString, QJsonObject> out;
        for (const QJsonObject& o : objects)
            if (o.value(str("type")).toString() == QLatin1String(type)) out.insert(o.value(str("path")).toString(), o);
        return out;
    };
    const QMap<QString, QJsonObject> archives = byPath(done, "archive");
    const QMap<QString, QJsonObject> dryArchives = byPath(predicted, "archive");
    QCOMPARE(archives.size(), 6);
    QCOMPARE(dryArchives.keys(), archives.keys());

    for (auto it = namesBefore.cbegin(); it != namesBefore.cend(); ++it) {
        const QString& path = it.key();
        QVERIFY2(archives.contains(path), qPrintable(path));
        const QJsonObject o = archives.value(path);
        const QJsonObject d = dryArchives.value(path);
        const QString outcome = o.value(str("outcome")).toString();
        QCOMPARE(o.value(str("bytes_before")).toInteger(), sizeBefore.value(path));
        if (path == tree("Games/Old/Broken.zip")) {
            QCOMPARE(outcome, str("damaged"));
            QCOMPARE(QFileInfo(path + str(".bad")).size(), sizeBefore.value(path));
        } else {
            // What went, by its own names, is what the archive lost.
            QStringList after = zipNames(path);
            QStringList gone;
            for (const QString& name : it.value())
                if (!after.removeOne(name)) gone.append(name);
            gone.sort();
            QCOMPARE(sortedStrings(o.value(str("deleted"))), gone);
            QCOMPARE(o.value(str("bytes_after")).toInteger(), QFileInfo(path).size());
            const QString expected = path.endsWith(str("double.zip")) ? str("double") : gone.isEmpty() ? str("unchanged") : str("cleaned");
            QCOMPARE(outcome, expected);
        }
        // The dry run said the same, to the byte.
        QCOMPARE(d.value(str("outcome")).toString(), outcome);
        QCOMPARE(sortedStrings(d.value(str("deleted"))), sortedStrings(o.value(str("deleted"))));
        QCOMPARE(d.value(str("bytes_before")).toInteger(), o.value(str("bytes_before")).toInteger());
        QCOMPARE(d.value(str("bytes_after")).toInteger(), o.value(str("bytes_after")).toInteger());
    }
    QCOMPARE(sortedStrings(archives.value(tree("Case.zip")).value(str("deleted"))), (QStringList{str("Ads.Txt"), str("Group.NFO")}));
    for (const auto* objects : {&archives, &dryArchives}) {
        const QJsonObject link = objects->value(tree("linked.zip"));
        QCOMPARE(link.value(str("outcome")).toString(), str("not cleaned"));
        QCOMPARE(link.value(str("reason")).toString(), str("link out of the tree"));
    }
    for (const QList<QJsonObject>* objects : {&done, &predicted}) {
        const QMap<QString, QJsonObject> folders = byPath(*objects, "folder");
        QCOMPARE(folders.keys(), QStringList{tree("Locked")});
        QCOMPARE(folders.first().value(str("reason")).toString(), str("unreadable folder"));
    }
    // The last line: the counts the summary gives, and the status the program ended with.
    const QJsonObject end = done.last();
    QCOMPARE(end.value(str("type")).toString(), str("end"));
    QCOMPARE(end.value(str("dry_run")).toBool(), false);
    QCOMPARE(r.out, b("5 archive(s) processed, 1 damaged, 1 double, 6 member(s) deleted, 2 not cleaned\n"));
    QCOMPARE(end.value(str("archives")).toInteger(), 5);
    QCOMPARE(end.value(str("damaged")).toInteger(), 1);
    QCOMPARE(end.value(str("double")).toInteger(), 1);
    QCOMPARE(end.value(str("deleted")).toInteger(), 6);
    QCOMPARE(end.value(str("not_cleaned")).toInteger(), 2);
    QCOMPARE(end.value(str("status")).toInt(), r.exitCode);
    const QJsonObject dryEnd = predicted.last();
    QCOMPARE(dryEnd.value(str("dry_run")).toBool(), true);
    for (const char* key : {"archives", "changed", "damaged", "double", "deleted", "not_cleaned", "status"})
        QCOMPARE(dryEnd.value(str(key)).toInteger(), end.value(str(key)).toInteger());
}

// A damaged archive whose ".bad" name is a folder stays under its own name: its line in the
// report says why, as standard error does, in the dry run and in the run alike.
void TestUnattended::reportSaysWhyADamagedArchiveKeptItsName()
{
    QVERIFY(writeBytes(tree("x.zip"), QByteArray(100, 'j')));
    QVERIFY(QDir().mkpath(tree("x.zip.bad")));
    for (const bool dry : {true, false}) {
        const QStringList args = dry ? QStringList{str("--dry-run"), str("--report"), str("-"), root()}
                                     : QStringList{str("--report"), str("-"), root()};
        const Run r = runProgram(args, withoutDisplay());
        QCOMPARE(r.exitCode, Form1::kStatusNotAllCleaned);
        QCOMPARE(r.err, dry ? QByteArray() : b("pruneva: not cleaned (.bad name taken): ") + native(tree("x.zip")) + '\n');
        QString error;
        const QList<QJsonObject> report = readReport(r.out, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(report.size(), 2);
        const QJsonObject archive = report.first();
        QCOMPARE(archive.value(str("path")).toString(), tree("x.zip"));
        QCOMPARE(archive.value(str("outcome")).toString(), str("damaged"));
        QCOMPARE(archive.value(str("reason")).toString(), str(".bad name taken"));
        QCOMPARE(report.last().value(str("not_cleaned")).toInteger(), 1);
        QVERIFY(QFileInfo(tree("x.zip")).isFile());
    }
}

// Names as they are in every line: their own letter case, a backslash escaped itself, every
// control byte an escape, in the dry run's lines, on standard error, in Errors.txt and in the
// report (by JSON's own escapes).
void TestUnattended::namesAsTheyAre()
{
    rawzip::ArchiveShape shape;
    for (const char* name : {"keep.txt", "Group.NFO", "x\\ny.nfo", "x\ny.nfo", "e\x1b[1m.nfo"}) {
        rawzip::MemberShape member;
        member.name = name;
        member.data = "x";
        member.flags = 0x0800;
        shape.members.append(member);
    }
    QVERIFY(writeBytes(tree("names.zip"), rawzip::build(shape)));
    QVERIFY(writeBytes(tree("back\\slash.zip"), QByteArray(100, 'j')));
    const QString outside = m_outside->filePath(str("elsewhere.zip"));
    QVERIFY(makeZip(outside, {{str("x.nfo"), b("x")}}));
    QVERIFY(QFile::link(outside, tree("a\\nlink.zip")));
    const QByteArray base = native(root());

    const Run dry = runProgram({str("--dry-run"), str("--report"), str("-"), root()}, withoutDisplay());
    QCOMPARE(dry.exitCode, Form1::kStatusNotAllCleaned);
    QString error;
    const QList<QJsonObject> report = readReport(dry.out, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QStringList going;
    for (const QJsonObject& o : report)
        if (o.value(str("path")).toString() == tree("names.zip")) going = sortedStrings(o.value(str("deleted")));
    QCOMPARE(going, (QStringList{str("Group.NFO"), str("e\x1b[1m.nfo"), str("x\ny.nfo"), str("x\\ny.nfo")}));
    // JSON's own escapes, and no control byte in any line.
    QVERIFY2(dry.out.contains("\"e\\u001b[1m.nfo\""), dry.out.constData());
    QVERIFY2(dry.out.contains("\"x\\\\ny.nfo\""), dry.out.constData());
    QVERIFY2(dry.out.contains("\"x\\ny.nfo\""), dry.out.constData());
    QVERIFY(!dry.out.contains('\x1b'));

    const Run lines = runProgram({str("--dry-run"), root()}, withoutDisplay());
    for (const QByteArray& line : {QByteArray("  Group.NFO\n"), QByteArray("  x\\\\ny.nfo\n"), QByteArray("  x\\ny.nfo\n"),
                                   QByteArray("  e\\x1b[1m.nfo\n"), "Bad zip " + base + "/back\\\\slash.zip\n",
                                   "not cleaned (link out of the tree): " + base + "/a\\\\nlink.zip\n"})
        QVERIFY2(lines.out.contains(line), line.constData());
    QVERIFY(!lines.out.contains('\x1b'));

    const Run r = runProgram({root()}, offscreen());
    QCOMPARE(r.exitCode, Form1::kStatusNotAllCleaned);
    QCOMPARE(r.err, "pruneva: not cleaned (link out of the tree): " + base + "/a\\\\nlink.zip\n");
    QCOMPARE(log(), "Bad zip " + base + "/back\\\\slash.zip\r\n");
    QCOMPARE(zipNames(tree("names.zip")), QStringList{str("keep.txt")});
}

// A window started where XDG_RUNTIME_DIR is not set says nothing on standard error: the
// program has its own private folder for its socket, and the toolkit's note is no news.
void TestUnattended::windowStartWithoutRuntimeFolder()
{
    QProcessEnvironment env = offscreen();
    env.remove(str("XDG_RUNTIME_DIR"));
    QProcess process;
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(root());
    process.start(m_program->filePath(str("pruneva")), {});
    QVERIFY(process.waitForStarted());
    // The window is up once it listens for later starts; then it is told to end.
    QTest::qWait(1500);
    QCOMPARE(process.state(), QProcess::Running);
    process.terminate();
    QVERIFY(process.waitForFinished(kRunTimeoutMs));
    QCOMPARE(process.readAllStandardError(), QByteArray());
}

// The test process itself opens no window and needs no display; the windows belong to the programs
// it starts.
QTEST_GUILESS_MAIN(TestUnattended)
#include "tst_unattended.moc"
