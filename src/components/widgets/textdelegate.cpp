// The lists' text rows, laid out once per text.
#include "components/widgets/textdelegate.h"

#include <QApplication>
#include <QPainter>

namespace {
// More distinct texts than this and the kept layouts start again from nothing.
constexpr qsizetype kMaxKept = 20000;
constexpr int kTextMargin = 3;
} // namespace

TextDelegate::TextDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

const QStaticText& TextDelegate::laidOut(const QString& text) const
{
    auto it = m_texts.find(text);
    if (it != m_texts.end()) return *it;
    if (m_texts.size() >= kMaxKept) m_texts.clear();
    QStaticText laid(text);
    laid.setTextFormat(Qt::PlainText);
    laid.setPerformanceHint(QStaticText::AggressiveCaching);
    return *m_texts.insert(text, laid);
}

void TextDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QString text = opt.text;
    opt.text.clear();
    const QWidget* widget = opt.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    // Background and selection as the style draws them; the text from its kept layout.
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
    if (text.isEmpty()) return;
    const bool selected = opt.state & QStyle::State_Selected;
    const QPalette::ColorGroup group = !(opt.state & QStyle::State_Enabled) ? QPalette::Disabled
        : (opt.state & QStyle::State_Active)                                 ? QPalette::Normal
                                                                             : QPalette::Inactive;
    painter->save();
    painter->setClipRect(opt.rect);
    painter->setFont(opt.font);
    painter->setPen(opt.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
    const QStaticText& laid = laidOut(text);
    const int top = opt.rect.top() + (opt.rect.height() - opt.fontMetrics.height()) / 2;
    painter->drawStaticText(opt.rect.left() + kTextMargin, top, laid);
    painter->restore();
}

QSize TextDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // Every row is one line of the same font: its height is measured once.
    if (m_rowHeight == 0) m_rowHeight = QStyledItemDelegate::sizeHint(option, index).height();
    const int width = option.fontMetrics.horizontalAdvance(index.data(Qt::DisplayRole).toString()) + 2 * kTextMargin;
    return {width, m_rowHeight};
}
