// The drive list: the mounted volumes (real file systems) by their root paths.
#pragma once

#include <QComboBox>

class DriveList : public QComboBox {
    Q_OBJECT
public:
    explicit DriveList(QWidget* parent = nullptr);

    // The root path of the volume shown.
    QString drive() const;
    // Shows the volume that holds path; raises Change when the volume shown changes.
    void setDrive(const QString& path);
    void reloadVolumes();

signals:
    void Change();
};
