// The zip archive component: listing from the central directory as our own layout reader
// reads it, deletion by one rewrite through a temporary file from that same reading, and
// extraction under bare member names on libzip, checked against that reading.
#include "components/xceedzip.h"

#include <QAbstractEventDispatcher>
#include <QDir>
#include <QHash>
#include <QPointer>
#include <QSaveFile>
#include <QThread>
#include <QThreadPool>

#include <fcntl.h>
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <ctime>
#include <memory>
#include <vector>

#include <zip.h>

#include "components/cp437.h"
#include "components/engine.h"
#include "components/files.h"
#include "components/folderhandle.h"
#include "components/resultcodes.h"
#include "components/wildcard.h"
#include "components/ziplayout.h"

namespace {

struct ZipDiscard {
    void operator()(zip_t* archive) const noexcept { zip_discard(archive); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipDiscard>;

struct ZipFileClose {
    void operator()(zip_file_t* file) const noexcept { zip_fclose(file); }
};
using ZipFilePtr = std::unique_ptr<zip_file_t, ZipFileClose>;

constexpr QChar kItemSeparator = u'\r';
constexpr short kComplete = 100;
constexpr qsizetype kCopyChunk = 64 * 1024;
constexpr quint64 kWholeListingLimit = 256 * 1024;
constexpr int kDosAttrMask = 0xFF;
constexpr int kDosDirectory = 0x10;

// What libzip reports while reading the archive's own structure (open, or copying the
// other members during a rewrite). Reads beyond the file's end and offsets that lead
// nowhere mean the directory describes data that is not there; a seek in an ordinary
// file fails only on such an offset.
short structureErrorCode(int zipError, int systemError)
{
    switch (zipError) {
    case ZIP_ER_NOENT:
        return zipcode::kArchiveMissing;
    case ZIP_ER_OPEN:
        return (systemError == ENOENT || systemError == ENOTDIR) ? zipcode::kArchiveMissing : zipcode::kArchiveUnreadable;
    case ZIP_ER_READ:
    case ZIP_ER_TELL:
        return zipcode::kArchiveUnreadable;
    case ZIP_ER_NOZIP:
#ifdef ZIP_ER_TRUNCATED_ZIP
    case ZIP_ER_TRUNCATED_ZIP:
#endif
        return zipcode::kNotAZip;
    case ZIP_ER_INCONS:
    case ZIP_ER_EOF:
    case ZIP_ER_INVAL:
    case ZIP_ER_SEEK:
    case ZIP_ER_CRC:
    case ZIP_ER_ZLIB:
    case ZIP_ER_COMPRESSED_DATA:
        return zipcode::kBadDirectory;
    case ZIP_ER_MULTIDISK:
        return zipcode::kSplitArchive;
    case ZIP_ER_RDONLY:
        return zipcode::kArchiveReadOnly;
    case ZIP_ER_CANCELLED:
        return zipcode::kAborted;
    case ZIP_ER_TMPOPEN:
    case ZIP_ER_WRITE:
    case ZIP_ER_RENAME:
    case ZIP_ER_CLOSE:
    case ZIP_ER_REMOVE:
        return zipcode::kWriteFailed;
    case ZIP_ER_COMPNOTSUPP:
        return zipcode::kUnsupportedMethod;
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD:
    case ZIP_ER_ENCRNOTSUPP:
        return zipcode::kEncrypted;
    default:
        return zipcode::kFailed;
    }
}

// What libzip reports while unpacking one member: anything wrong with the data is the
// member's damage; a method or encryption it cannot undo is not.
short memberErrorCode(int zipError, int systemError)
{
    switch (zipError) {
    case ZIP_ER_CRC:
    case ZIP_ER_ZLIB:
    case ZIP_ER_COMPRESSED_DATA:
    case ZIP_ER_EOF:
    case ZIP_ER_NOZIP:
    case ZIP_ER_INCONS:
    case ZIP_ER_INVAL:
    case ZIP_ER_SEEK:
        return zipcode::kBadData;
    default:
        return structureErrorCode(zipError, systemError);
    }
}

short errorCode(const zip_error_t* error, short (*map)(int, int))
{
    return map(zip_error_code_zip(error), zip_error_code_system(error));
}

// Opens the archive that the source made by makeSource reads; the archive owns the source.
template <typename MakeSource>
short openSource(MakeSource makeSource, int flags, ZipPtr* archive)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = makeSource(&error);
    zip_t* opened = source ? zip_open_from_source(source, flags, &error) : nullptr;
    if (!opened && source) zip_source_free(source);
    const short code = opened ? zipcode::kSuccess : errorCode(&error, structureErrorCode);
    zip_error_fini(&error);
    archive->reset(opened);
    return code;
}

// A bare name that can be a file inside the extract folder and nowhere else.
bool isPlainFileName(const QString& bare)
{
    return !bare.isEmpty() && bare != QLatin1String(".") && bare != QLatin1String("..");
}

struct Selection {
    std::vector<size_t> members; // archive order
    QString spelledName;         // set when fileSpec is one item naming members literally
};

quint16 get16(const char* p)
{
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return quint16(b[0] | (b[1] << 8));
}
quint32 get32(const char* p) { return quint32(get16(p)) | (quint32(get16(p + 2)) << 16); }

quint32 crc32Of(const QByteArray& bytes)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        crc ^= uchar(c);
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A name or comment as the zip library gives it with its encoding guessed (and as the
// purge patterns have always been matched against): UTF-8 when it reads as UTF-8, flagged
// or not, code page 437 otherwise, as unzip and Python's zipfile read a UTF-8 flag on text
// that is not UTF-8; the text ends at a NUL.
QString decodeText(const QByteArray& raw)
{
    QString text;
    if (ziplayout::isUtf8ForZip(raw)) {
        text = QString::fromUtf8(raw);
    } else {
        text = cp437::decode(raw);
        // The zip library's table draws these four as it draws every other control byte.
        static constexpr std::pair<char, char16_t> kOwnGlyphs[] = {
            {'\0', 0x0000}, {'\t', 0x25CB}, {'\n', 0x25D9}, {'\r', 0x266A}};
        for (qsizetype k = 0; k < raw.size(); ++k)
            for (const auto& [byte, glyph] : kOwnGlyphs)
                if (raw.at(k) == byte) text[k] = QChar(glyph);
    }
    const qsizetype nul = text.indexOf(QChar(u'\0'));
    return nul < 0 ? text : text.left(nul);
}

// The payload of the first extra field of this id, or null.
QByteArray extraField(const char* extra, quint64 length, quint16 id)
{
    quint64 pos = 0;
    while (pos + 4 <= length) {
        const quint16 fieldId = get16(extra + pos);
        const quint64 fieldLength = get16(extra + pos + 2);
        if (pos + 4 + fieldLength > length) break;
        if (fieldId == id) return QByteArray(extra + pos + 4, qsizetype(fieldLength));
        pos += 4 + fieldLength;
    }
    return {};
}

// Info-ZIP's Unicode path or comment field: taken in place of the raw text when it was
// made from that very text (its CRC matches), as the zip library and unzip take it.
QString unicodeText(const QByteArray& field, const QByteArray& raw)
{
    if (field.size() < 5 || field.at(0) != 1 || get32(field.constData() + 1) != crc32Of(raw)) return {};
    const QByteArray utf8 = field.mid(5);
    return ziplayout::isUtf8ForZip(utf8) ? QString::fromUtf8(utf8) : QString();
}

// Local time of a DOS date and time, as the zip library converts it.
qint64 dosToTime(quint16 date, quint16 time)
{
    struct tm tm {};
    tm.tm_isdst = -1;
    tm.tm_year = ((date >> 9) & 127) + 1980 - 1900;
    tm.tm_mon = ((date >> 5) & 15) - 1;
    tm.tm_mday = date & 31;
    tm.tm_hour = (time >> 11) & 31;
    tm.tm_min = (time >> 5) & 63;
    tm.tm_sec = (time << 1) & 62;
    return qint64(mktime(&tm));
}

constexpr quint16 kUnicodePathId = 0x7075;
constexpr quint16 kUnicodeCommentId = 0x6375;
constexpr quint16 kAesExtraId = 0x9901;
constexpr quint16 kAesMethod = 99;

// What the zip library reads: the archive's bytes through our own source, so that a
// self-extractor whose offsets count from the end of its program, and a UTF-8 flag on
// text that is not UTF-8, can be read as unzip and Python's zipfile read them.
struct LibzipView {
    const ziplayout::ArchiveSource* source = nullptr;
    quint64 base = 0;
    std::vector<std::pair<quint64, char>> patches; // file positions
    quint64 position = 0;
    time_t mtime = 0;
    zip_error_t error {};
    // The zip library reads a large directory entry by entry, in small pieces: those are
    // served from a block read ahead, not one system call each.
    std::vector<char> ahead;
    quint64 aheadStart = 0;
    static constexpr quint64 kReadAhead = 1024 * 1024;

    bool readAt(quint64 from, char* into, quint64 n)
    {
        if (source->bytes() || n >= kReadAhead) return source->read(from, into, size_t(n));
        if (from < aheadStart || from + n > aheadStart + ahead.size()) {
            const quint64 length = std::min<quint64>(kReadAhead, source->size() - from);
            ahead.resize(size_t(length));
            aheadStart = from;
            if (!source->read(from, ahead.data(), ahead.size())) {
                ahead.clear();
                return false;
            }
            if (n > length) return false;
        }
        std::memcpy(into, ahead.data() + (from - aheadStart), size_t(n));
        return true;
    }

    static zip_int64_t callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command)
    {
        auto* v = static_cast<LibzipView*>(state);
        const quint64 size = v->source->size() - v->base;
        switch (command) {
        case ZIP_SOURCE_OPEN:
            v->position = 0;
            return 0;
        case ZIP_SOURCE_READ: {
            const quint64 n = std::min<quint64>(length, size - std::min(size, v->position));
            const quint64 from = v->base + v->position;
            if (n > 0 && !v->readAt(from, static_cast<char*>(data), n)) {
                zip_error_set(&v->error, ZIP_ER_READ, EIO);
                return -1;
            }
            for (const auto& [at, byte] : v->patches)
                if (at >= from && at < from + n) static_cast<char*>(data)[at - from] = byte;
            v->position += n;
            return zip_int64_t(n);
        }
        case ZIP_SOURCE_CLOSE:
        case ZIP_SOURCE_FREE:
            return 0;
        case ZIP_SOURCE_STAT: {
            auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &v->error);
            if (!st) return -1;
            zip_stat_init(st);
            st->size = size;
            st->mtime = v->mtime;
            st->valid |= ZIP_STAT_SIZE | ZIP_STAT_MTIME;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&v->error, data, length);
        case ZIP_SOURCE_SEEK: {
            const zip_int64_t to = zip_source_seek_compute_offset(v->position, size, data, length, &v->error);
            if (to < 0) return -1;
            v->position = quint64(to);
            return 0;
        }
        case ZIP_SOURCE_TELL:
            return zip_int64_t(v->position);
        case ZIP_SOURCE_ACCEPT_EMPTY:
            return 0; // a file of no bytes is no archive

        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                                  ZIP_SOURCE_SUPPORTS, ZIP_SOURCE_ACCEPT_EMPTY, -1);
        default:
            zip_error_set(&v->error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
        }
    }
};

struct FdClose {
    int fd = -1;
    ~FdClose()
    {
        if (fd >= 0) ::close(fd);
    }
};

class FdSink : public ziplayout::Sink {
public:
    explicit FdSink(int fd) : m_fd(fd) {}
    bool write(const char* data, size_t length) override
    {
        while (length > 0) {
            const ssize_t n = ::write(m_fd, data, length);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                m_error = n < 0 ? errno : ENOSPC;
                return false;
            }
            data += n;
            length -= size_t(n);
        }
        return true;
    }
    // The errno of the write that failed, 0 while none did.
    int error() const { return m_error; }

private:
    int m_fd;
    int m_error = 0;
};

// A write that failed for want of room, which a rewrite alone may yet find.
short writeErrorCode(int error) { return (error == ENOSPC || error == EDQUOT) ? zipcode::kNoSpace : zipcode::kWriteFailed; }

// Copies every extended attribute the archive carries (POSIX ACLs and security labels are
// such attributes) to the new archive, as "cp --preserve=all" does. Labels and trusted
// attributes this process may not set are left to the system's defaults; the access lists
// must come across, or users granted access by them would lose it.
bool copyExtendedAttributes(int from, int to)
{
    ssize_t length = ::flistxattr(from, nullptr, 0);
    if (length < 0) return errno == ENOTSUP || errno == ENOSYS;
    if (length == 0) return true;
    std::vector<char> names(size_t(length) + 1, '\0');
    length = ::flistxattr(from, names.data(), names.size());
    if (length < 0) return false;
    std::vector<char> value;
    for (size_t at = 0; at < size_t(length);) {
        const char* name = names.data() + at;
        at += std::strlen(name) + 1;
        ssize_t size = ::fgetxattr(from, name, nullptr, 0);
        if (size < 0) continue;
        value.resize(size_t(size) + 1);
        size = ::fgetxattr(from, name, value.data(), value.size());
        if (size < 0) continue;
        if (::fsetxattr(to, name, value.data(), size_t(size), 0) == 0) continue;
        if (std::strncmp(name, "system.posix_acl_", 17) == 0) return false;
    }
    return true;
}

struct ListedMember {
    QString name;
    qint64 size = 0;
    qint64 packed = 0;
    int attr = 0;
    qint64 mtime = 0;
    quint32 crc = 0;
    short ratio = 0;
    short method = 0;
    bool encrypted = false;
    short commentLength = 0;
    QString comment;
};

// A member's name as listed and selected.
QString memberName(const ziplayout::Layout& layout, const ziplayout::Member& m)
{
    const char* c = layout.centralEntry(m);
    const QByteArray field = extraField(c + 46 + m.rawName.size(), get16(c + 30), kUnicodePathId);
    const QString unicode = unicodeText(field, m.rawName);
    return unicode.isEmpty() ? decodeText(m.rawName) : unicode;
}

// The raw name the zip library gives this member: the UTF-8 of a Unicode path field it
// takes (see unicodeText), or the stored name up to a NUL byte.
QByteArray libzipRawName(const ziplayout::Layout& layout, const ziplayout::Member& m)
{
    const char* c = layout.centralEntry(m);
    const QByteArray field = extraField(c + 46 + m.rawName.size(), get16(c + 30), kUnicodePathId);
    if (!unicodeText(field, m.rawName).isEmpty()) return field.mid(5);
    const qsizetype nul = m.rawName.indexOf('\0');
    return QByteArray(m.rawName.constData(), nul < 0 ? m.rawName.size() : nul);
}

// A member's listing from its central entry.
ListedMember describe(const ziplayout::Layout& layout, const ziplayout::Member& m)
{
    const char* c = layout.centralEntry(m);
    const char* extra = c + 46 + m.rawName.size();
    const quint16 extraLength = get16(c + 30);
    ListedMember out;
    out.name = memberName(layout, m);
    out.size = qint64(std::min<quint64>(m.size, quint64(std::numeric_limits<qint64>::max())));
    out.packed = qint64(std::min<quint64>(m.packedSize, quint64(std::numeric_limits<qint64>::max())));
    out.attr = int(get32(c + 38)) & kDosAttrMask;
    if (out.name.endsWith(QLatin1Char('/'))) out.attr |= kDosDirectory;
    out.mtime = dosToTime(get16(c + 14), get16(c + 12));
    out.crc = get32(c + 16);
    if (m.size > 0 && m.packedSize <= std::numeric_limits<quint64>::max() / 100)
        out.ratio = short(100 - std::min<quint64>(m.packedSize * 100 / m.size, 100));
    out.method = short(get16(c + 10));
    // AES encryption names the real method inside its own field.
    if (quint16(out.method) == kAesMethod) {
        const QByteArray aes = extraField(extra, extraLength, kAesExtraId);
        if (aes.size() >= 7) out.method = short(get16(aes.constData() + 5));
    }
    out.encrypted = m.flags & 0x0001;
    out.commentLength = short(m.rawComment.size());
    if (!m.rawComment.isEmpty()) {
        const QString unicode = unicodeText(extraField(extra, extraLength, kUnicodeCommentId), m.rawComment);
        out.comment = unicode.isEmpty() ? decodeText(m.rawComment) : unicode;
    }
    return out;
}

} // namespace

// An archive's listing as a worker read it ahead of its List call, and the file it read:
// its identity and, for an archive read whole, its bytes, from which a rewrite of the
// same file works without reading it again.
struct ListedArchive {
    short code = zipcode::kSuccess;
    std::vector<ListedMember> members;
    struct stat identity {};
    std::shared_ptr<const ziplayout::ArchiveSource> bytes;
};

namespace {

// One call of the component: a snapshot of the settings, the archive's real path and
// state, and the progress and abort bookkeeping.
class Operation {
public:
    // quiet: a call on a worker thread, which raises no events and is not stopped by the
    // abort flag (a run waits for such calls instead).
    explicit Operation(XceedZip& zip, bool quiet = false, const QString* archivePath = nullptr)
        : m_zip(zip),
          m_quiet(quiet),
          m_archivePath(archivePath ? *archivePath : zip.archivePath),
          m_fileSpec(zip.fileSpec),
          m_extractFolder(zip.extractFolder),
          m_keepOnce(zip.keepOnce),
          m_abortArmed(!zip.abortFlag),
          m_folder(archivePath ? nullptr : zip.archiveFolder)
    {
        zip_error_init(&m_view.error);
    }
    ~Operation()
    {
        // A new archive never committed does not stay behind.
        if (!m_temporaryName.isEmpty() && m_folder) m_folder->remove(m_temporaryName);
        zip_error_fini(&m_view.error);
    }
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

    // Reads every member's listing, without events.
    short readListing(ListedArchive* out);
    // Raises the events of a listing, read now or (prefetched) read before.
    short list(const ListedArchive* prefetched = nullptr);
    short remove();
    // A Delete of the archive that this listing read: when the locked archive is still
    // that very file, its records are copied from the bytes already read.
    void useListing(std::shared_ptr<const ListedArchive> listed) { m_listed = std::move(listed); }
    // Lets go of the archive the call read: a replaced archive's space is free only then.
    void closeArchive();
    // A remove that wrote its new archive stops there, the archive still locked and the
    // temporary file beside it: the caller flushes it (alone or with others) and commits it.
    void deferCommit() { m_deferCommit = true; }
    // Whether the new archive waits, written and closed, for its flush and commit.
    bool isWritten() const { return m_written; }
    // The bytes the new archive holds.
    quint64 writtenSize() const { return m_writtenSize; }
    // The folder the new archive waits in (its file system is flushed through it).
    const files::FolderHandle& folder() const { return *m_folder; }
    // Flushes the new archive alone (its own fdatasync); a code of resultcodes.h.
    short flush();
    // Puts the written archive in place once flushed (flushed is the flush's code): checked
    // unchanged, then renamed; on any failure the temporary file goes. The archive is let go
    // of either way.
    short commit(short flushed);
    // The folder the archive was renamed in, when a rewrite renamed one; null otherwise.
    std::shared_ptr<const files::FolderHandle> renamedIn() const { return m_renamed ? m_folder : nullptr; }
    // The file the call read last (for the ".bad" rename of an archive found damaged).
    files::FileIdentity identity() const { return m_before.st_ino != 0 ? files::FileIdentity::of(m_before) : files::FileIdentity(); }
    // Whether the archive is still the very file that identity describes.
    bool isSameFile(const struct stat& identity);
    short extract();

private:
    // The flag stops a call only by turning true during it: a call that starts with the
    // flag already set (as it stays after an aborted run) runs until the flag is cleared
    // and set again.
    bool abortRequested()
    {
        if (m_quiet) return false;
        if (!m_zip.abortFlag) {
            m_abortArmed = true;
            return false;
        }
        return m_abortArmed;
    }

    void status(const QString& name, short completion, qint64 processed = 0)
    {
        if (m_quiet || completion <= m_lastCompletion) return;
        m_lastCompletion = completion;
        emit m_zip.Status(name, 0, 0, processed, 0, QDateTime(), 0, 0, completion, 0, false, 0, QString());
    }

    short resolveArchive();
    short readArchive(ziplayout::Depth depth, bool forRewrite);
    short openLibzip(ZipPtr* archive);
    short openView(ZipPtr* archive);
    short checkWritable() const;
    std::vector<QString> memberNames() const;
    Selection select(const std::vector<QString>& names, bool forExtract) const;
    void selectRepeats(const std::vector<QString>& names, Selection* selection) const;
    short rewrite(const ziplayout::Layout& layout, const std::vector<bool>& keep);
    short extractMember(zip_t* archive, zip_uint64_t index, const QString& name, const QString& target,
                        std::vector<char>& buffer, qint64* done, qint64 total);
    short resolveForRewrite();
    short openLocked(int* fd);
    bool listedIsThisFile(const struct stat& st) const;
    short giveAttributes(int fd) const;

    XceedZip& m_zip;
    const bool m_quiet;
    const QString m_archivePath;
    const QString m_fileSpec;
    const QString m_extractFolder;
    const QString m_keepOnce;
    bool m_abortArmed;
    short m_lastCompletion = -1;
    QByteArray m_target; // the archive's real path, links resolved
    struct stat m_before {};
    FdClose m_file;      // the archive, open for reading while the call lasts
    std::shared_ptr<const ziplayout::ArchiveSource> m_source;
    std::shared_ptr<const ListedArchive> m_listed;
    LibzipView m_view;
    // The one reading of the archive that listing, selection, damage and the rewrite use.
    ziplayout::Layout m_layout;
    // Where a rewrite reaches the archive: its folder, held open, and its name in it.
    std::shared_ptr<const files::FolderHandle> m_folder;
    QByteArray m_name;
    bool m_deferCommit = false;
    bool m_renamed = false;
    // The new archive between its writing and its commit.
    QByteArray m_temporaryName;
    FdClose m_temporaryLock; // the new archive's lock, held from its creation to its rename or removal
    bool m_written = false;
    quint64 m_writtenSize = 0;
};

// A link to an archive is followed, so the rewrite replaces the file it points to and the
// link stays a link.
short Operation::resolveArchive()
{
    if (m_archivePath.isEmpty()) return zipcode::kArchiveMissing;
    const QByteArray given = files::encodeName(m_archivePath);
    if (m_folder) {
        // Reached through the folder held open: the name in it, and no link followed.
        m_name = given.mid(given.lastIndexOf('/') + 1);
        m_target = m_folder->pathOf(m_name);
        if (::fstatat(m_folder->fd(), m_name.constData(), &m_before, AT_SYMLINK_NOFOLLOW) != 0)
            return (errno == ENOENT || errno == ENOTDIR) ? zipcode::kArchiveMissing : zipcode::kArchiveUnreadable;
        return S_ISREG(m_before.st_mode) ? zipcode::kSuccess : zipcode::kArchiveUnreadable;
    }
    struct stat link {};
    if (::lstat(given.constData(), &link) == 0 && S_ISREG(link.st_mode)) {
        // No link to follow: the temporary file goes beside the archive as it is named.
        m_target = given;
        m_before = link;
        return zipcode::kSuccess;
    }
    char* real = ::realpath(given.constData(), nullptr);
    if (!real) return (errno == ENOENT || errno == ENOTDIR) ? zipcode::kArchiveMissing : zipcode::kArchiveUnreadable;
    m_target = QByteArray(real);
    std::free(real);
    if (::stat(m_target.constData(), &m_before) != 0) return zipcode::kArchiveUnreadable;
    if (!S_ISREG(m_before.st_mode)) return zipcode::kArchiveUnreadable;
    return zipcode::kSuccess;
}

// Reads the archive's layout, once: how deep says what the call needs (the directory for
// a listing, every record's extent for a rewrite). A small archive is read whole at
// once, more cheaply than in pieces.
short Operation::readArchive(ziplayout::Depth depth, bool forRewrite)
{
    // A rewrite reads every byte anyway, and holds the archive's lock from here on.
    const bool whole = forRewrite;
    int fd = -1;
    if (forRewrite) {
        const short code = openLocked(&fd);
        if (code != zipcode::kSuccess) return code;
    } else {
        struct stat opened {};
        fd = m_folder ? m_folder->openArchive(m_name, &opened) : ::open(m_target.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return (errno == ENOENT || errno == ENOTDIR) ? zipcode::kArchiveMissing : zipcode::kArchiveUnreadable;
    }
    m_file.fd = fd;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return zipcode::kArchiveUnreadable;
    m_before = st;
    if (forRewrite && listedIsThisFile(st)) {
        m_source = m_listed->bytes;
    } else {
        auto source = std::make_shared<ziplayout::ArchiveSource>(fd, quint64(st.st_size),
                                                                 whole || quint64(st.st_size) <= kWholeListingLimit);
        if (!source->isGood()) return zipcode::kArchiveUnreadable;
        m_source = std::move(source);
    }
    return ziplayout::readLayout(*m_source, &m_layout, depth);
}

// A rewrite holds the archive's folder open and does everything in it through that handle:
// the folder part of the path is followed once, here.
short Operation::resolveForRewrite()
{
    const short code = resolveArchive();
    if (code != zipcode::kSuccess || m_folder) return code;
    m_folder = files::FolderHandle::openContaining(m_target, &m_name);
    if (!m_folder) return (errno == ENOENT || errno == ENOTDIR) ? zipcode::kArchiveMissing : zipcode::kArchiveUnreadable;
    return zipcode::kSuccess;
}

// Opens the archive once, without following a link, and takes its lock: one archive, one
// writer, whichever copy of the program or user it is. A writer that replaced the file
// while this one waited for the lock leaves the new file to be opened in its place.
short Operation::openLocked(int* fd)
{
    constexpr int kReopenings = 3;
    for (int attempt = 0; attempt < kReopenings; ++attempt) {
        files::pauseAt(files::PausePoint::BeforeArchiveOpen, m_name);
        struct stat st {};
        const int opened = m_folder->openArchive(m_name, &st);
        if (opened < 0) {
            if (errno == ENOENT || errno == ENOTDIR) return zipcode::kArchiveMissing;
            return zipcode::kArchiveUnreadable;
        }
        if (!files::lockExclusive(opened, files::kArchiveLockWaitMs)) {
            ::close(opened);
            return zipcode::kArchiveBusy;
        }
        if (m_folder->stillNames(m_name, opened)) {
            *fd = opened;
            return zipcode::kSuccess;
        }
        ::close(opened);
    }
    return zipcode::kArchiveBusy;
}

// The zip library unpacks members for Extract, shown the archive where our reading finds
// it: moved past a program in front whose members' offsets count from its end, and with
// the UTF-8 flag cleared where it sits on text that is not UTF-8. It must see the members
// our reading sees, one by one, or it would unpack another member than the one named.
// That it is stricter than other readers (it refuses padded extra fields, say) is not
// damage: the archive is then only not extracted here.
short Operation::openLibzip(ZipPtr* archive)
{
    m_view.source = m_source.get();
    m_view.mtime = m_before.st_mtim.tv_sec;
    m_view.base = m_layout.offsetBase;
    m_view.patches = ziplayout::utf8FlagPatches(*m_source, m_layout);
    const short code = openView(archive);
    if (code != zipcode::kSuccess) return zipcode::isDamaged(code) ? zipcode::kFailed : code;
    const zip_int64_t count = zip_get_num_entries(archive->get(), 0);
    if (count < 0 || quint64(count) != m_layout.members.size()) return zipcode::kBadDirectory;
    for (zip_int64_t i = 0; i < count; ++i) {
        const ziplayout::Member& m = m_layout.members[size_t(i)];
        zip_stat_t st;
        zip_stat_init(&st);
        const char* raw = zip_get_name(archive->get(), zip_uint64_t(i), ZIP_FL_ENC_RAW);
        if (zip_stat_index(archive->get(), zip_uint64_t(i), ZIP_FL_ENC_RAW, &st) != 0 || !raw
            || QByteArray(raw) != libzipRawName(m_layout, m)
            || st.comp_size != m.packedSize || st.size != m.size)
            return zipcode::kBadDirectory;
    }
    return zipcode::kSuccess;
}

short Operation::openView(ZipPtr* archive)
{
    return openSource(
        [this](zip_error_t* error) { return zip_source_function_create(&LibzipView::callback, &m_view, error); },
        ZIP_RDONLY, archive);
}

short Operation::checkWritable() const
{
    const int writable = m_folder ? ::faccessat(m_folder->fd(), m_name.constData(), W_OK, 0) : ::access(m_target.constData(), W_OK);
    if (writable == 0) return zipcode::kSuccess;
    return errno == EROFS ? zipcode::kWriteFailed : zipcode::kArchiveReadOnly;
}

std::vector<QString> Operation::memberNames() const
{
    std::vector<QString> names;
    names.reserve(m_layout.members.size());
    for (const ziplayout::Member& m : m_layout.members) names.push_back(memberName(m_layout, m));
    return names;
}

// fileSpec holds items, each ended by CR (purge-list entries) except perhaps the last
// (one member's name). An item ended by CR selects every member whose name equals it,
// letter case aside, and every member its pattern matches. The last item without CR
// selects the members of that name, letter case aside, and nothing else: a name holding
// "[", "#", "?" or "*" that is no longer there is not read as a pattern, which could
// select members nobody named.
Selection Operation::select(const std::vector<QString>& names, bool forExtract) const
{
    Selection selection;
    struct Item {
        QString lower;
        bool pattern;
    };
    std::vector<Item> items;
    const QStringList parts = m_fileSpec.split(kItemSeparator);
    for (qsizetype k = 0; k < parts.size(); ++k) {
        if (parts.at(k).isEmpty()) continue;
        const bool endedByCr = k + 1 < parts.size();
        items.push_back({parts.at(k).toLower(), endedByCr});
    }
    if (items.empty() || names.empty()) return selection;

    const size_t entries = names.size();
    std::vector<QString> lowered(entries);
    std::vector<char> usable(entries, 1);
    for (size_t i = 0; i < entries; ++i) {
        if (forExtract && !isPlainFileName(files::bareName(names[i]))) {
            usable[i] = 0;
            continue;
        }
        lowered[i] = names[i].toLower();
    }
    std::vector<char> selected(entries, 0);
    bool literalHit = false;
    for (const Item& item : items) {
        bool hit = false;
        for (size_t i = 0; i < entries; ++i) {
            if (usable[i] && lowered[i] == item.lower) {
                selected[i] = 1;
                hit = true;
            }
        }
        literalHit = literalHit || (hit && !item.pattern);
        if (!item.pattern || !hasWildcards(item.lower)) continue;
        for (size_t i = 0; i < entries; ++i)
            if (!selected[i] && usable[i] && wildcardMatch(lowered[i], item.lower)) selected[i] = 1;
    }
    for (size_t i = 0; i < entries; ++i)
        if (selected[i]) selection.members.push_back(i);
    if (items.size() == 1 && literalHit) {
        const QString spelled = files::bareName(parts.first());
        if (isPlainFileName(spelled)) selection.spelledName = spelled;
    }
    return selection;
}

// The double repair: of the members named keepOnce (the whole name, letter case aside)
// the first in the archive's order stays, every later one goes.
void Operation::selectRepeats(const std::vector<QString>& names, Selection* selection) const
{
    if (m_keepOnce.isEmpty()) return;
    const QString wanted = m_keepOnce.toLower();
    bool first = true;
    std::vector<size_t> repeats;
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i].toLower() != wanted) continue;
        if (!first) repeats.push_back(i);
        first = false;
    }
    if (repeats.empty()) return;
    std::vector<size_t> merged;
    std::set_union(selection->members.begin(), selection->members.end(), repeats.begin(), repeats.end(),
                   std::back_inserter(merged));
    selection->members = std::move(merged);
}

// Whether the listing read ahead holds the bytes of this very file (same inode, size and
// times, its status unchanged since): a file written to in place meanwhile is read anew.
bool Operation::listedIsThisFile(const struct stat& st) const
{
    if (!m_listed || m_listed->code != zipcode::kSuccess || !m_listed->bytes) return false;
    const struct stat& was = m_listed->identity;
    return st.st_dev == was.st_dev && st.st_ino == was.st_ino && st.st_size == was.st_size
           && m_listed->bytes->size() == quint64(st.st_size) && st.st_mtim.tv_sec == was.st_mtim.tv_sec
           && st.st_mtim.tv_nsec == was.st_mtim.tv_nsec && st.st_ctim.tv_sec == was.st_ctim.tv_sec
           && st.st_ctim.tv_nsec == was.st_ctim.tv_nsec;
}

short Operation::readListing(ListedArchive* out)
{
    short code = resolveArchive();
    if (code != zipcode::kSuccess) return code;
    code = readArchive(ziplayout::Depth::Directory, false);
    out->identity = m_before;
    if (m_source && m_source->bytes()) out->bytes = m_source;
    if (code != zipcode::kSuccess) return code;
    out->members.reserve(m_layout.members.size());
    for (const ziplayout::Member& m : m_layout.members) out->members.push_back(describe(m_layout, m));
    return zipcode::kSuccess;
}

short Operation::list(const ListedArchive* prefetched)
{
    ListedArchive read;
    const ListedArchive& listing = prefetched ? *prefetched : read;
    const short code = prefetched ? prefetched->code : readListing(&read);
    const auto count = qint64(listing.members.size());
    for (qint64 i = 0; i < count; ++i) {
        if (abortRequested()) return zipcode::kAborted;
        const ListedMember& m = listing.members[size_t(i)];
        // In UTC: a local time would look up the time zone once per member.
        const QDateTime time = QDateTime::fromSecsSinceEpoch(m.mtime, Qt::UTC);
        const auto completion = short((i + 1) * 100 / count);
        emit m_zip.Listing(m.name, m.size, m.packed, m.size, m.attr, time, m.crc, m.ratio, completion, m.method,
                           m.encrypted, m.commentLength, m.comment);
        if (completion > m_lastCompletion) {
            m_lastCompletion = completion;
            emit m_zip.Status(m.name, m.size, m.packed, m.size, m.attr, time, m.crc, m.ratio, completion, m.method,
                              m.encrypted, m.commentLength, m.comment);
        }
    }
    if (code != zipcode::kSuccess) return code;
    status(QString(), kComplete);
    return zipcode::kSuccess;
}

bool Operation::isSameFile(const struct stat& identity)
{
    if (resolveArchive() != zipcode::kSuccess) return false;
    const struct stat& now = m_before;
    return now.st_dev == identity.st_dev && now.st_ino == identity.st_ino && now.st_size == identity.st_size
           && now.st_mtim.tv_sec == identity.st_mtim.tv_sec && now.st_mtim.tv_nsec == identity.st_mtim.tv_nsec
           && now.st_ctim.tv_sec == identity.st_ctim.tv_sec && now.st_ctim.tv_nsec == identity.st_ctim.tv_nsec;
}

void Operation::closeArchive()
{
    m_view.source = nullptr;
    m_view.patches.clear();
    m_view.ahead.clear();
    m_view.base = 0;
    m_layout = {};
    m_source.reset();
    if (m_file.fd >= 0) ::close(m_file.fd);
    m_file.fd = -1;
}

short Operation::remove()
{
    // A second try (alone, after no room) starts from the archive as it is then.
    closeArchive();
    short code = resolveForRewrite();
    if (code != zipcode::kSuccess) return code;
    code = readArchive(ziplayout::Depth::Records, true);
    // One part of a split archive is listed; it needs cleaning only when something in it
    // is selected, and then it cannot be cleaned.
    const bool split = code == zipcode::kSplitArchive
                       && ziplayout::readLayout(*m_source, &m_layout, ziplayout::Depth::Directory) == zipcode::kSuccess;
    if (code != zipcode::kSuccess && !split) return code;
    const std::vector<QString> names = memberNames();
    Selection selection = select(names, false);
    selectRepeats(names, &selection);
    if (selection.members.empty()) return zipcode::kNothingSelected;
    if (split) return zipcode::kSplitArchive;
    // A rewrite gives the archive a new file: its other names would keep the old one.
    if (m_before.st_nlink > 1) return zipcode::kHardLinks;
    code = checkWritable();
    if (code != zipcode::kSuccess) return code;

    std::vector<bool> keep(m_layout.members.size(), true);
    for (const size_t index : selection.members) keep[index] = false;
    return rewrite(m_layout, keep);
}

// The one place an archive is replaced, in two steps. rewrite writes the new archive beside
// the old one under a hidden temporary name, starts its write-out and gives it the old
// one's owner, mode, attributes and times; the archive stays open and locked. commit, once
// the new archive is flushed to disk (by flush alone, or with a group of others), renames it
// over the old one if the old one is found unchanged; the folder is flushed after that so
// the rename survives a power cut, before the rewrite is reported done. The archive is
// always either the old or the new one; on failure, abort or a change by someone else the
// temporary file goes. A Delete on this thread does all of it at once.
short Operation::rewrite(const ziplayout::Layout& layout, const std::vector<bool>& keep)
{
    FdClose file;
    file.fd = m_folder->createTemporary(&m_temporaryName);
    if (file.fd < 0) return writeErrorCode(errno);
    const int fd = file.fd;
    // The file is closed once written (its close may report what the writing could not);
    // the lock stays with a second descriptor until the commit, so that another copy of
    // the program removing leftovers passes over it however long its group waits.
    m_temporaryLock.fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (m_temporaryLock.fd < 0) return commit(writeErrorCode(errno));
    FdSink sink(fd);
    short code = ziplayout::writeKept(*m_source, layout, keep, sink, [this](quint64 done, quint64 total) {
        if (total > 0) status(m_archivePath, short(std::min<quint64>(99, done * 100 / total)));
        return !abortRequested();
    });
    if (code == zipcode::kWriteFailed && sink.error() != 0) code = writeErrorCode(sink.error());
    if (m_deferCommit) {
        // The write-out starts now, beside the writing of the next archives; the group's
        // flush then waits for little more than what is already on its way.
        if (code == zipcode::kSuccess && ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE) != 0 && errno != ENOSYS
            && errno != EINVAL)
            code = writeErrorCode(errno);
    } else if (code == zipcode::kSuccess && ::fdatasync(fd) != 0) {
        code = writeErrorCode(errno);
    }
    if (code == zipcode::kSuccess) code = giveAttributes(fd);
    struct stat written {};
    if (code == zipcode::kSuccess && ::fstat(fd, &written) != 0) code = zipcode::kWriteFailed;
    file.fd = -1;
    if (::close(fd) != 0 && code == zipcode::kSuccess) code = writeErrorCode(errno);
    if (code == zipcode::kSuccess && abortRequested()) code = zipcode::kAborted;
    m_written = true;
    if (code != zipcode::kSuccess) return commit(code);
    m_writtenSize = quint64(written.st_size);
    // What was read goes; the lock and the old archive's identity stay for the commit.
    m_layout = {};
    m_source.reset();
    m_listed.reset();
    m_view.source = nullptr;
    if (m_deferCommit) return zipcode::kSuccess;
    code = commit(zipcode::kSuccess);
    if (code == zipcode::kSuccess) m_folder->sync();
    return code;
}

short Operation::flush()
{
    if (m_temporaryLock.fd < 0) return zipcode::kWriteFailed;
    return ::fdatasync(m_temporaryLock.fd) == 0 ? zipcode::kSuccess : writeErrorCode(errno);
}

short Operation::commit(short flushed)
{
    short code = flushed;
    m_written = false;
    if (code == zipcode::kSuccess) {
        files::pauseAt(files::PausePoint::BeforeCommit, m_name);
        // Written to, replaced, moved or deleted by someone else since it was read: their
        // version stands.
        struct stat now {};
        if (::fstat(m_file.fd, &now) != 0 || !files::FileIdentity::of(m_before).matches(now)
            || now.st_ctim.tv_sec != m_before.st_ctim.tv_sec || now.st_ctim.tv_nsec != m_before.st_ctim.tv_nsec
            || !m_folder->stillNames(m_name, m_file.fd))
            code = zipcode::kChangedDuringCleaning;
    }
    if (code == zipcode::kSuccess && !m_folder->rename(m_temporaryName, m_name)) code = zipcode::kWriteFailed;
    if (code != zipcode::kSuccess) m_folder->remove(m_temporaryName);
    m_temporaryName.clear();
    if (m_temporaryLock.fd >= 0) ::close(std::exchange(m_temporaryLock.fd, -1));
    closeArchive();
    if (code != zipcode::kSuccess) return code;
    m_renamed = true;
    status(m_archivePath, kComplete);
    return zipcode::kSuccess;
}

// The old archive's owner (where this process may give it), mode, extended attributes and
// times, on the new one before it takes the old one's place. A set-user or set-group bit
// stays only where that owner or group did: on a file now owned by this user it would
// grant this user's rights.
short Operation::giveAttributes(int fd) const
{
    if (::fchown(fd, m_before.st_uid, m_before.st_gid) != 0) (void)::fchown(fd, uid_t(-1), m_before.st_gid);
    struct stat now {};
    if (::fstat(fd, &now) != 0) return zipcode::kWriteFailed;
    mode_t mode = m_before.st_mode & 07777;
    if (now.st_uid != m_before.st_uid) mode &= ~mode_t(S_ISUID);
    if (now.st_gid != m_before.st_gid) mode &= ~mode_t(S_ISGID);
    if (::fchmod(fd, mode) != 0) return zipcode::kWriteFailed;
    if (!copyExtendedAttributes(m_file.fd, fd)) return zipcode::kWriteFailed;
    const struct timespec times[2] = {m_before.st_atim, m_before.st_mtim};
    (void)::futimens(fd, times);
    return zipcode::kSuccess;
}

// Writes one member to target through a temporary file, so a copy that fails its check
// or is aborted never appears.
short Operation::extractMember(zip_t* archive, zip_uint64_t index, const QString& name, const QString& target,
                               std::vector<char>& buffer, qint64* done, qint64 total)
{
    ZipFilePtr member(zip_fopen_index(archive, index, 0));
    if (!member) return errorCode(zip_get_error(archive), memberErrorCode);
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly)) return zipcode::kWriteFailed;
    // libzip checks the CRC only when a read returns 0 at the end, so read until then.
    for (;;) {
        const zip_int64_t got = zip_fread(member.get(), buffer.data(), zip_uint64_t(buffer.size()));
        if (got < 0) return errorCode(zip_file_get_error(member.get()), memberErrorCode);
        if (got == 0) break;
        if (out.write(buffer.data(), qint64(got)) != qint64(got)) return zipcode::kWriteFailed;
        *done += got;
        if (total > 0) status(name, short(std::min<qint64>(99, *done * 100 / total)), *done);
        if (abortRequested()) return zipcode::kAborted;
    }
    if (!out.commit()) return zipcode::kWriteFailed;
    return zipcode::kSuccess;
}

short Operation::extract()
{
    short code = resolveArchive();
    if (code != zipcode::kSuccess) return code;
    code = readArchive(ziplayout::Depth::Directory, false);
    if (code != zipcode::kSuccess) return code;
    const std::vector<QString> names = memberNames();
    const Selection selection = select(names, true);
    if (selection.members.empty()) return zipcode::kNothingSelected;
    ZipPtr archive;
    code = openLibzip(&archive);
    if (code != zipcode::kSuccess) return code;
    if (m_extractFolder.isEmpty() || !QDir().mkpath(m_extractFolder)) return zipcode::kWriteFailed;
    const QString folder = QDir(m_extractFolder).absolutePath();

    qint64 total = 0;
    for (const size_t index : selection.members)
        total += qint64(std::min<quint64>(m_layout.members[index].size, quint64(1) << 62));
    std::vector<char> buffer(static_cast<size_t>(kCopyChunk));
    QHash<QString, bool> written;
    qint64 done = 0;
    for (const size_t index : selection.members) {
        if (abortRequested()) return zipcode::kAborted;
        const QString bare = selection.spelledName.isEmpty() ? files::bareName(names[index]) : selection.spelledName;
        // Of members sharing a bare name (a doubled "file_id.diz") the first one is the copy.
        if (written.contains(bare)) continue;
        code = extractMember(archive.get(), zip_uint64_t(index), names[index], folder + QLatin1Char('/') + bare, buffer,
                             &done, total);
        if (code != zipcode::kSuccess) return code;
        written.insert(bare, true);
    }
    status(QString(), kComplete, done);
    return zipcode::kSuccess;
}

// Refuses a call made from inside a Listing or Status handler of a running call.
class BusyGuard {
public:
    explicit BusyGuard(bool& busy) : m_busy(busy), m_entered(!busy) { m_busy = true; }
    ~BusyGuard()
    {
        if (m_entered) m_busy = false;
    }
    BusyGuard(const BusyGuard&) = delete;
    BusyGuard& operator=(const BusyGuard&) = delete;
    bool entered() const { return m_entered; }

private:
    bool& m_busy;
    bool m_entered;
};

} // namespace


// ---- Listings read ahead ----

struct XceedZip::Prefetch {
    struct Entry {
        enum class State { Queued, Running, Ready, Claimed };
        State state = State::Queued;
        ListedArchive listing;
        std::shared_ptr<const void> workDone; // what the read-ahead work gave for its names
    };
    int tasks = 0; // started on the engine and not ended yet
    std::mutex lock;
    std::condition_variable ready;
    QHash<QString, std::shared_ptr<Entry>> entries; // by archive path, used on this object's thread only
};

void XceedZip::prefetchListings(const QStringList& archivePaths, int perTask)
{
    useEngine();
    if (!m_prefetch) m_prefetch = std::make_unique<Prefetch>();
    Prefetch& pf = *m_prefetch;
    using Batch = std::vector<std::pair<std::shared_ptr<Prefetch::Entry>, std::shared_ptr<Operation>>>;
    Batch fresh;
    for (const QString& path : archivePaths) {
        if (path.isEmpty() || pf.entries.contains(path)) continue;
        auto entry = std::make_shared<Prefetch::Entry>();
        pf.entries.insert(path, entry);
        fresh.emplace_back(entry, std::make_shared<Operation>(*this, true, &path));
    }
    if (fresh.empty()) return;
    // A worker woken for each archive would cost the caller more than the reading saves
    // it: a task reads several, and the new archives are dealt out to the tasks in turn,
    // so that the first few are read side by side.
    const size_t per = size_t(std::max(perTask, 1));
    std::vector<Batch> batches((fresh.size() + per - 1) / per);
    for (size_t i = 0; i < fresh.size(); ++i) batches[i % batches.size()].push_back(std::move(fresh[i]));
    {
        const std::lock_guard<std::mutex> guard(pf.lock);
        pf.tasks += int(batches.size());
    }
    for (Batch& batch : batches) {
        m_engine->readAhead([batch = std::move(batch), work = m_readAheadWork, &pf] {
            for (const auto& [entry, operation] : batch) {
                {
                    const std::lock_guard<std::mutex> guard(pf.lock);
                    if (entry->state != Prefetch::Entry::State::Queued) continue;
                    entry->state = Prefetch::Entry::State::Running;
                }
                ListedArchive listing;
                listing.code = operation->readListing(&listing);
                std::shared_ptr<const void> workDone;
                if (work && listing.code == zipcode::kSuccess) {
                    std::vector<QString> names;
                    names.reserve(listing.members.size());
                    for (const ListedMember& m : listing.members) names.push_back(m.name);
                    workDone = work(names);
                }
                {
                    const std::lock_guard<std::mutex> guard(pf.lock);
                    entry->listing = std::move(listing);
                    entry->workDone = std::move(workDone);
                    entry->state = Prefetch::Entry::State::Ready;
                }
                pf.ready.notify_all();
            }
            {
                const std::lock_guard<std::mutex> guard(pf.lock);
                --pf.tasks;
            }
            pf.ready.notify_all();
        });
    }
}

void XceedZip::dropPrefetched()
{
    if (!m_prefetch) return;
    const std::lock_guard<std::mutex> guard(m_prefetch->lock);
    for (const auto& entry : std::as_const(m_prefetch->entries))
        if (entry->state == Prefetch::Entry::State::Queued) entry->state = Prefetch::Entry::State::Claimed;
    m_prefetch->entries.clear();
    m_lastListing.reset();
    m_lastWorkDone.reset();
}

short XceedZip::List()
{
    BusyGuard guard(m_busy);
    if (!guard.entered()) return zipcode::kBusy;
    Operation operation(*this);
    m_lastListing.reset();
    m_lastWorkDone.reset();
    if (m_prefetch) {
        const std::shared_ptr<Prefetch::Entry> entry = m_prefetch->entries.take(archivePath);
        if (entry) {
            std::unique_lock<std::mutex> lock(m_prefetch->lock);
            if (entry->state == Prefetch::Entry::State::Queued) entry->state = Prefetch::Entry::State::Claimed;
            m_prefetch->ready.wait(lock, [&entry] { return entry->state != Prefetch::Entry::State::Running; });
            lock.unlock();
            // Replayed only while the archive is still the file that was read.
            if (entry->state == Prefetch::Entry::State::Ready && operation.isSameFile(entry->listing.identity)) {
                // A Delete of this archive next starts from what was read.
                m_lastListing = std::shared_ptr<const ListedArchive>(entry, &entry->listing);
                m_lastListingPath = archivePath;
                m_lastWorkDone = entry->workDone;
                const short code = operation.list(&entry->listing);
                noteDamagedFile(archivePath, code, files::FileIdentity::of(entry->listing.identity));
                return code;
            }
        }
    }
    const short code = operation.list();
    noteDamagedFile(archivePath, code, operation.identity());
    return code;
}

void XceedZip::noteDamagedFile(const QString& path, short code, const files::FileIdentity& identity)
{
    const std::lock_guard<std::mutex> guard(m_damagedLock);
    if (zipcode::isDamaged(code) && identity.known) m_damaged.insert(path, identity);
    else m_damaged.remove(path);
}

files::FileIdentity XceedZip::takeDamagedFile(const QString& path)
{
    const std::lock_guard<std::mutex> guard(m_damagedLock);
    return m_damaged.take(path);
}

short XceedZip::Delete()
{
    BusyGuard guard(m_busy);
    if (!guard.entered()) return zipcode::kBusy;
    Operation operation(*this);
    const short code = operation.remove();
    noteDamagedFile(archivePath, code, operation.identity());
    keepOnce.clear();
    return code;
}

// ---- Deletes on worker threads ----

// A background Delete as the engine carries it (components/engine.h): the rewrite of one
// archive, its commit deferred to the engine's group.
namespace {
class BackgroundRewrite : public engine::Rewrite {
public:
    BackgroundRewrite(std::unique_ptr<Operation> operation, const QString& path)
        : m_operation(std::move(operation)), m_path(path)
    {
    }
    short write() override { return m_operation->remove(); }
    bool waitsForCommit() const override { return m_operation->isWritten(); }
    void letGo() override { m_operation->closeArchive(); }
    quint64 writtenSize() const override { return m_operation->writtenSize(); }
    int folderFd() const override { return m_operation->folder().fd(); }
    short flushAlone() override { return m_operation->flush(); }
    short commit(short flushed) override { return m_operation->commit(flushed); }
    std::shared_ptr<const files::FolderHandle> renamedIn() const override { return m_operation->renamedIn(); }
    const QString& path() const { return m_path; }
    files::FileIdentity identity() const { return m_operation->identity(); }

private:
    std::unique_ptr<Operation> m_operation;
    QString m_path;
};

QByteArray realTarget(const QString& path)
{
    const QByteArray given = files::encodeName(path);
    const QByteArray real = files::realPath(given);
    return real.isEmpty() ? given : real;
}
} // namespace

XceedZip::XceedZip(QObject* parent) : QObject(parent) {}

XceedZip::~XceedZip()
{
    // Rewrites under way finish first: their results are dropped, their files are whole.
    if (m_owner) {
        for (;;) {
            while (m_engine->takeFinished(*m_owner)) {
            }
            if (!m_engine->waitForResult(*m_owner)) break;
        }
    }
    dropPrefetched();
    if (m_prefetch) {
        std::unique_lock<std::mutex> lock(m_prefetch->lock);
        m_prefetch->ready.wait(lock, [this] { return m_prefetch->tasks == 0; });
    }
}

void XceedZip::useEngine()
{
    if (!m_engine) m_engine = engine::Engine::instance();
}

void XceedZip::DeleteInBackground(std::function<void(short)> done)
{
    useEngine();
    if (!m_owner) {
        m_owner = std::make_unique<engine::Owner>();
        m_owner->wake = [this] {
            if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(thread())) dispatcher->wakeUp();
        };
        m_owner->noted = [this](const engine::Rewrite& rewrite, short code) {
            const auto& background = static_cast<const BackgroundRewrite&>(rewrite);
            noteDamagedFile(background.path(), code, background.identity());
        };
    }
    const QByteArray target = realTarget(archivePath);
    const QByteArray folderKey = target.left(std::max<qsizetype>(target.lastIndexOf('/'), 0));
    // The queue is bounded, and an archive is never rewritten by two calls at once.
    for (;;) {
        collectFinished();
        if (m_engine->admit(*m_owner, target)) break;
    }
    auto operation = std::make_unique<Operation>(*this, true);
    operation->deferCommit();
    if (m_lastListing && m_lastListingPath == archivePath) operation->useListing(m_lastListing);
    m_lastListing.reset();
    keepOnce.clear();
    m_engine->enqueue(*m_owner, std::make_unique<BackgroundRewrite>(std::move(operation), archivePath), target,
                      folderKey, target, std::move(done));
}

void XceedZip::waitForBackground()
{
    if (!m_owner) return;
    for (;;) {
        collectFinished();
        if (!m_engine->waitForResult(*m_owner)) return;
    }
}

int XceedZip::backgroundCount() const { return m_owner ? m_engine->pending(*m_owner) : 0; }

void XceedZip::collectFinished()
{
    if (!m_owner) return;
    while (std::optional<engine::Done> next = m_engine->takeFinished(*m_owner))
        if (next->first) next->first(next->second);
}

// Mode 0 is the only mode: each selected member goes directly into extractFolder.
short XceedZip::Extract(short)
{
    BusyGuard guard(m_busy);
    if (!guard.entered()) return zipcode::kBusy;
    return Operation(*this).extract();
}
