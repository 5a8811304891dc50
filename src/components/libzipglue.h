// The zip library's glue: owning pointers to its objects, what its errors mean in the
// codes of components/resultcodes.h, and a source that shows it our own reading of an
// archive's bytes.
#pragma once

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <utility>
#include <vector>

#include "components/resultcodes.h"
#include "components/ziplayout.h"

namespace libzipglue {

struct ZipDiscard {
    void operator()(zip_t* archive) const noexcept { zip_discard(archive); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipDiscard>;

struct ZipFileClose {
    void operator()(zip_file_t* file) const noexcept { zip_fclose(file); }
};
using ZipFilePtr = std::unique_ptr<zip_file_t, ZipFileClose>;

// What libzip reports while reading the archive's own structure.
short structureErrorCode(int zipError, int systemError);
// What libzip reports while unpacking one member.
short memberErrorCode(int zipError, int systemError);
short errorCode(const zip_error_t* error, short (*map)(int, int));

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

} // namespace libzipglue
