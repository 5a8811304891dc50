// File-system helpers in the program's terms.
#include "components/files.h"
#include "components/folderhandle.h"
#include "components/resultcodes.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>
#include <utility>
#include <vector>
#include <cstdlib>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace files {

namespace {
QString& programFolderOverride()
{
    static QString folder;
    return folder;
}
constexpr char16_t kEscapeBase = 0xDC00; // + the byte (0x80 to 0xFF)
constexpr char16_t kFirstEscape = 0xDC80;
constexpr char16_t kLastEscape = 0xDCFF;

// The length of the well-formed UTF-8 sequence at p (at most n bytes), 0 when none starts there.
int utf8Length(const unsigned char* p, qsizetype n)
{
    const unsigned char c = p[0];
    int length = 0;
    char32_t code = 0;
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) length = 2, code = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) length = 3, code = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) length = 4, code = c & 0x07;
    else return 0;
    if (n < length) return 0;
    for (int i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        code = (code << 6) | (p[i] & 0x3F);
    }
    // Overlong forms, the surrogate codes and codes beyond the last one are not UTF-8.
    if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF))) return 0;
    if (code >= 0xD800 && code <= 0xDFFF) return 0;
    return length;
}

// Whether the code at i is the code of a byte (a lone U+DC80..U+DCFF, not the second
// half of a pair).
bool isByteCode(const QString& text, qsizetype i)
{
    const char16_t c = text.at(i).unicode();
    if (c < kFirstEscape || c > kLastEscape) return false;
    return i == 0 || !text.at(i - 1).isHighSurrogate();
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// The own files of an installed copy: share/pruneva beside the bin folder of the executable.
QString installedOwnFiles() { return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../share/pruneva")); }
} // namespace

QString decodeName(const QByteArray& native)
{
    const auto* p = reinterpret_cast<const unsigned char*>(native.constData());
    const qsizetype n = native.size();
    QString out;
    out.reserve(n);
    qsizetype start = 0; // start of the run of valid UTF-8 not yet appended
    for (qsizetype i = 0; i < n;) {
        const int length = utf8Length(p + i, n - i);
        if (length > 0) {
            i += length;
            continue;
        }
        out += QString::fromUtf8(native.constData() + start, i - start);
        out += QChar(char16_t(kEscapeBase + p[i]));
        start = ++i;
    }
    if (start == 0) return QString::fromUtf8(native);
    out += QString::fromUtf8(native.constData() + start, n - start);
    return out;
}

QByteArray encodeName(const QString& name)
{
    QByteArray out;
    qsizetype start = 0;
    for (qsizetype i = 0; i < name.size(); ++i) {
        if (!isByteCode(name, i)) continue;
        out += QStringView(name).mid(start, i - start).toUtf8();
        out += char(name.at(i).unicode() - kEscapeBase);
        start = i + 1;
    }
    if (start == 0) return name.toUtf8();
    out += QStringView(name).mid(start).toUtf8();
    return out;
}

QString shown(const QString& name)
{
    QString out = name;
    for (qsizetype i = 0; i < out.size(); ++i)
        if (isByteCode(name, i)) out[i] = QChar::ReplacementCharacter;
    return out;
}

bool openFile(QFile& file, const QString& path, QIODeviceBase::OpenMode mode)
{
    int flags = O_CLOEXEC;
    if ((mode & QIODevice::ReadWrite) == QIODevice::ReadWrite) flags |= O_RDWR | O_CREAT;
    else if (mode & QIODevice::WriteOnly) flags |= O_WRONLY | O_CREAT;
    else flags |= O_RDONLY;
    // As QFile does: writing without appending starts the file anew.
    if ((mode & QIODevice::Truncate) || ((mode & QIODevice::WriteOnly) && !(mode & (QIODevice::ReadOnly | QIODevice::Append))))
        flags |= O_TRUNC;
    if (mode & QIODevice::Append) flags |= O_APPEND;
    const int fd = ::open(encodeName(path).constData(), flags, 0666);
    if (fd < 0) return false;
    if (file.open(fd, mode, QFileDevice::AutoCloseHandle)) return true;
    ::close(fd);
    return false;
}

bool isFolder(const QString& path)
{
    struct stat st {};
    return ::stat(encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {
// The folder with every link resolved, also when it does not exist yet (its nearest
// existing parent resolved, the rest as written).
QString realFolder(const QString& folder)
{
    const QString clean = QDir::cleanPath(QDir(folder).absolutePath());
    const QFileInfo info(clean);
    if (info.exists()) return info.canonicalFilePath();
    if (info.path() == clean) return clean;
    return joinFolder(realFolder(info.path()), info.fileName());
}
} // namespace

bool isInstalledCopy()
{
    const QString executableFolder = QCoreApplication::applicationDirPath();
    return QFileInfo(executableFolder).fileName() == QLatin1String("bin") && QFileInfo(installedOwnFiles()).isDir();
}

namespace {
// The user's files an installed copy kept in $XDG_DATA_HOME/pruneva before: that folder is
// also where a copy installed into ~/.local puts its own files.
constexpr const char* kUsersFiles[] = {"purge.txt", "purge.bak", "Errors.txt", "temp"};

// Moves the user's files from the folder an installed copy used before into the new one,
// each by one rename (a file that cannot be moved is copied, so the list is never lost).
void carryOver(const QString& from, const QString& to)
{
    if (realFolder(from) == realFolder(to)) return;
    for (const char* name : kUsersFiles) {
        const QByteArray source = encodeName(joinFolder(from, QString::fromLatin1(name)));
        const QByteArray target = encodeName(joinFolder(to, QString::fromLatin1(name)));
        struct stat st {};
        if (::lstat(source.constData(), &st) != 0 || ::lstat(target.constData(), &st) == 0) continue;
        if (::rename(source.constData(), target.constData()) == 0 || !S_ISREG(st.st_mode)) continue;
        QFile::copy(decodeName(source), decodeName(target));
    }
}
} // namespace

QString programFolder()
{
    const QString& over = programFolderOverride();
    if (!over.isEmpty()) return over;
    if (!isInstalledCopy()) return QCoreApplication::applicationDirPath();
    // Every user has a list and a log of their own; the installed folders are not theirs to
    // write. One name for every prefix, and one that no prefix installs into: "pruneva"
    // under the data folder is the program's own folder of a copy installed into ~/.local,
    // so a copy under /usr/local would put the user's log among that copy's pictures.
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    const QString folder = data + QStringLiteral("/pruneva-user");
    if (!QFileInfo(folder).isDir() && QDir().mkpath(folder)) carryOver(data + QStringLiteral("/pruneva"), folder);
    return folder;
}

void setProgramFolder(const QString& folder) { programFolderOverride() = folder; }

QString inProgramFolder(const QString& name) { return joinFolder(programFolder(), name); }

QString tempFolder() { return inProgramFolder(QStringLiteral("temp")); }

QString ownFilesFolder()
{
    const QString& over = programFolderOverride();
    if (!over.isEmpty()) return over;
    return isInstalledCopy() ? installedOwnFiles() : QCoreApplication::applicationDirPath();
}

QString inOwnFiles(const QString& name) { return joinFolder(ownFilesFolder(), name); }

bool plainFileExists(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (path.mid(slash + 1).startsWith(QLatin1Char('.'))) return false;
    struct stat st {};
    return ::stat(encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

QString firstPlainFile(const QString& folder, const QString& pattern)
{
    const QRegularExpression match(QRegularExpression::wildcardToRegularExpression(pattern),
                                   QRegularExpression::CaseInsensitiveOption);
    const QByteArray native = encodeName(folder);
    const std::unique_ptr<DIR, DirCloser> dir(::opendir(native.constData()));
    if (!dir) return {};
    const QByteArray prefix = native.endsWith('/') ? native : native + '/';
    while (const dirent* entry = ::readdir(dir.get())) {
        if (entry->d_name[0] == '.') continue;
        const QString name = decodeName(QByteArray(entry->d_name));
        // Matched as shown: the codes of bytes that are not UTF-8 are no text to a pattern.
        if (!match.match(shown(name)).hasMatch()) continue;
        struct stat st {};
        if (::stat((prefix + entry->d_name).constData(), &st) == 0 && S_ISREG(st.st_mode)) return name;
    }
    return {};
}

bool setNormal(const QString& path)
{
    const QByteArray native = encodeName(path);
    struct stat st {};
    if (::stat(native.constData(), &st) != 0) return false;
    if (st.st_mode & S_IWUSR) return true;
    return ::chmod(native.constData(), (st.st_mode & 07777) | S_IWUSR) == 0;
}

bool removeNormal(const QString& path)
{
    setNormal(path);
    return ::unlink(encodeName(path).constData()) == 0;
}

bool renameToBad(const QString& archive, const FileIdentity& checked, short* code)
{
    QByteArray name;
    const std::shared_ptr<FolderHandle> folder = FolderHandle::openContaining(encodeName(archive), &name);
    short result = zipcode::kWriteFailed;
    struct stat st {};
    if (!folder) {
        result = (errno == ENOENT || errno == ENOTDIR) ? zipcode::kArchiveMissing : zipcode::kWriteFailed;
    } else if (::fstatat(folder->fd(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        // A link listed as an archive marks its own name: the link is renamed, what it
        // points to stays as it is.
        result = folder->rename(name, name + ".bad") ? zipcode::kSuccess : zipcode::kWriteFailed;
    } else {
        result = folder->renameToBad(name, checked);
    }
    if (code) *code = result;
    return result == zipcode::kSuccess;
}

void raiseOpenFilesLimit()
{
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        (void)::setrlimit(RLIMIT_NOFILE, &limit);
        (void)::getrlimit(RLIMIT_NOFILE, &limit);
    }
    // The kernel's table of this process's files grows as they are opened, and once there
    // are threads each growth waits for every processor to pass a quiet point: tens of
    // milliseconds, in the middle of a run, for every thread that opens a file. Grown now,
    // while the process is alone, it is already as large as the run's files need.
    constexpr rlim_t kFilesTable = 4096;
    const rlim_t grown = limit.rlim_cur == RLIM_INFINITY ? kFilesTable : std::min(limit.rlim_cur, kFilesTable);
    if (grown < 2) return;
    for (const int any : {STDERR_FILENO, STDOUT_FILENO, STDIN_FILENO}) {
        const int high = ::fcntl(any, F_DUPFD_CLOEXEC, int(grown - 1));
        if (high < 0) continue;
        ::close(high);
        break;
    }
}

int openFilesLeft()
{
    constexpr int kPlenty = 1 << 20;
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= rlim_t(kPlenty))
        return kPlenty;
    int open = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.') ++open;
        ::closedir(dir);
        --open; // the listing's own
    } else {
        for (int fd = 0; fd < int(limit.rlim_cur); ++fd)
            if (::fcntl(fd, F_GETFD) != -1) ++open;
    }
    return std::max(0, int(limit.rlim_cur) - open);
}

QStringList archivesIn(const QString& folder, bool* ok)
{
    const QByteArray native = encodeName(folder);
    const std::unique_ptr<DIR, DirCloser> dir(::opendir(native.constData()));
    *ok = dir != nullptr;
    if (!*ok) return {};
    const QByteArray prefix = native.endsWith('/') ? native : native + '/';
    QStringList names;
    while (const dirent* entry = ::readdir(dir.get())) {
        if (entry->d_name[0] == '.') continue;
        const QString name = decodeName(QByteArray(entry->d_name));
        if (!shown(name).endsWith(QLatin1String(".zip"), Qt::CaseInsensitive)) continue;
        // The listing says what a plain file is; only a link (to a file or not) and a file
        // system that does not say are asked.
        struct stat st {};
        if (entry->d_type == DT_REG
            || ((entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN)
                && ::stat((prefix + entry->d_name).constData(), &st) == 0 && S_ISREG(st.st_mode)))
            names.append(name);
    }
    sortByName(names);
    return names;
}

QString curDirOf(const QString& folderPath)
{
    return folderPath.endsWith(QLatin1Char('/')) ? folderPath.chopped(1) : folderPath;
}

QString joinFolder(const QString& folderPath, const QString& name)
{
    return folderPath.endsWith(QLatin1Char('/')) ? folderPath + name : folderPath + QLatin1Char('/') + name;
}

void sortByName(QStringList& names)
{
    // Each name lower-cased once, not at every comparison: a folder of thousands of
    // archives is sorted at every pass and every time the list shows it.
    std::vector<std::pair<QString, QString>> keyed;
    keyed.reserve(size_t(names.size()));
    for (QString& name : names) keyed.emplace_back(name.toLower(), std::move(name));
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        const int byLower = a.first.compare(b.first);
        return byLower != 0 ? byLower < 0 : a.second < b.second;
    });
    for (qsizetype i = 0; i < names.size(); ++i) names[i] = std::move(keyed[size_t(i)].second);
}

QByteArray realPath(const QByteArray& path)
{
    char* real = ::realpath(path.constData(), nullptr);
    if (!real) return {};
    QByteArray out(real);
    std::free(real);
    return out;
}

QString bareName(const QString& name)
{
    const qsizetype cut = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    return cut < 0 ? name : name.mid(cut + 1);
}

} // namespace files
