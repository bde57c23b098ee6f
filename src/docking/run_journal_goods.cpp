// What the journal's goods lines say of one sub-directory's goods: by id,
// and by page in the lines of older versions.
#include <algorithm>
#include <iterator>

#include "docking/run_journal.h"

namespace korvani {

namespace {

// The goods pages of one directory as its lines settle them, in order.
struct PagesState {
  int docked = 0;         // pages 1 to this docked
  std::vector<int> open;  // batch saves of unknown fate
};

PagesState pages_state(const std::vector<JournalEntry>& page_lines) {
  PagesState state;
  auto settle = [&](int page) {
    state.open.erase(std::remove(state.open.begin(), state.open.end(), page), state.open.end());
  };
  for (const JournalEntry& e : page_lines) {
    if (e.goods_pages > 0) {
      state.docked = std::max(state.docked, e.goods_pages);
      for (int page = 1; page <= e.goods_pages; ++page) settle(page);
    } else if (e.unsent_page > 0) {
      settle(e.unsent_page);
    } else if (e.unconfirmed_page > 0 && e.unconfirmed_page > state.docked) {
      settle(e.unconfirmed_page);
      state.open.push_back(e.unconfirmed_page);
    }
  }
  std::sort(state.open.begin(), state.open.end());
  return state;
}

}  // namespace

namespace {

// What the goods lines of one file say: each settles those before it in the
// same file only.
using EntryIt = std::vector<JournalEntry>::const_iterator;

GoodsRecord record_of(EntryIt first, EntryIt last, std::string_view backend_id) {
  GoodsRecord record;
  // The page lines since the last by-ids line, which settled those before.
  std::vector<JournalEntry> page_lines;
  for (EntryIt it = first; it != last; ++it) {
    const JournalEntry& e = *it;
    if (e.backend_id != backend_id || e.is_directory()) continue;
    switch (e.ids) {
      case JournalEntry::Ids::docked:
        for (const Text& id : e.good_ids) {
          record.docked.insert(id);
          record.unconfirmed.erase(id);
        }
        continue;
      case JournalEntry::Ids::unconfirmed:
        for (const Text& id : e.good_ids)
          if (!record.docked.count(id)) record.unconfirmed.insert(id);
        continue;
      case JournalEntry::Ids::unsent:
        for (const Text& id : e.good_ids) record.unconfirmed.erase(id);
        continue;
      case JournalEntry::Ids::none:
        break;
    }
    if (e.by_ids) {
      page_lines.clear();
      continue;
    }
    page_lines.push_back(e);
  }
  const PagesState pages = pages_state(page_lines);
  record.docked_pages = pages.docked;
  record.unconfirmed_pages = pages.open;
  record.all_pages_docked =
      std::any_of(page_lines.begin(), page_lines.end(), [](const JournalEntry& e) { return e.goods_docked; });
  return record;
}

// Two files' records as one. A line of one file settles nothing of the
// other's (its run never knew of that batch save): what either docked is
// docked, and a save of unknown fate in either stays so unless the other
// docked its goods.
GoodsRecord joined(GoodsRecord a, const GoodsRecord& b) {
  a.docked.insert(b.docked.begin(), b.docked.end());
  a.unconfirmed.insert(b.unconfirmed.begin(), b.unconfirmed.end());
  for (const Text& id : a.docked) a.unconfirmed.erase(id);
  a.docked_pages = std::max(a.docked_pages, b.docked_pages);
  a.all_pages_docked = a.all_pages_docked || b.all_pages_docked;
  std::vector<int> pages;
  std::set_union(a.unconfirmed_pages.begin(), a.unconfirmed_pages.end(), b.unconfirmed_pages.begin(),
                 b.unconfirmed_pages.end(), std::back_inserter(pages));
  std::erase_if(pages, [&](int page) { return page <= a.docked_pages; });
  a.unconfirmed_pages = std::move(pages);
  return a;
}

}  // namespace

GoodsRecord RunJournal::goods_record(std::string_view supplier_dir_id, std::string_view backend_id) const {
  const Directory* dir = known_directory(supplier_dir_id);
  if (!dir) return {};
  const auto split = dir->entries.begin() + static_cast<std::ptrdiff_t>(dir->from_other);
  return joined(record_of(dir->entries.begin(), split, backend_id),
                record_of(split, dir->entries.end(), backend_id));
}

}  // namespace korvani
