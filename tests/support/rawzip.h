// Zip archives written byte by byte in the shapes real writers produce, a random maker of
// such archives, and a reader of our own (central directory and local headers) that gives
// each member's raw records, so a test can compare a rewrite with its original byte for
// byte without trusting the code under test.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <random>
#include <vector>

namespace rawzip {

enum Method : quint16 { kStored = 0, kDeflated = 8, kBzip2 = 12 };
enum class Descriptor { None, Signed, Unsigned };

struct MemberShape {
    QByteArray name;          // raw bytes as stored
    QByteArray data;          // uncompressed
    quint16 method = kStored;
    quint16 flags = 0;        // general purpose bits besides bit 3, which descriptor sets
    Descriptor descriptor = Descriptor::None;
    bool zip64 = false;       // ZIP64 extra fields (and 8-byte descriptor sizes) even when small
    // With zip64: the central ZIP64 field in its full form (sizes, offset and disk) while
    // the 32-bit offset field holds the offset too, as DotNetZip writes it.
    bool zip64FullForm = false;
    bool localSizesWithDescriptor = false; // the local header has crc and sizes although a descriptor follows
    QByteArray localExtra;    // further extra fields, local header (stray 0xFF padding too)
    QByteArray centralExtra;  // further extra fields, central entry
    QByteArray comment;
    quint16 dosTime = 0x6000; // 12:00:00
    quint16 dosDate = 0x5A21; // 2025-01-01
    quint16 madeBy = 0x031E;  // Unix, 3.0
    quint32 externalAttributes = 0100644u << 16;
};

enum class StubOffsets { FromFileStart, FromStubEnd };

struct ArchiveShape {
    QByteArray stub;          // a self-extractor's program before the first member
    StubOffsets stubOffsets = StubOffsets::FromFileStart;
    QList<MemberShape> members;
    QByteArray comment;
    bool zip64End = false;    // ZIP64 end record and locator even when not needed
    bool zip64EndMarkers = false; // with zip64End: the classic end record says 0xFFFF... for its fields
    QList<int> centralOrder;  // member index of each central entry; otherwise (empty) the records' order
    // The comment holds a whole second archive (its end record at the file's end), as in
    // libzip's zip-in-archive-comment fixture: two end records and two directories, of
    // which unzip, Python's zipfile and Pruneva read the second, offsets counted from its
    // start, and libzip and 7-Zip the first. The members above are then the first's.
    bool secondArchiveInComment = false;
    // The stub carries a whole archive of its own: a second directory and end record
    // before the first member, which a reader searching from the start may take.
    bool secondArchiveInStub = false;
};

// The whole archive; members are compressed here (zlib raw deflate, libbz2).
QByteArray build(const ArchiveShape& shape);

// Extra fields as Info-ZIP writes them.
QByteArray extendedTimestamp(quint32 mtime, bool central);
QByteArray infoZipUnix(quint32 uid, quint32 gid);
QByteArray unicodePath(const QByteArray& rawName, const QByteArray& utf8Name);
quint16 dosDate(int year, int month, int day);
quint16 dosTime(int hour, int minute, int second);
quint32 crc32(const QByteArray& data);

// ---- The independent reader ----

struct Record {
    QByteArray rawName;
    quint64 localOffset = 0;  // file position of the local header
    qint64 centralOffset = 0; // file position of the central entry
    qint64 dataOffset = 0;    // file position of the member's packed data
    quint64 packedSize = 0;
    QByteArray local;         // local header, data and data descriptor
    QByteArray central;       // central entry with its offset fields zeroed
    quint16 flags = 0;
};

struct Parsed {
    bool ok = false;
    QString error;
    QByteArray stub;          // bytes before the first local header (or before the directory)
    qint64 offsetBase = 0;    // added to recorded offsets to get file positions
    QByteArray comment;
    bool zip64End = false;
    qint64 endOffset = 0;     // file position of the end record
    qint64 directoryStart = 0; // file position of the central directory
    quint64 directorySize = 0;
    QList<Record> records;    // central-directory order
    bool recordsContiguous = false; // the records and directory leave no gap and do not overlap
};

Parsed parse(const QByteArray& archive);

// Every kept record and central entry of after is before's byte for byte (offsets aside),
// in the original order, with the stub and the archive comment, and offsets are file
// positions (an emptied archive's directory offset counts from the stub's end). Empty
// when all is well, otherwise what differs.
QString compareKept(const Parsed& before, const std::vector<bool>& keep, const Parsed& after);

// The name a member is listed under: UTF-8 when flagged or valid, otherwise code page 437.
QString decodedName(const QByteArray& raw, quint16 flags);

// What Delete must select for fileSpec: an item that ends with CR (a purge-list entry)
// selects every member whose name equals it, letter case aside, and every member its
// wildcard pattern matches; an item without CR selects the members of exactly that name.
bool fileSpecSelects(const QString& fileSpec, const QString& name);

// ---- Random archives ----

struct GenOptions {
    bool allowStub = true;
    bool allowBig = true;     // some archives above 4 MiB
    int maxMembers = 12;
};

// A random archive of many shapes; member names are drawn from a small pool so that
// doubled and case-variant names occur.
ArchiveShape randomArchive(std::mt19937& rng, const GenOptions& options = {});

// Info-ZIP's test of the archive at path: true when `unzip -tq` ends with status 0.
bool unzipTestPasses(const QString& path, QString* output = nullptr);

} // namespace rawzip
