/*
 * Tests read_catalog, which takes the supplier's catalog page from ProgramState::catalog_text and
 * appends the page to 返回.txt. It finds main directories and sub-directories in page order, adds
 * numbered rows to a CatalogTable, writes the table's records to 卡盟对接缓存.txt, and replaces
 * catalog_text with that cache text, returning check-list items and a log. Helpers build pages in
 * the supplier's shapes. The tests cover record formats, parent assignment, character references,
 * repeated presses, a log changed mid-read, unwritable files, a page read only in part, and
 * agreement with the read-back pattern. CatalogTable and CacheWriter are also tested alone.
 */
#include "catalog/catalog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/regex.h"
#include "state/program_state.h"
#include "support/test_support.h"

namespace korvani {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Fixtures are written in UTF-8 here and turned into the code page, as a
// decoded page and the cache file hold them.
Text cp(const std::string& utf8) { return utf8_to_ansi(utf8); }

// Vector form of cp, so expected item lists written in UTF-8 compare element by element with the
// converted items.
std::vector<Text> cp(const std::vector<std::string>& utf8) {
  std::vector<Text> out;
  for (const auto& s : utf8) out.push_back(cp(s));
  return out;
}

// The supplier page's shapes: a main directory's div and heading, a link.
std::string main_dir(const std::string& id, const std::string& name) {
  // The div, its heading on the line right after "\r\n", then the opening of the sub-list. Cases
  // below that join the heading with "\n" alone, or put it on the div's line, show the main
  // directory is skipped, so these exact breaks matter.
  return "\t\t<div  name=\"parentName\" id=\"parentId_" + id + "\" class=\"catalog-list\">\r\n" +
         "\t\t\t\t<h3><font color=\"#FF6600\" title=\"\">" + name + "</font></h3>\r\n" +
         "\t\t\t\t<ul class=\"sub-list\">\r\n";
}

std::string sub_dir(const std::string& id, const std::string& name) {
  // The sub id is the link's id attribute and the name is its text. A link whose text starts with
  // "?" is not taken as a sub-directory.
  return "\t\t\t\t\t<li><a href=\"javascript:void(0)\" class=\"sub-link\" id=\"" + id + "\">" + name +
         "</a></li>\r\n";
}

std::string page(const std::string& body) {
  // Wraps the body in html, body and a catalog div, so every built page ends in "</html>\r\n".
  return "<html>\r\n<body>\r\n\t<div class=\"catalog\">\r\n" + body + "\t</div>\r\n</body>\r\n</html>\r\n";
}

// ------------------------------------------------------------- item texts

TEST(CatalogTexts, ItemsAndRecordsAreExact) {
  // A main item ends in "----". A sub item places its parent id between 上级目录: and the final
  // "----".
  EXPECT_EQ(main_item_text("7", cp("点卡")), cp("主目录ID:7----主目录名称:点卡----"));
  EXPECT_EQ(sub_item_text("71", cp("QQ"), "7"), cp("子目录ID:71----子目录名称:QQ上级目录:7----"));

  // Fields are number, main_id, main_name, sub_id, sub_name: a main row fills the first pair of
  // names and ids, a sub row the second.
  CatalogRow main_row{"1", "7", cp("点卡"), "", ""};
  CatalogRow sub_row{"2", "", "", "71", "QQ"};
  // cache_record puts the row number in brackets on its own line and ends each line with CRLF. The
  // second argument is the parent id, used on sub rows, and an empty one gives "上级目录:----".
  EXPECT_EQ(cache_record(main_row, "7"), cp("[1]\r\n主目录ID:7----主目录名称:点卡----\r\n"));
  // No "----" between a sub-directory's name and "上级目录:".
  EXPECT_EQ(cache_record(sub_row, "7"), cp("[2]\r\n子目录ID:71----子目录名称:QQ上级目录:7----\r\n"));
  EXPECT_EQ(cache_record(sub_row, ""), cp("[2]\r\n子目录ID:71----子目录名称:QQ上级目录:----\r\n"));
}

// ------------------------------------------------------------- one press

struct PressCase {
  const char* note;
  // The body is placed inside page(); items and cache are the exact expected results, written in
  // UTF-8.
  std::string page_body;           // UTF-8
  std::vector<std::string> items;  // UTF-8
  std::string cache;               // UTF-8, the whole cache file
};

class CatalogRead : public ::testing::Test {
 protected:
  // Each test gets its own temporary files_dir, so the cache and log files of different tests
  // never meet.
  void SetUp() override { state.files_dir = dir.path().string(); }
  std::filesystem::path cache_path() const { return dir.path() / test::u8path("卡盟对接缓存.txt"); }
  std::filesystem::path log_path() const { return dir.path() / test::u8path("返回.txt"); }

  test::TempDir dir;
  ProgramState state;
  CatalogTable table;
};

TEST_F(CatalogRead, PagesBecomeRecordsAndItems) {
  const std::vector<PressCase> cases = {
      {"one main directory and two subs give [1], [2], [3] in page order",
       main_dir("1001", "游戏点卡") + sub_dir("100101", "腾讯") + sub_dir("100102", "网易"),
       {"主目录ID:1001----主目录名称:游戏点卡----", "子目录ID:100101----子目录名称:腾讯上级目录:1001----",
        "子目录ID:100102----子目录名称:网易上级目录:1001----"},
       "[1]\r\n主目录ID:1001----主目录名称:游戏点卡----\r\n"
       "[2]\r\n子目录ID:100101----子目录名称:腾讯上级目录:1001----\r\n"
       "[3]\r\n子目录ID:100102----子目录名称:网易上级目录:1001----\r\n"},
      {"a sub-directory before any main directory has an empty parent",
       sub_dir("9", "散卡") + main_dir("1", "A"),
       {"子目录ID:9----子目录名称:散卡上级目录:----", "主目录ID:1----主目录名称:A----"},
       "[1]\r\n子目录ID:9----子目录名称:散卡上级目录:----\r\n[2]\r\n主目录ID:1----主目录名称:A----\r\n"},
      {"each sub-directory takes the nearest main directory above it",
       main_dir("1", "A") + sub_dir("11", "a") + main_dir("2", "B") + sub_dir("21", "b"),
       {"主目录ID:1----主目录名称:A----", "子目录ID:11----子目录名称:a上级目录:1----",
        "主目录ID:2----主目录名称:B----", "子目录ID:21----子目录名称:b上级目录:2----"},
       "[1]\r\n主目录ID:1----主目录名称:A----\r\n[2]\r\n子目录ID:11----子目录名称:a上级目录:1----\r\n"
       "[3]\r\n主目录ID:2----主目录名称:B----\r\n[4]\r\n子目录ID:21----子目录名称:b上级目录:2----\r\n"},
      {"a main directory name holding ---- is offered cut there, recorded whole",
       main_dir("5", "卡----密"),
       {"主目录ID:5----主目录名称:卡----"},
       "[1]\r\n主目录ID:5----主目录名称:卡----密----\r\n"},
      {"character references in names are decoded once",
       main_dir("3", "Q币&amp;点卡") + sub_dir("31", "&lt;新&gt; &quot;A&quot; &#39;B&#39; &#65;&#x42;") +
           sub_dir("32", "&amp;lt;"),
       {"主目录ID:3----主目录名称:Q币&点卡----", "子目录ID:31----子目录名称:<新> \"A\" 'B' AB上级目录:3----",
        "子目录ID:32----子目录名称:&lt;上级目录:3----"},
       "[1]\r\n主目录ID:3----主目录名称:Q币&点卡----\r\n"
       "[2]\r\n子目录ID:31----子目录名称:<新> \"A\" 'B' AB上级目录:3----\r\n"
       "[3]\r\n子目录ID:32----子目录名称:&lt;上级目录:3----\r\n"},
      {"names outside GBK (an emoji) survive the code page",
       main_dir("8", "🎮游戏") + sub_dir("81", "Steam充值"),
       {"主目录ID:8----主目录名称:🎮游戏----", "子目录ID:81----子目录名称:Steam充值上级目录:8----"},
       "[1]\r\n主目录ID:8----主目录名称:🎮游戏----\r\n[2]\r\n子目录ID:81----子目录名称:Steam充值上级目录:8----"
       "\r\n"},
      {"link text starting with ? is no sub-directory",
       main_dir("1", "A") + "<a id=\"help\">?帮助</a>\r\n" + sub_dir("11", "a"),
       {"主目录ID:1----主目录名称:A----", "子目录ID:11----子目录名称:a上级目录:1----"},
       "[1]\r\n主目录ID:1----主目录名称:A----\r\n[2]\r\n子目录ID:11----子目录名称:a上级目录:1----\r\n"},
      {"a main div whose heading is not on the next line is skipped, its id yields nothing",
       "<div  name=\"parentName\" id=\"parentId_4\" class=\"catalog-list\">\n<h3><font color=\"#000\" "
       "title=\"\">Z</font></h3>\r\n" +
           sub_dir("41", "z"),
       {"子目录ID:41----子目录名称:z上级目录:----"},
       "[1]\r\n子目录ID:41----子目录名称:z上级目录:----\r\n"},
      {"the sub-directories after a main div whose heading is not read are not the main directory's above it",
       main_dir("1", "A") + sub_dir("11", "a") +
           "<div  name=\"parentName\" id=\"parentId_4\" class=\"catalog-list\"><h3>Z</h3>\r\n" +
           sub_dir("41", "z") + sub_dir("42", "y") + main_dir("5", "B") + sub_dir("51", "x"),
       {"主目录ID:1----主目录名称:A----", "子目录ID:11----子目录名称:a上级目录:1----",
        "子目录ID:41----子目录名称:z上级目录:----", "子目录ID:42----子目录名称:y上级目录:----",
        "主目录ID:5----主目录名称:B----", "子目录ID:51----子目录名称:x上级目录:5----"},
       "[1]\r\n主目录ID:1----主目录名称:A----\r\n[2]\r\n子目录ID:11----子目录名称:a上级目录:1----\r\n"
       "[3]\r\n子目录ID:41----子目录名称:z上级目录:----\r\n[4]\r\n子目录ID:42----子目录名称:y上级目录:----"
       "\r\n"
       "[5]\r\n主目录ID:5----主目录名称:B----\r\n[6]\r\n子目录ID:51----子目录名称:x上级目录:5----\r\n"},
      {"a div written in other letters is no main directory's: the subs after it keep their parent",
       main_dir("1", "A") +
           "<DIV  NAME=\"parentName\" id=\"parentId_4\" class=\"catalog-list\"><h3>Z</h3>\r\n" +
           sub_dir("11", "a"),
       {"主目录ID:1----主目录名称:A----", "子目录ID:11----子目录名称:a上级目录:1----"},
       "[1]\r\n主目录ID:1----主目录名称:A----\r\n[2]\r\n子目录ID:11----子目录名称:a上级目录:1----\r\n"},
  };
  // Each case uses a fresh state and table, so numbering restarts at [1] and no main directory
  // from an earlier case becomes a parent.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    ProgramState fresh;
    fresh.files_dir = state.files_dir;
    CatalogTable fresh_table;
    // catalog_text holds the page on entry; after the read it must hold the cache text, as checked
    // below.
    fresh.catalog_text = cp(page(c.page_body));

    const CatalogReadResult result = read_catalog(fresh, fresh_table);

    EXPECT_THAT(result.items, ElementsAreArray(cp(c.items)));
    // The cache file and catalog_text must hold the same bytes, and a clean page adds nothing to
    // the log.
    EXPECT_EQ(test::read_file(cache_path()), cp(c.cache));
    EXPECT_EQ(fresh.catalog_text, cp(c.cache));
    EXPECT_THAT(result.log, IsEmpty());
  }
}

TEST_F(CatalogRead, WorkTableKeepsTheColumnsOfEachMatch) {
  // The row stores the name decoded from "Q币&amp;点卡". The main row leaves sub_id empty and the sub
  // row leaves main_id empty.
  state.catalog_text = cp(page(main_dir("1001", "Q币&amp;点卡") + sub_dir("100101", "腾讯")));
  read_catalog(state, table);
  ASSERT_EQ(table.size(), 2u);
  const CatalogRow& main_row = table.rows()[0];
  const CatalogRow& sub_row = table.rows()[1];
  EXPECT_EQ(main_row.number, "1");
  EXPECT_EQ(main_row.main_id, "1001");
  EXPECT_EQ(main_row.main_name, cp("Q币&点卡"));
  EXPECT_EQ(main_row.sub_id, "");
  EXPECT_TRUE(main_row.is_main());
  EXPECT_EQ(sub_row.number, "2");
  EXPECT_EQ(sub_row.main_id, "");
  EXPECT_EQ(sub_row.sub_id, "100101");
  EXPECT_EQ(sub_row.sub_name, cp("腾讯"));
  EXPECT_FALSE(sub_row.is_main());
}

TEST_F(CatalogRead, SecondPressRebuildsTheSameItemsAndTheLogGrows) {
  const Text first_page = cp(page(main_dir("1", "A") + sub_dir("11", "a") + sub_dir("12", "b")));
  state.catalog_text = first_page;
  // After the first press catalog_text holds the cache text, not a page.
  const auto first = read_catalog(state, table);
  const Text cache_after_first = test::read_file(cache_path());
  ASSERT_EQ(first.items.size(), 3u);
  EXPECT_EQ(state.catalog_text, cache_after_first);
  // The log holds each text read followed by CRLF.
  EXPECT_EQ(test::read_file(log_path()), first_page + "\r\n");

  // The cache text holds no page rows: nothing joins the table.
  const auto second = read_catalog(state, table);
  EXPECT_EQ(second.items, first.items);
  EXPECT_EQ(table.size(), 3u);
  EXPECT_EQ(test::read_file(cache_path()), cache_after_first);
  EXPECT_EQ(test::read_file(log_path()), first_page + "\r\n" + cache_after_first + "\r\n");
}

TEST_F(CatalogRead, TheTableOnlyGrowsAndNumbersCountWithinEachRead) {
  state.catalog_text = cp(page(main_dir("1", "A") + sub_dir("11", "a")));
  // The table only grows across reads, while each read numbers its rows from [1].
  read_catalog(state, table);
  state.catalog_text = cp(page(sub_dir("21", "b")));
  // The second page has no main directory, so its sub takes parent 1 from the first read. The
  // cache file is rewritten with every row of the table, which is why it holds both reads'
  // records.
  const auto result = read_catalog(state, table);
  EXPECT_EQ(table.size(), 3u);
  // The later sub-directory has the earlier read's main directory above it.
  EXPECT_EQ(test::read_file(cache_path()),
            cp("[1]\r\n主目录ID:1----主目录名称:A----\r\n[2]\r\n子目录ID:11----子目录名称:a上级目录:1----\r\n"
               "[1]\r\n子目录ID:21----子目录名称:b上级目录:1----\r\n"));
  EXPECT_EQ(result.items.size(), 3u);
}

// The cache text is held once: catalog_text, the table's rows and the check
// list read the same bytes. A later press that adds rows makes a new text;
// whoever holds the items of an earlier press still reads them as they were.
TEST_F(CatalogRead, ItemsOfAnEarlierPressStayAsTheyWereWhenTheTableGrows) {
  state.catalog_text = cp(page(main_dir("1", "A") + sub_dir("11", "a")));
  const CatalogReadResult first = read_catalog(state, table);
  // share() and records() are compared as equal, so catalog_text and the table refer to one cache
  // text.
  EXPECT_EQ(state.catalog_text.share(), table.records());
  EXPECT_EQ(first.items.viewed_text(), table.records());
  // Kept to check below that the second read extends the first cache text rather than rewriting
  // it.
  const Text first_cache = state.catalog_text;

  state.catalog_text = cp(page(main_dir("2", "B") + sub_dir("21", "b")));
  const CatalogReadResult second = read_catalog(state, table);

  // first.items must still give the first press's two items after the table has grown to four
  // rows.
  EXPECT_THAT(first.items, ElementsAre(cp("主目录ID:1----主目录名称:A----"),
                                       cp("子目录ID:11----子目录名称:a上级目录:1----")));
  EXPECT_EQ(second.items.size(), 4u);
  EXPECT_EQ(state.catalog_text, first_cache + cp("[1]\r\n主目录ID:2----主目录名称:B----\r\n"
                                                 "[2]\r\n子目录ID:21----子目录名称:b上级目录:2----\r\n"));
  EXPECT_EQ(second.items.viewed_text(), table.records());
  EXPECT_EQ(table.row(0).main_name, "A");
  EXPECT_EQ(table.row(3).sub_name, "b");
}

// The page is read back from the response log. Should something else write
// into the log in between, the rows read would not be the page's: none join
// the table, the rows of earlier presses stay, and the log pane says so.
TEST_F(CatalogRead, APageChangedInTheLogBeforeItIsReadBackAddsNoRows) {
  state.catalog_text = cp(page(main_dir("1", "A") + sub_dir("11", "a")));
  read_catalog(state, table);
  const Text first_cache = state.catalog_text;

  const Text second_page = cp(page(main_dir("2", "B") + sub_dir("21", "b")));
  state.catalog_text = second_page;
  // The hook runs after the page is appended to the log and before it is read back. "parentId_" is
  // 9 bytes, so at + 9 is the '2' of "parentId_2", which becomes '3'.
  on_page_logged_for_tests([&] {
    // The page's own bytes, one of them changed.
    Text log = test::read_file(log_path());
    const std::size_t at = log.rfind("parentId_2");
    ASSERT_NE(at, Text::npos);
    log[at + 9] = '3';
    test::write_file(log_path(), log);
  });
  const CatalogReadResult result = read_catalog(state, table);
  // An empty function clears the hook so later reads are not changed.
  on_page_logged_for_tests({});

  // No row joins the table, catalog_text and the cache file keep the first press's text, the items
  // are that press's two, and the log has one line.
  EXPECT_EQ(table.size(), 2u);
  EXPECT_EQ(state.catalog_text, first_cache);
  EXPECT_EQ(test::read_file(cache_path()), first_cache);
  EXPECT_EQ(result.items.size(), 2u);
  EXPECT_EQ(ansi_to_utf8(result.log), "卡盟目录未读入：读取期间返回.txt被改动，请重新打开程序后再读取\r\n");

  // The table goes on from where it was.
  state.catalog_text = cp(page(sub_dir("12", "c")));
  read_catalog(state, table);
  EXPECT_EQ(table.size(), 3u);
  EXPECT_EQ(table.row(2).sub_name, "c");
  EXPECT_THAT(test::read_file(cache_path()), HasSubstr(cp("子目录ID:12----子目录名称:c上级目录:1----")));
}

// Without a response log the page is searched where it is held.
TEST_F(CatalogRead, ALogThatCannotBeWrittenLeavesThePageSearchedInMemory) {
  // A directory at the log's path makes the log write fail. The items still come from the page in
  // memory, the log reports 无法写入文件：, and the cache file still equals catalog_text.
  std::filesystem::create_directory(log_path());  // a directory where the log would go
  state.catalog_text = cp(page(main_dir("1", "A") + sub_dir("11", "a")));
  const CatalogReadResult result = read_catalog(state, table);
  EXPECT_THAT(result.items, ElementsAre(cp("主目录ID:1----主目录名称:A----"),
                                        cp("子目录ID:11----子目录名称:a上级目录:1----")));
  EXPECT_THAT(result.log, HasSubstr(cp("无法写入文件：")));
  EXPECT_EQ(test::read_file(cache_path()), state.catalog_text.str());
}

TEST_F(CatalogRead, AnEmptyCatalogLeavesNoCacheFileAndNoItems) {
  // An old cache file with an empty catalog_text: the file is removed, no items come back, and the
  // log file receives only CRLF.
  test::write_file(cache_path(), "[1]\r\nold\r\n");
  const auto result = read_catalog(state, table);
  EXPECT_THAT(result.items, IsEmpty());
  EXPECT_THAT(result.log, IsEmpty());
  EXPECT_FALSE(std::filesystem::exists(cache_path()));
  EXPECT_EQ(state.catalog_text, "");
  EXPECT_EQ(test::read_file(log_path()), "\r\n");
}

// The engine gives up part-way through the page (as at its limits on a
// pathological page): the rows before that point are listed, and one line
// says the list stops early instead of passing for a short catalog.
TEST_F(CatalogRead, APageTheEngineReadsOnlyInPartIsSaid) {
  // The page is not wrapped by page(). The engine is set to give up after two, so only the main
  // directory and the first sub are listed, and the setting goes back to 0 before any check runs.
  state.catalog_text = utf8_to_ansi(main_dir("1", "A") + sub_dir("11", "a") + sub_dir("12", "b"));
  platform::regex_give_up_after_for_tests(2);
  const auto result = read_catalog(state, table);
  platform::regex_give_up_after_for_tests(0);
  EXPECT_EQ(result.items.size(), 2u);
  EXPECT_EQ(ansi_to_utf8(result.log), "卡盟目录未读完：页面过大或过于复杂，只读到前2行\r\n");
}

TEST_F(CatalogRead, AnOldCacheFileIsReplacedNotExtended) {
  // The old record with id 999 must be gone, not left ahead of the new one.
  test::write_file(cache_path(), cp("[1]\r\n主目录ID:999----主目录名称:旧----\r\n"));
  state.catalog_text = cp(page(main_dir("1", "A")));
  const auto result = read_catalog(state, table);
  EXPECT_THAT(result.items, ElementsAre(cp("主目录ID:1----主目录名称:A----")));
  EXPECT_EQ(test::read_file(cache_path()), cp("[1]\r\n主目录ID:1----主目录名称:A----\r\n"));
}

TEST_F(CatalogRead, UnwritableFilesDirectoryStillGivesTheItemsAndSaysWhichFiles) {
  // A directory below a plain file cannot be made or written, even by root.
  test::write_file(dir.path() / "plain", "x");
  // "plain" is a file, so no directory can be made under it and both file writes fail.
  state.files_dir = (dir.path() / "plain" / "sub").string();
  state.catalog_text = cp(page(main_dir("1", "A") + sub_dir("11", "a")));

  const auto result = read_catalog(state, table);

  EXPECT_THAT(result.items, ElementsAre(cp("主目录ID:1----主目录名称:A----"),
                                        cp("子目录ID:11----子目录名称:a上级目录:1----")));
  // The system's own separator: "\\" on Windows.
  const auto in_files_dir = [&](const char* name) {
    // Builds the expected path with the system's separator, then the UTF-8 text is converted with
    // cp for comparison with the log.
    return test::utf8_name(test::u8path(state.files_dir) / test::u8path(name));
  };
  EXPECT_THAT(result.log, HasSubstr(cp("无法写入文件：" + in_files_dir("卡盟对接缓存.txt") + "\r\n")));
  EXPECT_THAT(result.log, HasSubstr(cp("无法写入文件：" + in_files_dir("返回.txt") + "\r\n")));
  // The cache text stands in for the file, so a second press still rebuilds.
  EXPECT_EQ(read_catalog(state, table).items, result.items);
}

// ------------------------------------------------------------- read-back

// Items are taken from the record lines whenever the read-back pattern would
// give those lines whole; they must be what the pattern gives either way.
TEST(ReadBack, ItemsAreWhatThePatternFindsInTheCacheText) {
  // plain_sub's name holds a CR, which the cases below class as still read back whole.
  const CatalogRow plain_main{"1", "7", cp("点卡"), "", ""};
  const CatalogRow plain_sub{"2", "", "", "71", cp("腾讯 QQ\r")};
  struct Case {
    const char* note;
    CatalogRow row;
    // whole is what reads_back_whole must answer for the row. A name ending in "-" or holding
    // "----", a main id ending in "-", or a marker inside a field gives false.
    bool whole;
  };
  const std::vector<Case> cases = {
      {"a plain main directory", plain_main, true},
      {"a plain sub-directory, a CR inside", plain_sub, true},
      {"a name ending in -", {"1", "8", cp("卡-"), "", ""}, false},
      {"a name holding ----", {"1", "8", cp("卡----密"), "", ""}, false},
      {"a name holding ---", {"1", "8", cp("卡---密"), "", ""}, true},
      {"an id holding -", {"1", "8-1", cp("卡"), "", ""}, true},
      {"a main id ending in - (the parent of the rows below)", {"1", "8-", cp("卡"), "", ""}, false},
      {"a sub name with - between digits", {"1", "", "", "81", cp("子目录1-1")}, true},
      {"a sub name ending in -", {"1", "", "", "81", cp("子目录-")}, true},
      {"a sub name holding ----", {"1", "", "", "81", cp("a----b")}, true},
      {"a sub id holding the name marker", {"1", "", "", cp("8----子目录名称:1"), cp("x")}, false},
      {"a main id holding the name marker", {"1", cp("8----主目录名称:1"), cp("x"), "", ""}, false},
      {"a sub name holding 上级目录:", {"1", "", "", "81", cp("x上级目录:9")}, false},
      {"a sub name starting with a line feed", {"1", "", "", "81", cp("\nx")}, false},
      {"a main name holding the sub marker", {"1", "8", cp("子目录ID:1"), "", ""}, true},
      {"a sub name holding the main marker", {"1", "", "", "81", cp("主目录ID:9")}, true},
      {"a name with bytes the code page has no character for, ending in -",
       {"1", "8", cp("卡") + "\x81\x30\xFF-", "", ""},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(reads_back_whole(c.row), c.whole);
    // Each row is tried between, before and after plain rows, so the items of neighbouring rows
    // are compared as well.
    for (const std::vector<CatalogRow>& rows :
         {std::vector<CatalogRow>{plain_main, c.row, plain_sub}, std::vector<CatalogRow>{c.row, plain_main},
          std::vector<CatalogRow>{c.row, plain_sub}}) {
      test::TempDir dir;
      ProgramState state;
      state.files_dir = dir.path().string();
      CatalogTable table;
      for (const auto& row : rows) table.append(row);
      RegexObject regex;
      // Empty catalog_text here: read_catalog builds its items from the filled table, and they
      // must equal what read_back_items finds in cache_text.
      const std::vector<Text> by_pattern = read_back_items(regex, cache_text(table));
      EXPECT_EQ(read_catalog(state, table).items, by_pattern);
      EXPECT_EQ(state.catalog_text, cache_text(table));
    }
  }
}

// ------------------------------------------------------------- writer

// Every row reads back as it was put in, from its record in the cache text
// or, for the columns its record has no place for (sub-directory columns on
// a main directory row, a main directory's name on a sub-directory row), from
// beside it; a row bigger than most pages too.
TEST(CatalogTableTest, RowsReadBackAsTheyWereAppended) {
  CatalogTable table;
  std::vector<CatalogRow> rows;
  // In 60000 rows every third is a main row; sub rows with i divisible by 7 set parent_unread. Row
  // 30000 is a sub row whose name is 3u << 20, that is 3145728, x characters. Every 11th row fills
  // a column its record has no place for, and every 13th main row also gets a sub_id.
  for (int i = 1; i <= 60000; ++i) {
    const Text n = std::to_string(i);
    CatalogRow row = i % 3 == 1 ? CatalogRow{n, "7" + n, cp("目录") + n, "", ""}
                                : CatalogRow{n, "", "", "9" + n, cp("子目录") + n, i % 7 == 0};
    if (i == 30000) row.sub_name = Text(3u << 20, 'x');
    if (i % 11 == 0) (row.is_main() ? row.sub_name : row.main_name) = cp("旁") + n;
    if (i % 13 == 0 && row.is_main()) row.sub_id = "5" + n;
    table.append(row);
    rows.push_back(std::move(row));
  }
  ASSERT_EQ(table.size(), rows.size());
  std::size_t i = 0;
  for (const CatalogRowView row : table.rows()) {
    const CatalogRow& want = rows[i++];
    ASSERT_EQ(row.number, want.number);
    ASSERT_EQ(row.main_id, want.main_id);
    ASSERT_EQ(row.main_name, want.main_name);
    ASSERT_EQ(row.sub_id, want.sub_id);
    ASSERT_EQ(row.sub_name, want.sub_name);
    ASSERT_EQ(row.parent_unread, want.parent_unread);
  }
  EXPECT_EQ(i, rows.size());
  ASSERT_TRUE(table.records());
  // records() must be set and equal to cache_text of the same table.
  EXPECT_TRUE(*table.records() == cache_text(table));
}

TEST(CacheWriterTest, AppendsRecordsThroughOneFile) {
  test::TempDir dir;
  const auto path = dir.path() / "cache.txt";
  test::write_file(path, "old");
  // Building the writer removes the old file before anything is appended, as the next check shows.
  CacheWriter writer(path);
  EXPECT_FALSE(std::filesystem::exists(path)) << "the old file goes before anything is written";
  EXPECT_TRUE(writer.append("[1]\r\nA\r\n"));
  EXPECT_TRUE(writer.append("[2]\r\nB\r\n"));
  EXPECT_TRUE(writer.finish());
  // Records are kept in append order, with no separator added between them.
  EXPECT_EQ(test::read_file(path), "[1]\r\nA\r\n[2]\r\nB\r\n");
}

TEST(CacheWriterTest, ReportsAFileThatCannotBeOpened) {
  test::TempDir dir;
  test::write_file(dir.path() / "plain", "x");
  // The path lies under a plain file, so it cannot be opened: append and finish both return false.
  CacheWriter writer(dir.path() / "plain" / "cache.txt");
  EXPECT_FALSE(writer.append("[1]\r\n"));
  EXPECT_FALSE(writer.finish());
}

}  // namespace
}  // namespace korvani
