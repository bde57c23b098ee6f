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

// Builds a record the way a journal that knows goods by id gives it: the ids taken as docked and
// the ids sent with unknown fate, while the page fields keep what a default-made GoodsRecord
// holds.
GoodsRecord by_ids(Ids docked, Ids unconfirmed = {}) {
  GoodsRecord record;
  record.docked = std::move(docked);
  record.unconfirmed = std::move(unconfirmed);
  return record;
}

// Builds a record the way an older journal gives it, by page count. It holds the pages docked,
// whether the all-docked line was written, and the numbers of pages of unknown fate. For example,
// by_pages(2, false, {3}) is two pages docked and page 3 unconfirmed.
GoodsRecord by_pages(int docked_pages, bool all_docked, std::vector<int> unconfirmed_pages = {}) {
  GoodsRecord record;
  record.docked_pages = docked_pages;
  record.all_pages_docked = all_docked;
  record.unconfirmed_pages = std::move(unconfirmed_pages);
  return record;
}

// One row of the plan table. It holds the pages as listed now and the journal's record. It also
// holds what the plan must give: the batches, how many docked goods are still listed, how many
// docked goods are gone, and the held ids in listing order. unconfirmed defaults to empty so that
// most rows can leave it out.
struct PlanCase {
  const char* note;
  GoodsPages pages;
  GoodsRecord record;
  Batches batches;
  int docked_before;
  int delisted;
  std::vector<Text> unconfirmed = {};
};

// Parameterised by PlanCase and instantiated twice below, once for by-id records and once for
// page-count records, so one body checks both.
class GoodsUpdatePlanTest : public ::testing::TestWithParam<PlanCase> {};

TEST_P(GoodsUpdatePlanTest, DocksOnlyWhatTheDirectoryHasNotGot) {
  const PlanCase& c = GetParam();
  // Beyond the row's own values, every plan must keep these rules. No batch is empty or holds more
  // than kPerPage ids. new_goods equals the ids actually batched. withdrawn names exactly as many
  // goods as delisted counts.
  const GoodsUpdate update = plan_goods_update(c.pages, c.record, kPerPage);
  EXPECT_EQ(update.batches, c.batches);
  // Sums the batch sizes so new_goods is checked against what would be sent. For example,
  // {{b,c,d},{e,f,g},{h}} gives 7.
  int sent = 0;
  for (const auto& batch : update.batches) {
    EXPECT_LE(batch.size(), static_cast<std::size_t>(kPerPage));
    EXPECT_FALSE(batch.empty());
    sent += static_cast<int>(batch.size());
  }
  EXPECT_EQ(update.new_goods, sent);
  EXPECT_EQ(update.docked_before, c.docked_before);
  EXPECT_EQ(update.delisted, c.delisted);
  EXPECT_EQ(update.withdrawn.size(), static_cast<std::size_t>(c.delisted));
  EXPECT_EQ(update.unconfirmed, c.unconfirmed);
}

// The goods taken off are named by id, for the list the reseller takes
// them down by.
TEST(GoodsUpdatePlanTest, NamesTheGoodsNoLongerListed) {
  // x and y are docked but stand on no page, so both are withdrawn. They come out in id order, as
  // the docked set holds them, not in the order given here.
  const GoodsUpdate update = plan_goods_update({{"a", "b"}, {"c"}}, by_ids({"y", "a", "x", "c"}), kPerPage);
  EXPECT_EQ(update.withdrawn, (std::vector<Text>{"x", "y"}));
}

// Worked row, "goods no longer listed": docked {a,b,x,y} against listed a,b,c gives docked_before
// 2 (a, b), delisted 2 (x, y) and one batch {c}. In the row where every page repeats the first, b
// and c are batched once although they are listed twice.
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

// Journals written before goods were recorded by id count pages, and a count
// cannot say which goods stood in those places then: a supplier that lists
// new goods first, or sorts by price or name, puts other goods there now.
// Every goods listed that the journal does not know by id is held and named,
// none sent, none taken as docked.
GoodsRecord by_pages_and_ids(int docked_pages, bool all_docked, Ids docked) {
  // A record carrying both page counts and ids. This is how a journal reads when ids were written
  // before its page lines were settled.
  GoodsRecord record = by_pages(docked_pages, all_docked);
  record.docked = std::move(docked);
  return record;
}

// In every ByPage row, no batch goes out and each listed goods not docked by id is held as
// unconfirmed. For example, by_pages_and_ids(2, true, {d}) against a..e counts d as docked_before
// 1, holds a, b, c and e, and ignores the page count of 2.
INSTANTIATE_TEST_SUITE_P(
    ByPage, GoodsUpdatePlanTest,
    ::testing::Values(
        PlanCase{"new goods listed first are not taken for the goods of the pages counted",
                 {{"n", "m", "a"}, {"b", "c", "d"}, {"e"}},
                 by_pages(1, false),
                 {},
                 0,
                 0,
                 {"n", "m", "a", "b", "c", "d", "e"}},
        PlanCase{"an old goods sorted onto a later page is not sent again",
                 {{"x", "y", "a"}, {"b", "c"}},
                 by_pages(1, true),
                 {},
                 0,
                 0,
                 {"x", "y", "a", "b", "c"}},
        PlanCase{"pages the earlier run went past and those past its last are held alike",
                 {{"a", "b", "c"}, {"d", "e", "f"}, {"g"}},
                 by_pages(2, false),
                 {},
                 0,
                 0,
                 {"a", "b", "c", "d", "e", "f", "g"}},
        PlanCase{"an all-docked line without page lines",
                 {{"a", "b", "c"}, {"d"}},
                 by_pages(0, true),
                 {},
                 0,
                 0,
                 {"a", "b", "c", "d"}},
        PlanCase{"goods taken off in front",
                 {{"a", "b", "c"}, {"d", "e"}, {"f"}},
                 by_pages(3, false),
                 {},
                 0,
                 0,
                 {"a", "b", "c", "d", "e", "f"}},
        PlanCase{"a page of unknown fate after two docked",
                 {{"a", "b", "c"}, {"d", "e", "f"}, {"g", "h"}},
                 by_pages(2, false, {3}),
                 {},
                 0,
                 0,
                 {"a", "b", "c", "d", "e", "f", "g", "h"}},
        PlanCase{
            "only a first page of unknown fate", {{"a", "b"}}, by_pages(0, false, {1}), {}, 0, 0, {"a", "b"}},
        PlanCase{"the last page counted is gone now",
                 {{"a", "b", "c"}},
                 by_pages(2, true),
                 {},
                 0,
                 0,
                 {"a", "b", "c"}},
        PlanCase{"ids written before the page lines were settled stay docked",
                 {{"a", "b", "c"}, {"d", "e"}},
                 by_pages_and_ids(2, true, {"d"}),
                 {},
                 1,
                 0,
                 {"a", "b", "c", "e"}},
        PlanCase{"a goods docked by id and no longer listed is counted as taken off",
                 {{"a"}},
                 by_pages_and_ids(1, true, {"z"}),
                 {},
                 0,
                 1,
                 {"a"}},
        PlanCase{"nothing listed: nothing held", {}, by_pages(2, true), {}, 0, 0}),
    test::NamedAfterNote());

// counted_pages_line says something only when the plan came from page counts. A plan from a by-id
// record gives an empty line.
TEST(CountedPagesTest, TheLogSaysWhenPageCountsLeaveEveryGoodsUnknown) {
  const GoodsPages pages = {{"a", "b", "c"}, {"d"}};
  // The name goes in through utf8_to_ansi and the line comes back through ansi_to_utf8, since
  // these lines are built in the ANSI encoding the log uses.
  EXPECT_EQ(ansi_to_utf8(counted_pages_line(utf8_to_ansi("A1"),
                                            plan_goods_update(pages, by_pages(1, false), kPerPage))),
            "A1：旧对接记录只记了页数，无法确定哪些商品已对接\r\n");
  // "A1" is plain ASCII, and an empty result reads the same in either encoding, so no conversion
  // is needed here.
  EXPECT_EQ(counted_pages_line("A1", plan_goods_update(pages, by_ids({"a"}), kPerPage)), "");
}

// The per-directory line adds the delisted clause only once delisted is nonzero; both forms are
// checked.
TEST(GoodsUpdateTextTest, TheLogSaysPerDirectoryAndInTotalHowManyWereNew) {
  GoodsUpdate update;
  update.new_goods = 2;
  update.docked_before = 3;
  EXPECT_EQ(ansi_to_utf8(goods_update_line(utf8_to_ansi("腾讯游戏"), update)),
            "腾讯游戏：新商品2个，已对接3个\r\n");
  update.delisted = 1;
  EXPECT_EQ(ansi_to_utf8(goods_update_line(utf8_to_ansi("腾讯游戏"), update)),
            "腾讯游戏：新商品2个，已对接3个，供应商已下架1个\r\n");
  // unconfirmed_goods_line stays empty while nothing is held. Once ids are held, it joins them
  // with 、 in the order given.
  EXPECT_EQ(unconfirmed_goods_line("A1", update), "");
  update.unconfirmed = {"10010101", "10010102"};
  EXPECT_EQ(ansi_to_utf8(unconfirmed_goods_line("A1", update)),
            "A1的商品上次对接未确认是否已对接，未再次提交，请在后台查看：10010101、10010102\r\n");

  // Totals add each update's counts. This update's 2 new, 3 docked and 1 delisted carry through to
  // the summary unchanged.
  GoodsUpdateTotals totals;
  totals.add(update);
  EXPECT_EQ(ansi_to_utf8(goods_update_summary(totals)), "新商品2个，已对接3个，供应商已下架1个");
  GoodsUpdate other;
  other.new_goods = 5;
  other.docked_before = 20;
  // Reset before the second sum. Adding 5 new and 20 docked twice gives 10 and 40, and with
  // delisted at zero the summary leaves that clause out.
  totals = {};
  totals.add(other);
  totals.add(other);
  EXPECT_EQ(ansi_to_utf8(goods_update_summary(totals)), "新商品10个，已对接40个");
}

}  // namespace
}  // namespace korvani
