#pragma once
// The supplier's catalog as the catalog window reads it: rows scraped from the
// catalog page into a work table that only grows, the cache file of records
// built from that table, and the check-list items read back from the records.
// Everything here is plain logic over code-page texts; the window wires it in.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "text/regex_object.h"
#include "text/text.h"
#include "text/text_list.h"
#include "web/web_request.h"

namespace korvani {

struct ProgramState;

// File names (UTF-8, as the file system takes them) in the files directory.
inline constexpr std::string_view catalog_cache_file_name = "卡盟对接缓存.txt";
inline constexpr std::string_view response_log_file_name = "返回.txt";

// The supplier page's rows: a main directory's div and heading (groups 1, 2),
// or any id="..."> link text (groups 3, 4). Code-page text.
const Text& catalog_page_pattern();
// The items in the cache text: a main record's second line, or a sub one's.
const Text& read_back_pattern();

struct CatalogRowView;

// One row of the catalog work table.
struct CatalogRow {
  Text number;   // the match's number within the read that added the row
  Text main_id;  // empty on a sub-directory row
  Text main_name;
  Text sub_id;  // empty on a main directory row
  Text sub_name;
  // A sub-directory row below a main directory whose heading the pattern
  // could not read: its parent is unknown, not the main directory above.
  bool parent_unread = false;
  bool is_main() const { return !main_id.empty(); }
  operator CatalogRowView() const;
};

// A row as the table holds it, viewed in place.
struct CatalogRowView {
  std::string_view number;
  std::string_view main_id;
  std::string_view main_name;
  std::string_view sub_id;
  std::string_view sub_name;
  bool parent_unread = false;
  bool is_main() const { return !main_id.empty(); }
  operator CatalogRow() const {
    return {Text(number), Text(main_id), Text(main_name), Text(sub_id), Text(sub_name), parent_unread};
  }
};

inline CatalogRow::operator CatalogRowView() const {
  return {number, main_id, main_name, sub_id, sub_name, parent_unread};
}

// The work table. Rows are appended and never removed while the window lives.
// A row's texts are read where they stand in its cache record: the table
// holds the cache text (every row's record, in row order) and, per row, where
// its record begins and how long its fields are. The cache text is then held
// once, by the table, by catalog_text and by the check list, whose items are
// its record lines. A row whose texts its record does not hold (a main row
// with sub-directory columns, a sub-directory row with a main directory's
// name: the page pattern makes neither) keeps them beside it.
class CatalogTable {
 public:
  // Appends one row per match of the catalog page pattern in `page`; names are
  // HTML text on the page and are decoded once here. Answers the rows added.
  // The page goes to the search engine piece by piece, so that it is not
  // held a second time in the engine's encoding.
  std::size_t append_from_page(RegexObject& regex, std::string_view page);
  // The same for a page that is read part by part: `read` appends the next
  // part to its argument and answers false once the page has no more. Only
  // the parts not yet searched are held.
  std::size_t append_from_parts(RegexObject& regex, const std::function<bool(Text&)>& read);
  void append(const CatalogRowView& row);
  // Makes room for this many more bytes of records.
  void reserve(std::size_t bytes);

  // How far the table had come; back_to() takes back every row appended
  // since, as long as records() has not been called in between.
  struct Mark {
    std::size_t rows = 0;
    std::size_t pending = 0;
    Text parent_id;
    bool whole_lines = true;
  };
  Mark mark() const { return {rows_.size(), pending_.size(), parent_id_, whole_lines_}; }
  void back_to(const Mark& mark);

  CatalogRowView row(std::size_t i) const;
  std::size_t size() const { return rows_.size(); }

  // The cache text: every row's record, in row order, each with the ID of
  // the nearest main directory row above it (empty after a main directory
  // whose heading the pattern could not read). Held, not copied: the rows
  // and whoever is given it read the same bytes.
  const std::shared_ptr<const Text>& records();
  // The check-list items as views into records(): each record's second
  // line, when every row reads back whole (see reads_back_whole); empty
  // otherwise, as the read-back pattern must then say what the items are.
  std::optional<TextList> record_lines();

  // The rows in order, each viewed in place (valid until the next append).
  class Rows {
   public:
    class iterator {
     public:
      using value_type = CatalogRowView;
      using difference_type = std::ptrdiff_t;
      iterator(const CatalogTable* table, std::size_t i) : table_(table), i_(i) {}
      CatalogRowView operator*() const { return table_->row(i_); }
      iterator& operator++() {
        ++i_;
        return *this;
      }
      bool operator==(const iterator& other) const { return i_ == other.i_; }
      bool operator!=(const iterator& other) const { return i_ != other.i_; }

     private:
      const CatalogTable* table_;
      std::size_t i_;
    };
    explicit Rows(const CatalogTable* table) : table_(table) {}
    iterator begin() const { return {table_, 0}; }
    iterator end() const { return {table_, table_->size()}; }
    std::size_t size() const { return table_->size(); }
    CatalogRowView operator[](std::size_t i) const { return table_->row(i); }

   private:
    const CatalogTable* table_;
  };
  Rows rows() const { return Rows(this); }

 private:
  struct Entry {
    std::uint64_t at = 0;           // where the row's record begins in the cache text
    std::uint32_t number_size = 0;  // the row's number, id and name, as the record holds them
    std::uint32_t id_size = 0;
    std::uint32_t name_size = 0;
    bool main = false;
    bool parent_unread = false;
    bool kept_beside = false;  // the texts are in kept_beside_, not in the record
  };
  void append_texts(const std::string_view (&texts)[5], bool parent_unread);
  // The bytes of the cache text from `at` on.
  std::string_view text_from(std::uint64_t at) const;

  std::shared_ptr<const Text> records_;  // the records made before the last call of records()
  Text pending_;                         // the records made since
  std::deque<Entry> rows_;
  std::unordered_map<std::size_t, CatalogRow> kept_beside_;
  Text parent_id_;           // the parent ID of a sub-directory row appended next
  bool whole_lines_ = true;  // every row so far reads back as its record line
};

// Item texts of the check list.
Text main_item_text(std::string_view id, std::string_view name);
Text sub_item_text(std::string_view id, std::string_view name, std::string_view parent_id);

// One cache record, both lines with their CR LF.
Text cache_record(const CatalogRowView& row, std::string_view parent_id);

// Every record of the table in row order; a sub-directory row takes the ID of
// the nearest main directory row above it (empty when there is none).
Text cache_text(const CatalogTable& table);

// The check-list items a cache text yields: each match of the read-back
// pattern, in order.
std::vector<Text> read_back_items(RegexObject& regex, std::string_view cache);

// True when the read-back pattern yields this row's record line whole (the
// usual case), so that its item is that line; false for fields the pattern
// would cut or skip ("----" or a final "-", a line feed, "上级目录:" in a
// sub-directory's name).
bool reads_back_whole(const CatalogRowView& row);

// The cache file, written through one open file: each record goes to its end,
// so writing a catalog costs one pass over its records.
class CacheWriter {
 public:
  // Deletes any old cache file; the first record creates the new one, so a
  // read without records leaves no file.
  explicit CacheWriter(std::filesystem::path path);
  bool append(std::string_view record);
  // Flushes and closes; true when every record reached the file.
  bool finish();
  bool ok() const { return ok_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::vector<char> buffer_;
  std::ofstream out_;
  bool ok_ = true;  // nothing has failed yet
};

// Appends the pieces to the end of a file, creating it when missing.
bool append_to_file(const std::filesystem::path& path, std::initializer_list<std::string_view> pieces);

// The log line that names a file the catalog read could not write.
Text unwritable_file_line(const std::filesystem::path& path);

// Room made for the catalog text ahead of its bytes, at most, whatever
// length the answer's head announces: a server that lies must not make the
// tool take memory it never fills.
inline constexpr std::int64_t catalog_reserve_bound = 256LL << 20;

// The catalog request of the window's creation, its answer decoded into
// state.catalog_text as it arrives: a page of hundreds of megabytes is held
// once, as the decoded text, not also as received. Answers what became of
// the request (its body stays empty). `should_stop` ends the request early,
// not complete.
WebAnswer fetch_catalog_text(ProgramState& state, std::function<bool()> should_stop = {});

// Whether a catalog answer reached the end of its page: a connection that
// closes part-way leaves a page that reads as a shorter catalog, which must
// not pass for one. Judged by the mark of the page's end: a page that opens
// <html> ends with </html> (a <body> without <html>: </body>); an answer
// of JSON closes its outermost bracket at its last character; a bare list
// ends with a closing tag, and its <div>s and <ul>s are all closed. Blank
// space and comments after the mark do not count. An empty answer has no end.
bool catalog_page_whole(std::string_view page);

// What one press of "读取卡盟目录" produced for the window.
struct CatalogReadResult {
  TextList items;  // the check list, in order, all unticked
  Text log;        // lines for the log pane (each ended by CR LF); empty when all went well
};

// One press of "读取卡盟目录", the window's part (emptying the check list and
// filling it) aside: rows from state.catalog_text join the table, the response
// log "返回.txt" gains the text as it stood, the cache file is rebuilt from the
// whole table, and state.catalog_text becomes the cache text, from which the
// items are read back. When the cache file cannot be written the items still
// come from the records, and the log says which file failed.
// The page is let go once it is in the response log, and searched as the log
// reads it back; when the log cannot be written it is searched in memory, and
// when what the log gives back is not the page, no row of it joins the table
// and the log says so. The items, the table's rows and catalog_text then
// share one cache text.
CatalogReadResult read_catalog(ProgramState& state, CatalogTable& table);

// Tests run `hook` in each catalog read just after the page has gone to the
// response log, before it is read back; an empty function removes it.
void on_page_logged_for_tests(std::function<void()> hook);

}  // namespace korvani
