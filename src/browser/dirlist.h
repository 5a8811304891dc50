// The folder list: the folders of the current path from the root down, then the current
// folder's sub-folders. A double-click or Enter opens a folder; Change follows every
// change of the path, also one made by the program.
#pragma once

#include <QListWidget>

class DirList : public QListWidget {
    Q_OBJECT
public:
    explicit DirList(QWidget* parent = nullptr);

    // The current folder; it ends with "/" only for the root.
    QString path() const { return m_path; }
    // Opens the folder; false (nothing changed, no Change) when it cannot be opened.
    bool setPath(const QString& folder);

signals:
    void Change();
    // A folder the user chose could not be opened.
    void OpenFailed(const QString& folder);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void openRow(int row);
    void fill();
    QString m_path;
};
