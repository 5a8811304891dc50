// The rewrite operation: listing from the central directory as our own layout reader
// reads it, deletion by one rewrite through a temporary file from that same reading, and
// extraction under bare member names on libzip, checked against that reading.
#include "components/operation.h"

#include <QDateTime>
#include <QDir>
#include <QHash>
#include <QSaveFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <limits>
#include <memory>
#include <vector>

#include <zip.h>

#include "components/cp437.h"
#include "components/files.h"
#include "components/metadata.h"
#include "components/verify.h"
#include "components/wildcard.h"

namespace {

using libzipglue::errorCode;
using libzipglue::memberErrorCode;
using libzipglue::openSource;
using libzipglue::ZipFilePtr;
using metadata::copyExtendedAttributes;

constexpr QChar kItemSeparator = u'\r';
constexpr short kComplete = 100;
constexpr qsizetype kCopyChunk = 64 * 1024;
constexpr quint64 kWholeListingLimit = 256 * 1024;
constexpr int kDosAttrMask = 0xFF;
constexpr int kDosDirectory = 0x10;

// A bare name that can be a file inside the extract folder and nowhere else.
bool isPlainFileName(const QString& bare)
{
    return !bare.isEmpty() && bare != QLatin1String(".") && bare != QLatin1String("..");
}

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
            m_written += quint64(n);
        }
        return true;
    }
    // The errno of the write that failed, 0 while none did.
    int error() const { return m_error; }
    quint64 written() const { return m_written; }

private:
    int m_fd;
    int m_error = 0;
    quint64 m_written = 0;
};

// A write that failed for want of room, which a rewrite alone may yet find.
short writeErrorCode(int error)
{
    if (zipcode::isOutOfFiles(error)) return zipcode::kTooManyOpenFiles;
    return (error == ENOSPC || error == EDQUOT) ? zipcode::kNoSpace : zipcode::kWriteFailed;
}

// Why an archive could not be opened. Reached through the folder of a run, whose listing
// found a regular file there, a link or anything else in its place was put there since.
short openErrorCode(int error, bool throughFolder)
{
    if (error == ENOENT || error == ENOTDIR) return zipcode::kArchiveMissing;
    if (zipcode::isOutOfFiles(error)) return zipcode::kTooManyOpenFiles;
    if (throughFolder && (error == ELOOP || error == EINVAL)) return zipcode::kChangedDuringCleaning;
    return zipcode::kArchiveUnreadable;
}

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
    // Code page 437 draws a control byte as a picture: a line that shows the name must still
    // say which byte it is. The decoded name has one character per byte up to a NUL.
    if (std::any_of(m.rawName.cbegin(), m.rawName.cend(), [](char c) { return uchar(c) < 0x20 || uchar(c) == 0x7F; })
        && !ziplayout::isUtf8ForZip(m.rawName)
        && unicodeText(extraField(c + 46 + m.rawName.size(), get16(c + 30), kUnicodePathId), m.rawName).isEmpty()) {
        out.shownName = out.name;
        for (qsizetype k = 0; k < out.shownName.size() && k < m.rawName.size(); ++k) {
            const auto byte = uchar(m.rawName.at(k));
            if (byte < 0x20 || byte == 0x7F) out.shownName[k] = QChar(char16_t(byte));
        }
    }
    out.size = qint64(std::min<quint64>(m.size, quint64(std::numeric_limits<qint64>::max())));
    out.packed = qint64(std::min<quint64>(m.packedSize, quint64(std::numeric_limits<qint64>::max())));
    out.attr = int(get32(c + 38)) & kDosAttrMask;
    if (out.name.endsWith(QLatin1Char('/'))) out.attr |= kDosDirectory;
    out.dosDate = get16(c + 14);
    out.dosTime = get16(c + 12);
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

namespace zipop {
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
            return openErrorCode(errno, true);
        return S_ISREG(m_before.st_mode) ? zipcode::kSuccess : zipcode::kChangedDuringCleaning;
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
    // What the open's own fstat said (the locked open's after its lock).
    struct stat st {};
    const int held = forRewrite && m_listed && m_listed->held ? m_listed->held->take() : -1;
    m_readListedFile = false;
    if (held >= 0) {
        // Held locked since its listing read it: still that file, unless someone changed it
        // between the reading and the lock, which the commit's check finds.
        files::pauseAt(files::PausePoint::BeforeArchiveOpen, m_name);
        m_file.fd = fd = held;
        st = m_listed->identity;
        m_readListedFile = true;
    } else if (forRewrite) {
        const short code = openLocked(&fd, &st);
        if (code != zipcode::kSuccess) return code;
        m_file.fd = fd;
    } else if (m_folder) {
        // Not held up by a pipe or a device of the archive's name; a listing's reads are
        // left non-blocking, as those of an archive opened by its path are.
        fd = m_folder->openArchive(m_name, &st, false);
        if (fd < 0) return openErrorCode(errno, true);
        m_file.fd = fd;
    } else {
        fd = ::open(m_target.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) return openErrorCode(errno, false);
        m_file.fd = fd;
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return zipcode::kArchiveUnreadable;
    }
    m_before = st;
    if (forRewrite && listedIsThisFile(st)) {
        m_source = m_listed->bytes;
        m_readListedFile = true;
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
    if (m_folder && !m_archivePath.isEmpty()) {
        // The locked open that follows finds out what the name holds, as a look now would.
        const QByteArray given = files::encodeName(m_archivePath);
        m_name = given.mid(given.lastIndexOf('/') + 1);
        m_target = m_folder->pathOf(m_name);
        return zipcode::kSuccess;
    }
    const short code = resolveArchive();
    if (code != zipcode::kSuccess || m_folder) return code;
    m_folder = files::FolderHandle::openContaining(m_target, &m_name);
    if (!m_folder) return openErrorCode(errno, false);
    return zipcode::kSuccess;
}

// Opens the archive once, without following a link, and takes its lock: one archive, one
// writer, whichever copy of the program or user it is. A writer that replaced the file
// while this one waited for the lock leaves the new file to be opened in its place.
short Operation::openLocked(int* fd, struct stat* locked)
{
    constexpr int kReopenings = 3;
    for (int attempt = 0; attempt < kReopenings; ++attempt) {
        files::pauseAt(files::PausePoint::BeforeArchiveOpen, m_name);
        struct stat st {};
        const int opened = m_folder->openArchive(m_name, &st);
        if (opened < 0) return openErrorCode(errno, true);
        if (!files::lockExclusive(opened, files::kArchiveLockWaitMs)) {
            ::close(opened);
            return zipcode::kArchiveBusy;
        }
        // What the file holds once locked (a writer that held the lock may have written).
        if (::fstat(opened, locked) == 0 && m_folder->stillNames(m_name, *locked)) {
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
    short code = zipcode::kSuccess;
    if (m_folder) {
        // The open, without following a link, and its fstat find out what the name holds,
        // as a look before it would.
        const QByteArray given = files::encodeName(m_archivePath);
        m_name = given.mid(given.lastIndexOf('/') + 1);
        m_target = m_folder->pathOf(m_name);
    } else if (m_archivePath.isEmpty()) {
        code = zipcode::kArchiveMissing;
    } else {
        // Only read: the open follows a link to the archive as the path names it, and its
        // fstat says what it is, as a look before it would.
        m_target = files::encodeName(m_archivePath);
    }
    if (code != zipcode::kSuccess) return code;
    code = readArchive(ziplayout::Depth::Directory, false);
    out->identity = m_before;
    if (m_source && m_source->bytes()) out->bytes = m_source;
    if (code != zipcode::kSuccess) return code;
    out->members.reserve(m_layout.members.size());
    for (const ziplayout::Member& m : m_layout.members) out->members.push_back(describe(m_layout, m));
    if (!m_verify) return zipcode::kSuccess;
    verify::Outcome checked = verify::verifyMembers(*m_source, m_layout);
    out->notVerified = std::move(checked.notVerified);
    return checked.code;
}

void Operation::holdArchive(ListedArchive* out)
{
    if (m_file.fd < 0 || out->code != zipcode::kSuccess) return;
    auto held = std::make_shared<HeldArchive>();
    const int fd = std::exchange(m_file.fd, -1);
    // Not waited for: a holder is another copy of the program at work on it, whose
    // result the run takes at the folder's end.
    if (files::lockExclusive(fd, 0)) {
        held->fd = fd;
    } else {
        held->elsewhere = true;
        ::close(fd);
    }
    out->held = std::move(held);
}

short Operation::list(const ListedArchive* prefetched, QStringList* notVerified, XceedZip::ListedNames* quietly)
{
    ListedArchive read;
    const ListedArchive& listing = prefetched ? *prefetched : read;
    const short code = prefetched ? prefetched->code : readListing(&read);
    if (notVerified) *notVerified = listing.notVerified;
    const auto count = qint64(listing.members.size());
    if (quietly) {
        quietly->names.reserve(count);
        for (qint64 i = 0; i < count; ++i) {
            const ListedMember& m = listing.members[size_t(i)];
            if (!m.shownName.isEmpty()) quietly->shownAs.insert(int(i), m.shownName);
            quietly->names.append(m.name);
        }
        if (code != zipcode::kSuccess) return code;
        status(QString(), kComplete);
        return zipcode::kSuccess;
    }
    for (qint64 i = 0; i < count; ++i) {
        if (abortRequested()) return zipcode::kAborted;
        const ListedMember& m = listing.members[size_t(i)];
        // In UTC: a local time would look up the time zone once per member.
        const QDateTime time = QDateTime::fromSecsSinceEpoch(dosToTime(m.dosDate, m.dosTime), Qt::UTC);
        const auto completion = short((i + 1) * 100 / count);
        emit m_zip.Listing(m.name, m.size, m.packed, m.size, m.attr, time, m.crc, m.ratio, completion, m.method,
                           m.encrypted, m.commentLength, m.comment);
        if (!m.shownName.isEmpty()) emit m_zip.ListingShownAs(m.shownName);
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
    Selection selection;
    if (m_listedSelection && m_readListedFile && m_layout.members.size() == m_listed->members.size()
        && std::all_of(m_listedSelection->begin(), m_listedSelection->end(),
                       [this](size_t i) { return i < m_layout.members.size(); })) {
        // Chosen where the archive was listed, from this very file.
        selection.members = *m_listedSelection;
    } else {
        const std::vector<QString> names = memberNames();
        selection = select(names, false);
        selectRepeats(names, &selection);
    }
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
    // Made with the archive's own permissions (as far as the user's mask lets them), which
    // it then needs no change to; the set-id bits are given by giveAttributes alone.
    const int fd = m_folder->createTemporary(&m_temporaryName, &m_made, m_before.st_mode & 0777);
    if (fd < 0) return writeErrorCode(errno);
    // Kept open, and its lock with it, until the commit, so that another copy of the
    // program removing leftovers passes over it however long its group waits. What the
    // writing could not report the flush before the rename does (fdatasync, or the group's
    // syncfs, each checked).
    m_temporaryLock.fd = fd;
    FdSink sink(fd);
    short code = ziplayout::writeKept(*m_source, layout, keep, sink, [this](quint64 done, quint64 total) {
        if (total > 0) status(m_archivePath, short(std::min<quint64>(99, done * 100 / total)));
        return !abortRequested();
    });
    if (code == zipcode::kWriteFailed && sink.error() != 0) code = writeErrorCode(sink.error());
    if (m_deferCommit) {
        // The group's one flush writes it out. Started here, the write-out kept the writers
        // waiting in the disk's queue (its write-back throttle), where the next archives
        // could have been written meanwhile.
    } else if (code == zipcode::kSuccess && ::fdatasync(fd) != 0) {
        code = writeErrorCode(errno);
    }
    if (code == zipcode::kSuccess) code = giveAttributes(fd);
    if (code == zipcode::kSuccess && abortRequested()) code = zipcode::kAborted;
    m_written = true;
    if (code != zipcode::kSuccess) return commit(code);
    m_writtenSize = sink.written();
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
            || !m_folder->stillNames(m_name, now))
            code = zipcode::kChangedDuringCleaning;
    }
    if (code == zipcode::kSuccess && !m_folder->rename(m_temporaryName, m_name)) code = zipcode::kWriteFailed;
    if (code != zipcode::kSuccess) m_folder->remove(m_temporaryName);
    m_temporaryName.clear();
    if (m_temporaryLock.fd >= 0) ::close(std::exchange(m_temporaryLock.fd, -1));
    if (code == zipcode::kSuccess && m_keepReplaced) m_replaced = std::exchange(m_file.fd, -1);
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
    struct stat now {};
    const bool made = m_made.st_ino != 0;
    if (made && m_made.st_uid == m_before.st_uid && m_made.st_gid == m_before.st_gid) {
        // Made with that owner and group already.
        now.st_uid = m_before.st_uid;
        now.st_gid = m_before.st_gid;
    } else if (::fchown(fd, m_before.st_uid, m_before.st_gid) == 0) {
        // Given both: nothing to look up.
        now.st_uid = m_before.st_uid;
        now.st_gid = m_before.st_gid;
    } else {
        (void)::fchown(fd, uid_t(-1), m_before.st_gid);
        if (::fstat(fd, &now) != 0) return zipcode::kWriteFailed;
    }
    mode_t mode = m_before.st_mode & 07777;
    if (now.st_uid != m_before.st_uid) mode &= ~mode_t(S_ISUID);
    if (now.st_gid != m_before.st_gid) mode &= ~mode_t(S_ISGID);
    // Owner and group as made: the mode too is as made.
    const bool asMade = made && now.st_uid == m_made.st_uid && now.st_gid == m_made.st_gid;
    if (!(asMade && (m_made.st_mode & 07777) == mode) && ::fchmod(fd, mode) != 0) return zipcode::kWriteFailed;
    if (!copyExtendedAttributes(m_file.fd, fd)) return zipcode::kWriteFailed;
    const struct timespec times[2] = {m_before.st_atim, m_before.st_mtim};
    (void)::futimens(fd, times);
    return zipcode::kSuccess;
}

// Writes one member to target through a temporary file, so a copy that fails its check,
// is aborted or grows too large never appears.
short Operation::extractMember(zip_t* archive, zip_uint64_t index, const QString& name, const QString& target,
                               std::vector<char>& buffer, qint64* done, qint64 total, qint64 largest)
{
    ZipFilePtr member(zip_fopen_index(archive, index, 0));
    if (!member) return errorCode(zip_get_error(archive), memberErrorCode);
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly)) return zipcode::kWriteFailed;
    // libzip hands over whatever the data inflates to, past the size the directory
    // declares and even with a CRC that fits the longer data: the declared size (and the
    // caller's bound) is where the copy stops, and a member that goes on is damaged.
    const quint64 declared = m_layout.members[index].size;
    quint64 written = 0;
    // libzip checks the CRC only when a read returns 0 at the end, so read until then.
    for (;;) {
        const zip_int64_t got = zip_fread(member.get(), buffer.data(), zip_uint64_t(buffer.size()));
        if (got < 0) return errorCode(zip_file_get_error(member.get()), memberErrorCode);
        if (got == 0) break;
        written += quint64(got);
        if (written > declared) return zipcode::kBadData;
        if (largest >= 0 && written > quint64(largest)) return zipcode::kTooLarge;
        if (out.write(buffer.data(), qint64(got)) != qint64(got)) return zipcode::kWriteFailed;
        *done += got;
        if (total > 0) status(name, short(std::min<qint64>(99, *done * 100 / total)), *done);
        if (abortRequested()) return zipcode::kAborted;
    }
    if (!out.commit()) return zipcode::kWriteFailed;
    return zipcode::kSuccess;
}

short Operation::extract(qint64 largest)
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
                             &done, total, largest);
        if (code != zipcode::kSuccess) return code;
        written.insert(bare, true);
    }
    status(QString(), kComplete, done);
    return zipcode::kSuccess;
}

} // namespace zipop
