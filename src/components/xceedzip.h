// The zip archive component: lists archives and deletes, extracts and adds members,
// on libzip. Pruneva does no zip work of its own; every archive call goes through here.
#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>

class XceedZip : public QObject {
    Q_OBJECT
public:
    explicit XceedZip(QObject* parent = nullptr);
    ~XceedZip() override;

    // Settings keep their values between calls; each caller sets what it needs first.
    QString archivePath;   // full path of the archive
    QString fileSpec;      // "*.*", a member name, CR-separated items, or (Add) a file path
    QString extractFolder; // where Extract writes
    bool pathOption = false;
    bool abortFlag = false; // true asks a running operation to stop

    // Each returns a code of components/resultcodes.h; 0 is success.
    short List();
    short Delete();
    short Extract(short mode);
    short Add(short mode);

signals:
    // Raised synchronously inside the calls. Listing once per member; Status for progress.
    void Listing(const QString& FileName, qint64 Size, qint64 PSize, qint64 Processed, int Attr,
                 const QDateTime& FTime, quint32 CRC, short Ratio, short Completion, short Method,
                 bool Encrypted, short ComLen, const QString& Comment);
    void Status(const QString& FileName, qint64 Size, qint64 PSize, qint64 Processed, int Attr,
                const QDateTime& FTime, quint32 CRC, short Ratio, short Completion, short Method,
                bool Encrypted, short ComLen, const QString& Comment);

private:
    bool m_busy = false;
};
