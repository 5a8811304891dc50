// The status panel's drawing and settings.
#include "components/widgets/sspanel.h"

#include <QMouseEvent>
#include <QPainter>

SSPanel::SSPanel(QWidget* parent) : QFrame(parent)
{
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(1);
}

void SSPanel::setCaption(const QString& text)
{
    if (text == m_caption) return;
    m_caption = text;
    update();
}

void SSPanel::setFloodType(int type)
{
    if (type == m_floodType) return;
    m_floodType = type;
    update();
}

void SSPanel::setFloodPercent(short percent)
{
    // Counted before the clamp and the comparison, so a call that repeats the current percentage
    // counts too.
    ++m_percentWrites;
    const short clamped = std::clamp<short>(percent, 0, 100);
    if (clamped == m_floodPercent) return;
    m_floodPercent = clamped;
    // Without the bar the value is only stored; switching to type 1 later repaints with it.
    if (m_floodType == 1) update();
}

void SSPanel::setDisplayStyle(int style)
{
    m_displayStyle = style;
    setFrameShadow(style == 7 ? QFrame::Raised : QFrame::Sunken);
    update();
}

void SSPanel::setPicture(const QPixmap& picture)
{
    m_picture = picture;
    update();
}

int SSPanel::fittingHeight() const
{
    constexpr int kCaptionPadding = 1;
    // Frame and padding count at top and bottom: a font height of 16 with a frame width of 1 gives
    // 16 + 2 * (1 + 1) = 20.
    return fontMetrics().height() + 2 * (frameWidth() + kCaptionPadding);
}

// The order sets the layers: the bar lies over the frame's background, the picture over the bar,
// the caption on top.
void SSPanel::paintEvent(QPaintEvent* event)
{
    QFrame::paintEvent(event);
    QPainter painter(this);
    const QRect inner = contentsRect();
    if (m_floodType == 1 && m_floodPercent > 0) {
        QRect bar = inner;
        // Multiplying before dividing keeps the integer result useful: 33 percent of 150 is 4950 /
        // 100 = 49.
        bar.setWidth(inner.width() * m_floodPercent / 100);
        painter.fillRect(bar, palette().highlight());
    }
    if (!m_picture.isNull()) {
        const QPixmap scaled = m_picture.scaled(inner.size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
        painter.drawPixmap(inner.center() - scaled.rect().center(), scaled);
    }
    if (!m_caption.isEmpty()) {
        painter.setPen(m_displayStyle == 7 ? QColor(160, 0, 0) : palette().windowText().color());
        painter.drawText(inner.adjusted(3, 0, -3, 0), Qt::AlignVCenter | Qt::AlignLeft, m_caption);
    }
}

void SSPanel::mouseReleaseEvent(QMouseEvent* event)
{
    QFrame::mouseReleaseEvent(event);
    // Qt sends the release to the widget that was pressed even when the pointer has left it, so
    // dragging off the panel cancels the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit Click();
}
