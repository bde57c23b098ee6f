#include "catalog/catalog.h"

#include <algorithm>
#include <cstdint>
#include <system_error>

#include "platform/files.h"
#include "state/files_dir.h"
#include "state/program_state.h"
#include "supplier/supplier_login.h"

namespace korvani {

namespace {

// The markers of records and items, in the code page once.
struct Markers {
  Text main_id = utf8_to_ansi("主目录ID:");
  Text main_name = utf8_to_ansi("----主目录名称:");
  Text sub_id = utf8_to_ansi("子目录ID:");
  Text sub_name = utf8_to_ansi("----子目录名称:");
  Text parent = utf8_to_ansi("上级目录:");
  Text end = "----";
};

const Markers& markers() {
  static const Markers m;
  return m;
}

void append_main_item(Text& out, std::string_view id, std::string_view name) {
  const Markers& m = markers();
  out.append(m.main_id).append(id).append(m.main_name).append(name).append(m.end);
}

void append_sub_item(Text& out, std::string_view id, std::string_view name, std::string_view parent_id) {
  const Markers& m = markers();
  out.append(m.sub_id)
      .append(id)
      .append(m.sub_name)
      .append(name)
      .append(m.parent)
      .append(parent_id)
      .append(m.end);
}

void append_record(Text& out, const CatalogRowView& row, std::string_view parent_id) {
  out.append("[").append(row.number).append("]\r\n");
  if (row.is_main()) {
    append_main_item(out, row.main_id, row.main_name);
  } else {
    append_sub_item(out, row.sub_id, row.sub_name, parent_id);
  }
  out.append("\r\n");
}

}  // namespace

bool reads_back_whole(const CatalogRowView& row) {
  // The read-back pattern ends each field at the first text that follows it
  // in a record: an ID at "----主目录名称:" or "----子目录名称:", a sub-directory's
  // name at "上级目录:", a main directory's name and a parent ID at "----",
  // which a "-" at the field's end would begin early. Its dots stop at a line
  // feed. A row free of those reads back as its whole line. A main row's ID
  // is the parent ID of the rows below it, so it is checked as one.
  const Markers& m = markers();
  auto holds = [](std::string_view field, std::string_view what) {
    return field.find(what) != std::string_view::npos;
  };
  auto one_line = [](std::string_view field) { return field.find('\n') == std::string_view::npos; };
  auto closed_by_dashes = [&](std::string_view field) {
    return !holds(field, m.end) && (field.empty() || field.back() != '-');
  };
  if (row.is_main()) {
    return one_line(row.main_id) && one_line(row.main_name) && !holds(row.main_id, m.main_name) &&
           closed_by_dashes(row.main_id) && closed_by_dashes(row.main_name);
  }
  return one_line(row.sub_id) && one_line(row.sub_name) && !holds(row.sub_id, m.sub_name) &&
         !holds(row.sub_name, m.parent);
}

const Text& catalog_page_pattern() {
  static const Text pattern =
      "<div  name=\"parentName\" id=\"parentId_(.*?)\" class=\"catalog-list\">\r\n\t\t\t\t"
      "<h3><font color=\".*?\" title=\"\">(.*?)</font>|id=\"(.*?)\">([^?].*?)</a>";
  return pattern;
}

const Text& read_back_pattern() {
  static const Text pattern = utf8_to_ansi(
      "主目录ID:(.*?)----主目录名称:(.*?)----|子目录ID:(.*?)----子目录名称:(.*?)上级目录:(.*?)----");
  return pattern;
}

namespace {

// The page pattern with one more alternative, tried last: the empty text
// before a main directory's div (written as the page writes it, letter case
// and all) that the pattern could not read. It takes no text, so the rows
// are those of the page pattern alone; it only says that the sub-directories
// after it are not the previous main directory's.
const Text& page_search_pattern() {
  static const Text pattern = catalog_page_pattern() + "|(?=(?-i)<div  name=\"parentName\" id=\"parentId_)";
  return pattern;
}

// Turns the matches of page_search_pattern() into rows of a table.
class PageRows {
 public:
  explicit PageRows(CatalogTable& table) : table_(table) {}
  void operator()(const RegexMatch& match) {
    const Text whole = match.text();
    if (whole.empty()) {
      unread_main_ = true;
      return;
    }
    const Text count = std::to_string(++number_);
    const Text main_id = match.submatch(1);
    // The page writes names as HTML text ("Q币&amp;点卡"); the directory is
    // called by the decoded name everywhere after this.
    const Text main_name = html_unescape(match.submatch(2));
    const Text sub_id = match.submatch(3);
    const Text sub_name = html_unescape(match.submatch(4));
    const bool parent_unread = unread_main_ && main_id.empty();
    unread_main_ = false;
    table_.append(CatalogRowView{count, main_id, main_name, sub_id, sub_name, parent_unread});
  }
  std::size_t rows() const { return number_; }

 private:
  CatalogTable& table_;
  std::size_t number_ = 0;
  bool unread_main_ = false;  // since the last row
};

}  // namespace

std::size_t CatalogTable::append_from_page(RegexObject& regex, std::string_view page) {
  PageRows rows(*this);
  if (!regex.for_each_match(page_search_pattern(), page, std::ref(rows))) return 0;
  return rows.rows();
}

std::size_t CatalogTable::append_from_parts(RegexObject& regex, const std::function<bool(Text&)>& read) {
  PageRows rows(*this);
  if (!regex.for_each_match(page_search_pattern(), read, std::ref(rows))) return 0;
  return rows.rows();
}

void CatalogTable::append(const CatalogRowView& row) {
  if (row.is_main()) parent_id_ = row.main_id;
  if (row.parent_unread) parent_id_.clear();
  whole_lines_ = whole_lines_ && reads_back_whole(row);
  Entry entry;
  entry.at = (records_ ? records_->size() : 0) + pending_.size();
  entry.main = row.is_main();
  entry.parent_unread = row.parent_unread;
  append_record(pending_, row, parent_id_);
  const std::string_view id = entry.main ? row.main_id : row.sub_id;
  const std::string_view name = entry.main ? row.main_name : row.sub_name;
  const bool in_record = entry.main ? row.sub_id.empty() && row.sub_name.empty() : row.main_name.empty();
  constexpr std::size_t kMax = UINT32_MAX;
  if (in_record && row.number.size() <= kMax && id.size() <= kMax && name.size() <= kMax) {
    entry.number_size = static_cast<std::uint32_t>(row.number.size());
    entry.id_size = static_cast<std::uint32_t>(id.size());
    entry.name_size = static_cast<std::uint32_t>(name.size());
  } else {
    entry.kept_beside = true;
    kept_beside_.emplace(rows_.size(), CatalogRow(row));
  }
  rows_.push_back(entry);
}

void CatalogTable::back_to(const Mark& mark) {
  if (mark.rows > rows_.size() || mark.pending > pending_.size()) return;
  for (std::size_t i = mark.rows; i < rows_.size(); ++i) kept_beside_.erase(i);
  rows_.resize(mark.rows);
  pending_.resize(mark.pending);
  parent_id_ = mark.parent_id;
  whole_lines_ = mark.whole_lines;
}

void CatalogTable::reserve(std::size_t bytes) { pending_.reserve(pending_.size() + bytes); }

std::string_view CatalogTable::text_from(std::uint64_t at) const {
  const std::size_t held = records_ ? records_->size() : 0;
  if (at < held) return std::string_view(*records_).substr(static_cast<std::size_t>(at));
  return std::string_view(pending_).substr(static_cast<std::size_t>(at) - held);
}

CatalogRowView CatalogTable::row(std::size_t i) const {
  const Entry& entry = rows_[i];
  if (entry.kept_beside) return kept_beside_.at(i);
  const Markers& m = markers();
  const std::string_view record = text_from(entry.at);
  // "[" number "]\r\n" id marker, id, name marker, name.
  const std::string_view number = record.substr(1, entry.number_size);
  std::size_t at = 1 + entry.number_size + 3 + (entry.main ? m.main_id : m.sub_id).size();
  const std::string_view id = record.substr(at, entry.id_size);
  at += entry.id_size + (entry.main ? m.main_name : m.sub_name).size();
  const std::string_view name = record.substr(at, entry.name_size);
  if (entry.main) return {number, id, name, {}, {}, entry.parent_unread};
  return {number, {}, {}, id, name, entry.parent_unread};
}

const std::shared_ptr<const Text>& CatalogTable::records() {
  if (pending_.empty()) {
    pending_ = Text();  // the room reserved for rows that did not come
    return records_;
  }
  if (!records_) {
    records_ = std::make_shared<const Text>(std::move(pending_));
  } else {
    // The old text stays with whoever holds it; the table goes on in a new one.
    Text all;
    all.reserve(records_->size() + pending_.size());
    all.append(*records_).append(pending_);
    records_ = std::make_shared<const Text>(std::move(all));
  }
  pending_ = Text();
  return records_;
}

std::optional<TextList> CatalogTable::record_lines() {
  if (!whole_lines_) return std::nullopt;
  const std::shared_ptr<const Text>& text = records();
  TextList lines = TextList::viewing(text);
  lines.reserve(rows_.size(), 0);
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    const Entry& entry = rows_[i];
    const std::size_t number = entry.kept_beside ? kept_beside_.at(i).number.size() : entry.number_size;
    // The second line, without its line end.
    const std::size_t begin = static_cast<std::size_t>(entry.at) + 1 + number + 3;
    const std::size_t end =
        (i + 1 < rows_.size() ? static_cast<std::size_t>(rows_[i + 1].at) : text->size()) - 2;
    lines.push_view(begin, end - begin);
  }
  return lines;
}

Text main_item_text(std::string_view id, std::string_view name) {
  Text out;
  append_main_item(out, id, name);
  return out;
}

Text sub_item_text(std::string_view id, std::string_view name, std::string_view parent_id) {
  Text out;
  append_sub_item(out, id, name, parent_id);
  return out;
}

Text cache_record(const CatalogRowView& row, std::string_view parent_id) {
  Text out;
  append_record(out, row, parent_id);
  return out;
}

Text cache_text(const CatalogTable& table) {
  Text out;
  std::string_view parent_id;
  for (const CatalogRowView row : table.rows()) {
    if (row.is_main()) parent_id = row.main_id;
    if (row.parent_unread) parent_id = {};
    append_record(out, row, parent_id);
  }
  return out;
}

std::vector<Text> read_back_items(RegexObject& regex, std::string_view cache) {
  std::vector<Text> items;
  if (!regex.create(read_back_pattern(), cache)) return items;
  const int count = regex.match_count();
  items.reserve(static_cast<std::size_t>(count));
  for (int i = 1; i <= count; ++i) items.push_back(regex.match_text(i));
  return items;
}

CacheWriter::CacheWriter(std::filesystem::path path) : path_(std::move(path)), buffer_(1 << 20) {
  std::error_code ec;
  std::filesystem::remove(path_, ec);
  // Records are small; a large buffer keeps them from costing a write each.
  out_.rdbuf()->pubsetbuf(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
}

bool CacheWriter::append(std::string_view record) {
  if (!ok_) return false;
  if (!out_.is_open()) {
    out_.open(path_, std::ios::binary | std::ios::trunc);
    if (!out_.is_open()) {
      ok_ = false;
      return false;
    }
  }
  out_.write(record.data(), static_cast<std::streamsize>(record.size()));
  if (!out_) ok_ = false;
  return ok_;
}

bool CacheWriter::finish() {
  if (out_.is_open()) {
    out_.close();
    if (out_.fail()) ok_ = false;
  }
  return ok_;
}

bool append_to_file(const std::filesystem::path& path, std::initializer_list<std::string_view> pieces) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  if (!out.is_open()) return false;
  for (std::string_view bytes : pieces) out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  return !out.fail();
}

Text unwritable_file_line(const std::filesystem::path& path) {
  return utf8_to_ansi("无法写入文件：") + utf8_to_ansi(platform::utf8_of_path(path)) + "\r\n";
}

namespace {

bool blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v' || c == '\0';
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `text` begins with `word` (lower case ASCII), letters in either case.
bool begins_with_word(std::string_view text, std::string_view word) {
  if (text.size() < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (lower(text[i]) != word[i]) return false;
  return true;
}

std::string_view without_blank_end(std::string_view text) {
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// Without the blank space and the comments after the last mark: servers
// append a timing comment or a line end after </html>.
std::string_view without_trailer(std::string_view text) {
  text = without_blank_end(text);
  while (text.ends_with("-->")) {
    const std::size_t open = text.rfind("<!--");
    if (open == std::string_view::npos) break;
    text = without_blank_end(text.substr(0, open));
  }
  return text;
}

// The outermost bracket of a JSON text closes at its last character.
bool json_closes_at_end(std::string_view text) {
  std::int64_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (--depth <= 0) return depth == 0 && i + 1 == text.size();
    }
  }
  return false;
}

// The elements whose tags tell where a page ends.
enum Element { kHtml, kBody, kDiv, kUl, kElements };
constexpr std::string_view kElementNames[kElements] = {"html", "body", "div", "ul"};

struct TagCounts {
  std::int64_t opened[kElements] = {};
  std::int64_t closed[kElements] = {};
};

// The element a tag at `text` (after its "<" or "</") names, if one of those.
int element_at(std::string_view text) {
  for (int e = 0; e < kElements; ++e) {
    const std::string_view name = kElementNames[e];
    if (!begins_with_word(text, name)) continue;
    if (text.size() == name.size()) return e;
    const char after = text[name.size()];
    if (blank(after) || after == '>' || after == '/') return e;
  }
  return -1;
}

TagCounts count_tags(std::string_view text) {
  TagCounts counts;
  for (std::size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
    const bool closing = at + 1 < text.size() && text[at + 1] == '/';
    const int e = element_at(text.substr(at + 1 + (closing ? 1 : 0)));
    if (e < 0) continue;
    ++(closing ? counts.closed : counts.opened)[e];
  }
  return counts;
}

// The text ends with the closing tag of `element` ("</html>", "</HTML >").
bool ends_with_closing(std::string_view text, int element) {
  if (text.empty() || text.back() != '>') return false;
  const std::size_t open = text.rfind("</");
  if (open == std::string_view::npos) return false;
  std::string_view tag = without_blank_end(text.substr(open + 2, text.size() - open - 3));
  return tag.size() == kElementNames[element].size() && begins_with_word(tag, kElementNames[element]);
}

// The text ends with some closing tag.
bool ends_with_a_closing_tag(std::string_view text) {
  if (text.empty() || text.back() != '>') return false;
  const std::size_t open = text.rfind('<');
  return open != std::string_view::npos && open + 1 < text.size() && text[open + 1] == '/';
}

}  // namespace

bool catalog_page_whole(std::string_view page) {
  const std::string_view text = without_trailer(page);
  std::size_t first = 0;
  while (first < text.size() && blank(text[first])) ++first;
  if (first == text.size()) return false;
  if (text[first] == '{' || text[first] == '[') return json_closes_at_end(text.substr(first));
  const TagCounts tags = count_tags(text);
  if (tags.opened[kHtml] > 0) return ends_with_closing(text, kHtml);
  if (tags.opened[kBody] > 0) return ends_with_closing(text, kBody);
  return ends_with_a_closing_tag(text) && tags.opened[kDiv] == tags.closed[kDiv] &&
         tags.opened[kUl] == tags.closed[kUl];
}

WebAnswer fetch_catalog_text(ProgramState& state, std::function<bool()> should_stop) {
  PercentDecoder decoder;
  RequestOptions options;
  // A catalog may be hundreds of MB; its kind gives it the time and room for that.
  options.kind = RequestKind::catalog;
  options.should_stop = std::move(should_stop);
  options.on_head = [&decoder](std::int64_t length) {
    if (length > 0) decoder.reserve(static_cast<std::size_t>(std::min(length, catalog_reserve_bound)));
  };
  options.on_body = [&decoder](std::string_view piece) {
    decoder.add(piece);
    return true;
  };
  // The old text goes first, so that it is not held beside the new one.
  state.catalog_text.clear();
  WebAnswer answer =
      web_request_answer("http://" + state.supplier_host + "/front/inter/dirList.htm", 1,
                         "validate_post_send=" + date_stamp(local_time_now()) + "&topValue=", options);
  state.catalog_text = decoder.finish();
  return answer;
}

namespace {

// A digest of a text that comes in parts: the parts of one text give the
// same digest however it is cut. Eight bytes at a time where it can.
class Digest {
 public:
  void add(std::string_view part) {
    std::size_t i = 0;
    for (; filled_ != 0 && i < part.size(); ++i) add_byte(part[i]);
    for (; i + 8 <= part.size(); i += 8) {
      std::uint64_t word = 0;
      for (int k = 0; k < 8; ++k)
        word |= static_cast<std::uint64_t>(static_cast<unsigned char>(part[i + k])) << (8 * k);
      mix(word);
    }
    for (; i < part.size(); ++i) add_byte(part[i]);
  }
  std::uint64_t value() const {
    std::uint64_t h = state_;
    h = (h ^ word_ ^ (static_cast<std::uint64_t>(filled_) << 56)) * kPrime;
    return h ^ (h >> 29);
  }

 private:
  static constexpr std::uint64_t kPrime = 0x100000001b3ULL;
  void add_byte(char c) {
    word_ |= static_cast<std::uint64_t>(static_cast<unsigned char>(c)) << (8 * filled_);
    if (++filled_ == 8) {
      mix(word_);
      word_ = 0;
      filled_ = 0;
    }
  }
  void mix(std::uint64_t word) { state_ = ((state_ ^ word) * kPrime) ^ (state_ >> 31); }

  std::uint64_t state_ = 0xcbf29ce484222325ULL;
  std::uint64_t word_ = 0;
  int filled_ = 0;
};

// Where a page stands in the response log once it has been appended there.
struct LoggedPage {
  bool written = false;
  std::uint64_t at = 0;
  std::uint64_t size = 0;
  std::uint64_t digest = 0;
};

LoggedPage log_page(const std::filesystem::path& path, std::string_view page) {
  LoggedPage logged;
  std::ofstream out(path, std::ios::binary | std::ios::app);
  if (!out.is_open()) return logged;
  out.seekp(0, std::ios::end);
  const std::streamoff at = out.tellp();
  out.write(page.data(), static_cast<std::streamsize>(page.size()));
  out.write("\r\n", 2);
  out.close();
  if (out.fail() || at < 0) return logged;
  Digest digest;
  digest.add(page);
  logged = {true, static_cast<std::uint64_t>(at), page.size(), digest.value()};
  return logged;
}

// Reads a logged page back from the response log, part by part, and tells
// whether it read the bytes that were written.
class LoggedPageReader {
 public:
  LoggedPageReader(const std::filesystem::path& path, const LoggedPage& page)
      : in_(path, std::ios::binary), page_(page), left_(page.size) {
    if (in_.is_open()) in_.seekg(static_cast<std::streamoff>(page.at));
  }
  bool read(Text& out) {
    constexpr std::uint64_t kPartBytes = 1 << 20;
    if (left_ == 0 || !in_) return false;
    const std::size_t want = static_cast<std::size_t>(std::min(left_, kPartBytes));
    const std::size_t before = out.size();
    out.resize(before + want);
    in_.read(out.data() + before, static_cast<std::streamsize>(want));
    const auto got = static_cast<std::size_t>(std::max<std::streamsize>(in_.gcount(), 0));
    out.resize(before + got);
    digest_.add(std::string_view(out).substr(before));
    left_ -= got;
    return got > 0;
  }
  // The whole page came back as it was written.
  bool intact() const { return left_ == 0 && digest_.value() == page_.digest; }

 private:
  std::ifstream in_;
  LoggedPage page_;
  std::uint64_t left_;
  Digest digest_;
};

std::function<void()>& page_logged_hook() {
  static std::function<void()> hook;
  return hook;
}

// The check-list items a cache text yields, viewed in it where they stand.
TextList read_back_views(RegexObject& regex, const std::shared_ptr<const Text>& text) {
  const std::vector<Text> found = read_back_items(regex, text ? std::string_view(*text) : std::string_view());
  TextList items = TextList::viewing(text);
  items.reserve(found.size(), 0);
  std::size_t from = 0;
  for (const Text& item : found) {
    // Matches come in order without overlap, and the leftmost text equal to
    // a match at or after the previous one's end is that match.
    const std::size_t at = text->find(item, from);
    // A match that does not read back as the bytes it was found in: the
    // items are kept as found.
    if (at == Text::npos) return TextList(found);
    items.push_view(at, item.size());
    from = at + item.size();
  }
  return items;
}

}  // namespace

CatalogReadResult read_catalog(ProgramState& state, CatalogTable& table) {
  CatalogReadResult result;
  // A search object of the press's own, released when the press ends.
  RegexObject regex;

  CacheWriter cache(files_path(state.files_dir, catalog_cache_file_name));

  // The page goes to the response log first and is searched as the log
  // reads it back, part by part, so that the page is gone while the records
  // that take its place are made: a catalog is then never held twice.
  std::shared_ptr<const Text> page = state.catalog_text.share();
  const std::string_view page_text = page ? std::string_view(*page) : std::string_view();
  const auto log_path = files_path(state.files_dir, response_log_file_name);
  const LoggedPage logged = log_page(log_path, page_text);
  std::size_t rows = 0;
  if (logged.written) {
    state.catalog_text.clear();
    page.reset();
    if (page_logged_hook()) page_logged_hook()();
    table.reserve(static_cast<std::size_t>(logged.size));
    const CatalogTable::Mark before = table.mark();
    LoggedPageReader reader(log_path, logged);
    rows = table.append_from_parts(regex, [&](Text& part) { return reader.read(part); });
    if (!reader.intact()) {
      // Something else wrote into the log while it was read: the rows may
      // not be the page's. They go, and the user is told; the page is no
      // longer held.
      table.back_to(before);
      rows = 0;
      result.log += utf8_to_ansi("卡盟目录未读入：读取期间返回.txt被改动，请重新打开程序后再读取\r\n");
    }
  } else {
    // The page stays in memory for the search instead.
    result.log += unwritable_file_line(log_path);
    table.reserve(page_text.size());
    rows = table.append_from_page(regex, page_text);
    state.catalog_text.clear();
    page.reset();
  }
  // A page the engine gave up on part-way would otherwise pass for a short
  // catalog: the user is told the list stops early.
  if (regex.search_stopped_early())
    result.log +=
        utf8_to_ansi("卡盟目录未读完：页面过大或过于复杂，只读到前" + std::to_string(rows) + "行\r\n");
  regex.destroy();  // the page's matches are in the table now

  // The table's records are the cache text: the file gets them, and they
  // become catalog_text and, viewed line by line, the check list, held once
  // for all of them. The check list does not depend on the file being
  // writable.
  const std::shared_ptr<const Text> records = table.records();
  if (records) cache.append(*records);
  if (!cache.finish()) result.log += unwritable_file_line(cache.path());
  state.catalog_text = SharedText(records);

  if (std::optional<TextList> lines = table.record_lines()) {
    result.items = std::move(*lines);
  } else {
    result.items = read_back_views(regex, records);
    if (regex.search_stopped_early())
      result.log += utf8_to_ansi("卡盟目录未读完：缓存文件过大或过于复杂，只列出前" +
                                 std::to_string(result.items.size()) + "项\r\n");
  }
  regex.destroy();
  return result;
}

void on_page_logged_for_tests(std::function<void()> hook) { page_logged_hook() = std::move(hook); }

}  // namespace korvani
