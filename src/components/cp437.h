// Code page 437: the DOS character set of ".nfo" and ".diz" art.
#pragma once

#include <QByteArray>
#include <QString>

namespace cp437 {

// Each byte as its code page 437 character; bytes below 0x20 other than line ends and tab
// become the graphic characters DOS drew for them, so they cannot break the text.
QString decode(const QByteArray& bytes);

// Text for the desktop's editors, which read UTF-8: bytes that are valid UTF-8 come back
// as they are; anything else is DOS text, decoded as above and written as UTF-8, with
// its line ends kept.
QByteArray toUtf8(const QByteArray& bytes);

} // namespace cp437
