// The back-end ids the journal gives to each supplier directory: a directory
// one item owns is never taken for another's.
#include "docking/run_journal.h"

namespace korvani {

void RunJournal::gather_claims() const {
  if (claims_ready_) return;
  for (auto& [id, unused] : dirs_) claim(directory(id), 1);
  claims_ready_ = true;
}

std::set<Text> RunJournal::claimed_ids(std::string_view except_supplier_dir_id) const {
  gather_claims();
  std::set<Text> ids = others_ids_;
  for (const auto& claims : claim_count_)
    if (claimed_by_other(claims.first, except_supplier_dir_id)) ids.insert(claims.first);
  return ids;
}

bool RunJournal::claimed_by_other(const Text& backend_id, std::string_view except_supplier_dir_id) const {
  // Asked for every directory of a saved name: kept up to date as lines are
  // added, rather than gathered from every directory each time.
  if (others_ids_.count(backend_id)) return true;
  gather_claims();
  const auto claims = claim_count_.find(backend_id);
  if (claims == claim_count_.end()) return false;
  const Directory* own = known_directory(except_supplier_dir_id);
  bool own_claim = false;
  if (own)
    for (const Text* id : claims_of(*own)) own_claim = own_claim || *id == backend_id;
  return claims->second - (own_claim ? 1 : 0) > 0;
}

// The back-end ids a directory's last directory lines give it: of each
// file, since a directory the other file saw made may stand in the back end
// beside one this file's runs made.
std::vector<const Text*> RunJournal::claims_of(const Directory& dir) {
  std::vector<const Text*> ids;
  for (const auto& last : dir.last_directory) {
    if (!last) continue;
    const JournalEntry& e = dir.entries[*last];
    if (e.unsaved || e.backend_id.empty()) continue;
    if (ids.empty() || *ids.front() != e.backend_id) ids.push_back(&e.backend_id);
  }
  return ids;
}

void RunJournal::claim(const Directory& dir, int change) const {
  for (const Text* id : claims_of(dir)) {
    const auto count = claim_count_.emplace(*id, 0).first;
    count->second += change;
    if (count->second <= 0) claim_count_.erase(count);
  }
}

}  // namespace korvani
