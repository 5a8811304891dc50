// The focus frame of the folder, archive and member lists.
#include "components/widgets/focusframe.h"

#include <QAbstractItemView>
#include <QPainter>

namespace focusframe {

void paint(QAbstractItemView& view)
{
    if (!view.hasFocus()) return;
    QPainter painter(view.viewport());
    painter.setPen(QPen(view.palette().color(QPalette::Active, QPalette::Highlight), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(view.viewport()->rect().adjusted(0, 0, -1, -1));
}

void focusChanged(QAbstractItemView& view) { view.viewport()->update(); }

} // namespace focusframe
