/*
 * Sorts each listed goods id against the journal's record into got already, of unknown fate, or
 * new. It splits the new ids into batch saves and builds the code-page log lines and run totals
 * that report the result.
 */
#include "docking/goods_update.h"

#include <algorithm>
#include <string>

namespace korvani {

GoodsUpdate plan_goods_update(const GoodsPages& pages, const GoodsRecord& record, int per_page) {
  GoodsUpdate update;
  const std::set<Text>& docked = record.docked;
  std::set<Text> unconfirmed = record.unconfirmed;
  // With a record that only counted pages, every listed id joins the unconfirmed set, so no listed
  // id is new and each one not known as docked is held for the user.
  update.counted_pages = record.counted_pages();
  if (update.counted_pages)
    for (const std::vector<Text>& page : pages) unconfirmed.insert(page.begin(), page.end());
  std::set<Text> seen;
  std::vector<Text> fresh;
  for (const std::vector<Text>& page : pages) {
    for (const Text& id : page) {
      // An id met again on a later page is skipped, so it counts once, where it first stands.
      if (!seen.insert(id).second) continue;
      // Docked is asked first: an id both docked and unconfirmed counts as docked before.
      if (docked.count(id))
        ++update.docked_before;
      else if (unconfirmed.count(id))
        update.unconfirmed.push_back(id);
      else
        fresh.push_back(id);
    }
  }
  // Withdrawn takes the docked ids that no page listed, in the set's id order.
  for (const Text& id : docked)
    if (!seen.count(id)) update.withdrawn.push_back(id);
  update.delisted = static_cast<int>(update.withdrawn.size());
  update.new_goods = static_cast<int>(fresh.size());
  // A per_page of zero or less still gives batches of one, so the loop advances; e.g. 45 new ids
  // with per_page 20 give batches of 20, 20 and 5.
  const std::size_t size = static_cast<std::size_t>(std::max(per_page, 1));
  for (std::size_t first = 0; first < fresh.size(); first += size)
    update.batches.emplace_back(
        fresh.begin() + static_cast<std::ptrdiff_t>(first),
        fresh.begin() + static_cast<std::ptrdiff_t>(std::min(fresh.size(), first + size)));
  return update;
}

namespace {

Text joined(const std::vector<Text>& parts, std::string_view separator_utf8) {
  Text out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // The separator goes only between parts, so one part comes back as it is and none gives an
    // empty text.
    if (i) out += utf8_to_ansi(separator_utf8);
    out += parts[i];
  }
  return out;
}

// "新商品N个，已对接M个", and "，供应商已下架N个" when any were; in UTF-8.
std::string goods_counts(int new_goods, int docked_before, int delisted) {
  std::string words =
      "新商品" + std::to_string(new_goods) + "个，已对接" + std::to_string(docked_before) + "个";
  // The withdrawn count is named only when there is one.
  if (delisted > 0) words += "，供应商已下架" + std::to_string(delisted) + "个";
  return words;
}

}  // namespace

Text goods_update_line(const Text& name, const GoodsUpdate& update) {
  return name +
         utf8_to_ansi("：" + goods_counts(update.new_goods, update.docked_before, update.delisted) + "\r\n");
}

Text unconfirmed_goods_line(const Text& name, const GoodsUpdate& update) {
  if (update.unconfirmed.empty()) return {};
  return name + utf8_to_ansi("的商品上次对接未确认是否已对接，未再次提交，请在后台查看：") +
         joined(update.unconfirmed, "、") + "\r\n";
}

Text goods_count_name(const Text& name, std::size_t count) {
  return name + utf8_to_ansi("的" + std::to_string(count) + "个商品");
}

Text counted_pages_line(const Text& name, const GoodsUpdate& update) {
  if (!update.counted_pages) return {};
  return name + utf8_to_ansi("：旧对接记录只记了页数，无法确定哪些商品已对接\r\n");
}

Text goods_update_summary(const GoodsUpdateTotals& totals) {
  return utf8_to_ansi(goods_counts(totals.new_goods, totals.docked_before, totals.delisted));
}

}  // namespace korvani
