// The byte layout of a zip archive as its end records and central directory describe it,
// read by our own code, and the rewrite that copies every kept member's records as they
// are: only offsets change, so nothing of a kept member (dates, flags, extra fields, data
// descriptors) is ever decoded and encoded again.
#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <functional>
#include <vector>

namespace ziplayout {

// The archive's bytes: a whole small file held in memory, or a file read at offsets.
class ArchiveSource {
public:
    // Reads the file behind fd (not owned, must stay open); with whole, files up to
    // kWholeFileLimit are read at once.
    ArchiveSource(int fd, quint64 size, bool whole = true);
    explicit ArchiveSource(QByteArray bytes);

    static constexpr quint64 kWholeFileLimit = 1024 * 1024;

    quint64 size() const { return m_size; }
    // Exactly length bytes at offset (file positions); false on a short or failed read.
    bool read(quint64 offset, void* into, size_t length) const;
    // The whole file when it is held in memory, otherwise null. A layout read from such a
    // source points into these bytes and must not outlive the source.
    const char* bytes() const { return m_fd < 0 ? m_bytes.constData() : nullptr; }
    bool isGood() const { return m_good; }

private:
    int m_fd = -1;
    quint64 m_size = 0;
    QByteArray m_bytes;
    bool m_good = true;
};

struct Member {
    quint64 centralOffset = 0; // file position of its central entry
    quint32 centralLength = 0; // 46 + name + extra + comment
    quint64 localOffset = 0;   // file position of its local header
    quint64 recordEnd = 0;     // its record (header, data, descriptor) runs up to here
    quint64 packedSize = 0;    // as the directory gives it, ZIP64 field included
    quint64 size = 0;
    quint16 flags = 0;
    int offsetField = -1;      // position inside the central entry of its 8-byte ZIP64 offset; -1: 32-bit field
    // With the 32-bit field in use, the position of a copy of the offset that a ZIP64
    // field of the full form (sizes, offset, disk) holds as well; -1 without one.
    int offsetCopyField = -1;
    QByteArray rawName;    // points into the layout's directory (or the source's bytes)
    QByteArray rawComment;
    bool nameIsUtf8Flagged() const { return flags & 0x0800; }
};

struct Layout {
    quint64 fileSize = 0;
    quint64 firstRecord = 0;    // bytes before this (a self-extractor's program) are kept as they are
    quint64 directoryStart = 0; // file position of the central directory
    quint64 directorySize = 0;
    quint64 offsetBase = 0;     // what the recorded offsets must be added to: 0, or the program's length
    quint64 endRecord = 0;      // file position of the end record
    qint64 zip64Record = -1;    // file position of the ZIP64 end record, -1 without one
    quint64 zip64RecordEnd = 0;
    // One part of a multi-volume archive that holds the whole directory: the members
    // are listed, but their records lie in other files and are neither checked nor copied.
    bool split = false;
    std::vector<Member> members; // central-directory order
    QByteArray directory;        // the directory's bytes, which the members' names and comments point into

    // The member's central entry, its centralLength bytes.
    const char* centralEntry(const Member& m) const
    {
        return directory.constData() + (m.centralOffset - directoryStart);
    }
};

// How far readLayout reads: the directory alone (where the members are said to be), or
// the local headers as well (where every record ends), which a rewrite needs.
enum class Depth { Directory, Records };

// Reads the layout. Returns a code of components/resultcodes.h: kSuccess, kNotAZip (no end
// record), kBadDirectory (records that are not where the directory says, overlap, or run
// past the file; at Depth::Directory, records that the directory alone shows to overlap:
// two entries of one record, a packed size running into the next record or the
// directory), kSplitArchive, kArchiveUnreadable (a read failed). One part of a
// split archive that holds the whole directory reads at Depth::Directory with split set;
// at Depth::Records it gives kSplitArchive.
//
// Of several end records the one nearest the file's end whose directory holds together
// is the archive's, as Info-ZIP's unzip and Python's zipfile choose; its comment may be
// cut short by the file's end, as they read it too. One whose comment reaches the file's
// end decides alone: when its directory does not hold, the archive is damaged. The end
// record is chosen by the directory alone, so both depths read the same archive.
short readLayout(const ArchiveSource& source, Layout* layout, Depth depth = Depth::Records);

// The zip library's test of a name or comment for UTF-8 when it guesses: printable ASCII
// and CR, LF, tab pass as ASCII; any other byte must start a well-formed multi-byte sequence.
bool isUtf8ForZip(const QByteArray& text);

// File positions of flag bytes to clear so that the zip library reads members whose
// UTF-8 flag is set on a name or comment that is not UTF-8 (as Python's zipfile writes
// them): each pair is (position, new byte).
std::vector<std::pair<quint64, char>> utf8FlagPatches(const ArchiveSource& source, const Layout& layout);

// Where the new archive goes: written in large blocks.
class Sink {
public:
    virtual ~Sink() = default;
    virtual bool write(const char* data, size_t length) = 0;
};

// Called now and then with the bytes written so far and in all; false stops the rewrite.
using Progress = std::function<bool(quint64 done, quint64 total)>;

// Writes the archive that keeps members[i] where keep[i] is true: the program before the
// first member, each kept record byte for byte in the original order, their central
// entries with new offsets, the end records with new counts, sizes and offsets (ZIP64 end
// records only where a value needs them, a comment length no longer than the comment bytes
// there are), and the archive comment. Offsets are written as file positions, so a self-extractor's members
// are found where they are; an archive left without members records its directory at 0
// after the bytes in front. Returns kSuccess, kWriteFailed, kAborted, kArchiveUnreadable,
// or kFailed when a new offset would need a ZIP64 field the entry does not have.
short writeKept(const ArchiveSource& source, const Layout& layout, const std::vector<bool>& keep, Sink& sink,
                const Progress& progress);

} // namespace ziplayout
