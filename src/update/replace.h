#pragma once
// Putting a downloaded program in place of the running one. The new file
// takes the old one's name by renames inside the executable's own directory
// (platform/program.h says how on each system). The old program stays beside
// it until the new one has started and removed it; a start that fails gives
// the old program its name back. Nothing else is killed.
#include <string>
#include <vector>

#include "text/text.h"

namespace korvani {

// The running program's file, absolute, symbolic links resolved. Must be
// read before the file is replaced.
std::string running_executable_path();
// The arguments the program was started with, argv[0] included.
std::vector<std::string> running_arguments();

std::string directory_of(const std::string& path);
// "update.exe.tmp" in the executable's directory.
std::string update_temp_path(const std::string& executable_path);

// Empty when `path` holds a whole program this system can run: an ELF (or
// on Windows a PE) file of the running program's class and machine, every
// part of which lies inside the file (a body cut short fails there).
// Otherwise the user's message.
Text check_new_executable(const std::string& path);

// Puts `new_file` in place of `executable_path` (with the old program's
// permissions and the execute bits where the system has them); both must be
// in the same directory. Empty on success, with the old program kept beside
// for restart_executable; otherwise the message, with the new file removed
// and the old program untouched.
Text replace_executable(const std::string& executable_path, const std::string& new_file);

// Starts `executable_path` in place of this process with `arguments`
// (argv[0] becomes the absolute path). Returns only when that failed, with
// the message, once the old program kept by replace_executable has its name
// back (or, when even that failed, with where it is).
Text restart_executable(const std::string& executable_path, const std::vector<std::string>& arguments);

// Called once at start-up: clears away what a restart left behind (the old
// program's children on POSIX, its file moved aside on Windows).
void reap_children_left_by_restart();

}  // namespace korvani
