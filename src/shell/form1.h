// The main window: its controls, its menus, and every handler and procedure of the
// program. Each subsystem folder defines the members that belong to it.
#pragma once

#include <QElapsedTimer>
#include <QFile>
#include <QMainWindow>
#include <QPointer>
#include <QSet>
#include <functional>
#include <memory>

#include "cleaning/cleaningrun.h"
#include "components/diskinfo.h"

class AniIcon;
class DirList;
class DriveList;
class FileList;
class Form2;
class MemberList;
class QAction;
class QFrame;
class QLabel;
class QLocalServer;
class QMenu;
class QPushButton;
class SSPanel;
class XceedZip;
namespace purgefile {
class LineWriter;
}

class Form1 : public QMainWindow, public RunView {
    Q_OBJECT
public:
    // commandLine: the arguments after the program name, joined by single blanks;
    // empty means interactive mode.
    explicit Form1(const QString& commandLine, QWidget* parent = nullptr);
    ~Form1() override;

    QString commandLine() const { return m_commandLine; }
    // An unattended run reads and checks every member's data (--verify).
    void setVerifyData(bool on) { m_verifyData = on; }
    bool isInteractive() const { return m_commandLine.isEmpty(); }
    // Unattended: the report the run writes as it goes (--report), ended with its counts and
    // the exit status by finishUnattended; none when null.
    void setReport(report::Writer* writer) { m_report = writer; }

    // ---- shell: start-up, shutdown (shell/startup.cpp) ----
    // The start-up sequence. It ends in Form_Unload itself when the program must not go on.
    void Form_Load();
    // Shutdown: tidies temp, closes every window and file and ends the program.
    void Form_Unload();
    void exit_Click();
    // How the program ends; tests replace it so the test process goes on.
    static std::function<void(int status)>& endProgram();
    int exitStatus() const { return m_exitStatus; }
    void setExitStatus(int status) { m_exitStatus = status; }
    // The exit statuses of the program.
    static constexpr int kStatusDone = 0;           // the whole tree, and every archive that needed it was cleaned
    static constexpr int kStatusRefused = 1;        // the run could not start (the reason on standard error)
    static constexpr int kStatusStopped = 2;        // Abort, Escape, Exit or the close box stopped the run
    static constexpr int kStatusHandedOver = 3;     // another instance runs; this start handed over, did nothing
    static constexpr int kStatusNotAllCleaned = 4;  // the whole tree, but some archives could not be cleaned
    // The name of the local socket through which a second start reaches this one: one per
    // user and user's folder, so copies that share a purge list share one window.
    static QString instanceKey(const QString& userFolder);

    // ---- shell: menus and about box (shell/menus.cpp) ----
    void vpurge_Click();
    void contents_Click();
    void web_Click();
    void email_Click();
    void about_Click();
    void SSPanel3_Click();

    // ---- shell: keyboard commands (shell/keys.cpp) ----
    void Form_KeyDown(int keyCode, int shift);

    // ---- shell: unattended mode (shell/unattended.cpp) ----
    void unattendedStart();

    // ---- browser (browser/browser.cpp, browser/listing.cpp, browser/viewer.cpp) ----
    void Drive1_Change();
    void Dir1_Change();
    void File1_Click();
    void File1_MouseUp();
    void XceedZip1_Listing(const QString& FileName);
    void XceedZip1_Status(short Completion);
    void listSelectedArchive();
    void List1_DblClick();
    // The largest member List1_DblClick takes out and shows: a larger one is refused with a
    // message before anything is extracted.
    static constexpr qint64 kLargestViewed = 4 * 1024 * 1024;
    // A folder the user chose in Dir1 could not be opened: the lists stay where they were.
    void Dir1_OpenFailed(const QString& folder);

    // ---- purge (purge/addcommand.cpp) ----
    void Command1_Click();
    // The steps of Add: each selected member of List1 not in the list yet is recorded in
    // purge.bak and deleted from the archive (returned: those); names with a line break
    // go to unsplit instead. Then the added names go into purge.txt, and purge.bak goes.
    QStringList recordAndDeleteSelected(purgefile::LineWriter& bak, const QSet<QString>& listed,
                                        const QString& archive, QStringList* unsplit);
    void recordInPurgeList(const QString& purgeTxt, const QString& purgeBak, const QStringList& added);

    // ---- cleaning (cleaning/runcontrol.cpp, walk.cpp, pass.cpp, checks.cpp, outcome.cpp) ----
    // The run itself is a CleaningRun (cleaning/cleaningrun.h), which decides; these steps
    // show what it decides, and the window is its RunView.
    void Command2_Click();
    void walkFolder(const QString& folder);
    void cleanFolder();
    void checkArchive(const QString& name);
    void markBadZip();
    void fixDoubleZip();
    // Why the last start was refused ("Read-only drive", ...); empty when it ran to its end.
    QString runRefusal;
    // The one way a run stops before its end: Abort, Escape, Exit, the close box and the
    // stop signals all come here. Abort and Escape end the run; Exit, the close box and
    // a signal end the program once the rewrites under way are in place, and a second
    // one of these ends it at once.
    void stopRun(StopCause cause);
    CleaningRun& cleaningRun() { return *m_run; }
    // The run's error log, open from the start of a run to its end.
    QFile& errorLog();
    int notCleanedCount() const;
    int membersDeleted() const;
    bool logWriteFailed() const;
    // Unattended: the exit status and, after a run that started, the note that it was
    // stopped and the summary line; given once.
    void finishUnattended();
    // The report's last line: the counts and the exit status.
    void endReport();
    // SIGTERM, SIGINT and SIGHUP stop the run (or end the program) as Exit does, by way
    // of the event loop; a second such signal ends the program at once. install takes the
    // signals as early as the program can; listen hands them to this window.
    static void installStopSignals();
    void listenForStopSignals();

    // Form1's mouse pointer: the hourglass or the default.
    void setPointerBusy(bool busy);
    bool isPointerBusy() const;
    // A run shows its window at most this often: some 30 times a second, as smooth as a
    // counter and a list need, at half the painting of every screen frame; a click or a
    // key still acts within the frame.
    static constexpr int kRunFrameMs = 33;
    // Processes the pending window events, then goes on.
    void yield();
    // A cleaning run's yield: the window shows the run as it stands and its events are
    // processed at most once per screen frame (earlier only when input or a timer waits),
    // so a click, Escape or Exit still acts within a frame, while a run over thousands of
    // small members does not pass through the event loop, nor repaint, for each one.
    void runYield() override;
    // step: between archives or members, where input is asked for at most every
    // millisecond; otherwise (a folder entered) at once.
    void runYield(bool step);
    // Whether a screen frame has passed since the run's last yield.
    bool runFrameDue() const;
    // Every yield of a run shows a frame: for whoever follows a run step by step, as the
    // tests that act at a given folder or archive do (its title is shown at a frame).
    void setFrameAtEveryYield(bool every) { m_frameAtEveryYield = every; }
    // Lists archivePath into List1 through XceedZip1 (pathOption false, fileSpec "*.*").
    short listInto(const QString& archivePath);
    // How a damaged archive is met (shell/form1.cpp): the message "CRC error in - <path>"
    // under title (none when title is empty), the drive's kind read and ".bad" given where
    // that kind can be written, and File1 read again when refreshFiles. In a run's pass,
    // passKind holds the kind read last in the folder: an unknown kind keeps it.
    struct DamageReaction {
        QString title;
        bool refreshFiles = false;
        int* passKind = nullptr;
    };
    void meetDamagedArchive(const QString& archive, const DamageReaction& how);
    // The message that no purge list exists, with where it belongs (purge/addcommand.cpp).
    void warnNoPurgeList();

    // Controls, named as the window's design names them.
    DriveList* Drive1 = nullptr;
    DirList* Dir1 = nullptr;
    FileList* File1 = nullptr;
    MemberList* List1 = nullptr;
    QPushButton* Command1 = nullptr;
    QPushButton* Command2 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    SSPanel* SSPanel1 = nullptr;
    SSPanel* SSPanel2 = nullptr;
    SSPanel* SSPanel3 = nullptr;
    AniIcon* AniIcon1 = nullptr;
    QFrame* Line1 = nullptr;
    XceedZip* XceedZip1 = nullptr;
    DiskInfo* DiskInfo1 = nullptr;

    QMenu* file = nullptr;
    QAction* vpurge = nullptr;
    QAction* dead3 = nullptr;
    QAction* exit = nullptr;
    QMenu* help = nullptr;
    QAction* contents = nullptr;
    QAction* dead1 = nullptr;
    QAction* web = nullptr;
    QAction* email = nullptr;
    QAction* dead2 = nullptr;
    QAction* about = nullptr;

    // The viewer window; loaded at its first use and gone when the user closes it.
    QPointer<Form2> form2;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void composeWindow();
    void composeMenus();
    void connectHandlers();
    void tidyTempAtStart();
    void tidyTempAtShutdown();
    bool handOverToRunningInstance();
    void listenForLaterStarts();
    void restoreFromHandOver();

    QString m_commandLine;
    bool m_verifyData = false;
    int m_exitStatus = 0;
    bool m_unloading = false;
    bool m_centred = false;
    std::unique_ptr<QLocalServer> m_instanceServer;
    std::unique_ptr<DiskInfo> m_diskInfo;

    // ---- per-subsystem private state: each folder adds its own below its marker ----
    // browser:
    QString m_openFailedText; // the "Cannot open" text SSPanel2 shows, until the next folder
    bool m_file1JustRead = false; // Dir1_Change has just read File1's folder
    // purge:
    bool m_addRunning = false;
    // cleaning:
    // The steps of Clean all (cleaning/runcontrol.cpp): a start refused for reason; the
    // purge list read into its slots (false: refused); the window put in its running
    // state; the error log opened (false: refused and ended).
    void refuseRun(const QString& reason);
    bool loadPurgeList();
    void showRunStarted();
    bool openErrorLog();
    void endCleaningRun();
    // A window step called outside a run (a test drives the steps one by one): a run is
    // begun over the folder Dir1 shows, with the purge list and counters as they stand.
    void beginStepsRun();
    // Waits for the rewrites under way while the window still takes events.
    void waitForRewritesLive();
    CleaningRun::Settings runSettings() const;
    // RunView: the run tells the window what it does.
    void folderEntered(const QString& folder) override;
    void passStarted(const QString& folder, const QStringList& archives) override;
    void purgeListMissing() override;
    void archiveInHand(int index, const QString& name, const QString& path) override;
    void listingStarted() override;
    void listingEnded(short code) override;
    void damaged(const QString& path) override;
    void doubled(const QString& path) override;
    void memberExamined(int row) override;
    void membersGoing(const QList<int>& rows) override;
    void archiveDone(int index, bool counted) override;
    void passEnded() override;
    void logWriteFailed(const QString& line, const QString& why) override;
    void notCleaned(const QString& path, const QString& reason) override;
    void notVerified(const QString& path, const QString& reasons) override;
    void countersChanged() override;
    // What a pass shows is set on the controls once per screen frame (showRunFrame), not
    // for every archive and member: the archive in hand and its members, the count, the
    // progress. Between frames the run only notes it here.
    void showRunFrame();
    void showPassFrame();
    // Dir1 and File1 follow the walk to the folder entered last, at a frame: a walk through
    // many small folders would otherwise read and paint both lists for every one of them.
    void showRunFolder();
    // File1, showing the pass's folder, keeps only the pass's archives (m_file1ShowsPass).
    void takePassRows();
    struct RunShown {
        bool held = false;        // a pass is under way: its steps are shown at frames
        int inHand = -1;          // the pass's index of the archive in hand (-1: none)
        QString inHandName;       // its name as listed
        int file1Row = -1;        // the row of File1 the pass selected
        bool captionDue = false;  // SSPanel1 is to show inHandName
        QString title;            // the window title a frame is to show (empty: none due)
        bool counterDue = false;  // Label2 is to show the count of archives processed
        short progress = -1;      // the last progress the component gave (-1: none since shown)
        bool listing = false;     // the run's own listing is under way: List1 is given it whole
        // A pass's own state goes with it; what it left for a frame to show (the caption,
        // the count, the progress) stays due.
        void endPass()
        {
            held = false;
            inHand = -1;
            file1Row = -1;
            listing = false;
        }
    };
    RunShown m_runShown;
    std::unique_ptr<CleaningRun> m_run;
    QString m_passFolder;        // the folder whose pass is under way, as File1 would show it
    QStringList m_passArchives;  // that pass's archives, as it took them
    QString m_folderDue;         // the folder the walk entered last, not shown yet (empty: none)
    bool m_showingRunFolder = false; // Dir1 is being set to the run's folder
    bool m_inWalk = false;           // walkFolder is under way (List1 held throughout)
    bool m_file1ShowsPass = false; // File1's rows are the pass's archives, row for row
    QElapsedTimer m_lastRunYield;
    bool m_frameAtEveryYield = false;
    QElapsedTimer m_lastEventsCheck;
    static constexpr int kEventsCheckMs = 1;
    bool m_ending = false;         // Exit, the close box or a signal is ending the program
    bool m_unattendedFinished = false;
    report::Writer* m_report = nullptr;
    bool m_stoppedBeforeRun = false; // the program was ended before its run began
    // The progress line of an unattended run in a terminal, at most every kProgressMs.
    void showProgress(bool now);
    static constexpr int kProgressMs = 250;
    QElapsedTimer m_runClock;
    QElapsedTimer m_lastProgress;
    QString m_progressFolder;
    int m_stopSignalFd = -1;
    // viewer:
    bool m_viewScanRunning = false;
    // shell:
};

// Twips (1/1440 inch) to pixels at the screen's logical DPI.
int twips(int value);
// Places a window in the centre of its screen's available area. A sizable window is made
// no larger than that area; a fixed-size one larger than it keeps its top-left corner on it.
void centreOnScreen(QWidget* window);
// centreOnScreen at the window's first show; centred remembers that it happened. True
// when it centred the window now.
bool centreAtFirstShow(QWidget* window, bool& centred);
// A window's mouse pointer: the hourglass or the default.
void setBusyPointer(QWidget* window, bool busy);
bool hasBusyPointer(const QWidget* window);
