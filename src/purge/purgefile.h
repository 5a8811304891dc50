// The purge list file and its working file: lines read ending at CR LF, LF or CR, lines
// written ending with CR LF, entries neither trimmed nor changed in case.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

namespace purgefile {

// Where the user's purge list belongs, for the user who has none yet.
QString whereTheListBelongs();

// Every line of the file, without line ends; empty when it cannot be read.
QStringList readLines(const QString& path, bool* ok = nullptr);

// At most maxLines lines from the top of the file; reading stops once they are in, so a
// long list costs no more than the part that is used. A negative maxLines reads them all.
QStringList readFirstLines(const QString& path, int maxLines, bool* ok = nullptr);

// The lines of a text already in memory, by the same rules.
QStringList splitLines(const QByteArray& bytes);

// One entry as the file holds it: UTF-8 followed by CR LF.
QByteArray encodeLine(const QString& entry);

// True when the text cannot stand on one line of the list (it holds a CR or an LF).
bool breaksLine(const QString& entry);

// Writes one list file line by line. Every line is handed to the system and synced before
// writeLine returns, so a caller may act on it being recorded.
class LineWriter {
public:
    // Creates the file empty (an existing one becomes empty).
    bool create(const QString& path);
    bool writeLine(const QString& entry);
    void close();
    QString errorString() const { return m_error; }

private:
    bool failed(const QString& why);
    QFile m_file;
    QString m_error;
};

// Adds the lines at the end of the list file, each on a line of its own: when the file's
// last line has no line end, a CR LF goes first so that line keeps its text. The new
// contents replace the file in one step once they are on disk, so a failure leaves the
// file exactly as it was. A missing file is created. Nothing is written for no lines.
bool appendLines(const QString& path, const QStringList& lines, QString* errorText = nullptr);

} // namespace purgefile
