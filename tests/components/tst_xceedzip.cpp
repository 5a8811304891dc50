// The zip component on real archives made here: listing, selection for Delete and Extract,
// damaged against merely unusual archives, safe rewrites, abort, busy, big archives.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>

#include <zip.h>

#include "components/folderhandle.h"
#include "components/resultcodes.h"
#include "components/xceedzip.h"
#include "rawzip.h"
#include "testsupport.h"

using testsupport::Member;
using testsupport::makeStoredZip;
using testsupport::readBytes;
using testsupport::writeBytes;

namespace {

// Position of the percentage done in the argument list of both signals that carry it:
// completions() reads it from Status, and the listing tests read it from Listing. If the component
// reorders its signal arguments, this index and the bare numbers used on the Listing spies must
// move with it.
constexpr int kCompletionArg = 8;
constexpr int kEncryptedArg = 10;
// Method 6 of the ZIP format. The rows using it expect such a member to be listed with this number
// and carried through a Delete, while Extract answers kUnsupportedMethod.
constexpr int kMethodImplode = 6;
// Length of a local header up to the member's name. The name follows at once, so a name lies at
// localOffset + 30 in the file, and twoEndRecordsReadAsOne steps back from a name by the same 30
// bytes to find where an archive begins.
constexpr qsizetype kLocalHeaderSize = 30;
// Length of a directory entry up to its name; the name is then at centralOffset + 46.
constexpr qsizetype kCentralHeaderSize = 46;

// Reads two bytes, low byte first, as ZIP stores its numbers: 34 12 gives 0x1234. The bytes go
// through uchar because a plain char may be signed, and a byte such as 0x81 would then smear ones
// over the high half. The caller has to make sure that at + 1 is inside the array.
quint16 le16(const QByteArray& b, qsizetype at) { return quint16(uchar(b[at]) | uchar(b[at + 1]) << 8); }
// Overwrites two bytes in place, low byte first, without changing the array's length, so offsets
// taken from an earlier parse stay valid. Writing through the non-const operator detaches a shared
// QByteArray, so a fixture copied from another one can be patched without changing its source.
void put16(QByteArray& b, qsizetype at, quint16 v)
{
    b[at] = char(v & 0xFF);
    b[at + 1] = char(v >> 8);
}
// Writes the low half first and then the high half. The value 9000000 is 0x00895440 and lands as
// 40 54 89 00.
void put32(QByteArray& b, qsizetype at, quint32 v)
{
    put16(b, at, quint16(v & 0xFFFF));
    put16(b, at + 2, quint16(v >> 16));
}

// Builds an archive of uncompressed members and hands back its bytes, ready to be patched at known
// offsets. The file is read before the temporary folder goes out of scope and is deleted. If the
// archive can't be made the result is an empty array.
QByteArray storedArchive(const QList<QPair<QByteArray, QByteArray>>& members)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("stored.zip"));
    return makeStoredZip(path, members) ? readBytes(path) : QByteArray();
}

// Does the same as storedArchive through makeZip, whose members are deflated, for the fixture that
// has to break compressed data. It takes names as QString and can set an archive comment.
QByteArray deflatedArchive(const QList<Member>& members, const QString& comment = {})
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("deflated.zip"));
    return testsupport::makeZip(path, members, comment) ? readBytes(path) : QByteArray();
}

// Gives member `from` the name of member `to` in both its headers (names of equal length).
QByteArray withDoubledName(QByteArray zip, int from, int to)
{
    // Parsed once, before the edits. Both replacements put in as many bytes as they take out, so
    // the offsets found here hold for the second one too.
    const rawzip::Parsed l = rawzip::parse(zip);
    const rawzip::Record& src = l.records[to];
    const rawzip::Record& dst = l.records[from];
    // The name's length is the 16-bit field at offset 28 of the directory entry. Names of equal
    // length matter because only the name's bytes are exchanged: the length fields of the renamed
    // member stay as they were, as in file_id.dix turned into file_id.diz, 11 bytes each.
    const QByteArray name = zip.mid(src.centralOffset + kCentralHeaderSize, le16(zip, src.centralOffset + 28));
    zip.replace(dst.centralOffset + kCentralHeaderSize, name.size(), name);
    zip.replace(dst.localOffset + kLocalHeaderSize, name.size(), name);
    return zip;
}

// Changes only the method number, at offset 8 of the local header and 10 of the directory entry;
// the data stays as stored. Both places are changed so that the two headers agree and the member
// looks unusual, not damaged.
QByteArray withMethod(QByteArray zip, int member, quint16 method)
{
    const rawzip::Record e = rawzip::parse(zip).records[member];
    put16(zip, e.localOffset + 8, method);
    put16(zip, e.centralOffset + 10, method);
    return zip;
}

// Sets bit 0 of the general purpose flags, ZIP's mark for an encrypted member, at offset 6 of the
// local header and 8 of the directory entry. The other flag bits, among them the one marking a
// UTF-8 name, are kept by reading the old value and adding the bit. The data itself isn't
// encrypted.
QByteArray withEncryptionFlag(QByteArray zip, int member)
{
    const rawzip::Record e = rawzip::parse(zip).records[member];
    put16(zip, e.localOffset + 6, le16(zip, e.localOffset + 6) | 1);
    put16(zip, e.centralOffset + 8, le16(zip, e.centralOffset + 8) | 1);
    return zip;
}

// A self-extractor: a program in front, the offsets moved past it as such tools write them.
// Extra fields padded with stray 0xFF bytes, which the zip library refuses and every
// other reader takes.
QByteArray paddedExtraArchive(int padding)
{
    rawzip::ArchiveShape shape;
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
        rawzip::MemberShape m;
        m.name = name;
        m.data = QByteArray(name).repeated(10);
        // A record in an extra field starts with a four-byte header, two bytes of identifier and
        // two of length. A padding of one or three bytes, as the tests ask for, is too short to
        // hold even that, so it can't be read as a record.
        m.localExtra = QByteArray(padding, '\xFF');
        m.centralExtra = QByteArray(padding, '\xFF');
        shape.members.append(m);
    }
    return rawzip::build(shape);
}

// The last part of a split archive, which holds the whole directory.
QByteArray asSplitPart(QByteArray zip)
{
    // The search runs from the back because the end record stands last, while the same four bytes
    // might also turn up earlier in stored data.
    const qsizetype end = zip.lastIndexOf(QByteArray("PK\x05\x06", 4));
    // Offset 4 is the number of this part and offset 6 the number of the part where the directory
    // starts, both counted from 0. Setting both to 1 says that this is the second part and that
    // the directory begins in it, so it can still be listed from this file alone.
    put16(zip, end + 4, 1);
    put16(zip, end + 6, 1);
    return zip;
}

// Puts 512 bytes in front of an archive, 2 of signature and 510 of filling, and raises every
// stored position by as much. The first member, at offset 0 before, is then recorded at 512.
QByteArray withStub(QByteArray zip)
{
    const QByteArray stub = QByteArray("MZ") + QByteArray(510, '\x90');
    const rawzip::Parsed l = rawzip::parse(zip);
    // The numbers are patched while the archive still stands alone, since the parsed positions
    // count from its own start. Adding the stub first would put each of these writes 512 bytes too
    // early.
    for (const rawzip::Record& e : l.records) put32(zip, e.centralOffset + 42, quint32(e.localOffset + stub.size()));
    put32(zip, l.endOffset + 16, quint32(l.directoryStart + stub.size()));
    return stub + zip;
}

QStringList names(const QString& path) { return testsupport::zipNames(path); }

// Returns a member's bytes as they lie in the archive, without unpacking them, so a test can tell
// a member that was copied from one that was compressed anew. Failure to open the archive or to
// find the name gives a null array.
QByteArray packedBytes(const QString& path, const QString& name)
{
    QByteArray data;
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error);
    if (!archive) return data;
    const zip_int64_t index = zip_name_locate(archive, name.toUtf8().constData(), 0);
    if (index >= 0) {
        // ZIP_FL_COMPRESSED makes libzip hand out the raw packed data. Without it the comparison
        // would be of unpacked contents, which also match after recompression.
        if (zip_file_t* f = zip_fopen_index(archive, zip_uint64_t(index), ZIP_FL_COMPRESSED)) {
            char buf[4096];
            zip_int64_t got;
            // An empty but non-null array, so a member that was opened and holds no bytes differs
            // from one that was not found. The loop then appends blocks of up to 4096 bytes and
            // ends on 0 at the end of the data and on a negative value on an error.
            data = QByteArray("");
            while ((got = zip_fread(f, buf, sizeof buf)) > 0) data.append(buf, qsizetype(got));
            zip_fclose(f);
        }
    }
    // Closes the archive without writing anything back, so looking at an archive between two steps
    // of a test can't change its bytes or its time.
    zip_discard(archive);
    return data;
}

// Returns a marker text when the archive won't open, so that a broken file isn't taken for one
// without a comment, for which the result is an empty string.
QString archiveComment(const QString& path)
{
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error);
    if (!archive) return QStringLiteral("<unopenable>");
    int length = 0;
    const char* c = zip_get_archive_comment(archive, &length, 0);
    // The length comes from libzip together with the pointer, and the text is taken by that length
    // instead of relying on a terminating zero.
    const QString comment = c ? QString::fromUtf8(c, length) : QString();
    zip_discard(archive);
    return comment;
}

// Gives -1 for a file libzip refuses, which keeps it apart from 0, the valid answer for an archive
// emptied by a Delete.
qint64 entryCount(const QString& path)
{
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error);
    if (!archive) return -1;
    const zip_int64_t n = zip_get_num_entries(archive, 0);
    zip_discard(archive);
    return n;
}

// Lists a folder with its hidden entries and in a fixed order, so that tests can compare the whole
// contents. A working file left behind by a rewrite or an extraction shows up here even if its
// name starts with a dot. A folder that doesn't exist gives an empty list, which some Extract
// tests rely on.
QStringList folderEntries(const QString& path)
{
    return QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// A modification time with nanoseconds, far from now, so a rewrite that forgets it shows.
constexpr time_t kOldSeconds = 1000000000; // 2001-09-09
// Not zero on purpose of the check: a rewrite that put back the time in whole seconds only would
// leave 0 here and be noticed by hasOldTime.
constexpr long kOldNanoseconds = 123456789;

// Sets the access and the modification time to the same old moment. A link given here would be
// changed itself and not its target, so symlinkIsFollowedAndStaysLink passes the real file's path.
bool setOldTime(const QString& path)
{
    const struct timespec times[2] = {{kOldSeconds, kOldNanoseconds}, {kOldSeconds, kOldNanoseconds}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

// Follows links, so the result describes the archive itself. The structure starts zeroed and stays
// so if the call fails; a mode or time compared with it then doesn't match, and the test fails
// instead of reading random memory.
struct stat statOf(const QString& path)
{
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st;
}

// Compares seconds and nanoseconds both, since either alone could survive a restore that loses the
// other.
bool hasOldTime(const QString& path)
{
    const struct stat st = statOf(path);
    return st.st_mtim.tv_sec == kOldSeconds && st.st_mtim.tv_nsec == kOldNanoseconds;
}

// Takes the percentage out of every recorded Status event, in the order they were raised.
QList<int> completions(const QSignalSpy& spy)
{
    QList<int> values;
    for (const QList<QVariant>& args : spy) values.append(args.at(kCompletionArg).toInt());
    return values;
}

// Equal neighbours count as a failure too, so a percentage may be reported once only. Whole
// numbers from 0 to 100 that rise like this can make at most 101 events, the bound the callers
// check. An empty list passes, which is why callers first check that there are values.
bool strictlyRising(const QList<int>& values)
{
    for (qsizetype i = 1; i < values.size(); ++i) {
        if (values[i] <= values[i - 1]) return false;
    }
    return true;
}

// The usual contents for the tests. The first text is 15 bytes repeated 40 times, 600 in all, so
// deflating it surely saves space, which the listing test checks. The third member sits in a
// folder, so its bare name file_id.diz doesn't name it in fileSpec. Several tests refer to these
// by index, so the order matters.
const QList<Member> kThreeMembers = {
    {QStringLiteral("readme.txt"), QByteArray("read me first\r\n").repeated(40)},
    {QStringLiteral("group.nfo"), QByteArray("\xDB\xDB ascii art \xDB\xDB\r\n").repeated(20)},
    {QStringLiteral("sub/file_id.diz"), QByteArray("a description\r\n")},
};

} // namespace

// Qt Test calls each private slot in the order of declaration and runs it once for each row of the
// slot with the same name and _data. Before every run init() makes a new folder and a new
// component, and cleanup() takes both away, so runs share no files or settings. Tests mostly make
// an archive, set the component's public fields, call one operation and then compare its code, its
// signals and what is left on disk.
class TestXceedZip : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void listRaisesListingInArchiveOrder();
    void deleteAfterListingReadAhead_data();
    void deleteAfterListingReadAhead();
    void listingReadAheadThroughFolder_data();
    void listingReadAheadThroughFolder();
    void listDecodesStoredNames();
    void listShowsDoubledNames();
    void listQuietlyGivesWhatListRaises();
    void statusRisesToHundredSparingly();

    void damagedArchives_data();
    void damagedArchives();
    void notDamage_data();
    void notDamage();
    void unreadableArchiveIsNotDamage();

    void deleteSelects_data();
    void deleteSelects();
    void deleteNothingSelectedLeavesArchive_data();
    void deleteNothingSelectedLeavesArchive();
    void deleteOfNameGoneSelectsNothing();
    void deleteKeepsOtherMembersModeTimeAndComment();
    void deleteKeepsOwner();
    void deleteRefusesReadOnlyArchive();
    void deleteEverythingKeepsEmptyArchive();
    void emptiedSelfExtractorReadsEverywhere();
    void failedRewriteInReadOnlyFolderChangesNothing();
    void abortedRewriteChangesNothing();
    void abortFlagAlreadySetDoesNotStop();
    void abortFlagClearedAndSetAgainStops();
    void abortStopsListing();
    void reentrantCallIsBusy();
    void symlinkIsFollowedAndStaysLink();

    void extractWritesBareNamesInsideFolder();
    void extractNamesCopyAsFileSpecSpellsIt();
    void extractTakesFirstOfDoubledMembers();
    void extractBadCrcLeavesNoCopy();
    void extractStopsAtDeclaredSizeAndLimit_data();
    void extractStopsAtDeclaredSizeAndLimit();
    void abortStopsExtractionWithoutCopy();
    void extractByUnicodePathName();

    void zip64ArchiveListsAndDeletes();
    void zip64FullFormOffsetsMoveTogether();
    void twoEndRecordsReadAsOne_data();
    void twoEndRecordsReadAsOne();
    void rewriteReadsTheListedArchive();
    void readAheadHoldsTheArchiveForItsDelete_data();
    void readAheadHoldsTheArchiveForItsDelete();
    void deleteTakesTheMembersChosenWhereListed_data();
    void deleteTakesTheMembersChosenWhereListed();

private:
    // Only forms the name; nothing is created. Each run has its own folder, so fixed names such as
    // test.zip can be used again by every row.
    QString path(const QString& name) const { return m_dir->filePath(name); }
    // Returns an empty string when writing fails, so a test can tell that apart from the code
    // under test going wrong by checking the result.
    QString writeArchive(const QByteArray& bytes, const QString& name = QStringLiteral("test.zip"))
    {
        const QString p = path(name);
        return writeBytes(p, bytes) ? p : QString();
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<XceedZip> m_zip;
};

// Runs before each test and each data row. A new component means that no abortFlag, fileSpec or
// read-ahead listing of an earlier run reaches the next one.
void TestXceedZip::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_zip = std::make_unique<XceedZip>();
    // The Extract tests run with this off and expect bare names in the output folder, without the
    // members' folders. The tests that build their own XceedZip don't pass through here and use
    // its default.
    m_zip->pathOption = false;
}

// Runs after each test even when a check failed midway, so it can't count on the test having put
// anything back. The component goes first, while the folder its paths point into still exists.
void TestXceedZip::cleanup()
{
    m_zip.reset();
    // Undo permission changes so the folder can be removed.
    QDir dir(m_dir->path());
    // Reaches only what lies directly in the temporary folder. That covers the locked archives and
    // the read-only folder the tests make; a test that takes permissions away further down must
    // give them back itself, or the folder can't be removed.
    for (const QString& e : folderEntries(dir.path())) ::chmod(QFile::encodeName(dir.filePath(e)).constData(), 0700);
    ::chmod(QFile::encodeName(dir.path()).constData(), 0700);
    m_dir.reset();
}

// ---- List ----

void TestXceedZip::listRaisesListingInArchiveOrder()
{
    const QString archive = path(QStringLiteral("three.zip"));
    QVERIFY(testsupport::makeZip(archive, kThreeMembers));
    m_zip->archivePath = archive;
    // List doesn't select by this field: twoEndRecordsReadAsOne lists members while it still names
    // one that was just deleted. Only Delete and Extract choose by it.
    m_zip->fileSpec = QStringLiteral("*.*");
    QSignalSpy listing(m_zip.get(), &XceedZip::Listing);
    QCOMPARE(m_zip->List(), zipcode::kSuccess);
    QCOMPARE(listing.size(), 3);
    QCOMPARE(listing.at(0).at(0).toString(), QStringLiteral("readme.txt"));
    QCOMPARE(listing.at(1).at(0).toString(), QStringLiteral("group.nfo"));
    QCOMPARE(listing.at(2).at(0).toString(), QStringLiteral("sub/file_id.diz"));
    // The first number after the name is the unpacked size, 600 for readme.txt, and the next one
    // is the packed size, which must be smaller.
    QCOMPARE(listing.at(0).at(1).toLongLong(), qint64(kThreeMembers[0].second.size()));
    QVERIFY(listing.at(0).at(2).toLongLong() < listing.at(0).at(1).toLongLong()); // deflated
    QCOMPARE(listing.at(0).at(9).toInt(), int(ZIP_CM_DEFLATE));
    QCOMPARE(listing.at(0).at(kEncryptedArg).toBool(), false);
    // The last member's event already carries 100, not a value just short of it.
    QCOMPARE(listing.at(2).at(kCompletionArg).toInt(), 100);
}

void TestXceedZip::listDecodesStoredNames()
{
    // 0x81 is "ü" in code page 437; the second archive marks its name as UTF-8.
    const QString dos = path(QStringLiteral("dos.zip"));
    QVERIFY(makeStoredZip(dos, {{QByteArray("m\x81ll.txt"), QByteArray("x")}}, true));
    const QString utf8 = path(QStringLiteral("utf8.zip"));
    // The string is cut after \xB1 because a hexadecimal escape takes in every hex digit that
    // follows, and the letter a of "and" would become part of it.
    QVERIFY(makeStoredZip(utf8, {{QByteArray("\xC3\xB1" "and\xC3\xBA.txt"), QByteArray("y")}}));

    // One spy gathers the events of both calls. Each archive has a single member, so event 0
    // belongs to the first archive and event 1 to the second.
    QSignalSpy listing(m_zip.get(), &XceedZip::Listing);
    m_zip->archivePath = dos;
    QCOMPARE(m_zip->List(), zipcode::kSuccess);
    m_zip->archivePath = utf8;
    QCOMPARE(m_zip->List(), zipcode::kSuccess);
    QCOMPARE(listing.size(), 2);
    QCOMPARE(listing.at(0).at(0).toString(), QString::fromUtf8("m\xC3\xBCll.txt"));
    QCOMPARE(listing.at(1).at(0).toString(), QString::fromUtf8("\xC3\xB1" "and\xC3\xBA.txt"));
}

void TestXceedZip::listShowsDoubledNames()
{
    // Member 2 takes the name of member 0, which leaves two entries called file_id.diz with
    // different contents. The listing has to show both, and the unrelated member between them,
    // instead of folding them by name.
    const QByteArray doubled = withDoubledName(
        storedArchive({{"file_id.diz", "one"}, {"readme.txt", "r"}, {"file_id.dix", "two"}}), 2, 0);
    const QString archive = writeArchive(doubled);
    m_zip->archivePath = archive;
    QSignalSpy listing(m_zip.get(), &XceedZip::Listing);
    QCOMPARE(m_zip->List(), zipcode::kSuccess);
    QCOMPARE(listing.size(), 3);
    QCOMPARE(listing.at(0).at(0).toString(), QStringLiteral("file_id.diz"));
    QCOMPARE(listing.at(2).at(0).toString(), QStringLiteral("file_id.diz"));
}

// Checks that ListQuietly collects exactly what List raises as events: the same code, names and
// pictured names, but no Listing event. Each of the four archives is tried once read directly and
// once after prefetchListings, so both sources have to agree with the plain List.
void TestXceedZip::listQuietlyGivesWhatListRaises()
{
    // Code page 437 names: 0x1B is drawn as a picture; a doubled description; a damaged one.
    const QString pictured = path(QStringLiteral("pictured.zip"));
    QVERIFY(makeStoredZip(pictured, {{QByteArray("keep.txt"), QByteArray("k")}, {QByteArray("\x1b]0;x\x07.nfo"), QByteArray("n")}}, true));
    const QString doubled = writeArchive(withDoubledName(
        storedArchive({{"file_id.diz", "one"}, {"readme.txt", "r"}, {"file_id.dix", "two"}}), 2, 0));
    QByteArray broken = storedArchive({{"a.txt", "a"}});
    // An end record without a comment is 22 bytes, so 12 of them remain: its signature is there
    // but the record isn't whole.
    broken.chop(10);
    const QString damaged = path(QStringLiteral("damaged.zip"));
    QVERIFY(writeBytes(damaged, broken));
    const QStringList archives{path(QStringLiteral("three.zip")), pictured, doubled, damaged};
    QVERIFY(testsupport::makeZip(archives[0], kThreeMembers));
    // Counts the ListingShownAs events over all rounds. One archive has one such name and is
    // listed with List in two rounds, so 2 is expected at the end. Without this count, the
    // comparison of two empty sets would also pass if no event were ever raised.
    int pictures = 0;
    // Counts the failed listings in the same way: the damaged archive once in each of the two
    // rounds, so 2. It proves that the failure path was compared at all.
    int failures = 0;
    for (const bool readAhead : {false, true}) {
        for (const QString& archive : archives) {
            m_zip->archivePath = archive;
            QSignalSpy listing(m_zip.get(), &XceedZip::Listing);
            QSignalSpy shown(m_zip.get(), &XceedZip::ListingShownAs);
            // The List that raises events comes first and sets the standard; its code and its
            // recorded signals are what ListQuietly is held to below.
            const short evented = m_zip->List();
            pictures += int(shown.size());
            failures += evented != zipcode::kSuccess ? 1 : 0;
            if (readAhead) m_zip->prefetchListings({archive}, 1);
            QSignalSpy quietListing(m_zip.get(), &XceedZip::Listing);
            QSignalSpy status(m_zip.get(), &XceedZip::Status);
            XceedZip::ListedNames quiet;
            // Filled beforehand to show that ListQuietly replaces what the structure held. For the
            // damaged archive, too, the names must equal those raised, so the old entry mustn't
            // survive a failure.
            quiet.names = QStringList{QStringLiteral("left over")};
            QCOMPARE(m_zip->ListQuietly(&quiet), evented);
            QCOMPARE(quietListing.size(), 0);
            QStringList names;
            for (const QList<QVariant>& event : std::as_const(listing)) names.append(event.at(0).toString());
            QCOMPARE(quiet.names, names);
            QCOMPARE(quiet.shownAs.size(), shown.size());
            // shownAs is looked up by the member's position. The name with the control characters
            // belongs to the second member of its archive, so it stands under 1.
            if (!shown.isEmpty()) QCOMPARE(quiet.shownAs.value(1), shown.at(0).at(0).toString());
            // One Status, of the end, for a listing that ends well.
            QCOMPARE(status.size(), evented == zipcode::kSuccess ? 1 : 0);
        }
        // Readings kept for later are thrown away at the end of a round, so none outlives the
        // round it was made for.
        m_zip->dropPrefetched();
    }
    QCOMPARE(pictures, 2);
    QCOMPARE(failures, 2);
}

void TestXceedZip::statusRisesToHundredSparingly()
{
    QList<Member> many;
    // With 500 members there are five for each percent, so a component that raised Status for each
    // member would exceed the 101 events allowed and repeat values.
    for (int i = 0; i < 500; ++i) many.append({QStringLiteral("m%1.txt").arg(i), QByteArray::number(i)});
    const QString archive = path(QStringLiteral("many.zip"));
    QVERIFY(testsupport::makeZip(archive, many));
    m_zip->archivePath = archive;

    QSignalSpy status(m_zip.get(), &XceedZip::Status);
    QCOMPARE(m_zip->List(), zipcode::kSuccess);
    QList<int> values = completions(status);
    QVERIFY(!values.isEmpty());
    QCOMPARE(values.last(), 100);
    QVERIFY(values.size() <= 101);
    QVERIFY(strictlyRising(values));

    // Emptied before the next call, because the rising order holds within one operation only; the
    // Delete starts again from the bottom.
    status.clear();
    // Takes m1, m10 to m19 and m100 to m199, 111 of the 500 members. The closing CR is what makes
    // the text a pattern; without it the whole text would be one member's name.
    m_zip->fileSpec = QStringLiteral("m1*.txt\r");
    QCOMPARE(m_zip->Delete(), zipcode::kSuccess);
    values = completions(status);
    QVERIFY(!values.isEmpty());
    QCOMPARE(values.last(), 100);
    QVERIFY(values.size() <= 101);
    QVERIFY(strictlyRising(values));

    // An empty archive still reports its end.
    const QString empty = path(QStringLiteral("empty.zip"));
    QVERIFY(testsupport::makeZip(empty, {}));
    status.clear();
    m_zip->archivePath = empty;
    QCOMPARE(m_zip->List(), zipcode::kSuccess);
    QCOMPARE(completions(status), QList<int>{100});
}

// ---- Damaged and not damaged ----

namespace {

// Which method a data row calls. Both tables carry it as a column, so one test body can run the
// same fixture through List, Delete and Extract.
enum class Op { List, Delete, Extract };

// Builds one sound archive of three members and damages a single thing in it, chosen by the row's
// text. Most kinds patch a number at a fixed offset of a header, of the directory or of the end
// record, so that the rest still agrees and the expected code can be put down to that one change.
// The damaged member is b.txt wherever a single member is hit.
QByteArray damagedFixture(const QString& kind)
{
    const QByteArray stored = storedArchive({{"a.txt", QByteArray("alpha ").repeated(50)},
                                             {"b.txt", QByteArray("bravo ").repeated(400)},
                                             {"c.txt", "charlie"}});
    const rawzip::Parsed l = rawzip::parse(stored);
    QByteArray z = stored;
    // Ends 100 bytes into the 2,400 bytes of b.txt, so the directory and the end record are gone
    // altogether.
    if (kind == QLatin1String("cut in member data")) return stored.left(l.records[1].dataOffset + 100);
    // Ends 20 bytes into the first directory entry, whose fixed part alone is 46 bytes; the end
    // record after it is lost as well.
    if (kind == QLatin1String("cut in directory")) return stored.left(l.directoryStart + 20);
    // Leaves 12 of the 22 bytes of the end record, so the signature can be found but not the whole
    // record.
    if (kind == QLatin1String("cut in end record")) return stored.left(stored.size() - 10);
    if (kind == QLatin1String("cut to ten bytes")) return stored.left(10);
    if (kind == QLatin1String("empty file")) return QByteArray();
    if (kind == QLatin1String("text file")) return QByteArray("This is not an archive.\r\n").repeated(10);
    if (kind == QLatin1String("junk instead of directory")) {
        // Overwrites every byte of the directory with a fixed sequence starting 11, 48, 85, which
        // doesn't match an entry's signature. The end record stays whole, so the file is still
        // known as an archive and the fault is one of the directory.
        for (quint32 i = 0; i < l.directorySize; ++i) z[l.directoryStart + i] = char((i * 37 + 11) & 0xFF);
        return z;
    }
    if (kind == QLatin1String("directory runs past end record")) {
        // Offset 12 of the end record is the directory's size. Thirty bytes too many make the
        // directory reach into the end record, which begins right behind it.
        put32(z, l.endOffset + 12, l.directorySize + 30);
        return z;
    }
    if (kind == QLatin1String("wrong member count")) {
        // The count stands twice, at offset 8 for this part and at 10 for the whole archive. Both
        // are set to 5 so they agree with each other and disagree only with the three entries
        // present.
        put16(z, l.endOffset + 8, 5);
        put16(z, l.endOffset + 10, 5);
        return z;
    }
    if (kind == QLatin1String("directory offset beyond file")) {
        // Offset 16 of the end record says where the directory starts; here it is 5,000 bytes
        // behind the end of the file.
        put32(z, l.endOffset + 16, quint32(stored.size() + 5000));
        return z;
    }
    if (kind == QLatin1String("member offset beyond file")) {
        // Offset 42 of a directory entry is where the member's local header starts. The archive
        // has only a few thousand bytes, so 9000000 is out of the file by the number alone,
        // without reading anything there.
        put32(z, l.records[1].centralOffset + 42, 9000000);
        return z;
    }
    if (kind == QLatin1String("member offset into other data")) {
        // Offset 50 lies within the first member, behind the 35 bytes of its header and name. It
        // is a possible position in the file, so only a look at the bytes there shows that no
        // local header begins at it.
        put32(z, l.records[1].centralOffset + 42, 50);
        return z;
    }
    if (kind == QLatin1String("member size beyond file")) {
        // Offset 20 of a directory entry is the packed size. The member's start is right, but its
        // data would end far behind the end of the file.
        put32(z, l.records[1].centralOffset + 20, 9000000);
        return z;
    }
    if (kind == QLatin1String("bad CRC")) {
        // Changes one byte of the contents and leaves the CRC in the headers. Byte 7 of "bravo
        // bravo" is an r, 0x72, and becomes 0x27. Nothing in the structure is wrong, so only
        // unpacking the member can notice it.
        z[l.records[1].dataOffset + 7] = char(z[l.records[1].dataOffset + 7] ^ 0x55);
        return z;
    }
    if (kind == QLatin1String("second directory naming other members")) {
        // The directory repeated after the end record, as its comment, with a member
        // renamed, and an end record of its own at the file's end: our reading takes the
        // second directory, as unzip and Python do, the zip library the first.
        QByteArray second = stored.mid(l.directoryStart, qsizetype(l.directorySize));
        // The new name is as long as the old one, so the copied directory keeps its size and the
        // end record copied below stays right about size and count.
        second.replace(QByteArray("c.txt"), QByteArray("x.txt"));
        QByteArray end = stored.mid(l.endOffset, 22);
        // The second directory starts right behind the first end record, which is 22 bytes long.
        // The copy was taken before the first record's comment length is changed, so its own
        // comment length is still 0 and it can close the file.
        put32(end, 16, quint32(l.endOffset + 22));
        // Gives the first end record a comment exactly as long as all that is appended, the second
        // directory and its 22-byte end record. Read from the first record the file therefore ends
        // where it should as well, and both readings are complete.
        put16(z, l.endOffset + 20, quint16(second.size() + 22));
        return z + second + end;
    }
    if (kind == QLatin1String("broken deflate data")) {
        QByteArray d = deflatedArchive({{QStringLiteral("a.txt"), "a"},
                                        {QStringLiteral("b.txt"), QByteArray("deflate me ").repeated(500)},
                                        {QStringLiteral("c.txt"), "c"}});
        const rawzip::Record e = rawzip::parse(d).records[1];
        // In the first byte 0xFF the lowest three bits announce a last block of type 3, which
        // deflate reserves as an error, so unpacking fails at the very start. The packed size
        // isn't changed, so the headers still fit the file.
        for (quint32 i = 0; i < e.packedSize; ++i) d[e.dataOffset + i] = char(0xFF);
        return d;
    }
    return QByteArray("unknown fixture");
}

} // namespace

// Lets the enum travel through a QVariant, which the data columns of Qt Test need. The macro has
// to stand at global scope, which is why the unnamed namespace is closed before it and opened
// again for the next type.
Q_DECLARE_METATYPE(Op)

namespace {
// What stands at the archive's path in a case that is no damage.
enum class Fixture { Nothing, DanglingLink, Folder, Bytes };
} // namespace
Q_DECLARE_METATYPE(Fixture)

void TestXceedZip::damagedArchives_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<Op>("op");
    QTest::addColumn<short>("expected");
    // Adds one row and gives it a name made of the fixture and the operation, so that a failure
    // report says which of the two it was.
    auto row = [](const char* kind, Op op, short expected) {
        const char* opName = op == Op::List ? "List" : op == Op::Delete ? "Delete" : "Extract";
        QTest::addRow("%s: %s", kind, opName) << QString::fromLatin1(kind) << op << expected;
    };
    // The first group answers kNotAZip: none of these files holds a whole end record. The
    // following ones, which do have one but whose directory doesn't hold true, answer
    // kBadDirectory.
    row("cut in member data", Op::List, zipcode::kNotAZip);
    row("cut in member data", Op::Delete, zipcode::kNotAZip);
    row("cut in member data", Op::Extract, zipcode::kNotAZip);
    row("cut in directory", Op::List, zipcode::kNotAZip);
    row("cut in end record", Op::List, zipcode::kNotAZip);
    row("cut to ten bytes", Op::List, zipcode::kNotAZip);
    row("empty file", Op::List, zipcode::kNotAZip);
    row("text file", Op::List, zipcode::kNotAZip);
    row("text file", Op::Delete, zipcode::kNotAZip);
    row("junk instead of directory", Op::List, zipcode::kBadDirectory);
    row("directory runs past end record", Op::List, zipcode::kBadDirectory);
    row("directory runs past end record", Op::Delete, zipcode::kBadDirectory);
    row("wrong member count", Op::List, zipcode::kBadDirectory);
    row("directory offset beyond file", Op::List, zipcode::kBadDirectory);
    // A member the directory places past the file's end is seen from the directory alone;
    // one placed into other data only by the rewrite, which reads every local header.
    row("member offset beyond file", Op::List, zipcode::kBadDirectory);
    // The Delete in these rows asks for a.txt, a sound member, and is refused all the same: the
    // rewrite would have to carry over b.txt, which can't be found.
    row("member offset beyond file", Op::Delete, zipcode::kBadDirectory);
    row("member offset beyond file", Op::Extract, zipcode::kBadDirectory);
    row("member offset into other data", Op::Delete, zipcode::kBadDirectory);
    row("member size beyond file", Op::List, zipcode::kBadDirectory);
    row("member size beyond file", Op::Delete, zipcode::kBadDirectory);
    row("member size beyond file", Op::Extract, zipcode::kBadDirectory);
    // kBadData stands for contents that don't unpack or don't match their CRC. Only Extract can
    // report it, since it alone reads what a member contains; List of the same file is a success
    // in the other table.
    row("bad CRC", Op::Extract, zipcode::kBadData);
    // The zip library, which unpacks, would take another member for the one named.
    row("second directory naming other members", Op::Extract, zipcode::kBadDirectory);
    row("broken deflate data", Op::Extract, zipcode::kBadData);
}

void TestXceedZip::damagedArchives()
{
    QFETCH(QString, kind);
    QFETCH(Op, op);
    QFETCH(short, expected);
    const QByteArray bytes = damagedFixture(kind);
    const QString archive = writeArchive(bytes);
    // writeArchive gives an empty path when it can't write, and List would then fail for another
    // reason than the one the row is about.
    QVERIFY(!archive.isEmpty());
    const QString out = path(QStringLiteral("out"));
    // Made in advance for all three operations, so the folder's expected contents further down are
    // the same for each row.
    QVERIFY(QDir().mkpath(out));
    m_zip->archivePath = archive;
    m_zip->extractFolder = out;
    // Delete takes a member other than the damaged one; Extract takes the damaged one.
    m_zip->fileSpec = op == Op::Delete ? QStringLiteral("a.txt\r") : QStringLiteral("b.txt");

    short code = -1;
    switch (op) {
    case Op::List: code = m_zip->List(); break;
    case Op::Delete: code = m_zip->Delete(); break;
    case Op::Extract: code = m_zip->Extract(0); break;
    }
    QCOMPARE(code, expected);
    QVERIFY(zipcode::isDamaged(code));
    // Whatever the operation was, a refused archive keeps its exact bytes. The next two checks add
    // that no working file stays beside it and that nothing, not even part of a member, was
    // written to the output folder.
    QCOMPARE(readBytes(archive), bytes);
    QCOMPARE(folderEntries(m_dir->path()), (QStringList{QStringLiteral("out"), QStringLiteral("test.zip")}));
    QCOMPARE(folderEntries(out), QStringList());
}

void TestXceedZip::notDamage_data()
{
    QTest::addColumn<Fixture>("fixture");
    QTest::addColumn<QByteArray>("bytes");      // the archive's bytes, with fixture Bytes
    QTest::addColumn<Op>("op");
    QTest::addColumn<QString>("wanted");
    QTest::addColumn<short>("expected");
    QTest::addColumn<int>("listedArg");         // a Listing argument of member 2 to check; -1 for none
    QTest::addColumn<QVariant>("listedValue");
    QTest::addColumn<int>("keptAt");            // where member 2 stands after a Delete

    // The sound archive from which most kinds below are derived. They change its middle member,
    // b.txt, or the archive as a whole, so that member 1 is the one to look at in the results.
    const QByteArray stored = storedArchive({{"a.txt", "alpha"}, {"b.txt", QByteArray("bravo ").repeated(10)}, {"c.txt", "charlie"}});
    // What the rows of one kind have in common, so that each row names only the operation, the
    // wanted member and the code. The entries of the table below are filled in by position, so the
    // order of these fields mustn't change alone.
    struct Kind {
        Fixture fixture;
        QByteArray bytes;
        int listedArg;
        QVariant listedValue;
        // Deleting a.txt moves b.txt from place 1 to 0. With the doubled name b.txt is itself
        // called a.txt, so those rows delete c.txt instead and the member stays at 1.
        int keptAt;
    };
    const QHash<QString, Kind> kinds{
        {QStringLiteral("missing file"), {Fixture::Nothing, {}, -1, {}, 0}},
        {QStringLiteral("dangling link"), {Fixture::DanglingLink, {}, -1, {}, 0}},
        {QStringLiteral("folder"), {Fixture::Folder, {}, -1, {}, 0}},
        {QStringLiteral("imploded member"), {Fixture::Bytes, withMethod(stored, 1, kMethodImplode), 9, kMethodImplode, 0}},
        {QStringLiteral("encrypted member"), {Fixture::Bytes, withEncryptionFlag(stored, 1), kEncryptedArg, true, 0}},
        {QStringLiteral("doubled name"), {Fixture::Bytes, withDoubledName(stored, 1, 0), -1, {}, 1}},
        {QStringLiteral("self-extractor"), {Fixture::Bytes, withStub(stored), -1, {}, 0}},
        {QStringLiteral("bad CRC"), {Fixture::Bytes, damagedFixture(QStringLiteral("bad CRC")), -1, {}, 0}},
        {QStringLiteral("extra field padded by 1"), {Fixture::Bytes, paddedExtraArchive(1), -1, {}, 0}},
        {QStringLiteral("extra field padded by 3"), {Fixture::Bytes, paddedExtraArchive(3), -1, {}, 0}},
        {QStringLiteral("split part"), {Fixture::Bytes, asSplitPart(stored), -1, {}, 0}},
    };
    auto row = [&kinds](const char* kind, Op op, const char* wanted, short expected) {
        const char* opName = op == Op::List ? "List" : op == Op::Delete ? "Delete" : "Extract";
        // The subscript of a const QHash returns a value and not a reference into the table;
        // binding it to this const reference keeps the copy alive to the end of the lambda.
        const Kind& k = kinds[QString::fromLatin1(kind)];
        QTest::addRow("%s: %s %s", kind, opName, wanted)
            << k.fixture << k.bytes << op << QString::fromLatin1(wanted) << expected << k.listedArg << k.listedValue
            << k.keptAt;
    };
    row("missing file", Op::List, "", zipcode::kArchiveMissing);
    row("missing file", Op::Delete, "a.txt", zipcode::kArchiveMissing);
    row("missing file", Op::Extract, "a.txt", zipcode::kArchiveMissing);
    // A link whose target doesn't exist gets the code of a file that doesn't exist, while
    // something that is there but can't be read as a file, such as a folder, gets
    // kArchiveUnreadable.
    row("dangling link", Op::List, "", zipcode::kArchiveMissing);
    row("folder", Op::List, "", zipcode::kArchiveUnreadable);
    row("folder", Op::Delete, "a.txt", zipcode::kArchiveUnreadable);
    // Listing needs only the directory, and a Delete copies the packed data of the members it
    // keeps, so neither is hindered by a method that can't be unpacked. Only Extract of that very
    // member is refused.
    row("imploded member", Op::List, "", zipcode::kSuccess);
    row("imploded member", Op::Extract, "b.txt", zipcode::kUnsupportedMethod);
    row("imploded member", Op::Delete, "a.txt", zipcode::kSuccess);
    row("encrypted member", Op::List, "", zipcode::kSuccess);
    row("encrypted member", Op::Extract, "b.txt", zipcode::kEncrypted);
    row("encrypted member", Op::Delete, "a.txt", zipcode::kSuccess);
    row("doubled name", Op::List, "", zipcode::kSuccess);
    row("doubled name", Op::Delete, "c.txt", zipcode::kSuccess);
    row("doubled name", Op::Extract, "a.txt", zipcode::kSuccess);
    row("self-extractor", Op::List, "", zipcode::kSuccess);
    row("self-extractor", Op::Extract, "b.txt", zipcode::kSuccess);
    row("self-extractor", Op::Delete, "a.txt", zipcode::kSuccess);
    // A listing doesn't unpack anything, so it can't see that the contents fail their CRC, and the
    // archive counts as sound here.
    row("bad CRC", Op::List, "", zipcode::kSuccess);
    row("extra field padded by 1", Op::List, "", zipcode::kSuccess);
    row("extra field padded by 1", Op::Delete, "a.txt", zipcode::kSuccess);
    row("extra field padded by 3", Op::List, "", zipcode::kSuccess);
    row("extra field padded by 3", Op::Delete, "a.txt", zipcode::kSuccess);
    // What the zip library alone refuses is not extracted, and is no damage.
    row("extra field padded by 3", Op::Extract, "b.txt", zipcode::kFailed);
    row("split part", Op::List, "", zipcode::kSuccess);
    // A part of a split archive can be listed but not rewritten. The row after this one shows the
    // order of the checks: if nothing matches, the answer is kNothingSelected and not the refusal.
    row("split part", Op::Delete, "a.txt", zipcode::kSplitArchive);
    row("split part", Op::Delete, "nothing.txt", zipcode::kNothingSelected);
}

void TestXceedZip::notDamage()
{
    QFETCH(Fixture, fixture);
    QFETCH(QByteArray, bytes);
    QFETCH(Op, op);
    QFETCH(QString, wanted);
    QFETCH(short, expected);
    QFETCH(int, listedArg);
    QFETCH(QVariant, listedValue);
    QFETCH(int, keptAt);

    QString archive = path(QStringLiteral("test.zip"));
    switch (fixture) {
    case Fixture::Nothing: break;
    // The first argument is the target, which is never created, so the link leads nowhere.
    case Fixture::DanglingLink: QVERIFY(QFile::link(path(QStringLiteral("gone.zip")), archive)); break;
    case Fixture::Folder: QVERIFY(QDir().mkpath(archive)); break;
    case Fixture::Bytes: QVERIFY(writeBytes(archive, bytes)); break;
    }
    // Only the name is set; the folder isn't made. A successful Extract has to make it, and after
    // a refused one folderEntries gives an empty list whether it exists or not.
    const QString out = path(QStringLiteral("out"));
    m_zip->archivePath = archive;
    m_zip->extractFolder = out;
    m_zip->fileSpec = wanted;
    QSignalSpy listing(m_zip.get(), &XceedZip::Listing);
    short code = -1;
    switch (op) {
    case Op::List: code = m_zip->List(); break;
    case Op::Delete: code = m_zip->Delete(); break;
    case Op::Extract: code = m_zip->Extract(0); break;
    }
    QCOMPARE(code, expected);
    QVERIFY(!zipcode::isDamaged(code));

    // Every kind that lists well has three members. Where a row gives an argument number, the
    // event of the middle member must show its special property, such as method 6 or the
    // encryption mark.
    if (op == Op::List && code == zipcode::kSuccess) {
        QCOMPARE(listing.size(), 3);
        if (listedArg >= 0) QCOMPARE(listing.at(1).at(listedArg), listedValue);
    }
    if (op == Op::Delete && code == zipcode::kSuccess) {
        // The member that cannot be unpacked here is carried over byte for byte.
        QCOMPARE(rawzip::parse(readBytes(archive)).records.size(), 2);
        // Member 1 of the original bytes, the one that was changed, is compared with the member
        // now at keptAt. The data is cut out at each archive's own offset, since removing a member
        // in front of it moves it towards the start.
        const rawzip::Record was = rawzip::parse(bytes).records[1];
        const QByteArray after = readBytes(archive);
        const rawzip::Record now = rawzip::parse(after).records[keptAt];
        QCOMPARE(now.packedSize, was.packedSize);
        QCOMPARE(after.mid(now.dataOffset, now.packedSize), bytes.mid(was.dataOffset, was.packedSize));
    } else if (!bytes.isEmpty()) {
        // Covers listings, extractions and refused deletes: none of them may alter the archive.
        // Rows without bytes of their own, such as the folder, have nothing to compare.
        QCOMPARE(readBytes(archive), bytes);
    }
    if (op == Op::Extract && code == zipcode::kSuccess) {
        QCOMPARE(folderEntries(out), QStringList{wanted});
    } else if (op == Op::Extract) {
        QCOMPARE(folderEntries(out), QStringList());
    }
}

void TestXceedZip::unreadableArchiveIsNotDamage()
{
    // Permissions don't bind the superuser, who would read the file and make the expected code
    // wrong.
    if (::geteuid() == 0) QSKIP("the superuser reads every file");
    const QString archive = path(QStringLiteral("locked.zip"));
    QVERIFY(testsupport::makeZip(archive, kThreeMembers));
    QVERIFY(::chmod(QFile::encodeName(archive).constData(), 0) == 0);
    m_zip->archivePath = archive;
    QCOMPARE(m_zip->List(), zipcode::kArchiveUnreadable);
    m_zip->fileSpec = QStringLiteral("readme.txt");
    // Delete must give the same code as List: a file that may not be read says nothing about its
    // contents and mustn't count as damaged. The mode is put back by cleanup().
    QCOMPARE(m_zip->Delete(), zipcode::kArchiveUnreadable);
}

// ---- Delete ----

void TestXceedZip::deleteSelects_data()
{
    QTest::addColumn<QStringList>("members");
    QTest::addColumn<QString>("wanted");
    QTest::addColumn<QStringList>("left");
    const QStringList base = {QStringLiteral("readme.txt"), QStringLiteral("Group.NFO"), QStringLiteral("sub/c.nfo"),
                              QStringLiteral("file_id.diz"), QStringLiteral("b.txt")};
    // The members of base that remain once the given ones are gone, in archive order, which the
    // test compares as well. Expected results are written as what goes away, which is easier to
    // check against the fileSpec of the row.
    auto without = [&](const QStringList& gone) {
        QStringList l = base;
        for (const QString& g : gone) l.removeAll(g);
        return l;
    };
    // The rows show how fileSpec is read. Text holding a CR is a list, with empty items passed
    // over, and each item works as a name and as a pattern. Text without a CR is one member's full
    // name. Both ways ignore upper and lower case.
    QTest::newRow("literal name") << base << QStringLiteral("b.txt") << without({QStringLiteral("b.txt")});
    QTest::newRow("literal with trailing CR") << base << QStringLiteral("b.txt\r") << without({QStringLiteral("b.txt")});
    QTest::newRow("literal in other case") << base << QStringLiteral("README.TXT\r") << without({QStringLiteral("readme.txt")});
    QTest::newRow("literal lower, stored mixed") << base << QStringLiteral("group.nfo\r") << without({QStringLiteral("Group.NFO")});
    QTest::newRow("literal with folder") << base << QStringLiteral("SUB/C.NFO\r") << without({QStringLiteral("sub/c.nfo")});
    // The star also matches across a folder's slash, so sub/c.nfo goes along with Group.NFO.
    QTest::newRow("pattern") << base << QStringLiteral("*.nfo\r")
                             << without({QStringLiteral("Group.NFO"), QStringLiteral("sub/c.nfo")});
    QTest::newRow("pattern in other case") << base << QStringLiteral("*.TXT\r")
                                           << without({QStringLiteral("readme.txt"), QStringLiteral("b.txt")});
    QTest::newRow("CR list") << base << QStringLiteral("b.txt\rfile_id.diz\r")
                             << without({QStringLiteral("b.txt"), QStringLiteral("file_id.diz")});
    QTest::newRow("CR list of pattern and literal") << base << QStringLiteral("*.NFO\rReadMe.txt")
                                                    << without({QStringLiteral("Group.NFO"), QStringLiteral("sub/c.nfo"),
                                                                QStringLiteral("readme.txt")});
    QTest::newRow("CR list with empty items") << base << QStringLiteral("\r\rb.txt\r\r") << without({QStringLiteral("b.txt")});
    const QStringList brackets = {QStringLiteral("file[1].txt"), QStringLiteral("file1.txt"), QStringLiteral("file2.txt"),
                                  QStringLiteral("filea.txt")};
    // With the closing CR the entry does both jobs. As a name it equals file[1].txt, ignoring
    // case; as a pattern its [1] stands for the single character 1 and matches file1.txt. Both go
    // and the other two stay.
    QTest::newRow("purge entry equal to a name is also a pattern")
        << brackets << QStringLiteral("FILE[1].TXT\r")
        << QStringList{QStringLiteral("file2.txt"), QStringLiteral("filea.txt")};
    QTest::newRow("pattern when no member has that name")
        << brackets << QStringLiteral("file[2].txt\r")
        << QStringList{QStringLiteral("file[1].txt"), QStringLiteral("file1.txt"), QStringLiteral("filea.txt")};
    // In a pattern # stands for one digit: file1.txt and file2.txt match, while the a of filea.txt
    // and the bracket of file[1].txt don't.
    QTest::newRow("digit pattern") << brackets << QStringLiteral("file#.txt\r")
                                   << QStringList{QStringLiteral("file[1].txt"), QStringLiteral("filea.txt")};
    // The same text as in the row of the purge entry, but without a CR. Now file1.txt stays,
    // because the brackets are plain characters of a name.
    QTest::newRow("name without CR holding wildcards selects that name alone")
        << brackets << QStringLiteral("FILE[1].TXT")
        << QStringList{QStringLiteral("file1.txt"), QStringLiteral("file2.txt"), QStringLiteral("filea.txt")};
}

void TestXceedZip::deleteSelects()
{
    QFETCH(QStringList, members);
    QFETCH(QString, wanted);
    QFETCH(QStringList, left);
    QList<Member> content;
    // Each body is made from the member's own name, so contents that ended up under another name
    // would be noticed.
    for (const QString& m : members) content.append({m, (m.toUtf8() + " body\r\n").repeated(30)});
    const QString archive = path(QStringLiteral("sel.zip"));
    QVERIFY(testsupport::makeZip(archive, content, QStringLiteral("collection 42")));

    m_zip->archivePath = archive;
    m_zip->fileSpec = wanted;
    QCOMPARE(m_zip->Delete(), zipcode::kSuccess);
    QCOMPARE(names(archive), left);
    for (const Member& m : content) {
        // Unpacks each member that should be left and compares it in full; a list of right names
        // alone wouldn't show data lost in the rewrite.
        if (left.contains(m.first)) QCOMPARE(testsupport::zipMember(archive, m.first), m.second);
    }
    QCOMPARE(archiveComment(archive), QStringLiteral("collection 42"));
    QCOMPARE(folderEntries(m_dir->path()), QStringList{QStringLiteral("sel.zip")});
}

void TestXceedZip::deleteNothingSelectedLeavesArchive_data()
{
    QTest::addColumn<QString>("wanted");
    QTest::newRow("no such name") << QStringLiteral("nomatch.txt\r");
    // The member is stored as sub/file_id.diz. A name has to give the folder too, so the bare name
    // selects nothing.
    QTest::newRow("name without folder") << QStringLiteral("file_id.diz\r");
    QTest::newRow("part of a name") << QStringLiteral("readme\r");
    QTest::newRow("pattern without match") << QStringLiteral("*.exe\r");
    // The bracket is never closed. Such a pattern matches nothing; it isn't read as plain text and
    // isn't an error code of its own.
    QTest::newRow("malformed pattern") << QStringLiteral("[readme.txt\r");
    QTest::newRow("empty") << QString();
    QTest::newRow("only CR") << QStringLiteral("\r");
    // A lone star without a CR looks for a member called *, so a caller who leaves out the CR
    // deletes nothing instead of everything.
    QTest::newRow("pattern without CR is a name") << QStringLiteral("*");
    QTest::newRow("extension pattern without CR is a name") << QStringLiteral("*.nfo");
}

void TestXceedZip::deleteNothingSelectedLeavesArchive()
{
    QFETCH(QString, wanted);
    const QString archive = path(QStringLiteral("keep.zip"));
    QVERIFY(testsupport::makeZip(archive, kThreeMembers));
    // The old time is needed beside the comparison of bytes: an archive rewritten with equal
    // contents would have the same bytes, but a new time.
    QVERIFY(setOldTime(archive));
    const QByteArray before = readBytes(archive);
    m_zip->archivePath = archive;
    m_zip->fileSpec = wanted;
    const short code = m_zip->Delete();
    QCOMPARE(code, zipcode::kNothingSelected);
    QVERIFY(!zipcode::isDamaged(code));
    QCOMPARE(readBytes(archive), before);
    QVERIFY(hasOldTime(archive));
}

// A doubled name holding wildcard characters: the first Delete takes both copies, the
// second finds no member of that name and takes nothing, although the name read as a
// pattern would match another member.
void TestXceedZip::deleteOfNameGoneSelectsNothing()
{
    const QByteArray doubled = withDoubledName(
        storedArchive({{"file[1].txt", "one"}, {"file1.txt", "other"}, {"file[1].txx", "two"}}), 2, 0);
    const QString archive = writeArchive(doubled);
    m_zip->archivePath = archive;
    m_zip->fileSpec = QStringLiteral("file[1].txt");
    QCOMPARE(m_zip->Delete(), zipcode::kSuccess);
    QCOMPARE(names(archive), QStringList{QStringLiteral("file1.txt")});
    const QByteArray after = readBytes(archive);
    QCOMPARE(m_zip->Delete(), zipcode::kNothingSelected);
    QCOMPARE(readBytes(archive), after);
    QCOMPARE(names(archive), QStringList{QStringLiteral("file1.txt")});
}

void TestXceedZip::deleteKeepsOtherMembersModeTimeAndComment()
{
    const QString archive = path(QStringLiteral("keep.zip"));
    QVERIFY(testsupport::makeZip(archive, kThreeMembers, QStringLiteral("my comment")));
    // A mode that a newly made file wouldn't have by chance, so finding it after the Delete means
    // it was carried over from the old archive.
    QVERIFY(::chmod(QFile::encodeName(archive).constData(), 0640) == 0);
    QVERIFY(setOldTime(archive));
    const QByteArray packedNfo = packedBytes(archive, QStringLiteral("group.nfo"));
    const QByteArray packedDiz = packedBytes(archive, QStringLiteral("sub/file_id.diz"));
    // packedBytes gives an empty array on failure, and two failures would compare as equal below.
    // This makes sure there was something to compare.
    QVERIFY(!packedNfo.isEmpty());

    m_zip->archivePath = archive;
    m_zip->fileSpec = QStringLiteral("readme.txt\r");
    QCOMPARE(m_zip->Delete(), zipcode::kSuccess);
    QCOMPARE(names(archive), (QStringList{QStringLiteral("group.nfo"), QStringLiteral("sub/file_id.diz")}));
    // Compared in packed form, which demands that the rewrite copies the members and doesn't
    // unpack and compress them again.
    QCOMPARE(packedBytes(archive, QStringLiteral("group.nfo")), packedNfo);
    QCOMPARE(packedBytes(archive, QStringLiteral("sub/file_id.diz")), packedDiz);
    QCOMPARE(archiveComment(archive), QStringLiteral("my comment"));
    QCOMPARE(statOf(archive).st_mode & 07777, mode_t(0640));
    QVERIFY(hasOldTime(archive));
}

void TestXceedZip::deleteKeepsOwner()
{
    // Giving a file to another user needs the superuser, so this test runs only there, while the
    // permission tests skip in just that case.
    if (::geteuid() != 0) QSKIP("only the superuser can give a file away");
    const QString archive = path(QStringLiteral("owned.zip"));
    QVERIFY(testsupport::makeZip(archive, kThreeMembers));
    constexpr uid_t kOtherUser = 12345;
    constexpr gid_t kOtherGroup = 23456;
    QVERIFY(::chown(QFile::encodeName(archive).constData(), kOtherUser, kOtherGroup) == 0);
    m_zip->archivePath = archive;
    m_zip->fileSpec = QStringLiteral("group.nfo");
    QCOMPARE(m_zip->Delete(), zipcode::kSuccess);
    QCOMPARE(statOf(archive).st_uid, kOtherUser);
    QCOMPARE(statOf(archive).st_gid, kOtherGroup);
    QCOMPARE(names(archive).size(), 2);
}

void TestXceedZip::deleteRefusesReadOnlyArchive()
{
    if (::geteuid() == 0) QSKIP("the superuser may write every file");
    const QString archive = path(QStringLiteral("ro.zip"));
    QVERIFY(testsupport::makeZip(archive, kThreeMembers));
    // The folder stays writable, so the archive could still be replaced under its name although
    // the file itself is read-only. Delete has to look at the file's own permission and refuse.
    QVERIFY(::chmod(QFile::encodeName(archive).constData(), 0444) == 0);
    const QByteArray before = readBytes(archive);
    m_zip->archivePath = archive;
    m_zip->fileSpec = QStringLiteral("readme.txt");
    QCOMPARE(m_zip->Delete(), zipcode::kArchiveReadOnly);
    QCOMPARE(readBytes(archive), before);
}

void TestXceedZip::deleteEverythingKeepsEmptyArchive()
{
    const QString archive = path(QStringLiteral("all.zip"));
    QVERIFY(testsupport::makeZip(archive, kThreeMembers, QStringLiteral("still here")));
    QVERIFY(::chmod(QFile::encodeName(archive).constData(), 0604) == 0);
    QVERIFY(setOldTime(archive));
    m_zip->archivePath = archive;
    m_zip->fileSpec = QStringLiteral("*\r");
    QSignalSpy status(m_zip.get(), &XceedZip::Status);
    QCOMPARE(m_zip->Delete(), zipcode::kSuccess);
    QVERIFY(QFileInfo::exists(archive));
    // What is left is the 22-byte end record and the 10 characters of the comment, 32 bytes. The
    // file isn't removed when its last member goes.
    QCOMPARE(QFileInfo(archive).size(), qint64(22 + QByteArray("still here").size()));
    QCOMPARE(entryCount(archive), qint64(0));
    QCOMPARE(archiveComment(archive), QStringLiteral("still here"));
    QCOMPARE(statOf(archive).st_mode & 07777, mode_t(0604));
    QVERIFY(hasOldTime(archive));
    QCOMPARE(completions(status).last(), 100);
    QCOMPARE(folderEntries(m_dir->path()), QStringList{QStringLiteral("all.zip")});

    QSignalSpy listing(m_zip.get(), &XceedZip::Listing);
    // The emptied file must still be an archive for the component itself: a success without rows,
    // not a damaged file.
    QCOMPARE(m_zip->List(), zipcode::kSuccess);
    QCOMPARE(listing.size(), 0);
}

// A self-extractor emptied of every member keeps its program, and every reader takes what
// is left for an empty archive: Info-ZIP with a warning, libzip and Python's zipfile.
void TestXceedZip::emptiedSelfExtractorReadsEverywhere()
{
    const QByteArray original = withStub(storedArchive({{"a.txt", "alpha"}, {"b.txt", "bravo"}}));
    const QString archive = writeArchive(original);
    m_zip->archivePath = archive;
    m_zip->fileSpec = QStringLiteral("*\r");
    QCOMPARE(m_zip->Delete(), zipcode::kSuccess);
    const QByteArray after = readBytes(archive);
    // 512 is the length of the stub withStub puts in front. The program part has to survive the
    // removal of all members unchanged.
    QVERIFY(after.startsWith(original.left(512)));
    QCOMPARE(entryCount(archive), qint64(0));
    QSignalSpy listing(m_zip.get(), &XceedZip::Listing);
    QCOMPARE(m_zip->List(), zipcode::kSuccess);
    QCOMPARE(listing.size(), 0);

    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-tq"), archive});
    QVERIFY(unzip.waitForFinished(60000));
    const QString said = QString::fromLocal8Bit(unzip.readAllStandardOutput() + unzip.readAllStandardError());
    // unzip ends with 0 when all is well and with 1 on a mere warning, which is allowed here. The
    // message is checked too, since the exit code alone wouldn't show that it took the archive for
    // an empty one.
    QVERIFY2(unzip.exitCode() <= 1 && said.contains(QStringLiteral("zipfile is empty")), qPrintable(said));
    QProcess python;
    python.start(QStringLiteral("python3"), {QStringLiteral("-c"),
                                             QStringLiteral("import sys, zipfile; print(len(zipfile.ZipFile(sys.argv[1]).namelist()))"),
                                             archive});
    // Three outcomes: Python ran and must count 0 members; it failed although it can import
    // zipfile, which means it refused the archive and fails the test; or Python isn't usable on
    // this machine, and the check is passed over.
    if (python.waitForFinished(60000) && python.exitStatus() == QProcess::NormalExit && python.exitCode() == 0)
        QCOMPARE(python.readAllStandardOutput().trimmed(), QByteArray("0"));
    else if (QProcess::execute(QStringLiteral("python3"), {QStringLiteral("-c"), QStringLiteral("import zipfile")}) == 0)
        QFAIL(qPrintable(QStringLiteral("Python's zipfile refuses the emptied archive: ") + QString::fromLocal8Bit(python.readAllStandardError())));
}

void TestXceedZip::failedRewriteInReadOnlyFolderChangesNothing()
{
    if (::geteuid() == 0) QSKIP("the superuser may write into every folder");
    const QString folder = path(QStringLiteral("ro"));
    QVERIFY(QDir().mkpath(folder));
    const QString archive = folder + QStringLiteral("/a.zip");
    QVERIFY(testsupport::makeZip(archive, kThreeMembers));
    const QByteArray before = readBytes(archive);
    // The archive itself stays writable, but no new file can be made beside it, so a rewrite that
    // prepares its result in the same folder can't begin.
    QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0555) == 0);
    m_zip->archivePath = archive;
    // Without a CR, so the second round looks for a member named *.
    for (const QString& wanted : {QStringLiteral("readme.txt"), QStringLiteral("*")}) {
        m_zip->fileSpec = wanted;
        QCOMPARE(m_zip->Delete(), zipcode::kWriteFailed);
        QCOMPARE(readBytes(archive), before);
        QCOMPARE(folderEntries(folder), QStringList{QStringLiteral("a.zip")});
    }
}

void TestXceedZip::abortedRewriteChangesNothing()
{
    QList<Member> big = kThreeMembers;
    // Incompressible data, so the rewrite copies enough for several progress steps.
    QByteArray noise(2 * 1024 * 1024, '\0');
    quint32 x = 12345;
    // A simple generator with a fixed start value, so each run has the same data. The unsigned
    // multiplication wraps around by definition. The top eight bits are taken because the low bits
    // of such a generator repeat after a short time and would compress.
    for (char& c : noise) c = char((x = x * 1103515245u + 12345u) >> 24);
    big.append({QStringLiteral("noise.bin"), noise});
    const QString archive = path(QStringLiteral("abort.zip"));
    QVERIFY(testsupport::makeZip(archive, big));
    QVERIFY(setOldTime(archive));
    const QByteArray before = readBytes(archive);

    m_zip->archivePath = archive;
    m_zip->fileSpec = QStringLiteral("readme.txt");
    // Raises the flag at the first progress report, while the rewrite of more than 2 MiB is still
    // under way. The connection ends with the component, so it doesn't reach other tests.
    connect(m_zip.get(), &XceedZip::Status, this, [this] { m_zip->abortFlag = true; });
    QCOMPARE(m_zip->Delete(), zipcode::kAborted);
    QCOMPARE(readBytes(archive), before);
    QVERIFY(hasOldTime(archive));
    // The unfinished result is gone as well, hidden files included, and the old archive stands
    // with its bytes and its time.
    QCOMPARE(folderEntries(m_dir->path()), QStringList{QStringLiteral("abort.zip")});
}

void TestXceedZip::abortFlagAlreadySetDoesNotStop()
{
    const QString archive = path(QStringLiteral("flag.zip"));
    QVERIFY(testsupport::makeZip(archive, kThreeMembers));
    // Set before the call. List, Extract and Delete must all run to their end, since a flag left
    // over from an earlier abort isn't a new request; what counts is that it gets set while an
    // operation is running.
    m_zip->abortFlag = true;
    m_zip->archivePath = archive;
    QSignalSpy listing(m_zip.get(), &XceedZip::Listing);
    QCOMPARE(m_zip->List(), zipcode::kSuccess);
    QCOMPARE(listing.size(), 3);
    m_zip->fileSpec = QStringLiteral("group.nfo");
    m_zip->extractFolder = path(QStringLiteral("out"));
    QCOMPARE(m_zip->Extract(0), zipcode::kSuccess);
    QCOMPARE(readBytes(path(QStringLiteral("out/group.nfo"))), kThreeMembers[1].second);
    QCOMPARE(m_zip->Delete(), zipcode::kSuccess);
    QCOMPARE(names(archive).size(), 2);
    // The component doesn't clear the flag by itself; it belongs to the caller.
    QVERIFY(m_zip->abortFlag);
}

void TestXceedZip::abortFlagClearedAndSetAgainStops()
{
    QList<Member> five;
    for (int i = 0; i < 5; ++i) five.append({QStringLiteral("m%1").arg(i), "x"});
    const QString archive = path(QStringLiteral("five.zip"));
    QVERIFY(testsupport::makeZip(archive, five));
    m_zip->abortFlag = true;
    m_zip->archivePath = archive;
    int seen = 0;
    connect(m_zip.get(), &XceedZip::Listing, this, [&] {
        ++seen;
        // The flag is up when the listing starts, falls at the first member and rises at the
        // second. Only that rise is a request to stop, so the call ends after two of the five
        // members.
        if (seen == 1) m_zip->abortFlag = false;
        if (seen == 2) m_zip->abortFlag = true;
    });
    QCOMPARE(m_zip->List(), zipcode::kAborted);
    QCOMPARE(seen, 2);
}

void TestXceedZip::abortStopsListing()
{
    QList<Member> five;
    for (int i = 0; i < 5; ++i) five.append({QStringLiteral("m%1").arg(i), "x"});
    const QString archive = path(QStringLiteral("five.zip"));
    QVERIFY(testsupport::makeZip(archive, five));
    m_zip->archivePath = archive;
    // Connected before the handler below. Direct connections run in the order they were made, so
    // the spy has already counted the current event when the handler looks at its size.
    QSignalSpy listing(m_zip.get(), &XceedZip::Listing);
    connect(m_zip.get(), &XceedZip::Listing, this, [&] {
        if (listing.size() == 2) m_zip->abortFlag = true;
    });
    QCOMPARE(m_zip->List(), zipcode::kAborted);
    QCOMPARE(listing.size(), 2);
}

void TestXceedZip::reentrantCallIsBusy()
{
    const QString archive = path(QStringLiteral("busy.zip"));
    QVERIFY(testsupport::makeZip(archive, kThreeMembers));
    const QByteArray before = readBytes(archive);
    m_zip->archivePath = archive;
    QList<short> inner;
    auto connection = connect(m_zip.get(), &XceedZip::Listing, this, [&] {
        // Matches every member. If the nested Delete were let in, the archive would be emptied,
        // and the comparison of its bytes below would show it.
        m_zip->fileSpec = QStringLiteral("*\r");
        inner << m_zip->Delete() << m_zip->List() << m_zip->Extract(0);
    });
    QSignalSpy listing(m_zip.get(), &XceedZip::Listing);
    QCOMPARE(m_zip->List(), zipcode::kSuccess);
    QCOMPARE(listing.size(), 3);
    // Three members, and three refused calls at each one. The spy still counts three events, so
    // the inner List raised none of its own.
    QCOMPARE(inner.size(), 9);
    for (short code : inner) QCOMPARE(code, zipcode::kBusy);
    QCOMPARE(readBytes(archive), before);
    disconnect(connection);

    // A handler of a rewrite's Status is refused as well, and the rewrite completes.
    inner.clear();
    connection = connect(m_zip.get(), &XceedZip::Status, this, [&] { inner << m_zip->List(); });
    m_zip->fileSpec = QStringLiteral("readme.txt");
    QCOMPARE(m_zip->Delete(), zipcode::kSuccess);
    // Makes sure that Status was raised at all, since the loop over an empty list would pass
    // without checking anything.
    QVERIFY(!inner.isEmpty());
    for (short code : inner) QCOMPARE(code, zipcode::kBusy);
    QCOMPARE(names(archive).size(), 2);
    // And once the call is over the component works again.
    disconnect(connection);
    QCOMPARE(m_zip->List(), zipcode::kSuccess);
}

void TestXceedZip::symlinkIsFollowedAndStaysLink()
{
    // The archive and the link lie in different folders, so a working file left beside either of
    // them, or a new archive put in the link's place, can be seen in the two folder listings.
    const QString realFolder = path(QStringLiteral("real"));
    const QString linkFolder = path(QStringLiteral("links"));
    QVERIFY(QDir().mkpath(realFolder) && QDir().mkpath(linkFolder));
    const QString target = realFolder + QStringLiteral("/arc.zip");
    QVERIFY(testsupport::makeZip(target, kThreeMembers));
    QVERIFY(setOldTime(target));
    const QString link = linkFolder + QStringLiteral("/link.zip");
    // A relative target, counted from the link's own folder and not from the program's current
    // one.
    QVERIFY(QFile::link(QStringLiteral("../real/arc.zip"), link));

    m_zip->archivePath = link;
    m_zip->fileSpec = QStringLiteral("readme.txt\r");
    QCOMPARE(m_zip->Delete(), zipcode::kSuccess);
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(QFile::symLinkTarget(link), QFileInfo(target).absoluteFilePath());
    QCOMPARE(names(target), (QStringList{QStringLiteral("group.nfo"), QStringLiteral("sub/file_id.diz")}));
    QVERIFY(hasOldTime(target));
    QCOMPARE(folderEntries(realFolder), QStringList{QStringLiteral("arc.zip")});
    QCOMPARE(folderEntries(linkFolder), QStringList{QStringLiteral("link.zip")});

    // Emptying through the link keeps the link as well.
    m_zip->fileSpec = QStringLiteral("*\r");
    QCOMPARE(m_zip->Delete(), zipcode::kSuccess);
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(entryCount(target), qint64(0));
}

// ---- Extract ----

void TestXceedZip::extractWritesBareNamesInsideFolder()
{
    const QString archive = path(QStringLiteral("escape.zip"));
    // Names that would lead out of the folder if used as they are, with both kinds of slash, an
    // absolute path, a pure folder entry, and one whose last part is two dots. The last two have
    // no usable bare name and yield no file, so four of the six members come out.
    QVERIFY(makeStoredZip(archive, {{"sub/dir/readme.txt", "readme"},
                                    {"../../x.txt", "x"},
                                    {"..\\..\\y.txt", "y"},
                                    {"/abs/z.txt", "z"},
                                    {"dir/", ""},
                                    {"dir/..", "dots"}}));
    // Two levels that don't exist yet, both of which Extract has to create. Being two levels deep,
    // it also puts the target of ../../x.txt inside the temporary folder, where the checks below
    // would find a file that got out.
    const QString out = path(QStringLiteral("deep/out"));
    m_zip->archivePath = archive;
    m_zip->extractFolder = out;
    m_zip->fileSpec = QStringLiteral("*\r");
    QSignalSpy status(m_zip.get(), &XceedZip::Status);
    QCOMPARE(m_zip->Extract(0), zipcode::kSuccess);
    QCOMPARE(folderEntries(out), (QStringList{QStringLiteral("readme.txt"), QStringLiteral("x.txt"),
                                              QStringLiteral("y.txt"), QStringLiteral("z.txt")}));
    QCOMPARE(readBytes(out + QStringLiteral("/x.txt")), QByteArray("x"));
    QCOMPARE(readBytes(out + QStringLiteral("/readme.txt")), QByteArray("readme"));
    QCOMPARE(folderEntries(path(QStringLiteral("deep"))), QStringList{QStringLiteral("out")});
    QCOMPARE(folderEntries(m_dir->path()), (QStringList{QStringLiteral("deep"), QStringLiteral("escape.zip")}));
    QCOMPARE(completions(status).last(), 100);
}

void TestXceedZip::extractNamesCopyAsFileSpecSpellsIt()
{
    const QString archive = path(QStringLiteral("upper.zip"));
    QVERIFY(testsupport::makeZip(archive, {{QStringLiteral("DOCS/README.TXT"), "upper readme"}}));
    const QString out = path(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(out));
    QVERIFY(writeBytes(out + QStringLiteral("/readme.txt"), "older copy"));
    m_zip->archivePath = archive;
    m_zip->extractFolder = out;
    // Differs from the stored DOCS/README.TXT in case only. The copy takes the spelling asked for,
    // so it replaces the older readme.txt instead of appearing beside it as README.TXT.
    m_zip->fileSpec = QStringLiteral("docs/readme.txt");
    QCOMPARE(m_zip->Extract(0), zipcode::kSuccess);
    QCOMPARE(folderEntries(out), QStringList{QStringLiteral("readme.txt")});
    QCOMPARE(readBytes(out + QStringLiteral("/readme.txt")), QByteArray("upper readme"));

    // By pattern the copy keeps the stored bare name.
    m_zip->fileSpec = QStringLiteral("*.txt\r");
    QCOMPARE(m_zip->Extract(0), zipcode::kSuccess);
    // Both files exist on a file system that tells upper from lower case: the copy from the call
    // before, and the new one under the stored name.
    QCOMPARE(folderEntries(out), (QStringList{QStringLiteral("README.TXT"), QStringLiteral("readme.txt")}));

    m_zip->fileSpec = QStringLiteral("readme.txt"); // no member of that full name
    QCOMPARE(m_zip->Extract(0), zipcode::kNothingSelected);
}

void TestXceedZip::extractTakesFirstOfDoubledMembers()
{
    const QByteArray doubled =
        withDoubledName(storedArchive({{"file_id.diz", "first"}, {"a.txt", "a"}, {"file_id.dix", "second"}}), 2, 0);
    const QString archive = writeArchive(doubled);
    const QString out = path(QStringLiteral("temp"));
    m_zip->archivePath = archive;
    m_zip->extractFolder = out;
    m_zip->fileSpec = QStringLiteral("file_id.diz");
    // Two members fit the name and both would be written to the same file. The first one in
    // archive order is kept, and the code is a plain success.
    QCOMPARE(m_zip->Extract(0), zipcode::kSuccess);
    QCOMPARE(folderEntries(out), QStringList{QStringLiteral("file_id.diz")});
    QCOMPARE(readBytes(out + QStringLiteral("/file_id.diz")), QByteArray("first"));

}

void TestXceedZip::extractBadCrcLeavesNoCopy()
{
    const QString archive = writeArchive(damagedFixture(QStringLiteral("bad CRC")));
    const QString out = path(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(out));
    // A file of the same name from before. The wrong CRC is known only once all the data has been
    // read, so the old file mustn't be opened for writing before that.
    QVERIFY(writeBytes(out + QStringLiteral("/b.txt"), "older copy"));
    m_zip->archivePath = archive;
    m_zip->extractFolder = out;
    m_zip->fileSpec = QStringLiteral("b.txt");
    QCOMPARE(m_zip->Extract(0), zipcode::kBadData);
    QCOMPARE(folderEntries(out), QStringList{QStringLiteral("b.txt")});
    QCOMPARE(readBytes(out + QStringLiteral("/b.txt")), QByteArray("older copy"));
    // The sound members still come out.
    m_zip->fileSpec = QStringLiteral("a.txt\rc.txt");
    QCOMPARE(m_zip->Extract(0), zipcode::kSuccess);
    QCOMPARE(readBytes(out + QStringLiteral("/c.txt")), QByteArray("charlie"));
}

void TestXceedZip::extractStopsAtDeclaredSizeAndLimit_data()
{
    QTest::addColumn<quint32>("declared"); // the size both headers give; the data is 300,000 bytes
    QTest::addColumn<qint64>("largest");
    QTest::addColumn<short>("code");
    // A limit of -1 means none. The data is 300,000 bytes, so this row shows that the patched
    // headers alone do no harm when they tell the truth.
    QTest::newRow("declared as it is") << quint32(300000) << qint64(-1) << zipcode::kSuccess;
    QTest::newRow("declared as 100 bytes") << quint32(100) << qint64(-1) << zipcode::kBadData;
    // The first 70,000 bytes alone would be an incomplete copy, and a limit above that figure
    // doesn't help: more data than declared is bad data even while the limit isn't reached.
    QTest::newRow("declared short, CRC of the real data, limit above") << quint32(70000) << qint64(1000000)
                                                                        << zipcode::kBadData;
    // The limit itself is still allowed, 300,000 of 300,000; one byte less in the next row gives
    // kTooLarge, a code of its own beside those for damaged data.
    QTest::newRow("at the caller's limit") << quint32(300000) << qint64(300000) << zipcode::kSuccess;
    QTest::newRow("over the caller's limit") << quint32(300000) << qint64(299999) << zipcode::kTooLarge;
}

void TestXceedZip::extractStopsAtDeclaredSizeAndLimit()
{
    QFETCH(quint32, declared);
    QFETCH(qint64, largest);
    QFETCH(short, code);
    // The line has 12 characters, and 25,000 of them make the 300,000 bytes the rows count with.
    const QByteArray data = QByteArray("readme line\n").repeated(25000);
    rawzip::ArchiveShape shape;
    rawzip::MemberShape member;
    member.name = "readme.txt";
    member.data = data;
    member.method = rawzip::kDeflated;
    shape.members << member;
    QByteArray bytes = rawzip::build(shape);
    // Both headers declare the size of the row, the CRC staying that of the real data.
    const rawzip::Parsed parsed = rawzip::parse(bytes);
    QVERIFY(parsed.ok);
    // Writes a 32-bit number byte by byte, lowest first, into the built archive. The length
    // doesn't change, so the positions from the parse above stay right for both calls.
    const auto put = [&bytes](qint64 at, quint32 value) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = char((value >> (8 * i)) & 0xFF);
    };
    // The unpacked size is at offset 22 of the local header and at 24 of the directory entry. Both
    // get the same value, so the headers agree with each other and only the data contradicts them.
    put(qint64(parsed.records[0].localOffset) + 22, declared);
    put(parsed.records[0].centralOffset + 24, declared);
    const QString archive = writeArchive(bytes);
    const QString out = path(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(out));
    QVERIFY(writeBytes(out + QStringLiteral("/readme.txt"), "older copy"));
    m_zip->archivePath = archive;
    m_zip->extractFolder = out;
    m_zip->fileSpec = QStringLiteral("readme.txt");
    QCOMPARE(m_zip->Extract(0, largest), code);
    // Nothing but a whole copy ever takes the old one's place.
    QCOMPARE(readBytes(out + QStringLiteral("/readme.txt")), code == zipcode::kSuccess ? data : QByteArray("older copy"));
}

void TestXceedZip::abortStopsExtractionWithoutCopy()
{
    const QString archive = path(QStringLiteral("big.zip"));
    // About 3.2 million bytes once unpacked, enough for Status to be raised before the copy is
    // complete; the handler below then asks for the stop in the middle of it.
    QVERIFY(testsupport::makeZip(archive, {{QStringLiteral("big.txt"), QByteArray("0123456789abcdef").repeated(200000)}}));
    const QString out = path(QStringLiteral("out"));
    m_zip->archivePath = archive;
    m_zip->extractFolder = out;
    m_zip->fileSpec = QStringLiteral("big.txt");
    connect(m_zip.get(), &XceedZip::Status, this, [this] { m_zip->abortFlag = true; });
    QCOMPARE(m_zip->Extract(0), zipcode::kAborted);
    QCOMPARE(folderEntries(out), QStringList());
}

// ---- Add ----

void TestXceedZip::zip64ArchiveListsAndDeletes()
{
    // The plain end record counts members in 16 bits. 65,546 is more than that can hold, so the
    // archive needs the ZIP64 records, which hold the count in 64 bits.
    constexpr int kMembers = 65546;
    const QString archive = path(QStringLiteral("huge.zip"));
    {
        int error = 0;
        zip_t* z = zip_open(QFile::encodeName(archive).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        QVERIFY(z);
        for (int i = 0; i < kMembers; ++i) {
            // Padded with zeros to five digits, so all names have the same length and a pattern
            // can take a block of ten, as the Delete below does.
            const QByteArray name = QStringLiteral("m%1.txt").arg(i, 5, 10, QLatin1Char('0')).toLatin1();
            // An empty member; only the number of entries matters. Once zip_file_add succeeds the
            // source belongs to the archive and mustn't be freed here.
            zip_source_t* s = zip_source_buffer(z, nullptr, 0, 0);
            QVERIFY(s && zip_file_add(z, name.constData(), s, 0) >= 0);
        }
        QVERIFY(zip_close(z) == 0);
    }
    // The signature of the ZIP64 end record. It makes sure the fixture is what the test is about
    // before the component is tried on it.
    QVERIFY(readBytes(archive).contains(QByteArray("PK\x06\x06", 4)));

    m_zip->archivePath = archive;
    int listed = 0;
    QString last;
    // Counts the events and remembers the last name instead of using a spy, which would keep all
    // the arguments of more than 65,000 events.
    connect(m_zip.get(), &XceedZip::Listing, this, [&](const QString& name) {
        ++listed;
        last = name;
    });
    QSignalSpy status(m_zip.get(), &XceedZip::Status);
    QCOMPARE(m_zip->List(), zipcode::kSuccess);
    QCOMPARE(listed, kMembers);
    QCOMPARE(last, QStringLiteral("m65545.txt"));
    QCOMPARE(completions(status).last(), 100);
    QVERIFY(status.size() <= 101);

    // The first item takes m00000.txt to m00009.txt, ten members, and the second the very last
    // one. Eleven go, at both ends of the directory, and the remaining 65,535 start with
    // m00010.txt.
    m_zip->fileSpec = QStringLiteral("M0000#.TXT\rm65545.txt\r");
    QCOMPARE(m_zip->Delete(), zipcode::kSuccess);
    const QStringList left = names(archive);
    QCOMPARE(left.size(), kMembers - 11);
    QCOMPARE(left.first(), QStringLiteral("m00010.txt"));
    QCOMPARE(left.last(), QStringLiteral("m65544.txt"));
}

// A code page 437 name with Info-ZIP's Unicode path field, which both readings take in
// its place: listed, and extracted, under the UTF-8 name.
void TestXceedZip::extractByUnicodePathName()
{
    rawzip::ArchiveShape shape;
    rawzip::MemberShape m;
    // 0x82 is é in code page 437. The name in the extra field has " ok" added, so the listing
    // shows which of the two names was used and not only how one was decoded.
    m.name = "caf\x82.nfo";
    m.data = "art";
    // Info-ZIP's field carries a checksum of the name in the header, so that a reader can tell
    // whether the field still belongs to it. That is why the plain name is passed along with the
    // UTF-8 one.
    m.localExtra = rawzip::unicodePath(m.name, "caf\xC3\xA9 ok.nfo");
    m.centralExtra = m.localExtra;
    shape.members.append(m);
    rawzip::MemberShape other;
    other.name = "other.txt";
    other.data = "other";
    shape.members.append(other);
    const QString archive = writeArchive(rawzip::build(shape));
    m_zip->archivePath = archive;
    QSignalSpy listing(m_zip.get(), &XceedZip::Listing);
    QCOMPARE(m_zip->List(), zipcode::kSuccess);
    QCOMPARE(listing.at(0).at(0).toString(), QString::fromUtf8("caf\xC3\xA9 ok.nfo"));
    const QString out = path(QStringLiteral("out"));
    m_zip->extractFolder = out;
    m_zip->fileSpec = QString::fromUtf8("caf\xC3\xA9 ok.nfo");
    QCOMPARE(m_zip->Extract(0), zipcode::kSuccess);
    QCOMPARE(readBytes(out + QLatin1Char('/') + QString::fromUtf8("caf\xC3\xA9 ok.nfo")), QByteArray("art"));
}

// ZIP64 fields in their full form (sizes, offset and disk) beside a 32-bit offset that
// holds the value too, as DotNetZip writes them: a rewrite that moved only the 32-bit
// field would leave the copy behind, and the zip library calls such an entry inconsistent.
void TestXceedZip::zip64FullFormOffsetsMoveTogether()
{
    rawzip::ArchiveShape shape;
    for (const char* name : {"first.txt", "second.txt", "third.txt"}) {
        rawzip::MemberShape m;
        m.name = name;
        m.data = QByteArray(name).repeated(40);
        m.method = rawzip::kDeflated;
        m.zip64 = true;
        m.zip64FullForm = true;
        shape.members.append(m);
    }
    const QByteArray original = rawzip::build(shape);
    const QString archive = writeArchive(original);
    // libzip has to accept the built archive before the Delete; otherwise its refusal afterwards
    // would say nothing about the rewrite.
    QCOMPARE(entryCount(archive), qint64(3));
    m_zip->archivePath = archive;
    // The first member goes, so the two others both move towards the start and every offset stored
    // for them has to change.
    m_zip->fileSpec = QStringLiteral("first.txt");
    QCOMPARE(m_zip->Delete(), zipcode::kSuccess);

    int error = 0;
    // ZIP_CHECKCONS makes libzip compare the directory with the local headers more strictly than a
    // plain open does, which is where offsets that don't agree would show.
    zip_t* checked = zip_open(QFile::encodeName(archive).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    QVERIFY2(checked, qPrintable(QStringLiteral("libzip error %1").arg(error)));
    zip_discard(checked);
    QCOMPARE(names(archive), (QStringList{QStringLiteral("second.txt"), QStringLiteral("third.txt")}));
    QCOMPARE(testsupport::zipMember(archive, QStringLiteral("third.txt")), QByteArray("third.txt").repeated(40));
    // The flags say which of the original members should be left: not the first, but the second
    // and the third. An empty result means no difference was found in them.
    QVERIFY(rawzip::compareKept(rawzip::parse(original), {false, true, true}, rawzip::parse(readBytes(archive))).isEmpty());
    QString output;
    QVERIFY2(rawzip::unzipTestPasses(archive, &output), qPrintable(output));
}

void TestXceedZip::twoEndRecordsReadAsOne_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("listed");
    const QByteArray outer = storedArchive({{"outer.txt", "outer member"}});
    const QByteArray inner = storedArchive({{"inner.txt", "inner member"}, {"keep.dat", "kept"}});
    // The end record nearest the file's end is the archive's, as unzip and Python read it.
    QByteArray inComment = outer;
    // In an archive without a comment the last two bytes are the comment's length. Setting them to
    // the size of the second archive makes all of it the comment of the first.
    put16(inComment, inComment.size() - 2, quint16(inner.size()));
    // The inner archive's offsets count from its own beginning, not from the start of this file.
    // Reading it rightly takes account of the outer archive's bytes that stand in front.
    inComment += inner;
    QTest::newRow("a whole archive as the comment") << inComment << QStringList{QStringLiteral("inner.txt"), QStringLiteral("keep.dat")};
    // An end record whose comment the file's end cuts short is still the archive's.
    QByteArray cut = inner;
    // Announces 40 bytes of comment, of which only 15 follow. A reader that insists on a comment
    // reaching exactly to the end of the file would pass over this record.
    put16(cut, cut.size() - 2, 40);
    cut += "only part of it";
    QTest::newRow("a comment cut short") << cut << QStringList{QStringLiteral("inner.txt"), QStringLiteral("keep.dat")};
    QByteArray cutAfterOther = outer;
    put16(cutAfterOther, cutAfterOther.size() - 2, quint16(inner.size()));
    QByteArray innerCut = inner;
    // Here the inner record announces 9 bytes and none follow, while the outer record's comment
    // fits the file exactly. A reader that prefers the record with the fitting comment would take
    // the outer archive and list outer.txt.
    put16(innerCut, innerCut.size() - 2, 9);
    cutAfterOther += innerCut;
    QTest::newRow("a second archive whose comment is cut short")
        << cutAfterOther << QStringList{QStringLiteral("inner.txt"), QStringLiteral("keep.dat")};
}

// Of two end records one reading is taken, for the listing and the rewrite alike: the
// member deleted is the one the listing named, and the other reading's bytes stay in
// front of it as they were.
void TestXceedZip::twoEndRecordsReadAsOne()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, listed);
    const QString archive = writeArchive(bytes);
    m_zip->archivePath = archive;
    QSignalSpy listing(m_zip.get(), &XceedZip::Listing);
    QCOMPARE(m_zip->List(), zipcode::kSuccess);
    QStringList seen;
    for (const QList<QVariant>& event : listing) seen.append(event.at(0).toString());
    QCOMPARE(seen, listed);

    m_zip->fileSpec = listed.first() + QLatin1Char('\r');
    QCOMPARE(m_zip->Delete(), zipcode::kSuccess);
    const QByteArray after = readBytes(archive);
    // The inner archive starts with the local header of its first member.
    const qsizetype innerStart = bytes.indexOf("inner.txt") - kLocalHeaderSize;
    QVERIFY(innerStart >= 0);
    QCOMPARE(after.left(innerStart), bytes.left(innerStart));
    listing.clear();
    QCOMPARE(m_zip->List(), zipcode::kSuccess);
    seen.clear();
    for (const QList<QVariant>& event : listing) seen.append(event.at(0).toString());
    // Only the first listed member is gone. The name deleted came from the listing, so this would
    // fail if the rewrite had read the other end record.
    QCOMPARE(seen, listed.mid(1));
    QString output;
    QVERIFY2(rawzip::unzipTestPasses(archive, &output), qPrintable(output));
}

// An archive stored in an archive, whose own local header is broken, with bytes after its
// end record: the listing reads the outer directory, and so does the rewrite, which then
// meets the damage; it never takes the inner archive's end record instead and rewrites
// that one, whose members the listing never showed.
void TestXceedZip::rewriteReadsTheListedArchive()
{
    const QByteArray inner = storedArchive({{"inner.txt", "inner member"}});
    // The inner archive is stored uncompressed, so its own directory and end record lie in the
    // file as plain bytes that a search for an end record could come upon.
    QByteArray outer = storedArchive({{"outer.zip", inner}, {"b.txt", "bravo"}});
    const rawzip::Parsed l = rawzip::parse(outer);
    // Spoils the third byte of the signature in front of b.txt. The directory is unharmed, so the
    // listing succeeds and only the rewrite, which reads the local headers, runs into it.
    outer[l.records[1].localOffset + 2] = 'X';
    outer += "bytes a writer left behind";
    const QString archive = writeArchive(outer);
    m_zip->archivePath = archive;
    QSignalSpy listing(m_zip.get(), &XceedZip::Listing);
    QCOMPARE(m_zip->List(), zipcode::kSuccess);
    QCOMPARE(listing.size(), 2);
    QCOMPARE(listing.at(0).at(0).toString(), QStringLiteral("outer.zip"));
    // Fits b.txt in the outer archive and inner.txt in the inner one. A rewrite that fell back on
    // the inner archive would therefore find something to delete and report success.
    m_zip->fileSpec = QStringLiteral("*.txt\r");
    QCOMPARE(m_zip->Delete(), zipcode::kBadDirectory);
    QCOMPARE(readBytes(archive), outer);
}

void TestXceedZip::deleteAfterListingReadAhead_data()
{
    // What happens to the archive between the List and the Delete. The kept members tell which
    // archive the Delete worked on, since the two contents share no names.
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("payload");
    QTest::addColumn<QStringList>("kept");
    const QStringList firstKept{QStringLiteral("keep.txt"), QStringLiteral("notes.doc")};
    const QStringList secondKept{QStringLiteral("other.txt")};
    QTest::newRow("unchanged") << "none" << 100 << firstKept;
    QTest::newRow("unchanged, past what a listing reads whole") << "none" << 400 * 1024 << firstKept;
    QTest::newRow("replaced by another archive") << "replaced" << 100 << secondKept;
    QTest::newRow("written over in place") << "overwritten" << 100 << secondKept;
    QTest::newRow("a Delete of another archive") << "other path" << 100 << firstKept;
}

// A Delete after a List replayed what was read ahead works from that reading only while
// the archive is the very file that was read: an archive changed in between is read anew.
void TestXceedZip::deleteAfterListingReadAhead()
{
    QFETCH(QString, change);
    QFETCH(int, payload);
    QFETCH(QStringList, kept);
    QByteArray big(payload, Qt::Uninitialized);
    // Computed from the position, so each run has the same bytes, and the final comparison can
    // find a block that was lost or moved.
    for (int i = 0; i < payload; ++i) big[i] = char((quint32(i) * 7919u) >> 3);
    const QString path = m_dir->filePath(QStringLiteral("a.zip"));
    const QString otherPath = m_dir->filePath(QStringLiteral("b.zip"));
    const QList<Member> first{{QStringLiteral("keep.txt"), big}, {QStringLiteral("art.nfo"), "art"},
                              {QStringLiteral("notes.doc"), "n"}};
    const QList<Member> second{{QStringLiteral("other.txt"), "x"}, {QStringLiteral("more.nfo"), "more"},
                               {QStringLiteral("third.nfo"), "3"}};
    QVERIFY(testsupport::makeZip(path, first));
    if (change == QLatin1String("other path")) QVERIFY(testsupport::makeZip(otherPath, first));
    XceedZip zip;
    // Reading starts here, ahead of the List below, which may then answer from it.
    zip.prefetchListings({path}, 1);
    zip.archivePath = path;
    QSignalSpy listed(&zip, &XceedZip::Listing);
    QCOMPARE(zip.List(), zipcode::kSuccess);
    QCOMPARE(listed.size(), 3);
    if (change == QLatin1String("replaced")) {
        const QString fresh = m_dir->filePath(QStringLiteral("fresh.tmp"));
        QVERIFY(testsupport::makeZip(fresh, second));
        // Puts another file under the same name in one step. The path is unchanged, so only the
        // file's identity and attributes can tell that the reading is out of date.
        QVERIFY(::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(path).constData()) == 0);
    } else if (change == QLatin1String("overwritten")) {
        const QString fresh = m_dir->filePath(QStringLiteral("fresh.tmp"));
        QVERIFY(testsupport::makeZip(fresh, second));
        // Gives the archive new contents without a rename, the other way in which what was read
        // ahead can become outdated.
        QVERIFY(writeBytes(path, readBytes(fresh)));
    }
    const QString target = change == QLatin1String("other path") ? otherPath : path;
    zip.archivePath = target;
    zip.fileSpec = QStringLiteral("*.nfo\r");
    short result = -1;
    zip.DeleteInBackground([&result](short code) { result = code; });
    // The callback writes to a local variable, so the test has to wait for the background work
    // before reading the result or leaving the function.
    zip.waitForBackground();
    QCOMPARE(result, zipcode::kSuccess);
    QCOMPARE(testsupport::zipNames(target), kept);
    // Only the first set of members has keep.txt. In the rows where it stays in place, its large
    // contents must come through the rewrite unchanged.
    if (change == QLatin1String("none") || change == QLatin1String("other path"))
        QCOMPARE(testsupport::membersOf(target).value(QStringLiteral("keep.txt")), big);
}

void TestXceedZip::listingReadAheadThroughFolder_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<short>("code");
    QTest::addColumn<int>("rows");
    QTest::newRow("an archive") << "archive" << zipcode::kSuccess << 2;
    // A link isn't followed when the archive is reached through the folder. The List ends with
    // this code and no rows, although the target is a sound archive.
    QTest::newRow("a link to an archive") << "link" << zipcode::kChangedDuringCleaning << 0;
    QTest::newRow("an archive made after its read-ahead") << "later" << zipcode::kSuccess << 2;
}

// A listing read ahead through the folder of the List that replays it is replayed without a
// look at the file again: it must have been read without following a link, as the List
// itself would read it; one that could not even open the archive is not replayed.
void TestXceedZip::listingReadAheadThroughFolder()
{
    QFETCH(QString, kind);
    QFETCH(short, code);
    QFETCH(int, rows);
    QVERIFY(QDir(m_dir->path()).mkpath(QStringLiteral("walked")));
    const QString elsewhere = m_dir->filePath(QStringLiteral("elsewhere.zip"));
    const QString path = m_dir->filePath(QStringLiteral("walked/a.zip"));
    const QList<Member> members{{QStringLiteral("keep.txt"), "k"}, {QStringLiteral("art.nfo"), "art"}};
    if (kind == QLatin1String("archive")) QVERIFY(testsupport::makeZip(path, members));
    if (kind == QLatin1String("link")) {
        QVERIFY(testsupport::makeZip(elsewhere, members));
        QVERIFY(QFile::link(elsewhere, path));
    }
    // Read after it by the same task: once its listing is read, so is the archive's.
    const QString after = m_dir->filePath(QStringLiteral("walked/b.zip"));
    QVERIFY(testsupport::makeZip(after, members));
    const auto folder = files::FolderHandle::openTop(QFile::encodeName(m_dir->filePath(QStringLiteral("walked"))));
    QVERIFY(folder);
    XceedZip zip;
    // Atomic because the read-ahead work can run on another thread while the test waits for the
    // count to rise.
    std::atomic<int> worked {0};
    zip.setReadAheadWork([&worked](const std::vector<QString>&, bool*) -> std::shared_ptr<const void> {
        ++worked;
        return nullptr;
    });
    zip.prefetchListings({path, after}, 2, folder);
    // b.zip read (and a.zip before it, by the same task); the link, followed, would be read too.
    QTRY_VERIFY(worked.load() >= (kind == QLatin1String("archive") ? 2 : 1));
    // The archive appears only after its read-ahead found nothing there. List must now look again
    // and succeed; replaying the failed attempt would report an archive that doesn't exist.
    if (kind == QLatin1String("later")) QVERIFY(testsupport::makeZip(path, members));
    zip.archivePath = path;
    zip.archiveFolder = folder;
    QSignalSpy listed(&zip, &XceedZip::Listing);
    QCOMPARE(zip.List(), code);
    QCOMPARE(listed.size(), rows);
    zip.archiveFolder.reset();
}

namespace {
// Every archive zip reads ahead is to be rewritten next, as a run's work says of one with
// members to take out; worked counts the listings read.
void keepWhatIsReadAhead(XceedZip& zip, std::atomic<int>* worked)
{
    zip.setReadAheadWork([worked](const std::vector<QString>&, bool* keep) -> std::shared_ptr<const void> {
        *keep = true;
        ++*worked;
        return nullptr;
    });
}

} // namespace

void TestXceedZip::readAheadHoldsTheArchiveForItsDelete_data()
{
    QTest::addColumn<QString>("other");
    QTest::newRow("nobody else at it") << QStringLiteral("none");
    QTest::newRow("another writer holds it locked") << QStringLiteral("locks");
    QTest::newRow("another program writes it after its reading") << QStringLiteral("writes");
}

void TestXceedZip::readAheadHoldsTheArchiveForItsDelete()
{
    QFETCH(QString, other);
    QVERIFY(QDir().mkpath(path(QStringLiteral("held"))));
    const QList<Member> members{{QStringLiteral("keep.txt"), "k"}, {QStringLiteral("art.nfo"), "art"}};
    const QStringList archives{path(QStringLiteral("held/a.zip")), path(QStringLiteral("held/b.zip"))};
    for (const QString& archive : archives) QVERIFY(testsupport::makeZip(archive, members));
    // b.zip open elsewhere too, as another copy of the program or another program has it.
    const QByteArray b = QFile::encodeName(archives[1]);
    const int theirs = ::open(b.constData(), O_RDWR | O_CLOEXEC);
    QVERIFY(theirs >= 0);
    // A failed check leaves the function at once, and the descriptor has to be closed, and its
    // lock given up, in that case too.
    const auto closeTheirs = qScopeGuard([theirs] { ::close(theirs); });
    // flock locks belong to the open file and not to the process, so a lock taken through this
    // descriptor stands in the component's way although both are in one program. LOCK_NB makes a
    // refusal return at once instead of blocking the test.
    if (other == QLatin1String("locks")) QVERIFY(::flock(theirs, LOCK_EX | LOCK_NB) == 0);
    const auto folder = files::FolderHandle::openTop(QFile::encodeName(path(QStringLiteral("held"))));
    QVERIFY(folder);
    XceedZip zip;
    std::atomic<int> worked {0};
    keepWhatIsReadAhead(zip, &worked);
    zip.prefetchListings(archives, 1, folder);
    // Waits until both listings were read and the work has asked to keep them, because the hold
    // checked below is taken in connection with that reading.
    QTRY_COMPARE(worked.load(), 2);
    zip.archiveFolder = folder;
    zip.archivePath = archives[1];
    XceedZip::ListedNames listed;
    QCOMPARE(zip.ListQuietly(&listed), zipcode::kSuccess);
    QCOMPARE(listed.names.size(), 2);
    if (other == QLatin1String("locks")) {
        // The archive can still be listed while someone else has the lock; listedHold() says that
        // the hold is not ours. This row ends here, without a Delete.
        QCOMPARE(zip.listedHold(), XceedZip::Hold::Elsewhere);
        zip.dropPrefetched();
        zip.archiveFolder.reset();
        return;
    }
    QCOMPARE(zip.listedHold(), XceedZip::Hold::Locked);
    // Held from its reading on: nobody else takes its lock meanwhile.
    const int probe = ::open(b.constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(probe >= 0);
    // The lock must be refused. The probe is an open of its own, so it is treated like any other
    // program that wants the archive.
    QVERIFY(::flock(probe, LOCK_EX | LOCK_NB) != 0);
    ::close(probe);
    const bool writes = other == QLatin1String("writes");
    // Appends one byte through the descriptor opened earlier. The lock is only advisory and
    // doesn't stop a write, so the Delete has to notice the change itself before replacing the
    // archive.
    if (writes) QVERIFY(::lseek(theirs, 0, SEEK_END) > 0 && ::write(theirs, "x", 1) == 1);
    zip.fileSpec = QStringLiteral("*.nfo\r");
    short code = -1;
    zip.DeleteInBackground([&code](short c) { code = c; });
    zip.waitForBackground();
    zip.archiveFolder.reset();
    if (writes) {
        // Its writer's version stands, byte for byte.
        QCOMPARE(code, zipcode::kChangedDuringCleaning);
        // The added byte is still the last one, so the archive wasn't replaced by a version made
        // from the earlier reading.
        QVERIFY(readBytes(archives[1]).endsWith('x'));
    } else {
        QCOMPARE(code, zipcode::kSuccess);
        QCOMPARE(testsupport::zipNames(archives[1]), QStringList{QStringLiteral("keep.txt")});
    }
    // The lock went with the Delete.
    QVERIFY(::flock(theirs, LOCK_EX | LOCK_NB) == 0);
}

void TestXceedZip::deleteTakesTheMembersChosenWhereListed_data()
{
    QTest::addColumn<bool>("readAhead");
    QTest::addColumn<QStringList>("left");
    // The choice made where the listing was read is taken as it is; an archive listed
    // afresh is selected by fileSpec again.
    QTest::newRow("listed ahead: the members chosen there") << true << QStringList{testsupport::str("keep.txt"), testsupport::str("art.nfo")};
    QTest::newRow("listed afresh: fileSpec") << false << QStringList{testsupport::str("keep.txt"), testsupport::str("other.txt")};
}

void TestXceedZip::deleteTakesTheMembersChosenWhereListed()
{
    QFETCH(bool, readAhead);
    QFETCH(QStringList, left);
    QVERIFY(QDir().mkpath(path(QStringLiteral("chosen"))));
    const QString archive = path(QStringLiteral("chosen/a.zip"));
    QVERIFY(testsupport::makeZip(archive, {{testsupport::str("keep.txt"), "k"}, {testsupport::str("art.nfo"), "art"}, {testsupport::str("other.txt"), "o"}}));
    const auto folder = files::FolderHandle::openTop(QFile::encodeName(path(QStringLiteral("chosen"))));
    QVERIFY(folder);
    XceedZip zip;
    std::atomic<int> worked {0};
    keepWhatIsReadAhead(zip, &worked);
    if (readAhead) {
        // The second archive doesn't exist, so its reading never gets as far as the work function
        // and the count stops at 1.
        zip.prefetchListings({archive, path(QStringLiteral("chosen/none.zip"))}, 1, folder);
        QTRY_COMPARE(worked.load(), 1);
    }
    zip.archiveFolder = folder;
    zip.archivePath = archive;
    XceedZip::ListedNames listed;
    QCOMPARE(zip.ListQuietly(&listed), zipcode::kSuccess);
    // The third member by the choice, the second by fileSpec: which one goes shows which was taken.
    zip.fileSpec = testsupport::str("*.nfo\r");
    // Positions count from 0 in the order of the listing, so 2 is other.txt, while fileSpec fits
    // art.nfo. The two disagree so that the member left over proves which one decided.
    zip.setListedSelection({2});
    short code = -1;
    zip.DeleteInBackground([&code](short c) { code = c; });
    zip.waitForBackground();
    zip.archiveFolder.reset();
    QCOMPARE(code, zipcode::kSuccess);
    QCOMPARE(testsupport::zipNames(archive), left);
}

// Makes a main() with a QCoreApplication, enough for signals and timers without a display. The
// .moc include after it is needed because a class with Q_OBJECT is defined in this source file and
// not in a header.
QTEST_GUILESS_MAIN(TestXceedZip)
#include "tst_xceedzip.moc"
