// The folder list's filling and navigation.
#include "browser/dirlist.h"

#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>

namespace {
constexpr int kPathRole = Qt::UserRole + 1;

QString normalFolder(const QString& folder)
{
    QString clean = QDir::cleanPath(QDir(folder).absolutePath());
    return clean.isEmpty() ? QStringLiteral("/") : clean;
}
} // namespace

DirList::DirList(QWidget* parent) : QListWidget(parent)
{
    setSelectionMode(QAbstractItemView::SingleSelection);
    setUniformItemSizes(true);
    connect(this, &QListWidget::itemActivated, this, [this](QListWidgetItem* it) { openRow(row(it)); });
}

bool DirList::setPath(const QString& folder)
{
    const QString target = normalFolder(folder);
    const QFileInfo info(target);
    if (!info.isDir() || !QDir(target).isReadable()) return false;
    // The folder must also be listable (a folder without read or search permission is not).
    QDir probe(target);
    if (!probe.exists()) return false;
    const bool changed = target != m_path;
    m_path = target;
    fill();
    if (changed) emit Change();
    return true;
}

void DirList::fill()
{
    clear();
    QStringList parts = m_path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString walked = QStringLiteral("/");
    auto addRow = [this](const QString& label, const QString& full, int depth, bool open) {
        auto* it = new QListWidgetItem(QString(depth * 2, QLatin1Char(' ')) + (open ? QStringLiteral("\u25BE ") : QStringLiteral("\u25B8 ")) + label, this);
        it->setData(kPathRole, full);
        return it;
    };
    QListWidgetItem* current = addRow(QStringLiteral("/"), walked, 0, true);
    int depth = 1;
    for (const QString& part : parts) {
        walked = walked.endsWith(QLatin1Char('/')) ? walked + part : walked + QLatin1Char('/') + part;
        current = addRow(part, walked, depth++, true);
    }
    QDir dir(m_path);
    const QStringList subs = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    for (const QString& sub : subs) addRow(sub, m_path.endsWith(QLatin1Char('/')) ? m_path + sub : m_path + QLatin1Char('/') + sub, depth, false);
    setCurrentItem(current);
    if (current) scrollToItem(current);
}

void DirList::openRow(int row)
{
    const QListWidgetItem* it = item(row);
    if (!it) return;
    const QString folder = it->data(kPathRole).toString();
    if (folder == m_path) return;
    if (!setPath(folder)) emit OpenFailed(folder);
}

void DirList::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        openRow(currentRow());
        event->accept();
        return;
    }
    QListWidget::keyPressEvent(event);
}
