// The member viewer: a double-click on a text member of List1 extracts it into temp and
// shows it in the text editor (CR LF text) or in the viewer window Form2.
#include "shell/form1.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QSaveFile>
#include <QStorageInfo>
#include <QStringDecoder>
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
// The editor's copy is converted this much at a time, so its size never meets the memory.
constexpr qint64 kConvertBlock = 1024 * 1024;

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

// How many bytes at the end of block begin a UTF-8 sequence that the next block ends.
qsizetype unfinishedSequence(const QByteArray& block)
{
    for (qsizetype back = 1; back <= std::min<qsizetype>(3, block.size()); ++back) {
        const auto byte = static_cast<unsigned char>(block.at(block.size() - back));
        if ((byte & 0xC0) == 0x80) continue; // a continuation byte: look further back
        const qsizetype length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        return length > back ? back : 0;
    }
    return 0;
}

// Whether the whole file is UTF-8, read a block at a time.
bool isUtf8File(QFile& file)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QByteArray carried;
    for (;;) {
        QByteArray block = carried + file.read(kConvertBlock);
        const bool last = file.atEnd() || block.size() == carried.size();
        const qsizetype open = last ? 0 : unfinishedSequence(block);
        carried = block.right(open);
        block.chop(open);
        // Decoded only for the decoder to find what is not UTF-8.
        const QString decoded = utf8.decode(block);
        if (utf8.hasError()) return false;
        if (last) return true;
    }
}

// The desktop's editors read UTF-8 only: a copy that is DOS text becomes UTF-8 in place,
// a block at a time (code page 437 has one byte per character). A copy that cannot be
// converted (no room for the longer text) is handed over as it is.
void convertForEditor(const QString& copy)
{
    QFile file(copy);
    if (!file.open(QIODevice::ReadOnly) || isUtf8File(file) || !file.seek(0)) return;
    QSaveFile converted(copy);
    if (!converted.open(QIODevice::WriteOnly)) return;
    for (;;) {
        const QByteArray block = file.read(kConvertBlock);
        if (block.isEmpty()) break;
        const QByteArray text = cp437::decode(block).toUtf8();
        if (converted.write(text) != text.size()) return;
    }
    converted.commit();
}

// A member for the editor may be of any size: it is refused only when temp's volume has
// no room for it.
bool roomFor(const QString& folder, qint64 size)
{
    const QStorageInfo volume(folder);
    return !volume.isValid() || volume.bytesAvailable() < 0 || volume.bytesAvailable() >= size;
}

QString noRoomText(const QString& member, qint64 size, const QString& folder)
{
    return QStringLiteral("%1 cannot be taken out into %3: it holds %2 bytes, and that disk has %4 bytes free.")
        .arg(files::shown(member))
        .arg(size)
        .arg(files::shown(folder))
        .arg(std::max<qint64>(0, QStorageInfo(folder).bytesAvailable()));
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

    // Text members are art and notes of a few kilobytes; one of many megabytes would hold
    // Form2 for long and take gigabytes to lay out, so Form2 takes none over the limit. The
    // editor takes any size: a member declared larger is taken out whole (its first line
    // end says where it goes), and no copy ever passes the size its member declares.
    const QString member = state::selectedMembers.at(kMemberSlot);
    const qint64 size = memberSize(state::curZip, member);
    const bool forEditorOnly = size > kLargestViewed;
    if (forEditorOnly && !roomFor(temp, size)) {
        outside::messageBox(this, noRoomText(member, size, temp), texts::kPrunevaError, outside::Icon::Exclamation);
        return;
    }

    setPointerBusy(true);
    state::viewMember = member;

    XceedZip1->pathOption = false;
    XceedZip1->fileSpec = state::viewMember;
    XceedZip1->extractFolder = temp;
    XceedZip1->archivePath = state::curZip;
    const short code = XceedZip1->Extract(0, forEditorOnly ? size : kLargestViewed);
    if (code == zipcode::kTooLarge || (forEditorOnly && code == zipcode::kWriteFailed)) {
        setPointerBusy(false);
        SSPanel2->setFloodPercent(0);
        outside::messageBox(this,
                            code == zipcode::kTooLarge ? tooLargeText(member, std::max<qint64>(size, kLargestViewed + 1))
                                                       : noRoomText(member, size, temp),
                            texts::kPrunevaError, outside::Icon::Exclamation);
        return;
    }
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

    // Form2 reads its copy whole: a copy over the limit, for the editor had it begun with
    // a carriage return, is refused here, and one taken out for nothing does not stay.
    const qint64 copySize = QFileInfo(copy).size();
    if (copySize > kLargestViewed) {
        if (code == zipcode::kSuccess) QFile::remove(copy);
        outside::messageBox(this, tooLargeText(state::viewMember, copySize), texts::kPrunevaError,
                            outside::Icon::Exclamation);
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
