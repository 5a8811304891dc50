// The drive list: the mounted volumes (real file systems) by their root paths. Each
// volume remembers the folder last shown on it, as a drive keeps its current folder.
#pragma once

#include <sys/types.h>

#include <QComboBox>
#include <QHash>

class DriveList : public QComboBox {
    Q_OBJECT
public:
    explicit DriveList(QWidget* parent = nullptr);

    // The root path of the volume shown.
    QString drive() const;
    // Shows the volume that holds path; raises Change when the volume shown changes.
    void setDrive(const QString& path);
    void reloadVolumes();

    // Shows the volume of folder without raising Change and makes folder that volume's
    // current folder.
    void followFolder(const QString& folder);
    // The current folder of the volume shown: the folder last followed on it, else its root.
    QString currentFolder() const;

    // The root path of the volume that holds path ("/" when it cannot be told).
    static QString volumeOf(const QString& path);

signals:
    void Change();

protected:
    // Volumes mounted since the last look are offered too.
    void showPopup() override;

private:
    int indexOfVolume(const QString& root);
    QHash<QString, QString> m_currentFolders;
    // The volume of the folder followed last, and the device it lies on.
    QString m_followedRoot;
    dev_t m_followedDevice = dev_t(-1);
};
