// Helpers shared by the tests: archives made on the spot, byte reads, a temporary
// program folder with the recorders on, and a main window ready to drive.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <functional>
#include <memory>

class Form1;

namespace testsupport {

using Member = QPair<QString, QByteArray>;

// Texts written in the test's source: str() as UTF-8, b() as the bytes they are.
inline QString str(const char* text) { return QString::fromUtf8(text); }
inline QByteArray b(const char* text) { return QByteArray(text); }

using RawMember = QPair<QByteArray, QByteArray>;

// Archives made by libzip. makeZip: the members in this order (deflated), names in UTF-8;
// no members make an archive of the end record alone. makeStoredZip: stored members,
// names as raw bytes flagged UTF-8, or code page 437 with cp437. False on failure.
bool makeZip(const QString& path, const QList<Member>& members, const QString& comment = {});
bool makeStoredZip(const QString& path, const QList<RawMember>& members, bool cp437 = false);
// Names of the archive's members in its own order; empty list when it cannot be opened.
QStringList zipNames(const QString& path);
// Every member's data by name; a name stored twice keeps its first data.
QMap<QString, QByteArray> membersOf(const QString& path);
// The data of the member called name (exact), or a null array.
QByteArray zipMember(const QString& path, const QString& name);
QByteArray readBytes(const QString& path);
bool writeBytes(const QString& path, const QByteArray& bytes);

// ---- Window tests only (support/windowsupport.cpp, with the window library) ----

// A temporary program folder: the program's files are looked for there, message boxes,
// programs started and sounds are recorded, and ending the program is recorded instead.
class ProgramFolder {
public:
    ProgramFolder();
    ~ProgramFolder();
    QString path() const { return m_dir.path(); }
    QString file(const QString& name) const { return m_dir.path() + QLatin1Char('/') + name; }
    // The statuses passed to the end of the program, in order.
    QList<int> endings;
private:
    QTemporaryDir m_dir;
    std::function<void(int)> m_endBefore;
};

// A main window in interactive mode (or unattended with commandLine), made after the
// shared state was reset.
std::unique_ptr<Form1> makeForm(const QString& commandLine = {});

} // namespace testsupport

namespace testsupport {
// Writes a zip archive of stored members byte by byte (rawzip::build), so that it may hold
// the same name twice (as a doubled "file_id.diz" does); false on failure.
bool makeRawZip(const QString& path, const QList<Member>& members);
// A copy of the real program in a fresh folder: a program folder for end-to-end runs.
bool installProgram(const QString& folder);
// What a run of a program gave: whether it ended within its time, its exit status (-1 when
// it crashed or was killed), and what it wrote.
struct ProgramRun {
    bool finished = false;
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};
// Runs program with env, in workingFolder (empty: this process's own); one that has not
// ended after timeoutMs (a message box waits for an answer forever) is killed.
ProgramRun runProgramWith(const QString& program, const QStringList& arguments, const QProcessEnvironment& env,
                   const QString& workingFolder, int timeoutMs);
// Removes a folder and everything below it, reached by their bytes (names that are not
// UTF-8, which QDir cannot remove), read-only folders included.
void removeTreeByBytes(const QByteArray& path);
// Every entry below root (paths from root, starting with "/") with its mode, owner and
// bytes (links by their target), to compare a tree before and after.
QMap<QString, QByteArray> treeSnapshot(const QString& root);
// Whether the desktop tools (Xvfb, openbox, xdotool, xwd, xprop) must be there: test.sh
// installs them and says so (PRUNEVA_DESKTOP_TESTS), and then a test on the real desktop
// that finds one missing fails instead of skipping.
bool desktopToolsRequired();
// Ends the test for want of a desktop tool (why, a QString): skipped, or failed where the
// tools must be there.
#define PRUNEVA_END_WITHOUT_DESKTOP(why)                                    \
    do {                                                                    \
        if (testsupport::desktopToolsRequired()) QFAIL(qPrintable(why));    \
        QSKIP(qPrintable(why));                                             \
    } while (false)
// An X server of the test's own (Xvfb), with openbox managing its windows when asked;
// both end with the object.
class PrivateDisplay {
public:
    PrivateDisplay() = default;
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;
    ~PrivateDisplay();
    // Empty once it runs (and its window manager manages windows); otherwise why not.
    QString start(bool windowManager, const QString& screen = QStringLiteral("1024x768x24"));
    QString display() const { return m_display; }
    // This process's environment pointed at the display, not at Wayland or offscreen.
    QProcessEnvironment environment() const;

private:
    QProcess m_server;
    QProcess m_manager;
    QString m_display;
};
// Gives path and everything below it to uid (user and group), links themselves.
void chownTree(const QString& path, unsigned uid);
} // namespace testsupport
