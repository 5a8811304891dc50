// The member viewer: a double-click on a text member of List1 extracts it into temp and
// shows it in the text editor (CR LF text) or in the viewer window Form2.
#include "shell/form1.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QSaveFile>
#include <algorithm>

#include "browser/filelist.h"
#include "browser/form2.h"
#include "browser/memberlist.h"
#include "components/cp437.h"
#include "components/diskinfo.h"
#include "components/files.h"
#include "components/resultcodes.h"
#include "components/widgets/sspanel.h"
#include "components/xceedzip.h"
#include "shell/outside.h"
#include "state/shared.h"
#include "state/texts.h"

namespace {

constexpr int kMemberSlot = 1;
constexpr int kDamagedDisplayStyle = 7;
// The scan for the first line end reads this much at a time and yields between blocks.
constexpr qint64 kScanBlock = 64 * 1024;

bool isTextMember(const QString& name)
{
    return name.endsWith(QLatin1String(".nfo")) || name.endsWith(QLatin1String(".diz"))
        || name.endsWith(QLatin1String(".txt")) || name.endsWith(QLatin1String(".me"));
}

// True when a carriage return is the copy's first line end; false when a line feed is, or
// when there is none. A missing copy reads as empty (and is not created).
bool carriageReturnFirst(const QString& copy, Form1& form)
{
    QFile file(copy);
    if (!file.open(QIODevice::ReadOnly)) return false;
    for (;;) {
        const QByteArray block = file.read(kScanBlock);
        if (block.isEmpty()) return false;
        const auto end = std::find_if(block.cbegin(), block.cend(), [](char c) { return c == '\r' || c == '\n'; });
        if (end != block.cend()) return *end == '\r';
        form.yield();
    }
}

// The copy as the viewer shows it: a line feed breaks the line, a carriage return is dropped.
QString viewerText(const QString& copy)
{
    QFile file(copy);
    if (!file.open(QIODevice::ReadOnly)) return {};
    QByteArray bytes = file.readAll();
    bytes.removeIf([](char c) { return c == '\r'; });
    return cp437::decode(bytes);
}

// The desktop's editors read UTF-8 only: a copy that is DOS text becomes UTF-8 in place.
void convertForEditor(const QString& copy)
{
    QFile file(copy);
    if (!file.open(QIODevice::ReadOnly)) return;
    const QByteArray bytes = file.readAll();
    file.close();
    const QByteArray text = cp437::toUtf8(bytes);
    if (text == bytes) return;
    QSaveFile converted(copy);
    if (converted.open(QIODevice::WriteOnly) && converted.write(text) == text.size()) converted.commit();
}

// The size of the member called name (letter case aside; the largest of several) in the
// archive, read from its directory by a component of its own, so that List1 stays as it
// is; -1 when the archive cannot be listed or holds no such member.
qint64 memberSize(const QString& archive, const QString& name)
{
    XceedZip probe;
    qint64 size = -1;
    QObject::connect(&probe, &XceedZip::Listing, &probe,
                     [&size, &name](const QString& FileName, qint64 Size, qint64, qint64, int, const QDateTime&, quint32,
                                    short, short, short, bool, short, const QString&) {
                         if (FileName.compare(name, Qt::CaseInsensitive) == 0) size = std::max(size, Size);
                     });
    probe.archivePath = archive;
    if (probe.List() != zipcode::kSuccess) return -1;
    return size;
}

QString tooLargeText(const QString& member, qint64 size)
{
    return QStringLiteral("%1 is too large to view: %2 bytes; the viewer shows text members of up to %3 bytes (4 MiB).")
        .arg(files::shown(member))
        .arg(size)
        .arg(Form1::kLargestViewed);
}

Form2* loadForm2(Form1& form)
{
    if (!form.form2) {
        auto* window = new Form2;
        form.form2 = window;
        // Form2 has no owner, yet it does not outlive the main window.
        QObject::connect(&form, &QObject::destroyed, window, [window] { delete window; });
    }
    return form.form2;
}

void viewDamagedArchive(Form1& form)
{
    // curZip stays the archive's real path, shown as it is and read again by the next view:
    // lower-cased it would name another file or none on this file system.
    const QString archive = state::curZip;
    form.setPointerBusy(false);
    form.SSPanel2->setFloodPercent(0);
    form.SSPanel1->setDisplayStyle(kDamagedDisplayStyle);
    form.SSPanel1->setCaption(state::viewMember);
    form.meetDamagedArchive(archive, {texts::kPrunelError, true});
    form.setPointerBusy(false);
}

} // namespace

void Form1::List1_DblClick()
{
    // The scan of an earlier view still yields and holds its copy open: this one is refused.
    if (m_viewScanRunning) return;

    const QString temp = files::tempFolder();
    if (!QFileInfo::exists(temp)) QDir().mkdir(temp);

    const int first = List1->firstSelected();
    if (first >= 0) state::selectedMembers.set(kMemberSlot, List1->entry(first));
    state::selectedMembers.set(kMemberSlot, state::selectedMembers.at(kMemberSlot).toLower());
    if (!isTextMember(state::selectedMembers.at(kMemberSlot))) return;

    const qint64 size = memberSize(state::curZip, state::selectedMembers.at(kMemberSlot));
    // Text members are art and notes of a few kilobytes; one of many megabytes would hold the
    // window for long and take gigabytes to lay out.
    if (size > kLargestViewed) {
        outside::messageBox(this, tooLargeText(state::selectedMembers.at(kMemberSlot), size), texts::kPrunevaError,
                            outside::Icon::Exclamation);
        return;
    }

    setPointerBusy(true);
    state::viewMember = state::selectedMembers.at(kMemberSlot);

    XceedZip1->pathOption = false;
    XceedZip1->fileSpec = state::viewMember;
    XceedZip1->extractFolder = temp;
    XceedZip1->archivePath = state::curZip;
    const short code = XceedZip1->Extract(0);
    if (code != zipcode::kSuccess) {
        loadForm2(*this)->Text1->clear();
        if (zipcode::isDamaged(code)) {
            viewDamagedArchive(*this);
            return;
        }
        // Any other failure goes on: a copy left from before is shown, a missing one as empty.
    }

    setPointerBusy(false);
    SSPanel2->setFloodPercent(0);

    // The zip component writes a member under its bare name, so that is where its copy lies;
    // a folder part or "../" in the member's name can never lead outside temp.
    const QString copy = temp + QLatin1Char('/') + files::bareName(state::viewMember);
    m_viewScanRunning = true;
    const bool toEditor = carriageReturnFirst(copy, *this);
    m_viewScanRunning = false;

    if (toEditor) {
        convertForEditor(copy);
        outside::openFile(copy);
        // Form2 is loaded here as well, though not shown: it takes this member's name as its
        // caption for as long as it stays loaded.
        loadForm2(*this)->setPointerBusy(false);
        return;
    }

    Form2* viewer = loadForm2(*this);
    viewer->show();
    viewer->raise();
    viewer->activateWindow();
    viewer->holdDoubleClickUntilPointerMoves();
    viewer->setPointerBusy(true);
    viewer->Text1->setPlainText(viewerText(copy));
    viewer->setPointerBusy(false);
}
