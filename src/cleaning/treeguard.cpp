// Which archives of a tree a cleaning run may clean, and which folders it walks into.
#include "cleaning/treeguard.h"

#include <sys/stat.h>

#include <algorithm>

#include "components/files.h"

TreeGuard::TreeGuard(const QString& root)
{
    m_root = files::realPath(files::encodeName(root));
    if (m_root.isEmpty()) m_root = files::encodeName(root);
    if (!m_root.endsWith('/')) m_root += '/';
}

bool TreeGuard::isInside(const QByteArray& real) const { return real.startsWith(m_root); }

TreeGuard::Verdict TreeGuard::admitLink(int folderFd, const QByteArray& folderPath, const QByteArray& name) const
{
    // Resolved from the folder held open, wherever it is now, rather than by its path.
    QByteArray real = files::realPath("/proc/self/fd/" + QByteArray::number(folderFd) + '/' + name);
    if (real.isEmpty()) real = files::realPath(folderPath.endsWith('/') ? folderPath + name : folderPath + '/' + name);
    // A link that leads nowhere now changes nothing wherever it points.
    if (real.isEmpty() || isInside(real)) return Verdict::Seen;
    return Verdict::OutsideTree;
}

bool TreeGuard::enter(int folderFd)
{
    struct stat st {};
    if (::fstat(folderFd, &st) != 0) return false;
    const std::pair<dev_t, ino_t> id {st.st_dev, st.st_ino};
    if (std::find(m_way.begin(), m_way.end(), id) != m_way.end()) return false;
    m_way.push_back(id);
    return true;
}

void TreeGuard::leave()
{
    if (!m_way.empty()) m_way.pop_back();
}
