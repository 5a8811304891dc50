// The member list: a list box that keeps its entries in alphabetical order without
// regard to letter case, as the member scan of a cleaning run expects. The names live in
// one plain list shown through a model, so a listing of many thousands of members makes
// no object per member.
#pragma once

#include <QListView>
#include <QStringList>

class TextDelegate;

class MemberList : public QListView {
    Q_OBJECT
public:
    explicit MemberList(QWidget* parent = nullptr);
    ~MemberList() override;

    // Adds the text at its sorted place (after equal texts). Inside a batch the texts are
    // gathered and put in place at its end, so a listing of 50,000 members stays cheap.
    void addSorted(const QString& text);
    void beginBatch();
    void endBatch();
    // Shows an archive's member names in place of what the list held, at once: each in
    // lower case, as a listing adds them, and in the list's order (equal texts in the
    // order given). A batch under way is dropped with the old entries. Names already so
    // (inListOrder) are taken as they are.
    void setEntries(QStringList names, bool inListOrder = false);

    int listCount() const;
    QString entry(int row) const;
    // The shown texts in their order.
    const QStringList& entries() const;
    bool isEntrySelected(int row) const;
    void setEntrySelected(int row, bool on);
    // Position of the first selected entry; -1 when none is.
    int firstSelected() const;
    void removeEntry(int row);
    // Lays the rows out at once instead of at the next pass through the event loop.
    void settleLayout() { executeDelayedItemsLayout(); }
    void clearEntries();

    // While held, the list's entries change at once (listCount, entry and entries read
    // them) but the view shows them only at showHeld: a cleaning run shows the archive in
    // hand once per screen frame, not every archive it lists. A highlight set while held
    // shows the entries first.
    void hold();
    void showHeld();
    // Shows what the list holds and ends the hold.
    void release();
    bool isHeld() const { return m_held; }

signals:
    void DblClick();

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    class Names;
    int sortedPosition(const QString& text) const;
    QStringList& texts();
    void changed();
    Names* m_names = nullptr;
    bool m_held = false;
    bool m_heldChanged = false;
    QStringList m_heldTexts;
    TextDelegate* m_delegate = nullptr;
    bool m_batching = false;
    QStringList m_pending;
};
