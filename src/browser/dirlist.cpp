// The folder list's filling and navigation.
#include "browser/dirlist.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QStyle>
#include <QStyledItemDelegate>

#include <algorithm>
#include <dirent.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "components/files.h"

namespace {
constexpr int kPathRole = Qt::UserRole + 1;
constexpr int kDepthRole = Qt::UserRole + 2;
constexpr int kIndentPixels = 8;
const QString kRoot = QStringLiteral("/");

QString normalFolder(const QString& folder)
{
    const QString clean = QDir::cleanPath(QDir(folder).absolutePath());
    return clean.isEmpty() ? kRoot : clean;
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// The sub-folders of folder (a link to a folder counts) without hidden ones, in
// alphabetical order, read by their bytes.
QStringList subFoldersOf(const QString& folder)
{
    const QByteArray native = files::encodeName(folder);
    const std::unique_ptr<DIR, DirCloser> dir(::opendir(native.constData()));
    if (!dir) return {};
    const QByteArray prefix = native.endsWith('/') ? native : native + '/';
    QStringList names;
    while (const dirent* entry = ::readdir(dir.get())) {
        if (entry->d_name[0] == '.') continue;
        // The read tells folders and files apart; only a link, or an entry of a file
        // system that does not say, is looked at (a folder full of archives costs no stat).
        bool isFolder = entry->d_type == DT_DIR;
        if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
            struct stat st {};
            isFolder = ::stat((prefix + entry->d_name).constData(), &st) == 0 && S_ISDIR(st.st_mode);
        }
        if (isFolder) names.append(files::decodeName(QByteArray(entry->d_name)));
    }
    files::sortByName(names);
    return names;
}

// Draws each folder indented by its depth below the root, as a tree shows it.
class IndentDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionViewItem indented = option;
        indented.rect.adjust(indentOf(index), 0, 0, 0);
        QStyledItemDelegate::paint(painter, indented, index);
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        return QStyledItemDelegate::sizeHint(option, index) + QSize(indentOf(index), 0);
    }

private:
    static int indentOf(const QModelIndex& index) { return index.data(kDepthRole).toInt() * kIndentPixels; }
};
} // namespace

DirList::DirList(QWidget* parent) : QListWidget(parent)
{
    setSelectionMode(QAbstractItemView::SingleSelection);
    setUniformItemSizes(true);
    setItemDelegate(new IndentDelegate(this));
    // Double-click opens, whatever the desktop's single-click setting says.
    connect(this, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* it) { openRow(row(it)); });
}

bool DirList::canOpen(const QString& folder)
{
    if (!files::isFolder(folder)) return false;
    const QByteArray native = files::encodeName(folder);
    // Listing needs read permission, entering it search permission.
    if (::access(native.constData(), R_OK | X_OK) != 0) return false;
    DIR* dir = ::opendir(native.constData());
    if (!dir) return false;
    ::closedir(dir);
    return true;
}

bool DirList::setPath(const QString& folder)
{
    const QString target = normalFolder(folder);
    if (!canOpen(target)) return false;
    const bool changed = target != m_path;
    m_path = target;
    fill();
    if (changed) emit Change();
    return true;
}

QString DirList::folderAt(int row) const
{
    const QListWidgetItem* it = item(row);
    return it ? it->data(kPathRole).toString() : QString();
}

int DirList::depthAt(int row) const
{
    const QListWidgetItem* it = item(row);
    return it ? it->data(kDepthRole).toInt() : -1;
}

void DirList::fill()
{
    clear();
    const QIcon openIcon = style()->standardIcon(QStyle::SP_DirOpenIcon);
    const QIcon closedIcon = style()->standardIcon(QStyle::SP_DirClosedIcon);
    auto addRow = [&](const QString& label, const QString& full, int depth, bool open) {
        auto* it = new QListWidgetItem(open ? openIcon : closedIcon, files::shown(label), this);
        it->setData(kPathRole, full);
        it->setData(kDepthRole, depth);
        it->setToolTip(files::shown(full));
        return it;
    };
    // The path from the root down: every folder of it is open.
    QString walked = kRoot;
    QListWidgetItem* current = addRow(kRoot, walked, 0, true);
    int depth = 1;
    for (const QString& part : m_path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        walked = files::joinFolder(walked, part);
        current = addRow(part, walked, depth++, true);
    }
    // Then the current folder's sub-folders, without hidden ones, in alphabetical order.
    const QStringList subs = subFoldersOf(m_path);
    for (const QString& sub : subs) addRow(sub, files::joinFolder(m_path, sub), depth, false);
    setCurrentItem(current);
    scrollToItem(current);
}

void DirList::openRow(int row)
{
    const QString folder = folderAt(row);
    if (folder.isEmpty() || folder == m_path) return;
    if (setPath(folder)) return;
    // The path stays; the list is read again so that a folder removed meanwhile leaves it.
    fill();
    emit OpenFailed(folder);
}

void DirList::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        openRow(currentRow());
        event->accept();
        return;
    case Qt::Key_Backspace:
        if (m_path != kRoot) {
            const QString parent = QFileInfo(m_path).path();
            if (!setPath(parent)) emit OpenFailed(parent);
        }
        event->accept();
        return;
    default:
        QListWidget::keyPressEvent(event);
    }
}
