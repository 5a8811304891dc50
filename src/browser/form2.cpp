// The viewer window's layout, its caption and its two handlers.
#include "browser/form2.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QIcon>
#include <QPlainTextEdit>
#include <QResizeEvent>
#include <QScreen>

#include "components/files.h"
#include "shell/form1.h"
#include "state/shared.h"

namespace {
constexpr int kClientWidth = 9825;
constexpr int kClientHeight = 5730;
constexpr int kText1Left = 0;
constexpr int kText1Top = 15;
constexpr int kText1Width = 9825;
constexpr int kText1Height = 5700;
constexpr int kFontPoints = 9;

// A fixed-pitch face that has the box-drawing and block characters of the DOS art.
QFont viewerFont()
{
    const QString preferred = QStringLiteral("DejaVu Sans Mono");
    QFont font = QFontDatabase::hasFamily(preferred) ? QFont(preferred) : QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSize(kFontPoints);
    font.setFixedPitch(true);
    font.setStyleHint(QFont::TypeWriter);
    return font;
}
} // namespace

Form2::Form2(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("Form2"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Form2"));
    const QString icon = files::inOwnFiles(QStringLiteral("viewer.png"));
    if (QFile::exists(icon)) setWindowIcon(QIcon(icon));

    Text1 = new QPlainTextEdit(this);
    Text1->setObjectName(QStringLiteral("Text1"));
    Text1->setGeometry(twips(kText1Left), twips(kText1Top), twips(kText1Width), twips(kText1Height));
    Text1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Text1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Text1->setLineWrapMode(QPlainTextEdit::NoWrap);
    Text1->setReadOnly(true);
    Text1->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    Text1->setFont(viewerFont());
    Text1->setPlainText(QStringLiteral("Text1"));
    // A double-click reaches the text's viewport; it still selects a word as usual.
    Text1->viewport()->installEventFilter(this);

    resize(twips(kClientWidth), twips(kClientHeight));
    centreOnScreen(this);
    Form_Load();
}

void Form2::Form_Load() { setWindowTitle(state::viewMember); }

QSize Form2::text1SizeFor(const QSize& client)
{
    return {std::max(0, client.width() - twips(kText1Left)), std::max(0, client.height() - twips(kText1Top))};
}

void Form2::Form_Resize()
{
    // The design takes 100 twips from the outer width and 440 from the outer height: on its
    // desktop that is the frame's borders and caption bar, so the box fills the client area
    // below its top. Frames here differ by desktop and do not follow the scale factor, so
    // the box is given that client area itself.
    Text1->resize(text1SizeFor(size()));
}

void Form2::Text1_DblClick()
{
    constexpr Qt::WindowStates kNotNormal = Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen;
    setWindowState(windowState() & kNotNormal ? Qt::WindowNoState : Qt::WindowMaximized);
}

void Form2::holdDoubleClickUntilPointerMoves()
{
    m_doubleClickHeld = true;
    m_heldAt = QCursor::pos();
}

void Form2::setPointerBusy(bool busy) { setBusyPointer(this, busy); }

bool Form2::isPointerBusy() const { return hasBusyPointer(this); }

void Form2::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    Form_Resize();
}

void Form2::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (centreAtFirstShow(this, m_centred)) Form_Resize();
}

void Form2::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    // The desktop frames the window only after it is shown, moving it: once the frame is
    // known, the window is fitted on the screen again with the frame counted.
    if (m_placedFramed || frameGeometry() == geometry() || windowState() != Qt::WindowNoState) return;
    m_placedFramed = true;
    centreOnScreen(this);
}

bool Form2::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == Text1->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        if (m_doubleClickHeld && (QCursor::pos() - m_heldAt).manhattanLength() >= QApplication::startDragDistance())
            m_doubleClickHeld = false;
        if (!m_doubleClickHeld) Text1_DblClick();
    }
    return QWidget::eventFilter(watched, event);
}
