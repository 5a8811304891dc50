// The member list's sorted filling.
#include "browser/memberlist.h"

#include <QAccessible>
#include <QMouseEvent>
#include <algorithm>

#include "components/widgets/textdelegate.h"

namespace {
bool lessNoCase(const QString& a, const QString& b) { return QString::compare(a, b, Qt::CaseInsensitive) < 0; }
} // namespace

MemberList::MemberList(QWidget* parent) : QListWidget(parent)
{
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setUniformItemSizes(true);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_delegate = new TextDelegate(this);
    setItemDelegate(m_delegate);
}

int MemberList::sortedPosition(const QString& text) const
{
    int lo = 0, hi = count();
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (lessNoCase(text, item(mid)->text())) hi = mid;
        else lo = mid + 1;
    }
    return lo;
}

void MemberList::addSorted(const QString& text)
{
    if (m_batching) {
        m_pending.append(text);
        return;
    }
    m_delegate->noteText(text);
    insertItem(sortedPosition(text), text);
}

void MemberList::beginBatch() { m_batching = true; }

void MemberList::endBatch()
{
    m_batching = false;
    if (m_pending.isEmpty()) return;
    m_delegate->noteTexts(m_pending);
    std::stable_sort(m_pending.begin(), m_pending.end(), lessNoCase);
    if (count() == 0) {
        addItems(m_pending);
    } else {
        QStringList merged;
        merged.reserve(count() + m_pending.size());
        for (int i = 0; i < count(); ++i) merged.append(item(i)->text());
        QStringList all;
        all.reserve(merged.size() + m_pending.size());
        std::merge(merged.begin(), merged.end(), m_pending.begin(), m_pending.end(), std::back_inserter(all), lessNoCase);
        clear();
        addItems(all);
    }
    m_pending.clear();
}

QString MemberList::entry(int row) const
{
    const QListWidgetItem* it = item(row);
    return it ? it->text() : QString();
}

bool MemberList::isEntrySelected(int row) const
{
    const QListWidgetItem* it = item(row);
    return it && it->isSelected();
}

void MemberList::setEntrySelected(int row, bool on)
{
    if (QListWidgetItem* it = item(row)) it->setSelected(on);
}

int MemberList::firstSelected() const
{
    for (int i = 0; i < count(); ++i)
        if (item(i)->isSelected()) return i;
    return -1;
}

void MemberList::removeEntry(int row) { delete takeItem(row); }

void MemberList::clearEntries()
{
    m_pending.clear();
    clear();
    m_delegate->forgetTexts();
}

void MemberList::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected)
{
    // A cleaning run highlights every member in turn: marking the whole viewport for the
    // next paint is far cheaper than working out the exact region of each change.
    if (QAccessible::isActive()) QListWidget::selectionChanged(selected, deselected);
    else viewport()->update();
}

void MemberList::mouseDoubleClickEvent(QMouseEvent* event)
{
    QListWidget::mouseDoubleClickEvent(event);
    emit DblClick();
}
