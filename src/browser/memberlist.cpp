// The member list's sorted filling.
#include "browser/memberlist.h"

#include <QAccessible>
#include <QMouseEvent>
#include <algorithm>
#include <utility>
#include <vector>

#include "components/widgets/textdelegate.h"

namespace {
bool lessNoCase(const QString& a, const QString& b) { return QString::compare(a, b, Qt::CaseInsensitive) < 0; }

bool hasSurrogates(const QString& text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.isSurrogate(); });
}

// The same order as lessNoCase, in far fewer steps for a large listing: each text is
// folded once and the folded texts are compared as they are. Folded texts compare unit by
// unit, which is the order of characters only without surrogates; otherwise the texts
// are compared letter case aside, one pair at a time.
void sortNoCase(QStringList& texts)
{
    if (std::any_of(texts.begin(), texts.end(), hasSurrogates)) {
        std::stable_sort(texts.begin(), texts.end(), lessNoCase);
        return;
    }
    std::vector<std::pair<QString, qsizetype>> keyed;
    keyed.reserve(size_t(texts.size()));
    for (qsizetype i = 0; i < texts.size(); ++i) keyed.emplace_back(texts.at(i).toCaseFolded(), i);
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QStringList sorted;
    sorted.reserve(texts.size());
    for (const auto& k : keyed) sorted.append(texts.at(k.second));
    texts = std::move(sorted);
}
} // namespace

MemberList::MemberList(QWidget* parent) : EntryList(parent)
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
    sortNoCase(m_pending);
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
