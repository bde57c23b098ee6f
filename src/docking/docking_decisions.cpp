#include "docking/docking_decisions.h"

#include <algorithm>
#include <set>
#include <vector>

#include "backend/backend_pages.h"

namespace korvani {

bool DockingDecisions::wants_holdings(std::string_view supplier_dir_id) const {
  return skip_ && journal_ && !picture_.page_read() && journal_->find(supplier_dir_id);
}

std::optional<JournalEntry> DockingDecisions::earlier(std::string_view supplier_dir_id, bool& unchecked,
                                                      bool* undecided) const {
  unchecked = false;
  if (undecided) *undecided = false;
  if (!skip_ || !journal_) return std::nullopt;
  const JournalEntry* entry = journal_->find(supplier_dir_id);
  if (!entry) return std::nullopt;
  if (!picture_.page_read()) {
    // An entry without its id cannot stand for a directory unseen, and
    // saving again could make a second copy.
    if (entry->backend_id.empty()) {
      if (undecided) *undecided = true;
      return std::nullopt;
    }
    unchecked = true;
    return *entry;
  }
  Text id = entry->backend_id;
  if (id.empty()) {
    // Saved (or may have been) without its id read: a directory of that name
    // stands for it only when it was not there before the save and no other
    // item could own it. One the journal gives to another item is that
    // item's, and so is one that may be this run's save for another item
    // (its id unlearnt); one that stood there already was made by hand or for another
    // supplier; two or more left over cannot be told apart; none left over
    // means the save did not take effect.
    const std::vector<Text> none;
    const std::vector<Text>& before = entry->before_ids ? *entry->before_ids : none;
    std::vector<Text> left;
    for (Text& candidate : directory_option_ids(picture_.page(), entry->name))
      if (!journal_->claimed_by_other(candidate, supplier_dir_id) &&
          !picture_.of_another_save(candidate, entry->name, supplier_dir_id) &&
          std::find(before.begin(), before.end(), candidate) == before.end())
        left.push_back(std::move(candidate));
    // A note that does not say what stood before (an older journal) cannot
    // tell its own directory from a stranger of the name: any left over
    // holds it; with none left over it was not made, and is saved again.
    if (!entry->before_ids && !left.empty()) {
      if (undecided) *undecided = true;
      return std::nullopt;
    }
    if (left.size() > 1 && undecided) *undecided = true;
    if (left.size() == 1) id = std::move(left.front());
  } else if (!directory_option_listed(picture_.page(), id, entry->name)) {
    id.clear();
  }
  if (id.empty()) return std::nullopt;
  JournalEntry confirmed = *entry;
  confirmed.backend_id = std::move(id);
  return confirmed;
}

std::vector<JournalEntry> DockingDecisions::dropped(const std::set<Text>& catalog_ids) const {
  std::vector<JournalEntry> out;
  if (!journal_) return out;
  // A journal holds tens of thousands of directories: the page's ids are
  // gathered once, and only a directory among them is looked for by name.
  std::set<Text> on_page;
  if (picture_.page_read())
    for (Text& id : directory_option_all_ids(picture_.page())) on_page.insert(std::move(id));
  for (JournalEntry& e : journal_->made_directories(picture_.page_read() ? &on_page : nullptr)) {
    if (catalog_ids.count(e.supplier_dir_id)) continue;
    if (picture_.page_read() &&
        (!on_page.count(e.backend_id) || !directory_option_listed(picture_.page(), e.backend_id, e.name)))
      continue;
    out.push_back(std::move(e));
  }
  return out;
}

const DockingDecisions::Parent* DockingDecisions::parent_of(const CatalogItem& sub) {
  auto parent = parents_.find(sub.parent_id);
  if (parent != parents_.end()) return &parent->second;
  if (sub.parent_id.empty()) return nullptr;
  bool unchecked = false;
  bool undecided = false;
  const std::optional<JournalEntry> made = earlier(sub.parent_id, unchecked, &undecided);
  if (!made) return nullptr;
  return &parents_.emplace(sub.parent_id, Parent{made->backend_id, true}).first->second;
}

}  // namespace korvani
