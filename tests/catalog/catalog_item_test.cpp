// Taking check-list items apart.
#include "catalog/catalog_item.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace korvani {
namespace {

// Items are written in UTF-8 and converted, so the Chinese markers are compared in the code page
// that parse_catalog_item reads.
Text cp(std::string_view utf8) { return utf8_to_ansi(utf8); }

struct ItemCase {
  const char* note;
  const char* item;
  bool is_main;
  const char* id;
  const char* name;
  const char* parent_id;
};

class CatalogItemTest : public ::testing::TestWithParam<ItemCase> {};

TEST_P(CatalogItemTest, TakesTheFieldsApart) {
  const ItemCase& c = GetParam();
  const CatalogItem item = parse_catalog_item(cp(c.item));
  // Each field is compared on its own. An item that does not start with a marker gives is_main
  // false and empty id, name and parent_id, as the last row expects.
  EXPECT_EQ(item.is_main, c.is_main);
  EXPECT_EQ(item.id, cp(c.id));
  EXPECT_EQ(item.name, cp(c.name));
  EXPECT_EQ(item.parent_id, cp(c.parent_id));
}

// A sub-directory's name ends at the 上级目录: marker and not at a form character, so "a&b=c%d+e"
// comes out whole. An empty parent stays empty.
INSTANTIATE_TEST_SUITE_P(
    Items, CatalogItemTest,
    ::testing::Values(
        ItemCase{"main directory", "主目录ID:101----主目录名称:游戏点卡----", true, "101", "游戏点卡", ""},
        ItemCase{"sub-directory", "子目录ID:201----子目录名称:Q币上级目录:101----", false, "201", "Q币",
                 "101"},
        ItemCase{"sub-directory seen before any main", "子目录ID:7----子目录名称:x上级目录:----", false, "7",
                 "x", ""},
        ItemCase{"a name with form characters", "子目录ID:8----子目录名称:a&b=c%d+e上级目录:1----", false,
                 "8", "a&b=c%d+e", "1"},
        // Only the marker at the very start makes a main directory item.
        ItemCase{"main marker not at the start", " 主目录ID:1----主目录名称:A----", false, "", "", ""}),
    korvani::test::NamedAfterNote());

}  // namespace
}  // namespace korvani
