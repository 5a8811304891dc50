// The member list's sorted filling, over a model that holds nothing but the names.
#include "browser/memberlist.h"

#include <QAbstractListModel>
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

bool isAscii(const QString& text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

char16_t asciiFolded(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + (u'a' - u'A')) : c; }

// lessNoCase for texts of ASCII characters alone, where folding a letter is lowering it.
bool asciiLessNoCase(const QString& a, const QString& b)
{
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t x = asciiFolded(a.at(i).unicode());
        const char16_t y = asciiFolded(b.at(i).unicode());
        if (x != y) return x < y;
    }
    return a.size() < b.size();
}

// The same order as lessNoCase, in far fewer steps for a large listing. Member names are
// mostly plain ASCII: those are compared in place, letters lowered on the fly. Otherwise
// each text is folded once and the folded texts are compared as they are. Folded texts
// compare unit by unit, which is the order of characters only without surrogates; with
// surrogates the texts are compared letter case aside, one pair at a time.
void sortNoCase(QStringList& texts)
{
    if (std::all_of(texts.begin(), texts.end(), isAscii)) {
        std::stable_sort(texts.begin(), texts.end(), asciiLessNoCase);
        return;
    }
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
    return int(std::upper_bound(held.begin(), held.end(), text, lessNoCase) - held.begin());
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
    sortNoCase(m_pending);
    QStringList& held = texts();
    QStringList all;
    if (held.isEmpty()) {
        all = std::exchange(m_pending, {});
    } else {
        all.reserve(held.size() + m_pending.size());
        std::merge(held.begin(), held.end(), m_pending.begin(), m_pending.end(), std::back_inserter(all), lessNoCase);
        m_pending.clear();
    }
    if (m_held) {
        m_heldTexts = std::move(all);
        return changed();
    }
    m_names->replace(std::move(all));
}

void MemberList::setEntries(QStringList names)
{
    m_pending.clear();
    for (QString& name : names) name = name.toLower();
    sortNoCase(names);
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
