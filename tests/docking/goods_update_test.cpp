// What an update run docks into a directory made earlier, from the goods
// pages as listed now and what the journal says the directory got.
#include "docking/goods_update.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/test_support.h"

namespace korvani {
namespace {

using Batches = std::vector<std::vector<Text>>;
using Ids = std::set<Text>;

// Three goods to a page keep the tables short; the rules do not depend on it.
constexpr int kPerPage = 3;

GoodsRecord by_ids(Ids docked, Ids unconfirmed = {}) {
  GoodsRecord record;
  record.docked = std::move(docked);
  record.unconfirmed = std::move(unconfirmed);
  return record;
}

GoodsRecord by_pages(int docked_pages, bool all_docked, std::vector<int> unconfirmed_pages = {}) {
  GoodsRecord record;
  record.docked_pages = docked_pages;
  record.all_pages_docked = all_docked;
  record.unconfirmed_pages = std::move(unconfirmed_pages);
  return record;
}

struct PlanCase {
  const char* note;
  GoodsPages pages;
  GoodsRecord record;
  Batches batches;
  int docked_before;
  int delisted;
  std::vector<Text> unconfirmed = {};
};

class GoodsUpdatePlanTest : public ::testing::TestWithParam<PlanCase> {};

TEST_P(GoodsUpdatePlanTest, DocksOnlyWhatTheDirectoryHasNotGot) {
  const PlanCase& c = GetParam();
  const GoodsUpdate update = plan_goods_update(c.pages, c.record, kPerPage);
  EXPECT_EQ(update.batches, c.batches);
  int sent = 0;
  for (const auto& batch : update.batches) {
    EXPECT_LE(batch.size(), static_cast<std::size_t>(kPerPage));
    EXPECT_FALSE(batch.empty());
    sent += static_cast<int>(batch.size());
  }
  EXPECT_EQ(update.new_goods, sent);
  EXPECT_EQ(update.docked_before, c.docked_before);
  EXPECT_EQ(update.delisted, c.delisted);
  EXPECT_EQ(update.unconfirmed, c.unconfirmed);
}

INSTANTIATE_TEST_SUITE_P(
    ById, GoodsUpdatePlanTest,
    ::testing::Values(
        PlanCase{"a directory that got nothing yet gets every goods, a page at a time",
                 {{"a", "b", "c"}, {"d"}},
                 by_ids({}),
                 {{"a", "b", "c"}, {"d"}},
                 0,
                 0},
        PlanCase{
            "nothing new: no batch save", {{"a", "b", "c"}, {"d"}}, by_ids({"a", "b", "c", "d"}), {}, 4, 0},
        PlanCase{"a goods added on the second page",
                 {{"a", "b", "c"}, {"d", "e"}},
                 by_ids({"a", "b", "c", "d"}),
                 {{"e"}},
                 4,
                 0},
        PlanCase{"new goods on several pages go in one batch save while they fit",
                 {{"a", "b", "c"}, {"d", "e", "f"}},
                 by_ids({"a", "c", "d"}),
                 {{"b", "e", "f"}},
                 3,
                 0},
        PlanCase{"more new goods than a page holds",
                 {{"a", "b", "c"}, {"d", "e", "f"}, {"g", "h"}},
                 by_ids({"a"}),
                 {{"b", "c", "d"}, {"e", "f", "g"}, {"h"}},
                 1,
                 0},
        PlanCase{"newest first: the places moved, the ids did not",
                 {{"n", "a", "b"}, {"c", "d"}},
                 by_ids({"a", "b", "c", "d"}),
                 {{"n"}},
                 4,
                 0},
        PlanCase{"goods no longer listed are only counted",
                 {{"a", "b", "c"}},
                 by_ids({"a", "b", "x", "y"}),
                 {{"c"}},
                 2,
                 2},
        PlanCase{"a goods sent before with its fate unknown is neither sent again nor new",
                 {{"a", "b", "c"}},
                 by_ids({"a"}, {"b"}),
                 {{"c"}},
                 1,
                 0,
                 {"b"}},
        PlanCase{
            "an unconfirmed goods no longer listed is not counted", {{"a"}}, by_ids({"a"}, {"z"}), {}, 1, 0},
        PlanCase{"a back end that answers the first page for every page",
                 {{"a", "b", "c"}, {"a", "b", "c"}},
                 by_ids({"a"}),
                 {{"b", "c"}},
                 1,
                 0},
        PlanCase{"no goods at all", {}, by_ids({}), {}, 0, 0},
        PlanCase{"no goods listed any more", {}, by_ids({"a", "b"}), {}, 0, 2}),
    test::NamedAfterNote());

// Journals written before goods were recorded by id: the pages they count
// are read as the ids in those places now, as far as they can be known.
INSTANTIATE_TEST_SUITE_P(
    ByPage, GoodsUpdatePlanTest,
    ::testing::Values(
        PlanCase{"pages the earlier run went past are known; the last one docked is held, what lies past it "
                 "is new",
                 {{"a", "b", "c"}, {"d", "e", "f"}, {"g"}},
                 by_pages(2, false),
                 {{"g"}},
                 3,
                 0,
                 {"d", "e", "f"}},
        PlanCase{"all docked over two pages: the second is held",
                 {{"a", "b", "c"}, {"d", "e"}},
                 by_pages(2, true),
                 {},
                 3,
                 0,
                 {"d", "e"}},
        PlanCase{"all docked on one page: every goods held",
                 {{"a", "b"}},
                 by_pages(1, true),
                 {},
                 0,
                 0,
                 {"a", "b"}},
        PlanCase{"an all-docked line without page lines stood for the first page",
                 {{"a", "b", "c"}, {"d"}},
                 by_pages(0, true),
                 {{"d"}},
                 0,
                 0,
                 {"a", "b", "c"}},
        PlanCase{"goods taken off in front: every goods held",
                 {{"a", "b", "c"}, {"d", "e"}, {"f"}},
                 by_pages(3, false),
                 {},
                 0,
                 0,
                 {"a", "b", "c", "d", "e", "f"}},
        PlanCase{"a page of unknown fate after two docked: both docked pages known, its goods held",
                 {{"a", "b", "c"}, {"d", "e", "f"}, {"g", "h"}},
                 by_pages(2, false, {3}),
                 {},
                 6,
                 0,
                 {"g", "h"}},
        PlanCase{
            "only a first page of unknown fate", {{"a", "b"}}, by_pages(0, false, {1}), {}, 0, 0, {"a", "b"}},
        PlanCase{"the last page counted is gone now", {{"a", "b", "c"}}, by_pages(2, true), {}, 3, 0},
        PlanCase{"ids written before the page lines were settled count too",
                 {{"a", "b", "c"}, {"d", "e"}},
                 [] {
                   GoodsRecord r = by_pages(2, true);
                   r.docked = {"d"};
                   return r;
                 }(),
                 {},
                 4,
                 0,
                 {"e"}}),
    test::NamedAfterNote());

TEST(CountedPagesTest, SaysWhichPagesCouldNotBeKnownAndWhenPlacesMoved) {
  const GoodsPages pages = {{"a", "b", "c"}, {"d", "e", "f"}, {"g"}};
  CountedPagesAsIds counted = counted_pages_as_ids(by_pages(2, false), pages, kPerPage);
  EXPECT_EQ(counted.docked, (Ids{"a", "b", "c"}));
  EXPECT_THAT(counted.unknown_pages, ::testing::ElementsAre(2));
  EXPECT_EQ(counted.unconfirmed, (Ids{"d", "e", "f"}));
  EXPECT_FALSE(counted.moved);
  EXPECT_EQ(ansi_to_utf8(counted_pages_line(utf8_to_ansi("A1"), counted)),
            "A1：旧对接记录只记了页数，第2页的商品无法确定是否已对接\r\n");

  counted = counted_pages_as_ids(by_pages(3, false), {{"a", "b"}, {"c", "d", "e"}, {"f"}}, kPerPage);
  EXPECT_TRUE(counted.moved);
  EXPECT_TRUE(counted.docked.empty());
  EXPECT_TRUE(counted.unknown_pages.empty());
  EXPECT_EQ(counted.unconfirmed, (Ids{"a", "b", "c", "d", "e", "f"}));
  EXPECT_EQ(ansi_to_utf8(counted_pages_line(utf8_to_ansi("A1"), counted)),
            "A1：旧对接记录只记了页数，供应商的商品已有增减，无法确定哪些已对接\r\n");

  counted =
      counted_pages_as_ids(by_pages(2, false, {3}), {{"a", "b", "c"}, {"d", "e", "f"}, {"g"}}, kPerPage);
  EXPECT_EQ(counted_pages_line("A1", counted), "");
  EXPECT_EQ(counted.unconfirmed, (Ids{"g"}));

  // The last page counted is gone: nothing of it to dock, nothing to say.
  counted = counted_pages_as_ids(by_pages(2, true), {{"a", "b", "c"}}, kPerPage);
  EXPECT_TRUE(counted.unknown_pages.empty());
  EXPECT_EQ(counted_pages_line("A1", counted), "");

  // A line of all goods docked without page lines is the first page, and the
  // log says its goods cannot be known.
  counted = counted_pages_as_ids(by_pages(0, true), {{"a", "b"}}, kPerPage);
  EXPECT_THAT(counted.unknown_pages, ::testing::ElementsAre(1));

  // Nothing counted, nothing to say.
  EXPECT_EQ(counted_pages_line("A1", counted_pages_as_ids(by_ids({"a"}), pages, kPerPage)), "");
}

TEST(GoodsUpdateTextTest, TheLogSaysPerDirectoryAndInTotalHowManyWereNew) {
  GoodsUpdate update;
  update.new_goods = 2;
  update.docked_before = 3;
  EXPECT_EQ(ansi_to_utf8(goods_update_line(utf8_to_ansi("腾讯游戏"), update)),
            "腾讯游戏：新商品2个，已对接3个\r\n");
  update.delisted = 1;
  EXPECT_EQ(ansi_to_utf8(goods_update_line(utf8_to_ansi("腾讯游戏"), update)),
            "腾讯游戏：新商品2个，已对接3个，供应商已下架1个\r\n");
  EXPECT_EQ(unconfirmed_goods_line("A1", update), "");
  update.unconfirmed = {"10010101", "10010102"};
  EXPECT_EQ(ansi_to_utf8(unconfirmed_goods_line("A1", update)),
            "A1的商品上次对接未确认是否已对接，未再次提交，请在后台查看：10010101、10010102\r\n");

  GoodsUpdateTotals totals;
  totals.add(update);
  EXPECT_EQ(ansi_to_utf8(goods_update_summary(totals)), "新商品2个，已对接3个，供应商已下架1个");
  GoodsUpdate other;
  other.new_goods = 5;
  other.docked_before = 20;
  totals = {};
  totals.add(other);
  totals.add(other);
  EXPECT_EQ(ansi_to_utf8(goods_update_summary(totals)), "新商品10个，已对接40个");
}

}  // namespace
}  // namespace korvani
