// Result codes of the zip component, each with its meaning. 0 is success; 110, 200 and
// 410 stand for a damaged archive and for nothing else.
#pragma once

namespace zipcode {

constexpr short kSuccess = 0;
constexpr short kNotAZip = 110;        // damaged: not a zip archive, or cut short
constexpr short kBadDirectory = 200;   // damaged: the central directory is inconsistent
constexpr short kBadData = 410;        // damaged: a member's data fails its check

inline bool isDamaged(short code) { return code == kNotAZip || code == kBadDirectory || code == kBadData; }

} // namespace zipcode
