#include "docking/run_journal.h"

#include <algorithm>

#include "state/program_state.h"

namespace korvani {

const JournalEntry* RunJournal::find(std::string_view supplier_dir_id) const {
  const Directory* dir = known_directory(supplier_dir_id);
  const JournalEntry* e = dir ? last_directory_line(*dir) : nullptr;
  return e && !e->unsaved ? e : nullptr;
}

namespace {

// Whether any of these journal lines gives one of `held` as its back-end
// id (the fourth field), read without decoding the rest of the line.
bool names_one_of(const std::vector<std::string_view>& lines, const std::set<Text>& held) {
  for (std::string_view line : lines) {
    std::size_t from = 0;
    for (int field = 0; field < 3 && from != std::string_view::npos; ++field) {
      from = line.find('\t', from);
      if (from != std::string_view::npos) ++from;
    }
    if (from == std::string_view::npos) continue;
    const std::size_t end = line.find('\t', from);
    const auto id = decode_journal_field(line.substr(from, end == std::string_view::npos ? end : end - from));
    if (id && held.count(*id)) return true;
  }
  return false;
}

}  // namespace

std::vector<JournalEntry> RunJournal::made_directories(const std::set<Text>* held) const {
  std::vector<JournalEntry> out;
  // A lookup parses a directory's lines in place; the map itself stays.
  for (auto& [id, dir] : dirs_) {
    if (held && !dir.unread.empty() && !names_one_of(dir.unread, *held)) continue;
    const JournalEntry* e = find(id);
    if (e && !e->backend_id.empty() && (!held || held->count(e->backend_id))) out.push_back(*e);
  }
  std::sort(out.begin(), out.end(), [](const JournalEntry& a, const JournalEntry& b) {
    return a.supplier_dir_id < b.supplier_dir_id;
  });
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
