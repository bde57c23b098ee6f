// Whether a catalog answer reached the end of its page, over answers of many
// shapes kept as data files (tests/data/catalog), and over every cut of them.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "support/test_support.h"

namespace korvani {
namespace {

namespace fs = std::filesystem;

fs::path catalog_answers_dir() {
  const char* env = std::getenv("KORVANI_TEST_DATA");
  return fs::path(env ? env : "tests/data") / "catalog";
}

// As the catalog request keeps an answer: percent-decoded.
Text answer(const std::string& file) { return percent_decode(test::read_file(catalog_answers_dir() / file)); }

TEST(CatalogPageWhole, EachAnswerKeptAsDataIsJudgedAsItsNameSays) {
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(catalog_answers_dir()))
    if (entry.path().extension() != ".md") files.push_back(test::utf8_name(entry.path().filename()));
  ASSERT_FALSE(files.empty()) << catalog_answers_dir();
  for (const std::string& file : files) {
    const bool whole = file.starts_with("whole-");
    ASSERT_TRUE(whole || file.starts_with("cut-")) << file;
    EXPECT_EQ(catalog_page_whole(answer(file)), whole) << file;
  }
}

struct MarkCase {
  const char* file;
  const char* end_mark;  // the last text of the page proper
};

class CatalogPageCuts : public ::testing::TestWithParam<MarkCase> {};

// Cut anywhere before its end mark, a page is cut; from the mark on it is
// whole. The demo page counts rows all the way through, so each of these
// cuts would otherwise pass for a shorter catalog.
TEST_P(CatalogPageCuts, EveryCutBeforeTheEndMarkIsCut) {
  const Text page = answer(GetParam().file);
  const std::size_t mark = page.rfind(GetParam().end_mark);
  ASSERT_NE(mark, Text::npos);
  const std::size_t mark_end = mark + std::string(GetParam().end_mark).size();
  for (std::size_t n = 0; n < mark_end; ++n)
    ASSERT_FALSE(catalog_page_whole(std::string_view(page).substr(0, n))) << n << " of " << page.size();
  EXPECT_TRUE(catalog_page_whole(std::string_view(page).substr(0, mark_end)));
  EXPECT_TRUE(catalog_page_whole(page));
}

INSTANTIATE_TEST_SUITE_P(Shapes, CatalogPageCuts,
                         ::testing::Values(MarkCase{"whole-demo.html", "</html>"},
                                           MarkCase{"whole-upper-case-with-trailer.html", "</HTML >"},
                                           MarkCase{"whole-body-without-html.html", "</body>"},
                                           MarkCase{"whole-list-fragment.html", "</div>"},
                                           MarkCase{"whole-json.json", "}"}),
                         [](const auto& info) {
                           std::string name;
                           for (const char* p = info.param.file; *p && *p != '.'; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

TEST(CatalogPageWhole, TextAfterTheEndIsNotAnEnd) {
  const Text page = answer("whole-demo.html");
  // A second page's start after the first one's end, or a JSON value followed by more.
  EXPECT_FALSE(catalog_page_whole(page + "<html><body><div class=\"catalog\">"));
  EXPECT_FALSE(catalog_page_whole("{\"code\":0} {\"code\""));
  EXPECT_FALSE(catalog_page_whole("\r\n\t "));
  EXPECT_FALSE(catalog_page_whole("请先登录"));
}

}  // namespace
}  // namespace korvani
