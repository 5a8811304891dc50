// The archive list's folder reading and selection.
#include "browser/filelist.h"

#include <QMouseEvent>

#include "components/files.h"
#include "components/widgets/textdelegate.h"
#include "components/widgets/focusframe.h"

namespace {
// The name as the file system holds it; the item's text is the name as shown.
constexpr int kNameRole = Qt::UserRole + 1;
} // namespace

FileList::FileList(QWidget* parent) : EntryList(parent)
{
    setSelectionMode(QAbstractItemView::SingleSelection);
    setUniformItemSizes(true);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_delegate = new TextDelegate(this);
    setItemDelegate(m_delegate);
    connect(this, &QListWidget::itemSelectionChanged, this, [this] {
        if (m_programmatic) return;
        m_clickRaised = true;
        emit Click();
    });
}

QStringList FileList::readFolder(const QString& folder, bool* ok) const
{
    // Hidden files are left out; a link to an archive counts; a name that is not UTF-8
    // is an archive like any other.
    return files::archivesIn(folder, ok);
}

void FileList::addNames(const QStringList& names)
{
    for (const QString& name : names) {
        auto* it = new QListWidgetItem(files::shown(name), this);
        it->setData(kNameRole, name);
    }
}

void FileList::removeEntry(int row)
{
    m_programmatic = true;
    delete takeItem(row);
    m_programmatic = false;
}

bool FileList::setPath(const QString& folder)
{
    bool ok = false;
    const QStringList names = readFolder(folder, &ok);
    if (!ok) return false;
    m_path = folder;
    showNames(names);
    return true;
}

void FileList::refresh()
{
    bool ok = false;
    const QStringList names = readFolder(m_path, &ok);
    showNames(ok ? names : QStringList());
}

void FileList::clearEntries() { showNames({}); }

void FileList::showNames(const QStringList& names)
{
    m_programmatic = true;
    clear();
    m_delegate->forgetTexts();
    QStringList texts;
    texts.reserve(names.size());
    for (const QString& name : names) texts.append(files::shown(name));
    m_delegate->noteTexts(texts);
    addNames(names);
    m_programmatic = false;
}

QString FileList::entry(int row) const
{
    const QListWidgetItem* it = item(row);
    return it ? it->data(kNameRole).toString() : QString();
}

void FileList::setEntrySelected(int row, bool on)
{
    QListWidgetItem* it = item(row);
    if (!it) return;
    m_programmatic = true;
    if (on) setCurrentItem(it);
    it->setSelected(on);
    m_programmatic = false;
}

int FileList::listIndex() const
{
    const QList<QListWidgetItem*> sel = selectedItems();
    return sel.isEmpty() ? -1 : row(sel.first());
}

void FileList::setListIndex(int row) { setEntrySelected(row, true); }

void FileList::mousePressEvent(QMouseEvent* event)
{
    m_clickRaised = false;
    QListWidget::mousePressEvent(event);
    // A click on the archive already selected changes no selection, yet it asks for that
    // archive all the same (at start-up and in a folder with one archive it is the only way).
    if (event->button() == Qt::LeftButton && !m_clickRaised && indexAt(event->position().toPoint()).isValid())
        emit Click();
}

void FileList::mouseReleaseEvent(QMouseEvent* event)
{
    QListWidget::mouseReleaseEvent(event);
    emit MouseUp();
}

void FileList::paintEvent(QPaintEvent* event)
{
    EntryList::paintEvent(event);
    focusframe::paint(*this);
}

void FileList::focusInEvent(QFocusEvent* event)
{
    EntryList::focusInEvent(event);
    focusframe::focusChanged(*this);
}

void FileList::focusOutEvent(QFocusEvent* event)
{
    EntryList::focusOutEvent(event);
    focusframe::focusChanged(*this);
}
