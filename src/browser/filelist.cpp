// The archive list's folder reading and selection.
#include "browser/filelist.h"

#include <QDir>
#include <QMouseEvent>

#include "components/widgets/textdelegate.h"

FileList::FileList(QWidget* parent) : QListWidget(parent)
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
    QDir dir(folder);
    *ok = dir.exists() && dir.isReadable();
    if (!*ok) return {};
    // Hidden files are left out (no QDir::Hidden); a link to an archive counts.
    dir.setNameFilters({pattern()});
    dir.setFilter(QDir::Files);
    dir.setSorting(QDir::Name | QDir::IgnoreCase);
    return dir.entryList();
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
    m_delegate->noteTexts(names);
    addItems(names);
    m_programmatic = false;
}

QString FileList::entry(int row) const
{
    const QListWidgetItem* it = item(row);
    return it ? it->text() : QString();
}

bool FileList::isEntrySelected(int row) const
{
    const QListWidgetItem* it = item(row);
    return it && it->isSelected();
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
