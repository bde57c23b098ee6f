// RegexObject over random pages: the catalog page pattern, the cache
// read-back pattern, the goods page reader and the platform list with the
// system's own patterns, and, as a pattern of its own, the input's first
// line over the rest of it.
#include <algorithm>
#include <cstdint>
#include <string>

#include "backend/backend_pages.h"
#include "backend/login_rule.h"
#include "catalog/catalog.h"
#include "fuzz_support.h"
#include "platform/codepage.h"
#include "platform/regex.h"
#include "supplier/supplier_login.h"
#include "text/regex_object.h"

namespace {

using namespace korvani;
using korvani_fuzz::contains;

// Runs one search and checks what it keeps: matches appear in the page in
// order without overlapping, groups lie within the page (within their match
// when `groups_inside` holds: the system's patterns have no look-ahead),
// and numbers out of range answer empty.
void check_search(std::string_view pattern, std::string_view page, int groups, bool groups_inside) {
  RegexObject regex;
  if (!regex.create(pattern, page)) {
    FUZZ_CHECK(regex.match_count() == 0);
    return;
  }
  const int count = regex.match_count();
  FUZZ_CHECK(count >= 0 && static_cast<std::size_t>(count) <= page.size() + 1);
  FUZZ_CHECK(regex.match_text(0).empty() && regex.match_text(count + 1).empty());
  FUZZ_CHECK(regex.submatch(1, groups + 1).empty() && regex.submatch(count + 1, 1).empty());
  (void)regex.search_stopped_early();
  // A page with bytes the UTF-8 detour cannot keep comes back with "?" in
  // their place; only the others are compared byte for byte.
  const bool exact = korvani_fuzz::survives_codepage_round_trip(page);
  std::size_t from = 0;
  for (int i = 1; i <= count; ++i) {
    const Text match = regex.match_text(i);
    if (!exact) continue;
    const std::size_t at = page.find(match, from);
    FUZZ_CHECK(at != std::string_view::npos);
    from = at + match.size();
    for (int j = 1; j <= groups; ++j) {
      const Text group = regex.submatch(i, j);
      FUZZ_CHECK(contains(groups_inside ? std::string_view(match) : page, group));
    }
  }
  regex.destroy();
  FUZZ_CHECK(regex.match_count() == 0);
}

// The catalog pattern over the page's UTF-8 handed over in three pieces cut
// where the first bytes say (at characters' starts): the matches and their
// groups are those of one search over the whole.
void check_pieces(std::string_view pattern_codepage, std::string_view page) {
  const std::string pattern = platform::codepage_to_utf8(pattern_codepage);
  const std::string subject = platform::codepage_to_utf8(page);
  platform::RegexMatches whole;
  if (!platform::regex_find_all(pattern, subject, whole) || whole.stopped_early || subject.size() < 2) return;
  auto char_start = [&](std::size_t at) {
    while (at < subject.size() && (static_cast<unsigned char>(subject[at]) & 0xC0) == 0x80) ++at;
    return at;
  };
  const std::size_t first = char_start(static_cast<unsigned char>(subject[0]) % (subject.size() + 1));
  const std::size_t second =
      char_start(first + static_cast<unsigned char>(subject[1]) % (subject.size() - first + 1));
  const std::size_t cuts[] = {first, second, subject.size()};
  std::size_t next = 0;
  std::size_t from = 0;
  std::size_t found = 0;
  bool stopped = false;
  const bool ok = platform::regex_for_each_match(
      pattern,
      [&](std::string& buffer) {
        buffer.append(subject, from, cuts[next] - from);
        from = cuts[next++];
        return from < subject.size();
      },
      [&](const platform::RegexMatchView& match) {
        FUZZ_CHECK(found < whole.count());
        for (std::size_t j = 0; j < whole.groups_per_match; ++j)
          FUZZ_CHECK(match.group(j) == whole.group(found, j));
        ++found;
      },
      stopped);
  FUZZ_CHECK(ok);
  if (!stopped) FUZZ_CHECK(found == whole.count());
}

// The page as RegexObject::for_each_match hands it to the engine, in pieces
// cut in the code page after a byte that is a character of its own, here a
// few bytes long so that every page is cut: the matches and their groups are
// those of one search over the whole. The same when the page is read part by
// part (`part_bytes` at a time; 0: given whole).
void check_codepage_pieces(std::string_view pattern, std::string_view page, std::size_t piece_bytes,
                           std::size_t part_bytes) {
  RegexObject whole;
  if (!whole.create(pattern, page) || whole.search_stopped_early()) return;
  regex_piece_bytes_for_tests(piece_bytes);
  int found = 0;
  RegexObject pieces;
  const auto on_match = [&](const RegexMatch& match) {
    ++found;
    FUZZ_CHECK(found <= whole.match_count());
    FUZZ_CHECK(match.text() == whole.match_text(found));
    for (int j = 1; j <= 4; ++j) FUZZ_CHECK(match.submatch(j) == whole.submatch(found, j));
  };
  std::size_t read = 0;
  const auto next_part = [&](Text& out) {
    const std::size_t bytes = std::min(part_bytes, page.size() - read);
    out.append(page.substr(read, bytes));
    read += bytes;
    return bytes > 0;
  };
  const bool ok = part_bytes == 0 ? pieces.for_each_match(pattern, page, on_match)
                                  : pieces.for_each_match(pattern, next_part, on_match);
  regex_piece_bytes_for_tests(0);
  FUZZ_CHECK(ok);
  if (!pieces.search_stopped_early()) FUZZ_CHECK(found == whole.match_count());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view page = korvani_fuzz::bytes_of(data, size);
  const bool exact = korvani_fuzz::survives_codepage_round_trip(page);

  check_search(catalog_page_pattern(), page, 4, true);
  check_pieces(catalog_page_pattern(), page);
  check_codepage_pieces(catalog_page_pattern(), page, 1 + (size > 0 ? data[size - 1] % 32 : 0), 0);
  check_codepage_pieces(catalog_page_pattern(), page, 1 + (size > 0 ? data[size - 1] % 32 : 0),
                        1 + (size > 0 ? data[0] % 40 : 0));
  check_search(read_back_pattern(), page, 5, true);

  {
    CatalogTable table;
    RegexObject regex;
    const std::size_t added = table.append_from_page(regex, page);
    FUZZ_CHECK(added == table.size());
    for (const CatalogRow& row : table.rows()) {
      // Each row is a main directory or a sub-directory, never both.
      FUZZ_CHECK(row.main_id.empty() || row.sub_id.empty());
      if (exact) FUZZ_CHECK(contains(page, row.main_id) && contains(page, row.sub_id));
    }
  }

  {
    const GoodsPage goods = read_goods_page(page);
    if (exact) {
      for (const Text& id : goods.good_ids) FUZZ_CHECK(!id.empty() && contains(page, id));
      FUZZ_CHECK(contains(page, goods.key));
    }
    if (!goods.has_key) FUZZ_CHECK(goods.key.empty());
  }

  {
    // The platform list: rows cut from the page, each host offered once,
    // and the supplier id always one of the rows'.
    RegexObject regex;
    const std::vector<PlatformRow> rows = platform_rows(regex, page);
    const std::vector<Text> hosts = offered_hosts(regex, page, rows);
    for (std::size_t i = 0; i < hosts.size(); ++i) {
      if (exact) FUZZ_CHECK(contains(page, hosts[i]));
      if (!rows.empty())
        for (std::size_t k = 0; k < i; ++k) FUZZ_CHECK(hosts[k] != hosts[i]);
    }
    for (const PlatformRow& row : rows) {
      if (exact) FUZZ_CHECK(contains(page, row.host) && contains(page, row.id));
      Text id = "unset";
      look_up_supplier_id(rows, row.host, id);
      FUZZ_CHECK(id != "unset");
    }
    (void)judge_login_answer(page);
    (void)backend_logged_in(page);
  }

  // A pattern of the input's own: the engine must refuse or bound it.
  const std::size_t line = page.find('\n');
  if (line != std::string_view::npos && line <= 64) {
    check_search(page.substr(0, line), page.substr(line + 1), 9, false);
  }
  return 0;
}
