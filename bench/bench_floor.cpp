// The least work any cleaner of a tree must do, as a yardstick for a cleaning run: walk the
// tree, read every archive's end record and central directory, and for every archive that
// holds a member a pattern matches, write a new archive beside it of the records that stay
// (each kept member's local record copied as it is, then a central directory and end
// record that point at the new places) and let it take the old one's place. Nothing is
// decompressed or checked; only the time counts.
//
//   bench_floor [--jobs N] [--flush none|each|batch|dpkg] [--scan] [--replace over|exchange|unlink]
//               [--buffer BYTES] [--copy read|range] TREE PATTERN...
//
// Patterns match the whole member name, folder part included, without regard to case, as
// the purge list does (over the name's bytes, ASCII letters folded: the least a matcher
// must do). An archive of up to 1 MiB is read in one read and its new copy written in one
// write; the renames of a batch run on every thread. --jobs spreads the archives over N threads. --flush says when the
// new archives reach the disk: none (left to the kernel's write-out, as zip -d leaves it),
// each (fdatasync of each new archive before it takes the old one's place) or batch (every
// new archive written and closed, then one syncfs of the tree's file system, then all the
// renames) or dpkg (as dpkg installs files: each new archive's write-out started with
// sync_file_range when it is closed, then at the end each one flushed with fdatasync and
// renamed, which waits for these files only, where syncfs waits for whatever else is
// pending on the file system): the last three keep the promise that no archive is
// replaced before its new bytes are on disk. --scan reads and matches and writes nothing: what a run over a tree that
// needs nothing costs at least. The copy goes through one buffer of 1 MiB per thread
// (--buffer), or stays in the kernel with copy_file_range (--copy range). The new archive
// takes the old one's place by a rename over it (over, the default), by an exchange of the
// two names (renameat2 RENAME_EXCHANGE, then the old one deleted), or after the old one is
// deleted (unlink, as Info-ZIP does, which leaves a moment without it). An archive with
// ZIP64 records, or one whose layout this reader does not follow, is left alone.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>


namespace {
size_t copyBuffer = size_t(1) << 20;
bool inKernel = false;
bool scanOnly = false;
enum class Flush { None, Each, Batch, Dpkg };
Flush flushBy = Flush::None;
enum class Replace { Over, Exchange, Unlink };
Replace replaceBy = Replace::Over;

constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kEntrySignature = 0x02014b50;
constexpr size_t kEndRecord = 22;
constexpr size_t kEntryHeader = 46;
constexpr size_t kLongestComment = 0xffff;
constexpr uint32_t kZip64Marker = 0xffffffff;
constexpr size_t kWholeLimit = size_t(1) << 20;

uint16_t le16(const unsigned char* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t le32(const unsigned char* p) { return uint32_t(le16(p)) | (uint32_t(le16(p + 2)) << 16); }
void put16(unsigned char* p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void put32(unsigned char* p, uint32_t v)
{
    put16(p, uint16_t(v));
    put16(p + 2, uint16_t(v >> 16));
}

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
    uint64_t written = 0;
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

bool writeAll(int fd, const void* from, size_t size)
{
    const char* at = static_cast<const char*>(from);
    while (size > 0) {
        const ssize_t put = write(fd, at, size);
        if (put <= 0) return false;
        at += put;
        size -= size_t(put);
    }
    return true;
}

unsigned char folded(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

// Whether c is in the list element that starts after "[" at pattern[*at]; *at is left after
// its "]". False with *at unchanged when the list is not closed.
bool inList(const std::string& pattern, size_t* at, unsigned char c, bool* closed)
{
    size_t i = *at;
    const bool negated = i < pattern.size() && pattern[i] == '!';
    if (negated) ++i;
    const size_t close = pattern.find(']', i);
    *closed = close != std::string::npos;
    if (!*closed) return false;
    bool hit = false;
    while (i < close) {
        const unsigned char low = uint8_t(pattern[i]);
        if (i + 2 < close && pattern[i + 1] == '-') {
            hit = hit || (c >= low && c <= uint8_t(pattern[i + 2]));
            i += 3;
        } else {
            hit = hit || c == low;
            ++i;
        }
    }
    *at = close + 1;
    return hit != negated;
}

// The purge list's wildcards over a name's bytes, ASCII letters without regard to case
// (pattern lower-cased): ? one byte, * any run, # one digit, [list] and [!list]. The
// least a matcher must do; names outside ASCII are compared byte for byte.
bool byteMatch(const unsigned char* name, size_t length, const std::string& pattern)
{
    size_t n = 0, p = 0;
    size_t starP = std::string::npos, starN = 0;
    while (n < length) {
        const unsigned char c = folded(name[n]);
        if (p < pattern.size()) {
            const char token = pattern[p];
            if (token == '*') {
                starP = ++p;
                starN = n;
                continue;
            }
            bool hit = false;
            size_t after = p + 1;
            if (token == '?') hit = true;
            else if (token == '#') hit = c >= '0' && c <= '9';
            else if (token == '[') {
                bool closed = false;
                hit = inList(pattern, &after, c, &closed);
                // An unclosed "[" is itself.
                if (!closed) {
                    hit = c == '[';
                    after = p + 1;
                }
            } else hit = c == uint8_t(token);
            if (hit) {
                p = after;
                ++n;
                continue;
            }
        }
        if (starP == std::string::npos) return false;
        p = starP;
        n = ++starN;
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

// One entry of the central directory: where its record lies in the directory and where
// its local record starts in the archive.
struct Entry {
    size_t at = 0;
    size_t length = 0;
    uint32_t localOffset = 0;
    bool kept = true;
};

// The entries of the directory, each marked kept unless a pattern matches its name; false
// when the directory cannot be followed or uses ZIP64 fields.
bool readEntries(const std::vector<unsigned char>& directory, uint16_t count, const std::vector<std::string>& patterns,
                 std::vector<Entry>* entries)
{
    size_t at = 0;
    entries->reserve(count);
    for (uint16_t i = 0; i < count; ++i) {
        if (at + kEntryHeader > directory.size() || le32(&directory[at]) != kEntrySignature) return false;
        const size_t nameLength = le16(&directory[at + 28]);
        const size_t length = kEntryHeader + nameLength + le16(&directory[at + 30]) + le16(&directory[at + 32]);
        if (at + length > directory.size()) return false;
        Entry e;
        e.at = at;
        e.length = length;
        e.localOffset = le32(&directory[at + 42]);
        if (e.localOffset == kZip64Marker || le32(&directory[at + 20]) == kZip64Marker) return false;
        const unsigned char* name = &directory[at + kEntryHeader];
        e.kept = std::none_of(patterns.begin(), patterns.end(),
                              [&](const std::string& p) { return byteMatch(name, nameLength, p); });
        entries->push_back(e);
        at += length;
    }
    return true;
}

bool copySpan(int source, int target, off_t from, off_t size, std::vector<char>& buffer)
{
    while (size > 0) {
        const size_t chunk = size_t(std::min<off_t>(off_t(buffer.size()), size));
        if (inKernel) {
            off_t at = from;
            const ssize_t moved = copy_file_range(source, &at, target, nullptr, chunk, 0);
            if (moved <= 0) return false;
            from += moved;
            size -= moved;
            continue;
        }
        if (!readAt(source, buffer.data(), chunk, from) || !writeAll(target, buffer.data(), chunk)) return false;
        from += off_t(chunk);
        size -= off_t(chunk);
    }
    return true;
}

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

// New archives written and closed, waiting for the one flush before their renames.
std::mutex waitingLock;
std::vector<std::pair<std::string, std::string>> waiting;

// Writes the kept records, then their directory and the end record, beside path; the new
// file takes path's place now, or after the batch's flush. Returns the bytes written, 0
// when it failed (and nothing changed).
uint64_t rewrite(int source, const unsigned char* whole, const std::string& path, const std::vector<Entry>& entries,
                 const std::vector<unsigned char>& directory, uint32_t directoryOffset, const unsigned char* end,
                 size_t endLength, std::vector<char>& buffer)
{
    // A local record runs up to the next one, or up to the directory.
    std::vector<uint32_t> starts;
    starts.reserve(entries.size() + 1);
    for (const Entry& e : entries) starts.push_back(e.localOffset);
    starts.push_back(directoryOffset);
    std::sort(starts.begin(), starts.end());
    const std::string temporary = path + ".floor";
    const int target = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (target < 0) return 0;
    std::vector<unsigned char> newDirectory;
    newDirectory.reserve(directory.size());
    // An archive read whole is written whole: its kept records, directory and end record in
    // one write.
    std::vector<unsigned char> out;
    if (whole) out.reserve(directoryOffset + directory.size() + endLength);
    uint64_t at = 0;
    uint16_t kept = 0;
    bool ok = true;
    for (const Entry& e : entries) {
        if (!e.kept) continue;
        const auto next = std::upper_bound(starts.begin(), starts.end(), e.localOffset);
        const off_t span = next == starts.end() ? 0 : off_t(*next - e.localOffset);
        if (span == 0 || (whole ? (out.insert(out.end(), whole + e.localOffset, whole + e.localOffset + span), false)
                                : !copySpan(source, target, off_t(e.localOffset), span, buffer))) {
            ok = false;
            break;
        }
        const size_t placed = newDirectory.size();
        newDirectory.insert(newDirectory.end(), directory.begin() + ptrdiff_t(e.at), directory.begin() + ptrdiff_t(e.at + e.length));
        put32(&newDirectory[placed + 42], uint32_t(at));
        at += uint64_t(span);
        ++kept;
    }
    std::vector<unsigned char> tail(end, end + endLength);
    put16(&tail[8], kept);
    put16(&tail[10], kept);
    put32(&tail[12], uint32_t(newDirectory.size()));
    put32(&tail[16], uint32_t(at));
    if (whole) {
        out.insert(out.end(), newDirectory.begin(), newDirectory.end());
        out.insert(out.end(), tail.begin(), tail.end());
        ok = ok && writeAll(target, out.data(), out.size());
    } else {
        ok = ok && writeAll(target, newDirectory.data(), newDirectory.size()) && writeAll(target, tail.data(), tail.size());
    }
    if (ok && flushBy == Flush::Each) ok = fdatasync(target) == 0;
    if (ok && flushBy == Flush::Dpkg) ok = sync_file_range(target, 0, 0, SYNC_FILE_RANGE_WRITE) == 0;
    ok = close(target) == 0 && ok;
    if (ok && (flushBy == Flush::Batch || flushBy == Flush::Dpkg)) {
        const std::lock_guard<std::mutex> hold(waitingLock);
        waiting.emplace_back(temporary, path);
    } else if (ok) {
        ok = takePlace(temporary, path);
    }
    if (!ok) {
        unlink(temporary.c_str());
        return 0;
    }
    return at + newDirectory.size() + tail.size();
}

Outcome handle(const std::string& path, const std::vector<std::string>& patterns, std::vector<char>& buffer)
{
    Outcome outcome;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return outcome;
    struct stat st{};
    if (fstat(fd, &st) != 0 || size_t(st.st_size) < kEndRecord) {
        close(fd);
        return outcome;
    }
    // A small archive is read whole, in one read; a large one from its end record and directory.
    std::vector<unsigned char> whole;
    const bool small = size_t(st.st_size) <= kWholeLimit;
    if (small) {
        whole.resize(size_t(st.st_size));
        if (!readAt(fd, whole.data(), whole.size(), 0)) {
            close(fd);
            return outcome;
        }
    }
    const size_t tail = std::min<size_t>(size_t(st.st_size), kEndRecord + kLongestComment);
    std::vector<unsigned char> end;
    if (small) {
        end.assign(whole.end() - ptrdiff_t(tail), whole.end());
    } else {
        end.resize(tail);
        if (!readAt(fd, end.data(), tail, st.st_size - off_t(tail))) {
            close(fd);
            return outcome;
        }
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
        const uint16_t count = le16(&end[found + 10]);
        const uint32_t directorySize = le32(&end[found + 12]);
        const uint32_t directoryOffset = le32(&end[found + 16]);
        if (uint64_t(directoryOffset) + directorySize <= uint64_t(st.st_size)) {
            std::vector<unsigned char> directory(directorySize);
            std::vector<Entry> entries;
            if (small) std::copy_n(whole.begin() + ptrdiff_t(directoryOffset), directorySize, directory.begin());
            if ((small || readAt(fd, directory.data(), directorySize, off_t(directoryOffset)))
                && readEntries(directory, count, patterns, &entries)) {
                outcome.readable = true;
                const bool matched = std::any_of(entries.begin(), entries.end(), [](const Entry& e) { return !e.kept; });
                if (matched && !scanOnly) {
                    outcome.written = rewrite(fd, small ? whole.data() : nullptr, path, entries, directory, directoryOffset, &end[found], tail - found, buffer);
                    outcome.changed = outcome.written > 0;
                }
            }
        }
    }
    close(fd);
    return outcome;
}

bool flushFile(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool flushed = fdatasync(fd) == 0;
    return close(fd) == 0 && flushed;
}

// The batch's flush (one syncfs of the file system that holds tree, or each file's own),
// then the renames it waited for.
size_t commitBatch(const std::string& tree, int jobs)
{
    if (waiting.empty()) return 0;
    bool flushed = true;
    if (flushBy == Flush::Batch) {
        const int fd = open(tree.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        flushed = fd >= 0 && syncfs(fd) == 0;
        if (fd >= 0) close(fd);
    }
    // The renames (and the dpkg-style flushes) on every thread.
    std::atomic<size_t> next{0};
    std::atomic<size_t> failed{0};
    auto work = [&] {
        for (size_t i = next++; i < waiting.size(); i = next++) {
            const auto& [temporary, path] = waiting[i];
            if (!flushed || (flushBy == Flush::Dpkg && !flushFile(temporary)) || !takePlace(temporary, path)) {
                unlink(temporary.c_str());
                ++failed;
            }
        }
    };
    std::vector<std::thread> threads;
    for (int i = 1; i < jobs; ++i) threads.emplace_back(work);
    work();
    for (std::thread& t : threads) t.join();
    waiting.clear();
    return failed.load();
}
} // namespace

int main(int argc, char** argv)
{
    int jobs = 1;
    int first = 1;
    bool usage = false;
    while (first < argc && argv[first][0] == '-') {
        const std::string option = argv[first];
        if (option == "--scan") {
            scanOnly = true;
            ++first;
            continue;
        }
        if (first + 1 >= argc) {
            usage = true;
            break;
        }
        const std::string value = argv[first + 1];
        if (option == "--jobs") jobs = std::max(1, std::atoi(value.c_str()));
        else if (option == "--flush" && value == "none") flushBy = Flush::None;
        else if (option == "--flush" && value == "each") flushBy = Flush::Each;
        else if (option == "--flush" && value == "batch") flushBy = Flush::Batch;
        else if (option == "--flush" && value == "dpkg") flushBy = Flush::Dpkg;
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
                     "usage: %s [--jobs N] [--flush none|each|batch|dpkg] [--scan] [--replace over|exchange|unlink] "
                     "[--buffer BYTES] [--copy read|range] TREE PATTERN...\n",
                     argv[0]);
        return 1;
    }
    const std::string tree = argv[first];
    std::vector<std::string> patterns;
    for (int i = first + 1; i < argc; ++i) {
        std::string pattern = argv[i];
        for (char& c : pattern) c = char(folded(uint8_t(c)));
        patterns.push_back(std::move(pattern));
    }

    std::vector<std::string> archives;
    collect(tree, &archives);

    std::atomic<size_t> next{0};
    std::atomic<size_t> unreadable{0};
    std::atomic<size_t> changed{0};
    std::atomic<uint64_t> written{0};
    auto work = [&] {
        std::vector<char> buffer(copyBuffer);
        for (size_t i = next++; i < archives.size(); i = next++) {
            const Outcome outcome = handle(archives[i], patterns, buffer);
            if (!outcome.readable) ++unreadable;
            if (outcome.changed) ++changed;
            written += outcome.written;
        }
    };
    std::vector<std::thread> threads;
    for (int i = 1; i < jobs; ++i) threads.emplace_back(work);
    work();
    for (std::thread& t : threads) t.join();
    const size_t failed = commitBatch(tree, jobs);

    std::printf("%zu archives, %zu rewritten (%.1f MB written), %zu unreadable%s\n", archives.size(),
                changed.load() - failed, double(written.load()) / 1e6, unreadable.load(),
                failed ? ", some renames failed" : "");
    return failed ? 2 : 0;
}
