// The folder list: the folders of the current path from the root down, then the current
// folder's sub-folders. A double-click or Enter opens a folder, Backspace the one above;
// Change follows every change of the path, also one made by the program.
#pragma once

#include <QListWidget>

class DirList : public QListWidget {
    Q_OBJECT
public:
    explicit DirList(QWidget* parent = nullptr);

    // The current folder; it ends with "/" only for the root.
    QString path() const { return m_path; }
    // Opens the folder; false (nothing changed, no Change) when it cannot be opened.
    // Opening the current folder again reads its sub-folders again and raises nothing.
    bool setPath(const QString& folder);
    // The folder a row stands for, and its depth below the root (the root is 0).
    QString folderAt(int row) const;
    int depthAt(int row) const;
    // Opens the folder of a row as the user does; OpenFailed when it cannot be opened.
    void openRow(int row);

    // A folder that can be listed and entered by this process.
    static bool canOpen(const QString& folder);

signals:
    void Change();
    // A folder the user chose could not be opened.
    void OpenFailed(const QString& folder);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void fill();
    QString m_path;
};
