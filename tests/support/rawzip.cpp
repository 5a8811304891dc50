// Zip archives byte by byte, a random maker of them, and an independent reader.
#include "rawzip.h"

#include <QProcess>
#include <QStringDecoder>

#include <algorithm>
#include <cstring>

#include <bzlib.h>
#include <zlib.h>

#include "components/cp437.h"
#include "components/wildcard.h"

namespace rawzip {

namespace {

// put32 writes and get32 reads the low byte first, so 0x04034b50 lies in the file as 50 4b 03 04,
// the letters PK in front.
constexpr quint32 kLocalSignature = 0x04034b50;
constexpr quint32 kCentralSignature = 0x02014b50;
constexpr quint32 kEndSignature = 0x06054b50;
constexpr quint32 kZip64EndSignature = 0x06064b50;
constexpr quint32 kZip64LocatorSignature = 0x07064b50;
constexpr quint32 kDescriptorSignature = 0x08074b50;
// A 32-bit or 16-bit field filled with ones says that the real value stands in the ZIP64 field or
// record; parse tests for k32Marker before it takes a central size or offset as real.
constexpr quint32 k32Marker = 0xFFFFFFFFu;
constexpr quint16 k16Marker = 0xFFFF;
constexpr quint16 kFlagDescriptor = 0x0008;
// Lengths of the records without their variable parts. Name, extra fields and comment follow, so
// each position past them is one of these plus the lengths read from the record.
constexpr int kLocalFixed = 30;
constexpr int kCentralFixed = 46;
constexpr int kEndFixed = 22;
constexpr int kZip64EndFixed = 56;
constexpr int kZip64LocatorSize = 20;

// Takes 32 bits so that sizes pass without a cast, but only the low 16 are written: 0x12345 goes
// out as 45 23. Callers must keep lengths within 0xFFFF.
void put16(QByteArray& out, quint32 v)
{
    out.append(char(v & 0xFF));
    out.append(char((v >> 8) & 0xFF));
}
void put32(QByteArray& out, quint32 v)
{
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}
void put64(QByteArray& out, quint64 v)
{
    put32(out, quint32(v & 0xFFFFFFFFu));
    put32(out, quint32(v >> 32));
}

// The caller must know that all bytes from at on lie inside b. The cast to uchar keeps a byte such
// as 0x82 from spreading its sign into the upper bits.
quint16 get16(const QByteArray& b, qint64 at) { return quint16(uchar(b[at]) | uchar(b[at + 1]) << 8); }
quint32 get32(const QByteArray& b, qint64 at) { return quint32(get16(b, at)) | quint32(get16(b, at + 2)) << 16; }
quint64 get64(const QByteArray& b, qint64 at) { return quint64(get32(b, at)) | quint64(get32(b, at + 4)) << 32; }

QByteArray deflateRaw(const QByteArray& data)
{
    z_stream z{};
    // Negative window bits ask zlib for a bare deflate stream without its own header and checksum,
    // which is what a zip member holds.
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // deflateBound goes by the settings of the initialised stream, so it comes after deflateInit2.
    // With that much room one call with Z_FINISH ends the stream, and no loop is needed; empty
    // input still gives a short stream, not zero bytes.
    QByteArray out(qsizetype(deflateBound(&z, uLong(data.size()))), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(qsizetype(z.total_out));
    deflateEnd(&z);
    return out;
}

QByteArray bzip2(const QByteArray& data)
{
    // libbz2 asks for room of one percent above the input plus 600 bytes; 1000 bytes get 1710
    // here. length goes in as the room and comes back as the bytes used.
    QByteArray out(data.size() + data.size() / 100 + 700, '\0');
    unsigned int length = uint(out.size());
    BZ2_bzBuffToBuffCompress(out.data(), &length, const_cast<char*>(data.constData()), uint(data.size()), 9, 0, 0);
    out.resize(qsizetype(length));
    return out;
}

// The length counts the body alone, so a reader steps from one field to the next by 4 + length, as
// parse does.
QByteArray field(quint16 id, const QByteArray& body)
{
    QByteArray out;
    put16(out, id);
    put16(out, quint32(body.size()));
    return out + body;
}

quint16 versionNeeded(const MemberShape& m)
{
    // The highest demand wins: a deflated ZIP64 member needs 45, while a bzip2 one stays at 46
    // with or without ZIP64.
    quint16 v = m.method == kBzip2 ? 46 : m.method == kDeflated ? 20 : 10;
    if (m.zip64) v = std::max<quint16>(v, 45);
    return v;
}

} // namespace

quint32 crc32(const QByteArray& data)
{
    // The leading :: picks zlib's function; the plain name would find this one.
    return quint32(::crc32(0, reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size())));
}

// Nothing is checked or clamped, so the year must lie from 1980 to 2107 to fit its seven bits.
// 2025-01-01 gives 45 << 9 | 1 << 5 | 1 = 0x5A21, the default in MemberShape.
quint16 dosDate(int year, int month, int day) { return quint16(((year - 1980) << 9) | (month << 5) | day); }
// Seconds are kept in steps of two, so 59 is stored as 29 and reads back as 58.
quint16 dosTime(int hour, int minute, int second) { return quint16((hour << 11) | (minute << 5) | (second / 2)); }

// The central form is shorter, with a body of 5 bytes against 9 in the local header. A member's
// two extra parts therefore differ in length, and parse has to read each header's own length.
QByteArray extendedTimestamp(quint32 mtime, bool central)
{
    QByteArray body;
    body.append(char(central ? 1 : 3)); // mtime, and atime in the local header
    put32(body, mtime);
    if (!central) put32(body, mtime + 60);
    return field(0x5455, body);
}

QByteArray infoZipUnix(quint32 uid, quint32 gid)
{
    QByteArray body;
    body.append(char(1));
    // Each id is preceded by its width in bytes, hence the 4 before uid and again before gid.
    body.append(char(4));
    put32(body, uid);
    body.append(char(4));
    put32(body, gid);
    return field(0x7875, body);
}

QByteArray unicodePath(const QByteArray& rawName, const QByteArray& utf8Name)
{
    QByteArray body;
    body.append(char(1));
    // The checksum of the raw name ties the field to the header's name: a reader that finds
    // another checksum knows the name was changed later and ignores the UTF-8 one.
    put32(body, crc32(rawName));
    return field(0x7075, body + utf8Name);
}

QByteArray build(const ArchiveShape& shape)
{
    QByteArray out = shape.stub;
    // Offsets as recorded: from the file start, or from the stub's end as `cat stub a.zip` gives.
    const quint64 bias = shape.stubOffsets == StubOffsets::FromStubEnd ? quint64(shape.stub.size()) : 0;
    // Local records go straight to out, while the central entries wait here until all records are
    // written, since the directory follows them and may have another order.
    QList<QByteArray> entries;
    for (const MemberShape& m : shape.members) {
        // A method other than deflate and bzip2 leaves the data as it is. The checksum below is
        // taken over the unpacked data whatever the method.
        const QByteArray packed = m.method == kDeflated ? deflateRaw(m.data) : m.method == kBzip2 ? bzip2(m.data) : m.data;
        const quint32 crc = crc32(m.data);
        const bool descriptor = m.descriptor != Descriptor::None;
        const quint16 flags = quint16(m.flags | (descriptor ? kFlagDescriptor : 0));
        // Taken before anything of this member is appended, so it points at the local header.
        // Behind a stub of 100 bytes the first member gets 100, or 0 when offsets count from the
        // stub's end.
        const quint64 offset = quint64(out.size()) - bias;

        QByteArray localExtra;
        if (m.zip64) {
            QByteArray body;
            // The ZIP64 field has the unpacked size first, the reverse of the 32-bit fields
            // further down, where the packed size leads.
            put64(body, descriptor && !m.localSizesWithDescriptor ? 0 : quint64(m.data.size()));
            put64(body, descriptor && !m.localSizesWithDescriptor ? 0 : quint64(packed.size()));
            localExtra = field(0x0001, body);
        }
        localExtra += m.localExtra;
        put32(out, kLocalSignature);
        put16(out, versionNeeded(m));
        put16(out, flags);
        put16(out, m.method);
        put16(out, m.dosTime);
        put16(out, m.dosDate);
        // A writer that streams its output learns checksum and sizes only after the data, so it
        // leaves zeros here and gives the values in the descriptor. With ZIP64 the size fields
        // hold the marker all the same, and the zeros stand in the extra field.
        const bool blank = descriptor && !m.localSizesWithDescriptor;
        put32(out, blank ? 0 : crc);
        put32(out, m.zip64 ? k32Marker : blank ? 0 : quint32(packed.size()));
        put32(out, m.zip64 ? k32Marker : blank ? 0 : quint32(m.data.size()));
        put16(out, quint32(m.name.size()));
        put16(out, quint32(localExtra.size()));
        out += m.name;
        out += localExtra;
        out += packed;
        if (descriptor) {
            // The signature is optional in the format, so both forms are made; parse looks whether
            // it is there.
            if (m.descriptor == Descriptor::Signed) put32(out, kDescriptorSignature);
            put32(out, crc);
            // Sizes of 8 bytes make the descriptor 4 + 8 + 8 = 20 bytes after the signature,
            // against 4 + 4 + 4 = 12 otherwise. parse picks between the two by the ZIP64 field in
            // the local header, so both places must change together.
            if (m.zip64) {
                put64(out, quint64(packed.size()));
                put64(out, quint64(m.data.size()));
            } else {
                put32(out, quint32(packed.size()));
                put32(out, quint32(m.data.size()));
            }
        }

        QByteArray centralExtra;
        if (m.zip64) {
            QByteArray body;
            put64(body, quint64(m.data.size()));
            put64(body, quint64(packed.size()));
            put64(body, offset);
            // The disk number lengthens the field from 24 to 28 bytes. parse accepts both lengths
            // when it blanks the second copy of the offset.
            if (m.zip64FullForm) put32(body, 0);
            centralExtra = field(0x0001, body);
        }
        centralExtra += m.centralExtra;
        QByteArray directory;
        put32(directory, kCentralSignature);
        put16(directory, m.madeBy);
        put16(directory, versionNeeded(m));
        put16(directory, flags);
        put16(directory, m.method);
        put16(directory, m.dosTime);
        put16(directory, m.dosDate);
        put32(directory, crc);
        put32(directory, m.zip64 ? k32Marker : quint32(packed.size()));
        put32(directory, m.zip64 ? k32Marker : quint32(m.data.size()));
        put16(directory, quint32(m.name.size()));
        put16(directory, quint32(centralExtra.size()));
        put16(directory, quint32(m.comment.size()));
        // These two zeros are the disk the member starts on and the internal attributes.
        put16(directory, 0);
        put16(directory, 0);
        put32(directory, m.externalAttributes);
        // In the full form the true offset stands here as well as in the ZIP64 field, so whoever
        // moves the record has to correct both.
        put32(directory, m.zip64 && !m.zip64FullForm ? k32Marker : quint32(offset));
        directory += m.name;
        directory += centralExtra;
        directory += m.comment;
        entries.append(directory);
    }
    QByteArray directory;
    // centralOrder counts only when it has one index for each member; an empty list, or one of
    // another length, gives the records' order. With {2, 0, 1} the third member's entry comes
    // first.
    for (qsizetype i = 0; i < entries.size(); ++i)
        directory += entries[shape.centralOrder.size() == entries.size() ? shape.centralOrder[i] : i];
    // Must be read between the last record and the directory, as it is the directory's own offset;
    // it follows the same bias as the members' offsets.
    const quint64 directoryOffset = quint64(out.size()) - bias;
    out += directory;
    const quint64 count = quint64(shape.members.size());
    // The classic end record has 16 bits for the count, so 65536 members force the ZIP64 records,
    // and the markers with them, whatever the shape asks.
    const bool zip64End = shape.zip64End || count > 0xFFFF;
    const bool markers = zip64End && (shape.zip64EndMarkers || count > 0xFFFF);
    if (zip64End) {
        const quint64 recordOffset = quint64(out.size()) - bias;
        put32(out, kZip64EndSignature);
        // This size leaves out the signature and itself, 4 + 8 bytes, so 56 becomes 44.
        put64(out, kZip64EndFixed - 12);
        put16(out, 0x031E);
        put16(out, 45);
        put32(out, 0);
        put32(out, 0);
        put64(out, count);
        put64(out, count);
        put64(out, quint64(directory.size()));
        put64(out, directoryOffset);
        // The locator must stand directly before the end record, and the ZIP64 record directly
        // before the locator: parse looks for them 20 and 76 bytes ahead of the end record.
        put32(out, kZip64LocatorSignature);
        put32(out, 0);
        put64(out, recordOffset);
        put32(out, 1);
    }
    put32(out, kEndSignature);
    put16(out, 0);
    put16(out, 0);
    put16(out, markers ? k16Marker : quint32(count));
    put16(out, markers ? k16Marker : quint32(count));
    put32(out, markers ? k32Marker : quint32(directory.size()));
    put32(out, markers ? k32Marker : quint32(directoryOffset));
    // The comment may have at most 0xFFFF bytes. A longer one would have its length cut here, and
    // a reader that checks that the comment reaches the end of the file would not find this end
    // record.
    put16(out, quint32(shape.comment.size()));
    out += shape.comment;
    return out;
}

// Works from the back of the file to the front: end record, ZIP64 record, directory, then the
// local header of each entry. ok turns true only at the end; a failure returns what was gathered
// so far, so look at ok before the other fields.
Parsed parse(const QByteArray& a)
{
    Parsed p;
    const qint64 size = a.size();
    auto fail = [&p](const QString& why) {
        p.ok = false;
        p.error = why;
        return p;
    };
    qint64 end = -1;
    // Searches backwards over the longest possible comment and takes a signature only when its
    // comment ends exactly with the file. That passes over most chance signatures in member data,
    // and of two archives, one in the other's comment, it finds the one whose end record comes
    // last. A file under 22 bytes never enters the loop.
    for (qint64 i = size - kEndFixed; i >= 0 && i >= size - kEndFixed - 0xFFFF; --i) {
        if (get32(a, i) == kEndSignature && i + kEndFixed + get16(a, i + 20) == size) {
            end = i;
            break;
        }
    }
    if (end < 0) return fail(QStringLiteral("no end record"));
    p.comment = a.mid(end + kEndFixed);
    quint64 count = get16(a, end + 10);
    quint64 directorySize = get32(a, end + 12);
    quint64 directoryOffset = get32(a, end + 16);
    qint64 directoryEnd = end;
    // The length test comes first so that nothing is read before the file's start. The ZIP64
    // values replace the classic ones even where those hold no markers, and the record is found by
    // its place, not by the offset in the locator.
    if (end >= kZip64LocatorSize + kZip64EndFixed && get32(a, end - kZip64LocatorSize) == kZip64LocatorSignature) {
        const qint64 record = end - kZip64LocatorSize - kZip64EndFixed;
        if (get32(a, record) != kZip64EndSignature) return fail(QStringLiteral("ZIP64 locator without record"));
        p.zip64End = true;
        count = get64(a, record + 32);
        directorySize = get64(a, record + 40);
        directoryOffset = get64(a, record + 48);
        directoryEnd = record;
    }
    // Compared before the subtraction, so that directoryStart cannot fall below zero.
    if (directorySize > quint64(directoryEnd)) return fail(QStringLiteral("directory larger than the file"));
    const qint64 directoryStart = directoryEnd - qint64(directorySize);
    // The directory is found by counting its size back from its end, and the recorded offset then
    // shows what the offsets are counted from. With a stub of 100 bytes and 500 bytes of records
    // the directory starts at 600; a recorded 500 gives base 100, a recorded 600 gives 0.
    p.offsetBase = directoryStart - qint64(directoryOffset);
    p.endOffset = end;
    p.directoryStart = directoryStart;
    p.directorySize = directorySize;

    qint64 at = directoryStart;
    for (quint64 n = 0; n < count; ++n) {
        // The bounds test has to come first, as get32 checks nothing. The same order is kept for
        // the local header below.
        if (at + kCentralFixed > directoryEnd || get32(a, at) != kCentralSignature)
            return fail(QStringLiteral("central entry %1 missing").arg(n));
        Record r;
        r.flags = get16(a, at + 8);
        quint64 packed = get32(a, at + 20);
        quint64 unpacked = get32(a, at + 24);
        const int nameLength = get16(a, at + 28);
        const int extraLength = get16(a, at + 30);
        const int commentLength = get16(a, at + 32);
        quint64 offset = get32(a, at + 42);
        const qint64 length = kCentralFixed + nameLength + extraLength + commentLength;
        if (at + length > directoryEnd) return fail(QStringLiteral("central entry %1 runs past the directory").arg(n));
        r.rawName = a.mid(at + kCentralFixed, nameLength);
        r.central = a.mid(at, length);
        const bool offsetIn32 = offset != k32Marker;
        // The offset is blanked in the copy because a rewrite that moves the record changes it
        // rightly, while the rest of the entry must stay equal. A marker does not depend on the
        // position and is left in place.
        if (offsetIn32) std::fill_n(r.central.data() + 42, 4, '\0');
        // Positions here count from the entry's start, not the file's. One to three stray bytes at
        // the end are too few for a field header and end the loop unread.
        for (qint64 e = kCentralFixed + nameLength; e + 4 <= kCentralFixed + nameLength + extraLength;) {
            const quint16 id = get16(r.central, e);
            const quint16 len = get16(r.central, e + 2);
            if (id == 0x0001) {
                qint64 f = e + 4;
                // The field gives a value for each 32-bit field that holds the marker, in the
                // fixed order unpacked, packed, offset. f moves on only past values that are
                // present: with both sizes marked the offset lies 16 bytes in, with neither it
                // comes first.
                if (unpacked == k32Marker) unpacked = get64(r.central, f), f += 8;
                if (packed == k32Marker) packed = get64(r.central, f), f += 8;
                if (!offsetIn32) {
                    offset = get64(r.central, f);
                    std::fill_n(r.central.data() + f, 8, '\0');
                } else if (len == 24 || len == 28) {
                    // The full form repeats the offset; both copies move with the record.
                    std::fill_n(r.central.data() + e + 4 + 16, 8, '\0');
                }
            }
            e += 4 + len;
        }
        // Turns the recorded offset into a file position, which is what Record keeps, so archives
        // with either kind of stub offsets can be compared directly.
        const qint64 local = qint64(offset) + p.offsetBase;
        if (local < 0 || local + kLocalFixed > directoryStart || get32(a, local) != kLocalSignature)
            return fail(QStringLiteral("local header %1 not where the directory says").arg(n));
        const int localName = get16(a, local + 26);
        const int localExtra = get16(a, local + 28);
        // Needed for the descriptor alone: its sizes have 8 bytes when the local header carries a
        // ZIP64 field.
        bool localZip64 = false;
        for (qint64 e = local + kLocalFixed + localName; e + 4 <= local + kLocalFixed + localName + localExtra;) {
            if (get16(a, e) == 0x0001) localZip64 = true;
            e += 4 + get16(a, e + 2);
        }
        // The packed size comes from the directory, because the local header may hold zero when a
        // descriptor follows.
        qint64 recordEnd = local + kLocalFixed + localName + localExtra + qint64(packed);
        if (r.flags & kFlagDescriptor) {
            if (recordEnd + 4 <= directoryStart && get32(a, recordEnd) == kDescriptorSignature) recordEnd += 4;
            recordEnd += localZip64 ? 20 : 12;
        }
        if (recordEnd > directoryStart) return fail(QStringLiteral("record %1 runs into the directory").arg(n));
        r.localOffset = quint64(local);
        r.centralOffset = at;
        r.dataOffset = local + kLocalFixed + localName + localExtra;
        r.packedSize = packed;
        r.local = a.mid(local, recordEnd - local);
        p.records.append(r);
        at += length;
    }
    // The entries must fill the directory to the byte; left-over bytes after the last counted
    // entry are a failure too.
    if (at != directoryEnd) return fail(QStringLiteral("directory size does not match its entries"));

    // The directory may list members in another order than they lie in the file, so pointers are
    // sorted by position and records keeps its order. They stay valid because nothing is appended
    // to records from here on.
    QList<const Record*> byPosition;
    for (const Record& r : p.records) byPosition.append(&r);
    std::sort(byPosition.begin(), byPosition.end(), [](const Record* x, const Record* y) { return x->localOffset < y->localOffset; });
    // Without members all bytes before the directory count as stub; compareKept relies on this for
    // an emptied archive.
    const qint64 first = byPosition.isEmpty() ? directoryStart : qint64(byPosition.first()->localOffset);
    p.stub = a.left(first);
    p.recordsContiguous = true;
    qint64 next = first;
    // Each record must begin where the one before ended, and the last must end at the directory. A
    // record of 50 bytes at 0 followed by one at 60 leaves a gap. This clears recordsContiguous
    // but does not make the parse fail.
    for (const Record* r : byPosition) {
        if (qint64(r->localOffset) != next) p.recordsContiguous = false;
        next = qint64(r->localOffset) + r->local.size();
    }
    if (next != directoryStart) p.recordsContiguous = false;
    p.ok = true;
    return p;
}

QString decodedName(const QByteArray& raw, quint16 flags)
{
    if (flags & 0x0800) return QString::fromUtf8(raw);
    const bool ascii = std::all_of(raw.begin(), raw.end(), [](char c) { return uchar(c) < 0x80; });
    if (ascii) return QString::fromLatin1(raw);
    // Valid UTF-8 is tried before code page 437, since hardly any text in that page happens to be
    // valid UTF-8. "caf\x82.txt" fails here, as 0x82 cannot start a character, and goes on to the
    // loop below.
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString asUtf8 = utf8.decode(raw);
    if (!utf8.hasError()) return asUtf8;
    QString out;
    // Bytes under 0x80 keep their own code and bypass cp437::decode, which gets just the upper
    // half, one byte at a time.
    for (const char c : raw) out += uchar(c) < 0x80 ? QString(QChar(char16_t(uchar(c)))) : cp437::decode(QByteArray(1, c));
    return out;
}

bool fileSpecSelects(const QString& fileSpec, const QString& name)
{
    const QStringList items = fileSpec.split(QLatin1Char('\r'));
    const QString lowered = name.toLower();
    for (qsizetype i = 0; i < items.size(); ++i) {
        const QString& item = items[i];
        if (item.isEmpty()) continue;
        // Only the last piece of the split has no CR behind it. In "a.txt\r[ab].txt\rb.txt" the
        // first two are purge entries and b.txt is an exact name; "a.txt\r" leaves an empty last
        // piece, which is skipped above.
        const bool purgeEntry = i + 1 < items.size(); // a CR follows it
        // Equality is tested beside the pattern so that the entry [ab].txt also selects a member
        // of that very name, whatever the brackets match as a pattern.
        if (purgeEntry ? (lowered == item.toLower() || wildcardMatch(lowered, item.toLower())) : name == item)
            return true;
    }
    return false;
}

// Every kept record and central entry of the result is the original's (offsets aside),
// in the original order; the stub and the archive comment stay. Empty when all is well.
QString compareKept(const Parsed& before, const std::vector<bool>& keep, const Parsed& after)
{
    if (!after.ok) return QStringLiteral("result unreadable: ") + after.error;
    QList<const Record*> kept;
    // keep goes by directory order, like before.records, and must have a value for each record, as
    // the index is not checked.
    for (int i = 0; i < before.records.size(); ++i)
        if (keep[size_t(i)]) kept.append(&before.records[i]);
    if (after.records.size() != kept.size())
        return QStringLiteral("result has %1 members, %2 expected").arg(after.records.size()).arg(kept.size());
    for (int i = 0; i < kept.size(); ++i) {
        const Record& want = *kept[i];
        const Record& got = after.records[i];
        // Plain byte comparison works because a local record does not contain its own offset and
        // parse has blanked the offsets in the central copy.
        if (got.local != want.local) return QStringLiteral("local record of kept member %1 changed").arg(i);
        if (got.central != want.central) return QStringLiteral("central entry of kept member %1 changed").arg(i);
    }
    // Taken in their original file order, the kept records lie in the same order afterwards.
    QList<int> byOriginalPosition;
    // The loop above proved the directory order; the order in the file is a separate matter. Kept
    // records that lay at 200, 0 and 100 give the index order 1, 2, 0, and their new offsets must
    // rise in that order.
    for (int i = 0; i < kept.size(); ++i) byOriginalPosition.append(i);
    std::sort(byOriginalPosition.begin(), byOriginalPosition.end(),
              [&kept](int x, int y) { return kept[x]->localOffset < kept[y]->localOffset; });
    for (int k = 1; k < byOriginalPosition.size(); ++k)
        if (after.records[byOriginalPosition[k - 1]].localOffset >= after.records[byOriginalPosition[k]].localOffset)
            return QStringLiteral("kept records changed their order in the file");
    if (after.stub != before.stub) return QStringLiteral("the data before the first member changed");
    if (after.comment != before.comment) return QStringLiteral("the archive comment changed");
    // An archive left without members records its directory at 0 after the bytes in front,
    // the one form Info-ZIP's unzip takes without calling it corrupt.
    if (after.records.isEmpty()) {
        // With no records the stub reaches to the directory, so the base equals the stub's size
        // exactly when the recorded directory offset is 0.
        if (after.offsetBase != qint64(after.stub.size()))
            return QStringLiteral("an emptied archive's directory is not recorded at 0 after the stub (base %1, stub %2)")
                .arg(after.offsetBase)
                .arg(after.stub.size());
    } else if (after.offsetBase != 0) {
        // This holds also when the original counted its offsets from the stub's end: the result
        // has to record file positions.
        return QStringLiteral("offsets are not file positions (base %1)").arg(after.offsetBase);
    }
    if (!after.recordsContiguous) return QStringLiteral("the kept records leave gaps or overlap");
    return {};
}

namespace {

// raw is copied as a C string, so a pool name cannot contain a zero byte. A null utf8 means that
// the member gets no Unicode path field.
struct PoolName {
    const char* raw;
    const char* utf8; // what the raw name stands for in UTF-8 when it is code page 437
    bool utf8Flag;
};

// Doubled, case-variant, pattern-like, code page 437, UTF-8 and binary names.
const PoolName kNames[] = {
    {"readme.txt", nullptr, false},      {"README.TXT", nullptr, false},     {"ReadMe.txt", nullptr, false},
    {"file_id.diz", nullptr, false},     {"FILE_ID.DIZ", nullptr, false},    {"group.nfo", nullptr, false},
    {"a.txt", nullptr, false},           {"b.txt", nullptr, false},          {"[ab].txt", nullptr, false},
    {"#1.txt", nullptr, false},          {"11.txt", nullptr, false},         {"keep", nullptr, false},
    {"docs/manual.txt", nullptr, false}, {"docs/ADS.TXT", nullptr, false},   {"Setup.EXE", nullptr, false},
    {"data.bin", nullptr, false},        {"x1.doc", nullptr, false},         {"x2.DOC", nullptr, false},
    {"empty.dat", nullptr, false},       {"ads.txt", nullptr, false},        {"a b (1).txt", nullptr, false},
    {"caf\x82.txt", "caf\xc3\xa9.txt", false},
    {"\x8e\x99.nfo", "\xc3\x84\xc3\x96.nfo", false},
    {"na\xc3\xafve.txt", nullptr, true},
    {"\xe6\x97\xa5\xe6\x9c\xac.txt", nullptr, true},
    {"\xff\xfe\x80.dat", nullptr, false},
    {"\xb0\xb1\xb2 art.nfo", nullptr, false},
};
// The slash at the end marks a directory; randomArchive tests for it when it chooses DOS
// attributes.
const char* kDirectories[] = {"docs/", "Docs/", "empty dir/"};

QByteArray textData(std::mt19937& rng, int length)
{
    // The 8 in the draw below is the number of words here; change both together.
    static const char* words[] = {"the ", "quick ", "archive ", "member ", "cleaned ", "\r\n", "ZIP ", "0123 "};
    QByteArray out;
    while (out.size() < length) out += words[rng() % 8];
    out.truncate(length);
    return out;
}

QByteArray randomBytes(std::mt19937& rng, qsizetype length)
{
    QByteArray out(length, '\0');
    // One draw fills four bytes, and the second loop fills the one to three left over: for length
    // 10 the first covers 0 to 7, the second 8 and 9.
    for (qsizetype i = 0; i + 4 <= length; i += 4) {
        const quint32 v = rng();
        memcpy(out.data() + i, &v, 4);
    }
    for (qsizetype i = length & ~qsizetype(3); i < length; ++i) out[i] = char(rng());
    return out;
}

// DOS dates and times out of range or in a gap of local time: a rewrite must not touch them.
struct DosStamp {
    quint16 date, time;
};
// Put together by hand with the shifts of dosDate and dosTime; 41 in the year bits is 2021.
const DosStamp kOddStamps[] = {
    {quint16((41 << 9) | (0 << 5) | 10), 0x6000},            // month 0
    {quint16((41 << 9) | (5 << 5) | 0), 0x6000},             // day 0
    {quint16((41 << 9) | (5 << 5) | 10), quint16(24 << 11)}, // hour 24
    {quint16((41 << 9) | (3 << 5) | 28), quint16((2 << 11) | (30 << 5))}, // 2021-03-28 02:30
    {quint16((41 << 9) | (13 << 5) | 31), quint16((23 << 11) | (60 << 5) | 31)}, // month 13, minute 60, second 62
    {0, 0},
};

} // namespace

// All choices are drawn from rng in turn, so a draw added, removed or moved changes everything
// after it for a given seed. Settings that touch the whole archive come first, then the members,
// then what depends on all members together: directory order, Unicode path fields and a second
// archive in the comment.
ArchiveShape randomArchive(std::mt19937& rng, const GenOptions& options)
{
    auto chance = [&rng](int percent) { return int(rng() % 100) < percent; };
    ArchiveShape shape;
    if (options.allowStub && chance(15)) {
        shape.stub = "MZ" + randomBytes(rng, 100 + rng() % 3000);
        shape.stubOffsets = chance(50) ? StubOffsets::FromStubEnd : StubOffsets::FromFileStart;
        if (chance(30)) {
            GenOptions carried;
            // Switches off stubs and archives in comments alike, as both depend on allowStub, so
            // the inner call cannot start another round of either.
            carried.allowStub = false;
            carried.allowBig = false;
            carried.maxMembers = 3;
            ArchiveShape second;
            while (second.members.isEmpty()) second = randomArchive(rng, carried);
            second.comment.clear();
            shape.stub += build(second);
            shape.secondArchiveInStub = true;
        }
    }
    if (chance(30)) shape.comment = chance(70) ? textData(rng, 1 + int(rng() % 200)) : QByteArray("\x82t\xe9 \xb0\xb1", 6);
    if (chance(3)) shape.comment = textData(rng, 0xFFFF); // the longest comment: the end record as far back as it goes
    // Both ends are possible: with maxMembers 12 there are 0 to 12 members.
    const int count = int(rng() % (options.maxMembers + 1));
    // unzip finds no directory in an empty ZIP64 archive behind a stub; writers make none.
    shape.zip64End = count > 0 && chance(10);
    shape.zip64EndMarkers = chance(50);
    // The index of the one member that gets more than 4 MiB, or -1 for none. If the draw below
    // makes that member a directory, the archive stays small.
    const int big = options.allowBig && count > 0 && chance(8) ? int(rng() % count) : -1;
    // Held back until the loop is over, since whether these fields may be written depends on the
    // descriptors of all members. Indexes are kept instead of pointers because the list is still
    // growing.
    QList<QPair<int, QByteArray>> unicodeNames;
    for (int i = 0; i < count; ++i) {
        MemberShape m;
        if (chance(8)) {
            m.name = kDirectories[rng() % std::size(kDirectories)];
            m.externalAttributes = (040755u << 16) | 0x10;
        } else {
            const PoolName& pick = kNames[rng() % std::size(kNames)];
            m.name = pick.raw;
            if (pick.utf8Flag) m.flags |= 0x0800;

            // Of ten draws two give an empty member, five text, two random bytes and one a nested
            // archive; with maxMembers below 2 that last one gives random bytes too.
            const int kind = int(rng() % 10);
            if (i == big) m.data = randomBytes(rng, 4 * 1024 * 1024 + qsizetype(rng() % (600 * 1024)));
            else if (kind < 2) m.data = {};
            else if (kind < 7) m.data = textData(rng, int(rng() % 4000));
            else if (kind < 9 || options.maxMembers < 2) m.data = randomBytes(rng, qsizetype(rng() % 2000));
            else {
                // A zip stored in a zip, as collections hold them: end records inside member data.
                GenOptions inner;
                inner.allowStub = false;
                inner.allowBig = false;
                inner.maxMembers = 3;
                // Never an empty one: that case is a table row of its own.
                ArchiveShape nested;
                while (nested.members.isEmpty()) nested = randomArchive(rng, inner);
                m.data = build(nested);
            }
            const int method = int(rng() % 10);
            // The big member keeps the default, stored, so its size in the file is known to pass 4
            // MiB.
            if (i != big) m.method = method < 3 ? kStored : method < 9 ? kDeflated : kBzip2;
            const int descriptor = int(rng() % 10);
            m.descriptor = descriptor < 6 ? Descriptor::None : descriptor < 9 ? Descriptor::Signed : Descriptor::Unsigned;
            m.localSizesWithDescriptor = chance(25);
            m.zip64 = chance(15);
            m.zip64FullForm = m.zip64 && chance(40);
            if (pick.utf8 && chance(40)) unicodeNames.append({int(shape.members.size()), pick.utf8});
        }
        if (chance(30)) {
            // One time serves both headers, so the local and the central field agree.
            const quint32 t = 1600000000u + rng() % 100000000u;
            m.localExtra += extendedTimestamp(t, false);
            m.centralExtra += extendedTimestamp(t, true);
        }
        if (chance(20)) {
            m.localExtra += infoZipUnix(1000, 1000);
            m.centralExtra += infoZipUnix(1000, 1000);
        }
        // Extra fields padded with one to three stray bytes, which the zip library refuses
        // and every other reader takes.
        if (chance(8)) {
            // The padding must stay last, because a reader walking the fields would take it for
            // the start of the next one. For this reason the Unicode path fields are put in front
            // later on.
            const QByteArray padding(1 + int(rng() % 3), '\xFF');
            m.localExtra += padding;
            m.centralExtra += padding;
        }
        if (chance(20)) {
            // Python's zipfile sets the UTF-8 flag for a non-ASCII name and writes the comment as given.
            m.comment = chance(50) ? textData(rng, 1 + int(rng() % 60)) : QByteArray("\x82t\xe9 \xb0", 5);
        }
        if (chance(20)) {
            const DosStamp& s = kOddStamps[rng() % std::size(kOddStamps)];
            m.dosDate = s.date;
            m.dosTime = s.time;
        } else {
            // Days stop at 28 so that the date exists in every month.
            m.dosDate = dosDate(1985 + int(rng() % 40), 1 + int(rng() % 12), 1 + int(rng() % 28));
            m.dosTime = dosTime(int(rng() % 24), int(rng() % 60), int(rng() % 60));
        }
        if (chance(20)) {
            // The upper byte 0 names DOS as the maker, so the attributes become the plain DOS bits
            // and the Unix mode in the upper half goes away.
            m.madeBy = 0x0014;
            m.externalAttributes = m.name.endsWith('/') ? 0x10 : 0x20;
        }
        shape.members.append(m);
    }
    // Debian's unzip takes a Unicode path field in an archive with data descriptors for
    // overlapping records (its zip bomb check counts the UTF-8 name's length), so such
    // fields go only where Info-ZIP's second check can follow.
    const bool descriptors = std::any_of(shape.members.begin(), shape.members.end(),
                                         [](const MemberShape& m) { return m.descriptor != Descriptor::None; });
    // Some writers order the directory otherwise than the records (by name, or after an update).
    if (shape.members.size() > 1 && chance(10)) {
        // Begins with every index once and then shuffles, so no member is lost or listed twice;
        // the shuffle may also give back the original order.
        for (int i = 0; i < shape.members.size(); ++i) shape.centralOrder.append(i);
        std::shuffle(shape.centralOrder.begin(), shape.centralOrder.end(), rng);
    }
    for (const auto& [index, utf8] : unicodeNames) {
        if (descriptors) break;
        MemberShape& m = shape.members[index];
        m.localExtra.prepend(unicodePath(m.name, utf8));
        m.centralExtra.prepend(unicodePath(m.name, utf8));
    }
    if (options.allowStub && chance(4)) {
        GenOptions inner;
        inner.allowStub = false;
        inner.allowBig = false;
        inner.maxMembers = 4;
        ArchiveShape second;
        while (second.members.isEmpty()) second = randomArchive(rng, inner);
        // A comment of its own could be up to 0xFFFF bytes long and would leave no room for the
        // archive within the limit tested below.
        second.comment.clear();
        second.secondArchiveInComment = false;
        const QByteArray bytes = build(second);
        if (bytes.size() <= 0xFFFF) {
            // Replaces any comment drawn before; an archive too long for the field is dropped and
            // the earlier comment stays. parse then reads the second archive and reports the whole
            // first one as its stub.
            shape.comment = bytes;
            shape.secondArchiveInComment = true;
        }
    }
    return shape;
}

bool unzipTestPasses(const QString& path, QString* output)
{
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-tq"), path});
    // False after a minute without an end, and also when unzip could not be started, so a machine
    // without it reports a failed test.
    const bool ended = unzip.waitForFinished(60000);
    if (output) *output = QString::fromLocal8Bit(unzip.readAllStandardOutput() + unzip.readAllStandardError());
    // The exit code means something only after a normal exit, so a crash is ruled out first. A
    // status of 1, which unzip gives for mere warnings, counts as a failure too.
    return ended && unzip.exitStatus() == QProcess::NormalExit && unzip.exitCode() == 0;
}

} // namespace rawzip
