// The private X desktop the window tests run on: a server that keeps its clients' state
// when one of them leaves, and a window manager that ends before it manages windows
// reported at once, with its status and words.
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "testsupport.h"

using namespace testsupport;

namespace {
// xprop with these arguments on the display, to its end: whether it succeeded, and its output.
bool xprop(const PrivateDisplay& x, const QStringList& arguments, QByteArray* output = nullptr)
{
    QProcess p;
    p.setProcessEnvironment(x.environment());
    p.start(str("xprop"), arguments);
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) return false;
    if (output) *output = p.readAllStandardOutput();
    return true;
}
} // namespace

class TestPrivateDisplay : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void serverKeepsWhatItsLastClientLeft();
    void windowManagerThatEndsIsToldAtOnce();
};

void TestPrivateDisplay::initTestCase()
{
    for (const char* tool : {"Xvfb", "xprop"})
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            PRUNEVA_END_WITHOUT_DESKTOP(str("needs Xvfb and xprop (Debian packages xvfb, x11-utils)"));
}

// A server that started afresh whenever its last client left would cut off a client still
// connecting at that moment; it would also forget what that client left on the root window.
void TestPrivateDisplay::serverKeepsWhatItsLastClientLeft()
{
    PrivateDisplay x;
    const QString why = x.start(false);
    QVERIFY2(why.isEmpty(), qPrintable(why));
    QVERIFY(xprop(x, {str("-root"), str("-f"), str("PRUNEVA_MARK"), str("8s"), str("-set"), str("PRUNEVA_MARK"), str("kept")}));
    QByteArray read;
    QVERIFY(xprop(x, {str("-root"), str("PRUNEVA_MARK")}, &read));
    QVERIFY2(read.contains("\"kept\""), read.constData());
}

// A stand-in for openbox that cannot run: start says so with its status and words, rather
// than that openbox "did not take the display".
void TestPrivateDisplay::windowManagerThatEndsIsToldAtOnce()
{
    QTemporaryDir bin;
    QVERIFY(bin.isValid());
    const QString standIn = bin.filePath(str("openbox"));
    QVERIFY(writeBytes(standIn, "#!/bin/sh\necho 'stand-in: no screen for me' >&2\nexit 3\n"));
    QVERIFY(QFile::setPermissions(standIn, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(bin.path()) + ':' + path);
    const auto restore = qScopeGuard([&path] { qputenv("PATH", path); });
    PrivateDisplay x;
    const QString why = x.start(true);
    QVERIFY2(why.contains(str("exited with status 3")) && why.contains(str("stand-in: no screen for me")), qPrintable(why));
}

QTEST_GUILESS_MAIN(TestPrivateDisplay)

#include "tst_privatedisplay.moc"
