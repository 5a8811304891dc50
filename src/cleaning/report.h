// The report of a run for programs to read (--report): JSON Lines, one object per archive
// the run looked at, one per folder it did not enter, and a last one with the counts and
// the exit status. A dry run writes the same with what would happen.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdio>

namespace report {

// What became of one archive, told once when it is final.
struct ArchiveOutcome {
    enum class What { Cleaned, Unchanged, Damaged, Double, NotCleaned };
    QString path;
    What what = What::Unchanged;
    QString reason;         // why it was not cleaned
    QStringList deleted;    // the members that went (or would go), by their own names
    qint64 bytesBefore = -1; // -1: not known
    qint64 bytesAfter = -1;
};

// The counts of the run and its exit status, for the last line.
struct Totals {
    bool dryRun = false;
    qint64 archives = 0, damaged = 0, doubled = 0, deleted = 0, notCleaned = 0, changed = 0;
    int status = 0;
};

// A name as a JSON string: its own letter case; the quote, the backslash, every control
// character (C0, DEL, C1) escaped as JSON escapes them; a byte that is not UTF-8 as
// "\udcXX" (XX the byte), the form Python's surrogateescape gives back as that byte.
QByteArray jsonString(const QString& text);

class Writer {
public:
    Writer() = default;
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Starts the report at path, a new file in place of any older one; "-" is standard
    // output. False, with the reason, when it cannot be made.
    bool open(const QString& path, QString* why);
    bool isOpen() const { return m_file != nullptr; }
    // Whether path names standard output.
    static bool isStandardOutput(const QString& path) { return path == QLatin1String("-"); }

    void archive(const ArchiveOutcome& outcome);
    void folder(const QString& path, const QString& reason);
    // The last line; the report is closed after it.
    void end(const Totals& totals);
    // A line could not be written (or the file not closed).
    bool failed() const { return m_failed; }

private:
    void line(const QByteArray& json);
    std::FILE* m_file = nullptr;
    bool m_ownFile = false;
    bool m_failed = false;
};

} // namespace report
