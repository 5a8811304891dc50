// The drive list's volumes and their current folders.
#include "browser/drivelist.h"

#include <QStorageInfo>

#include <algorithm>
#include <sys/stat.h>

#include "components/files.h"

namespace {
const QString kRoot = QStringLiteral("/");

bool isUnder(const QString& path, const QString& folder)
{
    return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

// A volume a user keeps files on: the root, and disks, network shares and memory file
// systems mounted elsewhere; the kernel's own file systems and the run-time folders are not.
bool isRealVolume(const QStorageInfo& v)
{
    if (!v.isValid() || !v.isReady()) return false;
    const QString root = v.rootPath();
    if (root == kRoot) return true;
    for (const char* system : {"/proc", "/sys", "/dev", "/run", "/boot/efi"}) {
        if (isUnder(root, QLatin1String(system)) && !isUnder(root, QStringLiteral("/run/media"))) return false;
    }
    const QByteArray type = v.fileSystemType();
    static const QList<QByteArray> kPseudo = {"proc", "sysfs", "devpts", "cgroup", "cgroup2", "mqueue", "debugfs",
                                              "tracefs", "securityfs", "pstore", "bpf", "autofs", "configfs",
                                              "fusectl", "hugetlbfs", "binfmt_misc", "devtmpfs", "nsfs", "efivarfs",
                                              "squashfs", "overlay"};
    if (kPseudo.contains(type)) return false;
    // A memory file system holds only what was written there: a read-only one holds nothing of the user's.
    if (type == "tmpfs") return !v.isReadOnly();
    return v.device().startsWith("/dev/") || type.startsWith("fuse") || type == "nfs" || type == "nfs4"
           || type == "cifs" || type == "smb3" || type == "9p" || type == "virtiofs";
}
} // namespace

DriveList::DriveList(QWidget* parent) : QComboBox(parent)
{
    reloadVolumes();
    connect(this, &QComboBox::activated, this, [this](int) { emit Change(); });
}

QString DriveList::volumeOf(const QString& path)
{
    // The volume is asked by text: a path through a name that is not UTF-8 is asked by
    // the folder above that name.
    QString probe = path;
    const qsizetype bytes = files::shown(path).indexOf(QChar::ReplacementCharacter);
    if (bytes >= 0) probe = path.left(std::max<qsizetype>(path.lastIndexOf(QLatin1Char('/'), bytes), 1));
    const QString root = QStorageInfo(probe).rootPath();
    return root.isEmpty() ? kRoot : root;
}

void DriveList::reloadVolumes()
{
    m_followedRoot.clear();
    const QString shown = drive();
    QStringList roots;
    for (const QStorageInfo& v : QStorageInfo::mountedVolumes())
        if (isRealVolume(v) && !roots.contains(v.rootPath())) roots.append(v.rootPath());
    if (!roots.contains(kRoot)) roots.prepend(kRoot);
    // The volume shown stays offered even when it no longer passes for a real one.
    if (!shown.isEmpty() && !roots.contains(shown)) roots.append(shown);
    std::sort(roots.begin(), roots.end());
    const QSignalBlocker block(this);
    clear();
    addItems(roots);
    if (!shown.isEmpty()) setCurrentIndex(std::max(0, findText(shown)));
}

QString DriveList::drive() const { return currentText(); }

int DriveList::indexOfVolume(const QString& root)
{
    int index = findText(root);
    if (index < 0) {
        addItem(root);
        index = count() - 1;
    }
    return index;
}

void DriveList::setDrive(const QString& path)
{
    const int index = indexOfVolume(volumeOf(path));
    if (index == currentIndex()) return;
    setCurrentIndex(index);
    emit Change();
}

void DriveList::followFolder(const QString& folder)
{
    // The mount table is read again only when the folder lies on another device than the
    // last one followed: a run through thousands of folders of one volume reads it once.
    struct stat st {};
    const bool known = ::stat(files::encodeName(folder).constData(), &st) == 0;
    if (!known || st.st_dev != m_followedDevice || m_followedRoot.isEmpty()) {
        m_followedRoot = volumeOf(folder);
        m_followedDevice = known ? st.st_dev : dev_t(-1);
    }
    const QString root = m_followedRoot;
    m_currentFolders.insert(root, folder);
    const int index = indexOfVolume(root);
    if (index == currentIndex()) return;
    const QSignalBlocker block(this);
    setCurrentIndex(index);
}

QString DriveList::currentFolder() const
{
    const QString root = drive();
    if (root.isEmpty()) return kRoot;
    return m_currentFolders.value(root, root);
}

void DriveList::showPopup()
{
    reloadVolumes();
    QComboBox::showPopup();
}
