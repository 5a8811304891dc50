// Code page 437: the DOS character set of ".nfo" and ".diz" art.
#pragma once

#include <QByteArray>
#include <QString>

namespace cp437 {

// Each byte as its code page 437 character; bytes below 0x20 other than line ends and tab
// become the graphic characters DOS drew for them, so they cannot break the text.
QString decode(const QByteArray& bytes);

} // namespace cp437
