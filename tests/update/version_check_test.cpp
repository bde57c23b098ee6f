/*
 * Tests the update check that reads a release page. announced_version takes the bracketed version
 * from the page text, version_is_newer compares dotted numbers part by part, and update_offered
 * weighs the announced version against the build's own_version. read_update_prompt takes the
 * notes, version and download address from the block between a small-letter <div> and a capital
 * </DIV>. fetch_version_page brings the page from the in-process demo shop and yields empty text
 * for each fault tried here. All page text passes through cp, so inputs and expectations share the
 * encoding the update code reads.
 */
#include "update/version_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "demo_shop.h"
#include "update/progress.h"

namespace korvani {
namespace {

// Converts UTF-8 test text with utf8_to_ansi, so bracket markers and other non-ASCII text reach
// the update code, and are compared, in its own Text encoding.
Text cp(const std::string& utf8) { return utf8_to_ansi(utf8); }

TEST(VersionCheckTest, OnlyALaterNamedVersionOffersTheUpdate) {
  // The build's own version must read as dotted numbers, or no update could
  // ever be offered to it.
  ASSERT_TRUE(version_is_newer(std::string(own_version) + ".1", own_version));
  // Pins own_version, because every expectation in the table below is written around 1.13; a
  // version bump must rewrite the table.
  ASSERT_EQ(std::string(own_version), "1.13");
  struct Case {
    const char* note;
    std::string page;
    bool offered;
  };
  // Parts compare as numbers, not text: 1.9 against 1.13 compares 9 with 13 and is older, though
  // '9' sorts after '1'. Trailing zero parts count for nothing, so 1.13.0 equals 1.13, while
  // 1.13.1 is newer. A part too long for a machine word must still count as larger than 13.
  const std::vector<Case> cases = {
      {"exactly our version", "<p>【1.13】</p>", false},
      {"a newer version", "<p>【1.14】</p>", true},
      {"an older version", "<p>【1.12】</p>", false},
      // Whoever answers the page over plain http could announce an older
      // signed release; it is taken like our own version.
      {"an older version that sorts after ours as text", "<p>【1.9】</p>", false},
      {"a newer version that sorts before ours as text", "<p>【1.100】</p>", true},
      {"a newer major version", "<p>【2】</p>", true},
      {"an older major version with more parts", "<p>【0.99.99】</p>", false},
      {"our version with a zero part added", "<p>【1.13.0】</p>", false},
      {"our version with a part added", "<p>【1.13.1】</p>", true},
      {"leading zeros count for nothing", "<p>【01.013】</p>", false},
      {"leading zeros on a newer version", "<p>【1.014】</p>", true},
      {"a number longer than any machine word", "<p>【1.99999999999999999999999】</p>", true},
      {"the first marker counts", "【1.13】 then 【1.14】", false},
      {"an empty page (not fetched)", "", false},
      {"a page naming no version", "<html>maintenance</html>", false},
      {"empty brackets", "【】", false},
      {"an opening bracket only", "【1.14", false},
      // What cannot be read as dotted numbers names no newer version.
      {"a newer version and a space", "<p>【1.14 】</p>", false},
      {"a space before it", "<p>【 1.14】</p>", false},
      {"a letter in it", "<p>【1.14b】</p>", false},
      {"a v before it", "<p>【v1.14】</p>", false},
      {"two dots in a row", "<p>【1..14】</p>", false},
      {"a dot at the end", "<p>【1.14.】</p>", false},
      {"a dot at the start", "<p>【.14】</p>", false},
      {"a sign", "<p>【+2】</p>", false},
      {"full-width digits", "<p>【１．１４】</p>", false},
  };
  for (const auto& c : cases) {
    // Labels any failure in this pass with the case's note; without it a failure inside the loop
    // names only the shared line.
    SCOPED_TRACE(c.note);
    EXPECT_EQ(update_offered(cp(c.page)), c.offered);
  }
}

// Missing parts count as zero, so 1.10 and 1.10.0 are equal either way round, and 0.0.1 beats 0 on
// its third part, 1 > 0. A base that is not dotted numbers, such as 1.13x or the empty string,
// never lets anything read as newer.
TEST(VersionCheckTest, DottedNumbersCompareNumberByNumber) {
  struct Case {
    const char* version;
    const char* than;
    bool newer;
  };
  for (const Case& c :
       {Case{"1.10", "1.9", true}, Case{"1.9", "1.10", false}, Case{"1.10", "1.10", false},
        Case{"1.10.0", "1.10", false}, Case{"1.10", "1.10.0", false}, Case{"1.10.0.1", "1.10", true},
        Case{"1.2", "1.10.5", false}, Case{"10", "9.99", true}, Case{"0", "0.0", false},
        Case{"0.0.1", "0", true}, Case{"1.14", "1.13x", false}, Case{"1.14", "", false}}) {
    SCOPED_TRACE(std::string(c.version) + " than " + c.than);
    EXPECT_EQ(version_is_newer(c.version, c.than), c.newer);
  }
}

// The prompt's version is the bracketed one inside the notes block, and the download address lies
// between its first two vertical bars. announced_version reads the whole page instead, which is
// why the 1.15 case checks 1.15 while the prompt shows 1.14. A single bar leaves the address
// empty.
TEST(VersionCheckTest, PromptFieldsComeFromTheReleaseNotes) {
  struct Case {
    const char* note;
    std::string page;
    std::string notes;
    std::string version;
    std::string url;
    std::string checked;  // what the check itself reads
  };
  const std::vector<Case> cases = {
      {"a whole announcement", "<h1>x</h1><div>【1.14】 新 |http://h/k| 说明</DIV><p>",
       "【1.14】 新 |http://h/k| 说明", "1.14", "http://h/k", "1.14"},
      {"no release-notes block", "【1.14】 |http://h/k|", "", "", "", "1.14"},
      {"opening marker in capitals", "<DIV>【1.14】|http://h/k|</DIV>", "", "", "", "1.14"},
      {"closing marker in small letters", "<div>【1.14】|http://h/k|</div>", "", "", "", "1.14"},
      {"version outside the block", "【1.14】<div>说明 |http://h/k|</DIV>", "说明 |http://h/k|", "",
       "http://h/k", "1.14"},
      {"another version inside the block", "【1.15】<div>【1.14】|u|</DIV>", "【1.14】|u|", "1.14", "u",
       "1.15"},
      {"a single vertical bar", "<div>【1.14】 |http://h/k</DIV>", "【1.14】 |http://h/k", "1.14", "",
       "1.14"},
      {"three bars: the first two count", "<div>|a|b|</DIV>", "|a|b|", "", "a", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    const UpdatePrompt prompt = read_update_prompt(cp(c.page));
    EXPECT_EQ(prompt.release_notes, cp(c.notes));
    EXPECT_EQ(prompt.version, cp(c.version));
    EXPECT_EQ(prompt.download_url, cp(c.url));
    EXPECT_EQ(announced_version(cp(c.page)), cp(c.checked));
  }
  // The label is a fixed prefix followed by the version; an empty version leaves only the prefix.
  EXPECT_EQ(version_label_text(cp("1.14")), cp("当前版本：1.14"));
  EXPECT_EQ(version_label_text(""), cp("当前版本："));
}

class VersionPageTest : public ::testing::Test {
 protected:
  // ASSERT inside SetUp stops the test body from running against a shop that failed to start.
  void SetUp() override { ASSERT_TRUE(shop.start()); }
  demo_shop::DemoShop shop;
};

// End to end through the shop: at 1.14 the update is offered and the address matches the shop's
// own download; at 1.13, our own version, it is not.
TEST_F(VersionPageTest, TheShopsPageNamesItsVersionAndDownload) {
  shop.set_version("1.14");
  const Text page = fetch_version_page(shop.version_page_url());
  EXPECT_EQ(announced_version(page), "1.14");
  const UpdatePrompt prompt = read_update_prompt(page);
  EXPECT_EQ(prompt.version, "1.14");
  EXPECT_EQ(prompt.download_url, shop.download_url());
  EXPECT_TRUE(update_offered(page));

  shop.set_version("1.13");
  EXPECT_FALSE(update_offered(fetch_version_page(shop.version_page_url())));
}

// The expected text shows the page's %-coded bytes coming back as the bracket marker and the
// vertical bars, and shows that everything after the zero byte, including the later 1.15 marker,
// is dropped.
TEST_F(VersionPageTest, PageIsDecodedAndCutAtAZeroByte) {
  std::string page_bytes = "%E3%80%901.14%E3%80%91<div>%7Cu%7C</DIV>";
  // Appended as a single char, because a zero inside a string literal would end the literal at
  // that point.
  page_bytes += '\0';
  page_bytes += "【1.15】";
  shop.set_version_page(page_bytes);
  const Text page = fetch_version_page(shop.version_page_url());
  EXPECT_EQ(page, cp("【1.14】<div>|u|</DIV>"));
}

TEST_F(VersionPageTest, APageThatCannotBeFetchedIsEmpty) {
  // Each page would name a newer version in what arrived of it.
  shop.set_version_page("<p>【1.14】</p><div>【1.14】|" + shop.download_url() + "|</DIV>" +
                        std::string(2000, ' ') + "<p>end</p>");
  // The intact page must offer the update, so an empty result below can come only from the fault.
  ASSERT_TRUE(update_offered(fetch_version_page(shop.version_page_url())));
  struct Case {
    const char* note;
    demo_shop::FaultRule fault;
  };
  // clear_faults before each add_fault, so only the current fault applies to the fetch.
  for (const Case& c : {Case{"server error", {"version.html", demo_shop::Fault::status_500}},
                        Case{"connection dropped", {"version.html", demo_shop::Fault::drop}},
                        // The head and the first half, then the connection closes.
                        Case{"cut off after its head", {"version.html", demo_shop::Fault::stall, 0, 100}}}) {
    SCOPED_TRACE(c.note);
    shop.clear_faults();
    shop.add_fault(c.fault);
    // Even the page cut after its head must come back wholly empty; the part that arrived would
    // otherwise still offer an update.
    EXPECT_EQ(fetch_version_page(shop.version_page_url()), "");
  }
  EXPECT_EQ(fetch_version_page("http://" + shop.unreachable_host() + "/updates/version.html"), "");
  EXPECT_EQ(fetch_version_page(""), "");
}

// An empty string set here is kept as the page address; only std::nullopt brings back
// KORVANI_VERSION_PAGE_URL, and ending with it leaves the process-wide setting as later tests
// expect.
TEST(VersionPageUrlTest, SetterWinsOverTheBuildSetting) {
  set_version_page_url("http://127.0.0.1:1/v.html");
  EXPECT_EQ(version_page_url(), "http://127.0.0.1:1/v.html");
  set_version_page_url("");
  EXPECT_EQ(version_page_url(), "");
  set_version_page_url(std::nullopt);
  EXPECT_EQ(version_page_url(), KORVANI_VERSION_PAGE_URL);
}

}  // namespace
}  // namespace korvani
