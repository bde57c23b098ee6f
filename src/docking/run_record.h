#pragma once
// The record a docking run leaves: a summary line for the log, and the
// whole log of the run in a dated file beside the catalog cache.
#include <filesystem>
#include <string>
#include <vector>

#include "docking/goods_update.h"
#include "supplier/supplier_login.h"
#include "text/text.h"

namespace korvani {

// What the supplier took away while the shop still sells it, for the list
// the reseller takes it down by: goods no longer listed in a directory
// docked earlier, and directories docked earlier that a whole catalog no
// longer holds. The tool deletes nothing in the back end: that is the
// reseller's decision.
struct WithdrawnGoods {
  Text directory;   // its name, as the catalog writes it
  Text backend_id;  // its id in the shop
  std::vector<Text> ids;
};
struct DroppedDirectory {
  Text name;
  Text backend_id;
};
struct Removals {
  std::vector<WithdrawnGoods> goods;
  std::vector<DroppedDirectory> directories;
  bool empty() const { return goods.empty() && directories.empty(); }
};

struct RunCounts {
  int created = 0;  // directories saved
  int skipped = 0;  // directories an earlier run made and the back end still holds
  int failed = 0;   // directories not saved, for whatever reason
  int goods = 0;    // goods ids sent in batch saves
  std::vector<Text>
      unconfirmed_pages;  // batch saves of unknown fate, each named: directory name + "的商品第N页"
  // Directories made earlier whose goods this run brought up to date, and
  // what their goods pages held: goods they had not got, goods they had.
  int updated = 0;
  GoodsUpdateTotals update = {};
  Removals removals = {};
  std::string removals_file;  // the list's file name (UTF-8), once written
  // What the run looked at for removals: the back-end ids of directories
  // whose goods it read whole, and whether it had a whole catalog.
  std::vector<Text> goods_read_whole;
  bool catalog_whole = false;
};

// "本次对接：新建目录N个，跳过N个，未建N个，对接商品N个\r\n", in the code page;
// with directories made earlier brought up to date "，新商品N个，已对接M个"
// after it; directories the supplier dropped "，供应商已删除目录N个", and the
// list of what was taken away "，下架清单：下架清单-….txt"; goods of unknown
// fate are named before the line end: "，未确认是否已对接：A1的商品第1页、B1的2个新商品".
Text run_summary_line(const RunCounts& counts);

// "对接日志-YYYYMMDD-HHMMSS.txt" (UTF-8), for a run started at `started`.
std::string run_log_file_name(const LocalTime& started);

// Writes `lines` (code page, as logged) to a new file named for `started` in
// `dir` (UTF-8). A file of that name that is there already is kept: the new
// one gets "-2", "-3" … before ".txt". Answers the path written, or an empty
// path when no file could be written.
std::filesystem::path write_run_log(const std::string& dir, const LocalTime& started,
                                    const std::vector<Text>& lines);

// "下架清单-YYYYMMDD-HHMMSS.txt" (UTF-8), beside the run's log.
std::string removals_file_name(const LocalTime& started);
// The list's lines (code page): a heading, then one line a goods
// ("商品ID:…----目录名称:…----后台目录ID:…") and one a directory
// ("目录名称:…----后台目录ID:…").
std::vector<Text> removals_lines(const Removals& removals);
// Writes the list as write_run_log writes the log; the path written, or an
// empty path.
std::filesystem::path write_removals(const std::string& dir, const LocalTime& started,
                                     const Removals& removals);

}  // namespace korvani
