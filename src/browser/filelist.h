// The archive list: the ordinary files of one folder that match "*.zip" in any letter
// case, with single selection. Click follows a selection change made by the user and a
// click on the archive already selected; the program's own selections raise nothing.
#pragma once

#include "browser/entrylist.h"

class TextDelegate;

class FileList : public EntryList {
    Q_OBJECT
public:
    explicit FileList(QWidget* parent = nullptr);

    QString path() const { return m_path; }
    // Reads the folder; false (and nothing changed) when it cannot be read.
    bool setPath(const QString& folder);
    // Reads the folder again; the selection is gone.
    void refresh();
    // Shows no entries (the path stays); raises nothing.
    void clearEntries();
    QString pattern() const { return QStringLiteral("*.zip"); }

    // The archive's name as the file system holds it (the text shown may differ).
    QString entry(int row) const;
    // Takes the entry out of the list; raises nothing.
    void removeEntry(int row);
    void setEntrySelected(int row, bool on);
    // The current entry; -1 when none is selected.
    int listIndex() const;
    void setListIndex(int row);

signals:
    void Click();
    void MouseUp();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    QStringList readFolder(const QString& folder, bool* ok) const;
    void showNames(const QStringList& names);
    void addNames(const QStringList& names);
    QString m_path;
    TextDelegate* m_delegate = nullptr;
    bool m_programmatic = false;
    bool m_clickRaised = false;
};
