// The data check of a verifying run: every member unpacked in memory, block by block, and
// held to its CRC and sizes. The data is outside input: a member never yields more bytes
// than the directory gives it, so an archive built to unpack far more stops at once.
#include "components/verify.h"

#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <cstdlib>
#include <latch>
#include <vector>

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>

#include "components/resultcodes.h"

namespace verify {

namespace {

constexpr quint64 kLocalFixed = 30;
constexpr quint32 kLocalSignature = 0x04034b50;
constexpr size_t kBlock = 256 * 1024;
constexpr quint16 kEncryptedFlag = 0x0001;
constexpr quint16 kEndMarkerFlag = 0x0002; // LZMA: the data ends with an end-of-stream marker
// Packed bytes that make it worth a thread of its own to check an archive's members.
// Each member costs about as much as unpacking this many bytes more, whatever its size.
constexpr quint64 kBytesPerThread = 2 * 1024 * 1024;
constexpr quint64 kMemberWork = 8 * 1024;

enum Method : quint16 { kStored = 0, kDeflated = 8, kBzip2 = 12, kLzma = 14, kXz = 95 };

quint16 u16(const char* p)
{
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return quint16(b[0] | (b[1] << 8));
}
quint32 u32(const char* p) { return quint32(u16(p)) | (quint32(u16(p + 2)) << 16); }

// The member's packed data, block by block.
class Input {
public:
    // buffer: where blocks read from the file go, one for all the archive's members.
    Input(const ziplayout::ArchiveSource& source, quint64 at, quint64 length, std::vector<char>& buffer)
        : m_source(source), m_at(at), m_left(length), m_buffer(buffer)
    {
    }
    // The next block (empty at the end); false when a read fails.
    bool next(const char** data, size_t* length)
    {
        *length = size_t(std::min<quint64>(m_left, kBlock));
        if (*length == 0) {
            *data = nullptr;
            return true;
        }
        if (m_source.bytes()) {
            *data = m_source.bytes() + m_at;
        } else {
            if (m_buffer.size() < kBlock) m_buffer.resize(kBlock);
            if (!m_source.read(m_at, m_buffer.data(), *length)) return false;
            *data = m_buffer.data();
        }
        m_at += *length;
        m_left -= *length;
        return true;
    }
    bool atEnd() const { return m_left == 0; }

private:
    const ziplayout::ArchiveSource& m_source;
    quint64 m_at;
    quint64 m_left;
    std::vector<char>& m_buffer;
};

// The unpacked bytes: counted and summed, never more than the directory gives.
class Output {
public:
    // block: where the unpacking puts its bytes, one for all the archive's members.
    Output(quint64 expected, std::vector<char>& block)
        : block(block), m_expected(expected), m_crc(quint32(crc32(0, nullptr, 0)))
    {
    }
    bool take(const char* data, size_t length)
    {
        if (length > m_expected - m_size) return false;
        m_crc = quint32(crc32_z(m_crc, reinterpret_cast<const Bytef*>(data), length));
        m_size += length;
        return true;
    }
    quint64 left() const { return m_expected - m_size; }
    bool matches(quint32 crc) const { return m_size == m_expected && m_crc == crc; }
    std::vector<char>& block;

private:
    quint64 m_expected;
    quint64 m_size = 0;
    quint32 m_crc;
};

bool unpackStored(Input& in, Output& out)
{
    for (;;) {
        const char* data = nullptr;
        size_t length = 0;
        if (!in.next(&data, &length)) return false;
        if (length == 0) return true;
        if (!out.take(data, length)) return false;
    }
}

// One inflater for all the members a thread checks: set up once, reset for each.
class Inflater {
public:
    Inflater() { m_ready = inflateInit2(&m_stream, -MAX_WBITS) == Z_OK; }
    ~Inflater()
    {
        if (m_ready) inflateEnd(&m_stream);
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
    // The stream, made ready for a new member; null when zlib could not set it up.
    z_stream* fresh()
    {
        if (!m_ready || (m_used && inflateReset(&m_stream) != Z_OK)) return nullptr;
        m_used = true;
        return &m_stream;
    }

private:
    z_stream m_stream {};
    bool m_ready = false;
    bool m_used = false;
};

bool unpackDeflated(Input& in, Output& out, Inflater& inflater)
{
    z_stream* stream = inflater.fresh();
    if (!stream) return false;
    z_stream& z = *stream;
    bool ended = false;
    bool good = true;
    while (good && !ended) {
        const char* data = nullptr;
        size_t length = 0;
        if (!in.next(&data, &length) || length == 0) break;
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        z.avail_in = uInt(length);
        while (good && !ended && (z.avail_in > 0 || z.avail_out == 0)) {
            z.next_out = reinterpret_cast<Bytef*>(out.block.data());
            z.avail_out = uInt(out.block.size());
            const int result = inflate(&z, Z_NO_FLUSH);
            if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) good = false;
            else good = out.take(out.block.data(), out.block.size() - z.avail_out);
            ended = result == Z_STREAM_END;
            if (result == Z_BUF_ERROR && z.avail_in == 0) break;
        }
    }
    return good && ended;
}

bool unpackBzip2(Input& in, Output& out)
{
    bz_stream bz {};
    if (BZ2_bzDecompressInit(&bz, 0, 0) != BZ_OK) return false;
    bool ended = false;
    bool good = true;
    while (good && !ended) {
        const char* data = nullptr;
        size_t length = 0;
        if (!in.next(&data, &length) || length == 0) break;
        bz.next_in = const_cast<char*>(data);
        bz.avail_in = unsigned(length);
        while (good && !ended && (bz.avail_in > 0 || bz.avail_out == 0)) {
            bz.next_out = out.block.data();
            bz.avail_out = unsigned(out.block.size());
            const int result = BZ2_bzDecompress(&bz);
            if (result != BZ_OK && result != BZ_STREAM_END) good = false;
            else good = out.take(out.block.data(), out.block.size() - bz.avail_out);
            ended = result == BZ_STREAM_END;
        }
    }
    BZ2_bzDecompressEnd(&bz);
    return good && ended;
}

// LZMA and xz through liblzma. Without an end marker an LZMA member ends where its size
// says: the decoder is given no room for more, as 7-Zip and Python's zipfile read it.
bool unpackLzma(Input& in, Output& out, lzma_stream& stream, bool endMarked)
{
    bool ended = false;
    bool good = true;
    bool finishing = false;
    while (good && !ended) {
        const char* data = nullptr;
        size_t length = 0;
        if (!in.next(&data, &length)) {
            good = false;
            break;
        }
        finishing = length == 0;
        stream.next_in = reinterpret_cast<const uint8_t*>(data);
        stream.avail_in = length;
        do {
            // Without an end marker the member ends where its size says, as other readers
            // end it: whatever the data would give beyond is not asked for.
            if (!endMarked && out.left() == 0) {
                ended = true;
                break;
            }
            const quint64 room = endMarked ? out.block.size() : std::min<quint64>(out.block.size(), out.left());
            stream.next_out = reinterpret_cast<uint8_t*>(out.block.data());
            stream.avail_out = size_t(room);
            const lzma_ret result = lzma_code(&stream, finishing ? LZMA_FINISH : LZMA_RUN);
            if (result != LZMA_OK && result != LZMA_STREAM_END && result != LZMA_BUF_ERROR) good = false;
            else good = out.take(out.block.data(), size_t(room) - stream.avail_out);
            ended = result == LZMA_STREAM_END || (!endMarked && good && out.left() == 0);
            if (result == LZMA_BUF_ERROR || (finishing && result == LZMA_OK && stream.avail_out > 0)) {
                // No more input, and the stream has not ended.
                good = good && ended;
                break;
            }
        } while (good && !ended && (stream.avail_in > 0 || stream.avail_out == 0 || finishing));
    }
    lzma_end(&stream);
    return good && ended;
}

bool unpackZipLzma(const ziplayout::ArchiveSource& source, quint64 at, quint64 packed, Output& out, bool endMarked,
                   std::vector<char>& buffer)
{
    // Its own header first: a version (2 bytes), the length of the properties (2), the
    // properties.
    char head[4];
    if (packed < 4 || !source.read(at, head, 4)) return false;
    const quint64 propertiesLength = u16(head + 2);
    if (propertiesLength > packed - 4) return false;
    std::vector<char> properties(static_cast<size_t>(propertiesLength));
    if (!source.read(at + 4, properties.data(), properties.size())) return false;
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_properties_decode(&filters[0], nullptr, reinterpret_cast<const uint8_t*>(properties.data()),
                               properties.size())
        != LZMA_OK)
        return false;
    lzma_stream stream = LZMA_STREAM_INIT;
    const lzma_ret opened = lzma_raw_decoder(&stream, filters);
    free(filters[0].options);
    if (opened != LZMA_OK) return false;
    Input in(source, at + 4 + propertiesLength, packed - 4 - propertiesLength, buffer);
    return unpackLzma(in, out, stream, endMarked);
}

bool unpackXz(Input& in, Output& out)
{
    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_stream_decoder(&stream, UINT64_MAX, 0) != LZMA_OK) return false;
    return unpackLzma(in, out, stream, true);
}

// The threads that check the parts of large archives beside the caller, which checks the
// first part itself. Its tasks never wait for one another.
QThreadPool& partPool()
{
    static QThreadPool pool;
    static const bool sized = [] {
        pool.setMaxThreadCount(std::max(QThread::idealThreadCount(), 1));
        return true;
    }();
    (void)sized;
    return pool;
}

void addReason(QStringList* reasons, const QString& reason)
{
    if (!reasons->contains(reason)) reasons->append(reason);
}

// Checks members [first, last) of the layout, stopping at the first failure.
Outcome verifyRange(const ziplayout::ArchiveSource& source, const ziplayout::Layout& layout, size_t first, size_t last)
{
    Outcome outcome;
    auto notVerified = [&outcome](const char* reason) { addReason(&outcome.notVerified, QString::fromLatin1(reason)); };
    // Each thread's own buffers and inflater, made once: allocations per archive from many
    // threads at once kept them waiting on the allocator's locks.
    thread_local std::vector<char> block(kBlock);
    thread_local std::vector<char> readBlock; // sized at the first read from the file
    thread_local Inflater inflater;
    for (size_t index = first; index < last; ++index) {
        const ziplayout::Member& m = layout.members[index];
        const char* central = layout.centralEntry(m);
        const quint16 method = u16(central + 10);
        const quint32 crc = u32(central + 16);
        if (m.flags & kEncryptedFlag) {
            notVerified("encrypted");
            continue;
        }
        char local[kLocalFixed];
        if (!source.read(m.localOffset, local, kLocalFixed)) {
            outcome.code = zipcode::kArchiveUnreadable;
            return outcome;
        }
        const quint64 header = kLocalFixed + u16(local + 26) + u16(local + 28);
        if (u32(local) != kLocalSignature || header > source.size() - m.localOffset
            || m.packedSize > source.size() - m.localOffset - header) {
            outcome.code = zipcode::kBadDirectory;
            return outcome;
        }
        // Nothing packed and nothing to unpack (a folder, an empty file) is whole in any method.
        if (m.packedSize == 0 && m.size == 0) {
            if (crc != 0) {
                outcome.code = zipcode::kBadData;
                return outcome;
            }
            continue;
        }
        Input in(source, m.localOffset + header, m.packedSize, readBlock);
        Output out(m.size, block);
        bool whole = false;
        switch (method) {
        case kStored: whole = unpackStored(in, out); break;
        case kDeflated: whole = unpackDeflated(in, out, inflater); break;
        case kBzip2: whole = unpackBzip2(in, out); break;
        case kLzma:
            whole = unpackZipLzma(source, m.localOffset + header, m.packedSize, out, m.flags & kEndMarkerFlag, readBlock);
            break;
        case kXz: whole = unpackXz(in, out); break;
        default:
            notVerified("unsupported method");
            continue;
        }
        if (!whole || !out.matches(crc)) {
            outcome.code = zipcode::kBadData;
            return outcome;
        }
    }
    return outcome;
}

} // namespace

Outcome verifyMembers(const ziplayout::ArchiveSource& source, const ziplayout::Layout& layout)
{
    // The members of one part of a split archive lie in its other parts.
    if (layout.split) {
        Outcome outcome;
        if (!layout.members.empty()) outcome.notVerified.append(QStringLiteral("split archive"));
        return outcome;
    }
    // A large archive, or one of many members, is checked by several threads, each a run of
    // members of about the same work: a tree of a few such archives would otherwise keep
    // one core busy.
    auto work = [&source](const ziplayout::Member& m) { return std::min<quint64>(m.packedSize, source.size()) + kMemberWork; };
    quint64 packed = 0;
    for (const ziplayout::Member& m : layout.members) packed += work(m);
    const size_t parts = std::min<size_t>({size_t(std::max(QThread::idealThreadCount(), 1)),
                                           size_t(packed / kBytesPerThread), layout.members.size()});
    if (parts <= 1) return verifyRange(source, layout, 0, layout.members.size());
    std::vector<size_t> bounds{0};
    quint64 sum = 0;
    for (size_t i = 0; i < layout.members.size() && bounds.size() < parts; ++i) {
        sum += work(layout.members[i]);
        if (sum * parts >= packed * bounds.size()) bounds.push_back(i + 1);
    }
    if (bounds.back() != layout.members.size()) bounds.push_back(layout.members.size());
    std::vector<Outcome> outcomes(bounds.size() - 1);
    std::latch done(std::ptrdiff_t(outcomes.size() - 1));
    for (size_t k = 1; k < outcomes.size(); ++k)
        partPool().start([&, k] {
            outcomes[k] = verifyRange(source, layout, bounds[k], bounds[k + 1]);
            done.count_down();
        });
    outcomes[0] = verifyRange(source, layout, bounds[0], bounds[1]);
    done.wait();
    Outcome outcome;
    for (const Outcome& part : outcomes) {
        if (outcome.code == zipcode::kSuccess) outcome.code = part.code;
        for (const QString& reason : part.notVerified) addReason(&outcome.notVerified, reason);
    }
    return outcome;
}

} // namespace verify
