/*
 * Turns a JournalEntry into one line of the journal file and back again. journal_line writes five
 * percent-escaped fields separated by tabs. It then adds at most one sixth field, a mark picked by
 * a fixed priority, and a seventh "before:" field only on a directory note that has a parent and
 * no back-end id yet. parse_journal_line refuses any line that journal_line could not have
 * written, so a damaged line is dropped instead of being read wrongly.
 */
#include "docking/run_journal_line.h"

#include <algorithm>

#include "platform/files.h"

namespace korvani {
namespace {

// The sixth field starts with one of these marks. The ones ending in ":" carry either a page
// number (1 to 9999) or a comma-separated list of escaped ids.
constexpr std::string_view kGoodsMark = "goods";
constexpr std::string_view kPagesMark = "pages:";
constexpr std::string_view kParentMark = "parent:";
constexpr std::string_view kUnsavedMark = "unsaved";
constexpr std::string_view kUnconfirmedMark = "unconfirmed:";
constexpr std::string_view kUnsentMark = "unsent:";
constexpr std::string_view kIdsMark = "ids:";
constexpr std::string_view kUnconfirmedIdsMark = "unconfirmed-ids:";
constexpr std::string_view kUnsentIdsMark = "unsent-ids:";
constexpr std::string_view kByIdsMark = "by-ids";
constexpr std::string_view kBeforeMark = "before:";

// `mark` followed by N from 1 to 9999; 0 for anything else.
int number_after(std::string_view field, std::string_view mark) {
  // A result of 0 means "no number". For example, "pages:12" gives 12, but "pages:012", "pages:0",
  // "pages:" and "pages:10000" all give 0. So a leading zero or a fifth digit makes the field
  // unreadable as a number.
  if (field.substr(0, mark.size()) != mark) return 0;
  field.remove_prefix(mark.size());
  if (field.empty() || field.size() > 4 || field[0] == '0') return 0;
  int n = 0;
  for (char c : field) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
  }
  return n;
}

int pages_of(std::string_view field) { return number_after(field, kPagesMark); }
int unconfirmed_of(std::string_view field) { return number_after(field, kUnconfirmedMark); }
int unsent_of(std::string_view field) { return number_after(field, kUnsentMark); }

// Tab, newline, comma and '%' are not plain, so they are always escaped. This keeps fields, lines
// and list items apart whatever bytes an id or name holds.
bool plain(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == ':' || c == '/';
}

std::string encode(std::string_view bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) {
    if (plain(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // The high nibble comes first, in upper-case hex. For example, a space (0x20) is written as
      // "%20" and a tab (0x09) as "%09".
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Strict: every byte that the writer escapes must come escaped, so that a
// line mangled by hand or by a torn write is refused rather than misread.
std::optional<Text> decode(std::string_view field) {
  // Most fields hold no escape: taken whole once every byte is seen plain.
  if (std::all_of(field.begin(), field.end(), [](char c) { return plain(static_cast<unsigned char>(c)); }))
    return Text(field);
  Text out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    const auto c = static_cast<unsigned char>(field[i]);
    if (c == '%') {
      // A '%' needs two more bytes after it. For "a%4" the '%' is at i=1 in a field of size 3; 1+2
      // >= 3, so the field is refused.
      if (i + 2 >= field.size()) return std::nullopt;
      const int high = hex(field[i + 1]);
      const int low = hex(field[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      // Any byte may come escaped, even a plain one: "%41" decodes to 'A'. Strictness only refuses
      // bytes that are neither plain nor escaped.
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else if (plain(c)) {
      out += static_cast<char>(c);
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// A line has five to seven fields; an eighth makes it malformed, so counting
// stops there.
struct Fields {
  // If a line has more than seven tabs, the eighth part keeps the rest of the line and size stays
  // at 8. That size matches no line form, so the line is refused.
  std::string_view part[8];
  std::size_t size = 0;
  std::string_view operator[](std::size_t i) const { return part[i]; }
};

Fields split_tabs(std::string_view line) {
  Fields fields;
  for (;;) {
    const std::size_t tab = line.find('\t');
    // A line with no tab still yields one field, so an empty line becomes one empty field.
    fields.part[fields.size++] = line.substr(0, tab);
    if (tab == std::string_view::npos || fields.size == 8) break;
    line.remove_prefix(tab + 1);
  }
  return fields;
}

std::string_view ids_mark(JournalEntry::Ids kind) {
  switch (kind) {
    case JournalEntry::Ids::docked:
      return kIdsMark;
    case JournalEntry::Ids::unconfirmed:
      return kUnconfirmedIdsMark;
    case JournalEntry::Ids::unsent:
      return kUnsentIdsMark;
    case JournalEntry::Ids::none:
      break;
  }
  // journal_line asks for a mark only when kind is not none, so this empty result is never
  // written.
  return {};
}

// Ids joined by ",", each non-empty and decoded; nothing when the field is
// not such a list.
std::optional<std::vector<Text>> id_list(std::string_view field) {
  std::vector<Text> ids;
  // An empty field, a trailing comma or ",," each give an empty id, which refuses the whole list.
  // A list therefore always holds at least one id, and add_ids writes no line when it has no ids.
  for (;;) {
    const std::size_t comma = field.find(',');
    auto id = decode(field.substr(0, comma));
    if (!id || id->empty()) return std::nullopt;
    ids.push_back(std::move(*id));
    if (comma == std::string_view::npos) break;
    field.remove_prefix(comma + 1);
  }
  return ids;
}

// The goods ids after one of the ids marks: each non-empty, decoded; none
// when the field is not such a list.
std::optional<std::pair<JournalEntry::Ids, std::vector<Text>>> ids_of(std::string_view field) {
  for (const JournalEntry::Ids kind :
       {JournalEntry::Ids::docked, JournalEntry::Ids::unconfirmed, JournalEntry::Ids::unsent}) {
    const std::string_view mark = ids_mark(kind);
    if (field.substr(0, mark.size()) != mark) continue;
    field.remove_prefix(mark.size());
    auto ids = id_list(field);
    // This limit matches the split in add_ids. A longer list can only come from a damaged line.
    if (!ids || ids->size() > kIdsPerLine) return std::nullopt;
    return std::make_pair(kind, std::move(*ids));
  }
  return std::nullopt;
}

// The ids after "before:": none, or each non-empty and decoded; nothing when
// the field is not such a list.
std::optional<std::vector<Text>> before_of(std::string_view field) {
  if (field.substr(0, kBeforeMark.size()) != kBeforeMark) return std::nullopt;
  field.remove_prefix(kBeforeMark.size());
  // A bare "before:" means the directory page showed no directory of that name. That differs from
  // a note with no before field at all, which cannot tell its own directory from another.
  if (field.empty()) return std::vector<Text>();
  return id_list(field);
}

}  // namespace

std::string journal_line(const JournalEntry& e) {
  const auto joined = [](const std::vector<Text>& ids) {
    std::string out;
    for (std::size_t i = 0; i < ids.size(); ++i) out += (i ? "," : "") + encode(ids[i]);
    return out;
  };
  std::string line = encode(e.backend_root) + '\t' + encode(e.supplier_host) + '\t' +
                     encode(e.supplier_dir_id) + '\t' + encode(e.backend_id) + '\t' + encode(e.name);
  // Only one sixth field is written, taken in this order: ids, by-ids, goods, pages, unconfirmed
  // page, unsent page, unsaved, parent. Any flag set further down on the same entry is not
  // recorded.
  if (e.ids != JournalEntry::Ids::none) {
    line += '\t' + std::string(ids_mark(e.ids)) + joined(e.good_ids);
  } else if (e.by_ids) {
    line += '\t' + std::string(kByIdsMark);
  } else if (e.goods_docked) {
    line += '\t' + std::string(kGoodsMark);
  } else if (e.goods_pages > 0) {
    line += '\t' + std::string(kPagesMark) + std::to_string(e.goods_pages);
  } else if (e.unconfirmed_page > 0) {
    line += '\t' + std::string(kUnconfirmedMark) + std::to_string(e.unconfirmed_page);
  } else if (e.unsent_page > 0) {
    line += '\t' + std::string(kUnsentMark) + std::to_string(e.unsent_page);
  } else if (e.unsaved) {
    line += '\t' + std::string(kUnsavedMark);
  } else if (!e.parent_id.empty()) {
    line += '\t' + std::string(kParentMark) + encode(e.parent_id);
    // The before list goes only on a note written ahead of its save. parse_journal_line checks the
    // same two conditions when it reads the line back.
    if (e.before_ids && e.backend_id.empty()) {
      line += '\t' + std::string(kBeforeMark) + joined(*e.before_ids);
    }
  }
  return line + '\n';
}

std::optional<JournalEntry> parse_journal_line(std::string_view line) {
  auto parts = split_tabs(line);
  // The ids that stood before a save follow its parent, on a note only.
  std::optional<std::vector<Text>> before;
  // A seventh field is accepted only as a before list on a line whose back-end id is empty. After
  // that check the line is handled as a six-field line.
  if (parts.size == 7) {
    before = before_of(parts[6]);
    if (!before || !parts[3].empty()) return std::nullopt;
    parts.size = 6;
  }
  std::optional<Text> parent;
  // A parent mark with an empty or badly escaped id refuses the line rather than leaving parent_id
  // empty.
  if (parts.size == 6 && parts[5].substr(0, kParentMark.size()) == kParentMark) {
    parent = decode(parts[5].substr(kParentMark.size()));
    if (!parent || parent->empty()) return std::nullopt;
  }
  if (before && !parent) return std::nullopt;
  auto ids = parts.size == 6 ? ids_of(parts[5]) : std::nullopt;
  // The line is kept only if it has five fields, or six with a known mark in the last. For
  // example, "pages:0" or an unknown word in the sixth field refuses the whole line.
  if (parts.size != 5 &&
      !(parts.size == 6 &&
        (parts[5] == kGoodsMark || pages_of(parts[5]) > 0 || unconfirmed_of(parts[5]) > 0 ||
         unsent_of(parts[5]) > 0 || parts[5] == kUnsavedMark || parent || ids || parts[5] == kByIdsMark)))
    return std::nullopt;
  // A bad escape in any of the first five fields refuses the whole line, including the back-end
  // id, which is allowed to be empty.
  Text fields[5];
  for (int i = 0; i < 5; ++i) {
    auto decoded = decode(parts[static_cast<std::size_t>(i)]);
    if (!decoded) return std::nullopt;
    fields[i] = std::move(*decoded);
  }
  JournalEntry e{std::move(fields[0]),
                 std::move(fields[1]),
                 std::move(fields[2]),
                 std::move(fields[3]),
                 std::move(fields[4]),
                 false,
                 0,
                 {},
                 false};
  // The marks do not overlap: "unconfirmed-ids:" does not start with "unconfirmed:". So at most
  // one of these assignments sets anything.
  if (parts.size == 6) {
    e.goods_docked = parts[5] == kGoodsMark;
    e.goods_pages = pages_of(parts[5]);
    e.unconfirmed_page = unconfirmed_of(parts[5]);
    e.unsent_page = unsent_of(parts[5]);
    e.unsaved = parts[5] == kUnsavedMark;
    if (parent) e.parent_id = std::move(*parent);
    e.before_ids = std::move(before);
    if (ids) {
      e.ids = ids->first;
      e.good_ids = std::move(ids->second);
    }
    e.by_ids = parts[5] == kByIdsMark;
  }
  // Only a directory line may lack the back-end id (saved, id not read).
  if (e.backend_root.empty() || e.supplier_dir_id.empty() || e.name.empty() ||
      (!e.is_directory() && e.backend_id.empty()))
    return std::nullopt;
  return e;
}

// This is the same strict decoding, used by the index and by names_one_of to read single fields
// without parsing the whole line.
std::optional<Text> decode_journal_field(std::string_view field) { return decode(field); }

// How durable the append is, and what counts as a failure, is decided by the platform call. A
// false result here is what add_entry reports.
bool append_line_durably(const std::filesystem::path& path, std::string_view line) {
  return platform::append_line_durably(path, line);
}

}  // namespace korvani
