// Which archives of a tree a cleaning run may clean: a run never changes a file outside
// the tree it was given, and cleans each file once, however many links lead to it.
#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>

class TreeGuard {
public:
    enum class Verdict {
        Clean,       // the archive is cleaned
        OutsideTree, // a link whose target lies outside the tree: not cleaned
        Seen,        // its file was already taken in this run (through a link or by its name)
    };

    TreeGuard() = default;
    // root: the run's start folder.
    explicit TreeGuard(const QString& root);

    // The verdict on the archive at path; a Clean verdict marks its file as taken.
    Verdict admit(const QString& path);

private:
    bool isInside(const QByteArray& real) const;

    QByteArray m_root; // the start folder's real path, ending with "/"
    // By real path, not by file identity: a rewrite puts a new file in the archive's place.
    QSet<QByteArray> m_taken;
};
