// The animated icon's frames and their turn.
#include "components/widgets/aniicon.h"

#include <QFileInfo>
#include <QPainter>
#include <QTimerEvent>

namespace {
constexpr int kFrameMs = 120;

// The dot numbered index is opaque and those before it fade with age, so frames shown in order
// look like a turning wheel.
QPixmap drawnFrame(int index, int count, int size)
{
    QPixmap pix(size, size);
    pix.fill(Qt::transparent);
    QPainter p(&pix);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(size / 2.0, size / 2.0);
    for (int i = 0; i < count; ++i) {
        // Adding count keeps the remainder non-negative: with index 2 of 8, dot 2 has age 0 (alpha
        // 255), dot 1 age 1 (230) and dot 3 age 7 (80).
        const int age = (index - i + count) % count;
        p.setBrush(QColor(30, 90, 170, 255 - age * 200 / count));
        p.setPen(Qt::NoPen);
        p.save();
        p.rotate(360.0 * i / count);
        p.drawEllipse(QPointF(0, -size * 0.32), size * 0.09, size * 0.09);
        p.restore();
    }
    return pix;
}
} // namespace

AniIcon::AniIcon(QWidget* parent) : QLabel(parent)
{
    setAlignment(Qt::AlignCenter);
}

void AniIcon::loadFrames(const QString& folder)
{
    m_frames.clear();
    // The first missing or unreadable number ends the search, so files 1, 2 and 4 give two frames.
    for (int n = 1;; ++n) {
        const QString path = folder + QStringLiteral("/aniicon-%1.png").arg(n);
        if (!QFileInfo::exists(path)) break;
        QPixmap frame(path);
        if (frame.isNull()) break;
        m_frames.append(frame);
    }
    if (m_frames.isEmpty()) {
        constexpr int kDrawn = 8;
        for (int i = 0; i < kDrawn; ++i) m_frames.append(drawnFrame(i, kDrawn, 32));
    }
    // Starting again at 0 keeps m_frame within the new list, which may be shorter than the old
    // one.
    showFrame(0);
}

void AniIcon::showFrame(int index)
{
    if (m_frames.isEmpty()) return;
    m_frame = index % int(m_frames.size());
    setPixmap(m_frames.at(m_frame));
}

void AniIcon::showEvent(QShowEvent* event)
{
    QLabel::showEvent(event);
    m_timer.start(kFrameMs, this);
}

void AniIcon::hideEvent(QHideEvent* event)
{
    QLabel::hideEvent(event);
    m_timer.stop();
}

void AniIcon::timerEvent(QTimerEvent* event)
{
    // Other timer ids belong to the base class.
    if (event->timerId() == m_timer.timerId()) showFrame(m_frame + 1);
    else QLabel::timerEvent(event);
}
