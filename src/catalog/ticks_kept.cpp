#include "catalog/ticks_kept.h"

#include <string>
#include <unordered_map>

#include "catalog/catalog_item.h"

namespace korvani {

namespace {

// "m" + id for a main directory, "s" + id + "/" + main id for a
// sub-directory: a sub-directory moved to another main directory is new there.
std::string identity(const CatalogItem& item) {
  return item.is_main ? "m" + item.id : "s" + item.id + "/" + item.parent_id;
}

}  // namespace

std::vector<int> carried_ticks(const CheckList& before, const TextList& after) {
  std::unordered_map<std::string, bool> ticked_before;
  ticked_before.reserve(static_cast<std::size_t>(before.size()));
  for (int i = 0; i < before.size(); ++i) {
    const CatalogItem item = parse_catalog_item(before.text(i));
    // An item listed twice counts as ticked when either was.
    bool& ticked = ticked_before[identity(item)];
    ticked = ticked || before.ticked(i);
  }

  std::vector<int> out;
  for (std::size_t i = 0; i < after.size(); ++i) {
    const CatalogItem item = parse_catalog_item(after[i]);
    bool tick = false;
    if (auto known = ticked_before.find(identity(item)); known != ticked_before.end()) {
      tick = known->second;
    } else if (!item.is_main && !item.parent_id.empty()) {
      auto main = ticked_before.find("m" + item.parent_id);
      tick = main != ticked_before.end() && main->second;
    }
    if (tick) out.push_back(static_cast<int>(i));
  }
  return out;
}

}  // namespace korvani
