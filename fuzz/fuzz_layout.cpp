// libFuzzer target for the layout reader and the raw rewrite: any bytes are read as an
// archive, a subset of its members is kept into memory, and the result must read back
// with exactly the kept members; the data check of a verifying run runs over the same
// reading. Sources are tried whole in memory and read at offsets.
#include <QByteArray>
#include <QList>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "components/resultcodes.h"
#include "components/verify.h"
#include "components/ziplayout.h"

namespace {

class MemorySink : public ziplayout::Sink {
public:
    bool write(const char* data, size_t length) override
    {
        bytes.append(data, qsizetype(length));
        return true;
    }
    QByteArray bytes;
};

quint64 readU64Of32(const char* p)
{
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return quint64(b[0]) | (quint64(b[1]) << 8) | (quint64(b[2]) << 16) | (quint64(b[3]) << 24);
}
quint64 readU64(const char* p) { return readU64Of32(p) | (readU64Of32(p + 4) << 32); }

#define require(condition) check((condition), #condition, __LINE__)
void check(bool holds, const char* what, int line)
{
    if (holds) return;
    std::fprintf(stderr, "broken at line %d: %s\n", line, what);
    std::abort();
}

void exercise(const ziplayout::ArchiveSource& source, quint64 size, quint32 pattern)
{
    // The listing's reading of the directory alone: within the file, and the same members
    // as the rewrite's reading whenever that one succeeds.
    ziplayout::Layout directory;
    const short listed = ziplayout::readLayout(source, &directory, ziplayout::Depth::Directory);
    if (listed == zipcode::kSuccess) {
        require(directory.directoryStart + directory.directorySize <= size);
        for (const ziplayout::Member& m : directory.members) {
            require(m.centralOffset + m.centralLength <= size);
            require(directory.split || m.localOffset + 30 + m.packedSize <= size);
        }
    }
    // A verifying run's data check: any bytes end in one of its codes, without reading
    // outside the file or unpacking more than the directory gives a member.
    if (listed == zipcode::kSuccess) {
        const verify::Outcome checked = verify::verifyMembers(source, directory);
        require(checked.code == zipcode::kSuccess || checked.code == zipcode::kBadData
                || checked.code == zipcode::kBadDirectory || checked.code == zipcode::kArchiveUnreadable);
    }
    ziplayout::Layout layout;
    if (ziplayout::readLayout(source, &layout) != zipcode::kSuccess) return;
    require(listed == zipcode::kSuccess && directory.members.size() == layout.members.size());
    for (size_t i = 0; i < layout.members.size(); ++i) {
        require(directory.members[i].rawName == layout.members[i].rawName);
        require(directory.members[i].localOffset == layout.members[i].localOffset);
        require(directory.members[i].packedSize == layout.members[i].packedSize);
    }
    require(layout.firstRecord <= layout.directoryStart && layout.directoryStart <= size);
    for (const ziplayout::Member& m : layout.members) {
        require(m.localOffset < m.recordEnd && m.recordEnd <= size);
        require(m.centralOffset + m.centralLength <= size);
        // A packed size the record cannot hold is refused, however large it is.
        require(m.packedSize <= m.recordEnd - m.localOffset);
        require(m.offsetField < 0 || quint64(m.offsetField) + 8 <= m.centralLength);
        require(m.offsetCopyField < 0 || quint64(m.offsetCopyField) + 8 <= m.centralLength);
    }
    for (const auto& [position, byte] : ziplayout::utf8FlagPatches(source, layout)) {
        require(position < size);
        (void)byte;
    }

    std::vector<bool> keep;
    QList<QByteArray> keptNames;
    quint32 bits = pattern | 1;
    for (size_t i = 0; i < layout.members.size(); ++i) {
        bits ^= bits << 13;
        bits ^= bits >> 17;
        bits ^= bits << 5;
        keep.push_back(bits & 1);
        if (keep.back()) keptNames.append(layout.members[i].rawName);
    }
    MemorySink sink;
    quint64 calls = 0;
    const short code = ziplayout::writeKept(source, layout, keep, sink, [&calls](quint64 done, quint64 total) {
        ++calls;
        require(done <= total);
        return true;
    });
    if (code != zipcode::kSuccess) return;

    // An end record inside the archive comment may be taken for the archive's own once
    // what lies before it has moved, as by any reader that searches from the end.
    QByteArray comment(qsizetype(size - std::min<quint64>(size, layout.endRecord + 22)), '\0');
    if (!comment.isEmpty() && !source.read(layout.endRecord + 22, comment.data(), size_t(comment.size()))) return;
    if (comment.contains(QByteArray("PK\x05\x06", 4))) return;

    // What was written reads back with the kept members, in order.
    ziplayout::Layout again;
    const ziplayout::ArchiveSource written(sink.bytes);
    require(ziplayout::readLayout(written, &again) == zipcode::kSuccess);
    require(again.members.size() == size_t(keptNames.size()));
    for (size_t i = 0; i < again.members.size(); ++i) {
        const ziplayout::Member& m = again.members[i];
        require(m.rawName == keptNames[qsizetype(i)]);
        // Every copy of an offset says where the record now is.
        const char* entry = again.centralEntry(m);
        if (m.offsetCopyField >= 0) require(readU64(entry + m.offsetCopyField) == readU64Of32(entry + 42));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    quint32 pattern = 2166136261u;
    for (size_t i = 0; i < size && i < 64; ++i) pattern = (pattern ^ data[i]) * 16777619u;
    exercise(ziplayout::ArchiveSource(bytes), size, pattern);

    static const int fd = memfd_create("archive", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != ssize_t(size)) return 0;
    exercise(ziplayout::ArchiveSource(fd, size, false), size, ~pattern);
    return 0;
}
