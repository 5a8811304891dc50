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

#include <cstdio>
#include <unistd.h>

#include "browser/filelist.h"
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
    return QStringLiteral("pruneva-%1-%2").arg(::getuid()).arg(QString::fromLatin1(hash));
}

bool Form1::handOverToRunningInstance()
{
    QLocalSocket socket;
    socket.connectToServer(instanceKey(files::programFolder()));
    if (!socket.waitForConnected(kHandOverWaitMs)) return false;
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
    m_instanceServer->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_instanceServer->listen(instanceKey(files::programFolder()))) {
        // A socket left by an instance that ended without closing it: nobody answered above.
        QLocalServer::removeServer(instanceKey(files::programFolder()));
        m_instanceServer->listen(instanceKey(files::programFolder()));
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
    // The close box in the middle of a run.
    if (state::isCleaning) noteRunStopped();
    tidyTempAtShutdown();
    if (errorLog.isOpen()) errorLog.close();
    if (m_instanceServer) m_instanceServer->close();
    const auto windows = QApplication::topLevelWidgets();
    for (QWidget* window : windows) window->hide();
    endProgram()(m_exitStatus);
}

void Form1::exit_Click()
{
    if (state::isCleaning) noteRunStopped();
    state::isCleaning = false;
    XceedZip1->abortFlag = true;
    Form_Unload();
}
