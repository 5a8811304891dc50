// The zip archive component on libzip: listing from the central directory, deletion and
// addition by one rewrite through a temporary file, extraction under bare member names.
#include "components/xceedzip.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <vector>

#include <zip.h>

#include "components/files.h"
#include "components/resultcodes.h"
#include "components/wildcard.h"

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
constexpr double kProgressStep = 0.01;
// Archives up to this size are rewritten in memory and written out in one go: no seek
// per member, and no failed attempt at a cloned copy before every rewrite.
constexpr qint64 kInMemoryLimit = 32 * 1024 * 1024;

struct SourceFree {
    void operator()(zip_source_t* source) const noexcept { zip_source_free(source); }
};
using SourcePtr = std::unique_ptr<zip_source_t, SourceFree>;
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

// The member's name without any folder part; both separators count, since archives made
// on the original desktop use "\".
QString bareName(const QString& name)
{
    const qsizetype cut = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    return cut < 0 ? name : name.mid(cut + 1);
}

// A bare name that can be a file inside the extract folder and nowhere else.
bool isPlainFileName(const QString& bare)
{
    return !bare.isEmpty() && bare != QLatin1String(".") && bare != QLatin1String("..");
}

struct Selection {
    std::vector<zip_uint64_t> members; // archive order
    QString spelledName;               // set when fileSpec is one item naming members literally
};

// One call of the component: a snapshot of the settings, the archive's real path and
// state, and the progress and abort bookkeeping.
class Operation {
public:
    explicit Operation(XceedZip& zip)
        : m_zip(zip),
          m_archivePath(zip.archivePath),
          m_fileSpec(zip.fileSpec),
          m_extractFolder(zip.extractFolder),
          m_abortArmed(!zip.abortFlag)
    {
    }

    short list();
    short remove();
    short extract();
    short add();

private:
    // The flag stops a call only by turning true during it: a call that starts with the
    // flag already set (as it stays after an aborted run) runs until the flag is cleared
    // and set again.
    bool abortRequested()
    {
        if (!m_zip.abortFlag) {
            m_abortArmed = true;
            return false;
        }
        return m_abortArmed;
    }

    void status(const QString& name, short completion, qint64 processed = 0)
    {
        if (completion <= m_lastCompletion) return;
        m_lastCompletion = completion;
        emit m_zip.Status(name, 0, 0, processed, 0, QDateTime(), 0, 0, completion, 0, false, 0, QString());
    }

    static void onProgress(zip_t*, double fraction, void* self)
    {
        auto* op = static_cast<Operation*>(self);
        // libzip never reports the end itself; 100 is sent once the new archive is in place.
        op->status(op->m_archivePath, short(std::clamp(fraction * 100.0, 0.0, 99.0)));
    }

    static int onCancel(zip_t*, void* self) { return static_cast<Operation*>(self)->abortRequested() ? 1 : 0; }

    short resolveArchive();
    short openArchive(int flags, ZipPtr* archive);
    short checkRewritable() const;
    short checkWritable() const;
    static short checkHead(const QByteArray& head);
    Selection select(zip_t* archive, bool forExtract) const;
    short commit(ZipPtr archive);
    short removeInMemory();
    short replaceWith(const QByteArray& bytes);
    short writeEmptyArchive(zip_t* archive);
    void restoreAttributes() const;
    short extractMember(zip_t* archive, zip_uint64_t index, const QString& target, std::vector<char>& buffer,
                        qint64* done, qint64 total);

    XceedZip& m_zip;
    const QString m_archivePath;
    const QString m_fileSpec;
    const QString m_extractFolder;
    bool m_abortArmed;
    short m_lastCompletion = -1;
    QByteArray m_target; // the archive's real path, links resolved
    struct stat m_before {};
};

// A link to an archive is followed, so the rewrite replaces the file it points to and the
// link stays a link.
short Operation::resolveArchive()
{
    if (m_archivePath.isEmpty()) return zipcode::kArchiveMissing;
    const QByteArray given = files::encodeName(m_archivePath);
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

// Opens without ZIP_CHECKCONS: that check reads every local header and rejects doubled
// names, which are common and not damage. What a plain open rejects is damage for certain.
short Operation::openArchive(int flags, ZipPtr* archive)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_file_create(m_target.constData(), 0, -1, &error);
    zip_t* opened = source ? zip_open_from_source(source, flags, &error) : nullptr;
    if (!opened && source) zip_source_free(source);
    const short code = opened ? zipcode::kSuccess : errorCode(&error, structureErrorCode);
    zip_error_fini(&error);
    archive->reset(opened);
    return code;
}

// A rewrite starts at the first member and would drop anything before it, such as the
// program of a self-extracting archive; such archives are left alone. A leading split
// marker ("PK\7\8" or "PK00" before the first member) carries nothing and may go.
short Operation::checkRewritable() const
{
    const short code = checkWritable();
    if (code != zipcode::kSuccess) return code;
    QFile file;
    if (!files::openFile(file, files::decodeName(m_target), QIODevice::ReadOnly)) return zipcode::kArchiveUnreadable;
    return checkHead(file.read(8));
}

short Operation::checkWritable() const
{
    if (::access(m_target.constData(), W_OK) == 0) return zipcode::kSuccess;
    return errno == EROFS ? zipcode::kWriteFailed : zipcode::kArchiveReadOnly;
}

// head: the archive's first bytes.
short Operation::checkHead(const QByteArray& head)
{
    static const QByteArray kLocalHeader("PK\x03\x04", 4);
    static const QByteArray kEndRecord("PK\x05\x06", 4);
    static const QByteArray kSplitMarker("PK\x07\x08", 4);
    static const QByteArray kSingleSegmentMarker("PK00", 4);
    if (head.startsWith(kLocalHeader) || head.startsWith(kEndRecord)) return zipcode::kSuccess;
    if ((head.startsWith(kSplitMarker) || head.startsWith(kSingleSegmentMarker)) && head.mid(4) == kLocalHeader)
        return zipcode::kSuccess;
    return zipcode::kDataBeforeFirstMember;
}

// fileSpec holds items separated by CR. An item equal to a member's name (letter case
// aside) selects the members of that name and is not read as a pattern as well; any
// other item with wildcards selects by wildcardMatch of the lower-cased names.
Selection Operation::select(zip_t* archive, bool forExtract) const
{
    Selection selection;
    const QStringList items = m_fileSpec.split(kItemSeparator, Qt::SkipEmptyParts);
    if (items.isEmpty()) return selection;
    QHash<QString, bool> literalHit;
    for (const QString& item : items) literalHit.insert(item.toLower(), false);

    const zip_int64_t count = zip_get_num_entries(archive, 0);
    if (count <= 0) return selection;
    const auto entries = static_cast<size_t>(count);
    std::vector<QString> lowered(entries);
    std::vector<char> selected(entries, 0);
    std::vector<char> usable(entries, 1);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* raw = zip_get_name(archive, zip_uint64_t(i), ZIP_FL_ENC_GUESS);
        if (!raw) {
            usable[size_t(i)] = 0;
            continue;
        }
        const QString name = QString::fromUtf8(raw);
        if (forExtract && !isPlainFileName(bareName(name))) {
            usable[size_t(i)] = 0;
            continue;
        }
        lowered[size_t(i)] = name.toLower();
        const auto hit = literalHit.find(lowered[size_t(i)]);
        if (hit != literalHit.end()) {
            hit.value() = true;
            selected[size_t(i)] = 1;
        }
    }
    for (auto it = literalHit.cbegin(); it != literalHit.cend(); ++it) {
        if (it.value() || !hasWildcards(it.key())) continue;
        for (zip_int64_t i = 0; i < count; ++i) {
            if (!selected[size_t(i)] && usable[size_t(i)] && wildcardMatch(lowered[size_t(i)], it.key()))
                selected[size_t(i)] = 1;
        }
    }
    for (zip_int64_t i = 0; i < count; ++i) {
        if (selected[size_t(i)]) selection.members.push_back(zip_uint64_t(i));
    }
    if (items.size() == 1 && literalHit.value(items.first().toLower())) {
        const QString spelled = bareName(items.first());
        if (isPlainFileName(spelled)) selection.spelledName = spelled;
    }
    return selection;
}

// The archive's mode, owner (where the process may set it) and times, which libzip's
// temporary file does not carry over.
void Operation::restoreAttributes() const
{
    const char* path = m_target.constData();
    struct stat now {};
    if (::stat(path, &now) != 0) return;
    if (now.st_uid != m_before.st_uid || now.st_gid != m_before.st_gid) {
        if (::chown(path, m_before.st_uid, m_before.st_gid) != 0 && ::chown(path, uid_t(-1), m_before.st_gid) != 0) {
            // Not permitted: the archive stays owned by this user, as any new file would.
        }
    }
    if ((now.st_mode & 07777) != (m_before.st_mode & 07777)) ::chmod(path, m_before.st_mode & 07777);
    const struct timespec times[2] = {m_before.st_atim, m_before.st_mtim};
    ::utimensat(AT_FDCWD, path, times, 0);
}

// libzip writes the new archive beside the old one and renames it over it; on failure or
// abort it removes its temporary file and the old archive is untouched.
short Operation::commit(ZipPtr archive)
{
    zip_register_progress_callback_with_state(archive.get(), kProgressStep, &Operation::onProgress, nullptr, this);
    zip_register_cancel_callback_with_state(archive.get(), &Operation::onCancel, nullptr, this);
    if (zip_close(archive.get()) != 0) return errorCode(zip_get_error(archive.get()), structureErrorCode);
    (void)archive.release(); // closed: nothing left to discard
    restoreAttributes();
    status(m_archivePath, kComplete);
    return zipcode::kSuccess;
}

// libzip would delete an archive left without members; it stays as an empty archive:
// the end record alone, with the archive's comment.
short Operation::writeEmptyArchive(zip_t* archive)
{
    int commentLength = 0;
    const char* comment = zip_get_archive_comment(archive, &commentLength, ZIP_FL_ENC_RAW);
    QByteArray record("PK\x05\x06", 4);
    record.append(16, '\0');
    record.append(char(commentLength & 0xFF));
    record.append(char((commentLength >> 8) & 0xFF));
    if (comment && commentLength > 0) record.append(comment, commentLength);

    return replaceWith(record);
}

short Operation::list()
{
    short code = resolveArchive();
    if (code != zipcode::kSuccess) return code;
    ZipPtr archive;
    code = openArchive(ZIP_RDONLY, &archive);
    if (code != zipcode::kSuccess) return code;

    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        if (abortRequested()) return zipcode::kAborted;
        const auto index = zip_uint64_t(i);
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(archive.get(), index, ZIP_FL_ENC_GUESS, &st) != 0) return zipcode::kFailed;

        const QString name = QString::fromUtf8(st.name ? st.name : "");
        const auto size = qint64(st.size);
        const auto packed = qint64(st.comp_size);
        zip_uint8_t opsys = 0;
        zip_uint32_t external = 0;
        int attr = 0;
        if (zip_file_get_external_attributes(archive.get(), index, 0, &opsys, &external) == 0)
            attr = int(external) & kDosAttrMask;
        if (name.endsWith(QLatin1Char('/'))) attr |= kDosDirectory;
        // In UTC: a local time would look up the time zone once per member.
        const QDateTime time = QDateTime::fromSecsSinceEpoch(qint64(st.mtime), Qt::UTC);
        const short ratio = size > 0 ? short(std::clamp<qint64>(100 - packed * 100 / size, 0, 100)) : 0;
        zip_uint32_t rawCommentLength = 0;
        const char* rawComment = zip_file_get_comment(archive.get(), index, &rawCommentLength, ZIP_FL_ENC_RAW);
        QString comment;
        if (rawComment && rawCommentLength > 0) {
            zip_uint32_t length = 0;
            const char* decoded = zip_file_get_comment(archive.get(), index, &length, ZIP_FL_ENC_GUESS);
            if (decoded) comment = QString::fromUtf8(decoded, qsizetype(length));
        }
        const auto completion = short((i + 1) * 100 / count);
        const bool encrypted = st.encryption_method != ZIP_EM_NONE;
        emit m_zip.Listing(name, size, packed, size, attr, time, st.crc, ratio, completion, short(st.comp_method),
                           encrypted, short(rawCommentLength), comment);
        if (completion > m_lastCompletion) {
            m_lastCompletion = completion;
            emit m_zip.Status(name, size, packed, size, attr, time, st.crc, ratio, completion, short(st.comp_method),
                              encrypted, short(rawCommentLength), comment);
        }
    }
    status(QString(), kComplete);
    return zipcode::kSuccess;
}

short Operation::remove()
{
    short code = resolveArchive();
    if (code != zipcode::kSuccess) return code;
    if (m_before.st_size <= kInMemoryLimit) return removeInMemory();
    ZipPtr archive;
    code = openArchive(0, &archive);
    if (code != zipcode::kSuccess) return code;
    const Selection selection = select(archive.get(), false);
    if (selection.members.empty()) return zipcode::kNothingSelected;
    code = checkRewritable();
    if (code != zipcode::kSuccess) return code;

    if (zip_int64_t(selection.members.size()) == zip_get_num_entries(archive.get(), 0))
        return writeEmptyArchive(archive.get());
    for (const zip_uint64_t index : selection.members) {
        if (zip_delete(archive.get(), index) != 0) return zipcode::kFailed;
    }
    return commit(std::move(archive));
}

short Operation::removeInMemory()
{
    QFile file;
    if (!files::openFile(file, files::decodeName(m_target), QIODevice::ReadOnly)) return zipcode::kArchiveUnreadable;
    const QByteArray original = file.readAll();
    file.close();
    if (original.size() != qint64(m_before.st_size)) return zipcode::kArchiveUnreadable;

    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(original.constData(), zip_uint64_t(original.size()), 0, &error);
    zip_t* opened = source ? zip_open_from_source(source, 0, &error) : nullptr;
    if (!opened) {
        if (source) zip_source_free(source);
        const short code = source ? errorCode(&error, structureErrorCode) : zipcode::kFailed;
        zip_error_fini(&error);
        return code;
    }
    zip_error_fini(&error);
    ZipPtr archive(opened);
    // A reference of our own, so the rewritten archive can be read back after the close.
    zip_source_keep(source);
    const SourcePtr rewritten(source);

    const Selection selection = select(archive.get(), false);
    if (selection.members.empty()) return zipcode::kNothingSelected;
    // The bytes are in hand already: no second read of the file for its first bytes.
    short code = checkWritable();
    if (code == zipcode::kSuccess) code = checkHead(original.left(8));
    if (code != zipcode::kSuccess) return code;
    if (zip_int64_t(selection.members.size()) == zip_get_num_entries(archive.get(), 0))
        return writeEmptyArchive(archive.get());
    for (const zip_uint64_t index : selection.members) {
        if (zip_delete(archive.get(), index) != 0) return zipcode::kFailed;
    }
    zip_register_progress_callback_with_state(archive.get(), kProgressStep, &Operation::onProgress, nullptr, this);
    zip_register_cancel_callback_with_state(archive.get(), &Operation::onCancel, nullptr, this);
    if (zip_close(archive.get()) != 0) return errorCode(zip_get_error(archive.get()), structureErrorCode);
    (void)archive.release(); // closed: nothing left to discard

    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_source_stat(source, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) || zip_source_open(source) != 0)
        return zipcode::kFailed;
    QByteArray bytes(qsizetype(st.size), Qt::Uninitialized);
    const zip_int64_t got = zip_source_read(source, bytes.data(), st.size);
    zip_source_close(source);
    if (got != zip_int64_t(st.size)) return zipcode::kFailed;
    return replaceWith(bytes);
}

// Puts the new archive in place of the old one: written beside it under a temporary name
// and renamed over it, so the archive is always either the old or the new one.
short Operation::replaceWith(const QByteArray& bytes)
{
    QByteArray temporary = m_target + QByteArrayLiteral(".XXXXXX");
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) return zipcode::kWriteFailed;
    bool written = true;
    for (qsizetype done = 0; written && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        written = n > 0;
        if (written) done += n;
    }
    written = written && ::fchmod(fd, m_before.st_mode & 07777) == 0;
    written = ::close(fd) == 0 && written;
    if (!written || abortRequested()) {
        ::unlink(temporary.constData());
        return written ? zipcode::kAborted : zipcode::kWriteFailed;
    }
    if (::rename(temporary.constData(), m_target.constData()) != 0) {
        ::unlink(temporary.constData());
        return zipcode::kWriteFailed;
    }
    restoreAttributes();
    status(m_archivePath, kComplete);
    return zipcode::kSuccess;
}

// Writes one member to target through a temporary file, so a copy that fails its check
// or is aborted never appears.
short Operation::extractMember(zip_t* archive, zip_uint64_t index, const QString& target, std::vector<char>& buffer,
                               qint64* done, qint64 total)
{
    ZipFilePtr member(zip_fopen_index(archive, index, 0));
    if (!member) return errorCode(zip_get_error(archive), memberErrorCode);
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly)) return zipcode::kWriteFailed;
    const QString name = QString::fromUtf8(zip_get_name(archive, index, ZIP_FL_ENC_GUESS));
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
    ZipPtr archive;
    code = openArchive(ZIP_RDONLY, &archive);
    if (code != zipcode::kSuccess) return code;
    const Selection selection = select(archive.get(), true);
    if (selection.members.empty()) return zipcode::kNothingSelected;
    if (m_extractFolder.isEmpty() || !QDir().mkpath(m_extractFolder)) return zipcode::kWriteFailed;
    const QString folder = QDir(m_extractFolder).absolutePath();

    qint64 total = 0;
    for (const zip_uint64_t index : selection.members) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(archive.get(), index, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE)) total += qint64(st.size);
    }
    std::vector<char> buffer(static_cast<size_t>(kCopyChunk));
    QHash<QString, bool> written;
    qint64 done = 0;
    for (const zip_uint64_t index : selection.members) {
        if (abortRequested()) return zipcode::kAborted;
        const QString bare = selection.spelledName.isEmpty()
                                 ? bareName(QString::fromUtf8(zip_get_name(archive.get(), index, ZIP_FL_ENC_GUESS)))
                                 : selection.spelledName;
        // Of members sharing a bare name (a doubled "file_id.diz") the first one is the copy.
        if (written.contains(bare)) continue;
        code = extractMember(archive.get(), index, folder + QLatin1Char('/') + bare, buffer, &done, total);
        if (code != zipcode::kSuccess) return code;
        written.insert(bare, true);
    }
    status(QString(), kComplete, done);
    return zipcode::kSuccess;
}

// Stores the file under its bare name; a member of exactly that name is replaced, as
// libzip keeps names unique among the members it adds.
short Operation::add()
{
    if (m_fileSpec.isEmpty()) return zipcode::kAddSourceMissing;
    const QByteArray source = files::encodeName(m_fileSpec);
    struct stat sourceStat {};
    if (::stat(source.constData(), &sourceStat) != 0)
        return (errno == ENOENT || errno == ENOTDIR) ? zipcode::kAddSourceMissing : zipcode::kAddSourceUnreadable;
    if (!S_ISREG(sourceStat.st_mode) || ::access(source.constData(), R_OK) != 0) return zipcode::kAddSourceUnreadable;

    short code = resolveArchive();
    if (code != zipcode::kSuccess) return code;
    ZipPtr archive;
    code = openArchive(0, &archive);
    if (code != zipcode::kSuccess) return code;
    code = checkRewritable();
    if (code != zipcode::kSuccess) return code;

    const QString bare = QFileInfo(m_fileSpec).fileName();
    const QByteArray name = bare.toUtf8();
    // Members of the same name go in the same rewrite, a doubled one included.
    const QString lowerBare = bare.toLower();
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* raw = zip_get_name(archive.get(), zip_uint64_t(i), ZIP_FL_ENC_GUESS);
        if (raw && QString::fromUtf8(raw).toLower() == lowerBare && zip_delete(archive.get(), zip_uint64_t(i)) != 0)
            return zipcode::kFailed;
    }
    zip_source_t* data = zip_source_file(archive.get(), source.constData(), 0, -1);
    if (!data) return errorCode(zip_get_error(archive.get()), structureErrorCode);
    if (zip_file_add(archive.get(), name.constData(), data, ZIP_FL_ENC_UTF_8) < 0) {
        zip_source_free(data);
        return errorCode(zip_get_error(archive.get()), structureErrorCode);
    }
    return commit(std::move(archive));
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

XceedZip::XceedZip(QObject* parent) : QObject(parent) {}
XceedZip::~XceedZip() = default;

short XceedZip::List()
{
    BusyGuard guard(m_busy);
    if (!guard.entered()) return zipcode::kBusy;
    return Operation(*this).list();
}

short XceedZip::Delete()
{
    BusyGuard guard(m_busy);
    if (!guard.entered()) return zipcode::kBusy;
    return Operation(*this).remove();
}

// Mode 0 is the only mode: each selected member goes directly into extractFolder.
short XceedZip::Extract(short)
{
    BusyGuard guard(m_busy);
    if (!guard.entered()) return zipcode::kBusy;
    return Operation(*this).extract();
}

// Mode 0 is the only mode: the file is stored under its bare name.
short XceedZip::Add(short)
{
    BusyGuard guard(m_busy);
    if (!guard.entered()) return zipcode::kBusy;
    return Operation(*this).add();
}
