// Which archives of a tree a cleaning run may clean.
#include "cleaning/treeguard.h"

#include <sys/stat.h>

#include "components/files.h"

TreeGuard::TreeGuard(const QString& root)
{
    m_root = files::realPath(files::encodeName(root));
    if (m_root.isEmpty()) m_root = files::encodeName(root);
    if (!m_root.endsWith('/')) m_root += '/';
}

bool TreeGuard::isInside(const QByteArray& real) const { return real.startsWith(m_root); }

TreeGuard::Verdict TreeGuard::admit(const QString& path)
{
    const QByteArray native = files::encodeName(path);
    struct stat link {};
    if (::lstat(native.constData(), &link) != 0) return Verdict::Clean; // gone: the pass finds out
    const QByteArray real = files::realPath(native);
    // A dangling link changes nothing wherever it points; the pass passes it over.
    if (real.isEmpty()) return Verdict::Clean;
    if (S_ISLNK(link.st_mode) && !isInside(real)) return Verdict::OutsideTree;
    if (m_taken.contains(real)) return Verdict::Seen;
    m_taken.insert(real);
    return Verdict::Clean;
}
