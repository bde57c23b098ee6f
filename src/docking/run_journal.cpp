#include "docking/run_journal.h"

#include <algorithm>

#include "state/program_state.h"

namespace korvani {

const JournalEntry* RunJournal::find(std::string_view supplier_dir_id) const {
  const Directory* dir = known_directory(supplier_dir_id);
  const JournalEntry* e = dir ? last_directory_line(*dir) : nullptr;
  return e && !e->unsaved ? e : nullptr;
}

std::vector<JournalEntry> RunJournal::made_directories() const {
  // The ids first: a lookup parses a directory's lines in place.
  std::vector<Text> ids;
  ids.reserve(dirs_.size());
  for (const auto& [id, lines] : dirs_) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  std::vector<JournalEntry> out;
  for (const Text& id : ids)
    if (const JournalEntry* e = find(id); e && !e->backend_id.empty()) out.push_back(*e);
  return out;
}

bool RunJournal::add_directory(const Text& supplier_dir_id, const Text& backend_id, const Text& name,
                               const Text& parent_id, bool unsaved,
                               std::optional<std::vector<Text>> before_ids) {
  JournalEntry entry{backend_root_, supplier_host_, supplier_dir_id, backend_id, name, false, 0,
                     parent_id,     unsaved};
  entry.before_ids = std::move(before_ids);
  return add_entry(std::move(entry));
}

bool RunJournal::add_docked_ids(const Text& supplier_dir_id, const Text& backend_id, const Text& name,
                                const std::vector<Text>& ids) {
  return add_ids(supplier_dir_id, backend_id, name, JournalEntry::Ids::docked, ids);
}

bool RunJournal::add_unconfirmed_ids(const Text& supplier_dir_id, const Text& backend_id, const Text& name,
                                     const std::vector<Text>& ids) {
  return add_ids(supplier_dir_id, backend_id, name, JournalEntry::Ids::unconfirmed, ids);
}

bool RunJournal::add_unsent_ids(const Text& supplier_dir_id, const Text& backend_id, const Text& name,
                                const std::vector<Text>& ids) {
  return add_ids(supplier_dir_id, backend_id, name, JournalEntry::Ids::unsent, ids);
}

bool RunJournal::add_by_ids(const Text& supplier_dir_id, const Text& backend_id, const Text& name) {
  JournalEntry entry{backend_root_, supplier_host_, supplier_dir_id, backend_id, name, false, 0, {}, false};
  entry.by_ids = true;
  return add_entry(std::move(entry));
}

bool RunJournal::add_ids(const Text& supplier_dir_id, const Text& backend_id, const Text& name,
                         JournalEntry::Ids kind, const std::vector<Text>& ids) {
  bool written = true;
  for (std::size_t first = 0; first < ids.size(); first += kIdsPerLine) {
    JournalEntry entry{backend_root_, supplier_host_, supplier_dir_id, backend_id, name, false, 0, {}, false};
    entry.ids = kind;
    const std::size_t end = std::min(ids.size(), first + kIdsPerLine);
    entry.good_ids.assign(ids.begin() + static_cast<std::ptrdiff_t>(first),
                          ids.begin() + static_cast<std::ptrdiff_t>(end));
    written = add_entry(std::move(entry)) && written;
  }
  return written;
}

bool RunJournal::add_entry(JournalEntry entry) {
  const bool written = !path_.empty() && append_line_durably(path_, journal_line(entry));
  remember(std::move(entry));
  return written;
}

// Journals in both files folders are both read at every start, and neither
// is merged into the other: each was written blind to the other, so no order
// of their lines is the true one, and the meaning of a directory's lines
// hangs on their order (a note of a save left open by the line after it).
// Appended to the journal written, the other file's lines would come after
// this file's, and its last note of a save could undo a directory this file
// saw made. It is also mostly the folder this start may not write, so it
// could not be removed after a merge either.
std::optional<RunJournal> journal_of(const ProgramState& state) {
  const std::filesystem::path path = journal_path(state);
  if (path.empty()) return std::nullopt;
  return RunJournal(path, state.backend_root, state.supplier_host, other_journal_path(state));
}

}  // namespace korvani
