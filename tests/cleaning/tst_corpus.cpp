// The real executable over a copy of other projects' test archives (libzip's regression
// data, commons-compress test resources, minizip-ng fuzz seeds, Go fixtures) with a few
// purge lists: every archive meets the verdict its row in the table gives, the dry run
// predicts every verdict, kept records stay byte for byte, matches go, and every reader
// (our test's own, Info-ZIP's unzip, Python's zipfile, libzip) that read an archive
// before it was cleaned reads it afterwards. Skipped where the corpus is not beside the checkout. And a
// split archive's part of our own making is named once, and only when it needed cleaning.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <zip.h>

#include "components/wildcard.h"
#include "rawzip.h"
#include "testsupport.h"

using testsupport::readBytes;
using testsupport::writeBytes;

namespace {

// The enumerators keep their default values 0 to 3 because initTestCase uses them as indexes into
// its counts array. A new verdict needs a larger array there and a branch in purgeLists, where a
// verdict without its own branch is held to the rules for a sound archive.
enum class Verdict {
    Sound,   // listed and cleaned like any archive
    Damaged, // renamed ".bad" by the listing, whatever the purge list
    Split,   // one part of a split archive: not cleaned when something in it matches
    // Listed, but renamed ".bad" by the rewrite, which reads every local header, when
    // something in it matches (the dry run reads them too then); not logged as damaged.
    DamagedOnRewrite,
};

// One expectation per archive. purgeLists walks these rows rather than the folder, so an archive
// without a row would go unchecked; tableCoversCorpus is what rules that out.
struct Row {
    // Written with forward slashes and in the exact letter case of the file, since it is compared
    // with the paths found on disk and joined to the copy's folder to form the key for the
    // program's output. The order of the rows does not matter, as tableCoversCorpus sorts them
    // first.
    const char* path; // below the corpus folder
    Verdict verdict;
    // For a damaged archive this also changes the check: with a null pointer no independent reader
    // may read the original, while with a text some may, as long as not every one does. For the
    // other verdicts it only adds to the count of judgement calls that initTestCase prints.
    const char* why;  // set where the verdict is a judgement call
};

// clang-format off
const Row kTable[] = {
    {"commons-compress/COMPRESS-189.zip", Verdict::Sound, nullptr},
    {"commons-compress/COMPRESS-208.zip", Verdict::Sound, nullptr},
    {"commons-compress/COMPRESS-210_unix_time_zip_test.zip", Verdict::Sound, nullptr},
    {"commons-compress/COMPRESS-211_uid_gid_zip_test.zip", Verdict::Sound, nullptr},
    {"commons-compress/COMPRESS-214_unix_symlinks.zip", Verdict::Sound, nullptr},
    {"commons-compress/COMPRESS-219.zip", Verdict::Sound, nullptr},
    {"commons-compress/COMPRESS-227.zip", Verdict::Damaged, "two directory entries share one local record: overlapping records, which unzip refuses as a possible zip bomb"},
    {"commons-compress/COMPRESS-228.zip", Verdict::Sound, nullptr},
    {"commons-compress/COMPRESS-264.zip", Verdict::Sound, nullptr},
    {"commons-compress/COMPRESS-351.zip", Verdict::Damaged, nullptr},
    {"commons-compress/COMPRESS-379.jar.zip", Verdict::Sound, nullptr},
    {"commons-compress/COMPRESS-380/COMPRESS-380-dd.zip", Verdict::Sound, nullptr},
    {"commons-compress/COMPRESS-380/COMPRESS-380-readbeyondmemory.zip", Verdict::Sound, nullptr},
    {"commons-compress/COMPRESS-380/COMPRESS-380.zip", Verdict::Sound, nullptr},
    {"commons-compress/COMPRESS-477/split_zip_created_by_winrar/split_zip_created_by_winrar.zip", Verdict::Split, nullptr},
    {"commons-compress/COMPRESS-477/split_zip_created_by_winrar/zip_to_compare_created_by_winrar.zip", Verdict::Sound, nullptr},
    {"commons-compress/COMPRESS-477/split_zip_created_by_zip/split_zip_created_by_zip.zip", Verdict::Split, nullptr},
    {"commons-compress/COMPRESS-477/split_zip_created_by_zip/split_zip_created_by_zip_zip64.zip", Verdict::Split, nullptr},
    {"commons-compress/COMPRESS-477/split_zip_created_by_zip/zip_to_compare_created_by_zip.zip", Verdict::Sound, nullptr},
    {"commons-compress/COMPRESS-477/split_zip_created_by_zip/zip_to_compare_created_by_zip_zip64.zip", Verdict::Sound, nullptr},
    {"commons-compress/COMPRESS-479.zip", Verdict::Sound, nullptr},
    {"commons-compress/COMPRESS-546.zip", Verdict::Damaged, nullptr},
    {"commons-compress/COMPRESS-548.zip", Verdict::Damaged, nullptr},
    {"commons-compress/COMPRESS-621.zip", Verdict::Sound, nullptr},
    {"commons-compress/COMPRESS-647/test.zip", Verdict::Damaged, nullptr},
    {"commons-compress/COMPRESS-692/compress-692.zip", Verdict::Sound, nullptr},
    {"commons-compress/OSX_ArchiveWithNestedArchive.zip", Verdict::Sound, nullptr},
    {"commons-compress/SHRUNK.ZIP", Verdict::Sound, nullptr},
    {"commons-compress/android/Camera2Basic/Application/build/intermediates/instant-run-apk/debug/Application-debug.apk.zip", Verdict::Sound, nullptr},
    {"commons-compress/android/Camera2Basic/Application/build/intermediates/resources/instant-run/debug/resources-debug.apk.zip", Verdict::Sound, nullptr},
    {"commons-compress/android/Camera2Basic/Application/build/intermediates/split-apk/debug/slices/slice_0.apk.zip", Verdict::Sound, nullptr},
    {"commons-compress/archive_with_bytes_after_data.zip", Verdict::Sound, nullptr},
    {"commons-compress/archive_with_trailer.zip", Verdict::Sound, nullptr},
    {"commons-compress/archives/FreeBSD.zip", Verdict::Sound, nullptr},
    {"commons-compress/archives/SunOS.zip", Verdict::Sound, nullptr},
    {"commons-compress/bla-stored-dd-contradicts-actualsize.zip", Verdict::DamagedOnRewrite, "a stored member with a data descriptor whose sizes contradict its data; unzip and Python fail on it too"},
    {"commons-compress/bla-stored-dd-nosig.zip", Verdict::DamagedOnRewrite, "a stored member whose data descriptor does not say where its data ends; unzip and Python fail on it too"},
    {"commons-compress/bla-stored-dd-sizes-differ.zip", Verdict::DamagedOnRewrite, "a stored member whose local and descriptor sizes differ; unzip and Python fail on it too"},
    {"commons-compress/bla-stored-dd.zip", Verdict::DamagedOnRewrite, "a stored member behind a data descriptor with no sizes in the directory's reach; unzip and Python fail on it too"},
    {"commons-compress/bla-stored.zip", Verdict::Sound, nullptr},
    {"commons-compress/bla.jar.zip", Verdict::Sound, nullptr},
    {"commons-compress/bla.zip", Verdict::Sound, nullptr},
    {"commons-compress/bzip2-zip.zip", Verdict::Sound, nullptr},
    {"commons-compress/imploding-4Kdict-2trees.zip", Verdict::Sound, nullptr},
    {"commons-compress/imploding-8Kdict-3trees.zip", Verdict::Sound, nullptr},
    {"commons-compress/invalid-zip.zip", Verdict::Damaged, nullptr},
    {"commons-compress/longpath/minotaur-0.jar.zip", Verdict::Sound, nullptr},
    {"commons-compress/longpath/minotaur-M.jar.zip", Verdict::Sound, nullptr},
    {"commons-compress/longpath/minotaur-c.zip", Verdict::Sound, nullptr},
    {"commons-compress/longpath/minotaur-z.zip", Verdict::Sound, nullptr},
    {"commons-compress/longpath/minotaur.jar.zip", Verdict::Sound, nullptr},
    {"commons-compress/longpath/minotaur.zip", Verdict::Sound, nullptr},
    {"commons-compress/lorem-ipsum-deflate64.zip", Verdict::Sound, nullptr},
    {"commons-compress/lorem-ipsum-implode.zip", Verdict::Sound, nullptr},
    {"commons-compress/mixed.zip", Verdict::Sound, nullptr},
    {"commons-compress/moby-imploded.zip", Verdict::Sound, nullptr},
    {"commons-compress/moby.zip", Verdict::Sound, nullptr},
    {"commons-compress/ordertest.zip", Verdict::Sound, nullptr},
    {"commons-compress/org/apache/commons/compress/COMPRESS-626/compress-626-pack200.jar.zip", Verdict::Damaged, nullptr},
    {"commons-compress/org/apache/commons/compress/COMPRESS-715/compress715.zip", Verdict::Sound, nullptr},
    {"commons-compress/org/apache/commons/compress/zip/ZipFile-method.zip", Verdict::Damaged, nullptr},
    {"commons-compress/org/apache/commons/compress/zip/test-method-xz.zip", Verdict::Sound, nullptr},
    {"commons-compress/pack200/annotations.jar.zip", Verdict::Sound, nullptr},
    {"commons-compress/pack200/annotations2unpacked.jar.zip", Verdict::Sound, nullptr},
    {"commons-compress/pack200/annotationsRI.jar.zip", Verdict::Sound, nullptr},
    {"commons-compress/pack200/annotationsUnpacked.jar.zip", Verdict::Sound, nullptr},
    {"commons-compress/pack200/hw.jar.zip", Verdict::Sound, nullptr},
    {"commons-compress/pack200/jars/ant.jar.zip", Verdict::Sound, nullptr},
    {"commons-compress/pack200/jndi.jar.zip", Verdict::Sound, nullptr},
    {"commons-compress/pack200/jndiUnpacked.jar.zip", Verdict::Sound, nullptr},
    {"commons-compress/pack200/jndiWithUnknownAttributes.jar.zip", Verdict::Sound, nullptr},
    {"commons-compress/pack200/largeClassUnpacked.jar.zip", Verdict::Sound, nullptr},
    {"commons-compress/pack200/p200WithUnknownAttributes.jar.zip", Verdict::Sound, nullptr},
    {"commons-compress/pack200/p200WithUnknownAttributes2.jar.zip", Verdict::Sound, nullptr},
    {"commons-compress/pack200/sqlUnpacked.jar.zip", Verdict::Sound, nullptr},
    {"commons-compress/pack200/sqlUnpackedNoDebug.jar.zip", Verdict::Sound, nullptr},
    {"commons-compress/password-encrypted.zip", Verdict::Sound, nullptr},
    {"commons-compress/synthetic/long-name/long-name.zip", Verdict::Sound, nullptr},
    {"commons-compress/test-winzip.zip", Verdict::Sound, nullptr},
    {"commons-compress/utf8-7zip-test.zip", Verdict::Sound, nullptr},
    {"commons-compress/utf8-winzip-test.zip", Verdict::Sound, nullptr},
    {"commons-compress/zipbomb.xlsx.zip", Verdict::Sound, nullptr},
    {"go-extra/FuzzReader-enc.zip", Verdict::Sound, nullptr},
    {"go-extra/FuzzReader-raw.zip", Verdict::Sound, nullptr},
    {"go-extra/comment-truncated.zip", Verdict::Sound, nullptr},
    {"go-extra/test-badbase.zip", Verdict::Damaged, nullptr},
    {"libzip/aaaaaaaa-stored.zip", Verdict::Sound, nullptr},
    {"libzip/bigzero-zip.zip", Verdict::Sound, nullptr},
    {"libzip/bogus.zip", Verdict::Damaged, nullptr},
    {"libzip/broken.zip", Verdict::Sound, "the directory holds together; member data fails its check (CRC, gap, truncation), which a listing does not read and a rewrite copies as it is"},
    {"libzip/changing-size-muchl.zip", Verdict::Sound, nullptr},
    {"libzip/changing-size-muchlo.zip", Verdict::Sound, nullptr},
    {"libzip/changing-size-muchlonger.zip", Verdict::Sound, nullptr},
    {"libzip/changing-size.zip", Verdict::Sound, nullptr},
    {"libzip/cm-default.zip", Verdict::Sound, nullptr},
    {"libzip/empty-pkware.zip", Verdict::Sound, nullptr},
    {"libzip/encrypt-1234.zip", Verdict::Sound, nullptr},
    {"libzip/encrypt-aes128-noentropy.zip", Verdict::Sound, nullptr},
    {"libzip/encrypt-aes128.zip", Verdict::Sound, nullptr},
    {"libzip/encrypt-aes192-noentropy.zip", Verdict::Sound, nullptr},
    {"libzip/encrypt-aes192.zip", Verdict::Sound, nullptr},
    {"libzip/encrypt-aes256-noentropy.zip", Verdict::Sound, nullptr},
    {"libzip/encrypt-aes256.zip", Verdict::Sound, nullptr},
    {"libzip/encrypt-none.zip", Verdict::Sound, nullptr},
    {"libzip/encrypt-pkware-noentropy-2.zip", Verdict::Sound, nullptr},
    {"libzip/encrypt-pkware-noentropy.zip", Verdict::Sound, nullptr},
    {"libzip/encrypt.zip", Verdict::Sound, nullptr},
    {"libzip/encrypt_plus_extra.zip", Verdict::Sound, nullptr},
    {"libzip/encrypt_plus_extra_modified_c.zip", Verdict::Sound, nullptr},
    {"libzip/encrypt_plus_extra_modified_l.zip", Verdict::Sound, nullptr},
    {"libzip/extra_field_align_1-0.zip", Verdict::Sound, nullptr},
    {"libzip/extra_field_align_1-ef_00.zip", Verdict::Sound, nullptr},
    {"libzip/extra_field_align_1-ef_ff.zip", Verdict::Sound, nullptr},
    {"libzip/extra_field_align_1-ff.zip", Verdict::Sound, nullptr},
    {"libzip/extra_field_align_2-0.zip", Verdict::Sound, nullptr},
    {"libzip/extra_field_align_2-ef_00.zip", Verdict::Sound, nullptr},
    {"libzip/extra_field_align_2-ef_ff.zip", Verdict::Sound, nullptr},
    {"libzip/extra_field_align_2-ff.zip", Verdict::Sound, nullptr},
    {"libzip/extra_field_align_3-0.zip", Verdict::Sound, nullptr},
    {"libzip/extra_field_align_3-ef_00.zip", Verdict::Sound, nullptr},
    {"libzip/extra_field_align_3-ef_ff.zip", Verdict::Sound, nullptr},
    {"libzip/extra_field_align_3-ff.zip", Verdict::Sound, nullptr},
    {"libzip/extra_field_align_4-ff.zip", Verdict::Sound, nullptr},
    {"libzip/filename_duplicate.zip", Verdict::Sound, nullptr},
    {"libzip/filename_duplicate_empty.zip", Verdict::Sound, nullptr},
    {"libzip/filename_empty.zip", Verdict::Sound, nullptr},
    {"libzip/fileorder.zip", Verdict::Sound, nullptr},
    {"libzip/firstsecond-split-deflated.zip", Verdict::Sound, nullptr},
    {"libzip/firstsecond-split-stored.zip", Verdict::Sound, nullptr},
    {"libzip/firstsecond.zip", Verdict::Sound, nullptr},
    {"libzip/foo-stored.zip", Verdict::Sound, nullptr},
    {"libzip/gap-add.zip", Verdict::Sound, "the directory holds together; member data fails its check (CRC, gap, truncation), which a listing does not read and a rewrite copies as it is"},
    {"libzip/gap-delete.zip", Verdict::Sound, "the directory holds together; member data fails its check (CRC, gap, truncation), which a listing does not read and a rewrite copies as it is"},
    {"libzip/gap-replace.zip", Verdict::Sound, "the directory holds together; member data fails its check (CRC, gap, truncation), which a listing does not read and a rewrite copies as it is"},
    {"libzip/gap.zip", Verdict::Sound, "the directory holds together; member data fails its check (CRC, gap, truncation), which a listing does not read and a rewrite copies as it is"},
    {"libzip/hmac-error.zip", Verdict::Sound, nullptr},
    {"libzip/incons-archive-comment-longer.zip", Verdict::Sound, nullptr},
    {"libzip/incons-archive-comment-shorter.zip", Verdict::Sound, nullptr},
    {"libzip/incons-cdoffset.zip", Verdict::Damaged, nullptr},
    {"libzip/incons-cdsize-large.zip", Verdict::Damaged, nullptr},
    {"libzip/incons-cdsize-small.zip", Verdict::Damaged, nullptr},
    {"libzip/incons-central-compression-method.zip", Verdict::Sound, nullptr},
    {"libzip/incons-central-compsize-larger-toolarge.zip", Verdict::Damaged, "the directory gives more packed bytes than lie before the directory: the directory alone shows the overlap, so the listing finds it, although unzip and Python read the member by stopping at its end"},
    {"libzip/incons-central-compsize-larger.zip", Verdict::DamagedOnRewrite, "the directory gives more packed bytes than lie before the next record: the records overlap and cannot be copied apart, although unzip and Python read the member by stopping at its end"},
    {"libzip/incons-central-compsize-smaller.zip", Verdict::Sound, nullptr},
    {"libzip/incons-central-crc.zip", Verdict::Sound, nullptr},
    {"libzip/incons-central-date.zip", Verdict::Sound, nullptr},
    {"libzip/incons-central-file-comment-longer.zip", Verdict::Damaged, "a member comment runs past the directory: Python reads it, unzip stops with an error"},
    {"libzip/incons-central-file-comment-shorter.zip", Verdict::Sound, nullptr},
    {"libzip/incons-central-file-comment-utf8-ascii.zip", Verdict::Sound, nullptr},
    {"libzip/incons-central-magic-bad.zip", Verdict::Damaged, nullptr},
    {"libzip/incons-central-magic-bad2.zip", Verdict::Damaged, nullptr},
    {"libzip/incons-central-size-larger.zip", Verdict::Sound, nullptr},
    {"libzip/incons-data.zip", Verdict::Sound, "the directory holds together; member data fails its check (CRC, gap, truncation), which a listing does not read and a rewrite copies as it is"},
    {"libzip/incons-ef-central-size-wrong.zip", Verdict::Sound, nullptr},
    {"libzip/incons-ef-local-dupe-utf8comment.zip", Verdict::Sound, nullptr},
    {"libzip/incons-ef-local-dupe-utf8name.zip", Verdict::Sound, nullptr},
    {"libzip/incons-ef-local-dupe-zip64-v1.zip", Verdict::Sound, nullptr},
    {"libzip/incons-ef-local-dupe-zip64-v2.zip", Verdict::Sound, nullptr},
    {"libzip/incons-ef-local-id-size.zip", Verdict::Sound, nullptr},
    {"libzip/incons-ef-local-id.zip", Verdict::Sound, nullptr},
    {"libzip/incons-ef-local-size.zip", Verdict::Sound, "the directory holds together; member data fails its check (CRC, gap, truncation), which a listing does not read and a rewrite copies as it is"},
    {"libzip/incons-ef-local-utf8name-ascii.zip", Verdict::Sound, nullptr},
    {"libzip/incons-eocd-magic-bad.zip", Verdict::Damaged, nullptr},
    {"libzip/incons-eocd64-gap.zip", Verdict::Sound, nullptr},
    {"libzip/incons-eocd64.zip", Verdict::Sound, nullptr},
    {"libzip/incons-file-count-high.zip", Verdict::Damaged, "the end record counts more members than the directory holds: Python ignores the count, unzip calls it an error"},
    {"libzip/incons-file-count-low.zip", Verdict::Sound, nullptr},
    {"libzip/incons-file-count-overflow.zip", Verdict::Damaged, "the member count does not fit the directory: Python ignores it, unzip calls it an error"},
    {"libzip/incons-filename-nul-byte.zip", Verdict::Sound, nullptr},
    {"libzip/incons-gap-before-cd.zip", Verdict::Sound, nullptr},
    {"libzip/incons-gap-before-eocd.zip", Verdict::Damaged, "bytes between the directory and the end record: unzip and Python, which find the directory from the end record, fail; libzip reads it at its recorded offset"},
    {"libzip/incons-gap-before-local.zip", Verdict::Sound, nullptr},
    {"libzip/incons-local-compression-method.zip", Verdict::Sound, nullptr},
    {"libzip/incons-local-compsize-larger.zip", Verdict::Sound, nullptr},
    {"libzip/incons-local-compsize-smaller.zip", Verdict::Sound, nullptr},
    {"libzip/incons-local-crc.zip", Verdict::Sound, nullptr},
    {"libzip/incons-local-filename-long.zip", Verdict::DamagedOnRewrite, "the local header's name runs into the next record; unzip and Python fail on it too"},
    {"libzip/incons-local-filename-missing.zip", Verdict::Sound, nullptr},
    {"libzip/incons-local-filename-short.zip", Verdict::Sound, "the directory holds together; member data fails its check (CRC, gap, truncation), which a listing does not read and a rewrite copies as it is"},
    {"libzip/incons-local-filename.zip", Verdict::Sound, nullptr},
    {"libzip/incons-local-magic-bad.zip", Verdict::DamagedOnRewrite, "no local header where the directory points; unzip and Python fail on it too"},
    {"libzip/incons-local-size-larger.zip", Verdict::Sound, nullptr},
    {"libzip/incons-stored-size.zip", Verdict::Sound, nullptr},
    {"libzip/incons-streamed-2.zip", Verdict::Sound, nullptr},
    {"libzip/incons-streamed.zip", Verdict::Sound, nullptr},
    {"libzip/incons-trailing-garbage.zip", Verdict::Sound, nullptr},
    {"libzip/incons-zip64-checkcons-overflow.zip", Verdict::Damaged, "a ZIP64 size claims more than the file holds: unzip tests it, Python fails reading it"},
    {"libzip/junk-at-end.zip", Verdict::Sound, nullptr},
    {"libzip/junk-at-start.zip", Verdict::Sound, nullptr},
    {"libzip/lzma-no-eos.zip", Verdict::Sound, nullptr},
    {"libzip/manyfiles-zip.zip", Verdict::Sound, nullptr},
    {"libzip/mtime-default.zip", Verdict::Sound, nullptr},
    {"libzip/mtime-dstpoint-deflated.zip", Verdict::Sound, nullptr},
    {"libzip/mtime-dstpoint.zip", Verdict::Sound, nullptr},
    {"libzip/mtime-post-dstpoint-deflated.zip", Verdict::Sound, nullptr},
    {"libzip/mtime-post-dstpoint.zip", Verdict::Sound, nullptr},
    {"libzip/mtime-pre-dstpoint-deflated.zip", Verdict::Sound, nullptr},
    {"libzip/mtime-pre-dstpoint.zip", Verdict::Sound, nullptr},
    {"libzip/multidisk.zip", Verdict::Split, "the end record says disk 1 of a set: Python ignores the disk numbers, unzip warns"},
    {"libzip/rename_ok.zip", Verdict::Sound, nullptr},
    {"libzip/stored-no-eos.zip", Verdict::Sound, nullptr},
    {"libzip/streamed-zip64.zip", Verdict::Sound, nullptr},
    {"libzip/streamed.zip", Verdict::Sound, nullptr},
    {"libzip/test-cp437-comment-utf-8.zip", Verdict::Sound, nullptr},
    {"libzip/test-cp437-fc-utf-8-filename.zip", Verdict::Sound, nullptr},
    {"libzip/test-cp437-fc.zip", Verdict::Sound, nullptr},
    {"libzip/test-cp437.zip", Verdict::Sound, nullptr},
    {"libzip/test-utf8-unmarked.zip", Verdict::Sound, nullptr},
    {"libzip/test-utf8.zip", Verdict::Sound, nullptr},
    {"libzip/test.zip", Verdict::Sound, nullptr},
    {"libzip/test2.zip", Verdict::Sound, nullptr},
    {"libzip/test_open_multiple.zip", Verdict::Sound, nullptr},
    {"libzip/testbuffer.zip", Verdict::Sound, nullptr},
    {"libzip/testbuffer_reopen.zip", Verdict::Sound, nullptr},
    {"libzip/testbzip2.zip", Verdict::Sound, nullptr},
    {"libzip/testbzip2broken.zip", Verdict::Sound, "the directory holds together; member data fails its check (CRC, gap, truncation), which a listing does not read and a rewrite copies as it is"},
    {"libzip/testchanged.zip", Verdict::Sound, nullptr},
    {"libzip/testchangedlocal.zip", Verdict::Sound, nullptr},
    {"libzip/testcomment.zip", Verdict::Sound, nullptr},
    {"libzip/testcomment13.zip", Verdict::Sound, nullptr},
    {"libzip/testcommentremoved.zip", Verdict::Sound, nullptr},
    {"libzip/testdeflated.zip", Verdict::Sound, nullptr},
    {"libzip/testdeflated2.zip", Verdict::Sound, nullptr},
    {"libzip/testdir.zip", Verdict::Sound, nullptr},
    {"libzip/testempty.zip", Verdict::Sound, nullptr},
    {"libzip/testextrabytes.zip", Verdict::Sound, nullptr},
    {"libzip/testfile-UTF8.zip", Verdict::Sound, nullptr},
    {"libzip/testfile-cp437.zip", Verdict::Sound, nullptr},
    {"libzip/testfile-ef.zip", Verdict::Sound, nullptr},
    {"libzip/testfile-long-comment.zip", Verdict::Sound, nullptr},
    {"libzip/testfile-lzma.zip", Verdict::Sound, nullptr},
    {"libzip/testfile-plus-extra.zip", Verdict::Sound, nullptr},
    {"libzip/testfile-stored-dos.zip", Verdict::Sound, nullptr},
    {"libzip/testfile-torrentzip-modified.zip", Verdict::Sound, nullptr},
    {"libzip/testfile-torrentzip.zip", Verdict::Sound, nullptr},
    {"libzip/testfile-truncated.zip", Verdict::Damaged, nullptr},
    {"libzip/testfile-xz.zip", Verdict::Sound, nullptr},
    {"libzip/testfile-zstd.zip", Verdict::Sound, nullptr},
    {"libzip/testfile.zip", Verdict::Sound, nullptr},
    {"libzip/testfile0.zip", Verdict::Sound, nullptr},
    {"libzip/testfile2014.zip", Verdict::Sound, nullptr},
    {"libzip/teststdin.zip", Verdict::Sound, nullptr},
    {"libzip/teststored.zip", Verdict::Sound, nullptr},
    {"libzip/utf-8-standardization-input.zip", Verdict::Sound, nullptr},
    {"libzip/utf-8-standardization-output.zip", Verdict::Sound, nullptr},
    {"libzip/zip-in-archive-comment.zip", Verdict::Sound, nullptr},
    {"libzip/zip64-3mf.zip", Verdict::Sound, nullptr},
    {"libzip/zip64-in-archive-comment.zip", Verdict::Sound, nullptr},
    {"libzip/zip64.zip", Verdict::Sound, nullptr},
    {"libzip/zipcmp_zip_dir.zip", Verdict::Sound, nullptr},
    {"minizip-ng/as.zip", Verdict::Sound, nullptr},
    {"minizip-ng/bzip2.zip", Verdict::Sound, nullptr},
    {"minizip-ng/comments.zip", Verdict::Sound, nullptr},
    {"minizip-ng/corpus.zip", Verdict::Sound, nullptr},
    {"minizip-ng/dot_dot_backslash_name.zip", Verdict::Sound, nullptr},
    {"minizip-ng/encrypted_pkcrypt.zip", Verdict::Sound, nullptr},
    {"minizip-ng/encrypted_wzaes.zip", Verdict::Sound, nullptr},
    {"minizip-ng/gh.zip", Verdict::Sound, nullptr},
    {"minizip-ng/gh_739.zip", Verdict::Damaged, nullptr},
    {"minizip-ng/gh_740.zip", Verdict::Damaged, nullptr},
    {"minizip-ng/incorrect_number_entries.zip", Verdict::Sound, "its two member counts differ (1 on this disk, 0 in all) on the only disk: read as far as the larger goes, as Python reads it, where unzip calls it an error"},
    {"minizip-ng/infozip_symlinks.zip", Verdict::Sound, nullptr},
    {"minizip-ng/large_cd_comment.zip", Verdict::Sound, nullptr},
    {"minizip-ng/license_zstd.zip", Verdict::Sound, nullptr},
    {"minizip-ng/lzma.zip", Verdict::Sound, nullptr},
    {"minizip-ng/permissions.zip", Verdict::Sound, nullptr},
    {"minizip-ng/signed.zip", Verdict::Sound, nullptr},
    {"minizip-ng/storeonly.zip", Verdict::Sound, nullptr},
    {"minizip-ng/tiny.zip", Verdict::Sound, nullptr},
    {"minizip-ng/unsupported_permissions.zip", Verdict::Sound, nullptr},
    {"minizip-ng/xz.zip", Verdict::Sound, nullptr},
    {"minizip-ng/zip64.zip", Verdict::Sound, nullptr},
};
// clang-format on

constexpr int kRunTimeoutMs = 10 * 60 * 1000;
// A purge list that matches no member of any archive of the corpus.
const QString kNothingMatches = QStringLiteral("no-member-is-called-this.none");

// Python's zipfile over many archives at once: one line "ok" or "bad" per path, ok when
// it opens the archive and tests every member without an error.
const char kPythonCheck[] = R"(import sys, zipfile
for path in sys.stdin.read().split('\0'):
    if not path: continue
    try:
        with zipfile.ZipFile(path) as z:
            good = z.testzip() is None
    except Exception:
        good = False
    print('ok' if good else 'bad', flush=True)
)";

// The result of one program run. An exit code of -1 stands for a program that did not start, ran
// out of time or crashed, and it equals neither of the codes 0 and 4 that the tests accept.
struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs the program to its end and collects both output streams. A failure is not reported here but
// shows in the exit code, so callers have to check that before they trust empty output.
Run runProgram(const QString& program, const QStringList& arguments)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets a Qt program with a user interface start on a machine that has
    // no display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(env);
    // The run starts in the program's own folder, which both tests keep apart from the folder they
    // pass as argument. The paths given must therefore be absolute.
    process.setWorkingDirectory(QFileInfo(program).path());
    process.start(program, arguments);
    Run run;
    // Waiting for the end also drains the child's pipes into QProcess's buffers, so a long listing
    // cannot fill a pipe and block the program. The start has its own default time limit, and only
    // the wait for the end uses kRunTimeoutMs.
    if (!process.waitForStarted() || !process.waitForFinished(kRunTimeoutMs)) {
        process.kill();
        // The killed child is waited for so that it has really ended before the caller goes on to
        // look at the files or remove the folder.
        process.waitForFinished();
        return run;
    }
    // exitCode() means something only after a normal exit, so a crash is turned into -1 instead of
    // passing on a number that could look like success.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

// libzip reads the archive: it opens it and unpacks every member to its end, CRC checked.
bool libzipReads(const QString& path)
{
    // An archive without members passes, since the loop has nothing to fail on. The first member
    // that cannot be opened or unpacked settles the answer and ends the loop.
    int error = 0;
    // ZIP_RDONLY keeps libzip from writing to the archive, which matters because initTestCase
    // points this function at the original corpus and not at a copy.
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error);
    if (!archive) return false;
    bool good = true;
    char buffer[64 * 1024];
    for (zip_int64_t i = 0; good && i < zip_get_num_entries(archive, 0); ++i) {
        // No password is set, so an archive with encrypted members counts as not read. It then
        // drops out of the comparison before and after cleaning instead of failing it.
        zip_file_t* member = zip_fopen_index(archive, zip_uint64_t(i), 0);
        if (!member) {
            good = false;
            break;
        }
        zip_int64_t got = 0;
        // The data itself is thrown away, but it has to be read to the end because libzip compares
        // the checksum only once the last byte is out. A result of 0 is the end of the member and
        // a negative one an error, which is why the line after the loop tests for exactly 0.
        while ((got = zip_fread(member, buffer, sizeof buffer)) > 0) {
        }
        good = got == 0;
        zip_fclose(member);
    }
    // Discarding closes the archive and frees it without trying to save anything, also when a
    // member failed halfway.
    zip_discard(archive);
    return good;
}

// What the independent readers say of each archive: read (true) or not.
struct Readers {
    // When a tool is absent its hash stays empty, and value() then gives false for every path.
    // Code that reads the hash checks the flag as well, so that absence is not taken for a
    // reader's refusal.
    bool haveUnzip = false;
    bool havePython = false;
    QHash<QString, bool> unzip;
    QHash<QString, bool> python;
    // The three hashes are keyed by the path exactly as it was given to readAll. The originals and
    // the cleaned copies lie in different folders, so purgeLists has to translate one path into
    // the other before it compares results.
    QHash<QString, bool> libzip;
};

// Puts each archive before libzip, which is linked in, and before the external tools that were
// found. It changes no file, and a tool that fails to start or hangs leaves false for its
// archives.
Readers readAll(const QStringList& paths, bool haveUnzip, bool havePython)
{
    Readers r;
    r.haveUnzip = haveUnzip;
    r.havePython = havePython;
    for (const QString& path : paths) r.libzip[path] = libzipReads(path);
    if (haveUnzip) {
        for (const QString& path : paths) {
            QProcess unzip;
            // One process per archive, because unzip's exit status is the verdict. The option -t
            // tests the members without writing them out, and -qq keeps it quiet.
            unzip.start(QStringLiteral("unzip"), {QStringLiteral("-tqq"), path});
            // A missing tool or one still busy after a minute gives false here. QProcess ends a
            // child that is still running when the object goes out of scope at the end of the
            // iteration.
            const bool ended = unzip.waitForFinished(60000);
            // Status 1 is a warning (an empty archive, bytes in front): the members were read.
            r.unzip[path] = ended && unzip.exitStatus() == QProcess::NormalExit
                            && (unzip.exitCode() == 0 || unzip.exitCode() == 1);
        }
    }
    if (havePython) {
        QProcess python;
        // A single interpreter checks the whole list. The paths go in through standard input
        // rather than as arguments, so the limit on the length of a command line does not apply to
        // them.
        python.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromLatin1(kPythonCheck)});
        python.waitForStarted();
        // The zero character is the separator since no Unix path can contain it, while a space or
        // a line break could be part of a name. The script splits on the same character.
        python.write(paths.join(QChar(u'\0')).toUtf8());
        // The script reads its input to the end before it starts, so without closing the channel
        // it would wait for more until the time limit.
        python.closeWriteChannel();
        python.waitForFinished(kRunTimeoutMs);
        const QList<QByteArray> lines = python.readAllStandardOutput().split('\n');
        // Answers belong to paths by position only, which works because the script prints exactly
        // one line for each path that is not empty. If it dies after two of three archives, the
        // output "ok", "bad" and an empty last piece gives true, false, false. Its flush after
        // each line keeps the answers given up to that point.
        for (qsizetype i = 0; i < paths.size(); ++i) r.python[paths[i]] = i < lines.size() && lines[i] == "ok";
    }
    return r;
}

// The dry run's findings by archive path.
struct DryRun {
    // From an archive's path to the member lines printed below it. An archive missing here is one
    // from which the dry run would delete nothing.
    QHash<QString, QStringList> going;
    QSet<QString> damaged;
    // A list and not a single text, so that an archive named twice has two entries and fails a
    // comparison with a list of one.
    QHash<QString, QStringList> notCleaned; // path -> reasons
};

// Sorts the output into the three groups by how each line begins. Member lines are indented by two
// spaces, so a member whose name resembles one of the other messages cannot be mistaken for it.
// Lines of no known form, such as a summary, are passed over.
DryRun parseDryRun(const QByteArray& out)
{
    DryRun dry;
    // The archive named last, carried from line to line: the indented lines that follow belong to
    // it until the next path appears.
    QString archive;
    for (const QByteArray& raw : out.split('\n')) {
        const QString line = QString::fromUtf8(raw);
        if (line.startsWith(QLatin1String("  "))) {
            dry.going[archive].append(line.mid(2));
        } else if (line.startsWith(QLatin1String("Bad zip "))) {
            dry.damaged.insert(line.mid(8));
        } else if (line.startsWith(QLatin1String("not cleaned ("))) {
            // For "not cleaned (split archive): /t/a.zip" the opening text takes 13 characters and
            // the closing mark is found at 26. The reason is then the 13 characters from 13 on,
            // and the path starts at 29, after the three characters of the mark.
            const qsizetype close = line.indexOf(QLatin1String("): "));
            dry.notCleaned[line.mid(close + 3)].append(line.mid(13, close - 13));
        } else if (line.startsWith(QLatin1Char('/'))) {
            // A line that starts with a slash is an archive's heading, which relies on the program
            // printing absolute Unix paths. Both tests pass it absolute folders.
            archive = line;
        }
    }
    return dry;
}

// "pruneva: not cleaned (REASON): PATH" lines of a run, by path.
QHash<QString, QStringList> notCleanedLines(const QByteArray& err)
{
    // The result has the same shape as DryRun::notCleaned, path to list of reasons, so the tests
    // can compare what the run said with what the dry run said by plain equality.
    QHash<QString, QStringList> lines;
    const QString prefix = QStringLiteral("pruneva: not cleaned (");
    for (const QByteArray& raw : err.split('\n')) {
        const QString line = QString::fromUtf8(raw);
        if (!line.startsWith(prefix)) continue;
        const qsizetype close = line.indexOf(QLatin1String("): "));
        // The reason lies between the prefix and the first closing mark, and the path is the rest
        // of the line. Appending instead of assigning keeps a second mention of the same archive
        // visible.
        lines[line.mid(close + 3)].append(line.mid(prefix.size(), close - prefix.size()));
    }
    return lines;
}

// Copies every file below one folder to the same place below another, hidden ones included, and
// stops at the first failure. Folders are made only as files need them, so an empty folder is not
// carried over.
bool copyTree(const QString& from, const QString& to)
{
    QDirIterator it(from, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        // What is left after cutting off the source folder still begins with a slash, so the
        // source must be given without one at its end. With "/c" and "/c/libzip/test.zip" the rest
        // is "/libzip/test.zip".
        const QString target = to + source.mid(from.size());
        // QFile::copy does not overwrite, so the target has to be a fresh folder; a file already
        // there makes the whole copy fail.
        if (!QDir().mkpath(QFileInfo(target).path()) || !QFile::copy(source, target)) return false;
        // QFile::copy takes the permissions along, and a read-only original would give a read-only
        // copy. The program under test has to be able to replace these files, so the owner gets
        // write access.
        QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    }
    return true;
}

} // namespace

// Qt Test calls initTestCase once before the other slots, and the members it fills are only read
// after that. The originals are left as they are, since each purge list works on its own copy. The
// test of the split part makes its own archives and so runs with or without the corpus.
class TestCorpus : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void tableCoversCorpus();
    // Qt Test ties a slot ending in _data to the test of the same name and runs that test once for
    // each row it adds, so the two names must change together.
    void purgeLists_data();
    void purgeLists();
    void splitPartNamedOnceWhenSomethingMatches_data();
    void splitPartNamedOnceWhenSomethingMatches();

private:
    // Empty when the folder does not exist, which is the sign for the corpus tests to skip.
    // Otherwise it has no slash at its end, and the path arithmetic in this class counts on that.
    QString m_corpus;
    QStringList m_archives; // below the corpus folder
    // Taken once in initTestCase and used for every purge list, keyed by the full path in the
    // corpus folder and not by the path in a working copy.
    Readers m_before;       // of the originals
    bool m_haveUnzip = false;
    bool m_havePython = false;
};

void TestCorpus::initTestCase()
{
    // PRUNEVA_FOREIGN_CORPUS has to be a string literal supplied by the build, as QStringLiteral
    // accepts nothing else. cleanPath removes a slash at the end, so that cutting the folder's
    // length plus one off a found path leaves the relative path.
    m_corpus = QDir::cleanPath(QStringLiteral(PRUNEVA_FOREIGN_CORPUS));
    if (!QFileInfo(m_corpus).isDir()) {
        qInfo("no foreign corpus at %s: its tests are skipped", qPrintable(m_corpus));
        // Clearing the path and returning makes the corpus tests skip instead of failing. The
        // lists stay empty, and the probes for unzip and Python are not needed then.
        m_corpus.clear();
        return;
    }
    // A file that fits both patterns is still returned once, so the list gets no doubles that
    // would upset the comparison in tableCoversCorpus.
    QDirIterator it(m_corpus, {QStringLiteral("*.zip"), QStringLiteral("*.ZIP")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) m_archives.append(it.next().mid(m_corpus.size() + 1));
    // The order in which a folder is read is not defined, and tableCoversCorpus compares this list
    // element by element with the sorted rows.
    m_archives.sort();
    m_haveUnzip = !QStandardPaths::findExecutable(QStringLiteral("unzip")).isEmpty();
    // Importing the module tests two things in one go, that python3 starts and that it has
    // zipfile. QProcess::execute gives a negative number when the program cannot be started, so a
    // missing interpreter also ends up as false.
    m_havePython = QProcess::execute(QStringLiteral("python3"), {QStringLiteral("-c"), QStringLiteral("import zipfile")}) == 0;
    QStringList full;
    for (const QString& a : std::as_const(m_archives)) full.append(m_corpus + QLatin1Char('/') + a);
    // This must be known before anything is cleaned, as it is the measure for the check that
    // cleaning takes no archive away from a reader.
    m_before = readAll(full, m_haveUnzip, m_havePython);
    // One slot for each value of Verdict, indexed by the enumerator's number. The size has to grow
    // with the enum.
    int counts[4] = {};
    int calls = 0;
    for (const Row& row : kTable) {
        ++counts[int(row.verdict)];
        calls += row.why != nullptr;
    }
    qInfo("%d archives: %d sound, %d damaged, %d not cleaned when something matches, %d damaged when the rewrite "
          "reads them; %d judgement calls; libzip used, unzip %s, Python %s",
          int(m_archives.size()), counts[int(Verdict::Sound)], counts[int(Verdict::Damaged)],
          counts[int(Verdict::Split)], counts[int(Verdict::DamagedOnRewrite)], calls, m_haveUnzip ? "used" : "absent",
          m_havePython ? "used" : "absent");
}

// Every archive of the corpus has its row, and every row its archive.
void TestCorpus::tableCoversCorpus()
{
    // A missing corpus is no error, but a present one has to match the table exactly.
    if (m_corpus.isEmpty()) QSKIP("no foreign corpus beside the checkout");
    QStringList rows;
    for (const Row& row : kTable) rows.append(QString::fromUtf8(row.path));
    rows.sort();
    // Comparing whole sorted lists finds a file without a row, a row without a file and a row
    // entered twice, since each of these shifts or lengthens one of the lists.
    QCOMPARE(rows, m_archives);
}

// The patterns are written in lower case because purgeLists lowers the member names, but not the
// pattern, before it calls wildcardMatch itself. Each row gets a fresh copy of the corpus, so no
// row sees what another has deleted.
void TestCorpus::purgeLists_data()
{
    QTest::addColumn<QString>("pattern");
    // The control case: every archive that is not damaged has to come out with the same bytes, and
    // no split archive may be named.
    QTest::newRow("none matching") << kNothingMatches;
    QTest::newRow("*.txt") << QStringLiteral("*.txt");
    // The row's label shows the usual spelling, but the pattern itself is in lower case. A member
    // "META-INF/MANIFEST.MF" is lowered to "meta-inf/manifest.mf" and then matches.
    QTest::newRow("META-INF/*") << QStringLiteral("meta-inf/*");
    // With this pattern something matches in any archive that has members, so purgeLists can
    // demand that each split archive is named.
    QTest::newRow("*") << QStringLiteral("*");
    // Some members of most archives go and others stay, so most kept entries move; the
    // sparser pattern keeps members after deleted ones where the first takes them all.
    QTest::newRow("*e*") << QStringLiteral("*e*");
    QTest::newRow("*x*") << QStringLiteral("*x*");
}

// Runs the program twice over one copy, first as a dry run and then for real, and holds each row
// of the table against four sources: the dry run's output, the real run's standard error, the log
// file and the files on disk. Mismatches are gathered and reported together at the end.
void TestCorpus::purgeLists()
{
    QFETCH(QString, pattern);
    if (m_corpus.isEmpty()) QSKIP("no foreign corpus beside the checkout");
    // The program's folder is separate from the tree it cleans, so that the executable, its purge
    // list and its log do not lie among the archives. Both folders disappear with these objects.
    QTemporaryDir program;
    QTemporaryDir work;
    QVERIFY(program.isValid() && work.isValid());
    QVERIFY(testsupport::installProgram(program.path()));
    // The purge list lies beside the executable and ends its line in the Windows way, so each of
    // these runs also covers a carriage return after the pattern.
    QVERIFY(writeBytes(program.filePath(QStringLiteral("purge.txt")), pattern.toUtf8() + "\r\n"));
    const QString tree = work.filePath(QStringLiteral("corpus"));
    QVERIFY(copyTree(m_corpus, tree));
    const QString exe = program.filePath(QStringLiteral("pruneva"));

    // The dry run has to come first, because the real run deletes members and renames archives and
    // would leave nothing to predict.
    const Run dry = runProgram(exe, {QStringLiteral("--dry-run"), tree});
    // Status 4 is a proper ending, the one used when an archive was not cleaned. Which of the two
    // is right can be said only after the loop below, where both runs are held to it.
    QVERIFY(dry.exitCode == 0 || dry.exitCode == 4);
    const DryRun predicted = parseDryRun(dry.out);
    QHash<QString, QByteArray> original;
    // The bytes are kept in memory before the real run, as they are what unchanged, renamed and
    // rewritten archives are compared with afterwards.
    for (const QString& a : std::as_const(m_archives)) original[a] = readBytes(tree + QLatin1Char('/') + a);

    const Run run = runProgram(exe, {tree});
    const QHash<QString, QStringList> refused = notCleanedLines(run.err);
    // The log names every archive the listing found damaged, and no other.
    QSet<QString> logged;
    // A set is enough since only the fact of being logged counts. Trimming removes the carriage
    // return that splitting at the line feed leaves at the end of a path.
    for (const QByteArray& line : readBytes(program.filePath(QStringLiteral("Errors.txt"))).split('\n'))
        if (line.startsWith("Bad zip ")) logged.insert(QString::fromUtf8(line.mid(8).trimmed()));

    // Mismatches are collected as text instead of ending the test at the first one, so a single
    // run shows every archive that went wrong.
    QStringList failures;
    QStringList cleaned;
    int changed = 0, splitRefused = 0, keptChecked = 0, damagedOnRewrite = 0;
    bool anyRefused = false;
    // Each pass ends as soon as the verdict leaves nothing more to check, by way of continue. Only
    // an archive that was really rewritten reaches the bottom of the loop.
    for (const Row& row : kTable) {
        const QString name = QString::fromUtf8(row.path);
        // Built the same way as the path the program finds, since it is the key into everything
        // that was parsed from its output.
        const QString at = tree + QLatin1Char('/') + name;
        const QByteArray before = original.value(name);
        // The lambda holds references to the name and the list, so it is good only within this
        // pass of the loop.
        auto fail = [&](const QString& what) { failures.append(name + QStringLiteral(": ") + what); };
        const bool dryDamaged = predicted.damaged.contains(at);
        const QStringList going = predicted.going.value(at);
        const QStringList dryRefused = predicted.notCleaned.value(at);
        const QStringList runRefused = refused.value(at);
        // This stands before all the branches that leave the pass early, because a refusal of any
        // archive decides the exit status expected at the end.
        anyRefused = anyRefused || !runRefused.isEmpty();

        // Comparing two truth values for inequality catches both mistakes, a damaged archive
        // missing from the log and another one that is in it. An archive found damaged only by the
        // rewrite belongs to the second group and must not be logged.
        if (logged.contains(at) != (row.verdict == Verdict::Damaged))
            fail(logged.contains(at) ? QStringLiteral("logged as damaged") : QStringLiteral("not logged as damaged"));
        if (row.verdict == Verdict::Damaged) {
            if (!dryDamaged) fail(QStringLiteral("the dry run does not call it damaged"));
            // Damage has to show in two ways at once: the old name is gone, and the new one holds
            // the same bytes as before.
            if (QFileInfo::exists(at) || readBytes(at + QStringLiteral(".bad")) != before)
                fail(QStringLiteral("not renamed .bad as it was"));
            // Damage means damage: the readers agree, or the row says why it is called so.
            const QString full = m_corpus + QLatin1Char('/') + name;
            // The originals were read in the corpus folder, so the lookup uses that path and not
            // the one in the working copy.
            const bool unzipReads = m_before.haveUnzip && m_before.unzip.value(full);
            const bool pythonReads = m_before.havePython && m_before.python.value(full);
            const bool libzipReads = m_before.libzip.value(full);
            // Without a reason in the table the damage has to be beyond dispute, so a single
            // reader that manages the archive contradicts the row.
            if (!row.why && (unzipReads || pythonReads || libzipReads))
                fail(QStringLiteral("an independent reader reads it"));
            // With a reason given the readers may disagree, but at least one has to fail. An
            // absent tool counts as not reading, so this check can fail only where all three were
            // used.
            if (row.why && unzipReads && pythonReads && libzipReads) fail(QStringLiteral("every independent reader reads it"));
            continue;
        }
        // The dry run calls it damaged when something in it matches, and then names no member.
        if (row.verdict == Verdict::DamagedOnRewrite && dryDamaged) {
            if (QFileInfo::exists(at) || readBytes(at + QStringLiteral(".bad")) != before)
                fail(QStringLiteral("not renamed .bad as it was"));
            // Being renamed as damaged and being reported as not cleaned exclude each other for
            // one archive.
            if (!runRefused.isEmpty()) fail(QStringLiteral("called not cleaned"));
            ++damagedOnRewrite;
            continue;
        }
        // Sound and split archives get here, and also those damaged only on rewrite where nothing
        // matched. None of them may be called damaged or be renamed.
        if (dryDamaged) fail(QStringLiteral("the dry run calls it damaged"));
        if (QFileInfo::exists(at + QStringLiteral(".bad"))) fail(QStringLiteral("renamed .bad"));
        const QByteArray after = readBytes(at);
        if (row.verdict == Verdict::Split) {
            // Named once, and only when something in it matches: never when nothing
            // matches anything, always when everything does.
            const QStringList named{QStringLiteral("split archive")};
            // Only for these two patterns is it known beforehand whether something matches. For
            // the others the checks below accept either no mention or exactly one, as long as both
            // runs agree and the file is unchanged.
            if (pattern == kNothingMatches && !runRefused.isEmpty()) fail(QStringLiteral("named with nothing matching"));
            if (pattern == QLatin1String("*") && runRefused != named) fail(QStringLiteral("not named with everything matching"));
            if (!runRefused.isEmpty() && runRefused != named)
                fail(QStringLiteral("the run says not cleaned %1 times").arg(runRefused.size()));
            if (dryRefused != runRefused) fail(QStringLiteral("the dry run says not cleaned %1 times").arg(dryRefused.size()));
            if (after != before) fail(QStringLiteral("a split part changed"));
            splitRefused += !runRefused.isEmpty();
            continue;
        }
        if (!runRefused.isEmpty() || !dryRefused.isEmpty())
            fail(QStringLiteral("not cleaned: ") + (runRefused + dryRefused).join(QLatin1Char(',')));
        // No member named by the dry run means that the file may not differ in a single byte, so
        // it must not even be rewritten with the same members.
        if (going.isEmpty()) {
            if (after != before) fail(QStringLiteral("changed with nothing to delete"));
            continue;
        }
        // The opposite case: members were named, so a file with the same bytes was not cleaned. It
        // is left out of the counts and of the later comparison of readers.
        if (after == before) {
            fail(QStringLiteral("unchanged although %1 member(s) match").arg(going.size()));
            continue;
        }
        ++changed;
        cleaned.append(at);
        // Kept records byte for byte and matches gone, by our own reader where it reads the
        // original as records that leave no gaps (bytes in a gap go with the record before).
        const rawzip::Parsed parsedBefore = rawzip::parse(before);
        // Archives that this parser cannot take, or whose records do not follow each other
        // closely, are not compared record by record. They still count as changed and still go
        // through the independent readers.
        if (parsedBefore.ok && parsedBefore.recordsContiguous) {
            // One entry per record of the original, in the same order, as compareKept gets the two
            // side by side. For a.txt, B.TXT and c.bin with the pattern "*.txt" it becomes false,
            // false, true, and goes ends at 2.
            std::vector<bool> keep;
            int goes = 0;
            for (const rawzip::Record& r : parsedBefore.records) {
                // The raw name is decoded with the help of the record's flags before it is
                // lowered, because the bytes alone do not say which character set they are in.
                const bool match = wildcardMatch(rawzip::decodedName(r.rawName, r.flags).toLower(), pattern);
                keep.push_back(!match);
                goes += match;
            }
            // compareKept answers with a description of the first thing it objects to, or with an
            // empty text when the kept records agree.
            const QString difference = rawzip::compareKept(parsedBefore, keep, rawzip::parse(after));
            if (!difference.isEmpty()) fail(difference);
            // The members counted here by matching names have to be as many as the lines the dry
            // run printed below the archive. In the example above that is two.
            if (goes != going.size()) fail(QStringLiteral("%1 members went, the dry run named %2").arg(goes).arg(going.size()));
            ++keptChecked;
        }
    }

    // Every reader that read an archive before it was cleaned reads it afterwards.
    const Readers afterwards = readAll(cleaned, m_haveUnzip, m_havePython);
    // The path in the copy is turned back into the path of the original: cutting the tree's length
    // leaves "/libzip/test.zip", which is put behind the corpus folder. The two sets of results
    // have no key in common otherwise.
    for (const QString& at : std::as_const(cleaned)) {
        const QString full = m_corpus + at.mid(tree.size());
        // The check works in one direction only. A reader that failed on the original is asked
        // nothing about the cleaned archive, so encrypted members or an unsupported compression
        // method do not count against the program.
        if (m_haveUnzip && m_before.unzip.value(full) && !afterwards.unzip.value(at))
            failures.append(at + QStringLiteral(": unzip reads the original, not the cleaned archive"));
        if (m_havePython && m_before.python.value(full) && !afterwards.python.value(at))
            failures.append(at + QStringLiteral(": Python reads the original, not the cleaned archive"));
        if (m_before.libzip.value(full) && !afterwards.libzip.value(at))
            failures.append(at + QStringLiteral(": libzip reads the original, not the cleaned archive"));
    }
    // Damaged archives do not affect the status; an archive reported as not cleaned makes it 4.
    QCOMPARE(run.exitCode, anyRefused ? 4 : 0);
    // The dry run ended with the status the run gave.
    QCOMPARE(dry.exitCode, run.exitCode);
    qInfo("%s: %d archives cleaned (%d checked record by record), %d logged damaged, %d split parts refused, %d found "
          "damaged by the rewrite",
          qPrintable(pattern), changed, keptChecked, int(logged.size()), splitRefused, damagedOnRewrite);
    // The details are printed one by one, because the check that follows carries only their
    // number.
    for (const QString& f : std::as_const(failures)) qWarning("%s", qPrintable(f));
    QVERIFY2(failures.isEmpty(), qPrintable(QStringLiteral("%1 failures").arg(failures.size())));
}

// The test's archive holds group.nfo and tool.com. The first pattern matches one of them and the
// second neither, although tool.com is a program too.
void TestCorpus::splitPartNamedOnceWhenSomethingMatches_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<bool>("matches");
    QTest::newRow("something matches") << QStringLiteral("*.nfo") << true;
    QTest::newRow("nothing matches") << QStringLiteral("*.exe") << false;
}

// The last part of a split archive as the first archive of the folder a run starts in,
// started from another folder: the folder's listing and the run's check both list it,
// and it is named on standard error once, and only when something in it matches.
void TestCorpus::splitPartNamedOnceWhenSomethingMatches()
{
    QFETCH(QString, pattern);
    QFETCH(bool, matches);
    // The corpus is not needed here, so there is no skip. The program again lies outside the
    // folder it is given.
    QTemporaryDir program;
    QTemporaryDir tree;
    QVERIFY(program.isValid() && tree.isValid());
    QVERIFY(testsupport::installProgram(program.path()));
    QVERIFY(writeBytes(program.filePath(QStringLiteral("purge.txt")), pattern.toUtf8() + "\r\n"));
    // The names put this archive before b-plain.zip in alphabetical order, which makes it the
    // first one of the folder.
    const QString split = tree.filePath(QStringLiteral("a-part.zip"));
    QVERIFY(testsupport::makeZip(split, {{QStringLiteral("group.nfo"), "art"}, {QStringLiteral("tool.com"), "tool"}}));
    QByteArray bytes = readBytes(split);
    // These four bytes begin the ZIP end record, and the search runs from the back because the
    // record is the last thing in the file. The length is given explicitly so that the signature
    // is taken as four raw bytes. A result of 0 would mean an archive without members and -1 no
    // end record, so both are refused.
    const qsizetype end = bytes.lastIndexOf(QByteArray("PK\x05\x06", 4));
    QVERIFY(end > 0);
    // In the end record the number of this disk takes the two bytes from offset 4 and the number
    // of the disk where the directory starts the two from offset 6, low byte first. Disks count
    // from 0, so setting both low bytes to 1 makes a lone archive claim to be the second part of a
    // set, with the directory in that same part.
    bytes[end + 4] = 1; // this disk
    bytes[end + 6] = 1; // the directory's disk
    QVERIFY(writeBytes(split, bytes));
    // An ordinary archive in the same folder that neither pattern matches, so a status other than
    // 0 can come only from the split part.
    const QString plain = tree.filePath(QStringLiteral("b-plain.zip"));
    QVERIFY(testsupport::makeZip(plain, {{QStringLiteral("readme.txt"), "read me"}}));

    // The order matters here as well: the dry run sees the folder before the real run has had a
    // chance to change it.
    const Run dry = runProgram(program.filePath(QStringLiteral("pruneva")), {QStringLiteral("--dry-run"), tree.path()});
    QCOMPARE(dry.exitCode, matches ? 4 : 0);
    const Run run = runProgram(program.filePath(QStringLiteral("pruneva")), {tree.path()});
    // value() gives an empty list for an archive that was not mentioned, which is just what is
    // expected when nothing matches.
    const QStringList named = notCleanedLines(run.err).value(split);
    const QStringList predicted = parseDryRun(dry.out).notCleaned.value(split);
    const QStringList expected = matches ? QStringList{QStringLiteral("split archive")} : QStringList();
    // Equality with a list of one fails for no mention, for two mentions and for another reason.
    QCOMPARE(named, expected);
    QCOMPARE(predicted, expected);
    QCOMPARE(run.exitCode, matches ? 4 : 0);
    // The comparison is with the patched bytes, not with what makeZip wrote, so it shows that the
    // run left the file alone.
    QCOMPARE(readBytes(split), bytes);
    QVERIFY(!QFileInfo::exists(split + QStringLiteral(".bad")));
}

// This main function sets up a QCoreApplication and no graphical one, so the test itself needs no
// display. The program it starts gets its platform setting in runProgram.
QTEST_GUILESS_MAIN(TestCorpus)
#include "tst_corpus.moc"
