// Metadata copying: what of the old archive's file the new one is given besides its bytes.
#pragma once

namespace metadata {

// Copies every extended attribute of the file open as from to the file open as to; false
// when one that must come across did not.
bool copyExtendedAttributes(int from, int to);

} // namespace metadata
