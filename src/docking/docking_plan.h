#pragma once
// What a docking run would do now with the ticked items, without writing
// anything: the preview reads the back end's directory page once and the run
// journal, and decides every item by the same rules the run decides by.
#include <functional>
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
};

struct DockingPreview {
  std::vector<PlannedItem> items;  // one per ticked item, in list order
  int created = 0;
  int skipped = 0;
  int held_back = 0;
  bool page_read = false;  // the directory page could be read; without it the journal alone decided
  // Goods pages an earlier run sent with their fate unknown ("A1的商品第1页"):
  // the run names them and does not send them again.
  std::vector<Text> unconfirmed;
  // "预览：新建N个，跳过N个，未建N个\r\n", in the code page; pages of unknown
  // fate named before the line end ("，未确认是否已对接：A1的商品第1页").
  Text summary_line;
};

// `ticked`: the ticked items as (index, item text), in list order.
// `skip_docked`: the tick box "跳过已对接目录". Makes one request (the
// directory page), on the calling thread: a worker's call. `should_stop`
// (asked while the request runs) true ends it: the window went, or the
// program is quitting; the page then counts as unread.
DockingPreview preview_docking(const std::vector<std::pair<int, Text>>& ticked, const ProgramState& state,
                               bool skip_docked, const std::function<bool()>& should_stop = {});

}  // namespace korvani
