#pragma once
// A second run over a sub-directory that an earlier run made brings only what
// the supplier added since. These functions decide it from two things: the
// goods ids that each goods page lists now, and what the journal says the
// directory got. The run reads the pages and writes; nothing here makes a
// request.
#include <set>
#include <vector>

#include "docking/run_journal.h"
#include "text/text.h"

namespace korvani {

// How many goods the back end lists to a goods page as the tool asks for them
// ("everyPage=20"): a page with fewer is the last one.
inline constexpr int kGoodsPageSize = 20;

// The goods ids of each goods page of one directory as the back end lists
// them now, the pages in order.
using GoodsPages = std::vector<std::vector<Text>>;

// What an update run does with one directory.
struct GoodsUpdate {
  // The goods it has not got, in list order, at most `per_page` to a batch
  // save; none when nothing is new, and then nothing is written.
  std::vector<std::vector<Text>> batches;
  int new_goods = 0;            // listed, not got yet
  int docked_before = 0;        // listed, got already
  int delisted = 0;             // got, and the supplier no longer lists them
  std::vector<Text> withdrawn;  // those goods, by id (in id order)
  // Listed, and sent by an earlier run with their fate unknown: neither sent
  // again nor counted as new; named for the user to check.
  std::vector<Text> unconfirmed;
  // The journal counted pages (written before goods were recorded by id): a
  // count cannot say which goods stood in those places then, as a supplier
  // may list new goods first or sort by price or name. Every goods listed
  // now that it does not know by id may be one the earlier run docked: all
  // of them are held with `unconfirmed`, named, and written by id, so that
  // later runs dock by id.
  bool counted_pages = false;
};

// `record` is the journal's for the directory. An id listed twice counts
// once, where it first stands.
GoodsUpdate plan_goods_update(const GoodsPages& pages, const GoodsRecord& record, int per_page);

// "A1：新商品2个，已对接3个\r\n", with "，供应商已下架N个" before the line end
// when goods it got are no longer listed. In the code page.
Text goods_update_line(const Text& name, const GoodsUpdate& update);
// For the goods whose batch save's fate is unknown: "A1的商品上次对接未确认是否
// 已对接，未再次提交，请在后台查看：ID、ID\r\n"; empty when there are none.
Text unconfirmed_goods_line(const Text& name, const GoodsUpdate& update);
// Goods of unknown fate named for a summary by their count: "A1的2个商品".
Text goods_count_name(const Text& name, std::size_t count);
// When the journal counted pages: "A1：旧对接记录只记了页数，无法确定哪些商品已
// 对接\r\n"; empty otherwise. The line of the goods held names them.
Text counted_pages_line(const Text& name, const GoodsUpdate& update);

// The totals of a run: "新商品N个，已对接M个", and "，供应商已下架N个" when any were.
struct GoodsUpdateTotals {
  int new_goods = 0;
  int docked_before = 0;
  int delisted = 0;
  void add(const GoodsUpdate& update) {
    new_goods += update.new_goods;
    docked_before += update.docked_before;
    delisted += update.delisted;
  }
};
Text goods_update_summary(const GoodsUpdateTotals& totals);

}  // namespace korvani
