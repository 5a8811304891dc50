// Delete against its contract on hundreds of generated archives of many shapes: the kept
// set is what the selection rule gives, and every kept record and central entry is the
// original's byte for byte (offsets aside), in order, with stub and comment; read back by
// the test's own parser and by Info-ZIP's unzip. PRUNEVA_SEED replays a run,
// PRUNEVA_TRIAL one archive of it, PRUNEVA_TRIALS sets how many, PRUNEVA_CORPUS keeps the
// small archives made (seeds for the layout fuzzer).
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <ctime>
#include <unistd.h>
#include <random>

#include <zip.h>

#include "components/resultcodes.h"
#include "components/xceedzip.h"
#include "components/ziplayout.h"
#include "rawzip.h"
#include "testsupport.h"

using testsupport::readBytes;
using testsupport::writeBytes;

namespace {

// With 400 trials the fixed slots in randomArchives give 20 archives for each stub convention and
// up to 10 with a member above the in-memory limit.
constexpr int kDefaultTrials = 400;
constexpr int kUnzipEvery = 2;          // Info-ZIP's test on every second result keeps the run short
// Archives of exactly this size are still kept in the corpus folder; larger ones are tested but
// not written there.
constexpr qsizetype kCorpusLimit = 64 * 1024;
// Archives up to this size are rewritten from memory, larger ones read at offsets.
constexpr qsizetype kWholeFileLimit = qsizetype(ziplayout::ArchiveSource::kWholeFileLimit);

// Collects the names that List reports through its signal, in the order they arrive, and hands
// List's result back through code. It overwrites archivePath and fileSpec on the caller's object,
// so a caller must set both again before its next call.
QStringList listed(XceedZip& zip, const QString& path, short* code)
{
    QStringList names;
    QObject::connect(&zip, &XceedZip::Listing, &zip, [&names](const QString& name) { names.append(name); });
    zip.archivePath = path;
    // This must select members without a dot in their name as well: runOne compares the outcome
    // with the whole directory, and the examples hold a member called "keep".
    zip.fileSpec = QStringLiteral("*.*");
    *code = zip.List();
    // The lambda refers to the local list, so the connection has to end before the function
    // returns; otherwise a later List on the same object would append to a list that is gone.
    QObject::disconnect(&zip, &XceedZip::Listing, &zip, nullptr);
    return names;
}

// Every Listing argument of every member, one text per member.
QStringList listedDetails(XceedZip& zip, const QString& path)
{
    QStringList rows;
    QObject::connect(&zip, &XceedZip::Listing, &zip,
                     [&rows](const QString& name, qint64 size, qint64 packed, qint64, int attr, const QDateTime& time,
                             quint32 crc, short, short, short method, bool encrypted, short, const QString& comment) {
                         // The nine fields and their order must match the rows of libzipDetails,
                         // since runOne compares the two lists as plain text. A field added here
                         // has to be added there too.
                         rows.append(QStringLiteral("%1|%2|%3|%4|%5|%6|%7|%8|%9")
                                         .arg(name)
                                         .arg(size)
                                         .arg(packed)
                                         .arg(attr)
                                         .arg(time.toSecsSinceEpoch())
                                         .arg(crc)
                                         .arg(method)
                                         .arg(encrypted)
                                         .arg(comment));
                     });
    // fileSpec is not set here: runOne calls listed() on the same object just before, which leaves
    // "*.*" in place. Called on a fresh object, the function would depend on whatever fileSpec
    // holds.
    zip.archivePath = path;
    zip.List();
    QObject::disconnect(&zip, &XceedZip::Listing, &zip, nullptr);
    return rows;
}

// The same as the zip library reads it, when it opens the archive as it stands.
QStringList libzipDetails(const QString& path, bool* opened)
{
    QStringList rows;
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error);
    *opened = archive != nullptr;
    // A refusal by the library is no failure of the test: runOne sees opened as false and skips
    // the comparison.
    if (!archive) return rows;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        // With this flag the library guesses the encoding of a name and returns it as UTF-8, which
        // is why names and comments are read with fromUtf8 below.
        zip_stat_index(archive, zip_uint64_t(i), ZIP_FL_ENC_GUESS, &st);
        zip_uint8_t opsys = 0;
        zip_uint32_t external = 0;
        zip_file_get_external_attributes(archive, zip_uint64_t(i), 0, &opsys, &external);
        const QString name = QString::fromUtf8(st.name);
        // The low byte of the external attributes holds the DOS attributes. A name ending in a
        // slash gets the directory bit 0x10 even where the archive does not set it, as the listing
        // is expected to do.
        int attr = int(external & 0xFF);
        if (name.endsWith(QLatin1Char('/'))) attr |= 0x10;
        zip_uint32_t length = 0;
        const char* comment = zip_file_get_comment(archive, zip_uint64_t(i), &length, ZIP_FL_ENC_GUESS);
        rows.append(QStringLiteral("%1|%2|%3|%4|%5|%6|%7|%8|%9")
                        .arg(name)
                        .arg(st.size)
                        .arg(st.comp_size)
                        .arg(attr)
                        .arg(qint64(st.mtime))
                        .arg(st.crc)
                        .arg(st.comp_method)
                        .arg(st.encryption_method != ZIP_EM_NONE)
                        .arg(comment ? QString::fromUtf8(comment, qsizetype(length)) : QString()));
    }
    // Closes the handle without writing anything back, and releases the strings the library
    // returned; the rows hold their own copies by then.
    zip_discard(archive);
    return rows;
}

// The names come in the order of parsed.records, so index i means the same member in both lists.
// runOne and randomFileSpec rely on that pairing.
QStringList decodedNames(const rawzip::Parsed& parsed)
{
    QStringList names;
    for (const rawzip::Record& r : parsed.records) names.append(rawzip::decodedName(r.rawName, r.flags));
    return names;
}

// Purge items made from the archive's own names and from patterns that catch the
// literal-or-pattern difference.
QString randomFileSpec(std::mt19937& rng, const QStringList& names, const rawzip::Parsed& parsed, bool late)
{
    // In a pattern "#" stands for a digit and brackets for a set of characters, yet both may also
    // occur in real member names. The last entry has a bracket that is never closed.
    static const char* kFixed[] = {"[ab].txt", "#1.txt", "*.nfo", "*", "*.txt", "read?e.*", "[!a]*", "zz*",
                                   "x#.doc", "docs/*", "[a-c].txt", "*.DIZ", "?", "[ab.txt"};
    // Draws one number from 0 to 99, so chance(25) is true for 0 to 24. Each call advances the
    // generator, and adding or moving one changes what a given seed produces.
    auto chance = [&rng](int percent) { return int(rng() % 100) < percent; };
    // Members from the second half of the file when asked, so that the first deleted
    // member lies at or past half the file.
    QList<int> candidates;
    // The middle is measured from the end of the record that the last directory entry names. It
    // only steers the choice; runOne counts the outcome against half of the whole file's size.
    const quint64 half =
        parsed.records.isEmpty() ? 0 : (parsed.records.last().localOffset + quint64(parsed.records.last().local.size())) / 2;
    for (int i = 0; i < names.size(); ++i)
        if (!late || parsed.records[i].localOffset >= half) candidates.append(i);
    // When no record starts in the second half, for example because one big member comes last, all
    // members become candidates again, so the draws below never take a remainder by zero while
    // there are names.
    if (candidates.isEmpty())
        for (int i = 0; i < names.size(); ++i) candidates.append(i);

    // One exact member name without CR: selects that member only (the Add command's form);
    // used only for a name that no other member shares, letter case aside.
    if (!names.isEmpty() && chance(10)) {
        const QString name = names[candidates[int(rng() % candidates.size())]];
        int same = 0;
        // Counts the name itself too, so exactly 1 means it is unique. With "ReadMe.TXT" and
        // "readme.txt" in one archive the count is 2, and the function goes on to build a list of
        // items instead.
        for (const QString& n : names) same += n.compare(name, Qt::CaseInsensitive) == 0;
        if (same == 1) return name;
    }
    QStringList items;
    const int count = 1 + int(rng() % 3);
    for (int k = 0; k < count; ++k) {
        if (names.isEmpty() || chance(25)) {
            items.append(QString::fromLatin1(kFixed[rng() % std::size(kFixed)]));
            continue;
        }
        QString item = names[candidates[int(rng() % candidates.size())]];
        // One of six forms with equal odds: the name as it is, in upper case, with one character
        // turned into "?", cut at a random place and ended with "*", reduced to its extension, or
        // with its digits turned into "#".
        switch (rng() % 6) {
        case 0: break;
        case 1: item = item.toUpper(); break;
        case 2:
            if (!item.isEmpty()) item[int(rng() % item.size())] = QLatin1Char('?');
            break;
        // The cut may fall at 0, which leaves the bare pattern "*", or at the full length, which
        // keeps the whole name in front of the star.
        case 3: item = item.left(int(rng() % (item.size() + 1))) + QLatin1Char('*'); break;
        // For "a.txt" the last dot is at 1, so mid(2) gives "txt" and the item is "*txt". Without
        // a dot lastIndexOf gives -1, mid(0) keeps the whole name, and the star goes in front of
        // it.
        case 4: item = QLatin1Char('*') + item.mid(item.lastIndexOf(QLatin1Char('.')) + 1); break;
        case 5:
            for (QChar& c : item)
                if (c.isDigit()) c = QLatin1Char('#');
            break;
        }
        items.append(item);
    }
    // Each item ends with a CR, the last one included. The closing CR matters even for one item:
    // without it the text would be the exact-name form that selects a single member.
    return items.join(QLatin1Char('\r')) + QLatin1Char('\r');
}

// Counts for a whole run. runOne adds the outcomes, randomArchives adds the shapes it built, and
// the checks at the end of randomArchives use them to prove that the run covered what it was meant
// to cover.
struct Tally {
    // An emptied archive is also counted as deleted, and unzipChecked grows only when unzip has
    // accepted a result.
    int trials = 0, deleted = 0, nothingSelected = 0, emptied = 0, unzipChecked = 0;
    int firstBelowHalf = 0, firstAtOrPastHalf = 0, above4MiB = 0, below4MiB = 0;
    int stubFromStart = 0, stubFromEnd = 0, zip64 = 0, descriptors = 0, bzip2 = 0, pythonComments = 0;
    int zip64FullForm = 0, paddedExtra = 0, impossible = 0, secondArchive = 0, secondInStub = 0, libzipCompared = 0;
};

// One line that tells which shape failed, for the failure report. The characters passed to
// toPercentEncoding stay readable, as they matter to patterns; control and high bytes in a name
// come out as percent codes.
QString describe(const rawzip::ArchiveShape& shape)
{
    QStringList parts;
    for (const rawzip::MemberShape& m : shape.members)
        parts.append(QStringLiteral("%1(m%2%3%4%5 %6B)")
                         .arg(QString::fromLatin1(m.name.toPercentEncoding("/[]#*?!. ")))
                         .arg(m.method)
                         .arg(m.descriptor == rawzip::Descriptor::Signed ? QStringLiteral(" dd")
                              : m.descriptor == rawzip::Descriptor::Unsigned ? QStringLiteral(" dd-nosig")
                                                                             : QString())
                         .arg(m.zip64 ? QStringLiteral(" z64") : QString())
                         .arg(m.comment.isEmpty() ? QString() : QStringLiteral(" comment"))
                         .arg(m.data.size()));
    // The arguments are matched by number, not by place: the note on a second archive is the fifth
    // argument but stands right after the comment size, ahead of %4.
    return QStringLiteral("stub %1%2, comment %3%5, zip64 end %4: ")
               .arg(shape.stub.size())
               .arg(shape.stubOffsets == rawzip::StubOffsets::FromStubEnd ? QStringLiteral(" (offsets from its end)") : QString())
               .arg(shape.comment.size())
               .arg(shape.zip64End)
               .arg(shape.secondArchiveInComment ? QStringLiteral(" (a second archive)") : QString()) +
           (shape.secondArchiveInStub ? QStringLiteral("a second archive in the stub; ") : QString()) +
           parts.join(QLatin1Char(' '));
}

} // namespace

// Most tests build an archive, hand it to runOne and expect an empty text back. runOne leaves its
// result as t.zip in m_dir, where selectionExamples, zip64ByCount and infoZipArchives read it
// again, so they must do so before the next runOne call. The remaining tests work in folders of
// their own.
class TestRewrite : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void selectionExamples_data();
    void selectionExamples();
    void unusualArchives_data();
    void unusualArchives();
    void randomArchives();
    void zip64ByCount();
    void infoZipArchives_data();
    void infoZipArchives();
    void abortLeavesArchive_data();
    void abortLeavesArchive();
    void emptiedBehindLocatorLikeProgramIsLeft();
    void overlappingRecordsAreDamage_data();
    void overlappingRecordsAreDamage();
    void rewrittenEndRecordIsWhole_data();
    void rewrittenEndRecordIsWhole();
    void fullDiskLeavesArchive_data();
    void fullDiskLeavesArchive();

private:
    // Runs one archive through Delete and checks it; empty when all is well.
    QString runOne(const QByteArray& original, const QString& fileSpec, Tally* tally);
    // Reports as runOne does, an empty text for success. It writes claim.zip, so the t.zip of the
    // last runOne stays as it was.
    QString runImpossible(const QByteArray& archive, const QString& fileSpec);
    std::unique_ptr<QTemporaryDir> m_dir;
    // Feeds the generator of each random trial and the file content in the full-disk test, so one
    // printed number replays both.
    quint32 m_seed = 0;
};

void TestRewrite::initTestCase()
{
    // A zone with a daylight-saving gap: times in it must survive a rewrite untouched.
    qputenv("TZ", "Europe/Berlin");
    // Makes the C library take up the TZ value just set, before any test turns a DOS time into a
    // local one.
    tzset();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    bool given = false;
    // An unset variable and one that is not a number both leave given false, and a random seed is
    // drawn below. The number 0 is a valid seed.
    m_seed = qEnvironmentVariable("PRUNEVA_SEED").toUInt(&given);
    if (!given) m_seed = std::random_device{}();
    qInfo("seed %u (replay with PRUNEVA_SEED=%u)", m_seed, m_seed);
}

QString TestRewrite::runOne(const QByteArray& original, const QString& fileSpec, Tally* tally)
{
    const rawzip::Parsed before = rawzip::parse(original);
    // The generator and parser are checked first, so a badly built archive is reported as such and
    // not blamed on Delete.
    if (!before.ok || !before.recordsContiguous) return QStringLiteral("generator made a bad archive: ") + before.error;
    ++tally->trials;
    const QString path = m_dir->filePath(QStringLiteral("t.zip"));
    // Takes away the archive of the run before, so a failed write cannot leave an older t.zip to
    // be tested in its place.
    QFile::remove(path);
    if (!writeBytes(path, original)) return QStringLiteral("cannot write the archive");

    XceedZip zip;
    short code = -1;
    const QStringList names = listed(zip, path, &code);
    if (code != zipcode::kSuccess) return QStringLiteral("List of a sound archive returned %1").arg(code);
    if (names != decodedNames(before))
        return QStringLiteral("List names %1, the directory holds %2")
            .arg(names.join(QLatin1Char('|')), decodedNames(before).join(QLatin1Char('|')));
    // What the listing says of each member is what the zip library says, where it reads
    // the archive as it stands (not behind a program whose offsets count from its end).
    bool libzipOpened = false;
    const QStringList theirs = libzipDetails(path, &libzipOpened);
    // Archives with ZIP64 end records and those whose offsets count from the stub's end are left
    // out of this comparison, even if the library opened them.
    if (libzipOpened && before.offsetBase == 0 && !before.zip64End) {
        const QStringList ours = listedDetails(zip, path);
        if (ours != theirs)
            return QStringLiteral("List gives %1, the zip library %2")
                .arg(ours.join(QStringLiteral(" ; ")), theirs.join(QStringLiteral(" ; ")));
        ++tally->libzipCompared;
    }

    std::vector<bool> keep;
    QStringList expectedNames;
    // The largest value stands for "nothing deleted yet", so the first minimum taken always
    // replaces it.
    quint64 firstDeleted = ~quint64(0);
    for (int i = 0; i < names.size(); ++i) {
        // The expected result comes from the test's own form of the selection rule, applied before
        // Delete runs. keep[i], names[i] and before.records[i] all describe the same member.
        keep.push_back(!rawzip::fileSpecSelects(fileSpec, names[i]));
        if (keep.back()) expectedNames.append(names[i]);
        else firstDeleted = std::min(firstDeleted, before.records[i].localOffset);
    }
    // Both fields are set again because the listings above changed them on this object.
    zip.archivePath = path;
    zip.fileSpec = fileSpec;
    code = zip.Delete();
    const QByteArray after = readBytes(path);
    // No member matched the rule, so two things must hold: Delete says that nothing was selected,
    // and the file is the same byte for byte.
    if (expectedNames.size() == names.size()) {
        ++tally->nothingSelected;
        if (code != zipcode::kNothingSelected) return QStringLiteral("Delete selecting nothing returned %1").arg(code);
        return after == original ? QString() : QStringLiteral("Delete selecting nothing changed the archive");
    }
    if (code != zipcode::kSuccess) return QStringLiteral("Delete returned %1").arg(code);
    ++tally->deleted;
    (firstDeleted * 2 >= quint64(original.size()) ? tally->firstAtOrPastHalf : tally->firstBelowHalf)++;
    (original.size() > kWholeFileLimit ? tally->above4MiB : tally->below4MiB)++;

    const rawzip::Parsed result = rawzip::parse(after);
    // Compares the raw records and directory entries that should be left with those found, and
    // gives a text for the first finding it reports; the listing below then checks the same result
    // through the component's own reader.
    const QString difference = rawzip::compareKept(before, keep, result);
    if (!difference.isEmpty()) return difference;
    const QStringList afterNames = listed(zip, path, &code);
    if (code != zipcode::kSuccess) return QStringLiteral("List of the result returned %1").arg(code);
    if (afterNames != expectedNames)
        return QStringLiteral("kept %1, the rule keeps %2")
            .arg(afterNames.join(QLatin1Char('|')), expectedNames.join(QLatin1Char('|')));
    if (expectedNames.isEmpty()) {
        ++tally->emptied;
        // unzip calls an empty archive a warning, behind a stub as well, never an error.
        QString output;
        // The return value is ignored on purpose: unzip warns about an empty archive, so only the
        // words it prints can tell that from a real error.
        rawzip::unzipTestPasses(path, &output);
        if (!output.contains(QStringLiteral("zipfile is empty")) || output.contains(QStringLiteral("error")))
            return QStringLiteral("unzip does not take the emptied archive for an empty one: ") + output;
    } else if (tally->deleted % kUnzipEvery == 0 || original.size() > kWholeFileLimit || !before.stub.isEmpty()) {
        // Reached for every second deletion, and without exception for archives above the
        // in-memory limit or with a stub, the cases where offsets are the hardest to get right.
        QString output;
        if (!rawzip::unzipTestPasses(path, &output)) return QStringLiteral("unzip -t fails on the result: ") + output;
        ++tally->unzipChecked;
    }
    return {};
}

// An archive whose directory claims what the file cannot hold: List and Delete call it
// damaged, and it stays as it was.
QString TestRewrite::runImpossible(const QByteArray& archive, const QString& fileSpec)
{
    const QString path = m_dir->filePath(QStringLiteral("claim.zip"));
    QFile::remove(path);
    if (!writeBytes(path, archive)) return QStringLiteral("cannot write the archive");
    XceedZip zip;
    short code = -1;
    listed(zip, path, &code);
    // Any code of the damaged group will do here, since which one comes back may depend on where
    // the false size is noticed.
    if (!zipcode::isDamaged(code)) return QStringLiteral("List of a member claiming 2^64-1 bytes returned %1").arg(code);
    zip.archivePath = path;
    zip.fileSpec = fileSpec;
    code = zip.Delete();
    if (!zipcode::isDamaged(code)) return QStringLiteral("Delete of a member claiming 2^64-1 bytes returned %1").arg(code);
    return readBytes(path) == archive ? QString() : QStringLiteral("an archive claiming 2^64-1 bytes changed");
}

void TestRewrite::selectionExamples_data()
{
    QTest::addColumn<QStringList>("members");
    QTest::addColumn<QString>("fileSpec");
    QTest::addColumn<QStringList>("kept");
    const QStringList five = {QStringLiteral("[ab].txt"), QStringLiteral("a.txt"), QStringLiteral("#1.txt"),
                              QStringLiteral("11.txt"), QStringLiteral("keep")};
    // The first item takes "[ab].txt" as a literal name and "a.txt" as a pattern match; the second
    // takes "#1.txt" and "11.txt" in the same two ways. Only "keep" is left.
    QTest::newRow("purge entries select by name and by pattern")
        << five << QStringLiteral("[ab].txt\r#1.txt\r") << QStringList{QStringLiteral("keep")};
    QTest::newRow("pattern alone") << five << QStringLiteral("#1.txt\r")
                                   << QStringList{QStringLiteral("[ab].txt"), QStringLiteral("a.txt"), QStringLiteral("keep")};
    // Without a CR the brackets are plain characters, so "a.txt" stays although the same text as a
    // pattern would match it.
    QTest::newRow("member name without CR selects that member only")
        << five << QStringLiteral("[ab].txt")
        << QStringList{QStringLiteral("a.txt"), QStringLiteral("#1.txt"), QStringLiteral("11.txt"), QStringLiteral("keep")};
    QTest::newRow("letter case aside")
        << QStringList{QStringLiteral("ReadMe.TXT"), QStringLiteral("readme.txt"), QStringLiteral("keep")}
        << QStringLiteral("README.txt\r") << QStringList{QStringLiteral("keep")};
    QTest::newRow("last member") << five << QStringLiteral("keep\r") << five.mid(0, 4);
    QTest::newRow("every member") << five << QStringLiteral("*\r") << QStringList{};
}

void TestRewrite::selectionExamples()
{
    QFETCH(QStringList, members);
    QFETCH(QString, fileSpec);
    QFETCH(QStringList, kept);
    rawzip::ArchiveShape shape;
    shape.comment = "the archive comment";
    for (const QString& name : members) {
        rawzip::MemberShape m;
        m.name = name.toUtf8();
        // Forty repeats of the name give each member its own content that deflate can shrink, so a
        // mix-up of two records would show in the comparison.
        m.data = name.toUtf8().repeated(40);
        m.method = rawzip::kDeflated;
        shape.members.append(m);
    }
    const QByteArray original = rawzip::build(shape);
    Tally tally;
    const QString failure = runOne(original, fileSpec, &tally);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    // runOne checks against the rule; the table states the rule's outcome in plain names.
    QStringList expected;
    for (const QString& name : members)
        if (!rawzip::fileSpecSelects(fileSpec, name)) expected.append(name);
    // Holds the test's own rule against the table. Without this a mistake shared by that rule and
    // the component would pass runOne unnoticed.
    QCOMPARE(expected, kept);
    XceedZip zip;
    short code = -1;
    // Reads the t.zip that runOne has just rewritten, so the plain names of the table are checked
    // against the real file too.
    QCOMPARE(listed(zip, m_dir->filePath(QStringLiteral("t.zip")), &code), kept);
    QCOMPARE(code, zipcode::kSuccess);
}

// Shapes the random maker produces only now and then, each made sure of once per run.
void TestRewrite::unusualArchives_data()
{
    QTest::addColumn<QByteArray>("archive");
    auto member = [](const char* name, const QByteArray& data) {
        rawzip::MemberShape m;
        m.name = name;
        m.data = data;
        m.method = rawzip::kDeflated;
        return m;
    };
    const QByteArray text = QByteArray("some text ").repeated(80);
    // An archive without members is just an end record. Stored, not deflated, its signature stands
    // in the outer file as it is, and a search for the end record must not stop at this inner one.
    rawzip::MemberShape emptyZip = member("empty.zip", rawzip::build({}));
    emptyZip.method = rawzip::kStored;
    const QByteArray stub = QByteArray("MZ self-extractor ").repeated(40);

    rawzip::ArchiveShape shape;
    shape.members = {member("ad.nfo", text), emptyZip, member("keep.txt", text)};
    shape.stub = stub;
    shape.stubOffsets = rawzip::StubOffsets::FromFileStart;
    QTest::newRow("self-extractor holding an empty zip") << rawzip::build(shape);
    shape.stubOffsets = rawzip::StubOffsets::FromStubEnd;
    QTest::newRow("self-extractor holding an empty zip, offsets from the stub's end") << rawzip::build(shape);

    // The 5 MiB stored member puts the archive above the in-memory limit, so the path that reads
    // at offsets meets both stub conventions. The ad behind it is the first deletion, past half of
    // the file.
    for (const bool fromEnd : {false, true}) {
        shape = {};
        rawzip::MemberShape big = member("program.exe", QByteArray(5 * 1024 * 1024, 'P'));
        big.method = rawzip::kStored;
        shape.members = {member("a.txt", text), big, member("ad.nfo", text), member("z.txt", text)};
        shape.stub = stub;
        shape.stubOffsets = fromEnd ? rawzip::StubOffsets::FromStubEnd : rawzip::StubOffsets::FromFileStart;
        shape.zip64End = true;
        shape.comment = "sfx";
        QTest::newRow(fromEnd ? "self-extractor above 4 MiB with ZIP64 end, offsets from the stub's end"
                              : "self-extractor above 4 MiB with ZIP64 end")
            << rawzip::build(shape);
    }

    shape = {};
    shape.members = {member("keep.txt", text), member("ad.nfo", text), member("b.txt", text), member("last.nfo", text)};
    // The directory starts with the fourth member, "last.nfo", whose record lies last in the file.
    // Code that takes the first deleted entry for the lowest deleted offset would go wrong here.
    shape.centralOrder = {3, 1, 0, 2};
    QTest::newRow("directory in another order than the records") << rawzip::build(shape);
    shape.stub = stub;
    shape.stubOffsets = rawzip::StubOffsets::FromStubEnd;
    QTest::newRow("directory in another order, offsets from the stub's end") << rawzip::build(shape);

    shape = {};
    shape.members = {member("ad.nfo", text), member("keep.txt", text)};
    // The length field has 16 bits, so 65535 bytes is the most it can state. The 22-byte end
    // record then starts 65557 bytes before the end of the file, the farthest a backward search
    // has to go.
    shape.comment = QByteArray(0xFFFF, 'c');
    QTest::newRow("longest archive comment") << rawzip::build(shape);

    shape = {};
    rawzip::MemberShape sized = member("ad.nfo", text);
    sized.descriptor = rawzip::Descriptor::Signed;
    // The sizes stand both in the local header and in the descriptor behind the data; the second
    // member has a descriptor without signature, whose size fields are 8 bytes wide in ZIP64.
    sized.localSizesWithDescriptor = true;
    rawzip::MemberShape unsignedZip64 = member("keep.txt", text);
    unsignedZip64.descriptor = rawzip::Descriptor::Unsigned;
    unsignedZip64.zip64 = true;
    shape.members = {sized, unsignedZip64, sized};
    QTest::newRow("descriptors with sizes in the local header, ZIP64 without signature") << rawzip::build(shape);

    shape = {};
    rawzip::MemberShape python = member("na\xc3\xafve.txt", text);
    // Flag bit 11 declares UTF-8, which holds for the name. The comment's bytes 82, B0 and B1 are
    // not valid UTF-8 and have to be read as code page 437 despite the flag.
    python.flags = 0x0800;
    python.comment = "caf\x82 \xb0\xb1";
    shape.members = {member("ad.nfo", text), python, member("z.nfo", text)};
    QTest::newRow("UTF-8 flag with a code page 437 member comment") << rawzip::build(shape);

    shape = {};
    rawzip::MemberShape gap = member("keep.txt", text);
    // On this date clocks in the zone set by initTestCase jump from 2:00 to 3:00, so 2:30 does not
    // exist. A rewrite that converted the time and back could shift it.
    gap.dosDate = rawzip::dosDate(2021, 3, 28);
    gap.dosTime = rawzip::dosTime(2, 30, 0);
    rawzip::MemberShape hour24 = member("late.txt", text);
    // Hours sit in the top five bits of a DOS time, which can hold 24 although 23 is the last real
    // hour. The date below is year 1980 + 41 = 2021 with month and day 0.
    hour24.dosTime = quint16(24 << 11);
    hour24.dosDate = quint16((41 << 9) | (0 << 5) | 0); // month 0, day 0
    shape.members = {member("ad.nfo", text), gap, hour24};
    QTest::newRow("times in the night the clocks go forward and out of range") << rawzip::build(shape);
}

void TestRewrite::unusualArchives()
{
    QFETCH(QByteArray, archive);
    Tally tally;
    const QString failure = runOne(archive, QStringLiteral("*.nfo\r"), &tally);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    // Every row holds at least one ".nfo" member, so this fails if a row ever takes the path where
    // nothing is selected and the rewrite goes untested.
    QCOMPARE(tally.deleted, 1);
}

void TestRewrite::randomArchives()
{
    const int trials = qEnvironmentVariableIsSet("PRUNEVA_TRIALS") ? qEnvironmentVariableIntValue("PRUNEVA_TRIALS") : kDefaultTrials;
    const bool one = qEnvironmentVariableIsSet("PRUNEVA_TRIAL");
    const int onlyTrial = qEnvironmentVariableIntValue("PRUNEVA_TRIAL");
    const QString corpus = qEnvironmentVariable("PRUNEVA_CORPUS");
    if (!corpus.isEmpty()) QDir().mkpath(corpus);
    Tally tally;
    QStringList failures;
    for (int t = 0; t < trials; ++t) {
        // The loop still counts through all numbers, because t itself decides the shape through
        // the remainders below. A wanted trial at or above the number of trials is never reached.
        if (one && t != onlyTrial) continue;
        // Each trial seeds its own generator from the run's seed and its number, so it does not
        // depend on the draws of earlier trials and can be replayed alone.
        std::seed_seq trialSeed{m_seed, quint32(t)};
        std::mt19937 rng(trialSeed);
        rawzip::GenOptions options;
        options.allowBig = t % 10 == 0;
        rawzip::ArchiveShape shape = rawzip::randomArchive(rng, options);
        // Every run holds both stub conventions and archives above the in-memory limit.
        if (t % 20 == 1 || t % 20 == 2) {
            // The text is 18 bytes long, so the stub has between 18 and 1800 bytes. It replaces
            // whatever stub the random maker chose.
            shape.stub = QByteArray("MZ self-extractor ").repeated(int(1 + rng() % 100));
            shape.stubOffsets = t % 20 == 1 ? rawzip::StubOffsets::FromFileStart : rawzip::StubOffsets::FromStubEnd;
        }
        if (t % 40 == 3 && !shape.members.isEmpty()) {
            rawzip::MemberShape& m = shape.members[int(rng() % shape.members.size())];
            // At least 4096 bytes above the limit. The member is stored so that its size in the
            // file is the size of its data; deflate would shrink these equal bytes to almost
            // nothing.
            m.data = QByteArray(int(kWholeFileLimit + 4096 + rng() % 4096), 'B');
            m.method = rawzip::kStored;
            m.descriptor = rawzip::Descriptor::None;
        }
        const QByteArray original = rawzip::build(shape);
        const rawzip::Parsed parsed = rawzip::parse(original);
        // Written before the checks run, so an archive that goes on to fail is in the corpus as
        // well.
        if (!corpus.isEmpty() && original.size() <= kCorpusLimit)
            writeBytes(corpus + QStringLiteral("/seed%1-%2.zip").arg(m_seed).arg(t), original);
        tally.secondArchive += shape.secondArchiveInComment;
        tally.secondInStub += shape.secondArchiveInStub;
        if (!shape.stub.isEmpty()) (shape.stubOffsets == rawzip::StubOffsets::FromStubEnd ? tally.stubFromEnd : tally.stubFromStart)++;
        for (const rawzip::MemberShape& m : shape.members) {
            tally.zip64 += m.zip64;
            tally.zip64FullForm += m.zip64FullForm;
            tally.paddedExtra += m.centralExtra.endsWith('\xFF');
            tally.descriptors += m.descriptor != rawzip::Descriptor::None;
            tally.bzip2 += m.method == rawzip::kBzip2;
            tally.pythonComments += (m.flags & 0x0800) && !m.comment.isEmpty() && m.comment.contains('\x82');
        }
        const QStringList names = decodedNames(parsed);
        // Odd trials ask for members from the second half, so that first deletions on both sides
        // of the middle turn up in a run.
        const QString fileSpec = randomFileSpec(rng, names, parsed, t % 2 == 1);
        QString failure = runOne(original, fileSpec, &tally);
        // The same archive with one ZIP64 member claiming 2^64-1 packed bytes: damaged, and
        // left as it is, however the sums of its bounds would wrap.
        if (failure.isEmpty() && parsed.ok && !shape.secondArchiveInComment) {
            for (int i = 0; i < parsed.records.size(); ++i) {
                // The parsed records follow the directory, while shape.members follows the file.
                // centralOrder[i] gives the member behind entry i; an empty order means that both
                // run alike.
                if (!shape.members[shape.centralOrder.isEmpty() ? i : shape.centralOrder[i]].zip64) continue;
                QByteArray claim = original;
                // Skips the 46 fixed bytes of the directory entry, the name, the 4 bytes of id and
                // length of the extra field and the 8-byte unpacked size, to reach the packed
                // size. With the name "a.txt" that is 46 + 5 + 4 + 8 = 63 bytes into the entry.
                const qint64 field = parsed.records[i].centralOffset + 46 + parsed.records[i].rawName.size() + 4 + 8;
                for (int k = 0; k < 8; ++k) claim[field + k] = '\xFF';
                failure = runImpossible(claim, fileSpec);
                ++tally.impossible;
                // One false claim per archive is enough, so the first ZIP64 member found ends the
                // search.
                break;
            }
        }
        if (!failure.isEmpty()) {
            // %1 occurs twice and both places get the trial number, so the text can be copied as
            // the settings of a replay. The CRs of fileSpec are spelled out, as they decide how it
            // is read.
            failures.append(QStringLiteral("trial %1 (PRUNEVA_SEED=%2 PRUNEVA_TRIAL=%1): %3\n  fileSpec %4\n  archive %5")
                                .arg(t)
                                .arg(m_seed)
                                .arg(failure, QString(fileSpec).replace(QLatin1Char('\r'), QStringLiteral("<CR>")),
                                     describe(shape)));
        }
    }
    qInfo("%d archives, %d with deletions (%d emptied), %d selecting nothing; first deleted member below half %d, "
          "at or past half %d; above 4 MiB %d, below %d; stubs %d+%d; %d checked by unzip; %d listings compared with "
          "libzip's; %d failed",
          tally.trials, tally.deleted, tally.emptied, tally.nothingSelected, tally.firstBelowHalf,
          tally.firstAtOrPastHalf, tally.above4MiB, tally.below4MiB, tally.stubFromStart, tally.stubFromEnd,
          tally.unzipChecked, tally.libzipCompared, int(failures.size()));
    // Prints no more than 15 failures; the check below still gives the full count.
    for (int i = 0; i < std::min<int>(int(failures.size()), 15); ++i) qWarning("%s", qPrintable(failures[i]));
    QVERIFY2(failures.isEmpty(), qPrintable(QStringLiteral("%1 of %2 archives failed").arg(failures.size()).arg(tally.trials)));
    // A single replayed trial cannot cover all shapes, so the coverage checks are skipped. They do
    // apply when PRUNEVA_TRIALS is set, and a very small number can fail them.
    if (one) return;
    // The shapes that matter were all in the run.
    QVERIFY(tally.firstBelowHalf > 0);
    // A coverage check fails when the generator no longer makes a shape, even though no archive
    // failed; without it the run would go on passing while it tests less.
    QVERIFY(tally.firstAtOrPastHalf > 0);
    QVERIFY(tally.above4MiB > 0);
    QVERIFY(tally.below4MiB > 0);
    QVERIFY(tally.emptied > 0);
    QVERIFY(tally.stubFromStart > 0 && tally.stubFromEnd > 0);
    QVERIFY(tally.zip64 > 0 && tally.descriptors > 0 && tally.bzip2 > 0 && tally.pythonComments > 0);
    QVERIFY(tally.zip64FullForm > 0 && tally.paddedExtra > 0 && tally.impossible > 0);
    QVERIFY(tally.secondArchive > 0 && tally.secondInStub > 0);
    QVERIFY(tally.libzipCompared > 0);
}

// More than 65535 members: the counts live in the ZIP64 end record only.
void TestRewrite::zip64ByCount()
{
    rawzip::ArchiveShape shape;
    shape.comment = "many";
    for (int i = 0; i < 70000; ++i) {
        rawzip::MemberShape m;
        // The remainder is 7 for 7, 1007 and so on up to 69007, which makes 70 ads spread over the
        // file.
        m.name = QByteArray::number(i) + (i % 1000 == 7 ? ".nfo" : ".txt");
        // Members with even numbers are empty, so records without any data are moved too.
        m.data = i % 2 ? QByteArray::number(i) : QByteArray();
        shape.members.append(m);
    }
    const QByteArray original = rawzip::build(shape);
    Tally tally;
    const QString failure = runOne(original, QStringLiteral("*.nfo\r"), &tally);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    const rawzip::Parsed result = rawzip::parse(readBytes(m_dir->filePath(QStringLiteral("t.zip"))));
    // 69930 members are left, still more than the 65535 a classic end record can count, so the
    // ZIP64 end record must be there after the rewrite.
    QCOMPARE(result.records.size(), 70000 - 70);
    QVERIFY(result.zip64End);
    QString output;
    QVERIFY2(rawzip::unzipTestPasses(m_dir->filePath(QStringLiteral("t.zip")), &output), qPrintable(output));
}

void TestRewrite::infoZipArchives_data()
{
    QTest::addColumn<QString>("script");
    QTest::newRow("plain") << QStringLiteral("zip -qr a.zip readme.txt group.nfo sub keep.bin");
    // Writing to a pipe, zip cannot go back to fill in the sizes of a local header, so it puts
    // them in a descriptor behind the data.
    QTest::newRow("streamed, with data descriptors") << QStringLiteral("zip -qr - readme.txt group.nfo sub keep.bin | cat > a.zip");
    QTest::newRow("forced ZIP64") << QStringLiteral("zip -qr -fz a.zip readme.txt group.nfo sub keep.bin");
    QTest::newRow("comments") << QStringLiteral("zip -qr a.zip readme.txt group.nfo sub keep.bin && "
                                                "printf 'about\\nthe ads\\n.\\n' | zip -qc a.zip group.nfo keep.bin && "
                                                "echo archive comment | zip -qz a.zip");
    // The -A option rewrites the offsets to count from the start of the joined file. The next row
    // leaves it out, so there they still count from the end of the stub.
    QTest::newRow("self-extractor, offsets adjusted")
        << QStringLiteral("zip -qr b.zip readme.txt group.nfo sub keep.bin && cat stub b.zip > a.zip && zip -qA a.zip");
    QTest::newRow("self-extractor, offsets from the stub's end")
        << QStringLiteral("zip -qr b.zip readme.txt group.nfo sub keep.bin && cat stub b.zip > a.zip");
}

// Archives Info-ZIP's zip writes, cleaned of their junk and checked member by member.
void TestRewrite::infoZipArchives()
{
    QFETCH(QString, script);
    QTemporaryDir work;
    QVERIFY(QDir(work.path()).mkpath(QStringLiteral("sub")));
    QVERIFY(writeBytes(work.filePath(QStringLiteral("readme.txt")), QByteArray("read me\r\n").repeated(50)));
    QVERIFY(writeBytes(work.filePath(QStringLiteral("group.nfo")), QByteArray("\xb0\xb1\xb2 art").repeated(30)));
    QVERIFY(writeBytes(work.filePath(QStringLiteral("sub/ads.txt")), "buy"));
    QVERIFY(writeBytes(work.filePath(QStringLiteral("keep.bin")), QByteArray(3000, '\x07')));
    // Info-ZIP's own self-extractor program where it is installed, a stand-in otherwise.
    const QByteArray sfx = readBytes(QStringLiteral("/usr/bin/unzipsfx"));
    QVERIFY(writeBytes(work.filePath(QStringLiteral("stub")), sfx.isEmpty() ? QByteArray("MZ stub ").repeated(200) : sfx));
    QProcess shell;
    // The scripts use bare file names and rely on running in this folder.
    shell.setWorkingDirectory(work.path());
    shell.start(QStringLiteral("sh"), {QStringLiteral("-c"), script});
    QVERIFY(shell.waitForFinished(30000));
    QVERIFY2(shell.exitCode() == 0, shell.readAllStandardError().constData());
    const QByteArray original = readBytes(work.filePath(QStringLiteral("a.zip")));
    QVERIFY(rawzip::parse(original).ok);
    Tally tally;
    // "README.TXT" must take "readme.txt" in spite of the letter case, and "sub/ads.txt" only the
    // file: the entry "sub/" of the folder itself stays, as the listing below expects.
    const QString failure = runOne(original, QStringLiteral("*.nfo\rREADME.TXT\rsub/ads.txt\r"), &tally);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    XceedZip zip;
    short code = -1;
    QCOMPARE(listed(zip, m_dir->filePath(QStringLiteral("t.zip")), &code),
             (QStringList{QStringLiteral("sub/"), QStringLiteral("keep.bin")}));
    QString output;
    QVERIFY2(rawzip::unzipTestPasses(m_dir->filePath(QStringLiteral("t.zip")), &output), qPrintable(output));
    if (script.contains(QStringLiteral("stub")) && !sfx.isEmpty()) {
        // The cleaned self-extractor still finds and tests its own members.
        const QString program = work.filePath(QStringLiteral("cleaned-sfx"));
        QVERIFY(writeBytes(program, readBytes(m_dir->filePath(QStringLiteral("t.zip")))));
        // writeBytes is not asked for an executable file, so the owner's right to run it is given
        // here before the start.
        QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QProcess self;
        self.start(program, {QStringLiteral("-t")});
        QVERIFY(self.waitForFinished(30000));
        QVERIFY2(self.exitStatus() == QProcess::NormalExit && self.exitCode() == 0,
                 (self.readAllStandardOutput() + self.readAllStandardError()).constData());
    }
}

void TestRewrite::abortLeavesArchive_data()
{
    QTest::addColumn<int>("payload");
    // The two sizes lie on either side of the in-memory limit, so the abort is tried on both ways
    // of reading the archive.
    QTest::newRow("held in memory") << 3 * 1024 * 1024;
    QTest::newRow("read at offsets") << 6 * 1024 * 1024;
}

namespace {
// A small ad to delete in front of one big member that stays.
rawzip::ArchiveShape adBeforeProgram(const QByteArray& programData)
{
    rawzip::MemberShape ad;
    ad.name = "group.nfo";
    ad.data = "an ad";
    rawzip::MemberShape program;
    program.name = "program.exe";
    program.data = programData;
    rawzip::ArchiveShape shape;
    // The ad comes first, so deleting it moves the big member to a new offset and there is a long
    // copy to interrupt or to run out of space in.
    shape.members = {ad, program};
    return shape;
}
} // namespace

// Abort asked for while the new archive is being written: the archive stays as it was
// and no temporary file remains.
void TestRewrite::abortLeavesArchive()
{
    QFETCH(int, payload);
    const QByteArray original = rawzip::build(adBeforeProgram(QByteArray(payload, 'p')));
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("big.zip"));
    QVERIFY(writeBytes(path, original));

    XceedZip zip;
    short completionSeen = -1;
    connect(&zip, &XceedZip::Status, &zip,
            [&](const QString&, qint64, qint64, qint64, int, const QDateTime&, quint32, short, short completion) {
                // Asks for the stop once, at the first report that lies strictly between start and
                // end. By then the new archive is partly written, which is the moment this test is
                // about.
                if (completion > 0 && completion < 100 && !zip.abortFlag) {
                    completionSeen = completion;
                    zip.abortFlag = true;
                }
            });
    zip.archivePath = path;
    zip.fileSpec = QStringLiteral("*.nfo\r");
    QCOMPARE(zip.Delete(), zipcode::kAborted);
    // Proves that the stop came from a report in the middle of the work; otherwise the checks
    // below would say nothing about a half-written file.
    QVERIFY(completionSeen > 0);
    QVERIFY(readBytes(path) == original);
    // Hidden and system entries are listed too, so a temporary file left under a dotted name would
    // be seen.
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{QStringLiteral("big.zip")});
}

// A program in front that ends like a ZIP64 end locator would stand right before the end
// record once every member is gone, and every reader would then take it for one: such an
// archive is not emptied, and stays as it was.
void TestRewrite::emptiedBehindLocatorLikeProgramIsLeft()
{
    rawzip::ArchiveShape shape = adBeforeProgram("small");
    // Signature, 12 bytes and 4 bytes make 20, the exact size of a ZIP64 end locator. A reader
    // looks for one in the 20 bytes right before the end record.
    QByteArray locatorLike("PK\x06\x07", 4);
    locatorLike += QByteArray::fromHex("00000000a906000008000000") + QByteArray::fromHex("01002d00");
    shape.stub = QByteArray("MZ ") + locatorLike;
    shape.stubOffsets = rawzip::StubOffsets::FromStubEnd;
    const QByteArray original = rawzip::build(shape);
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("sfx.zip"));
    QVERIFY(writeBytes(path, original));

    XceedZip zip;
    zip.archivePath = path;
    zip.fileSpec = QStringLiteral("*\r");
    // Refusing is the expected outcome: with no member left nothing would stand between the stub's
    // last 20 bytes and the end record.
    QCOMPARE(zip.Delete(), zipcode::kFailed);
    QVERIFY(readBytes(path) == original);
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{QStringLiteral("sfx.zip")});
    // With a member left the locator-like bytes are not in front of the end record.
    zip.fileSpec = QStringLiteral("*.nfo\r");
    // Now the record and directory entry of "program.exe" lie between the stub and the end record,
    // so the same archive can be rewritten.
    QCOMPARE(zip.Delete(), zipcode::kSuccess);
}

namespace {
// Overwrites four bytes in place, lowest byte first as ZIP stores numbers: 0x01020304 becomes 04
// 03 02 01. The array must already reach past at + 3.
void put32At(QByteArray& bytes, qint64 at, quint32 value)
{
    for (int k = 0; k < 4; ++k) bytes[at + k] = char((value >> (8 * k)) & 0xFF);
}

// Three stored members whose records lie one after the other.
QByteArray threeMembers()
{
    rawzip::ArchiveShape shape;
    for (const char* name : {"readme.txt", "group.nfo", "keep.bin"}) {
        rawzip::MemberShape m;
        m.name = name;
        m.data = QByteArray(name).repeated(20);
        shape.members.append(m);
    }
    return rawzip::build(shape);
}

// Whether Python's zipfile opens the archive and reads every member (absent: true).
bool pythonReads(const QString& path, QString* output)
{
    // A missing interpreter counts as a pass, so the test also runs where Python is not installed.
    if (QStandardPaths::findExecutable(QStringLiteral("python3")).isEmpty()) return true;
    QProcess python;
    // testzip returns the name of the first bad member or None, which the script turns into exit
    // code 1 or 0. An archive that does not open raises an exception, and that ends with a nonzero
    // code too.
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"), QStringLiteral("import sys, zipfile\n"
                                                       "z = zipfile.ZipFile(sys.argv[1])\n"
                                                       "sys.exit(1 if z.testzip() else 0)\n"),
                  path});
    const bool ended = python.waitForFinished(60000);
    *output = QString::fromLocal8Bit(python.readAllStandardError());
    return ended && python.exitStatus() == QProcess::NormalExit && python.exitCode() == 0;
}

// Whether 7-Zip opens the archive and tests every member (absent: true).
bool sevenZipReads(const QString& path, QString* output)
{
    if (QStandardPaths::findExecutable(QStringLiteral("7z")).isEmpty()) return true;
    QProcess sevenZip;
    sevenZip.start(QStringLiteral("7z"), {QStringLiteral("t"), path});
    const bool ended = sevenZip.waitForFinished(60000);
    *output = QString::fromLocal8Bit(sevenZip.readAllStandardOutput() + sevenZip.readAllStandardError());
    return ended && sevenZip.exitStatus() == QProcess::NormalExit && sevenZip.exitCode() == 0;
}
} // namespace

void TestRewrite::overlappingRecordsAreDamage_data()
{
    QTest::addColumn<QByteArray>("archive");
    const QByteArray sound = threeMembers();
    const rawzip::Parsed parsed = rawzip::parse(sound);
    QVERIFY(parsed.ok && parsed.records.size() == 3);
    const rawzip::Record& first = parsed.records[0];
    const rawzip::Record& second = parsed.records[1];

    QByteArray shared = sound;
    // The offset of the local record is the last field of the 46-byte fixed entry, at 42. The
    // second entry now points to the first one's record, while the entry's own name stays.
    put32At(shared, second.centralOffset + 42, quint32(first.localOffset));
    QTest::newRow("two entries of one record") << shared;

    // Packed sizes that reach past the next record's header, and into the directory.
    QByteArray intoNext = sound;
    // Field 20 of an entry is the packed size. The distance to the second record plus 40 ends
    // beyond that record's 30 fixed bytes and 9-byte name, so the overlap is more than a touching
    // edge.
    put32At(intoNext, first.centralOffset + 20, quint32(second.localOffset - first.dataOffset + 40));
    QTest::newRow("packed size running into the next record") << intoNext;
    QByteArray intoDirectory = sound;
    const rawzip::Record& last = parsed.records[2];
    // The last member has no record behind it, so here the data is made to end 10 bytes inside the
    // directory.
    put32At(intoDirectory, last.centralOffset + 20, quint32(parsed.directoryStart - last.dataOffset + 10));
    QTest::newRow("packed size running into the directory") << intoDirectory;
}

// Records that overlap are damage for every call that reads the archive: nothing is
// listed as sound, deleted or unpacked through them, and the archive stays as it was.
void TestRewrite::overlappingRecordsAreDamage()
{
    QFETCH(QByteArray, archive);
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("overlap.zip"));
    QVERIFY(writeBytes(path, archive));
    XceedZip zip;
    short code = -1;
    listed(zip, path, &code);
    QCOMPARE(code, zipcode::kBadDirectory);
    zip.archivePath = path;
    zip.fileSpec = QStringLiteral("*.nfo\r");
    QCOMPARE(zip.Delete(), zipcode::kBadDirectory);
    zip.fileSpec = QStringLiteral("readme.txt");
    zip.extractFolder = folder.filePath(QStringLiteral("out"));
    // Extraction is tried on the first member, whose own record starts at the right place, to show
    // that the whole archive is refused and not just one entry.
    QCOMPARE(zip.Extract(0), zipcode::kBadDirectory);
    QVERIFY(readBytes(path) == archive);
    QVERIFY(!QFileInfo::exists(folder.filePath(QStringLiteral("out/readme.txt"))));
}

void TestRewrite::rewrittenEndRecordIsWhole_data()
{
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<QString>("fileSpec");
    QTest::addColumn<bool>("zip64Kept");

    rawzip::ArchiveShape zip64 = adBeforeProgram("small");
    zip64.zip64End = true;
    zip64.zip64EndMarkers = true;
    // The last column tells whether the result may still have a ZIP64 end. Two small members or
    // fewer never need one, so it must go although the archive came with it.
    QTest::newRow("ZIP64 end records, emptied") << rawzip::build(zip64) << QStringLiteral("*\r") << false;
    QTest::newRow("ZIP64 end records, one member kept") << rawzip::build(zip64) << QStringLiteral("*.nfo\r") << false;
    zip64.stub = "MZ a program in front";
    QTest::newRow("ZIP64 end records behind a program, emptied") << rawzip::build(zip64) << QStringLiteral("*\r") << false;

    // More members than the classic end record counts: ZIP64 end records for as long as
    // they stay so many.
    rawzip::ArchiveShape many;
    for (int i = 0; i < 70000; ++i) {
        rawzip::MemberShape m;
        m.name = QByteArray::number(i) + ".txt";
        many.members.append(m);
    }
    const QByteArray manyMembers = rawzip::build(many);
    QTest::newRow("70,000 members, emptied") << manyMembers << QStringLiteral("*\r") << false;
    // The pattern takes 10000.txt to 10009.txt. 69990 members remain, above 65535, so this row
    // alone must keep its ZIP64 end records.
    QTest::newRow("70,000 members, 10 deleted") << manyMembers << QStringLiteral("1000?.txt\r") << true;

    // The comment length says 12 bytes; the file ends after 5 of them.
    rawzip::ArchiveShape commented = adBeforeProgram("small");
    commented.comment = "a commentary";
    const QByteArray cut = rawzip::build(commented).chopped(7);
    QTest::newRow("comment length past the file's end") << cut << QStringLiteral("*.nfo\r") << false;
    QTest::newRow("comment length past the file's end, emptied") << cut << QStringLiteral("*\r") << false;
}

// A rewritten archive's end records are whole and no larger than its values need, so every
// reader that opened the original opens the result: ZIP64 end records only where a value
// needs them (7-Zip opens no ZIP64 end record of no entries), and a comment length that
// is the length of the comment bytes there are.
void TestRewrite::rewrittenEndRecordIsWhole()
{
    QFETCH(QByteArray, archive);
    QFETCH(QString, fileSpec);
    QFETCH(bool, zip64Kept);
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("edge.zip"));
    QVERIFY(writeBytes(path, archive));
    XceedZip zip;
    zip.archivePath = path;
    zip.fileSpec = fileSpec;
    QCOMPARE(zip.Delete(), zipcode::kSuccess);
    const QByteArray after = readBytes(path);
    const rawzip::Parsed result = rawzip::parse(after);
    QVERIFY2(result.ok, qPrintable(result.error));
    QCOMPARE(result.zip64End, zip64Kept);
    const qint64 end = result.endOffset;
    // The comment length is a two-byte number, low byte first, in the last two bytes of the
    // 22-byte end record, at 20 and 21.
    const int commentLength = uchar(after[end + 20]) | (uchar(after[end + 21]) << 8);
    // All that follows the end record must be the comment. For the cut archive the length has to
    // become 5, the bytes really there, and not stay 12.
    QCOMPARE(qint64(commentLength), after.size() - end - 22);
    QString output;
    // The rows that delete everything are left out, because unzip answers an empty archive with a
    // warning and the helper would count that as a failure.
    if (fileSpec != QStringLiteral("*\r")) QVERIFY2(rawzip::unzipTestPasses(path, &output), qPrintable(output));
    QVERIFY2(pythonReads(path, &output), qPrintable(output));
    // 7-Zip opens no empty archive behind a program, whatever its end record says.
    if (rawzip::parse(archive).stub.isEmpty()) QVERIFY2(sevenZipReads(path, &output), qPrintable(output));
}

void TestRewrite::fullDiskLeavesArchive_data()
{
    QTest::addColumn<int>("payload");
    QTest::addColumn<int>("diskKiB");
    // The archive takes about 3 of 4 MiB, which leaves some 1 MiB free: too little for a second
    // copy of the big member beside it. The other row does the same with 6 of 8 MiB.
    QTest::newRow("held in memory") << 3 * 1024 * 1024 << 4 * 1024;
    QTest::newRow("read at offsets") << 6 * 1024 * 1024 << 8 * 1024;
}

// A rewrite that fills the disk: the archive stays as it was and no temporary file remains.
void TestRewrite::fullDiskLeavesArchive()
{
    QFETCH(int, payload);
    QFETCH(int, diskKiB);
    if (geteuid() != 0) QSKIP("mounting a small tmpfs needs root; the full-disk case is not run");
    QTemporaryDir mountPoint;
    QVERIFY(mountPoint.isValid());
    QProcess mount;
    mount.start(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                          QStringLiteral("size=%1k").arg(diskKiB), QStringLiteral("tmpfs"), mountPoint.path()});
    if (!mount.waitForFinished() || mount.exitCode() != 0)
        QSKIP(qPrintable(QStringLiteral("cannot mount a tmpfs here: ") + QString::fromLocal8Bit(mount.readAllStandardError())));
    // Unmounts on every way out, a failed check included. It is declared after mountPoint and so
    // runs before that folder is removed.
    const auto unmount = qScopeGuard([&mountPoint] { QProcess::execute(QStringLiteral("umount"), {mountPoint.path()}); });

    // Using the run's seed makes the content the same in a replay.
    std::mt19937 rng(m_seed);
    QByteArray programData(payload, Qt::Uninitialized);
    for (char& c : programData) c = char(rng());
    const rawzip::ArchiveShape shape = adBeforeProgram(programData);
    const QByteArray original = rawzip::build(shape);
    const QString path = mountPoint.filePath(QStringLiteral("big.zip"));
    QVERIFY(writeBytes(path, original));
    // What is left of the disk is smaller than the new archive.
    QVERIFY(writeBytes(mountPoint.filePath(QStringLiteral("filler")), QByteArray(diskKiB * 1024 - original.size() - payload / 2, 'f')));

    XceedZip zip;
    zip.archivePath = path;
    zip.fileSpec = QStringLiteral("*.nfo\r");
    // The code has to name the lack of space; a general failure would not do.
    QCOMPARE(zip.Delete(), zipcode::kNoSpace);
    QVERIFY(readBytes(path) == original);
    // Just the two files made here may be there, so a half-written new archive must have been
    // removed from the full disk.
    QCOMPARE(QDir(mountPoint.path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
             (QStringList{QStringLiteral("big.zip"), QStringLiteral("filler")}));
}

QTEST_GUILESS_MAIN(TestRewrite)
#include "tst_rewrite.moc"
