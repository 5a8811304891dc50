// The lists' text rows, laid out once per text.
#include "components/widgets/textdelegate.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

namespace {
// More distinct texts than this and the kept layouts start again from nothing.
constexpr qsizetype kMaxKept = 20000;
constexpr int kTextMargin = 3;
} // namespace

TextDelegate::TextDelegate(QWidget* parent) : QStyledItemDelegate(parent) { m_advances.fill(-1); }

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

int TextDelegate::textAdvance(const QString& text, const QFontMetrics& metrics) const
{
    // Summed advances leave out kerning, which only ever narrows these texts a little; a
    // character outside the table has the whole text measured.
    int sum = 0;
    for (const QChar c : text) {
        if (c.unicode() >= m_advances.size()) return metrics.horizontalAdvance(text);
        qint16& advance = m_advances[c.unicode()];
        if (advance < 0) advance = qint16(metrics.horizontalAdvance(c));
        sum += advance;
    }
    return sum;
}

QFontMetrics TextDelegate::metrics() const { return static_cast<const QWidget*>(parent())->fontMetrics(); }

int TextDelegate::rowWidth(const QString& text) const { return textAdvance(text, metrics()) + 2 * kTextMargin; }

void TextDelegate::noteText(const QString& text) { m_widest = std::max(m_widest, rowWidth(text)); }

void TextDelegate::noteTexts(const QStringList& texts)
{
    const QFontMetrics fm = metrics();
    int widest = 0;
    for (const QString& text : texts) widest = std::max(widest, textAdvance(text, fm));
    if (!texts.isEmpty()) m_widest = std::max(m_widest, widest + 2 * kTextMargin);
}

QSize TextDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // Every row is one line of the same font: its height is measured once.
    if (m_rowHeight == 0) m_rowHeight = QStyledItemDelegate::sizeHint(option, index).height();
    return {std::max(m_widest, rowWidth(index.data(Qt::DisplayRole).toString())), m_rowHeight};
}

bool TextDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                             const QModelIndex& index)
{
    if (event->type() != QEvent::ToolTip || !view || !index.isValid())
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    const QString text = index.data(Qt::DisplayRole).toString();
    // Only a name the list cuts off needs telling: scrolled aside or wider than the list.
    const int left = option.rect.left();
    const int right = left + rowWidth(text);
    if (text.isEmpty() || (left >= 0 && right <= view->viewport()->width())) {
        QToolTip::hideText();
        event->ignore();
        return false;
    }
    QToolTip::showText(event->globalPos(), text, view->viewport(), option.rect);
    return true;
}
