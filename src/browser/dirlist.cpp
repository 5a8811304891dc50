// The folder list's filling and navigation.
#include "browser/dirlist.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStyledItemDelegate>

#include <algorithm>
#include <dirent.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "components/files.h"
#include "components/widgets/focusframe.h"

namespace {
constexpr int kPathRole = Qt::UserRole + 1;
constexpr int kDepthRole = Qt::UserRole + 2;
constexpr int kOpenPictureRole = Qt::UserRole + 3;
constexpr int kIndentPixels = 8;
constexpr int kPicturePixels = 16;
const QString kRoot = QStringLiteral("/");

// A folder drawn as the desktop's folder lists draw it: the closed one a plain folder, the
// open one with its front flap tilted forward, so the two are told apart at a glance.
QPixmap folderPixmap(bool open, qreal scale)
{
    const int side = qRound(kPicturePixels * scale);
    QPixmap pixmap(side, side);
    pixmap.setDevicePixelRatio(scale);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor edge(0x8a, 0x6a, 0x10);
    const QColor back(0xe8, 0xb8, 0x30);
    const QColor front(0xfc, 0xd8, 0x58);
    p.setPen(QPen(edge, 1.0));
    QPainterPath body;
    body.moveTo(1.5, 3.5);
    body.lineTo(6.0, 3.5);
    body.lineTo(7.5, 5.0);
    body.lineTo(14.5, 5.0);
    body.lineTo(14.5, 13.5);
    body.lineTo(1.5, 13.5);
    body.closeSubpath();
    p.setBrush(back);
    p.drawPath(body);
    if (open) {
        p.setBrush(QColor(0xff, 0xff, 0xff));
        p.drawRect(QRectF(3.5, 6.5, 9.0, 4.0));
        QPolygonF flap;
        flap << QPointF(4.0, 8.5) << QPointF(15.5, 8.5) << QPointF(13.0, 13.5) << QPointF(1.5, 13.5);
        p.setBrush(front);
        p.drawPolygon(flap);
    } else {
        p.setBrush(front);
        p.drawRect(QRectF(1.5, 6.5, 13.0, 7.0));
    }
    return pixmap;
}

QIcon folderPicture(bool open)
{
    QIcon icon;
    for (const qreal scale : {1.0, 2.0, 3.0}) icon.addPixmap(folderPixmap(open, scale));
    return icon;
}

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

// Draws each folder indented by its depth below the root, as a tree shows it, and the open
// folder's row bold and framed, so it stays recognisable when another row is selected.
// A deep path has its steps narrowed, down to two pixels, so the open folder's name keeps
// as much of the list's width as the indents leave.
class IndentDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void setStep(int pixels) { m_step = pixels; }
    int indentOf(const QModelIndex& index) const { return index.data(kDepthRole).toInt() * m_step; }
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionViewItem indented = option;
        indented.rect.adjust(indentOf(index), 0, 0, 0);
        QStyledItemDelegate::paint(painter, indented, index);
        if (!isOpenFolder(index)) return;
        painter->save();
        painter->setPen(QPen(option.palette.color(QPalette::Highlight), 1));
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(indented.rect.adjusted(0, 0, -1, -1));
        painter->restore();
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        return QStyledItemDelegate::sizeHint(option, index) + QSize(indentOf(index), 0);
    }

private:
    // The open folder's row is the one fill() gives a bold font.
    static bool isOpenFolder(const QModelIndex& index) { return index.data(Qt::FontRole).value<QFont>().bold(); }
    int m_step = kIndentPixels;
};
} // namespace

DirList::DirList(QWidget* parent)
    : QListWidget(parent), m_openPicture(folderPicture(true)), m_closedPicture(folderPicture(false))
{
    setSelectionMode(QAbstractItemView::SingleSelection);
    // Every row as wide as its name: a long name is scrolled to, never cut short.
    setTextElideMode(Qt::ElideNone);
    setItemDelegate(new IndentDelegate(this));
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // The list scrolls to the open folder itself, once its rows are laid out.
    setAutoScroll(false);
    setIconSize(QSize(kPicturePixels, kPicturePixels));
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

bool DirList::showsOpenPicture(int row) const
{
    const QListWidgetItem* it = item(row);
    return it && it->data(kOpenPictureRole).toBool();
}

int DirList::indentAt(int row) const
{
    const QListWidgetItem* it = item(row);
    return it ? static_cast<IndentDelegate*>(itemDelegate())->indentOf(indexFromItem(it)) : 0;
}

void DirList::fill()
{
    clear();
    auto addRow = [&](const QString& label, const QString& full, int depth, bool open) {
        auto* it = new QListWidgetItem(open ? openFolderPicture() : closedFolderPicture(), files::shown(label), this);
        it->setData(kPathRole, full);
        it->setData(kDepthRole, depth);
        it->setData(kOpenPictureRole, open);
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
    QFont bold = font();
    bold.setBold(true);
    current->setFont(bold);
    m_openRow = row(current);
    // Then the current folder's sub-folders, without hidden ones, in alphabetical order.
    const QStringList subs = subFoldersOf(m_path);
    for (const QString& sub : subs) addRow(sub, files::joinFolder(m_path, sub), depth, false);
    fitIndents();
    m_viewPending = true;
    setCurrentItem(current);
}

void DirList::fitIndents()
{
    // The indents of the deepest row take at most a third of the list's width.
    const int deepest = std::max(1, depthAt(count() - 1));
    const int step = std::clamp(viewport()->width() / 3 / deepest, 2, kIndentPixels);
    static_cast<IndentDelegate*>(itemDelegate())->setStep(step);
}

void DirList::doItemsLayout()
{
    QListWidget::doItemsLayout();
    // The rows are brought into view once they are laid out: a run that moves the list
    // through many folders between two frames lays it out and scrolls it once.
    if (!m_viewPending) return;
    m_viewPending = false;
    bringOpenFolderIntoView();
}

void DirList::bringOpenFolderIntoView()
{
    QListWidgetItem* open = item(m_openRow);
    if (!open) return;
    // One row of the path above the open folder stays in view when there is room, and as
    // many of its sub-folders below it as fit.
    scrollToItem(item(std::max(0, m_openRow - 1)), QAbstractItemView::PositionAtTop);
    scrollToItem(open, QAbstractItemView::EnsureVisible);
    // When the open folder's row does not fit, its picture and name start at the list's
    // left edge; the rows of the path above are scrolled aside by as much.
    const int indent = indentAt(m_openRow);
    const int width = visualItemRect(open).width();
    horizontalScrollBar()->setValue(width > viewport()->width() ? indent : 0);
}

void DirList::resizeEvent(QResizeEvent* event)
{
    QListWidget::resizeEvent(event);
    fitIndents();
    m_viewPending = true;
    scheduleDelayedItemsLayout();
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

void DirList::paintEvent(QPaintEvent* event)
{
    QListWidget::paintEvent(event);
    focusframe::paint(*this);
}

void DirList::focusInEvent(QFocusEvent* event)
{
    QListWidget::focusInEvent(event);
    focusframe::focusChanged(*this);
}

void DirList::focusOutEvent(QFocusEvent* event)
{
    QListWidget::focusOutEvent(event);
    focusframe::focusChanged(*this);
}
