#pragma once
// The catalog of the docking run that tests cut off and run again: "点卡"
// under both main directories, so that a name alone never tells which one a
// journal note means, and more goods in A/点卡 than one page holds.
#include <string>
#include <vector>

namespace korvani::test {

struct CutRunDirectory {
  const char* id;  // the supplier's
  const char* name;
  const char* parent;  // supplier id of the main directory; null for a main one
  int goods = 0;       // goods the supplier lists for a sub-directory
};

inline const std::vector<CutRunDirectory> kCutRunCatalog = {
    {"101", "A", nullptr}, {"201", "点卡", "101", 25}, {"202", "A2", "101", 1},
    {"102", "B", nullptr}, {"203", "点卡", "102", 2},  {"204", "B1", "102", 1},
};

// The goods ids of a sub-directory: its supplier id, "-", a number.
inline std::vector<std::string> cut_run_goods(const CutRunDirectory& sub) {
  std::vector<std::string> ids;
  for (int i = 1; i <= sub.goods; ++i) ids.push_back(std::string(sub.id) + "-" + std::to_string(i));
  return ids;
}

}  // namespace korvani::test
