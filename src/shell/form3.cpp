// The about box: its labels and icon at their design places over the background picture,
// and the drawing that has to be on the screen before the about command blocks.
#include "shell/form3.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QThread>
#include <QWindow>

#include "components/files.h"
#include "shell/form1.h"

namespace {
// Client area in twips.
constexpr int kClientWidth = 7200;
constexpr int kClientHeight = 5370;
constexpr qreal kNamePoints = 27.75;
constexpr qreal kCreditPoints = 20.25;
// The longest the box waits for the window system to put it on the screen.
constexpr int kExposeWaitMs = 1000;
constexpr int kExposePollMs = 5;

QFont chaucer(qreal points)
{
    QFont font;
    // "Chaucer" when the machine has it, else the nearest calligraphic face it has.
    font.setFamilies({QStringLiteral("Chaucer"), QStringLiteral("URW Chancery L"), QStringLiteral("Z003"),
                      QStringLiteral("TeX Gyre Chorus"), QStringLiteral("DejaVu Serif")});
    font.setStyleHint(QFont::Serif);
    font.setPointSizeF(points);
    return font;
}

QLabel* place(QLabel* label, const char* name, int left, int top, int width, int height)
{
    label->setObjectName(QLatin1String(name));
    label->setGeometry(twips(left), twips(top), twips(width), twips(height));
    // Design labels write from their top left corner; a label never fills its background.
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setAutoFillBackground(false);
    return label;
}
} // namespace

Form3::Form3() : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("Form3"));
    setWindowTitle(QString());
    setFixedSize(twips(kClientWidth), twips(kClientHeight));
    // The labels' default colour is the design's dark text, which the light picture needs,
    // whatever colours the desktop uses.
    QPalette colours = palette();
    colours.setColor(QPalette::WindowText, Qt::black);
    setPalette(colours);

    const QPixmap picture(files::inOwnFiles(QStringLiteral("about.bmp")));
    if (!picture.isNull()) {
        const QPixmap cover = picture.scaled(size(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        m_background = cover.copy((cover.width() - width()) / 2, (cover.height() - height()) / 2, width(), height());
    }

    Label1 = place(new QLabel(QStringLiteral("Pruneva"), this), "Label1", 180, 180, 2370, 675);
    Label1->setFont(chaucer(kNamePoints));
    Label2 = place(new QLabel(QStringLiteral("v1.22"), this), "Label2", 1695, 915, 540, 240);
    Label3 = place(new QLabel(QStringLiteral("by T. Ash"), this), "Label3", 5460, 4635, 1530, 555);
    Label3->setFont(chaucer(kCreditPoints));

    Image1 = place(new QLabel(this), "Image1", 600, 1050, 480, 480);
    const QPixmap icon(files::inOwnFiles(QStringLiteral("pruneva.png")));
    if (!icon.isNull()) Image1->setPixmap(icon.scaled(Image1->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

void Form3::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Shown without an owner, the box is centred on the screen.
    centreOnScreen(this);
}

void Form3::showDrawn()
{
    show();
    // The window system maps the box in its own time; until then nothing drawn would reach the screen.
    QElapsedTimer waited;
    waited.start();
    while (!(windowHandle() && windowHandle()->isExposed()) && waited.elapsed() < kExposeWaitMs) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        if (!(windowHandle() && windowHandle()->isExposed())) QThread::msleep(kExposePollMs);
    }
    repaint();
    // Hands the drawing to the window system before the caller blocks.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void Form3::paintEvent(QPaintEvent* event)
{
    ++m_paintCount;
    QPainter painter(this);
    if (m_background.isNull()) painter.fillRect(event->rect(), palette().window());
    else painter.drawPixmap(event->rect(), m_background, event->rect());
}
