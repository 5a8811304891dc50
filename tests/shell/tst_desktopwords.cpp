// What the window says and shows on a real X desktop (a private Xvfb with openbox), used
// by real keys, clicks and pixels: keyboard focus at every Tab stop, F1 without a program
// to open the help, the log of a window run that left archives undone, and a member whose
// directory lies about its size.
#include <QtTest>

#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QScopeGuard>

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "browser/dirlist.h"
#include "browser/filelist.h"
#include "browser/form2.h"
#include "browser/memberlist.h"
#include "components/widgets/sspanel.h"
#include "shell/form1.h"
#include "shell/outside.h"
#include "state/shared.h"
#include "testsupport.h"

using namespace testsupport;

namespace {
constexpr int kDeadlineMs = 20000;

QString g_noDesktop;
QString g_xdotool;

QString startDesktop(PrivateDisplay& desktop)
{
    for (const char* tool : {"Xvfb", "openbox", "xdotool", "xprop"})
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            return str("needs Xvfb, openbox, xdotool and xprop (Debian packages xvfb, openbox, xdotool, x11-utils)");
    const QString why = desktop.start(true);
    if (!why.isEmpty()) return why;
    g_xdotool = QStandardPaths::findExecutable(str("xdotool"));
    qputenv("DISPLAY", desktop.display().toLatin1());
    qputenv("QT_QPA_PLATFORM", "xcb");
    return {};
}

bool xdotool(const QStringList& arguments) { return QProcess::execute(g_xdotool, arguments) == 0; }

bool pointAt(const QWidget* widget, const QRect& rect)
{
    const QPoint at = widget->mapToGlobal(rect.center());
    if (QCursor::pos() == at) return true;
    return xdotool({str("mousemove"), str("--sync"), QString::number(at.x()), QString::number(at.y())});
}

bool doubleClick() { return xdotool({str("click"), str("--repeat"), str("2"), str("--delay"), str("60"), str("1")}); }

int rowOf(const MemberList& list, const QString& entry)
{
    for (int row = 0; row < list.listCount(); ++row)
        if (list.entry(row) == entry) return row;
    return -1;
}

// The screen as the X server shows it, from its own pixels.
QImage onScreen(const QWidget* window)
{
    return window->screen()->grabWindow(0).toImage();
}

// The picture once it has stopped changing for a while (a repaint may still be on its way).
QImage settled(const QWidget* window)
{
    QImage last = onScreen(window);
    for (int round = 0; round < 50; ++round) {
        QTest::qWait(100);
        const QImage now = onScreen(window);
        if (now == last) return now;
        last = now;
    }
    return last;
}

QString label(const QWidget* widget)
{
    if (!widget) return str("nothing");
    return widget->objectName().isEmpty() ? QString::fromLatin1(widget->metaObject()->className()) : widget->objectName();
}

// The peak of this process's resident memory, in bytes (VmHWM of /proc/self/status).
qint64 peakMemory()
{
    QFile status(str("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    return -1;
}

qint64 folderBytes(const QString& folder)
{
    qint64 total = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) total += it.nextFileInfo().size();
    return total;
}

void putLe(QByteArray& out, quint64 value, int bytes)
{
    for (int i = 0; i < bytes; ++i) out.append(char((value >> (8 * i)) & 0xFF));
}

// An archive of one deflated member, name, whose data is pattern repeated until it fills
// real bytes, while its headers declare declared bytes (with the CRC of the real data).
// Compressed piece by piece, so that neither the test nor its memory holds the real data.
bool makeLyingArchive(const QString& path, const QByteArray& name, const QByteArray& pattern, qint64 real, quint32 declared)
{
    z_stream z{};
    if (deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    QByteArray piece;
    while (piece.size() < 1024 * 1024) piece.append(pattern);
    piece.truncate(1024 * 1024 / pattern.size() * pattern.size());
    QByteArray packed;
    uLong crc = crc32(0, nullptr, 0);
    QByteArray out(256 * 1024, Qt::Uninitialized);
    for (qint64 left = real;;) {
        const qint64 take = std::min<qint64>(left, piece.size());
        z.next_in = reinterpret_cast<Bytef*>(piece.data());
        z.avail_in = uInt(take);
        crc = crc32(crc, reinterpret_cast<const Bytef*>(piece.constData()), uInt(take));
        left -= take;
        const int flush = left > 0 ? Z_NO_FLUSH : Z_FINISH;
        do {
            z.next_out = reinterpret_cast<Bytef*>(out.data());
            z.avail_out = uInt(out.size());
            if (deflate(&z, flush) == Z_STREAM_ERROR) return false;
            packed.append(out.constData(), out.size() - qsizetype(z.avail_out));
        } while (z.avail_out == 0);
        if (flush == Z_FINISH) break;
    }
    deflateEnd(&z);

    QByteArray zip;
    putLe(zip, 0x04034b50, 4);
    putLe(zip, 20, 2);
    putLe(zip, 0, 2);
    putLe(zip, 8, 2);
    putLe(zip, 0x6000, 2);
    putLe(zip, 0x5A21, 2);
    putLe(zip, crc, 4);
    putLe(zip, quint64(packed.size()), 4);
    putLe(zip, declared, 4);
    putLe(zip, quint64(name.size()), 2);
    putLe(zip, 0, 2);
    zip.append(name).append(packed);
    const qint64 central = zip.size();
    putLe(zip, 0x02014b50, 4);
    putLe(zip, 0x031E, 2);
    putLe(zip, 20, 2);
    putLe(zip, 0, 2);
    putLe(zip, 8, 2);
    putLe(zip, 0x6000, 2);
    putLe(zip, 0x5A21, 2);
    putLe(zip, crc, 4);
    putLe(zip, quint64(packed.size()), 4);
    putLe(zip, declared, 4);
    putLe(zip, quint64(name.size()), 2);
    putLe(zip, 0, 2 * 4);
    putLe(zip, quint64(0100644u) << 16, 4);
    putLe(zip, 0, 4);
    zip.append(name);
    const qint64 centralSize = zip.size() - central;
    putLe(zip, 0x06054b50, 4);
    putLe(zip, 0, 4);
    putLe(zip, 1, 2);
    putLe(zip, 1, 2);
    putLe(zip, quint64(centralSize), 4);
    putLe(zip, quint64(central), 4);
    putLe(zip, 0, 2);
    return writeBytes(path, zip);
}
} // namespace

class TestDesktopWords : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void everyTabStopShowsTheFocus_data();
    void everyTabStopShowsTheFocus();
    void helpWithoutOpenerSaysSoOnce_data();
    void helpWithoutOpenerSaysSoOnce();
    void windowRunLogsWhatItLeftUndone();
    void memberLongerThanDeclaredIsDamaged_data();
    void memberLongerThanDeclaredIsDamaged();

private:
    // Empty once the window is shown and active; otherwise why not.
    QString showWindowOn(const QString& folder);
    std::unique_ptr<ProgramFolder> m_program;
    std::unique_ptr<QTemporaryDir> m_tree;
    std::unique_ptr<Form1> m_form;
    QString m_root;
};

void TestDesktopWords::init()
{
    if (!g_noDesktop.isEmpty()) PRUNEVA_END_WITHOUT_DESKTOP(g_noDesktop);
    m_program = std::make_unique<ProgramFolder>();
    m_tree = std::make_unique<QTemporaryDir>();
    m_root = QDir(m_tree->path()).canonicalPath();
}

void TestDesktopWords::cleanup()
{
    m_form.reset();
    m_program.reset();
    m_tree.reset();
}

QString TestDesktopWords::showWindowOn(const QString& folder)
{
    m_form = makeForm();
    m_form->Dir1->setPath(folder);
    m_form->show();
    if (!QTest::qWaitForWindowExposed(m_form.get(), kDeadlineMs)) return str("the window was not exposed");
    // The window manager may still be placing the window when the first activation comes.
    const bool active = QTest::qWaitFor(
        [this] {
            if (!m_form->isActiveWindow()) m_form->activateWindow();
            return m_form->isActiveWindow();
        },
        kDeadlineMs);
    if (!active) return str("the window did not become active");
    return {};
}

void TestDesktopWords::everyTabStopShowsTheFocus_data()
{
    QTest::addColumn<bool>("archives");
    QTest::newRow("a folder of archives") << true;
    QTest::newRow("a folder without archives") << false;
}

void TestDesktopWords::everyTabStopShowsTheFocus()
{
    QFETCH(bool, archives);
    for (const char* sub : {"Alpha", "Beta"}) QVERIFY(QDir(m_root).mkdir(QLatin1String(sub)));
    if (archives) {
        QVERIFY(makeZip(m_root + str("/first.zip"), {{str("group.nfo"), b("art\n")}, {str("readme.txt"), b("text\n")}}));
        QVERIFY(makeZip(m_root + str("/second.zip"), {{str("file_id.diz"), b("about\n")}}));
    }
    QCOMPARE(showWindowOn(m_root), QString());
    if (archives) QTRY_VERIFY_WITH_TIMEOUT(m_form->List1->listCount() > 0, kDeadlineMs);

    // Round the Tab stops once, from wherever the focus is, by real keys; each one must
    // change what the screen shows.
    QWidget* start = QApplication::focusWidget();
    QVERIFY(start);
    QImage before = settled(m_form.get());
    QVERIFY2(settled(m_form.get()) == before, "the idle window keeps changing by itself");
    QStringList unseen;
    QStringList stops;
    QWidget* previous = start;
    for (int step = 0; step < 16; ++step) {
        QVERIFY(xdotool({str("key"), str("Tab")}));
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::focusWidget() != previous, kDeadlineMs);
        QWidget* now = QApplication::focusWidget();
        const QImage after = settled(m_form.get());
        stops << label(now);
        // The change must be the control's own: the one the focus left changes as well.
        const QRect own(now->mapToGlobal(QPoint(0, 0)), now->size());
        if (after.copy(own) == before.copy(own)) unseen << label(now);
        before = after;
        previous = now;
        if (now == start) break;
    }
    QCOMPARE(previous, start);
    QVERIFY2(unseen.isEmpty(), qPrintable(str("no change in the picture at: ") + unseen.join(str(", "))
                                          + str(" (stops: ") + stops.join(str(", ")) + str(")")));
}

void TestDesktopWords::helpWithoutOpenerSaysSoOnce_data()
{
    QTest::addColumn<bool>("viaMenu");
    QTest::newRow("F1") << false;
    QTest::newRow("Help > Contents") << true;
}

void TestDesktopWords::helpWithoutOpenerSaysSoOnce()
{
    QFETCH(bool, viaMenu);
    QVERIFY(makeZip(m_root + str("/first.zip"), {{str("readme.txt"), b("text\n")}}));
    QTemporaryDir bin;
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(bin.path()));
    const auto restore = qScopeGuard([&] { qputenv("PATH", path); });
    outside::setRecording(false);
    QCOMPARE(showWindowOn(m_root), QString());

    // Each box that shows is counted (and marked, as the next may be made at the same place
    // in memory) and answered with Return once it has the keyboard, as a person would;
    // again if a Return went astray.
    int boxes = 0;
    QString text;
    QTimer answer;
    QElapsedTimer sinceReturn;
    connect(&answer, &QTimer::timeout, this, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) return;
        if (!box->property("counted").toBool()) {
            box->setProperty("counted", true);
            ++boxes;
            text = box->text();
            sinceReturn.invalidate();
        }
        if (!box->isActiveWindow() || (sinceReturn.isValid() && sinceReturn.elapsed() < 1000)) return;
        sinceReturn.start();
        xdotool({str("key"), str("Return")});
    });
    answer.start(50);
    if (viaMenu) {
        QVERIFY(xdotool({str("key"), str("alt+h")}));
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::activePopupWidget() && QApplication::activePopupWidget()->isVisible(),
                                 kDeadlineMs);
        QVERIFY(xdotool({str("key"), str("c")}));
    } else {
        QVERIFY(xdotool({str("key"), str("F1")}));
    }
    QTRY_VERIFY_WITH_TIMEOUT(boxes > 0, kDeadlineMs);
    QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activeModalWidget(), kDeadlineMs);
    // A second box would follow the first at once; the window is given time to show one.
    QTest::qWait(1500);
    QVERIFY2(text.contains(str("Pruneva.html")) && text.contains(str("xdg-open")), qPrintable(text));
    QCOMPARE(boxes, 1);
}

void TestDesktopWords::windowRunLogsWhatItLeftUndone()
{
    // An archive that needs cleaning under two names (a rewrite would split them), and
    // one that is cleaned.
    QVERIFY(QDir(m_root).mkdir(str("Sub")));
    const QString linked = m_root + str("/Sub/linked.zip");
    const QString other = m_root + str("/Sub/other name.zip");
    const QString plain = m_root + str("/plain.zip");
    QVERIFY(makeZip(linked, {{str("group.nfo"), b("art\n")}, {str("keep.txt"), b("keep\n")}}));
    QVERIFY(::link(QFile::encodeName(linked).constData(), QFile::encodeName(other).constData()) == 0);
    QVERIFY(makeZip(plain, {{str("group.nfo"), b("art\n")}, {str("keep.txt"), b("keep\n")}}));
    QVERIFY(writeBytes(m_program->file(str("purge.txt")), b("*.nfo\r\n")));

    QCOMPARE(showWindowOn(m_root), QString());
    QPushButton& clean = *m_form->Command2;
    QVERIFY(pointAt(&clean, clean.rect()));
    QVERIFY(xdotool({str("click"), str("1")}));
    QTRY_COMPARE_WITH_TIMEOUT(m_form->SSPanel2->caption(), str("2 zip(s) not cleaned"), kDeadlineMs);
    QTRY_VERIFY_WITH_TIMEOUT(!state::isCleaning && clean.text() == str("&Clean all"), kDeadlineMs);

    QCOMPARE(zipNames(plain), QStringList{str("keep.txt")});
    QCOMPARE(m_form->SSPanel2->caption(), str("2 zip(s) not cleaned"));
    // Each archive left undone is named in the log with its reason, and the log is opened.
    const QString log = m_program->file(str("Errors.txt"));
    QStringList lines = QString::fromUtf8(readBytes(log)).split(str("\r\n"), Qt::SkipEmptyParts);
    lines.sort();
    QCOMPARE(lines, (QStringList{str("Not cleaned (hard links) ") + linked, str("Not cleaned (hard links) ") + other}));
    QStringList opened;
    for (const outside::Call& call : outside::recorded())
        if (call.kind == str("open")) opened << call.text;
    QCOMPARE(opened, QStringList{log});
}

void TestDesktopWords::memberLongerThanDeclaredIsDamaged_data()
{
    QTest::addColumn<QByteArray>("pattern");
    QTest::addColumn<qint64>("real");
    QTest::addColumn<quint32>("declared");
    // readme.txt of 256 MiB declared as 100 bytes: for Form2 by its size.
    QTest::newRow("for the viewer") << QByteArray(1, '\0') << qint64(256) * 1024 * 1024 << quint32(100);
    // CR LF text declared over the viewer's limit, which only the editor takes.
    QTest::newRow("for the editor") << b("dos text line\r\n") << qint64(96) * 1024 * 1024 << quint32(5 * 1000 * 1000);
}

void TestDesktopWords::memberLongerThanDeclaredIsDamaged()
{
    QFETCH(QByteArray, pattern);
    QFETCH(qint64, real);
    QFETCH(quint32, declared);
    const QString archive = m_root + str("/lying.zip");
    QVERIFY(makeLyingArchive(archive, b("readme.txt"), pattern, real, declared));
    QVERIFY(QFileInfo(archive).size() < 1024 * 1024);
    QCOMPARE(showWindowOn(m_root), QString());
    MemberList& list = *m_form->List1;
    QTRY_VERIFY_WITH_TIMEOUT(rowOf(list, str("readme.txt")) >= 0, kDeadlineMs);

    const qint64 peakBefore = peakMemory();
    QVERIFY(peakBefore > 0);
    QVERIFY(pointAt(list.viewport(), list.visualRect(list.model()->index(rowOf(list, str("readme.txt")), 0))));
    QVERIFY(doubleClick());
    QTRY_VERIFY_WITH_TIMEOUT(!outside::recorded().isEmpty(), 120000);
    QTRY_VERIFY_WITH_TIMEOUT(!m_form->isPointerBusy(), 120000);

    // Called damaged as a failed listing would be: the box, the ".bad" name.
    const outside::Call box = outside::recorded().first();
    QCOMPARE(box.kind, str("message"));
    QCOMPARE(box.text, str("CRC error in - ") + archive);
    QCOMPARE(outside::recorded().size(), 1);
    QVERIFY(QFileInfo::exists(archive + str(".bad")));
    QVERIFY(!m_form->form2 || !m_form->form2->isVisible());
    // No more taken out than the member declares, and nothing kept of it.
    const qint64 tempBytes = folderBytes(m_program->file(str("temp")));
    const qint64 peakGrowth = peakMemory() - peakBefore;
    qInfo("temp holds %lld bytes; the peak of memory grew by %lld bytes", tempBytes, peakGrowth);
    QCOMPARE(tempBytes, qint64(0));
    QVERIFY2(peakGrowth < 48 * 1024 * 1024, qPrintable(QString::number(peakGrowth)));
}

int main(int argc, char* argv[])
{
    PrivateDisplay desktop;
    g_noDesktop = startDesktop(desktop);
    if (!g_noDesktop.isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    TestDesktopWords test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_desktopwords.moc"
