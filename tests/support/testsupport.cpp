// Helpers shared by the tests.
#include "testsupport.h"

#include <QDir>
#include <QFile>

#include <cstdlib>
#include <cstring>

#include <zip.h>

#include "components/diskinfo.h"
#include "components/files.h"
#include "components/sound.h"
#include "shell/form1.h"
#include "shell/outside.h"
#include "state/shared.h"

namespace testsupport {

bool makeZip(const QString& path, const QList<Member>& members, const QString& comment)
{
    QFile::remove(path);
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) return false;
    for (const Member& m : members) {
        // libzip copies the data at close time, so it must outlive the source: let it free a copy.
        void* copy = std::malloc(size_t(std::max<qsizetype>(1, m.second.size())));
        std::memcpy(copy, m.second.constData(), size_t(m.second.size()));
        zip_source_t* source = zip_source_buffer(archive, copy, zip_uint64_t(m.second.size()), 1);
        if (!source || zip_file_add(archive, m.first.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8) < 0) {
            if (source) zip_source_free(source);
            zip_discard(archive);
            return false;
        }
    }
    if (!comment.isEmpty()) {
        const QByteArray c = comment.toUtf8();
        zip_set_archive_comment(archive, c.constData(), zip_uint16_t(c.size()));
    }
    if (members.isEmpty()) {
        zip_discard(archive);
        // libzip writes no file for an archive without members: the end record alone is one.
        QByteArray end("PK\x05\x06", 4);
        end.append(QByteArray(18, '\0'));
        return writeBytes(path, end);
    }
    return zip_close(archive) == 0;
}

QStringList zipNames(const QString& path)
{
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error);
    if (!archive) return {};
    QStringList names;
    const zip_int64_t n = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < n; ++i) names.append(QString::fromUtf8(zip_get_name(archive, zip_uint64_t(i), ZIP_FL_ENC_GUESS)));
    zip_discard(archive);
    return names;
}

QByteArray zipMember(const QString& path, const QString& name)
{
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error);
    if (!archive) return {};
    QByteArray data;
    const zip_int64_t n = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < n && data.isNull(); ++i) {
        if (QString::fromUtf8(zip_get_name(archive, zip_uint64_t(i), ZIP_FL_ENC_GUESS)) != name) continue;
        zip_file_t* f = zip_fopen_index(archive, zip_uint64_t(i), 0);
        if (!f) break;
        data = QByteArray("");
        char buf[8192];
        zip_int64_t got;
        while ((got = zip_fread(f, buf, sizeof buf)) > 0) data.append(buf, qsizetype(got));
        zip_fclose(f);
    }
    zip_discard(archive);
    return data;
}

QByteArray readBytes(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    return f.write(bytes) == bytes.size();
}

ProgramFolder::ProgramFolder()
{
    files::setProgramFolder(m_dir.path());
    outside::setRecording(true);
    sound::setRecording(true);
    DiskInfo::setKindOverride({});
    Form1::endProgram() = [this](int status) { endings.append(status); };
}

ProgramFolder::~ProgramFolder()
{
    files::setProgramFolder({});
    DiskInfo::setKindOverride({});
}

std::unique_ptr<Form1> makeForm(const QString& commandLine)
{
    state::resetAll();
    return std::make_unique<Form1>(commandLine);
}

} // namespace testsupport
