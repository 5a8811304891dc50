// File-system helpers in the program's terms: the program folder, plain (ordinary)
// files, "attributes set to normal", and the folder/archive path forms.
#pragma once

#include <QByteArray>
#include <QIODeviceBase>
#include <QString>
#include <QStringList>

#include "components/folderhandle.h"

class QFile;

namespace files {

// Names as the file system holds them: bytes. Valid UTF-8 decodes as usual; every byte
// that is not part of valid UTF-8 becomes the lone code U+DC80 + (byte - 0x80), and
// encodeName turns those codes back into the bytes, so any name survives the round trip.
// Qt's own file classes would replace such bytes; every path that reaches the file
// system goes through encodeName.
QString decodeName(const QByteArray& native);
QByteArray encodeName(const QString& name);
// The text shown for a name or path: the codes of bytes that are not UTF-8 become the
// replacement character.
QString shown(const QString& name);
// Opens path by its bytes into file (which must be closed); false when it cannot.
bool openFile(QFile& file, const QString& path, QIODeviceBase::OpenMode mode);
// A folder (a link to one counts) / an ordinary file, reached by the path's bytes.
bool isFolder(const QString& path);


// The user's folder, where purge.txt, purge.bak, Errors.txt and temp live; never ending
// with "/" except for the root "/". A copy run where it was built or unpacked keeps them
// next to its executable. An installed copy (bin/pruneva with share/pruneva/ beside bin),
// whatever its prefix, keeps them in $XDG_DATA_HOME/pruneva-user (by default
// ~/.local/share/pruneva-user), which is made here when it is missing; the files an older
// copy kept in $XDG_DATA_HOME/pruneva are then moved into it.
QString programFolder();
// Tests point the program at a temporary folder, for the user's files and its own alike.
void setProgramFolder(const QString& folder);
// programFolder() + "/" + name.
QString inProgramFolder(const QString& name);
// The folder temp inside the program folder, where viewed members are extracted to.
QString tempFolder();

// True for an installed copy: bin/pruneva with share/pruneva/ beside bin.
bool isInstalledCopy();
// Where the program's own files lie (sounds, pictures, Pruneva.html): next to the
// executable, or share/pruneva/ of an installed copy. Never written to.
QString ownFilesFolder();
// ownFilesFolder() + "/" + name.
QString inOwnFiles(const QString& name);

// An ordinary file: a regular file (a link to one counts) whose name does not start
// with "."; folders, devices, pipes and sockets do not count.
bool plainFileExists(const QString& path);
// The first ordinary file in folder whose name matches pattern (any letter case), in
// the order the file system returns them; empty when there is none.
QString firstPlainFile(const QString& folder, const QString& pattern);
// Lets the owner write the file again; false when that failed.
bool setNormal(const QString& path);

// Deletes a file after letting the owner write it; false when it stays.
bool removeNormal(const QString& path);
// Gives a damaged archive the suffix ".bad" by one rename that replaces an older file of
// that name (read-only or not; a link of that name is replaced itself, never followed),
// while the archive is still the file checked describes (when known) and no other copy of
// the program writes it. False when it keeps its name; *code (when given) then says why,
// with a code of resultcodes.h.
bool renameToBad(const QString& archive, const FileIdentity& checked = {}, short* code = nullptr);

// Lets the process open as many files as its hard limit allows (the soft limit a shell or
// service manager set can be far lower: 1,024, or less). Called first thing at start, before
// the toolkit opens any file of its own (and before any thread starts).
void raiseOpenFilesLimit();
// How many more files this process may open now (a large number when it has no limit).
int openFilesLeft();

// The archives of a folder as the archive list shows them: ordinary files (a link to one
// counts) matching "*.zip" in any letter case, by name without regard to case; ok false
// when the folder cannot be read.
QStringList archivesIn(const QString& folder, bool* ok);

// curDir from a folder list path: the path without its trailing "/"; "" for "/".
QString curDirOf(const QString& folderPath);
// A folder path (which ends with "/" only for the root) joined with a name.
QString joinFolder(const QString& folderPath, const QString& name);
// Sorts names as the lists show them: by name without regard to letter case, equal ones by code.
void sortByName(QStringList& names);
// The path with every link followed and "." and ".." resolved, by its bytes; empty when
// it cannot be resolved (it does not exist, or a part of it cannot be searched).
QByteArray realPath(const QByteArray& path);
// A member's name without any folder part; both separators count, since archives made on
// the original desktop use "\". The zip component extracts a member under this name.
QString bareName(const QString& name);

} // namespace files
