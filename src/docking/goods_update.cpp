#include "docking/goods_update.h"

#include <algorithm>
#include <string>

namespace korvani {

CountedPagesAsIds counted_pages_as_ids(const GoodsRecord& record, const GoodsPages& pages, int per_page) {
  CountedPagesAsIds out;
  // An older journal's line of all goods docked, without page lines before
  // it, stood for the first page, the only one asked then.
  const int docked = record.all_pages_docked ? std::max(record.docked_pages, 1) : record.docked_pages;
  const int last_unconfirmed = record.unconfirmed_pages.empty() ? 0 : record.unconfirmed_pages.back();
  const int last = std::max(docked, last_unconfirmed);
  if (last == 0) return out;
  const auto listed = [&](int page) -> const std::vector<Text>& {
    static const std::vector<Text> none;
    return page <= static_cast<int>(pages.size()) ? pages[static_cast<std::size_t>(page - 1)] : none;
  };
  // Every page before the last one counted was full when the earlier run
  // went past it; a page in front that is not full now lost goods, and
  // every place after it moved.
  for (int page = 1; page < last; ++page) {
    if (static_cast<int>(listed(page).size()) != per_page) {
      out.moved = true;
      // Any goods listed now may be one the earlier run docked: none is
      // sent again without the user.
      for (const std::vector<Text>& ids : pages) out.unconfirmed.insert(ids.begin(), ids.end());
      return out;
    }
  }
  for (int page = 1; page <= last; ++page) {
    const std::vector<Text>& ids = listed(page);
    if (std::binary_search(record.unconfirmed_pages.begin(), record.unconfirmed_pages.end(), page)) {
      out.unconfirmed.insert(ids.begin(), ids.end());
    } else if (page <= docked) {
      if (page < last)
        out.docked.insert(ids.begin(), ids.end());
      else if (!ids.empty()) {
        // Docked then, perhaps with fewer goods than it lists now: which
        // of them are new cannot be told, so none is sent again without the
        // user.
        out.unknown_pages.push_back(page);
        out.unconfirmed.insert(ids.begin(), ids.end());
      }
    }
  }
  return out;
}

GoodsUpdate plan_goods_update(const GoodsPages& pages, const GoodsRecord& record, int per_page) {
  GoodsUpdate update;
  std::set<Text> docked = record.docked;
  std::set<Text> unconfirmed = record.unconfirmed;
  if (record.counted_pages()) {
    update.counted = counted_pages_as_ids(record, pages, per_page);
    docked.insert(update.counted.docked.begin(), update.counted.docked.end());
    unconfirmed.insert(update.counted.unconfirmed.begin(), update.counted.unconfirmed.end());
  }
  std::set<Text> seen;
  std::vector<Text> fresh;
  for (const std::vector<Text>& page : pages) {
    for (const Text& id : page) {
      if (!seen.insert(id).second) continue;
      if (docked.count(id))
        ++update.docked_before;
      else if (unconfirmed.count(id))
        update.unconfirmed.push_back(id);
      else
        fresh.push_back(id);
    }
  }
  for (const Text& id : docked)
    if (!seen.count(id)) ++update.delisted;
  update.new_goods = static_cast<int>(fresh.size());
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
    if (i) out += utf8_to_ansi(separator_utf8);
    out += parts[i];
  }
  return out;
}

// "新商品N个，已对接M个", and "，供应商已下架N个" when any were; in UTF-8.
std::string goods_counts(int new_goods, int docked_before, int delisted) {
  std::string words =
      "新商品" + std::to_string(new_goods) + "个，已对接" + std::to_string(docked_before) + "个";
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

Text counted_pages_line(const Text& name, const CountedPagesAsIds& counted) {
  if (counted.moved)
    return name + utf8_to_ansi("：旧对接记录只记了页数，供应商的商品已有增减，无法确定哪些已对接\r\n");
  if (counted.unknown_pages.empty()) return {};
  std::vector<Text> numbers;
  for (int page : counted.unknown_pages) numbers.push_back(std::to_string(page));
  return name + utf8_to_ansi("：旧对接记录只记了页数，第") + joined(numbers, "、") +
         utf8_to_ansi("页的商品无法确定是否已对接\r\n");
}

Text goods_update_summary(const GoodsUpdateTotals& totals) {
  return utf8_to_ansi(goods_counts(totals.new_goods, totals.docked_before, totals.delisted));
}

}  // namespace korvani
