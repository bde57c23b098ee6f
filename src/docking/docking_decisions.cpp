#include "docking/docking_decisions.h"

#include "backend/backend_pages.h"

namespace korvani {

bool DockingDecisions::wants_holdings(std::string_view supplier_dir_id) const {
  return skip_ && journal_ && !holdings_read_ && journal_->find(supplier_dir_id);
}

void DockingDecisions::set_holdings(Text page) {
  holdings_ = std::move(page);
  holdings_read_ = true;
}

std::optional<JournalEntry> DockingDecisions::earlier(std::string_view supplier_dir_id, bool& unchecked) const {
  unchecked = false;
  if (!skip_ || !journal_) return std::nullopt;
  const JournalEntry* entry = journal_->find(supplier_dir_id);
  if (!entry) return std::nullopt;
  if (!holdings_read_) {
    // An entry without its id cannot stand for a directory unseen.
    if (entry->backend_id.empty()) return std::nullopt;
    unchecked = true;
    return *entry;
  }
  Text id = entry->backend_id;
  if (id.empty()) {
    // Saved (or may have been) without its id read: the directory of that
    // name stands for it, when no other of that name could.
    if (directory_options_named(holdings_, entry->name) == 1) id = find_directory_option_id(holdings_, entry->name);
  } else if (!directory_option_listed(holdings_, id, entry->name)) {
    id.clear();
  }
  if (id.empty()) return std::nullopt;
  JournalEntry confirmed = *entry;
  confirmed.backend_id = std::move(id);
  return confirmed;
}

const DockingDecisions::Parent* DockingDecisions::parent_of(const CatalogItem& sub) {
  auto parent = parents_.find(sub.parent_id);
  if (parent != parents_.end()) return &parent->second;
  if (sub.parent_id.empty()) return nullptr;
  bool unchecked = false;
  const std::optional<JournalEntry> made = earlier(sub.parent_id, unchecked);
  if (!made) return nullptr;
  return &parents_.emplace(sub.parent_id, Parent{made->backend_id, true}).first->second;
}

}  // namespace korvani
