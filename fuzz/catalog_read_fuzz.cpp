// One press of "读取卡盟目录" over a random catalog page, in a directory of the
// run's own: the check list it fills is what the read-back pattern gives
// for the cache text, the cache file holds that text, and the response log
// holds the page.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "catalog/catalog.h"
#include "fuzz_support.h"
#include "state/files_dir.h"
#include "state/program_state.h"
#include "text/regex_object.h"

namespace {

using namespace korvani;

// Made once and kept to the end; removed at exit. Kept behind a pointer
// that is never freed, so that the clean-up cannot outlive it.
const std::filesystem::path& run_dir() {
  static const std::filesystem::path* const dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "korvani-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    auto* path = new std::filesystem::path(pattern);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(run_dir(), ec);
    });
    return path;
  }();
  return *dir;
}

// The rows one search of the whole page gives, as the table should hold
// them: a sub-directory row whose match a main directory's div precedes
// since the previous match (a div the pattern could not read) has no parent.
// Where a match is not found as it reads (bytes the converter changes), the
// divs between matches are not known from there on.
struct ExpectedRows {
  std::vector<CatalogRow> rows;
  std::size_t divs_known = 0;  // rows whose parent_unread is known
};

ExpectedRows rows_of_the_whole(const Text& page) {
  static const Text main_div = "<div  name=\"parentName\" id=\"parentId_";
  ExpectedRows expected;
  RegexObject regex;
  if (!regex.create(catalog_page_pattern(), page)) return expected;
  std::size_t cursor = 0;
  bool known = true;
  for (int i = 1; i <= regex.match_count(); ++i) {
    const Text whole = regex.match_text(i);
    const std::size_t at = page.find(whole, cursor);
    known = known && at != Text::npos;
    const bool unread = known && page.find(main_div, cursor) < at && regex.submatch(i, 1).empty();
    expected.rows.push_back({std::to_string(i), regex.submatch(i, 1), html_unescape(regex.submatch(i, 2)),
                             regex.submatch(i, 3), html_unescape(regex.submatch(i, 4)), unread});
    if (known) {
      cursor = at + whole.size();
      expected.divs_known = expected.rows.size();
    }
  }
  return expected;
}

std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path& dir = run_dir();
  const auto cache_path = files_path(dir.string(), catalog_cache_file_name);
  const auto log_path = files_path(dir.string(), response_log_file_name);
  std::error_code ec;
  std::filesystem::remove(log_path, ec);  // the log only grows

  ProgramState state;
  state.files_dir = dir.string();
  const Text page(korvani_fuzz::bytes_of(data, size));
  state.catalog_text = page;
  CatalogTable table;
  const CatalogReadResult result = read_catalog(state, table);

  FUZZ_CHECK(result.log.empty());
  // The page read back from the log part by part gives the rows of one
  // search over the whole page.
  const ExpectedRows expected = rows_of_the_whole(page);
  FUZZ_CHECK(table.size() == expected.rows.size());
  for (std::size_t i = 0; i < expected.rows.size() && i < table.size(); ++i) {
    const CatalogRowView row = table.row(i);
    const CatalogRow& want = expected.rows[i];
    FUZZ_CHECK(row.number == want.number && row.main_id == want.main_id && row.main_name == want.main_name &&
               row.sub_id == want.sub_id && row.sub_name == want.sub_name);
    if (i < expected.divs_known) FUZZ_CHECK(row.parent_unread == want.parent_unread);
  }
  FUZZ_CHECK(state.catalog_text == cache_text(table));
  RegexObject regex;
  FUZZ_CHECK(result.items == read_back_items(regex, state.catalog_text));
  regex.destroy();
  FUZZ_CHECK(file_bytes(log_path) == page + "\r\n");
  if (table.size() == 0) {
    FUZZ_CHECK(!std::filesystem::exists(cache_path));
  } else {
    FUZZ_CHECK(file_bytes(cache_path) == state.catalog_text);
  }
  state.release();
  return 0;
}
