// Start-up and shutdown of the program: the drive-root refusal, the hand-over to a
// running instance, the tidying of files an earlier run left, and the end.
#include "shell/form1.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QScreen>
#include <QStandardPaths>

#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "browser/filelist.h"
#include "components/engine.h"
#include "components/files.h"
#include "components/xceedzip.h"
#include "shell/console.h"
#include "shell/outside.h"
#include "state/shared.h"
#include "state/texts.h"

namespace {
constexpr int kHandOverWaitMs = 3000;
const QByteArray kRestoreRequest = "restore\n";
const QByteArray kRestoreDone = "restored\n";
constexpr char kSocketFolderName[] = "pruneva-instance";

// A folder no other user can enter or write: a socket in it cannot be planted by anyone else.
bool isPrivateFolder(const QByteArray& path)
{
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

// Where the single-instance socket lives: $XDG_RUNTIME_DIR when it is the user's private
// folder, or else a folder of mode 0700 in the user's cache folder. The shared temporary
// folder is the last resort, where the socket's owner is checked before it is used.
QString socketFolder()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && isPrivateFolder(runtime)) return files::decodeName(runtime);
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (!cache.isEmpty() && QDir().mkpath(cache)) {
        const QByteArray folder = files::encodeName(cache + QLatin1Char('/') + QLatin1String(kSocketFolderName));
        ::mkdir(folder.constData(), 0700);
        struct stat st {};
        if (::lstat(folder.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid()
            && (st.st_mode & 077) != 0)
            ::chmod(folder.constData(), 0700);
        if (isPrivateFolder(folder)) return files::decodeName(folder);
    }
    return QDir::tempPath();
}

// Whether the socket file is one this user made: a file of another user is never talked to.
bool isOwnSocket(const QString& key)
{
    struct stat st {};
    return ::lstat(files::encodeName(key).constData(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == ::getuid();
}

// Whether the program at the other end runs as this user.
bool peerIsThisUser(const QLocalSocket& socket)
{
    struct ucred peer {};
    socklen_t length = sizeof peer;
    return ::getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0
           && peer.uid == ::getuid();
}
} // namespace

std::function<void(int)>& Form1::endProgram()
{
    static std::function<void(int)> end = [](int status) {
        std::fflush(stdout);
        std::fflush(stderr);
        // At once: no handler that was still running continues.
        ::_exit(status);
    };
    return end;
}

QString Form1::instanceKey(const QString& userFolder)
{
    const QFileInfo info(userFolder);
    // A folder that could not be made still names one key of its own.
    const QString folder = info.exists() ? info.canonicalFilePath() : QDir::cleanPath(info.absoluteFilePath());
    const QByteArray hash = QCryptographicHash::hash(QFile::encodeName(folder), QCryptographicHash::Sha1).toHex().left(16);
    return socketFolder() + QStringLiteral("/pruneva-%1-%2").arg(::getuid()).arg(QString::fromLatin1(hash));
}

bool Form1::handOverToRunningInstance()
{
    const QString key = instanceKey(files::programFolder());
    if (!isOwnSocket(key)) return false;
    QLocalSocket socket;
    socket.connectToServer(key);
    if (!socket.waitForConnected(kHandOverWaitMs)) return false;
    if (!peerIsThisUser(socket)) {
        socket.abort();
        return false;
    }
    // This start names itself a duplicate before the running instance is reached.
    const QString title = QStringLiteral("... duplicate instance.");
    QGuiApplication::setApplicationDisplayName(title);
    setWindowTitle(title);
    // The running instance answers once its window is restored, raised and active.
    socket.write(kRestoreRequest);
    socket.waitForBytesWritten(kHandOverWaitMs);
    socket.waitForReadyRead(kHandOverWaitMs);
    socket.disconnectFromServer();
    return true;
}

void Form1::listenForLaterStarts()
{
    m_instanceServer = std::make_unique<QLocalServer>();
    const QString key = instanceKey(files::programFolder());
    // In a folder of the user's own nobody else can reach the socket; elsewhere the socket
    // itself is made the user's alone (which costs a folder made and removed beside it).
    if (!isPrivateFolder(files::encodeName(QFileInfo(key).path())))
        m_instanceServer->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_instanceServer->listen(key)) {
        // A socket left by an instance that ended without closing it, or one that is not
        // ours: nobody of ours answered above. Where it cannot go, this start runs without
        // a socket of its own; it is never kept from starting.
        ::unlink(files::encodeName(key).constData());
        m_instanceServer->listen(key);
    }
    connect(m_instanceServer.get(), &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* peer = m_instanceServer->nextPendingConnection()) {
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
                if (!peer->canReadLine()) return;
                if (peer->readLine() == kRestoreRequest) {
                    restoreFromHandOver();
                    peer->write(kRestoreDone);
                    peer->flush();
                }
            });
        }
    });
}

void Form1::restoreFromHandOver()
{
    if (isMinimized()) showNormal();
    raise();
    activateWindow();
}

void Form1::tidyTempAtStart()
{
    const QString temp = files::tempFolder();
    if (files::firstPlainFile(temp, QStringLiteral("*")).isEmpty()) return;
    const QString name = files::firstPlainFile(temp, QStringLiteral("*"));
    if (!name.isEmpty()) files::removeNormal(temp + QLatin1Char('/') + name);
}

void Form1::tidyTempAtShutdown()
{
    const QString temp = files::tempFolder();
    if (!files::firstPlainFile(temp, QStringLiteral("*.diz")).isEmpty()) {
        const QString name = files::firstPlainFile(temp, QStringLiteral("*.diz"));
        if (!name.isEmpty()) files::removeNormal(temp + QLatin1Char('/') + name);
    }
    // A copy that resists deletion would be found again and again: it ends the loop.
    for (QString name = files::firstPlainFile(temp, QStringLiteral("*.nfo")); !name.isEmpty();
         name = files::firstPlainFile(temp, QStringLiteral("*.nfo"))) {
        if (!files::removeNormal(temp + QLatin1Char('/') + name)) break;
    }
}

void Form1::Form_Load()
{
    if (files::programFolder() == QLatin1String("/")) {
        // Without a display nobody could close the box: it then says its text on standard error.
        outside::messageBox(nullptr, texts::kRootRefused, texts::kError,
                            outside::Icon::Error);
        setExitStatus(kStatusRefused);
        Form_Unload();
        return;
    }

    if (handOverToRunningInstance()) {
        if (!isInteractive())
            console::err(QStringLiteral("another instance is running; it was brought to the front and this start did nothing"));
        setExitStatus(kStatusHandedOver);
        Form_Unload();
        return;
    }
    listenForLaterStarts();

    for (int i = 0; i < File1->listCount(); ++i) state::selectedZips.set(i, QString::number(File1->listIndex()));
    if (File1->listCount() > 0) {
        File1->setListIndex(0);
        // Qt's list raises Click for this selection as for any other, so the window opens
        // with the first archive listed. An unattended start leaves the archives of the
        // folder it was started in alone: its run cleans only the tree it was given.
        if (isInteractive()) File1_Click();
    }
    const QString purgeBak = files::inProgramFolder(texts::kPurgeBackup);
    if (QFileInfo(purgeBak).isFile()) QFile::remove(purgeBak);
    tidyTempAtStart();

    if (isInteractive()) return;
    unattendedStart();
}

void Form1::Form_Unload()
{
    if (m_unloading) return;
    m_unloading = true;
    // Whatever ended an unattended start (a hand-over, a refusal), its report ends with the status.
    if (!isInteractive()) endReport();
    tidyTempAtShutdown();
    if (errorLog().isOpen()) errorLog().close();
    if (m_instanceServer) m_instanceServer->close();
    const auto windows = QApplication::topLevelWidgets();
    for (QWidget* window : windows) window->hide();
    engine::Engine::settleBeforeExit();
    endProgram()(m_exitStatus);
}

void Form1::exit_Click() { stopRun(StopCause::Exit); }

namespace {
// The write end of the stop signals' pipe, and how many have arrived.
int g_stopSignalWrite = -1;
volatile sig_atomic_t g_stopSignals = 0;

void onStopSignal(int signal)
{
    // The first is handled by the event loop; a second one, while the first still waits
    // for the rewrites, ends the program here and now.
    if (g_stopSignals != 0) ::_exit(Form1::kStatusStopped);
    g_stopSignals = 1;
    const char byte = char(signal);
    [[maybe_unused]] const ssize_t written = ::write(g_stopSignalWrite, &byte, 1);
}

int g_stopSignalRead = -1;
} // namespace

void Form1::installStopSignals()
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    g_stopSignalRead = fds[0];
    g_stopSignalWrite = fds[1];
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

void Form1::listenForStopSignals()
{
    if (g_stopSignalRead < 0) return;
    m_stopSignalFd = g_stopSignalRead;
    // A signal that came before the window was made waits in the pipe and is seen now.
    auto* notifier = new QSocketNotifier(m_stopSignalFd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        char byte = 0;
        while (::read(m_stopSignalFd, &byte, 1) > 0) {
        }
        stopRun(StopCause::Signal);
    });
}
