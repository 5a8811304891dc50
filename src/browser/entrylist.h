// The archive list's base: a list box read by row.
#pragma once

#include <QListWidget>

class EntryList : public QListWidget {
    Q_OBJECT
public:
    using QListWidget::QListWidget;

    int listCount() const { return count(); }
    bool isEntrySelected(int row) const
    {
        const QListWidgetItem* it = item(row);
        return it && it->isSelected();
    }
};
