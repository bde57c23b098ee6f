// The key this build trusts, alone in its file: the installer check links
// the same program once more with this file built for a key of its own
// (korvani-dock-update-check), and the program's other files stay as
// released.
#include "update/update_signature.h"

namespace korvani {

std::string update_public_key_setting() { return KORVANI_UPDATE_PUBLIC_KEY; }

}  // namespace korvani
