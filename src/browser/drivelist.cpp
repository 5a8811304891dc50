// The drive list's volumes.
#include "browser/drivelist.h"

#include <QStorageInfo>

namespace {
bool isRealVolume(const QStorageInfo& v)
{
    if (!v.isValid() || !v.isReady()) return false;
    if (v.rootPath() == QLatin1String("/")) return true;
    const QByteArray type = v.fileSystemType();
    static const QList<QByteArray> kPseudo = {"proc", "sysfs", "devpts", "cgroup", "cgroup2", "mqueue", "debugfs",
                                              "tracefs", "securityfs", "pstore", "bpf", "autofs", "configfs",
                                              "fusectl", "hugetlbfs", "binfmt_misc", "devtmpfs", "nsfs", "efivarfs"};
    if (kPseudo.contains(type)) return false;
    return v.device().startsWith("/dev/") || type == "tmpfs" || type.startsWith("fuse") || type == "nfs" || type == "nfs4" || type == "cifs";
}
} // namespace

DriveList::DriveList(QWidget* parent) : QComboBox(parent)
{
    reloadVolumes();
    connect(this, &QComboBox::activated, this, [this](int) { emit Change(); });
}

void DriveList::reloadVolumes()
{
    const QString shown = drive();
    QStringList roots;
    for (const QStorageInfo& v : QStorageInfo::mountedVolumes())
        if (isRealVolume(v) && !roots.contains(v.rootPath())) roots.append(v.rootPath());
    if (!roots.contains(QStringLiteral("/"))) roots.prepend(QStringLiteral("/"));
    std::sort(roots.begin(), roots.end());
    const QSignalBlocker block(this);
    clear();
    addItems(roots);
    if (!shown.isEmpty()) setCurrentIndex(std::max(0, findText(shown)));
}

QString DriveList::drive() const { return currentText(); }

void DriveList::setDrive(const QString& path)
{
    QString root = QStorageInfo(path).rootPath();
    if (root.isEmpty()) root = QStringLiteral("/");
    int index = findText(root);
    if (index < 0) {
        addItem(root);
        index = count() - 1;
    }
    if (index == currentIndex()) return;
    setCurrentIndex(index);
    emit Change();
}
