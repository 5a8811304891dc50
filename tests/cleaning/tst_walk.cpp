// The walk of a cleaning run through a folder tree: depth-first, each folder before its
// sub-folders, in the file system's order; dot-folders and links to folders left alone.
#include <QtTest>

#include <QDir>
#include <QFile>

#include <dirent.h>
#include <unistd.h>

#include "browser/dirlist.h"
#include "browser/filelist.h"
#include "shell/form1.h"
#include "state/shared.h"
#include "testsupport.h"

using namespace testsupport;

namespace {
// Contents for files that the walk is expected to pass by.
const QByteArray kNotAZip = "This is no zip archive at all, only some text.\r\n";

// The names in the folder as the directory listing gives them.
QStringList listingOrder(const QString& folder)
{
    // The names stay in the order readdir gives, unsorted, because that is the order the walk is
    // compared with.
    QStringList names;
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir) return names;
    // Leaving out names with a leading dot drops "." and ".." together with the hidden ones.
    while (const dirent* e = ::readdir(dir))
        if (e->d_name[0] != '.') names << QFile::decodeName(e->d_name);
    ::closedir(dir);
    return names;
}

// An archive holding "file_id.diz" twice: its pass writes a "Double zip" line, so the
// log shows the order in which the folders were cleaned.
bool makeDoubleZip(const QString& path)
{
    // The two descriptions first get different names of the same length, 11 characters each, and
    // are renamed in the bytes afterwards.
    if (!makeZip(path, {{QStringLiteral("file_id.di1"), "1"}, {QStringLiteral("x.nfo"), "n"}, {QStringLiteral("file_id.di2"), "2"}}))
        return false;
    QByteArray bytes = readBytes(path);
    // replace() changes each occurrence, so the local header and the central directory go on
    // agreeing. As the length is the same, the sizes and offsets in the archive stay right, and
    // the checksums cover the contents, not the names.
    bytes.replace("file_id.di1", "file_id.diz");
    bytes.replace("file_id.di2", "file_id.diz");
    return writeBytes(path, bytes);
}

struct Setup {
    ProgramFolder program;
    QTemporaryDir tree;
    std::unique_ptr<Form1> form;
    QString root;
    QStringList captions;

    Setup()
    {
        writeBytes(program.file(QStringLiteral("purge.txt")), "*.nfo\r\n");
        form = makeForm();
        // Each step of the run shows a frame: the tests act at a given folder's or archive's title.
        form->setFrameAtEveryYield(true);
        root = tree.path() + QStringLiteral("/Start");
        QDir().mkpath(root);
        form->Dir1->setPath(root);
        QObject::connect(form.get(), &QWidget::windowTitleChanged, [this](const QString& t) { captions << t; });
    }
    QString mk(const QString& rel) const
    {
        QDir().mkpath(root + QLatin1Char('/') + rel);
        return root + QLatin1Char('/') + rel;
    }
    // The folder captions of the walk, in order.
    QStringList folderCaptions() const
    {
        QStringList out;
        for (const QString& c : captions)
            if (c.endsWith(QLatin1Char('/'))) out << c;
        return out;
    }
    QStringList logLines() const
    {
        const QString log = QString::fromUtf8(readBytes(program.file(QStringLiteral("Errors.txt"))));
        return log.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    }
};
} // namespace

// Each test makes its own Setup, starts the walk with Command2_Click() and then looks at the
// captions, the log, the counter and the files. The checks follow the call directly, so the walk
// has to be over when it returns.
class TestWalk : public QObject {
    Q_OBJECT
private slots:
    void depthFirstInListingOrder();
    void dotFolderSkipped();
    void linkToFolderNotFollowed();
    void emptyFolderShownAndPassed();
    void onlyArchivesAreTaken();
    void vanishedFolderIsPassedOver();
};

void TestWalk::depthFirstInListingOrder()
{
    Setup s;
    QVERIFY(makeDoubleZip(s.root + QStringLiteral("/x.zip")));
    QVERIFY(makeDoubleZip(s.mk(QStringLiteral("a")) + QStringLiteral("/x.zip")));
    QVERIFY(makeDoubleZip(s.mk(QStringLiteral("a/b")) + QStringLiteral("/x.zip")));
    QVERIFY(makeDoubleZip(s.mk(QStringLiteral("a/b/c")) + QStringLiteral("/x.zip")));
    QVERIFY(makeDoubleZip(s.mk(QStringLiteral("d")) + QStringLiteral("/x.zip")));

    // Whichever of a and d the file system gives first is walked first, with its whole tree.
    QStringList expected{s.root + QLatin1Char('/')};
    for (const QString& top : listingOrder(s.root)) {
        if (top == QLatin1String("a"))
            expected << s.root + QStringLiteral("/a/") << s.root + QStringLiteral("/a/b/") << s.root + QStringLiteral("/a/b/c/");
        else if (top == QLatin1String("d"))
            expected << s.root + QStringLiteral("/d/");
    }
    QCOMPARE(expected.size(), 5);

    s.form->Command2_Click();

    QStringList captionsExpected, logExpected;
    for (const QString& f : expected) {
        captionsExpected << f;
        logExpected << QStringLiteral("Double zip ") + (f + QStringLiteral("x.zip"));
    }
    QCOMPARE(s.folderCaptions(), captionsExpected);
    QCOMPARE(s.logLines(), logExpected);
    QCOMPARE(state::zipsProcessed.value(), qint64(5));
    for (const QString& f : expected) {
        QCOMPARE(zipNames(f + QStringLiteral("x.zip")).count(QStringLiteral("file_id.diz")), 1);
        QVERIFY(!zipNames(f + QStringLiteral("x.zip")).contains(QStringLiteral("x.nfo")));
    }
    QCOMPARE(s.form->Dir1->path(), s.root);
}

void TestWalk::dotFolderSkipped()
{
    Setup s;
    const QString cache = s.mk(QStringLiteral(".cache"));
    // A second level shows that the skip covers everything below a dot-folder, not just its own
    // archives.
    const QString below = s.mk(QStringLiteral(".cache/below"));
    QVERIFY(makeZip(cache + QStringLiteral("/a.zip"), {{QStringLiteral("x.nfo"), "n"}}));
    QVERIFY(writeBytes(below + QStringLiteral("/b.zip"), kNotAZip));
    // The archive holds an entry that the purge list selects, so a visit would change its bytes.
    const QByteArray before = readBytes(cache + QStringLiteral("/a.zip"));
    s.form->Command2_Click();
    QCOMPARE(s.folderCaptions(), QStringList{(s.root + QLatin1Char('/'))});
    QCOMPARE(readBytes(cache + QStringLiteral("/a.zip")), before);
    QVERIFY(QFileInfo::exists(below + QStringLiteral("/b.zip")));
    QVERIFY(s.logLines().isEmpty());
}

void TestWalk::linkToFolderNotFollowed()
{
    Setup s;
    QTemporaryDir outside;
    QVERIFY(makeZip(outside.path() + QStringLiteral("/a.zip"), {{QStringLiteral("x.nfo"), "n"}}));
    const QByteArray before = readBytes(outside.path() + QStringLiteral("/a.zip"));
    // Points out of the tree to an archive with something to purge, so following the link would
    // show in that file's bytes.
    QVERIFY(QFile::link(outside.path(), s.root + QStringLiteral("/elsewhere")));
    // A link back up the tree would never end if it were followed.
    QVERIFY(QFile::link(s.root, s.mk(QStringLiteral("sub")) + QStringLiteral("/loop")));
    s.form->Command2_Click();
    // The links get no caption of their own either: neither "elsewhere" nor "sub/loop" is in the
    // list.
    QCOMPARE(s.folderCaptions(), QStringList({(s.root + QLatin1Char('/')), (s.root + QStringLiteral("/sub/"))}));
    QCOMPARE(readBytes(outside.path() + QStringLiteral("/a.zip")), before);
}

void TestWalk::emptyFolderShownAndPassed()
{
    Setup s;
    const QString empty = s.mk(QStringLiteral("Empty"));
    s.form->Command2_Click();
    QVERIFY(s.folderCaptions().contains((empty + QLatin1Char('/'))));
    QCOMPARE(state::zipsProcessed.value(), qint64(0));
    QCOMPARE(s.form->windowTitle(), QStringLiteral("Pruneva"));
}

void TestWalk::onlyArchivesAreTaken()
{
    Setup s;
    // A working file of the zip library next to an archive, and files of other kinds.
    QVERIFY(writeBytes(s.root + QStringLiteral("/keep.zip.AbC123"), kNotAZip));
    QVERIFY(writeBytes(s.root + QStringLiteral("/notes.txt"), kNotAZip));
    QVERIFY(writeBytes(s.root + QStringLiteral("/.hidden.zip"), kNotAZip));
    QVERIFY(makeZip(s.root + QStringLiteral("/UPPER.ZIP"), {{QStringLiteral("X.NFO"), "n"}, {QStringLiteral("y"), "y"}}));
    s.form->Command2_Click();
    QVERIFY(QFileInfo::exists(s.root + QStringLiteral("/keep.zip.AbC123")));
    QVERIFY(QFileInfo::exists(s.root + QStringLiteral("/.hidden.zip")));
    QVERIFY(s.logLines().isEmpty());
    QCOMPARE(zipNames(s.root + QStringLiteral("/UPPER.ZIP")), QStringList{QStringLiteral("y")});
    QCOMPARE(state::zipsProcessed.value(), qint64(1));
}

void TestWalk::vanishedFolderIsPassedOver()
{
    Setup s;
    const QString a = s.mk(QStringLiteral("a"));
    const QString d = s.mk(QStringLiteral("d"));
    QVERIFY(makeZip(a + QStringLiteral("/a.zip"), {{QStringLiteral("x.nfo"), "n"}}));
    QVERIFY(makeZip(d + QStringLiteral("/d.zip"), {{QStringLiteral("x.nfo"), "n"}}));
    // Whichever sub-folder comes first, the other one is gone before its turn.
    QString gone;
    QObject::connect(s.form.get(), &QWidget::windowTitleChanged, [&](const QString& t) {
        if (!gone.isEmpty() || !t.endsWith(QLatin1Char('/')) || t == (s.root + QLatin1Char('/'))) return;
        gone = t == (a + QLatin1Char('/')) ? d : a;
        QVERIFY(QDir(gone).removeRecursively());
    });
    s.form->Command2_Click();
    QVERIFY(!gone.isEmpty());
    QCOMPARE(s.folderCaptions().size(), 3);
    QCOMPARE(state::zipsProcessed.value(), qint64(1));
    QVERIFY(!s.form->errorLog().isOpen());
    QCOMPARE(s.form->windowTitle(), QStringLiteral("Pruneva"));
}

QTEST_MAIN(TestWalk)
#include "tst_walk.moc"
