// The program's own files: copied next to the executable, pictures of the sizes the
// windows expect, sounds whose WAV headers give their lengths, the help file, the install
// rule that puts it all into one folder, and the sound component's two ways of playing.
#include <QtTest>

#include <QDirIterator>
#include <QElapsedTimer>
#include <QRegularExpression>

#include "components/sound.h"
#include "components/widgets/aniicon.h"
#include "testsupport.h"

using namespace testsupport;

namespace {

// Needs PRUNEVA_BUILD_DIR to be a string literal, since the compiler joins it to the "/" beside
// it.
QString built(const QString& name) { return QStringLiteral(PRUNEVA_BUILD_DIR "/") + name; }
QString sourceAssets() { return QDir(QStringLiteral(PRUNEVA_SOURCE_DIR "/assets")).absolutePath(); }

// The eight fixed names, then the animation frames in number order. Frames are counted from 1 up
// to the first number that has no file: with 1, 2 and 4 present the list ends at 2, and with none
// present it holds the fixed names alone.
QStringList programFiles()
{
    QStringList names{QStringLiteral("pruneva.png"),  QStringLiteral("about.bmp"),   QStringLiteral("sspanel3.png"),
                      QStringLiteral("command2-pointer.png"), QStringLiteral("viewer.png"),
                      QStringLiteral("error.wav"),    QStringLiteral("thunder.wav"), QStringLiteral("Pruneva.html")};
    for (int n = 1; QFileInfo::exists(built(QStringLiteral("aniicon-%1.png").arg(n))); ++n)
        names << QStringLiteral("aniicon-%1.png").arg(n);
    return names;
}

// A RIFF file from its chunks, in order; riffSize < 0 takes the true size.
QByteArray riff(const QList<QPair<QByteArray, QByteArray>>& chunks, const QByteArray& form = "WAVE")
{
    // The form type belongs to the counted body, so the RIFF size covers it and the chunks but not
    // the first 8 bytes. A 16-byte format and 2000 data bytes give 4 + 24 + 2008 = 2036.
    QByteArray body = form;
    for (const auto& [id, data] : chunks) {
        char size[4];
        qToLittleEndian(quint32(data.size()), size);
        // The length 4 is spelled out because a size holds zero bytes and has no terminator: 16 is
        // stored as 10 00 00 00.
        body += id + QByteArray(size, 4) + data;
        // Chunks start at even offsets. The padding byte is left out of the chunk's own size but
        // counts in the RIFF size: "abc" declares 3 and takes 8 + 3 + 1 = 12 bytes.
        if (data.size() & 1) body += '\0';
    }
    char size[4];
    qToLittleEndian(quint32(body.size()), size);
    return "RIFF" + QByteArray(size, 4) + body;
}

// A 16-bit stereo PCM format chunk for the wanted byte rate. One sample frame is 4 bytes, so 8000
// bytes per second is written as 2000 frames per second. Extra bytes stay zero and follow the 16
// standard ones.
QByteArray fmt(quint32 byteRate, int extraBytes = 0)
{
    QByteArray out(16 + extraBytes, '\0');
    qToLittleEndian(quint16(1), out.data());       // PCM
    qToLittleEndian(quint16(2), out.data() + 2);   // stereo
    qToLittleEndian(quint32(byteRate / 4), out.data() + 4);
    qToLittleEndian(byteRate, out.data() + 8);
    qToLittleEndian(quint16(4), out.data() + 12);
    qToLittleEndian(quint16(16), out.data() + 14);
    return out;
}

// Overwrites the size field, which follows the 4-byte chunk name, and leaves the data as it was,
// so header and content disagree. The first "data" in the bytes is taken: the file must have that
// chunk, and no earlier chunk may contain the word.
QByteArray withDataSize(QByteArray wav, quint32 declared)
{
    const qsizetype at = wav.indexOf("data");
    qToLittleEndian(declared, wav.data() + at + 4);
    return wav;
}

} // namespace

// Holds no state between tests. QtTest runs the slots in the order declared, and one with a _data
// partner once for each row.
class TestAssets : public QObject {
    Q_OBJECT
private slots:
    void executableLiesInTheBuildFolder();
    void programFileNextToTheExecutable_data();
    void programFileNextToTheExecutable();
    void everyAssetIsCopied();
    void pictures_data();
    void pictures();
    void aboutPictureHas256Colours();
    void animationFrames();
    void pointerShowsAtItsHotSpot();
    void soundLengths();
    void wavHeader_data();
    void wavHeader();
    void wavHeaderOfCutOffAssets_data();
    void wavHeaderOfCutOffAssets();
    void helpFileIsAGuide();
    void helpFileLinksResolve();
    void realPlaybackWaitsWithOrWithoutASoundServer();
    void missingFileGivesTheDefaultSound();
};

void TestAssets::executableLiesInTheBuildFolder()
{
    // Both sides are canonical, so a build folder reached through a symbolic link still compares
    // equal.
    QCOMPARE(QFileInfo(QStringLiteral(PRUNEVA_EXE)).canonicalPath(), QFileInfo(QStringLiteral(PRUNEVA_BUILD_DIR)).canonicalFilePath());
}

void TestAssets::programFileNextToTheExecutable_data()
{
    QTest::addColumn<QString>("name");
    for (const QString& name : programFiles()) QTest::newRow(qPrintable(name)) << name;
}

void TestAssets::programFileNextToTheExecutable()
{
    QFETCH(QString, name);
    // Built from the executable's own path and not with built(), so that it checks the place
    // beside the program itself.
    const QString copy = QFileInfo(QStringLiteral(PRUNEVA_EXE)).absolutePath() + QLatin1Char('/') + name;
    QVERIFY2(QFileInfo(copy).isFile(), qPrintable(copy));
    // Two empty files would pass the comparison below, so the size is tested by itself.
    QVERIFY(QFileInfo(copy).size() > 0);
    QCOMPARE(readBytes(copy), readBytes(sourceAssets() + QLatin1Char('/') + name));
}

// The opposite direction to the test before: it starts from the source folder, so an asset that
// programFiles() does not name is compared as well. Sub-folders are not entered.
void TestAssets::everyAssetIsCopied()
{
    int count = 0;
    QDirIterator it(sourceAssets(), QDir::Files);
    while (it.hasNext()) {
        const QString name = QFileInfo(it.next()).fileName();
        QCOMPARE(readBytes(built(name)), readBytes(it.filePath()));
        ++count;
    }
    // An empty or wrong source folder would make the loop pass without comparing anything.
    QVERIFY(count >= programFiles().size());
}

void TestAssets::pictures_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("transparent");
    QTest::newRow("icon") << "pruneva.png" << QSize(48, 48) << true;
    QTest::newRow("about picture") << "about.bmp" << QSize(480, 360) << false;
    QTest::newRow("SSPanel3 picture") << "sspanel3.png" << QSize(46, 20) << false;
    QTest::newRow("Command2 pointer") << "command2-pointer.png" << QSize(32, 32) << true;
    QTest::newRow("viewer icon") << "viewer.png" << QSize(32, 32) << true;
    QTest::newRow("first animation frame") << "aniicon-1.png" << QSize(32, 32) << true;
}

void TestAssets::pictures()
{
    QFETCH(QString, name);
    QFETCH(QSize, size);
    QFETCH(bool, transparent);
    const QImage image(built(name));
    QVERIFY2(!image.isNull(), qPrintable(name));
    QCOMPARE(image.size(), size);
    // Only the transparent rows say anything about alpha. Both upper corners must be fully clear
    // there; an opaque row may have an alpha channel or not.
    if (transparent) {
        QVERIFY(image.hasAlphaChannel());
        QCOMPARE(image.pixelColor(0, 0).alpha(), 0);
        QCOMPARE(image.pixelColor(size.width() - 1, 0).alpha(), 0);
    }
    // Something is drawn: not one colour all over.
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    // The middle pixel is the reference and the search ends at the first pixel that differs. Alpha
    // takes part in the comparison, so a shape of one colour on a clear ground counts as drawn.
    const QRgb first = argb.pixel(size.width() / 2, size.height() / 2);
    bool varied = false;
    for (int y = 0; y < argb.height() && !varied; ++y)
        for (int x = 0; x < argb.width() && !varied; ++x) varied = argb.pixel(x, y) != first;
    QVERIFY(varied);
}

void TestAssets::aboutPictureHas256Colours()
{
    const QByteArray bmp = readBytes(built(QStringLiteral("about.bmp")));
    // 54 bytes are the 14-byte file header and the 40-byte info header; the fixed offsets read
    // below all lie inside them.
    QVERIFY(bmp.size() > 54);
    QVERIFY(bmp.startsWith("BM"));
    QCOMPARE(qFromLittleEndian<qint32>(bmp.constData() + 18), 480);
    // A BMP stores a negative height when its rows run from top to bottom, so either sign is
    // accepted.
    QCOMPARE(qAbs(qFromLittleEndian<qint32>(bmp.constData() + 22)), 360);
    QCOMPARE(qFromLittleEndian<quint16>(bmp.constData() + 28), quint16(8)); // bits per pixel: a palette picture
    const QImage image(built(QStringLiteral("about.bmp")));
    QCOMPARE(image.format(), QImage::Format_Indexed8);
    // More than 16 colours could not be held in 4 bits per pixel, and 256 is the limit of an 8-bit
    // index.
    QVERIFY(image.colorCount() > 16 && image.colorCount() <= 256);
}

void TestAssets::animationFrames()
{
    // Filtering keeps the number order of programFiles(), so frame 10 comes after 9 and not after
    // 1, and each frame is compared with its true neighbour.
    const QStringList names = programFiles().filter(QStringLiteral("aniicon-"));
    QVERIFY(names.size() >= 2);
    // Starts as a null image, which differs from any loaded frame, so the first one passes without
    // a special case.
    QImage previous;
    for (const QString& name : names) {
        const QImage frame = QImage(built(name)).convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(frame.size(), QSize(32, 32));
        QVERIFY2(frame != previous, qPrintable(name + QStringLiteral(" repeats the frame before it")));
        previous = frame;
    }
    AniIcon icon;
    icon.loadFrames(QStringLiteral(PRUNEVA_BUILD_DIR));
    // The widget finds its frames by itself in the folder; its count must agree with the files
    // counted here.
    QCOMPARE(icon.frameCount(), int(names.size()));
}

void TestAssets::pointerShowsAtItsHotSpot()
{
    // Command2 takes the pointer's centre as its hot spot: the cutting point of the scissors.
    const QImage pointer(built(QStringLiteral("command2-pointer.png")));
    // For a pointer of 32 by 32 this is the pixel (16, 16), which must be fully opaque.
    QCOMPARE(pointer.pixelColor(pointer.width() / 2, pointer.height() / 2).alpha(), 255);
}

void TestAssets::soundLengths()
{
    const int thunder = sound::wavLengthMs(built(QStringLiteral("thunder.wav")));
    const int error = sound::wavLengthMs(built(QStringLiteral("error.wav")));
    // The length is in milliseconds. A header that cannot be read gives -1, which falls below both
    // lower limits.
    QVERIFY2(thunder >= 1000 && thunder <= 2000, qPrintable(QString::number(thunder)));
    QVERIFY2(error >= 50 && error < 1000, qPrintable(QString::number(error)));
}

// Each row is a whole file and the length expected from it. -1 means that no length can be told,
// which differs from 0, the length of a well-formed sound without data.
void TestAssets::wavHeader_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("lengthMs");
    const quint32 rate = 8000;
    const QByteArray quarter(2000, '\x10'); // 250 ms at 8000 bytes per second
    QTest::newRow("plain") << riff({{"fmt ", fmt(rate)}, {"data", quarter}}) << 250;
    // The format does not start at its usual offset here, so the reader has to walk from chunk to
    // chunk.
    QTest::newRow("list chunk before the format") << riff({{"LIST", "INFOjunkjunk"}, {"fmt ", fmt(rate)}, {"data", quarter}}) << 250;
    QTest::newRow("odd chunk padded") << riff({{"fmt ", fmt(rate)}, {"junk", "abc"}, {"data", quarter}}) << 250;
    QTest::newRow("extended format") << riff({{"fmt ", fmt(rate, 2)}, {"data", quarter}}) << 250;
    QTest::newRow("no data bytes") << riff({{"fmt ", fmt(rate)}, {"data", {}}}) << 0;
    // The header promises 8000 bytes, which would be 1000 ms, but 2000 are there: the length
    // follows what is present.
    QTest::newRow("data cut off") << withDataSize(riff({{"fmt ", fmt(rate)}, {"data", quarter}}), 8000) << 250;
    QTest::newRow("data size unknown") << withDataSize(riff({{"fmt ", fmt(rate)}, {"data", quarter}}), 0xFFFFFFFFu) << 250;
    QTest::newRow("empty file") << QByteArray() << -1;
    QTest::newRow("RIFF only") << QByteArray("RIFF") << -1;
    QTest::newRow("not WAVE") << riff({{"fmt ", fmt(rate)}, {"data", quarter}}, "AVI ") << -1;
    QTest::newRow("not RIFF") << QByteArray("ID3\x03\0\0\0\0\0\0 some other sound file format") << -1;
    // The 12 bytes kept still include the byte rate, at offsets 8 to 11; the chunk is refused all
    // the same because it is shorter than 16.
    QTest::newRow("format too short") << riff({{"fmt ", fmt(rate).left(12)}, {"data", quarter}}) << -1;
    QTest::newRow("no format") << riff({{"data", quarter}}) << -1;
    QTest::newRow("data before format") << riff({{"data", quarter}, {"fmt ", fmt(rate)}}) << -1;
    QTest::newRow("no data chunk") << riff({{"fmt ", fmt(rate)}}) << -1;
    // The length is data size divided by byte rate, so a rate of 0 has no answer.
    QTest::newRow("byte rate 0") << riff({{"fmt ", fmt(0)}, {"data", quarter}}) << -1;
    // The format's content runs from offset 20 to 36, so a cut at 30 leaves 10 of its 16 bytes.
    QTest::newRow("cut inside the format") << riff({{"fmt ", fmt(rate)}, {"data", quarter}}).left(30) << -1;
    // At 40 the format is complete, but of the data chunk only the name is left, without its size.
    QTest::newRow("cut before the data chunk") << riff({{"fmt ", fmt(rate)}, {"data", quarter}}).left(40) << -1;
}

void TestAssets::wavHeader()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, lengthMs);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sound.wav"));
    QVERIFY(writeBytes(path, bytes));
    QCOMPARE(sound::wavLengthMs(path), lengthMs);
}

void TestAssets::wavHeaderOfCutOffAssets_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("thunder") << "thunder.wav";
    QTest::newRow("error") << "error.wav";
}

void TestAssets::wavHeaderOfCutOffAssets()
{
    QFETCH(QString, name);
    const QByteArray whole = readBytes(built(name));
    const int full = sound::wavLengthMs(built(name));
    // The limits for the half file are worked out from this length, so it must be a real one.
    QVERIFY(full > 0);
    QTemporaryDir dir;
    const QString cut = dir.filePath(name);
    // With a 16-byte format straight after the RIFF header, sound data starts at 44. The cuts fall
    // inside the RIFF header, right after it, after the format's chunk header, one byte before the
    // format ends and one byte before the data chunk's header ends.
    for (int size : {0, 4, 11, 12, 20, 35, 43}) {
        QVERIFY(writeBytes(cut, whole.left(size)));
        QCOMPARE(sound::wavLengthMs(cut), -1);
    }
    // Half the file: the half of the sound that is still there.
    QVERIFY(writeBytes(cut, whole.left(whole.size() / 2)));
    const int half = sound::wavLengthMs(cut);
    // The headers take a share of the file, so half the bytes are not exactly half the sound. For
    // 1500 ms anything between 600 and 900 passes.
    QVERIFY2(half > full / 2 - full / 10 && half < full / 2 + full / 10, qPrintable(QString::number(half)));
    QCOMPARE(sound::wavLengthMs(dir.filePath(QStringLiteral("missing.wav"))), -1);
    // A folder can be named but not read as a sound, and gives the same answer as a missing file.
    QCOMPARE(sound::wavLengthMs(dir.path()), -1);
}

void TestAssets::helpFileIsAGuide()
{
    const QString html = QString::fromUtf8(readBytes(built(QStringLiteral("Pruneva.html"))));
    QVERIFY(html.contains(QLatin1String("<title>")));
    // What a user needs to find in it.
    const char* topics[] = {"purge.txt", "Errors.txt", ".bad", "file_id.diz", "[!list]", "<code>#</code>",
                            "<code>[]</code>", "malformed", "without regard to case", "Add", "Clean all", "Abort",
                            "Delete", "Esc", "F1", "Up", "Down", "pruneva /", "Exit status", "standard error",
                            "standard output", "Read-only drive", "temp/", "thunder.wav", "error.wav"};
    // Searched in the raw HTML with case respected, so changed markup around a topic such as
    // <code>#</code> fails the test as surely as removed text.
    for (const char* topic : topics) QVERIFY2(html.contains(QLatin1String(topic)), topic);
}

void TestAssets::helpFileLinksResolve()
{
    const QString html = QString::fromUtf8(readBytes(built(QStringLiteral("Pruneva.html"))));
    QSet<QString> ids;
    const QRegularExpression id(QStringLiteral("\\bid=\"([^\"]+)\""));
    // All ids are gathered before any link is looked at, because a link may point to a place
    // further down.
    for (auto m = id.globalMatch(html); m.hasNext();) ids.insert(m.next().captured(1));
    const QRegularExpression link(QStringLiteral("\\b(href|src)=\"([^\"]+)\""));
    int internal = 0;
    for (auto m = link.globalMatch(html); m.hasNext();) {
        // Group 1 is the attribute's name, group 2 the address.
        const QString target = m.next().captured(2);
        if (target.startsWith(QLatin1Char('#'))) {
            QVERIFY2(ids.contains(target.mid(1)), qPrintable(target));
            ++internal;
        } else {
            // Everything the guide shows lies beside it in the program folder; it reaches nowhere else.
            QVERIFY2(!target.contains(QLatin1Char(':')), qPrintable(target));
            QVERIFY2(QFileInfo(built(target)).isFile(), qPrintable(target));
        }
    }
    // Keeps the test from passing when the pattern finds no links at all.
    QVERIFY(internal >= 10);
}

void TestAssets::realPlaybackWaitsWithOrWithoutASoundServer()
{
    // With recording off the component really plays instead of noting the call.
    sound::setRecording(false);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("short.wav"));
    QVERIFY(writeBytes(path, riff({{"fmt ", fmt(8000)}, {"data", QByteArray(800, '\0')}}))); // 100 ms
    int waited = -1;
    sound::setWhilePlaying([&waited](int ms) { waited = ms; });

    QElapsedTimer clock;
    clock.start();
    sound::playSync(path);
    // Read before playAsync, so only the waiting call is measured.
    const qint64 elapsed = clock.elapsed();
    sound::playAsync(path);

    // The callback refers to a local variable. It is removed before the checks, because a failed
    // check leaves the function at once.
    sound::setWhilePlaying({});
    QCOMPARE(waited, 100);
    // Five milliseconds of tolerance below the 100 that the file lasts.
    QVERIFY2(elapsed >= 95, qPrintable(QString::number(elapsed)));
    QVERIFY(sound::recorded().isEmpty());
}

void TestAssets::missingFileGivesTheDefaultSound()
{
    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("error.wav"));
    int defaults = 0;
    sound::setDefaultSound([&defaults] { ++defaults; });
    // The default sound has to come once in either mode; recording only adds the note of the call,
    // which carries the missing file's path.
    for (bool recording : {false, true}) {
        sound::setRecording(recording);
        defaults = 0;
        sound::playAsync(missing);
        QCOMPARE(defaults, 1);
        QCOMPARE(sound::recorded(), recording ? QStringList{QStringLiteral("async:") + missing} : QStringList{});
    }
    sound::setDefaultSound({});
    sound::setRecording(false);
}

// Creates the application object that AniIcon, a widget, cannot do without.
QTEST_MAIN(TestAssets)
#include "tst_assets.moc"
