#pragma once
// Which of the removals a timer run found it has to tell the user of: the
// goods the supplier no longer lists and the directories it dropped, each
// once. A removal stays told while runs that look still find it; one that a
// later look finds listed again is forgotten, and is told again should the
// supplier take it away once more. Plain logic over the runs' counts.
#include <map>
#include <set>

#include "docking/run_record.h"
#include "text/text.h"

namespace korvani {

class RemovalAlerts {
 public:
  // The removals of `counts` not told before; from here on they count as
  // told. Only what the run looked at changes: the goods of a directory
  // whose goods it read whole, the directories when it had a whole catalog.
  Removals untold(const RunCounts& counts);

 private:
  std::map<Text, std::set<Text>> goods_;  // back-end directory id -> goods ids told
  std::set<Text> directories_;            // back-end ids told
};

// "供应商已下架N个商品、删除M个目录，后台仍在出售，请在后台处理（见下架清单-….txt）",
// the parts with nothing left out; in UTF-8.
std::string removals_notice(const Removals& removals, const std::string& list_file);

}  // namespace korvani
