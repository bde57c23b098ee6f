/*
 * Reports each supplier removal only once: untold() compares this run's removals with the sets
 * already told and replaces those sets, and removals_notice() turns the result into one user
 * message.
 */
#include "catalog_window/removal_alerts.h"

#include <string>

namespace korvani {

Removals RemovalAlerts::untold(const RunCounts& counts) {
  Removals out;
  std::map<Text, const WithdrawnGoods*> found;
  // Indexes the removals by back-end directory id. A directory read whole with no removals leaves
  // `now` empty, which clears its told set.
  for (const WithdrawnGoods& g : counts.removals.goods) found[g.backend_id] = &g;
  for (const Text& dir : counts.goods_read_whole) {
    std::set<Text>& told = goods_[dir];
    std::set<Text> now;
    if (const auto f = found.find(dir); f != found.end()) {
      const WithdrawnGoods& g = *f->second;
      WithdrawnGoods fresh{g.directory, g.backend_id, {}};
      for (const Text& id : g.ids) {
        // For example, told {a,b} and withdrawn {b,c}: only c is reported, and told becomes {b,c},
        // so a is forgotten.
        if (!told.count(id)) fresh.ids.push_back(id);
        now.insert(id);
      }
      if (!fresh.ids.empty()) out.goods.push_back(std::move(fresh));
    }
    // Those listed again are forgotten.
    told = std::move(now);
  }
  // The told directories are replaced only after a whole catalog; otherwise they stay as they
  // were.
  if (counts.catalog_whole) {
    std::set<Text> now;
    for (const DroppedDirectory& d : counts.removals.directories) {
      if (!directories_.count(d.backend_id)) out.directories.push_back(d);
      now.insert(d.backend_id);
    }
    directories_ = std::move(now);
  }
  return out;
}

std::string removals_notice(const Removals& removals, const std::string& list_file) {
  std::size_t goods = 0;
  for (const WithdrawnGoods& g : removals.goods) goods += g.ids.size();
  std::string text = "供应商已";
  if (goods > 0) text += "下架" + std::to_string(goods) + "个商品";
  // The separator goes in only when both parts are present.
  if (goods > 0 && !removals.directories.empty()) text += "、";
  if (!removals.directories.empty()) text += "删除" + std::to_string(removals.directories.size()) + "个目录";
  text += "，后台仍在出售，请在后台处理";
  if (!list_file.empty()) text += "（见" + list_file + "）";
  return text;
}

}  // namespace korvani
