// The purge list file and its working file: lines read ending at CR LF, LF or CR, lines
// written ending with CR LF, entries neither trimmed nor changed in case.
#pragma once

#include <QString>
#include <QStringList>

namespace purgefile {

// Every line of the file, without line ends; empty when it cannot be read.
QStringList readLines(const QString& path, bool* ok = nullptr);

} // namespace purgefile
