// Which archives of a tree a cleaning run may clean, and which folders it may walk into: a
// run never changes a file outside the tree it was given, cleans each file once however many
// links lead to it, and never walks a folder twice on the way down. It keeps only the
// folders on the way from the top to the one in hand, so its memory follows the tree's
// depth, not the number of archives.
#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

#include <utility>
#include <vector>

class TreeGuard {
public:
    enum class Verdict {
        OutsideTree, // a link whose target lies outside the tree: not cleaned
        Seen,        // a link whose target lies in the tree: cleaned by its own name, not through the link
    };

    TreeGuard() = default;
    // root: the run's start folder.
    explicit TreeGuard(const QString& root);

    // The verdict on a link to an archive, named name in the folder held open as folderFd
    // (folderPath is that folder's path, used where the handle cannot be looked up).
    // Archives are only ever cleaned by their own name; the link only decides what is said.
    Verdict admitLink(int folderFd, const QByteArray& folderPath, const QByteArray& name) const;

    // The walk enters the folder held open as folderFd: false when that folder is already
    // on the way down from the top (a folder mounted inside itself), which is not walked.
    bool enter(int folderFd);
    // The walk leaves the folder it entered last.
    void leave();
    // How many folders are on the way down now.
    size_t depth() const { return m_way.size(); }

private:
    bool isInside(const QByteArray& real) const;

    QByteArray m_root; // the start folder's real path, ending with "/"
    std::vector<std::pair<dev_t, ino_t>> m_way; // the folders entered and not left, top first
};
