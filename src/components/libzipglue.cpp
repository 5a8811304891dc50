#include "components/libzipglue.h"

namespace libzipglue {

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
        if (zipcode::isOutOfFiles(systemError)) return zipcode::kTooManyOpenFiles;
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

} // namespace libzipglue
