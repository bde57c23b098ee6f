#pragma once
// Where the files the program writes go. Beside the executable is where the
// user looks for them, but an installed tool (say in /usr/bin) may not write
// there, and a cache that cannot be written would leave the catalog list
// empty. The run journal is another matter: it is the memory of what earlier
// runs made, and a start that looked for it in the other folder would find
// none and make everything again. Paths are in the file system's encoding
// (UTF-8), not in the code page.
#include <filesystem>
#include <string>
#include <string_view>

namespace korvani {

struct ProgramState;

inline constexpr std::string_view run_journal_file_name = "对接记录.txt";

// A file path from a UTF-8 directory and name.
std::filesystem::path files_path(std::string_view dir_utf8, std::string_view name_utf8);

// True when a file can be created in `dir` (tried, not guessed from the mode
// bits: root may write into a directory marked read-only, and a read-only
// mount refuses everyone).
bool directory_writable(const std::string& dir);

// How a start asks whether a folder can be written: directory_writable, or
// in the tests a stand-in, since a test that runs as root can make no folder
// that refuses it and still holds a journal.
using WritableCheck = bool (*)(const std::string& dir);

// `exe_dir` when a file can be created in it; otherwise `fallback_dir`,
// created (with its parents) when missing. When neither is writable the
// fallback is still answered: the writers then say which file failed.
std::string choose_files_dir(const std::string& exe_dir, const std::string& fallback_dir,
                             WritableCheck writable = directory_writable);

struct FilesDirs {
  std::string files;    // the catalog cache, the response log, the runs' logs
  std::string journal;  // the run journal, the one this start writes
  // The other folder when it holds a journal as well (left by versions that
  // chose afresh at every start): read with the journal at every start,
  // never written. Empty when it holds none.
  std::string other_journal;
};

// The folders of this start. The journal stays in the folder that already
// holds one (beside the executable or the user's data folder: a start as
// administrator, or after the folder's rights changed, must not begin an
// empty journal in the other), and the other files go with it where it can
// be written. With a journal in each, the one this start can write (the
// executable's first) is written and the other read. Without a journal
// anywhere: choose_files_dir for both. A directory in KORVANI_FILES_DIR
// (tests and portable set-ups) is created and used for all.
FilesDirs resolve_files_dirs(const std::string& exe_dir, const std::string& fallback_dir,
                             WritableCheck writable = directory_writable);

// The run journal's path; empty without a files directory.
std::filesystem::path journal_path(const ProgramState& state);
// The journal of the other folder, read and never written; empty when none.
std::filesystem::path other_journal_path(const ProgramState& state);

}  // namespace korvani
