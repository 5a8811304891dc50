// The main window's composition: controls at their design places, the menu tree, and
// the wiring of every control event to its handler.
#include "shell/form1.h"

#include <QAbstractEventDispatcher>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QDir>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLocalServer>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>

#include <dlfcn.h>
#include <unistd.h>

#include "browser/dirlist.h"
#include "browser/drivelist.h"
#include "browser/filelist.h"
#include "browser/memberlist.h"
#include "components/files.h"
#include "components/widgets/aniicon.h"
#include "components/widgets/sspanel.h"
#include "components/resultcodes.h"
#include "components/xceedzip.h"
#include "shell/outside.h"
#include "state/shared.h"
#include "state/texts.h"

int twips(int value)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    const qreal dpi = screen ? screen->logicalDotsPerInch() : 96.0;
    return qRound(value * dpi / 1440.0);
}

namespace {
// The client area holds every control with the design's margins around them.
constexpr int kClientWidth = 6330;
constexpr int kClientHeight = 4140;

template <typename W>
W* place(W* widget, const char* name, int left, int top, int width, int height)
{
    widget->setObjectName(QLatin1String(name));
    widget->setGeometry(twips(left), twips(top), twips(width), twips(height));
    return widget;
}
} // namespace

Form1::Form1(const QString& commandLine, QWidget* parent)
    : QMainWindow(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                              | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint),
      m_commandLine(commandLine), m_diskInfo(std::make_unique<DiskInfo>())
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Pruneva"));
    const QString icon = files::inOwnFiles(QStringLiteral("pruneva.png"));
    setWindowIcon(QIcon(icon));
    DiskInfo1 = m_diskInfo.get();
    XceedZip1 = new XceedZip(this);
    XceedZip1->setObjectName(QStringLiteral("XceedZip1"));
    m_run = std::make_unique<CleaningRun>(*XceedZip1, *DiskInfo1, *this);
    composeWindow();
    composeMenus();
    connectHandlers();
    // Key preview: the window sees every key before the focused control does.
    qApp->installEventFilter(this);
}

Form1::~Form1()
{
    qApp->removeEventFilter(this);
    if (m_stopSignalFd >= 0) ::close(m_stopSignalFd);
}

void Form1::composeWindow()
{
    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("client"));
    setCentralWidget(client);
    // A fixed single border: the window keeps the size its controls give it.
    layout()->setSizeConstraint(QLayout::SetFixedSize);

    // The labels, the animated icon and the line are windowless decorations: made first
    // they lie beneath the lists and buttons they overlap (Label1 reaches into File1's first
    // row), and they let every click through to what lies beneath.
    auto decoration = [](QWidget* widget) {
        widget->setAttribute(Qt::WA_TransparentForMouseEvents);
        return widget;
    };
    Label1 = place(new QLabel(client), "Label1", 2085, 210, 1920, 525);
    Label1->setAlignment(Qt::AlignCenter);
    decoration(Label1);
    Label2 = place(new QLabel(client), "Label2", 2730, 135, 2610, 255);
    Label2->setAlignment(Qt::AlignCenter);
    decoration(Label2);
    AniIcon1 = place(new AniIcon(client), "AniIcon1", 2220, 15, 480, 480);
    AniIcon1->loadFrames(files::ownFilesFolder());
    AniIcon1->hide();
    decoration(AniIcon1);
    Line1 = place(new QFrame(client), "Line1", 5700, 3120, 15, 180);
    Line1->setFrameShape(QFrame::VLine);
    Line1->setFrameShadow(QFrame::Plain);
    decoration(Line1);

    Drive1 = place(new DriveList(client), "Drive1", 120, 105, 1950, 315);
    Dir1 = place(new DirList(client), "Dir1", 105, 495, 1950, 3240);
    File1 = place(new FileList(client), "File1", 2130, 510, 1950, 3210);
    List1 = place(new MemberList(client), "List1", 4155, 525, 2085, 2595);
    SSPanel3 = place(new SSPanel(client), "SSPanel3", 5520, 75, 720, 330);
    SSPanel3->setPicture(QPixmap(files::inOwnFiles(QStringLiteral("sspanel3.png"))));
    SSPanel3->setCursor(Qt::PointingHandCursor);
    Command2 = place(new QPushButton(QStringLiteral("&Clean all"), client), "Command2", 4200, 3330, 915, 345);
    const QPixmap pointer(files::inOwnFiles(QStringLiteral("command2-pointer.png")));
    if (!pointer.isNull()) Command2->setCursor(QCursor(pointer, pointer.width() / 2, pointer.height() / 2));
    Command1 = place(new QPushButton(QStringLiteral("&Add"), client), "Command1", 5295, 3330, 945, 345);
    SSPanel1 = place(new SSPanel(client), "SSPanel1", 90, 3840, 1965, 225);
    SSPanel2 = place(new SSPanel(client), "SSPanel2", 2160, 3840, 4080, 225);
    // The design's status bar is one line of its own small font high; ours is as high as
    // one line of the window's font, at whatever DPI, so descenders and underscores show.
    // The client area grows with it and keeps the design's margin below the bar.
    const int panelHeight = std::max(SSPanel2->height(), SSPanel2->fittingHeight());
    for (SSPanel* panel : {SSPanel1, SSPanel2}) panel->resize(panel->width(), panelHeight);
    const int bottomMargin = twips(kClientHeight) - twips(3840 + 225);
    client->setFixedSize(twips(kClientWidth), std::max(twips(kClientHeight), SSPanel2->geometry().bottom() + 1 + bottomMargin));

    // The lists start on the process's current volume and folder; that is no change of folder.
    const QString here = QDir::currentPath();
    {
        const QSignalBlocker blockDrive(Drive1);
        const QSignalBlocker blockDir(Dir1);
        Drive1->setDrive(here);
        Dir1->setPath(here);
    }
    File1->setPath(Dir1->path());

    // Both buttons and lists keep their design order for the Tab key.
    setTabOrder(Drive1, Dir1);
    setTabOrder(Dir1, File1);
    setTabOrder(File1, List1);
    setTabOrder(List1, Command2);
    setTabOrder(Command2, Command1);
}

void Form1::composeMenus()
{
    auto action = [this](QMenu* menu, const char* name, const QString& caption) {
        QAction* a = menu->addAction(caption);
        a->setObjectName(QLatin1String(name));
        return a;
    };
    auto separator = [](QMenu* menu, const char* name) {
        QAction* a = menu->addSeparator();
        a->setObjectName(QLatin1String(name));
        return a;
    };
    file = menuBar()->addMenu(QStringLiteral("&File"));
    file->setObjectName(QStringLiteral("file"));
    vpurge = action(file, "vpurge", QStringLiteral("&View purge.txt..."));
    dead3 = separator(file, "dead3");
    exit = action(file, "exit", QStringLiteral("E&xit"));
    help = menuBar()->addMenu(QStringLiteral("&Help"));
    help->setObjectName(QStringLiteral("help"));
    contents = action(help, "contents", QStringLiteral("&Contents..."));
    dead1 = separator(help, "dead1");
    web = action(help, "web", QStringLiteral("&Web..."));
    email = action(help, "email", QStringLiteral("&Email..."));
    dead2 = separator(help, "dead2");
    about = action(help, "about", QStringLiteral("&About..."));
}

void Form1::connectHandlers()
{
    connect(vpurge, &QAction::triggered, this, &Form1::vpurge_Click);
    connect(exit, &QAction::triggered, this, &Form1::exit_Click);
    connect(contents, &QAction::triggered, this, &Form1::contents_Click);
    connect(web, &QAction::triggered, this, &Form1::web_Click);
    connect(email, &QAction::triggered, this, &Form1::email_Click);
    connect(about, &QAction::triggered, this, &Form1::about_Click);
    connect(SSPanel3, &SSPanel::Click, this, &Form1::SSPanel3_Click);

    connect(Drive1, &DriveList::Change, this, &Form1::Drive1_Change);
    connect(Dir1, &DirList::Change, this, &Form1::Dir1_Change);
    connect(Dir1, &DirList::OpenFailed, this, &Form1::Dir1_OpenFailed);
    connect(File1, &FileList::Click, this, &Form1::File1_Click);
    connect(File1, &FileList::MouseUp, this, &Form1::File1_MouseUp);
    connect(List1, &MemberList::DblClick, this, &Form1::List1_DblClick);
    connect(Command1, &QPushButton::clicked, this, &Form1::Command1_Click);
    connect(Command2, &QPushButton::clicked, this, &Form1::Command2_Click);

    connect(XceedZip1, &XceedZip::Listing, this,
            [this](const QString& FileName, qint64, qint64, qint64, int, const QDateTime&, quint32, short, short, short,
                   bool, short, const QString&) { XceedZip1_Listing(FileName); });
    connect(XceedZip1, &XceedZip::Status, this,
            [this](const QString&, qint64, qint64, qint64, int, const QDateTime&, quint32, short, short Completion,
                   short, bool, short, const QString&) { XceedZip1_Status(Completion); });
}

void Form1::setPointerBusy(bool busy) { setBusyPointer(this, busy); }

bool Form1::isPointerBusy() const { return hasBusyPointer(this); }

void Form1::yield() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

namespace {
// Whether window events are waiting, asked of the desktop's event loop (GLib's, which the
// toolkit runs on Linux) by its prepare step alone: that sees posted events, timers that
// are due and the window system's input, without a system call. Without GLib every run
// yield within a frame is skipped.
struct GlibLoop {
    using Context = void*;
    Context (*defaultContext)() = nullptr;
    int (*acquire)(Context) = nullptr;
    void (*release)(Context) = nullptr;
    int (*prepare)(Context, int*) = nullptr;

    GlibLoop()
    {
        defaultContext = reinterpret_cast<Context (*)()>(::dlsym(RTLD_DEFAULT, "g_main_context_default"));
        acquire = reinterpret_cast<int (*)(Context)>(::dlsym(RTLD_DEFAULT, "g_main_context_acquire"));
        release = reinterpret_cast<void (*)(Context)>(::dlsym(RTLD_DEFAULT, "g_main_context_release"));
        prepare = reinterpret_cast<int (*)(Context, int*)>(::dlsym(RTLD_DEFAULT, "g_main_context_prepare"));
    }
    bool usable() const { return defaultContext && acquire && release && prepare; }
};

bool eventsWaiting()
{
    static const GlibLoop glib;
    const QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    if (!glib.usable() || !dispatcher || !dispatcher->inherits("QEventDispatcherGlib")) return false;
    const GlibLoop::Context context = glib.defaultContext();
    if (!glib.acquire(context)) return true;
    int priority = 0;
    const bool ready = glib.prepare(context, &priority) != 0;
    glib.release(context);
    return ready;
}
} // namespace

bool Form1::runFrameDue() const
{
    return m_frameAtEveryYield || !m_lastRunYield.isValid() || m_lastRunYield.elapsed() >= kRunFrameMs;
}

void Form1::runYield() { runYield(true); }

void Form1::runYield(bool step)
{
    const bool due = runFrameDue();
    // Between frames the desktop is asked for waiting events at every folder, but at most
    // every millisecond between archives and members: a run yields at every one, far more
    // often than any input needs an answer (a second run takes thousands of archives a
    // second, and asking cost it a third of its thread).
    if (!due) {
        if (step && m_lastEventsCheck.isValid() && m_lastEventsCheck.elapsed() < kEventsCheckMs) return;
        m_lastEventsCheck.start();
        if (!eventsWaiting()) return;
    }
    if (due) showRunFrame();
    yield();
    if (due) m_lastRunYield.start();
}

short Form1::listInto(const QString& archivePath)
{
    XceedZip1->pathOption = false;
    XceedZip1->fileSpec = QStringLiteral("*.*");
    XceedZip1->archivePath = archivePath;
    List1->beginBatch();
    const short code = XceedZip1->List();
    List1->endBatch();
    // Laid out now rather than at the next pass through the event loop, which a run
    // would otherwise take for each archive.
    List1->settleLayout();
    return code;
}

void Form1::meetDamagedArchive(const QString& archive, const DamageReaction& how)
{
    if (!how.title.isEmpty())
        outside::messageBox(this, texts::kCrcErrorIn + files::shown(archive), how.title, outside::Icon::Error);
    DiskInfo1->setDrive(archive);
    int kind = DiskInfo1->driveKind();
    if (how.passKind) {
        if (kind != DiskInfo::kUnknown) *how.passKind = kind;
        kind = *how.passKind;
    }
    // Renamed only while it is still the file that was found damaged.
    const files::FileIdentity checked = XceedZip1->takeDamagedFile(archive);
    if (DiskInfo::isWritableKind(kind)) files::renameToBad(archive, checked);
    if (how.refreshFiles) File1->refresh();
}

void Form1::closeEvent(QCloseEvent* event)
{
    // The close box unloads the window: a run is stopped as by Exit, the shutdown runs
    // and the program ends.
    event->accept();
    stopRun(StopCause::CloseBox);
}

void Form1::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    centreAtFirstShow(this, m_centred);
}

void setBusyPointer(QWidget* window, bool busy)
{
    if (busy) window->setCursor(Qt::WaitCursor);
    else window->unsetCursor();
}

bool hasBusyPointer(const QWidget* window)
{
    return window->testAttribute(Qt::WA_SetCursor) && window->cursor().shape() == Qt::WaitCursor;
}

bool centreAtFirstShow(QWidget* window, bool& centred)
{
    if (centred) return false;
    centred = true;
    centreOnScreen(window);
    return true;
}

void centreOnScreen(QWidget* window)
{
    const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect available = screen->availableGeometry();
    // The frame the desktop puts around the window, where it is known yet.
    const QSize frameExtra = window->frameGeometry().size() - window->geometry().size();
    if (window->minimumSize() != window->maximumSize()) {
        const QSize fits = (available.size() - frameExtra).boundedTo(window->size());
        if (fits != window->size()) window->resize(fits.expandedTo(window->minimumSize()));
    }
    QRect frame = window->frameGeometry();
    frame.moveCenter(available.center());
    // A window larger than the screen keeps its title bar and close box on it.
    if (frame.right() > available.right()) frame.moveRight(available.right());
    if (frame.bottom() > available.bottom()) frame.moveBottom(available.bottom());
    if (frame.left() < available.left()) frame.moveLeft(available.left());
    if (frame.top() < available.top()) frame.moveTop(available.top());
    window->move(frame.topLeft());
}

bool Form1::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        auto* widget = qobject_cast<QWidget*>(watched);
        // Only the delivery to the focused control counts, not its propagation to parents.
        const QWidget* focus = QApplication::focusWidget();
        if (widget && widget->window() == this && (widget == focus || (!focus && widget == this))) {
            auto* key = static_cast<QKeyEvent*>(event);
            Form_KeyDown(key->key(), int(key->modifiers()));
            // F1 is the window's alone. Its message box (no program to open the help)
            // takes the focus with it, so once closed, the key would go on up to the
            // window with no control focused and be taken a second time.
            if (key->key() == Qt::Key_F1) return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}
