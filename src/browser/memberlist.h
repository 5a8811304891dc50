// The member list: a list box that keeps its entries in alphabetical order without
// regard to letter case, as the member scan of a cleaning run expects.
#pragma once

#include "browser/entrylist.h"
#include <QStringList>

class TextDelegate;

class MemberList : public EntryList {
    Q_OBJECT
public:
    explicit MemberList(QWidget* parent = nullptr);

    // Adds the text at its sorted place (after equal texts). Inside a batch the texts are
    // gathered and put in place at its end, so a listing of 50,000 members stays cheap.
    void addSorted(const QString& text);
    void beginBatch();
    void endBatch();

    QString entry(int row) const;
    void setEntrySelected(int row, bool on);
    // Position of the first selected entry; -1 when none is.
    int firstSelected() const;
    void removeEntry(int row);
    // Lays the rows out at once instead of at the next pass through the event loop.
    void settleLayout() { executeDelayedItemsLayout(); }
    void clearEntries();

signals:
    void DblClick();

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;

private:
    int sortedPosition(const QString& text) const;
    TextDelegate* m_delegate = nullptr;
    bool m_batching = false;
    QStringList m_pending;
};
