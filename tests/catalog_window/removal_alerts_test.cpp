// What a timer run tells the user of what the supplier took away: each
// removal once, again only after it came back and went again, and nothing
// forgotten for a run that could not look.
#include "catalog_window/removal_alerts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace korvani {
namespace {

// One timer run as the alerts hear it.
struct Look {
  std::vector<Text> withdrawn;  // in directory "d1"
  bool goods_whole = true;      // d1's goods read whole
  std::vector<Text> dropped;    // directories dropped
  bool catalog_whole = true;
};

RunCounts counts_of(const Look& look) {
  RunCounts c;
  if (!look.withdrawn.empty()) c.removals.goods.push_back({"A1", "d1", look.withdrawn});
  if (look.goods_whole) c.goods_read_whole.push_back("d1");
  for (const Text& id : look.dropped) c.removals.directories.push_back({"B" + id, id});
  c.catalog_whole = look.catalog_whole;
  return c;
}

struct AlertCase {
  const char* note;
  std::vector<Look> runs;
  // What the last run tells: goods ids, then directory ids.
  std::vector<Text> told_goods;
  std::vector<Text> told_directories;
};

class RemovalAlertsTest : public ::testing::TestWithParam<AlertCase> {};

TEST_P(RemovalAlertsTest, TellsEachRemovalOnce) {
  const AlertCase& c = GetParam();
  RemovalAlerts alerts;
  Removals last;
  for (const Look& look : c.runs) last = alerts.untold(counts_of(look));
  std::vector<Text> goods;
  for (const WithdrawnGoods& g : last.goods) goods.insert(goods.end(), g.ids.begin(), g.ids.end());
  std::vector<Text> directories;
  for (const DroppedDirectory& d : last.directories) directories.push_back(d.backend_id);
  EXPECT_EQ(goods, c.told_goods);
  EXPECT_EQ(directories, c.told_directories);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, RemovalAlertsTest,
    ::testing::Values(
        AlertCase{"found the first time", {{{"g1", "g2"}, true, {"7"}}}, {"g1", "g2"}, {"7"}},
        AlertCase{"found again: told already", {{{"g1"}, true, {"7"}}, {{"g1"}, true, {"7"}}}, {}, {}},
        AlertCase{"one more beside those told", {{{"g1"}}, {{"g1", "g2"}}}, {"g2"}, {}},
        AlertCase{"listed again, then taken away again: told again", {{{"g1"}}, {{}}, {{"g1"}}}, {"g1"}, {}},
        AlertCase{"a run whose goods pages did not come whole forgets nothing",
                  {{{"g1"}}, {{}, false}, {{"g1"}}},
                  {},
                  {}},
        AlertCase{"a directory back in the catalog, then dropped again: told again",
                  {{{}, true, {"7"}}, {{}, true, {}}, {{}, true, {"7"}}},
                  {},
                  {"7"}},
        AlertCase{"a catalog that did not come whole forgets nothing",
                  {{{}, true, {"7"}}, {{}, true, {}, false}, {{}, true, {"7"}}},
                  {},
                  {}}),
    test::NamedAfterNote());

TEST(RemovalsNoticeTest, NamesWhatWasTakenAwayAndTheList) {
  Removals r;
  r.goods.push_back({"A1", "d1", {"g1", "g2"}});
  EXPECT_EQ(removals_notice(r, ""), "供应商已下架2个商品，后台仍在出售，请在后台处理");
  r.directories.push_back({"B1", "7"});
  EXPECT_EQ(removals_notice(r, "下架清单-20261214-120000.txt"),
            "供应商已下架2个商品、删除1个目录，后台仍在出售，请在后台处理（见下架清单-20261214-120000.txt）");
  r.goods.clear();
  EXPECT_EQ(removals_notice(r, ""), "供应商已删除1个目录，后台仍在出售，请在后台处理");
}

}  // namespace
}  // namespace korvani
