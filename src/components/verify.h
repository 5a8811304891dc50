// The check of every member's data against its CRC, for a run that verifies: each member
// is unpacked from where the layout puts it, without writing anything, and its bytes, their
// count and their CRC are compared with what the directory says.
#pragma once

#include <QStringList>

#include "components/resultcodes.h"
#include "components/ziplayout.h"

namespace verify {

struct Outcome {
    // kSuccess; kBadData when a member's data fails its check (its CRC, its size, broken
    // compressed data, more bytes than the directory gives); kBadDirectory when a member's
    // local header is not where the directory says or its data runs past the file;
    // kArchiveUnreadable when a read failed.
    short code = zipcode::kSuccess;
    // Why members could not be checked, each reason once in the order met: "encrypted",
    // "unsupported method". Not damage.
    QStringList notVerified;
};

// Unpacks every member of a layout read at Depth::Directory or deeper, stopping at the first
// failure. Stored, deflate, bzip2, LZMA and xz members are checked; deflate64 (which neither
// the zip library nor zlib unpacks), PPMd, zstd and other methods are not.
Outcome verifyMembers(const ziplayout::ArchiveSource& source, const ziplayout::Layout& layout);

} // namespace verify
