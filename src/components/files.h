// File-system helpers in the program's terms: the program folder, plain (ordinary)
// files, "attributes set to normal", and the folder/archive path forms.
#pragma once

#include <QString>

namespace files {

// The user's folder, where purge.txt, purge.bak, Errors.txt and temp live; never ending
// with "/" except for the root "/". A copy run where it was built or unpacked keeps them
// next to its executable. An installed copy (bin/pruneva with share/pruneva/ beside bin)
// keeps them in $XDG_DATA_HOME/pruneva (by default ~/.local/share/pruneva), which is made
// here when it is missing.
QString programFolder();
// Tests point the program at a temporary folder, for the user's files and its own alike.
void setProgramFolder(const QString& folder);
// programFolder() + "/" + name.
QString inProgramFolder(const QString& name);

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
// Gives a damaged archive the suffix ".bad": an older file of that name is replaced
// (read-only or not), then the archive is renamed. False when it keeps its name.
bool renameToBad(const QString& archive);

// curDir from a folder list path: the path without its trailing "/"; "" for "/".
QString curDirOf(const QString& folderPath);
// A folder path (which ends with "/" only for the root) joined with a name.
QString joinFolder(const QString& folderPath, const QString& name);

} // namespace files
