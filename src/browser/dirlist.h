// The folder list: the folders of the current path from the root down, each a level deeper
// and with an open-folder picture, then the current folder's sub-folders with closed-folder
// pictures. The open folder is the one a run cleans: its row stays marked (bold, framed)
// whatever row is selected, and its name is kept in view. A double-click or Enter opens a
// folder, Backspace the one above; Change follows every change of the path, also one made
// by the program.
#pragma once

#include <QIcon>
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
    // The row of the open folder (the path), and whether a row shows the open-folder picture.
    int openFolderRow() const { return m_openRow; }
    bool showsOpenPicture(int row) const;
    // How far a row's picture and name are set in from the row's left edge, in pixels.
    int indentAt(int row) const;
    // The pictures of an open and of a closed folder.
    QIcon openFolderPicture() const { return m_openPicture; }
    QIcon closedFolderPicture() const { return m_closedPicture; }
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
    void resizeEvent(QResizeEvent* event) override;
    void doItemsLayout() override;
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void fill();
    // Scrolls so that the open folder's row, its name and the rows below it are in view.
    void bringOpenFolderIntoView();
    // Narrows the indents of a deep path to the list's width.
    void fitIndents();
    QString m_path;
    int m_openRow = -1;
    bool m_viewPending = false; // the open folder is to be brought into view at the next layout
    QIcon m_openPicture;
    QIcon m_closedPicture;
};
