#pragma once
// This program's own file: where it is, what it was started with, and
// putting a new version in its place. Paths are UTF-8.
//
// On POSIX the old file gets a second name beside it, the new file takes the
// old one's name in one rename, and the new program replaces the running one
// in the same process. On Windows a running .exe cannot be overwritten but
// can be renamed: the old file is moved aside, the new one moved into its
// name, and the new program is started as a new process. Either way the old
// program stays beside the new one until the new one has started, which
// removes it (tidy_after_restart), so that a start that fails can put it back.
#include <string>
#include <vector>

namespace korvani::platform {

// Absolute, symbolic links resolved; empty when the system does not say.
std::string executable_path();
// The arguments the program was started with, argv[0] included.
std::vector<std::string> program_arguments();

struct ProgramFileCheck {
  bool readable = false;  // false: `error` says why
  bool runnable = false;  // a whole program this system can run
  std::string error;
};
// Whether `path` holds a whole program of this system's kind (ELF or PE of
// the running program's class and machine, every part inside the file).
ProgramFileCheck check_program_file(const std::string& path);

// Puts `new_file` in place of `executable_path` (same folder), with the old
// program's rights where the system has them. On failure `error` says why,
// with `new_file` removed and a program that starts still at
// `executable_path`. On success `kept_old` names the old program's file
// beside it (empty when there was none, or it could not be kept).
struct InstalledProgram {
  std::string error;
  std::string kept_old;
};
InstalledProgram install_program_file(const std::string& executable_path, const std::string& new_file);

// Starts `executable_path` with `arguments` (argv[0] becomes the path) in
// place of this program. Returns only when that failed, with the reason.
std::string start_in_our_place(const std::string& executable_path, const std::vector<std::string>& arguments);

// Ends this process at once with `code`, without the static destructors:
// for a program whose work still runs on other threads, which those
// destructors would tear the ground from under. Output is flushed first.
[[noreturn]] void end_program_now(int code);

// Marks this process, for the rest of its life, as a running copy of the
// program (Windows: the named mutex Local\korvani-dock-running, which the
// installer and the uninstaller look for before they touch the program's
// files, in use while it runs). Nothing on POSIX, where a package
// replaces a running program's file without harm.
void mark_program_running();

// Called once at start-up: clears away what the restart left (the old
// program's file kept beside; on POSIX also its children, waited for).
void tidy_after_restart();

}  // namespace korvani::platform
