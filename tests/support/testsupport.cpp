// Helpers shared by the tests.
#include "testsupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>

#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <zip.h>

#include "components/files.h"
#include "rawzip.h"

namespace testsupport {

namespace {
// The one writer through libzip: members in this order, names as raw bytes in the given
// encoding, each stored or (default) compressed as libzip chooses.
bool writeWithLibzip(const QString& path, const QList<RawMember>& members, const QByteArray& comment,
                     zip_flags_t nameEncoding, bool stored)
{
    // Removed up front, so that after a failed write no older archive at path can pass for the new
    // one.
    QFile::remove(path);
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) return false;
    // libzip reads the data only at close time; members outlives that.
    for (const RawMember& m : members) {
        // The last argument 0 leaves the bytes in the caller's ownership: libzip keeps a pointer
        // into m.second and never frees it.
        zip_source_t* source = zip_source_buffer(archive, m.second.constData(), zip_uint64_t(m.second.size()), 0);
        // Without ZIP_FL_OVERWRITE a name already in the archive makes zip_file_add fail, so a
        // list with doubled names ends in false. A source that could not be made takes the same
        // way out through -1.
        const zip_int64_t index = source ? zip_file_add(archive, m.first.constData(), source, nameEncoding) : -1;
        if (index < 0 || (stored && zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_STORE, 0) != 0)) {
            // zip_file_add takes over the source only when it succeeds. After a refused add it is
            // still ours to free; after a failed change of compression it belongs to the archive,
            // and zip_discard releases it.
            if (source && index < 0) zip_source_free(source);
            zip_discard(archive);
            return false;
        }
    }
    if (!comment.isEmpty()) zip_set_archive_comment(archive, comment.constData(), zip_uint16_t(comment.size()));
    return zip_close(archive) == 0;
}
} // namespace

// Names are stored as UTF-8. The comment is used only when there are members: the bare end record
// written for an empty list carries none.
bool makeZip(const QString& path, const QList<Member>& members, const QString& comment)
{
    if (members.isEmpty()) {
        QFile::remove(path);
        // libzip writes no file for an archive without members: the end record alone is one.
        QByteArray end("PK\x05\x06", 4);
        // The 4 signature bytes and 18 zero bytes make the 22 bytes of an end record whose counts,
        // sizes, offset and comment length are all 0.
        end.append(QByteArray(18, '\0'));
        return writeBytes(path, end);
    }
    // The sources made in writeWithLibzip point into these byte arrays, so raw has to live until
    // that call returns.
    QList<RawMember> raw;
    for (const Member& m : members) raw.append({m.first.toUtf8(), m.second});
    return writeWithLibzip(path, raw, comment.toUtf8(), ZIP_FL_ENC_UTF_8, false);
}

// The names are passed on as the bytes given; cp437 only tells libzip which encoding they are in,
// and nothing is converted here.
bool makeStoredZip(const QString& path, const QList<RawMember>& members, bool cp437)
{
    return writeWithLibzip(path, members, {}, cp437 ? ZIP_FL_ENC_CP437 : ZIP_FL_ENC_UTF_8, true);
}

// Names come in the archive's order, doubled ones included. ZIP_FL_ENC_GUESS lets libzip hand out
// names it takes for code page 437 as UTF-8, which fromUtf8 needs. An archive that does not open
// gives the same empty list as one without members.
QStringList zipNames(const QString& path)
{
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error);
    if (!archive) return {};
    QStringList names;
    const zip_int64_t n = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < n; ++i) names.append(QString::fromUtf8(zip_get_name(archive, zip_uint64_t(i), ZIP_FL_ENC_GUESS)));
    zip_discard(archive);
    return names;
}

// The first member of that name wins. A null result means no archive, no such member or one that
// could not be opened; a member without content gives an empty array that is not null.
QByteArray zipMember(const QString& path, const QString& name)
{
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error);
    if (!archive) return {};
    QByteArray data;
    const zip_int64_t n = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < n && data.isNull(); ++i) {
        if (QString::fromUtf8(zip_get_name(archive, zip_uint64_t(i), ZIP_FL_ENC_GUESS)) != name) continue;
        zip_file_t* f = zip_fopen_index(archive, zip_uint64_t(i), 0);
        if (!f) break;
        // Empty but not null: this marks the member as found, which ends the outer loop and keeps
        // a 0-byte member apart from a missing one.
        data = QByteArray("");
        char buf[8192];
        zip_int64_t got;
        while ((got = zip_fread(f, buf, sizeof buf)) > 0) data.append(buf, qsizetype(got));
        zip_fclose(f);
    }
    zip_discard(archive);
    return data;
}

// A doubled name appears once, with the data of its first member, since zipMember finds no other.
// Use zipNames where the number of members matters.
QMap<QString, QByteArray> membersOf(const QString& path)
{
    QMap<QString, QByteArray> out;
    for (const QString& name : zipNames(path))
        if (!out.contains(name)) out.insert(name, zipMember(path, name));
    return out;
}

QByteArray readBytes(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    return f.write(bytes) == bytes.size();
}

} // namespace testsupport

namespace testsupport {

// Goes through rawzip's own writer instead of libzip, so a doubled name is not turned away by
// zip_file_add. Whatever is not set here keeps MemberShape's defaults: stored, no data descriptor,
// no extra fields.
bool makeRawZip(const QString& path, const QList<Member>& members)
{
    rawzip::ArchiveShape shape;
    for (const Member& m : members) {
        rawzip::MemberShape member;
        member.name = m.first.toUtf8();
        member.data = m.second;
        member.flags = 0x0800; // names in UTF-8
        shape.members.append(member);
    }
    return writeBytes(path, rawzip::build(shape));
}

ProgramRun runProgramWith(const QString& program, const QStringList& arguments, const QProcessEnvironment& env,
                   const QString& workingFolder, int timeoutMs)
{
    QProcess process;
    // This replaces the whole environment and is not merged with the test's own, so env must hold
    // all that the program needs.
    process.setProcessEnvironment(env);
    if (!workingFolder.isEmpty()) process.setWorkingDirectory(workingFolder);
    process.start(program, arguments);
    ProgramRun run;
    // timeoutMs limits only the run itself; waitForStarted has Qt's own default limit.
    run.finished = process.waitForStarted() && process.waitForFinished(timeoutMs);
    // The second wait collects the killed process, so that the exit status and output read below
    // are final.
    if (!run.finished) process.kill(), process.waitForFinished();
    // A program ended by a signal gives -1, and so does one killed above for taking too long;
    // run.finished tells the two apart.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

bool installProgram(const QString& folder)
{
    const QString program = folder + QStringLiteral("/pruneva");
    // QFile::copy does not overwrite, so a program installed earlier has to go first.
    QFile::remove(program);
    if (!QFile::copy(QStringLiteral(PRUNEVA_EXE), program)) return false;
    return QFile::setPermissions(program, QFile::permissions(QStringLiteral(PRUNEVA_EXE)));
}

// Works on raw bytes, so names that would not survive a conversion to QString and back are reached
// too. lstat keeps it from following links: a link to a folder is unlinked and its target stays. A
// folder is made writable first, as its entries could not be removed otherwise, and goes last,
// because rmdir takes only empty ones. Failures are not reported.
void removeTreeByBytes(const QByteArray& path)
{
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0) return;
    if (!S_ISDIR(st.st_mode)) {
        ::unlink(path.constData());
        return;
    }
    ::chmod(path.constData(), 0755);
    if (DIR* dir = ::opendir(path.constData())) {
        while (const dirent* entry = ::readdir(dir)) {
            const QByteArray name(entry->d_name);
            if (name != "." && name != "..") removeTreeByBytes(path + '/' + name);
        }
        ::closedir(dir);
    }
    ::rmdir(path.constData());
}

namespace {
// Keys are paths below root with a leading slash, such as "/sub/a.txt". A file of mode 0644 owned
// by user 1000 that holds "hi" gets the value "100644 1000 hi"; the mode includes the type bits,
// so a file replaced by a folder shows. Group and times are not recorded, and root itself has no
// entry.
void snapshotInto(const QString& root, const QString& relative, QMap<QString, QByteArray>& out)
{
    DIR* dir = ::opendir(files::encodeName(root + relative).constData());
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir)) {
        const QString name = files::decodeName(QByteArray(entry->d_name));
        if (name == str(".") || name == str("..")) continue;
        const QString rel = relative + QLatin1Char('/') + name;
        struct stat st {};
        if (::lstat(files::encodeName(root + rel).constData(), &st) != 0) continue;
        QByteArray value = QByteArray::number(st.st_mode, 8) + ' ' + QByteArray::number(st.st_uid) + ' ';
        // The folder's contents get entries of their own; its own value stays at mode and owner.
        if (S_ISDIR(st.st_mode)) snapshotInto(root, rel, out);
        else if (S_ISLNK(st.st_mode)) value += QFile::symLinkTarget(root + rel).toUtf8();
        else value += readBytes(root + rel);
        out.insert(rel, value);
    }
    ::closedir(dir);
}
} // namespace

QMap<QString, QByteArray> treeSnapshot(const QString& root)
{
    QMap<QString, QByteArray> out;
    snapshotInto(root, {}, out);
    return out;
}

// The number serves as both user and group. Links are changed themselves and not followed, and a
// path whose owner cannot be changed ends its branch without a report.
void chownTree(const QString& path, unsigned uid)
{
    const QByteArray native = files::encodeName(path);
    if (::lchown(native.constData(), uid_t(uid), gid_t(uid)) != 0) return;
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    // Hidden brings in dot files, and System brings in broken links and special files, which QDir
    // leaves out otherwise.
    for (const QString& name : QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
        chownTree(path + QLatin1Char('/') + name, uid);
}

namespace {
// How a helper program stands, for a failure message: running or how it ended, and what it
// wrote (after what was read from it already). Lines of Xvfb's search for a free display
// number are left out.
QString report(QProcess& process, const QByteArray& readBefore = {})
{
    // The end of a process is seen only when its events are handled: look now.
    if (process.state() != QProcess::NotRunning) process.waitForFinished(0);
    QString state;
    if (process.state() != QProcess::NotRunning) state = QStringLiteral("still running");
    else if (process.exitStatus() == QProcess::CrashExit) state = QStringLiteral("killed by a signal");
    else state = QStringLiteral("exited with status %1").arg(process.exitCode());
    QByteArrayList lines;
    for (const QByteArray& line : (readBefore + process.readAllStandardOutput() + process.readAllStandardError()).split('\n'))
        if (!line.trimmed().isEmpty() && !line.startsWith("_XSERVTrans")) lines.append(line.trimmed());
    // For example "exited with status 1, saying: first line / second line".
    return lines.isEmpty() ? state : state + QStringLiteral(", saying: ") + QString::fromLocal8Bit(lines.join(" / "));
}
} // namespace

// Being set is enough, even to an empty value.
bool desktopToolsRequired() { return qEnvironmentVariableIsSet("PRUNEVA_DESKTOP_TESTS"); }

// Returns an empty string on success, otherwise a message that says what failed. A server already
// started then keeps running until the destructor ends it.
QString PrivateDisplay::start(bool windowManager, const QString& screen)
{
    constexpr int kWaitMs = 60000;
    QStringList tools{QStringLiteral("Xvfb")};
    if (windowManager) tools << QStringLiteral("openbox");
    for (const QString& tool : std::as_const(tools))
        if (QStandardPaths::findExecutable(tool).isEmpty()) return tool + QStringLiteral(" is not installed");
    // -noreset: by default the server starts afresh each time its last client leaves, and
    // cuts off every connection still being set up as it does, so a program connecting just
    // as the only other client ends could not open the display.
    m_server.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                            QStringLiteral("0"), screen, QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                                            QStringLiteral("-noreset")});
    if (!m_server.waitForStarted()) return QStringLiteral("Xvfb did not start");
    // Waits for a whole line, since part of the number could arrive first and would name another
    // display.
    while (!m_server.canReadLine())
        if (!m_server.waitForReadyRead(kWaitMs)) return QStringLiteral("Xvfb gave no display number: Xvfb ") + report(m_server);
    // "-displayfd 1" makes the server write its number to standard output: "99" and a newline
    // become ":99".
    m_display = QLatin1Char(':') + QString::fromLatin1(m_server.readLine().trimmed());
    if (!windowManager) return {};
    // openbox runs its startup command once it manages windows, focus and all: the line that
    // command writes to openbox's output is the sign, with no client polling the display
    // meanwhile.
    static const QByteArray kReady = QByteArrayLiteral("pruneva-private-desktop-ready");
    // environment() reads m_display, so this can only come after the server's number is known.
    m_manager.setProcessEnvironment(environment());
    m_manager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable"), QStringLiteral("--startup"),
                                                QStringLiteral("echo ") + QString::fromLatin1(kReady)});
    if (!m_manager.waitForStarted()) return QStringLiteral("openbox did not start");
    QElapsedTimer waited;
    waited.start();
    QByteArray said;
    while (!said.contains(kReady)) {
        // One limit for all the waits together: 45000 ms in, the next wait gets at most 15000.
        const qint64 left = kWaitMs - waited.elapsed();
        // False once openbox has ended, too: that is told at once.
        if (left <= 0 || !m_manager.waitForReadyRead(int(left))) break;
        // Collected, because the sign may arrive split over two reads; on failure the text goes
        // into the report.
        said += m_manager.readAllStandardOutput();
    }
    if (said.contains(kReady)) return {};
    return QStringLiteral("openbox did not take the display: ") + report(m_manager, said) + QStringLiteral("; Xvfb ")
        + report(m_server);
}

QProcessEnvironment PrivateDisplay::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Either variable could lead a Qt program to another platform than the X display set below.
    for (const char* name : {"WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(QLatin1String(name));
    env.insert(QStringLiteral("DISPLAY"), m_display);
    return env;
}

PrivateDisplay::~PrivateDisplay()
{
    // The window manager goes first, as it is a client of the server and would lose its display
    // otherwise.
    for (QProcess* p : {&m_manager, &m_server}) {
        if (p->state() == QProcess::NotRunning) continue;
        p->terminate();
        if (!p->waitForFinished(5000)) p->kill(), p->waitForFinished();
    }
}

} // namespace testsupport
