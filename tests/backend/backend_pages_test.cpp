// Reading the back end's pages, without any server.
#include "backend/backend_pages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/test_support.h"

namespace korvani {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Fixtures are written in UTF-8 and converted with utf8_to_ansi, so pages, names and expected ids
// are compared in the code page the lookup functions receive.
Text cp(std::string_view utf8) { return utf8_to_ansi(utf8); }

// One lookup row. note names the generated test through NamedAfterNote, page is the text searched,
// name is the directory sought, and id is the expected result, where an empty id means no match.
struct LookupCase {
  const char* note;
  const char* page;
  const char* name;
  const char* id;
};

class DirectoryOptionTest : public ::testing::TestWithParam<LookupCase> {};

TEST_P(DirectoryOptionTest, FindsTheIdOfTheNamedDirectory) {
  const LookupCase& c = GetParam();
  // Page, name and expected id all pass through cp, so the Chinese and escaped cases compare
  // converted bytes rather than UTF-8.
  EXPECT_EQ(find_directory_option_id(cp(c.page), cp(c.name)), cp(c.id));
}

// The rows pin down several rules. The id is read up to its closing quote whatever its length, and
// a later option with the same name replaces an earlier one. The name must be the option's whole
// text, so "A" never matches "BA". A page's &amp; matches a plain & in the name, and the value
// must sit in the same tag as the ">" that precedes the name.
INSTANTIATE_TEST_SUITE_P(
    Pages, DirectoryOptionTest,
    ::testing::Values(
        LookupCase{"an id of 8 characters", "<option value=\"12345678\" >A</option>", "A", "12345678"},
        LookupCase{"a shorter id is read up to its quote", "<option value=\"42\" >A</option>", "A", "42"},
        LookupCase{"a longer id is read whole", "<option value=\"123456789012\" >A</option>", "A",
                   "123456789012"},
        LookupCase{"the last directory of that name wins",
                   "<option value=\"11111111\" >A</option>\n<option value=\"22222222\" >B</option>\n"
                   "<option value=\"33333333\" >A</option>",
                   "A", "33333333"},
        LookupCase{"a name that ends another name is not taken for it", "<option value=\"1\" >BA</option>",
                   "A", ""},
        LookupCase{"a name the page does not list", "<option value=\"1\" >B</option>", "A", ""},
        LookupCase{"an empty page", "", "A", ""},
        LookupCase{"a Chinese name",
                   "<option value=\"a1\" >游戏</option><option value=\"b2\" >游戏点卡</option>", "游戏点卡",
                   "b2"},
        LookupCase{"a name the page escapes", "<option value=\"77\" >Q币&amp;点卡</option>", "Q币&点卡",
                   "77"},
        LookupCase{"a name the page writes as it is", "<option value=\"78\" >Q币&点卡</option>", "Q币&点卡",
                   "78"},
        LookupCase{"an attribute after the value", "<option value=\"5\" class=\"x\" >A</option>", "A", "5"},
        LookupCase{"an opener of an earlier element is not used",
                   "<option value=\"9\">x</option>\" >A</option>", "A", ""},
        // The opener and the name in one tag: a value closed before the tag
        // ends is not the value of the name that follows.
        LookupCase{"a tag closed between the value and the name", "<option value=\"9\">x\" >A</option>", "A",
                   ""}),
    korvani::test::NamedAfterNote());

TEST(DirectoryOptionTest, FindsANameWithPercentAfterThePageWasDecoded) {
  // The page is percent-decoded before it is searched, which also changes a
  // name holding "%"; the lookup has to see the name the same way.
  for (const char* name : {"100%", "50%off", "a%2Bb", "%+"}) {
    // The first option carries another name, so finding "61" shows the lookup goes past an option
    // whose name differs.
    const Text raw = "<option value=\"5\" >x</option><option value=\"61\" >" + Text(name) + "</option>";
    // Only the page is decoded and the name is passed as written; streaming name labels a failure
    // with the name that failed.
    EXPECT_EQ(find_directory_option_id(percent_decode(raw), name), "61") << name;
  }
}

class BatchDirectoryTest : public ::testing::TestWithParam<LookupCase> {};

TEST_P(BatchDirectoryTest, FindsTheIdOfTheNamedDirectory) {
  const LookupCase& c = GetParam();
  // In the batch page each directory is a checkbox input whose value is the id, and the name
  // follows "----" after the tag.
  EXPECT_EQ(find_batch_directory_id(cp(c.page), cp(c.name)), cp(c.id));
}

// As with options, the last input carrying a name wins, and names escaped with &lt; and &gt; match
// their plain form.
INSTANTIATE_TEST_SUITE_P(
    Pages, BatchDirectoryTest,
    ::testing::Values(LookupCase{"an id of 8 characters",
                                 "<input type=\"checkbox\" name=\"dir\" value=\"87654321\" />----A1<br/>\n",
                                 "A1", "87654321"},
                      LookupCase{"an id of another length", "<input value=\"5\" />----A1<br/>", "A1", "5"},
                      LookupCase{"the last input of that name wins",
                                 "<input value=\"1\" />----A1<br/><input value=\"2\" />----A2<br/><input "
                                 "value=\"3\" />----A1<br/>",
                                 "A1", "3"},
                      LookupCase{"no input for the name", "<input value=\"1\" />----A2<br/>", "A1", ""},
                      LookupCase{"a name the page escapes", "<input value=\"9\" />----a&lt;b&gt;<br/>",
                                 "a<b>", "9"}),
    korvani::test::NamedAfterNote());

TEST(GoodsPageTest, GoodsAndTheKeyInPageOrder) {
  // Tag and attribute names in capitals (A NAME, ID) are still read, and goods ids come back in
  // page order. The key is the temp attribute of the link whose text is 批量对接.
  const GoodsPage found = read_goods_page(
      cp("<a name=\"goodmessage\" id=\"g1\">one</a>\n<A NAME=\"goodmessage\" ID=\"g2\">two</A>\n"
         "<a name=\"goodmessage\" id=\"g3\">three</a>\n<a href=\"#\" temp=\"KEY-1\">批量对接</a>"));
  EXPECT_THAT(found.good_ids, ElementsAre("g1", "g2", "g3"));
  EXPECT_TRUE(found.has_key);
  EXPECT_EQ(found.key, "KEY-1");
}

TEST(GoodsPageTest, OnlyTheLinkGivesTheKeyAndNoGoods) {
  // has_key separates a page that gives a key from one that gives none, since key alone could be
  // empty either way.
  const GoodsPage found = read_goods_page(cp("<a temp=\"K2\">批量对接</a>"));
  EXPECT_THAT(found.good_ids, IsEmpty());
  EXPECT_TRUE(found.has_key);
  EXPECT_EQ(found.key, "K2");
}

TEST(GoodsPageTest, APageWithoutTheLinkHasNoKey) {
  // Neither an empty page, a goods anchor alone, nor a temp attribute on a link with other text
  // sets has_key.
  for (const char* page : {"", "<a name=\"goodmessage\" id=\"g1\">one</a>", "<a temp=\"K\">other</a>"}) {
    EXPECT_FALSE(read_goods_page(cp(page)).has_key) << page;
  }
}

TEST(GoodsPageTest, TheLastLinkWinsAndAnEmptyGoodsIdLeavesTheKeyAlone) {
  // Of two key links the later temp is kept, and a goodmessage anchor whose id is empty adds no
  // goods id and leaves the key at "second".
  const GoodsPage found = read_goods_page(cp(
      "<a temp=\"first\">批量对接</a><a temp=\"second\">批量对接</a><a name=\"goodmessage\" id=\"\">x</a>"));
  EXPECT_THAT(found.good_ids, IsEmpty());
  EXPECT_EQ(found.key, "second");
}

// An id read out of a page or a journal that holds a quote or an angle
// bracket would reach across elements: it never matches.
TEST(DirectoryOptionTest, AnIdWithAQuoteOrABracketIsNeverListed) {
  const Text page = "<option value=\"1\" >X</option><option value=\"2\" >A</option>";
  EXPECT_TRUE(directory_option_listed(page, "2", "A"));
  // This id, placed into the option's shape, would run from the first option's value through to
  // the second option's name, so this rejection shows the id is checked before any search.
  EXPECT_FALSE(directory_option_listed(page, "1\" >X</option><option value=\"2", "A"));
  const Text batch = "<input value=\"1\" />----X<br/><input value=\"2\" />----A<br/>";
  EXPECT_TRUE(batch_directory_listed(batch, "2", "A"));
  EXPECT_FALSE(batch_directory_listed(batch, "1\" />----X<br/><input value=\"2", "A"));
  // An angle bracket alone, with no quote, is already enough for the batch check to answer false.
  EXPECT_FALSE(batch_directory_listed(batch, "<2>", "A"));
}

// directory_option_ids gives every id of the name, latest first, so "3" comes before "1". The
// option named B is skipped, and the escaped "A&amp;B" matches only the whole name "A&B", never
// "A".
TEST(DirectoryOptionTest, EveryIdOfANameLastFirst) {
  const Text page =
      "<option value=\"1\" >A</option><option value=\"12\" >B</option><option value=\"3\" >A</option>"
      "<option value=\"4\" >A&amp;B</option>";
  EXPECT_THAT(directory_option_ids(page, "A"), ElementsAre("3", "1"));
  EXPECT_THAT(directory_option_ids(page, "A&B"), ElementsAre("4"));
  EXPECT_THAT(directory_option_ids(page, "C"), IsEmpty());
}

}  // namespace
}  // namespace korvani
