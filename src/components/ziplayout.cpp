// The zip layout reader and the raw rewrite. Everything here reads outside input: every
// length and offset is checked against the file before it is used.
#include "components/ziplayout.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "components/resultcodes.h"

namespace ziplayout {

namespace {

constexpr quint32 kLocalSignature = 0x04034b50;
constexpr quint32 kCentralSignature = 0x02014b50;
constexpr quint32 kEndSignature = 0x06054b50;
constexpr quint32 kZip64EndSignature = 0x06064b50;
constexpr quint32 kZip64LocatorSignature = 0x07064b50;
constexpr quint64 kLocalFixed = 30;
constexpr quint64 kCentralFixed = 46;
constexpr quint64 kEndFixed = 22;
constexpr quint64 kLocatorLength = 20;
constexpr quint64 kZip64EndFixed = 56;
constexpr quint64 kMaxComment = 0xFFFF;
constexpr quint16 kZip64ExtraId = 0x0001;
constexpr quint32 kMax32 = 0xFFFFFFFF;
constexpr quint16 kMax16 = 0xFFFF;
constexpr size_t kCopyBlock = 1024 * 1024;

quint16 u16(const char* p)
{
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return quint16(b[0] | (b[1] << 8));
}
quint32 u32(const char* p)
{
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return quint32(b[0]) | (quint32(b[1]) << 8) | (quint32(b[2]) << 16) | (quint32(b[3]) << 24);
}
quint64 u64(const char* p) { return quint64(u32(p)) | (quint64(u32(p + 4)) << 32); }

void put16(char* p, quint64 v)
{
    p[0] = char(v & 0xFF);
    p[1] = char((v >> 8) & 0xFF);
}
void put32(char* p, quint64 v)
{
    put16(p, v & 0xFFFF);
    put16(p + 2, (v >> 16) & 0xFFFF);
}
void put64(char* p, quint64 v)
{
    put32(p, v & kMax32);
    put32(p + 4, v >> 32);
}

// The end of the directory as one candidate end record gives it.
struct DirectoryEnd {
    quint64 endRecord = 0;
    qint64 zip64Record = -1;
    quint64 zip64RecordEnd = 0;
    quint64 entries = 0;
    quint64 directorySize = 0;
    quint64 recordedOffset = 0;
    quint64 areaEnd = 0; // the directory ends where the end records begin
    bool split = false;  // the last part of a split archive, holding the whole directory
};

// Reads the end records at endRecord; kSuccess when they describe a directory that fits.
short readDirectoryEnd(const ArchiveSource& source, quint64 endRecord, const char* end, DirectoryEnd* out)
{
    out->endRecord = endRecord;
    quint64 disk = u16(end + 4);
    quint64 directoryDisk = u16(end + 6);
    quint64 entriesHere = u16(end + 8);
    out->entries = u16(end + 10);
    out->directorySize = u32(end + 12);
    out->recordedOffset = u32(end + 16);
    out->areaEnd = endRecord;

    char locator[kLocatorLength];
    if (endRecord >= kLocatorLength && source.read(endRecord - kLocatorLength, locator, kLocatorLength)
        && u32(locator) == kZip64LocatorSignature) {
        const quint64 locatorAt = endRecord - kLocatorLength;
        // The record's position as recorded, or right before the locator when the
        // recorded offsets count from the end of a program in front.
        char record[kZip64EndFixed];
        qint64 found = -1;
        const quint64 recorded = u64(locator + 8);
        if (recorded + kZip64EndFixed <= locatorAt && source.read(recorded, record, kZip64EndFixed)
            && u32(record) == kZip64EndSignature && recorded + 12 + u64(record + 4) <= locatorAt)
            found = qint64(recorded);
        if (found < 0 && locatorAt >= kZip64EndFixed && source.read(locatorAt - kZip64EndFixed, record, kZip64EndFixed)
            && u32(record) == kZip64EndSignature)
            found = qint64(locatorAt - kZip64EndFixed);
        if (found < 0) return zipcode::kBadDirectory;
        out->zip64Record = found;
        out->zip64RecordEnd = locatorAt;
        disk = u32(record + 16);
        directoryDisk = u32(record + 20);
        entriesHere = u64(record + 24);
        out->entries = u64(record + 32);
        out->directorySize = u64(record + 40);
        out->recordedOffset = u64(record + 48);
        out->areaEnd = quint64(found);
    }
    if (directoryDisk != disk) return zipcode::kSplitArchive;
    // Counts that differ mark a part of a split archive; in a file that calls itself the
    // first and only disk they are a writer's slip, and the directory is read as far as
    // the larger count goes, as Python's zipfile reads it.
    if (entriesHere != out->entries) {
        if (disk != 0) return zipcode::kSplitArchive;
        out->entries = std::max(entriesHere, out->entries);
    }
    out->split = disk != 0;
    if (out->directorySize > out->areaEnd) return zipcode::kBadDirectory;
    // Each central entry takes at least its fixed part.
    if (out->entries > out->directorySize / kCentralFixed) return zipcode::kBadDirectory;
    return zipcode::kSuccess;
}

// What a central entry's ZIP64 extra field holds for the fields its 32-bit forms leave
// to it: the packed size and the local header's offset, and where that offset stands.
struct Zip64Fields {
    quint64 size = 0;
    quint64 packed = 0;
    quint64 offset = 0;
    int offsetField = -1;     // position inside the central entry; -1: the 32-bit field
    int offsetCopyField = -1; // a full-form field's copy of an offset the 32-bit field holds
};

// The full form of a central ZIP64 field gives all of size, packed size and offset (and
// the disk), needed or not, as DotNetZip and others write it; the zip library then
// requires each to equal its 32-bit field.
constexpr quint64 kZip64FullForm = 24;
constexpr quint64 kZip64FullFormWithDisk = 28;

// False when the entry leaves its offset to a ZIP64 field too short to hold it.
bool readZip64Extra(const char* extra, quint64 length, quint32 size32, quint32 packed32, quint32 offset32,
                    quint64 extraAt, Zip64Fields* out)
{
    out->size = size32;
    out->packed = packed32;
    out->offset = offset32;
    quint64 pos = 0;
    while (pos + 4 <= length) {
        const quint16 id = u16(extra + pos);
        const quint64 blockLength = u16(extra + pos + 2);
        if (pos + 4 + blockLength > length) return true; // a cut extra field: the zip library ignores it too
        if (id == kZip64ExtraId) {
            quint64 at = pos + 4;
            const quint64 blockEnd = at + blockLength;
            if (offset32 != kMax32 && (blockLength == kZip64FullForm || blockLength == kZip64FullFormWithDisk))
                out->offsetCopyField = int(extraAt + at + 16);
            if (size32 == kMax32) {
                if (at + 8 <= blockEnd) out->size = u64(extra + at);
                at += 8;
            }
            if (packed32 == kMax32) {
                if (at + 8 <= blockEnd) out->packed = u64(extra + at);
                at += 8;
            }
            if (offset32 == kMax32) {
                if (at + 8 > blockEnd) return false;
                out->offset = u64(extra + at);
                out->offsetField = int(extraAt + at);
            }
            return true;
        }
        pos += 4 + blockLength;
    }
    return true;
}

// Whether every member's record lies apart from the others and before the directory, as
// far as the directory alone tells: two entries that share one record, or a packed size
// that runs into the next record or the directory, make records that overlap, which every
// other reader refuses and which is the shape of an archive built to unpack far more than
// it holds. A record takes at least its header's fixed part and its packed data.
bool recordsApart(const std::vector<Member>& members, quint64 directoryStart)
{
    std::vector<std::pair<quint64, quint64>> spans; // start, least end
    spans.reserve(members.size());
    bool ordered = true;
    for (const Member& m : members) {
        if (!spans.empty() && m.localOffset < spans.back().first) ordered = false;
        spans.emplace_back(m.localOffset, m.localOffset + kLocalFixed + m.packedSize);
    }
    if (!ordered) std::sort(spans.begin(), spans.end());
    for (size_t i = 0; i < spans.size(); ++i) {
        const quint64 limit = i + 1 < spans.size() ? spans[i + 1].first : directoryStart;
        if (spans[i].second > limit || (i + 1 < spans.size() && spans[i + 1].first == spans[i].first)) return false;
    }
    return true;
}

// Reads the central directory and, with records, the local headers it points to. settled
// turns true once the directory holds together: whatever the local headers then show is
// this archive's, and no other end record may be read in its place, so that a listing
// and a rewrite read the same archive.
short readMembers(const ArchiveSource& source, const DirectoryEnd& end, bool records, Layout* layout, bool* settled)
{
    const quint64 directoryStart = end.areaEnd - end.directorySize;
    if (directoryStart < end.recordedOffset) return zipcode::kBadDirectory;
    layout->split = end.split;
    const quint64 base = directoryStart - end.recordedOffset;
    layout->directoryStart = directoryStart;
    layout->directorySize = end.directorySize;
    layout->offsetBase = base;
    layout->endRecord = end.endRecord;
    layout->zip64Record = end.zip64Record;
    layout->zip64RecordEnd = end.zip64RecordEnd;
    layout->fileSize = source.size();

    // The directory's bytes stay with the layout; names and comments point into them.
    QByteArray& directory = layout->directory;
    if (source.bytes()) {
        directory = QByteArray::fromRawData(source.bytes() + directoryStart, qsizetype(end.directorySize));
    } else {
        directory = QByteArray(qsizetype(end.directorySize), Qt::Uninitialized);
        if (end.directorySize > 0 && !source.read(directoryStart, directory.data(), size_t(end.directorySize)))
            return zipcode::kArchiveUnreadable;
    }
    const char* d = directory.constData();
    std::vector<Member> members;
    members.reserve(size_t(end.entries));
    quint64 pos = 0;
    // Writers without ZIP64 give a count of more than 65535 entries in 16 bits: such a
    // directory is read to its end, as the zip library and unzip read it.
    const bool countMayWrap = end.zip64Record < 0;
    for (quint64 i = 0; i < end.entries || (countMayWrap && pos < end.directorySize); ++i) {
        if (pos + kCentralFixed > end.directorySize || u32(d + pos) != kCentralSignature) {
            if (i >= end.entries) break;
            return zipcode::kBadDirectory;
        }
        const char* c = d + pos;
        const quint64 nameLength = u16(c + 28);
        const quint64 extraLength = u16(c + 30);
        const quint64 commentLength = u16(c + 32);
        const quint64 length = kCentralFixed + nameLength + extraLength + commentLength;
        if (pos + length > end.directorySize) return zipcode::kBadDirectory;
        Member m;
        m.centralOffset = directoryStart + pos;
        m.centralLength = quint32(length);
        m.flags = u16(c + 8);
        m.rawName = QByteArray::fromRawData(c + kCentralFixed, qsizetype(nameLength));
        m.rawComment = QByteArray::fromRawData(c + kCentralFixed + nameLength + extraLength, qsizetype(commentLength));
        const quint32 size32 = u32(c + 24);
        const quint32 packed32 = u32(c + 20);
        const quint32 offset32 = u32(c + 42);
        const char* extra = c + kCentralFixed + nameLength;
        Zip64Fields zip64;
        if (!readZip64Extra(extra, extraLength, size32, packed32, offset32, kCentralFixed + nameLength, &zip64))
            return zipcode::kBadDirectory;
        m.offsetField = zip64.offsetField;
        m.offsetCopyField = zip64.offsetCopyField;
        m.size = zip64.size;
        m.packedSize = zip64.packed;
        const quint64 offset = zip64.offset;
        const quint64 packed = zip64.packed;
        if (end.split) {
            m.localOffset = offset;
            members.push_back(std::move(m));
            pos += length;
            continue;
        }
        // Written so that no sum can wrap: a size near 2^64 is as impossible as any other.
        if (offset > end.areaEnd || kLocalFixed > end.areaEnd - offset || base > end.areaEnd - offset - kLocalFixed)
            return zipcode::kBadDirectory;
        m.localOffset = base + offset;
        if (packed > end.areaEnd - m.localOffset - kLocalFixed) return zipcode::kBadDirectory;
        members.push_back(std::move(m));
        pos += length;
    }
    *settled = true;
    // The members of a split archive lie in its other parts: there is nothing to check
    // them against here, and nothing a rewrite could copy.
    if (end.split && records) return zipcode::kSplitArchive;
    if (!end.split && !recordsApart(members, directoryStart)) return zipcode::kBadDirectory;

    if (!records) {
        layout->firstRecord = directoryStart;
        for (const Member& m : members) layout->firstRecord = std::min(layout->firstRecord, m.localOffset);
        layout->members = std::move(members);
        return zipcode::kSuccess;
    }
    // The record must at least hold its header and its data: that much is checked against
    // the next record once every start is known.
    for (Member& m : members) {
        char local[kLocalFixed];
        if (!source.read(m.localOffset, local, kLocalFixed)) return zipcode::kArchiveUnreadable;
        if (u32(local) != kLocalSignature) return zipcode::kBadDirectory;
        const quint64 header = kLocalFixed + u16(local + 26) + u16(local + 28);
        if (header > end.areaEnd - m.localOffset || m.packedSize > end.areaEnd - m.localOffset - header)
            return zipcode::kBadDirectory;
        m.recordEnd = m.localOffset + header + m.packedSize;
    }
    // Each record runs up to the next record or the directory, so whatever a writer put
    // after a member's data (its descriptor, in any of its forms) goes with it.
    std::vector<quint64> starts;
    starts.reserve(members.size() + 1);
    for (const Member& m : members) starts.push_back(m.localOffset);
    starts.push_back(directoryStart);
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    for (Member& m : members) {
        const auto next = std::upper_bound(starts.begin(), starts.end(), m.localOffset);
        const quint64 limit = next != starts.end() ? *next : end.areaEnd;
        if (m.recordEnd > limit) return zipcode::kBadDirectory;
        m.recordEnd = limit;
    }
    layout->firstRecord = starts.front();
    layout->members = std::move(members);
    return zipcode::kSuccess;
}

class BlockWriter {
public:
    explicit BlockWriter(Sink& sink) : m_sink(sink) { m_buffer.reserve(kCopyBlock); }
    bool put(const char* data, size_t length)
    {
        const size_t kept = std::min(length, size_t(kLocatorLength));
        m_tail.insert(m_tail.end(), data + length - kept, data + length);
        if (m_tail.size() > kLocatorLength) m_tail.erase(m_tail.begin(), m_tail.end() - kLocatorLength);
        if (m_buffer.size() + length > kCopyBlock && !flush()) return false;
        if (length >= kCopyBlock) return m_sink.write(data, length);
        m_buffer.insert(m_buffer.end(), data, data + length);
        return true;
    }
    bool flush()
    {
        if (m_buffer.empty()) return true;
        const bool ok = m_sink.write(m_buffer.data(), m_buffer.size());
        m_buffer.clear();
        return ok;
    }

    // Whether the bytes written last would be read as a ZIP64 end locator in front of an
    // end record that follows them.
    bool endsLikeLocator() const { return m_tail.size() == kLocatorLength && u32(m_tail.data()) == kZip64LocatorSignature; }

private:
    Sink& m_sink;
    std::vector<char> m_buffer;
    std::vector<char> m_tail; // the last bytes put, up to a locator's length
};

} // namespace

// The UTF-8 test of the zip library: printable ASCII and CR, LF, tab pass as ASCII; any
// other byte must start a well-formed multi-byte sequence.
bool isUtf8ForZip(const QByteArray& text)
{
    const auto* s = reinterpret_cast<const unsigned char*>(text.constData());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const unsigned char c = s[i];
        if ((c > 31 && c < 128) || c == '\r' || c == '\n' || c == '\t') continue;
        int more = 0;
        if ((c & 0xE0) == 0xC0) more = 1;
        else if ((c & 0xF0) == 0xE0) more = 2;
        else if ((c & 0xF8) == 0xF0) more = 3;
        else return false;
        if (i + more >= n) return false;
        for (int j = 1; j <= more; ++j)
            if ((s[i + j] & 0xC0) != 0x80) return false;
        i += more;
    }
    return true;
}

ArchiveSource::ArchiveSource(int fd, quint64 size, bool whole) : m_fd(fd), m_size(size)
{
    if (!whole || size > kWholeFileLimit) return;
    m_bytes = QByteArray(qsizetype(size), Qt::Uninitialized);
    m_good = read(0, m_bytes.data(), size_t(size));
    m_fd = -1;
}

ArchiveSource::ArchiveSource(QByteArray bytes) : m_size(quint64(bytes.size())), m_bytes(std::move(bytes)) {}

bool ArchiveSource::read(quint64 offset, void* into, size_t length) const
{
    if (offset > m_size || length > m_size - offset) return false;
    if (m_fd < 0) {
        if (length > 0) std::memcpy(into, m_bytes.constData() + offset, length);
        return m_good;
    }
    auto* out = static_cast<char*>(into);
    while (length > 0) {
        const ssize_t got = ::pread(m_fd, out, length, off_t(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        out += got;
        offset += quint64(got);
        length -= size_t(got);
    }
    return true;
}

short readLayout(const ArchiveSource& source, Layout* layout, Depth depth)
{
    *layout = Layout();
    if (!source.isGood()) return zipcode::kArchiveUnreadable;
    const quint64 size = source.size();
    if (size < kEndFixed) return zipcode::kNotAZip;
    const quint64 tailLength = std::min<quint64>(size, kEndFixed + kMaxComment);
    const quint64 tailStart = size - tailLength;
    QByteArray tail;
    if (source.bytes()) {
        tail = QByteArray::fromRawData(source.bytes() + tailStart, qsizetype(tailLength));
    } else {
        tail = QByteArray(qsizetype(tailLength), Qt::Uninitialized);
        if (!source.read(tailStart, tail.data(), size_t(tailLength))) return zipcode::kArchiveUnreadable;
    }

    // The end record nearest the end whose directory holds together; a member's data
    // may contain the signature too, and bytes a writer left after the archive.
    short firstError = zipcode::kNotAZip;
    for (qint64 at = qint64(tailLength - kEndFixed); at >= 0; --at) {
        const char* end = tail.constData() + at;
        if (u32(end) != kEndSignature) continue;
        DirectoryEnd candidate;
        bool settled = false;
        short code = readDirectoryEnd(source, tailStart + quint64(at), end, &candidate);
        if (code == zipcode::kSuccess) code = readMembers(source, candidate, depth == Depth::Records, layout, &settled);
        if (code == zipcode::kSuccess) return code;
        *layout = Layout();
        if (code == zipcode::kArchiveUnreadable || settled) return code;
        // An end record whose comment runs to the file's end (or past it) is the archive's
        // own: when its directory does not hold together the archive is damaged, and an
        // end record further back (a zip stored as a member's data) is not taken instead.
        if (quint64(at) + kEndFixed + u16(end + 20) >= tailLength) return code;
        if (firstError == zipcode::kNotAZip) firstError = code;
    }
    return firstError;
}

std::vector<std::pair<quint64, char>> utf8FlagPatches(const ArchiveSource& source, const Layout& layout)
{
    std::vector<std::pair<quint64, char>> patches;
    for (const Member& m : layout.members) {
        if (!m.nameIsUtf8Flagged() || (isUtf8ForZip(m.rawName) && isUtf8ForZip(m.rawComment))) continue;
        const char high = char((m.flags >> 8) & ~0x08);
        patches.emplace_back(m.centralOffset + 9, high);
        char localFlags[2];
        if (source.read(m.localOffset + 6, localFlags, 2) && (localFlags[1] & 0x08))
            patches.emplace_back(m.localOffset + 7, char(localFlags[1] & ~0x08));
    }
    return patches;
}

short writeKept(const ArchiveSource& source, const Layout& layout, const std::vector<bool>& keep, Sink& sink,
                const Progress& progress)
{
    if (keep.size() != layout.members.size()) return zipcode::kFailed;

    // Records in file order (the layout holds no two entries of one record).
    struct Record {
        quint64 start;
        quint64 end;
        quint64 newStart = 0;
    };
    std::vector<Record> records;
    for (size_t i = 0; i < layout.members.size(); ++i)
        if (keep[i]) records.push_back({layout.members[i].localOffset, layout.members[i].recordEnd});
    std::sort(records.begin(), records.end(), [](const Record& a, const Record& b) { return a.start < b.start; });
    records.erase(std::unique(records.begin(), records.end(),
                              [](const Record& a, const Record& b) { return a.start == b.start; }),
                  records.end());

    quint64 total = layout.firstRecord;
    for (const Record& r : records) total += r.end - r.start;
    quint64 done = 0;

    BlockWriter out(sink);
    std::vector<char> block;
    const char* whole = source.bytes();
    auto copy = [&](quint64 from, quint64 to) -> short {
        while (from < to) {
            const size_t length = size_t(std::min<quint64>(to - from, kCopyBlock));
            const char* data = nullptr;
            if (whole) {
                data = whole + from;
            } else {
                block.resize(kCopyBlock);
                if (!source.read(from, block.data(), length)) return zipcode::kArchiveUnreadable;
                data = block.data();
            }
            if (!out.put(data, length)) return zipcode::kWriteFailed;
            from += length;
            done += length;
            if (progress && !progress(done, total)) return zipcode::kAborted;
        }
        return zipcode::kSuccess;
    };

    short code = copy(0, layout.firstRecord);
    if (code != zipcode::kSuccess) return code;
    quint64 position = layout.firstRecord;
    for (Record& r : records) {
        r.newStart = position;
        code = copy(r.start, r.end);
        if (code != zipcode::kSuccess) return code;
        position += r.end - r.start;
    }

    const quint64 directoryStart = position;
    quint64 kept = 0;
    std::vector<char> entry;
    for (size_t i = 0; i < layout.members.size(); ++i) {
        if (!keep[i]) continue;
        const Member& m = layout.members[i];
        entry.resize(m.centralLength);
        if (!source.read(m.centralOffset, entry.data(), m.centralLength)) return zipcode::kArchiveUnreadable;
        const auto r = std::lower_bound(records.begin(), records.end(), m.localOffset,
                                        [](const Record& a, quint64 start) { return a.start < start; });
        const quint64 offset = r->newStart;
        if (m.offsetField >= 0) {
            put64(entry.data() + m.offsetField, offset);
        } else {
            if (offset >= kMax32) return zipcode::kFailed;
            put32(entry.data() + 42, offset);
            // Readers that take the full ZIP64 form require its copy to match.
            if (m.offsetCopyField >= 0) put64(entry.data() + m.offsetCopyField, offset);
        }
        if (!out.put(entry.data(), entry.size())) return zipcode::kWriteFailed;
        position += m.centralLength;
        ++kept;
    }
    const quint64 directorySize = position - directoryStart;
    // An archive left without members after bytes that are not a member (a program, a
    // marker, junk) records its directory as starting at 0, counted from those bytes'
    // end: Info-ZIP's unzip calls a directory offset past them with no member there
    // corrupt, and takes this form with a warning, as every other reader does.
    const quint64 recordedStart = kept == 0 ? 0 : directoryStart;

    // ZIP64 end records only where a value needs them: an archive emptied or cut down to
    // what the classic end record holds gets that record alone, which every reader opens
    // (7z opens no ZIP64 end record of no entries). Or where the bytes in front would
    // otherwise read as a locator.
    const bool zip64Needed = kept >= kMax16 || directorySize >= kMax32 || recordedStart >= kMax32
                             || directoryStart >= kMax32;
    const bool zip64 = layout.zip64Record >= 0 && (zip64Needed || out.endsLikeLocator());
    if (zip64) {
        // The ZIP64 end record keeps its own extensible data; its locator points to it anew.
        const quint64 recordLength = layout.zip64RecordEnd - quint64(layout.zip64Record);
        std::vector<char> record(size_t(recordLength) + kLocatorLength);
        if (!source.read(quint64(layout.zip64Record), record.data(), record.size())) return zipcode::kArchiveUnreadable;
        char* r = record.data();
        put64(r + 24, kept);
        put64(r + 32, kept);
        put64(r + 40, directorySize);
        put64(r + 48, recordedStart);
        put64(r + recordLength + 8, position);
        if (!out.put(record.data(), record.size())) return zipcode::kWriteFailed;
    }

    // The end record and everything after it (the comment, and any bytes a writer left
    // behind it) stay; only the counts, the size and the offset change.
    // Without a ZIP64 end record of its own, the new end record must not follow bytes that
    // every reader would take for the locator of one (a program or junk in front that ends
    // so, now that the members between are gone): the archive would not read back.
    if (!zip64 && out.endsLikeLocator()) return zipcode::kFailed;
    const quint64 endLength = layout.fileSize - layout.endRecord;
    std::vector<char> end(static_cast<size_t>(endLength));
    if (!source.read(layout.endRecord, end.data(), end.size())) return zipcode::kArchiveUnreadable;
    char* e = end.data();
    // A comment length that runs past the file's end becomes the length of the comment
    // bytes there are, so the new end record is whole.
    const quint64 commentThere = endLength - kEndFixed;
    if (u16(e + 20) > commentThere) put16(e + 20, commentThere);
    // The classic record's disk numbers stand for themselves once no ZIP64 record does
    // (the directory is on this one disk, or the layout would be a split archive's).
    if (!zip64) {
        put16(e + 4, 0);
        put16(e + 6, 0);
    }
    // With a ZIP64 end record a field that says "see there" keeps saying so.
    auto update16 = [&](char* field, quint64 value) -> bool {
        if (zip64 && (u16(field) == kMax16 || value >= kMax16)) value = kMax16;
        // A count that never fitted stays in 16 bits, as its writer gave it.
        put16(field, value & kMax16);
        return true;
    };
    auto update32 = [&](char* field, quint64 value) -> bool {
        if (zip64 && (u32(field) == kMax32 || value >= kMax32)) value = kMax32;
        if (value > kMax32) return false;
        put32(field, value);
        return true;
    };
    if (!update16(e + 8, kept) || !update16(e + 10, kept) || !update32(e + 12, directorySize)
        || !update32(e + 16, recordedStart))
        return zipcode::kFailed;
    if (!out.put(end.data(), end.size()) || !out.flush()) return zipcode::kWriteFailed;
    return zipcode::kSuccess;
}

} // namespace ziplayout
