// Draws the plain-text rows of the program's lists with their text laid out once and kept,
// so that repainting a list during a cleaning run costs little. The rows share one size
// (the lists have uniform rows), as wide as the widest text the list was given, so a name
// wider than the list gets a horizontal scroll bar; a name cut off shows in full as a tooltip.
#pragma once

#include <QHash>
#include <QStaticText>
#include <QStringList>
#include <QStyledItemDelegate>
#include <array>

class TextDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    // parent: the list whose rows this draws; its font measures the texts.
    explicit TextDelegate(QWidget* parent);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    // The list tells of every text it adds and of being emptied, so the widest row is known
    // without measuring every row at each layout. A removed row leaves the width as it was.
    void noteText(const QString& text);
    void noteTexts(const QStringList& texts);
    void forgetTexts() { m_widest = 0; }
    int widestText() const { return m_widest; }
    // The width a row needs for text: the text and its margins.
    int rowWidth(const QString& text) const;

private:
    const QStaticText& laidOut(const QString& text) const;
    QFontMetrics metrics() const;
    int textAdvance(const QString& text, const QFontMetrics& metrics) const;
    mutable QHash<QString, QStaticText> m_texts;
    mutable int m_rowHeight = 0;
    int m_widest = 0;
    // Advances of the Latin characters, each measured when first met (-1 until then):
    // member names are mostly made of them, and one text measured whole costs microseconds.
    mutable std::array<qint16, 0x250> m_advances{};
};
