/*
 * Picks the folders a start writes into. A writable executable folder comes first, then the
 * fallback, except that a folder already holding the run journal keeps it, and the other files
 * follow the journal when its folder can be written. resolve_files_dirs combines holds_journal
 * with the injected writable check. journal_path and other_journal_path later turn the folders
 * stored in ProgramState back into file paths.
 */
#include "state/files_dir.h"

#include <filesystem>
#include <fstream>
#include <system_error>
#include <thread>

#include "platform/environment.h"
#include "platform/files.h"
#include "state/program_state.h"

namespace korvani {

namespace fs = std::filesystem;

using platform::path_of_utf8;

fs::path files_path(std::string_view dir_utf8, std::string_view name_utf8) {
  // An empty directory yields the bare name, which is then relative to the current directory.
  if (dir_utf8.empty()) return path_of_utf8(name_utf8);
  return path_of_utf8(dir_utf8) / path_of_utf8(name_utf8);
}

bool directory_writable(const std::string& dir) {
  if (dir.empty()) return false;
  std::error_code ec;
  if (!fs::is_directory(path_of_utf8(dir), ec)) return false;
  // The probe's name carries a hash of the calling thread's id, so two threads probing the same
  // folder at once use different files.
  const fs::path probe =
      path_of_utf8(dir) /
      (".korvani-write-probe-" + std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id())));
  bool ok;
  {
    std::ofstream out(probe, std::ios::binary | std::ios::trunc);
    // The folder counts as writable only when opening, writing one byte and flushing all succeed.
    // The block closes the stream before the probe is removed.
    ok = out.good() && (out << 'x') && out.flush().good();
  }
  fs::remove(probe, ec);
  return ok;
}

std::string choose_files_dir(const std::string& exe_dir, const std::string& fallback_dir,
                             WritableCheck writable) {
  if (writable(exe_dir)) return exe_dir;
  std::error_code ec;
  if (!fallback_dir.empty()) fs::create_directories(path_of_utf8(fallback_dir), ec);
  return fallback_dir;
}

namespace {

bool holds_journal(const std::string& dir) {
  std::error_code ec;
  return !dir.empty() && fs::exists(files_path(dir, run_journal_file_name), ec);
}

}  // namespace

FilesDirs resolve_files_dirs(const std::string& exe_dir, const std::string& fallback_dir,
                             WritableCheck writable) {
  const auto forced = platform::environment_value("KORVANI_FILES_DIR");
  if (forced && !forced->empty()) {
    std::error_code ec;
    fs::create_directories(path_of_utf8(*forced), ec);
    return {*forced, *forced, {}};
  }
  const std::string* const both[] = {&exe_dir, &fallback_dir};
  // Journals in both folders (left by versions that chose afresh at every
  // start): the one this start can write to, the executable's first.
  const std::string* journal = nullptr;
  for (const std::string* dir : both)
    if (holds_journal(*dir) && writable(*dir)) {
      journal = dir;
      break;
    }
  if (!journal)
    for (const std::string* dir : both)
      if (holds_journal(*dir)) {
        // Kept even though it cannot be written now: a run then stops at its
        // first note and names the file, where a new journal elsewhere would
        // have it make everything again.
        journal = dir;
        break;
      }
  if (!journal) {
    const std::string files = choose_files_dir(exe_dir, fallback_dir, writable);
    return {files, files, {}};
  }
  const std::string& other = journal == &exe_dir ? fallback_dir : exe_dir;
  // When both strings name the same folder, there is no second journal to report.
  std::string other_journal = other != *journal && holds_journal(other) ? other : std::string();
  // A journal folder that cannot be written, which only the second loop can pick, stays the
  // journal folder, while the other files go wherever choose_files_dir finds room.
  if (writable(*journal)) return {*journal, *journal, std::move(other_journal)};
  return {choose_files_dir(exe_dir, fallback_dir, writable), *journal, std::move(other_journal)};
}

fs::path journal_path(const ProgramState& state) {
  const std::string& dir = state.journal_dir.empty() ? state.files_dir : state.journal_dir;
  if (dir.empty()) return {};
  return files_path(dir, run_journal_file_name);
}

fs::path other_journal_path(const ProgramState& state) {
  if (state.other_journal_dir.empty()) return {};
  return files_path(state.other_journal_dir, run_journal_file_name);
}

}  // namespace korvani
