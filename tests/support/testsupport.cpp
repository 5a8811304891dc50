// Helpers shared by the tests.
#include "testsupport.h"

#include <QDir>
#include <QFile>

#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <zip.h>

#include "components/files.h"

namespace testsupport {

bool makeZip(const QString& path, const QList<Member>& members, const QString& comment)
{
    QFile::remove(path);
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) return false;
    // libzip reads the data only at close time; members outlives that.
    for (const Member& m : members) {
        zip_source_t* source = zip_source_buffer(archive, m.second.constData(), zip_uint64_t(m.second.size()), 0);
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

QMap<QString, QByteArray> membersOf(const QString& path)
{
    QMap<QString, QByteArray> out;
    for (const QString& name : zipNames(path))
        if (!out.contains(name)) out.insert(name, zipMember(path, name));
    return out;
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

} // namespace testsupport

namespace testsupport {

namespace {
quint32 crc32Of(const QByteArray& data)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char c : data) {
        crc ^= quint8(c);
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void put16(QByteArray& out, quint32 v)
{
    out.append(char(v & 0xFF));
    out.append(char((v >> 8) & 0xFF));
}

void put32(QByteArray& out, quint32 v)
{
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}
} // namespace

bool makeRawZip(const QString& path, const QList<Member>& members)
{
    QByteArray body;
    QByteArray directory;
    constexpr quint32 kDosTime = 0x6000; // 12:00:00
    constexpr quint32 kDosDate = 0x5A21; // 2025-01-01
    for (const Member& m : members) {
        const QByteArray name = m.first.toUtf8();
        const quint32 crc = crc32Of(m.second);
        const quint32 offset = quint32(body.size());
        put32(body, 0x04034b50);
        put16(body, 10);
        put16(body, 0x0800); // names in UTF-8
        put16(body, 0);      // stored
        put16(body, kDosTime);
        put16(body, kDosDate);
        put32(body, crc);
        put32(body, quint32(m.second.size()));
        put32(body, quint32(m.second.size()));
        put16(body, quint32(name.size()));
        put16(body, 0);
        body.append(name);
        body.append(m.second);

        put32(directory, 0x02014b50);
        put16(directory, 0x031E);
        put16(directory, 10);
        put16(directory, 0x0800);
        put16(directory, 0);
        put16(directory, kDosTime);
        put16(directory, kDosDate);
        put32(directory, crc);
        put32(directory, quint32(m.second.size()));
        put32(directory, quint32(m.second.size()));
        put16(directory, quint32(name.size()));
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        put32(directory, 0100644u << 16);
        put32(directory, offset);
        directory.append(name);
    }
    QByteArray end;
    put32(end, 0x06054b50);
    put16(end, 0);
    put16(end, 0);
    put16(end, quint32(members.size()));
    put16(end, quint32(members.size()));
    put32(end, quint32(directory.size()));
    put32(end, quint32(body.size()));
    put16(end, 0);
    return writeBytes(path, body + directory + end);
}

bool installProgram(const QString& folder)
{
    const QString program = folder + QStringLiteral("/pruneva");
    QFile::remove(program);
    if (!QFile::copy(QStringLiteral(PRUNEVA_EXE), program)) return false;
    return QFile::setPermissions(program, QFile::permissions(QStringLiteral(PRUNEVA_EXE)));
}

void removeTreeByBytes(const QByteArray& path)
{
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0) return;
    if (!S_ISDIR(st.st_mode)) {
        ::unlink(path.constData());
        return;
    }
    ::chmod(path.constData(), 0755);
    if (DIR* dir = ::opendir(path.constData())) {
        while (const dirent* entry = ::readdir(dir)) {
            const QByteArray name(entry->d_name);
            if (name != "." && name != "..") removeTreeByBytes(path + '/' + name);
        }
        ::closedir(dir);
    }
    ::rmdir(path.constData());
}

} // namespace testsupport
