#include "support/shop_invariants.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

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

void expect_each_written_once(const demo_shop::DemoShop& shop) {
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
    ADD_FAILURE() << "directory \"" << where.second << "\" under " << described(dir_of, where.first)
                  << " was saved " << ids.size() << " times: " << list;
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
    ADD_FAILURE() << "goods " << what.second << " was docked into directory " << described(dir_of, what.first)
                  << " by " << count << " accepted batch saves";
  }
}

void expect_in_right_directory(const demo_shop::DemoShop& shop) {
  std::map<std::string, std::string> name_of;  // supplier directory id -> the name a run clones it as
  for (const auto& d : shop.catalog_directories()) name_of[d.id] = cloned_name(d.name);
  if (name_of.empty()) return;

  std::map<std::string, std::set<std::string>> names_of_goods;  // goods id -> the names its directories bear
  for (const auto& [dir, goods] : shop.goods_by_directory()) {
    const auto name = name_of.find(dir);
    if (name == name_of.end()) continue;
    for (const std::string& id : goods) names_of_goods[id].insert(name->second);
  }

  const std::vector<demo_shop::Directory> dirs = shop.directories();
  const auto dir_of = by_id(dirs);
  for (const demo_shop::BatchSave& s : shop.batch_saves()) {
    if (!s.accepted) continue;
    const auto into = dir_of.find(s.dir_id);
    if (into == dir_of.end()) continue;
    for (const std::string& goods : s.good_ids) {
      const auto names = names_of_goods.find(goods);
      if (names == names_of_goods.end() || names->second.count(into->second->name)) continue;
      std::string belongs;
      for (const std::string& name : names->second)
        belongs += (belongs.empty() ? "\"" : ", \"") + name + "\"";
      ADD_FAILURE() << "goods " << goods << " was docked into directory " << described(dir_of, s.dir_id)
                    << " but belongs to " << belongs;
    }
  }
}

}  // namespace korvani::test
