#pragma once
// What a docking run would do now with the ticked items, without writing
// anything: the preview reads the back end's directory page once and the run
// journal, and decides every item by the same rules the run decides by.
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "text/text.h"

namespace korvani {

struct ProgramState;

enum class PlannedStep {
  create,     // 新建
  skip,       // 已在后台（跳过）
  held_back,  // 未建（上级目录未克隆）
};

struct PlannedItem {
  int index = 0;  // in the check list, from 0
  PlannedStep step = PlannedStep::create;
  // A sub-directory made earlier, with goods asked: how many goods it has
  // not got yet ("已在后台，新商品N个"); -1 when its goods were not asked, or
  // its goods pages did not come whole.
  int new_goods = -1;
  bool goods_unread = false;  // its goods pages were asked and did not come whole
};

struct DockingPreview {
  std::vector<PlannedItem> items;  // one per ticked item, in list order
  int created = 0;
  int skipped = 0;
  int held_back = 0;
  bool page_read = false;  // the directory page could be read; without it the journal alone decided
  bool stopped = false;    // ended before every item was decided: its items say nothing
  int new_goods = 0;       // of the directories made earlier, with goods asked
  // What the supplier took away that the shop still holds: goods of those
  // directories no longer listed (their pages read whole), and directories
  // made earlier that the whole catalog no longer holds.
  int withdrawn = 0;
  int dropped = 0;
  // Goods pages an earlier run sent with their fate unknown ("A1的商品第1页"):
  // the run names them and does not send them again.
  std::vector<Text> unconfirmed;
  // "预览：新建N个，跳过N个，未建N个\r\n", in the code page, with goods asked
  // "，新商品N个" after it, then "，供应商已下架N个" and "，供应商已删除目录N个"
  // when there are any; goods of unknown fate named before the line end
  // ("，未确认是否已对接：A1的商品第1页、B1的2个商品").
  Text summary_line;
};

// `ticked`: the ticked items as (index, item text), in list order.
// `skip_docked`: the tick box "跳过已对接目录". Makes its requests on the
// calling thread: a worker's call. One for the directory page; with
// `with_goods` (the tick box "对接商品") also the goods pages of each
// sub-directory made earlier, as a run reads them, to count the goods it has
// not got. `should_stop` (asked while a request runs) true ends the
// preview: the window went, the program is quitting, or the user stopped it;
// a directory page cut off counts as unread, goods pages cut off end the
// preview (`stopped`). `progress` hears (items decided, items ticked) after
// each item. `whole_catalog`: the supplier directory ids of the whole list
// when it is a catalog read whole (CatalogView::whole_catalog_ids); without
// it no directory counts as dropped.
DockingPreview preview_docking(const std::vector<std::pair<int, Text>>& ticked, const ProgramState& state,
                               bool skip_docked, const std::function<bool()>& should_stop = {},
                               bool with_goods = false,
                               const std::function<void(int done, int total)>& progress = {},
                               const std::optional<std::set<Text>>& whole_catalog = std::nullopt);

}  // namespace korvani
