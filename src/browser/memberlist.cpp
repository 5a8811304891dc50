// The member list's sorted filling, over a model that holds nothing but the names.
#include "browser/memberlist.h"

#include <QAbstractListModel>
#include <QAccessible>
#include <QMouseEvent>
#include <algorithm>
#include <utility>
#include <vector>

#include "components/nocase.h"
#include "components/widgets/textdelegate.h"
#include "components/widgets/focusframe.h"


// The names as the view reads them: one text per row, selectable, nothing else.
class MemberList::Names final : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(texts.size()); }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= texts.size()) return {};
        if (role == Qt::DisplayRole || role == Qt::EditRole) return texts.at(index.row());
        return {};
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        return index.isValid() ? Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren : Qt::NoItemFlags;
    }

    void insert(int row, const QString& text)
    {
        beginInsertRows({}, row, row);
        texts.insert(row, text);
        endInsertRows();
    }
    void remove(int row)
    {
        beginRemoveRows({}, row, row);
        texts.remove(row);
        endRemoveRows();
    }
    void replace(QStringList all)
    {
        beginResetModel();
        texts = std::move(all);
        endResetModel();
    }

    QStringList texts;
};

MemberList::MemberList(QWidget* parent) : QListView(parent)
{
    m_names = new Names(this);
    setModel(m_names);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setUniformItemSizes(true);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_delegate = new TextDelegate(this);
    setItemDelegate(m_delegate);
}

MemberList::~MemberList() = default;

QStringList& MemberList::texts() { return m_held ? m_heldTexts : m_names->texts; }

// A change made while held: shown at the next showHeld.
void MemberList::changed() { m_heldChanged = true; }

int MemberList::sortedPosition(const QString& text) const
{
    const QStringList& held = entries();
    return int(std::upper_bound(held.begin(), held.end(), text, nocase::less) - held.begin());
}

void MemberList::addSorted(const QString& text)
{
    if (m_batching) {
        m_pending.append(text);
        return;
    }
    if (m_held) {
        m_heldTexts.insert(sortedPosition(text), text);
        return changed();
    }
    m_delegate->noteText(text);
    m_names->insert(sortedPosition(text), text);
}

void MemberList::beginBatch() { m_batching = true; }

void MemberList::endBatch()
{
    m_batching = false;
    if (m_pending.isEmpty()) return;
    if (!m_held) m_delegate->noteTexts(m_pending);
    nocase::sort(m_pending);
    QStringList& held = texts();
    QStringList all;
    if (held.isEmpty()) {
        all = std::exchange(m_pending, {});
    } else {
        all.reserve(held.size() + m_pending.size());
        std::merge(held.begin(), held.end(), m_pending.begin(), m_pending.end(), std::back_inserter(all), nocase::less);
        m_pending.clear();
    }
    if (m_held) {
        m_heldTexts = std::move(all);
        return changed();
    }
    m_names->replace(std::move(all));
}

void MemberList::setEntries(QStringList names, bool inListOrder)
{
    m_pending.clear();
    if (!inListOrder) {
        for (QString& name : names) name = name.toLower();
        nocase::sort(names);
    }
    if (m_held) {
        m_heldTexts = std::move(names);
        return changed();
    }
    m_delegate->forgetTexts();
    m_delegate->noteTexts(names);
    m_names->replace(std::move(names));
}

int MemberList::listCount() const { return int(entries().size()); }

QString MemberList::entry(int row) const
{
    const QStringList& held = entries();
    return row >= 0 && row < held.size() ? held.at(row) : QString();
}

const QStringList& MemberList::entries() const { return m_held ? m_heldTexts : m_names->texts; }

bool MemberList::isEntrySelected(int row) const
{
    // Entries not shown yet have no highlight.
    if (m_held && m_heldChanged) return false;
    return row >= 0 && row < listCount() && selectionModel()->isSelected(m_names->index(row));
}

void MemberList::setEntrySelected(int row, bool on)
{
    if (row < 0 || row >= listCount()) return;
    if (m_held) showHeld();
    selectionModel()->select(m_names->index(row), on ? QItemSelectionModel::Select : QItemSelectionModel::Deselect);
}

int MemberList::firstSelected() const
{
    if (m_held && m_heldChanged) return -1;
    // The selection is a few ranges; their first rows are all that need looking at.
    int first = -1;
    for (const QItemSelectionRange& range : selectionModel()->selection())
        if (range.isValid() && (first < 0 || range.top() < first)) first = range.top();
    return first;
}

void MemberList::removeEntry(int row)
{
    if (row < 0 || row >= listCount()) return;
    if (m_held) {
        m_heldTexts.remove(row);
        return changed();
    }
    m_names->remove(row);
}

void MemberList::clearEntries()
{
    m_pending.clear();
    if (m_held) {
        m_heldTexts.clear();
        return changed();
    }
    m_names->replace({});
    m_delegate->forgetTexts();
}

void MemberList::hold()
{
    if (m_held) return;
    m_heldTexts = m_names->texts;
    m_heldChanged = false;
    m_held = true;
}

void MemberList::showHeld()
{
    if (!m_held || !m_heldChanged) return;
    m_heldChanged = false;
    // Measured once per showing: the widest text of the archive shown, not of every one listed.
    m_delegate->forgetTexts();
    m_delegate->noteTexts(m_heldTexts);
    m_names->replace(m_heldTexts);
    settleLayout();
}

void MemberList::release()
{
    if (!m_held) return;
    showHeld();
    m_held = false;
    // The view's list goes on alone; one owner, so that a later change copies nothing.
    m_heldTexts.clear();
}

void MemberList::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected)
{
    // A cleaning run highlights every member in turn: marking the whole viewport for the
    // next paint is far cheaper than working out the exact region of each change.
    if (QAccessible::isActive()) QListView::selectionChanged(selected, deselected);
    else viewport()->update();
}

void MemberList::mouseDoubleClickEvent(QMouseEvent* event)
{
    QListView::mouseDoubleClickEvent(event);
    emit DblClick();
}

void MemberList::paintEvent(QPaintEvent* event)
{
    QListView::paintEvent(event);
    focusframe::paint(*this);
}

void MemberList::focusInEvent(QFocusEvent* event)
{
    QListView::focusInEvent(event);
    focusframe::focusChanged(*this);
}

void MemberList::focusOutEvent(QFocusEvent* event)
{
    QListView::focusOutEvent(event);
    focusframe::focusChanged(*this);
}
