#include "support/shop_invariants.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "catalog/catalog_item.h"
#include "demo_shop.h"
#include "text/text.h"

namespace korvani::test {

namespace {

std::map<std::string, const demo_shop::Directory*> by_id(const std::vector<demo_shop::Directory>& dirs) {
  std::map<std::string, const demo_shop::Directory*> out;
  for (const demo_shop::Directory& d : dirs) out[d.id] = &d;
  return out;
}

std::string described(const std::map<std::string, const demo_shop::Directory*>& dirs, const std::string& id) {
  const auto it = dirs.find(id);
  return it == dirs.end() ? id + " (no longer there)" : id + " \"" + it->second->name + "\"";
}

// The name a run gives the back-end directory cloned from a supplier
// directory, in the UTF-8 the shop keeps.
std::string cloned_name(const std::string& catalog_name) {
  return ansi_to_utf8(html_unescape(percent_decode(catalog_name)));
}

}  // namespace

std::vector<std::string> written_twice(const demo_shop::DemoShop& shop) {
  std::vector<std::string> problems;
  const std::vector<demo_shop::Directory> dirs = shop.directories();
  const auto dir_of = by_id(dirs);

  std::map<std::pair<std::string, std::string>, std::vector<std::string>> saved;  // (parent, name) -> ids
  for (const demo_shop::Directory& d : dirs) {
    if (d.saved) saved[{d.parent_id, d.name}].push_back(d.id);
  }
  for (const auto& [where, ids] : saved) {
    if (ids.size() < 2) continue;
    std::string list;
    for (const std::string& id : ids) list += (list.empty() ? "" : ", ") + id;
    problems.push_back("directory \"" + where.second + "\" under " + described(dir_of, where.first) +
                       " was saved " + std::to_string(ids.size()) + " times: " + list);
  }

  std::map<std::pair<std::string, std::string>, int> docked;  // (directory, goods) -> accepted saves
  for (const demo_shop::BatchSave& s : shop.batch_saves()) {
    if (!s.accepted) continue;
    for (const std::string& goods : std::set<std::string>(s.good_ids.begin(), s.good_ids.end())) {
      ++docked[{s.dir_id, goods}];
    }
  }
  for (const auto& [what, count] : docked) {
    if (count < 2) continue;
    problems.push_back("goods " + what.second + " was docked into directory " +
                       described(dir_of, what.first) + " by " + std::to_string(count) +
                       " accepted batch saves");
  }
  return problems;
}

std::vector<std::string> in_wrong_directory(const demo_shop::DemoShop& shop,
                                            const std::vector<std::string>& item_texts) {
  std::vector<std::string> problems;
  // Supplier sub-directory id -> (its cloned name, the cloned name of its main directory).
  std::map<std::string, std::pair<std::string, std::string>> place_of;
  std::map<std::string, std::string> main_name;  // supplier main directory id -> cloned name
  const auto catalog = shop.catalog_directories();
  for (const auto& d : catalog)
    if (d.main_id.empty()) main_name[d.id] = cloned_name(d.name);
  for (const auto& d : catalog)
    if (!d.main_id.empty()) place_of[d.id] = {cloned_name(d.name), main_name[d.main_id]};
  // The test's own items stand for the supplier's page the run read.
  std::map<std::string, std::string> item_main;
  for (const std::string& text : item_texts) {
    const CatalogItem item = parse_catalog_item(text);
    if (item.is_main) item_main[item.id] = ansi_to_utf8(item.name);
  }
  for (const std::string& text : item_texts) {
    const CatalogItem item = parse_catalog_item(text);
    if (!item.is_main && item_main.count(item.parent_id))
      place_of[item.id] = {ansi_to_utf8(item.name), item_main[item.parent_id]};
  }
  if (place_of.empty()) return problems;

  // goods id -> the places its supplier directories give it
  std::map<std::string, std::set<std::pair<std::string, std::string>>> places_of_goods;
  for (const auto& [dir, goods] : shop.goods_by_directory()) {
    const auto place = place_of.find(dir);
    if (place == place_of.end()) continue;
    for (const std::string& id : goods) places_of_goods[id].insert(place->second);
  }

  const std::vector<demo_shop::Directory> dirs = shop.directories();
  const auto dir_of = by_id(dirs);
  for (const demo_shop::BatchSave& s : shop.batch_saves()) {
    if (!s.accepted) continue;
    const auto into = dir_of.find(s.dir_id);
    if (into == dir_of.end()) continue;
    const auto parent = dir_of.find(into->second->parent_id);
    const std::string parent_name = parent == dir_of.end() ? std::string() : parent->second->name;
    for (const std::string& goods : s.good_ids) {
      const auto places = places_of_goods.find(goods);
      if (places == places_of_goods.end() || places->second.count({into->second->name, parent_name}))
        continue;
      std::string belongs;
      for (const auto& [name, main] : places->second)
        belongs += (belongs.empty() ? "\"" : ", \"") + main + "/" + name + "\"";
      problems.push_back("goods " + goods + " was docked into directory " + described(dir_of, s.dir_id) +
                         " under " + described(dir_of, into->second->parent_id) + " but belongs to " +
                         belongs);
    }
  }
  return problems;
}

void expect_each_written_once(const demo_shop::DemoShop& shop) {
  for (const std::string& problem : written_twice(shop)) ADD_FAILURE() << problem;
}

void expect_in_right_directory(const demo_shop::DemoShop& shop, const std::vector<std::string>& item_texts) {
  for (const std::string& problem : in_wrong_directory(shop, item_texts)) ADD_FAILURE() << problem;
}

}  // namespace korvani::test
