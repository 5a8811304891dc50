// The least work any cleaner of a tree must do, as a yardstick for a cleaning run: walk the
// tree, read every archive's end record and central directory, and for every archive that
// holds a member a pattern matches, copy the whole archive to a new file beside it and let
// that take the old one's place. Nothing is decompressed or left out of the copy, so the
// archives keep their members; only the time counts.
//
//   bench_floor [--jobs N] [--replace over|exchange|unlink] [--buffer BYTES] [--copy read|range]
//               TREE PATTERN...
//
// Patterns match the whole member name, folder part included, without regard to case, as
// the purge list does. The copy goes through one buffer of 1 MiB (--buffer), or stays in
// the kernel with copy_file_range (--copy range). The copy takes the archive's place by a
// rename over it (over, the default); on ext4 that rename also starts the write-out of the
// new file at once, which an exchange of the two names (renameat2 RENAME_EXCHANGE, then the
// old one deleted) does not, and the name still holds a whole archive at every moment;
// unlink deletes the old archive first, as Info-ZIP does, which leaves a moment without it.
#include <QString>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "components/wildcard.h"

namespace {
size_t copyBuffer = size_t(1) << 20;
bool inKernel = false;
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kEntrySignature = 0x02014b50;
constexpr size_t kEndRecord = 22;
constexpr size_t kEntryHeader = 46;
constexpr size_t kLongestComment = 0xffff;

uint16_t le16(const unsigned char* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t le32(const unsigned char* p) { return uint32_t(le16(p)) | (uint32_t(le16(p + 2)) << 16); }

bool hasZipSuffix(const char* name)
{
    const size_t n = std::strlen(name);
    return n > 4 && strcasecmp(name + n - 4, ".zip") == 0;
}

// Every archive below folder, links not followed, hidden names skipped, as the walk does.
void collect(const std::string& folder, std::vector<std::string>* archives)
{
    DIR* dir = opendir(folder.c_str());
    if (!dir) return;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const std::string path = folder + '/' + entry->d_name;
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st{};
            if (lstat(path.c_str(), &st) != 0) continue;
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
        }
        if (type == DT_DIR) collect(path, archives);
        else if (type == DT_REG && hasZipSuffix(entry->d_name)) archives->push_back(path);
    }
    closedir(dir);
}

struct Outcome {
    bool readable = false;
    bool changed = false;
    uint64_t copied = 0;
};

bool readAt(int fd, void* into, size_t size, off_t at)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t got = pread(fd, static_cast<char*>(into) + done, size - done, at + off_t(done));
        if (got <= 0) return false;
        done += size_t(got);
    }
    return true;
}

bool writeAll(int fd, const char* from, size_t size)
{
    while (size > 0) {
        const ssize_t put = write(fd, from, size);
        if (put <= 0) return false;
        from += put;
        size -= size_t(put);
    }
    return true;
}

// Whether some entry of the central directory has a name that a pattern matches.
bool directoryMatches(const std::vector<unsigned char>& directory, uint16_t entries, const QStringList& patterns,
                      bool* readable)
{
    size_t at = 0;
    *readable = false;
    bool matched = false;
    for (uint16_t i = 0; i < entries; ++i) {
        if (at + kEntryHeader > directory.size() || le32(&directory[at]) != kEntrySignature) return false;
        const size_t nameLength = le16(&directory[at + 28]);
        const size_t extraLength = le16(&directory[at + 30]);
        const size_t commentLength = le16(&directory[at + 32]);
        if (at + kEntryHeader + nameLength > directory.size()) return false;
        if (!matched) {
            const QString name =
                QString::fromUtf8(reinterpret_cast<const char*>(&directory[at + kEntryHeader]), qsizetype(nameLength)).toLower();
            matched = std::any_of(patterns.begin(), patterns.end(), [&](const QString& p) { return wildcardMatch(name, p); });
        }
        at += kEntryHeader + nameLength + extraLength + commentLength;
    }
    *readable = true;
    return matched;
}

enum class Replace { Over, Exchange, Unlink };
Replace replaceBy = Replace::Over;

bool takePlace(const std::string& temporary, const std::string& path)
{
    switch (replaceBy) {
    case Replace::Over:
        return rename(temporary.c_str(), path.c_str()) == 0;
    case Replace::Exchange:
        return renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0
               && unlink(temporary.c_str()) == 0;
    case Replace::Unlink:
        return unlink(path.c_str()) == 0 && rename(temporary.c_str(), path.c_str()) == 0;
    }
    return false;
}

bool copyOver(int source, off_t size, const std::string& path, std::vector<char>& buffer)
{
    const std::string temporary = path + ".floor";
    const int target = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (target < 0) return false;
    bool ok = true;
    for (off_t at = 0; ok && at < size;) {
        const size_t chunk = size_t(std::min<off_t>(off_t(buffer.size()), size - at));
        if (inKernel) {
            off_t from = at;
            const ssize_t moved = copy_file_range(source, &from, target, nullptr, chunk, 0);
            ok = moved > 0;
            at += moved > 0 ? off_t(moved) : 0;
            continue;
        }
        ok = readAt(source, buffer.data(), chunk, at) && writeAll(target, buffer.data(), chunk);
        at += off_t(chunk);
    }
    ok = close(target) == 0 && ok;
    if (ok) ok = takePlace(temporary, path);
    if (!ok) unlink(temporary.c_str());
    return ok;
}

Outcome handle(const std::string& path, const QStringList& patterns, std::vector<char>& buffer)
{
    Outcome outcome;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return outcome;
    struct stat st{};
    if (fstat(fd, &st) != 0 || size_t(st.st_size) < kEndRecord) {
        close(fd);
        return outcome;
    }
    const size_t tail = std::min<size_t>(size_t(st.st_size), kEndRecord + kLongestComment);
    std::vector<unsigned char> end(tail);
    if (!readAt(fd, end.data(), tail, st.st_size - off_t(tail))) {
        close(fd);
        return outcome;
    }
    // The end record is the last signature that leaves room for its own fixed part.
    size_t found = SIZE_MAX;
    for (size_t i = tail - kEndRecord + 1; i-- > 0;) {
        if (le32(&end[i]) == kEndSignature) {
            found = i;
            break;
        }
    }
    if (found != SIZE_MAX) {
        const uint16_t entries = le16(&end[found + 10]);
        const uint32_t directorySize = le32(&end[found + 12]);
        const uint32_t directoryOffset = le32(&end[found + 16]);
        if (uint64_t(directoryOffset) + directorySize <= uint64_t(st.st_size)) {
            std::vector<unsigned char> directory(directorySize);
            if (readAt(fd, directory.data(), directorySize, off_t(directoryOffset))) {
                outcome.changed = directoryMatches(directory, entries, patterns, &outcome.readable);
                if (outcome.changed) {
                    outcome.changed = copyOver(fd, st.st_size, path, buffer);
                    if (outcome.changed) outcome.copied = uint64_t(st.st_size);
                }
            }
        }
    }
    close(fd);
    return outcome;
}
} // namespace

int main(int argc, char** argv)
{
    int jobs = 1;
    int first = 1;
    bool usage = false;
    while (first + 1 < argc && argv[first][0] == '-') {
        const std::string option = argv[first];
        const std::string value = argv[first + 1];
        if (option == "--jobs") jobs = std::max(1, std::atoi(value.c_str()));
        else if (option == "--replace" && value == "over") replaceBy = Replace::Over;
        else if (option == "--replace" && value == "exchange") replaceBy = Replace::Exchange;
        else if (option == "--replace" && value == "unlink") replaceBy = Replace::Unlink;
        else if (option == "--buffer") copyBuffer = size_t(std::max(4096L, std::atol(value.c_str())));
        else if (option == "--copy" && (value == "read" || value == "range")) inKernel = value == "range";
        else usage = true;
        first += 2;
    }
    if (usage || argc - first < 2) {
        std::fprintf(stderr,
                     "usage: %s [--jobs N] [--replace over|exchange|unlink] [--buffer BYTES] [--copy read|range] "
                     "TREE PATTERN...\n",
                     argv[0]);
        return 1;
    }
    const std::string tree = argv[first];
    QStringList patterns;
    for (int i = first + 1; i < argc; ++i) patterns.append(QString::fromLocal8Bit(argv[i]).toLower());

    std::vector<std::string> archives;
    collect(tree, &archives);

    std::atomic<size_t> next{0};
    std::atomic<size_t> unreadable{0};
    std::atomic<size_t> changed{0};
    std::atomic<uint64_t> copied{0};
    auto work = [&] {
        std::vector<char> buffer(copyBuffer);
        for (size_t i = next++; i < archives.size(); i = next++) {
            const Outcome outcome = handle(archives[i], patterns, buffer);
            if (!outcome.readable) ++unreadable;
            if (outcome.changed) ++changed;
            copied += outcome.copied;
        }
    };
    std::vector<std::thread> threads;
    for (int i = 1; i < jobs; ++i) threads.emplace_back(work);
    work();
    for (std::thread& t : threads) t.join();

    std::printf("%zu archives, %zu copied (%.1f MB), %zu unreadable\n", archives.size(), changed.load(),
                double(copied.load()) / 1e6, unreadable.load());
    return 0;
}
