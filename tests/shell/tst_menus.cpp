// The File and Help menus and the about box: the purge list and the help file opened,
// the home page, Email doing nothing, and the about box shown for the length of its sound.
#include <QtTest>

#include <QAction>
#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QWindow>

#include <sys/stat.h>

#include "components/files.h"
#include "components/sound.h"
#include "components/widgets/sspanel.h"
#include "shell/form1.h"
#include "shell/form3.h"
#include "shell/outside.h"
#include "testsupport.h"

using namespace testsupport;

namespace {

// The longest a sleep may come short of its length on the test's clock (rounding of
// milliseconds on both sides).
constexpr qint64 kClockSlackMs = 5;
// Length of the playable thunder.wav the tests write: 1600 bytes of samples in wavBytes(). A test
// that times it accepts 195 ms or more, the clock slack taken off.
constexpr int kShortSoundMs = 200;

// A PCM WAV file of the given length: 8000 samples per second, mono, 8 bits.
QByteArray wavBytes(int lengthMs)
{
    constexpr quint32 kRate = 8000;
    // Multiplied before dividing, so lengths under a second keep their samples: 8000 * 200 / 1000
    // = 1600, where 200 / 1000 alone would give 0. The 32-bit product wraps for lengths above
    // 536870 ms.
    const quint32 dataBytes = kRate * quint32(lengthMs) / 1000;
    QByteArray out;
    // RIFF numbers are little-endian whatever the host's byte order. The length is passed to
    // append() because the bytes may hold zeros, which would end a C string early.
    auto u32 = [&out](quint32 v) {
        char b[4];
        qToLittleEndian(v, b);
        out.append(b, 4);
    };
    auto u16 = [&out](quint16 v) {
        char b[2];
        qToLittleEndian(v, b);
        out.append(b, 2);
    };
    out.append("RIFF");
    // The RIFF size counts what follows this field: 4 bytes of "WAVE", 24 of the format chunk, 8
    // of the data chunk's header, then the samples. For 200 ms that is 1636 in a file of 1644
    // bytes.
    u32(36 + dataBytes);
    out.append("WAVEfmt ");
    // Length of the format chunk's body, the six fields below: 2 + 2 + 4 + 4 + 2 + 2 bytes. A
    // field added or widened must change this and the 36 above.
    u32(16);
    u16(1); // PCM
    u16(1); // mono
    u32(kRate);
    u32(kRate); // byte rate
    u16(1);     // block align
    u16(8);     // bits per sample
    out.append("data");
    u32(dataBytes);
    // Samples of 8 bits are unsigned, so 0x80 is the middle level: the file plays as silence.
    out.append(QByteArray(int(dataBytes), '\x80'));
    return out;
}

// Turns each recorded call into "kind:text", in the order recorded, so that one list comparison
// checks the kind, the path and the number of calls together.
QStringList openedFiles()
{
    QStringList out;
    for (const outside::Call& c : outside::recorded()) out << c.kind + QLatin1Char(':') + c.text;
    return out;
}

// Looks among all top-level widgets, hidden ones included, so a null result means the box is
// destroyed or was never made, not just out of sight. Visibility has to be asked of the box
// itself.
Form3* shownAboutBox()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("Form3")) return qobject_cast<Form3*>(w);
    return nullptr;
}

// What the about box looked like while its sound played.
struct Sighting {
    bool seen = false;
    bool visible = false;
    bool exposed = false;
    int paints = 0;
    // Set before the box is looked for, so it tells whether the hook ran even when no box was
    // found; -2 remains if it never did.
    int lengthMs = -2;
    Qt::WindowFlags flags;
    QString title;
    QSize size;
    QPoint centre;
    QImage picture;
    // Becomes null when the box is destroyed, which lets a test ask after the command whether the
    // box was really deleted. A plain pointer would dangle.
    QPointer<Form3> box;
};

// Fills s from inside the playing of the sound, the only time the box can be inspected, since it
// is gone when the command returns. The hook keeps a reference, so s must live as long as the hook
// can be called; cleanup() removes it.
void watchAboutBox(Sighting& s)
{
    sound::setWhilePlaying([&s](int lengthMs) {
        s.lengthMs = lengthMs;
        Form3* box = shownAboutBox();
        if (!box) return;
        s.seen = true;
        s.box = box;
        s.visible = box->isVisible();
        // The native window may not have been created yet, in which case windowHandle() is null
        // and the box counts as not exposed.
        s.exposed = box->windowHandle() && box->windowHandle()->isExposed();
        // Read before grab() below, which renders the box itself and could add a paint that the
        // screen never saw.
        s.paints = box->paintCount();
        s.flags = box->windowFlags();
        s.title = box->windowTitle();
        s.size = box->size();
        s.centre = box->frameGeometry().center();
        s.picture = box->grab().toImage();
    });
}

// A failed QVERIFY2 here marks the test as failed but returns only from this helper, so the caller
// carries on. QFile::copy() does not overwrite: a name can be copied only once into a given
// program folder.
void copyFromBuild(const ProgramFolder& program, const char* name)
{
    const QString from = QStringLiteral(PRUNEVA_BUILD_DIR "/") + QLatin1String(name);
    QVERIFY2(QFile::copy(from, program.file(QLatin1String(name))), qPrintable(from));
}

} // namespace

// Qt Test runs each private slot as a test, once for each row of the slot with the same name and
// "_data", and calls cleanup() after each row. The tests build their own program folder and form,
// so rows share only the recorders and hooks.
class TestMenus : public QObject {
    Q_OBJECT
private slots:
    void cleanup();

    void viewPurgeList_data();
    void viewPurgeList();
    void helpContents_data();
    void helpContents();
    void webOpensTheGuidesWebSection();
    void emailDoesNothing();

    void aboutBoxShowsForTheLengthOfItsSound_data();
    void aboutBoxShowsForTheLengthOfItsSound();
    void aboutBoxAsDesigned();
    void unplayableThunderFallsBack_data();
    void unplayableThunderFallsBack();
    void userInputWaitsForTheEndOfTheSound();
};

void TestMenus::cleanup()
{
    // The hooks capture locals of the test that just ended by reference, so they must go before
    // another row can play a sound.
    sound::setWhilePlaying({});
    sound::setDefaultSound({});
    QVERIFY2(!shownAboutBox(), "an about box outlived its command");
}

// The kind says what viewPurgeList() puts in the folder, and "none" matches no branch there. An
// empty regular file still counts as a purge list, while a folder, a pipe or a similar name does
// not.
void TestMenus::viewPurgeList_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("opened");
    QTest::newRow("no purge list") << "none" << false;
    QTest::newRow("a folder named purge.txt") << "folder" << false;
    QTest::newRow("only a hidden .purge.txt") << "hidden" << false;
    QTest::newRow("a pipe named purge.txt") << "pipe" << false;
    QTest::newRow("purge.txt present") << "file" << true;
    QTest::newRow("empty purge.txt present") << "empty" << true;
}

void TestMenus::viewPurgeList()
{
    QFETCH(QString, kind);
    QFETCH(bool, opened);
    ProgramFolder program;
    const QString purgeList = program.file(QStringLiteral("purge.txt"));
    if (kind == QLatin1String("folder")) QVERIFY(QDir().mkdir(purgeList));
    if (kind == QLatin1String("hidden")) QVERIFY(writeBytes(program.file(QStringLiteral(".purge.txt")), "*.nfo\r\n"));
    // A pipe exists under the right name but is no regular file, and opening it for reading would
    // block until a writer came. Nothing may be opened for it.
    if (kind == QLatin1String("pipe")) QCOMPARE(::mkfifo(QFile::encodeName(purgeList).constData(), 0600), 0);
    if (kind == QLatin1String("file")) QVERIFY(writeBytes(purgeList, "*.nfo\r\nfile_id.diz\r\n"));
    if (kind == QLatin1String("empty")) QVERIFY(writeBytes(purgeList, {}));
    auto form = makeForm();

    form->vpurge->trigger();

    // Comparing the whole list also catches a second opening, or an opening of some other file, in
    // the rows that expect none.
    QCOMPARE(openedFiles(), opened ? QStringList{QStringLiteral("open:") + purgeList} : QStringList{});
    QVERIFY(sound::recorded().isEmpty());
}

void TestMenus::helpContents_data()
{
    QTest::addColumn<bool>("byKey");
    QTest::addColumn<bool>("helpPresent");
    QTest::newRow("menu, help file present") << false << true;
    QTest::newRow("menu, help file missing") << false << false;
    QTest::newRow("F1, help file present") << true << true;
    QTest::newRow("F1, help file missing") << true << false;
}

void TestMenus::helpContents()
{
    QFETCH(bool, byKey);
    QFETCH(bool, helpPresent);
    ProgramFolder program;
    const QString help = program.file(QStringLiteral("Pruneva.html"));
    if (helpPresent) copyFromBuild(program, "Pruneva.html");
    auto form = makeForm();

    // The key handler is called directly, so this row needs neither a shown window nor the focus.
    // userInputWaitsForTheEndOfTheSound() covers the way through the event queue.
    if (byKey) form->Form_KeyDown(Qt::Key_F1, 0);
    else form->contents->trigger();

    // The viewer is started on the help file whether or not it is there.
    QCOMPARE(openedFiles(), QStringList{QStringLiteral("open:") + help});
}

void TestMenus::webOpensTheGuidesWebSection()
{
    ProgramFolder program;
    auto form = makeForm();

    form->web->trigger();
    form->web->trigger();

    QCOMPARE(outside::recorded().size(), 2);
    const outside::Call& call = outside::recorded().first();
    QCOMPARE(call.kind, QStringLiteral("url"));
    QCOMPARE(outside::recorded().at(1).text, call.text);
    // No address that leads nowhere: the guide the program carries, at its section on the web.
    const QUrl section(call.text, QUrl::StrictMode);
    // Strict parsing refuses an address with badly encoded characters instead of repairing it, and
    // isLocalFile() demands the file scheme, so a bare path would fail here.
    QVERIFY2(section.isValid() && section.isLocalFile(), qPrintable(call.text));
    QCOMPARE(section.toLocalFile(), program.file(QStringLiteral("Pruneva.html")));
    QCOMPARE(section.fragment(), QStringLiteral("web"));
    // The guide is read from the source tree because this test puts no copy in the program folder.
    // The fragment leads somewhere only while the guide keeps a heading with the id "web".
    const QByteArray guide = readBytes(QStringLiteral(PRUNEVA_SOURCE_DIR "/assets/Pruneva.html"));
    QVERIFY(guide.contains("<h2 id=\"web\">"));
    QVERIFY(guide.contains("<a href=\"#web\">"));
}

// Watches each channel an effect could take: outside calls, recorded sounds, the playing hook, the
// about box and the purge list's bytes.
void TestMenus::emailDoesNothing()
{
    ProgramFolder program;
    QVERIFY(writeBytes(program.file(QStringLiteral("purge.txt")), "a\r\n"));
    auto form = makeForm();
    bool played = false;
    sound::setWhilePlaying([&played](int) { played = true; });

    form->email->trigger();
    // Lets queued events run, so that an effect put off to the event loop would show in the checks
    // below.
    QCoreApplication::processEvents();

    QVERIFY(outside::recorded().isEmpty());
    QVERIFY(sound::recorded().isEmpty());
    QVERIFY(!played);
    QVERIFY(!shownAboutBox());
    QCOMPARE(readBytes(program.file(QStringLiteral("purge.txt"))), QByteArray("a\r\n"));
}

void TestMenus::aboutBoxShowsForTheLengthOfItsSound_data()
{
    QTest::addColumn<bool>("bySSPanel3");
    QTest::newRow("Help > About") << false;
    QTest::newRow("click on SSPanel3") << true;
}

void TestMenus::aboutBoxShowsForTheLengthOfItsSound()
{
    QFETCH(bool, bySSPanel3);
    ProgramFolder program;
    copyFromBuild(program, "about.bmp");
    copyFromBuild(program, "pruneva.png");
    const QString thunder = program.file(QStringLiteral("thunder.wav"));
    QVERIFY(writeBytes(thunder, wavBytes(kShortSoundMs)));
    auto form = makeForm();
    int defaults = 0;
    sound::setDefaultSound([&defaults] { ++defaults; });
    Sighting s;
    watchAboutBox(s);
    if (bySSPanel3) {
        // A mouse click needs a window on screen to land on, whereas a menu action can be
        // triggered on a form that was never shown.
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    }

    QElapsedTimer clock;
    clock.start();
    if (bySSPanel3) QTest::mouseClick(form->SSPanel3, Qt::LeftButton, {}, form->SSPanel3->rect().center());
    else form->about->trigger();
    // The command returns only when the sound has ended and the box has gone, so the time around
    // the call measures the showing. Only a lower limit is checked, as a busy machine may add any
    // delay.
    const qint64 elapsed = clock.elapsed();

    QVERIFY2(s.seen, "no about box while the sound played");
    QVERIFY(s.visible);
    QVERIFY(s.exposed);
    QVERIFY2(s.paints > 0, "the box was not drawn before the sound");
    QCOMPARE(s.lengthMs, kShortSoundMs);
    QCOMPARE(sound::recorded(), QStringList{QStringLiteral("sync:") + thunder});
    QCOMPARE(defaults, 0);
    // Gone by itself when the sound ended: unloaded, not merely hidden.
    QVERIFY(s.box.isNull());
    QVERIFY(!shownAboutBox());
    QVERIFY2(elapsed >= kShortSoundMs - kClockSlackMs, qPrintable(QString::number(elapsed)));
}

// The box exists only while the hook runs, so the hook copies out fonts, places and texts for
// comparison after the command. A QVERIFY or QCOMPARE failing inside the lambda leaves only the
// lambda, though the failure is still recorded.
void TestMenus::aboutBoxAsDesigned()
{
    ProgramFolder program;
    copyFromBuild(program, "about.bmp");
    copyFromBuild(program, "pruneva.png");
    QVERIFY(writeBytes(program.file(QStringLiteral("thunder.wav")), wavBytes(kShortSoundMs)));
    auto form = makeForm();
    QPointer<Form3> box;
    QStringList fontFamilies[2];
    qreal points[2] = {};
    QRect places[4];
    QString texts[3];
    QColor creditColour;
    QSize iconSize;
    sound::setWhilePlaying([&](int) {
        box = shownAboutBox();
        // With no box the copies keep their empty values, and the text comparison after the
        // command fails.
        if (!box) return;
        const char* names[] = {"Label1", "Label2", "Label3", "Image1"};
        QLabel* labels[] = {box->Label1, box->Label2, box->Label3, box->Image1};
        for (int i = 0; i < 4; ++i) {
            QVERIFY(labels[i]);
            QCOMPARE(box->findChild<QLabel*>(QLatin1String(names[i])), labels[i]);
            places[i] = labels[i]->geometry();
        }
        for (int i = 0; i < 3; ++i) texts[i] = labels[i]->text();
        fontFamilies[0] = box->Label1->font().families();
        fontFamilies[1] = box->Label3->font().families();
        points[0] = box->Label1->font().pointSizeF();
        points[1] = box->Label3->font().pointSizeF();
        creditColour = box->Label3->palette().color(QPalette::WindowText);
        iconSize = box->Image1->pixmap().size();
        QVERIFY(!box->Label1->autoFillBackground() && !box->Label2->autoFillBackground()
                && !box->Label3->autoFillBackground());

        // No title bar, no task-bar entry, no owner.
        const Qt::WindowFlags flags = box->windowFlags();
        QVERIFY(flags.testFlag(Qt::FramelessWindowHint));
        // The mask strips hints such as the frameless one and leaves the window type. Equality is
        // needed because Qt::Tool shares its bits with other types, so testing a single flag would
        // accept those too.
        QCOMPARE(flags & Qt::WindowType_Mask, Qt::Tool);
        QVERIFY(!box->parentWidget());
        QVERIFY(box->windowTitle().isEmpty());
        QCOMPARE(box->size(), QSize(twips(7200), twips(5370)));
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        // One pixel of tolerance, as the centre of a rectangle of even width or height is rounded
        // to a whole pixel.
        QVERIFY(qAbs(box->frameGeometry().center().x() - screen.center().x()) <= 1);
        QVERIFY(qAbs(box->frameGeometry().center().y() - screen.center().y()) <= 1);

        // The background picture covers the box: a corner shows the picture's frame colour.
        const QImage shown = box->grab().toImage();
        const QImage picture(program.file(QStringLiteral("about.bmp")));
        QVERIFY(!picture.isNull());
        // The point lies three quarters across and half way down, where no label covers the
        // picture: Label3 starts well below it. It is scaled to the box's size, so in a picture
        // 400 wide and a box 480 wide, x 300 is looked up at 360.
        const QPoint probe(picture.width() * 3 / 4, picture.height() / 2);
        const QColor want = picture.pixelColor(probe);
        const QColor got = shown.pixelColor(probe.x() * shown.width() / picture.width(),
                                            probe.y() * shown.height() / picture.height());
        // The three channel differences are summed, leaving room for the blending that scaling
        // brings: 30 + 30 + 29 = 89 still passes.
        QVERIFY2(qAbs(want.red() - got.red()) + qAbs(want.green() - got.green()) + qAbs(want.blue() - got.blue()) < 90,
                 qPrintable(want.name() + QLatin1Char(' ') + got.name()));
    });

    form->about->trigger();

    QVERIFY(box.isNull());
    QCOMPARE(texts[0], QStringLiteral("Pruneva"));
    QCOMPARE(texts[1], QStringLiteral("v1.22"));
    QVERIFY(!texts[2].isEmpty());
    QCOMPARE(places[0], QRect(twips(180), twips(180), twips(2370), twips(675)));
    QCOMPARE(places[1], QRect(twips(1695), twips(915), twips(540), twips(240)));
    QCOMPARE(places[2], QRect(twips(5460), twips(4635), twips(1530), twips(555)));
    QCOMPARE(places[3], QRect(twips(600), twips(1050), twips(480), twips(480)));
    // The family asked for is compared, not the one used for drawing, so the font need not be
    // installed. value(0) gives an empty string for an empty list, which then fails the
    // comparison.
    for (const QStringList& families : fontFamilies) QCOMPARE(families.value(0), QStringLiteral("Chaucer"));
    QCOMPARE(points[0], 27.75);
    QCOMPARE(points[1], 20.25);
    QCOMPARE(creditColour, QColor(Qt::black));
    QVERIFY(!iconSize.isEmpty());
    QVERIFY(iconSize.width() <= twips(480) && iconSize.height() <= twips(480));
}

void TestMenus::unplayableThunderFallsBack_data()
{
    QTest::addColumn<QByteArray>("thunderBytes");
    QTest::addColumn<bool>("present");
    QTest::newRow("thunder.wav missing") << QByteArray() << false;
    QTest::newRow("not a wave file") << QByteArray("this is no sound at all, only text\n") << true;
    // The first 30 bytes end inside the format chunk, two bytes into the byte rate, so the file
    // starts like a proper WAV but has no data chunk.
    QTest::newRow("header cut off") << wavBytes(kShortSoundMs).left(30) << true;
}

// Whatever is wrong with the file, the default sound is asked for exactly once and the box stays
// for the default length. The record still names thunder.wav, since it holds the request and not
// what was heard.
void TestMenus::unplayableThunderFallsBack()
{
    QFETCH(QByteArray, thunderBytes);
    QFETCH(bool, present);
    ProgramFolder program;
    const QString thunder = program.file(QStringLiteral("thunder.wav"));
    if (present) QVERIFY(writeBytes(thunder, thunderBytes));
    auto form = makeForm();
    int defaults = 0;
    sound::setDefaultSound([&defaults] { ++defaults; });
    Sighting s;
    watchAboutBox(s);

    QElapsedTimer clock;
    clock.start();
    form->about->trigger();
    const qint64 elapsed = clock.elapsed();

    QCOMPARE(defaults, 1);
    QVERIFY(s.seen && s.visible);
    QCOMPARE(s.lengthMs, sound::kDefaultLengthMs);
    QCOMPARE(sound::recorded(), QStringList{QStringLiteral("sync:") + thunder});
    QVERIFY(s.box.isNull());
    QVERIFY2(elapsed >= sound::kDefaultLengthMs - kClockSlackMs, qPrintable(QString::number(elapsed)));
}

void TestMenus::userInputWaitsForTheEndOfTheSound()
{
    ProgramFolder program;
    QVERIFY(writeBytes(program.file(QStringLiteral("thunder.wav")), wavBytes(kShortSoundMs)));
    auto form = makeForm();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    bool boxUp = false;
    // A key pressed while the thunder rolls: F1 would open the help file.
    sound::setWhilePlaying([&](int) {
        boxUp = shownAboutBox() != nullptr;
        // No widget has the focus when the window system has not made the form active; the form
        // then gets the key itself.
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : form.get();
        // Posted and not sent: sendEvent() would run the handler at once, while a posted key waits
        // in the queue until events are processed. The queue owns the event and deletes it, hence
        // the plain new.
        QCoreApplication::postEvent(target, new QKeyEvent(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier));
    });

    form->about->trigger();

    QVERIFY(boxUp);
    // Must come before processEvents(), which delivers the waiting key. The check after it then
    // shows that the key was held back and not lost, and handled only once.
    QVERIFY2(outside::recorded().isEmpty(), "a key was handled while the sound played");
    QCoreApplication::processEvents();
    QCOMPARE(openedFiles(), QStringList{QStringLiteral("open:") + program.file(QStringLiteral("Pruneva.html"))});
}

// These tests create widgets, so they need the QApplication that this macro sets up.
QTEST_MAIN(TestMenus)
#include "tst_menus.moc"
