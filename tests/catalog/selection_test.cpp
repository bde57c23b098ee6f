/*
 * Checks the catalog's check-list logic without any window: how the main and parent IDs are read
 * out of item texts, the parent rule, the followers index, select-all, the search, the tick counts
 * and ticking rows in bulk. Under the parent rule, follow_parent(current) gives the current item's
 * tick to every item whose parent ID equals the current item's main ID. The helpers build item
 * texts in the code page through main_item_text and sub_item_text, and they read every tick back
 * as a vector of bools. Each test makes its own CheckList and fills it with assign, which also
 * leaves every item unticked. The only data shared between tests is the static table of search
 * items.
 */
#include "catalog/selection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "support/test_support.h"

namespace korvani {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Item texts are in the code page that utf8_to_ansi produces, so the UTF-8 names of this file pass
// through it. IDs are ASCII and go in as they stand.
Text cp(const std::string& utf8) { return utf8_to_ansi(utf8); }
Text main_item(const std::string& id, const std::string& name) { return main_item_text(id, cp(name)); }
Text sub_item(const std::string& id, const std::string& name, const std::string& parent) {
  return sub_item_text(id, cp(name), parent);
}

// The whole tick state in row order, so a test can compare it in one EXPECT_EQ.
std::vector<bool> ticks(const CheckList& list) {
  std::vector<bool> out;
  for (int i = 0; i < list.size(); ++i) out.push_back(list.ticked(i));
  return out;
}

// A main item answers its own ID and an empty parent. A sub item answers an empty main ID and its
// parent, which is empty when it was built with an empty parent.
TEST(ItemFields, AreReadWithTextBetween) {
  EXPECT_EQ(item_main_id(main_item("1001", "A")), "1001");
  EXPECT_EQ(item_parent_id(main_item("1001", "A")), "");
  EXPECT_EQ(item_main_id(sub_item("11", "a", "1001")), "");
  EXPECT_EQ(item_parent_id(sub_item("11", "a", "1001")), "1001");
  EXPECT_EQ(item_parent_id(sub_item("11", "a", "")), "");
}

// Items: 0 main 1, 1 sub of 1, 2 sub of 1, 3 main 2, 4 sub of 2, 5 orphan sub,
// 6 sub of "10" (a parent ID that only starts like "1").
class ParentRule : public ::testing::Test {
 protected:
  // SetUp runs before each TEST_F, so every case starts from these seven items, all unticked.
  void SetUp() override {
    list.assign({main_item("1", "A"), sub_item("11", "a1", "1"), sub_item("12", "a2", "1"),
                 main_item("2", "B"), sub_item("21", "b1", "2"), sub_item("9", "orphan", ""),
                 sub_item("101", "x", "10")});
  }
  CheckList list;
};

TEST_F(ParentRule, TickingAMainDirectoryTicksItsSubsOnly) {
  list.set_ticked(0, true);
  // follow_parent answers the rows it changed. Rows 1 and 2 take row 0's tick, and row 6 (parent
  // "10") is left alone.
  EXPECT_THAT(list.follow_parent(0), ElementsAre(1, 2));
  EXPECT_EQ(ticks(list), (std::vector<bool>{true, true, true, false, false, false, false}));

  list.set_ticked(0, false);
  // Unticking copies the other way, so the same two rows change again and every tick is off.
  EXPECT_THAT(list.follow_parent(0), ElementsAre(1, 2));
  EXPECT_EQ(ticks(list), std::vector<bool>(7, false));
}

TEST_F(ParentRule, AnUntickedSubLastsWhileItIsTheCurrentItem) {
  list.set_ticked(0, true);
  list.follow_parent(0);
  list.set_ticked(2, false);  // the click makes it the current item
  // With a sub item as current there is no main ID to follow, so nothing changes and the untick
  // holds.
  EXPECT_THAT(list.follow_parent(2), IsEmpty());
  EXPECT_FALSE(list.ticked(2));
  // Selecting the main directory again brings the sub back.
  EXPECT_THAT(list.follow_parent(0), ElementsAre(2));
  EXPECT_TRUE(list.ticked(2));
}

TEST_F(ParentRule, LeavesEverythingAloneWithoutACurrentMainItem) {
  // A ticked sub under an unticked main: any pass that ran from its main would untick it, so its
  // surviving tick shows that no pass ran.
  list.set_ticked(4, true);
  list.set_ticked(3, false);
  // -1, 7 and 100 are outside the seven rows, and 4 and 5 are sub items, so none of them has a
  // main ID to carry.
  for (int current : {-1, 4, 5, 7, 100}) {
    SCOPED_TRACE(current);
    EXPECT_THAT(list.follow_parent(current), IsEmpty());
  }
  EXPECT_TRUE(list.ticked(4));
}

TEST_F(ParentRule, ParentIdsCompareWhole) {
  // Main "1" does not carry the sub of "10"; the orphan follows nobody.
  list.set_ticked(0, true);
  list.follow_parent(0);
  EXPECT_FALSE(list.ticked(6));
  EXPECT_FALSE(list.ticked(5));
  // An empty parent ID indexes nothing, so orphans are never anyone's followers.
  EXPECT_THAT(list.followers(""), IsEmpty());
}

// The index must give what the rule's pass over every item gives, also for
// items whose names hold the markers.
TEST(ParentRuleIndex, AgreesWithAPassOverEveryItem) {
  // These items are built to trip a text scan: marker words inside names, a sub with an empty ID,
  // a junk line and a second main with ID "1".
  const std::vector<Text> items = {
      main_item("1", "A"),
      sub_item("11", "a", "1"),
      main_item("2", "B上级目录:1"),  // a main item that names 1 as parent
      sub_item("21", "b----c", "2"),
      sub_item("22", "上级目录:9", "2"),  // its parent ID reads as "9"
      main_item("9", "C"),
      sub_item("12", "d", "1"),  // a late sub of 1
      cp("junk without markers"),
      sub_item("", "e", "1"),
      main_item("1", "duplicate ID"),
  };
  // For each row as current, a fresh list with only that row ticked, compared against a plain scan
  // over every item.
  for (int current = 0; current < static_cast<int>(items.size()); ++current) {
    SCOPED_TRACE(current);
    CheckList list;
    list.assign(items);
    list.set_ticked(current, true);
    std::vector<int> expected;
    const Text main_id = item_main_id(items[static_cast<std::size_t>(current)]);
    for (int i = 0; i < static_cast<int>(items.size()); ++i) {
      // The scan skips the current row itself and any row whose main ID is empty. For the
      // duplicate main at row 9, it collects the rows whose parent ID is "1", such as 1, 6 and 8.
      if (!main_id.empty() && i != current && item_parent_id(items[static_cast<std::size_t>(i)]) == main_id) {
        expected.push_back(i);
      }
    }
    // The scan builds the expected rows in ascending order, so follow_parent must answer them in
    // that order too.
    EXPECT_EQ(list.follow_parent(current), expected);
  }
}

TEST(ParentRuleOnEmptyList, DoesNothing) {
  CheckList list;
  // On an empty list, row 0 is out of range and select-all has nothing to change, so it answers
  // false.
  EXPECT_THAT(list.follow_parent(0), IsEmpty());
  EXPECT_FALSE(list.set_all(true));
  EXPECT_EQ(list.size(), 0);
}

TEST(SelectAll, TicksAndUnticksEveryItem) {
  CheckList list;
  list.assign({main_item("1", "A"), sub_item("11", "a", "1"), sub_item("9", "b", "")});
  list.set_ticked(1, true);
  // set_all answers whether any tick changed. Here it is true, because rows 0 and 2 were still
  // unticked.
  EXPECT_TRUE(list.set_all(true));
  EXPECT_EQ(ticks(list), std::vector<bool>(3, true));
  EXPECT_FALSE(list.set_all(true)) << "nothing left to change";
  EXPECT_TRUE(list.set_all(false));
  EXPECT_EQ(ticks(list), std::vector<bool>(3, false));
}

TEST(CheckListAssign, StartsUntickedAndForgetsTheOldIndex) {
  CheckList list;
  list.assign({main_item("1", "A"), sub_item("11", "a", "1")});
  list.set_all(true);
  list.assign({main_item("2", "B"), sub_item("21", "b", "2")});
  // assign drops the old ticks and rebuilds the followers index, so parent "1" of the old items
  // has no followers any more.
  EXPECT_EQ(ticks(list), (std::vector<bool>{false, false}));
  EXPECT_THAT(list.followers("1"), IsEmpty());
  EXPECT_THAT(list.followers("2"), ElementsAre(1));
}

// ------------------------------------------------------------------ search

// 0 main 1001 腾讯游戏, 1 its sub 201 QQ飞车, 2 main 1002 Steam充值, 3 its sub
// 202 steam钱包, 4 main 12 "34", 5 sub 203 癦 (its code-page bytes are B0 5A:
// a "Z" as trail byte), 6 main 1003 话费&流量, 7 sub 204 🎮点卡 without parent.
const std::vector<Text>& search_items() {
  // A function-local static, built once and shared read-only by every search case.
  static const std::vector<Text> items = {
      main_item("1001", "腾讯游戏"),  sub_item("201", "QQ飞车", "1001"),
      main_item("1002", "Steam充值"), sub_item("202", "steam钱包", "1002"),
      main_item("12", "34"),          sub_item("203", "癦", "1002"),
      main_item("1003", "话费&流量"), sub_item("204", "🎮点卡", "")};
  return items;
}

// One row of the search table. note names the test case, and found holds the expected rows in
// ascending order.
struct SearchCase {
  const char* note;
  const char* needle;  // UTF-8, as the search field gives it
  std::vector<int> found;
};

class Search : public ::testing::TestWithParam<SearchCase> {};

TEST_P(Search, FindsItemsByNameOrId) {
  const SearchCase& c = GetParam();
  CheckList list;
  list.assign(search_items());
  EXPECT_EQ(list.matching(c.needle), c.found);
}

// "1234" finds nothing because the ID "12" and the name "34" are searched apart. "100" finds the
// IDs 1001, 1002 and 1003 but not the parent ID 1001 held by row 1.
INSTANTIATE_TEST_SUITE_P(
    Table, Search,
    ::testing::Values(SearchCase{"an empty text matches every item", "", {0, 1, 2, 3, 4, 5, 6, 7}},
                      SearchCase{"part of a Chinese name", "腾讯", {0}},
                      SearchCase{"ASCII letters in either case", "STEAM", {2, 3}},
                      SearchCase{"lower case finds upper case", "qq", {1}},
                      SearchCase{"part of an id", "100", {0, 2, 6}},
                      SearchCase{"a whole sub-directory id", "202", {3}},
                      SearchCase{"a parent id is another item's, not this one's", "1001", {0}},
                      SearchCase{"the marker words are not searched", "目录", {}},
                      SearchCase{"nor the ID marker", "ID:", {}},
                      SearchCase{"no match runs from the id into the name", "1234", {}},
                      SearchCase{"a letter never matches inside a Chinese character", "z", {}},
                      SearchCase{"the character itself is found", "癦", {5}},
                      SearchCase{"an ampersand in a name", "&流", {6}}, SearchCase{"an emoji", "🎮", {7}},
                      SearchCase{"a text no item holds", "xyz", {}},
                      SearchCase{"a line break never matches", "\n", {}}),
    test::NamedAfterNote{});

TEST(SearchOnEmptyList, FindsNothing) {
  CheckList list;
  // An empty list answers nothing, even for the empty text that matches every item of a filled
  // list.
  EXPECT_THAT(list.matching("a"), IsEmpty());
  EXPECT_THAT(list.matching(""), IsEmpty());
  list.assign(search_items());
  EXPECT_THAT(list.matching("100"), ElementsAre(0, 2, 6));
  // clear empties the list and its search keys, just as assign replaces them.
  list.clear();
  EXPECT_THAT(list.matching("100"), IsEmpty());
}

// The search keys are those of the items the list holds now.
TEST(SearchAfterNewItems, FindsTheNewItems) {
  CheckList list;
  list.assign(search_items());
  EXPECT_THAT(list.matching("100"), ElementsAre(0, 2, 6));
  // A main item written out with its markers, ID 7 and name "A100": "100" now matches row 0 by its
  // name only.
  list.assign(std::vector<Text>{utf8_to_ansi("主目录ID:7----主目录名称:A100----")});
  EXPECT_THAT(list.matching("100"), ElementsAre(0));
  EXPECT_THAT(list.matching("steam"), IsEmpty());
}

// ------------------------------------------------------------------ counts

TEST(TickCounts, FollowEveryWayOfTicking) {
  // TickCounts reads as ticked mains, all mains, ticked subs, all subs. The search items hold four
  // of each.
  CheckList list;
  EXPECT_EQ(list.counts(), (TickCounts{0, 0, 0, 0}));
  list.assign(search_items());
  // 腾讯游戏, Steam充值, "34" and 话费&流量 are main directories.
  EXPECT_EQ(list.counts(), (TickCounts{0, 4, 0, 4}));

  // One step of the walk: an action on the shared list and the counts it must leave.
  struct Step {
    const char* note;
    std::function<void()> act;
    TickCounts counts;
  };
  const std::vector<Step> steps = {
      {"one main directory", [&] { list.set_ticked(0, true); }, {1, 4, 0, 4}},
      {"its sub-directory through the rule", [&] { list.follow_parent(0); }, {1, 4, 1, 4}},
      {"ticking a ticked item again counts once", [&] { list.set_ticked(1, true); }, {1, 4, 1, 4}},
      {"rows shown under a search",
       [&] {
         // Row 1 is already ticked, so only main 2 and sub 3 add, which gives 2 mains and 2 subs.
         list.set_ticked_rows({1, 2, 3}, true);
       },
       {2, 4, 2, 4}},
      {"everything", [&] { list.set_all(true); }, {4, 4, 4, 4}},
      {"unticking some rows",
       [&] {
         // Row 0 is a main and row 7 a sub, so each count drops by one.
         list.set_ticked_rows({0, 7}, false);
       },
       {3, 4, 3, 4}},
      {"nothing", [&] { list.set_all(false); }, {0, 4, 0, 4}},
      {"a new catalog starts unticked",
       [&] { list.set_all(true), list.assign({main_item("5", "E")}); },
       {0, 1, 0, 0}},
  };
  // The steps share one list and run in order, so each expected count builds on the step before.
  for (const Step& step : steps) {
    SCOPED_TRACE(step.note);
    step.act();
    EXPECT_EQ(list.counts(), step.counts);
  }
}

TEST(SetTickedRows, AnswersTheRowsThatChangedAndLeavesTheOthers) {
  CheckList list;
  list.assign(search_items());
  list.set_ticked(2, true);
  // Row 2 was already ticked, and 99 and -1 lie outside the eight rows, so only rows 1 and 3 count
  // as changed.
  EXPECT_THAT(list.set_ticked_rows({1, 2, 3, 99, -1}, true), ElementsAre(1, 3));
  EXPECT_EQ(ticks(list), (std::vector<bool>{false, true, true, true, false, false, false, false}));
}

}  // namespace
}  // namespace korvani
