#pragma once
// The face the windows' texts are drawn in: the system's own Chinese UI face
// where the system names one (platform::ui_font_family), Qt's choice
// elsewhere. Set once, before the first window.

namespace korvani {

void install_ui_font();

}  // namespace korvani
