#pragma once
// What the system tells the program about its user and surroundings. Texts
// are UTF-8.
#include <ctime>
#include <optional>
#include <string>

namespace korvani::platform {

// nullopt when the variable is not set.
std::optional<std::string> environment_value(const std::string& name);
// Sets (or, with nullopt, removes) a variable of this process.
bool set_environment_value(const std::string& name, const std::optional<std::string>& value);

// The folder for this user's files of korvani-dock when the program's own
// folder cannot be written: ~/.local/share/korvani-dock (or under
// $XDG_DATA_HOME) on POSIX, %LOCALAPPDATA%\korvani-dock on Windows. Not
// created here.
std::string user_data_dir();

// The family the windows' text is set in: the system's own Chinese UI font
// on Windows, whose default font for a program may lack Chinese or fall back
// to a serif face for Latin text; empty where the desktop's choice serves.
std::string ui_font_family();

// The calendar time of `time` in the user's time zone.
std::tm local_time(std::time_t time);

}  // namespace korvani::platform
