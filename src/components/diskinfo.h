// Drive information: the kind number of the volume that holds a path. 3 for a volume
// mounted writable, 2 for one mounted read-only, 0 when it cannot be told; a number
// greater than 2 means the program may write there.
#pragma once

#include <QString>
#include <functional>

class DiskInfo {
public:
    static constexpr int kUnknown = 0;
    static constexpr int kReadOnly = 2;
    static constexpr int kWritable = 3;

    // The "drive letter": any path on the volume.
    void setDrive(const QString& path) { m_drive = path; }
    QString drive() const { return m_drive; }
    int driveKind() const;

    static bool isWritableKind(int kind) { return kind > 2; }

    // Tests stand in for drive kinds (to make a volume read-only); empty = the real volume.
    static void setKindOverride(std::function<int(const QString& path)> over);

private:
    QString m_drive;
};
