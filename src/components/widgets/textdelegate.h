// Draws the plain-text rows of the program's lists with their text laid out once and kept,
// so that repainting a list during a cleaning run costs little.
#pragma once

#include <QHash>
#include <QStaticText>
#include <QStyledItemDelegate>

class TextDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit TextDelegate(QObject* parent = nullptr);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    const QStaticText& laidOut(const QString& text) const;
    mutable QHash<QString, QStaticText> m_texts;
    mutable int m_rowHeight = 0;
};
