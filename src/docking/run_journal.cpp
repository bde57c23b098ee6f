#include "docking/run_journal.h"

#include <algorithm>
#include <iterator>
#include <ranges>

#include "platform/files.h"
#include "state/program_state.h"

namespace korvani {
namespace {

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
// Ids on one line at most, so that a line stays short enough to be written
// whole.
constexpr std::size_t kIdsPerLine = 100;

// `mark` followed by N from 1 to 9999; 0 for anything else.
int number_after(std::string_view field, std::string_view mark) {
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
      if (i + 2 >= field.size()) return std::nullopt;
      const int high = hex(field[i + 1]);
      const int low = hex(field[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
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
  std::string_view part[8];
  std::size_t size = 0;
  std::string_view operator[](std::size_t i) const { return part[i]; }
};

Fields split_tabs(std::string_view line) {
  Fields fields;
  for (;;) {
    const std::size_t tab = line.find('\t');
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
  return {};
}

// Ids joined by ",", each non-empty and decoded; nothing when the field is
// not such a list.
std::optional<std::vector<Text>> id_list(std::string_view field) {
  std::vector<Text> ids;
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
  if (parts.size == 7) {
    before = before_of(parts[6]);
    if (!before || !parts[3].empty()) return std::nullopt;
    parts.size = 6;
  }
  std::optional<Text> parent;
  if (parts.size == 6 && parts[5].substr(0, kParentMark.size()) == kParentMark) {
    parent = decode(parts[5].substr(kParentMark.size()));
    if (!parent || parent->empty()) return std::nullopt;
  }
  if (before && !parent) return std::nullopt;
  auto ids = parts.size == 6 ? ids_of(parts[5]) : std::nullopt;
  if (parts.size != 5 &&
      !(parts.size == 6 &&
        (parts[5] == kGoodsMark || pages_of(parts[5]) > 0 || unconfirmed_of(parts[5]) > 0 ||
         unsent_of(parts[5]) > 0 || parts[5] == kUnsavedMark || parent || ids || parts[5] == kByIdsMark)))
    return std::nullopt;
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

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

struct Place {
  std::string scheme;  // lower case; "http" when none is written
  std::string_view host;
  std::string_view port;  // digits without leading zeros; the scheme's when none is written
  std::string_view path;
};

Place place_of(std::string_view address) {
  Place p;
  p.scheme = "http";
  if (const std::size_t colon = address.find("://"); colon != std::string_view::npos) {
    p.scheme.clear();
    for (char c : address.substr(0, colon)) p.scheme += lower(c);
    address.remove_prefix(colon + 3);
  }
  const std::size_t slash = address.find_first_of("/?#");
  p.path = slash == std::string_view::npos ? std::string_view() : address.substr(slash);
  std::string_view authority = address.substr(0, slash);
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1);
  p.host = authority;
  if (const std::size_t colon = authority.rfind(':');
      colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
    p.host = authority.substr(0, colon);
    p.port = authority.substr(colon + 1);
    while (p.port.size() > 1 && p.port.front() == '0') p.port.remove_prefix(1);
  }
  if (p.port.empty()) p.port = p.scheme == "https" ? "443" : "80";
  return p;
}

}  // namespace

bool same_address(std::string_view a, std::string_view b) {
  const Place x = place_of(a);
  const Place y = place_of(b);
  return x.scheme == y.scheme && equal_ci(x.host, y.host) && x.port == y.port && x.path == y.path;
}

RunJournal::RunJournal(std::filesystem::path path, Text backend_root, Text supplier_host,
                       const std::filesystem::path& other)
    : path_(std::move(path)),
      backend_root_(std::move(backend_root)),
      supplier_host_(std::move(supplier_host)) {
  // Read with the system's calls: a stream says nothing of a journal that
  // is there and cannot be read (no permission, a directory in its place),
  // which must not pass for an empty one.
  // Only a file that is not there is no journal. A path that cannot be
  // followed (a file in place of a directory, a loop of links) or a file
  // that cannot be opened hides what earlier runs made.
  auto read = [this](const std::filesystem::path& file) -> std::shared_ptr<const std::string> {
    bool missing = false;
    std::optional<std::string> text = platform::read_whole_file(file, nullptr, &missing);
    if (!text) {
      if (!missing && unreadable_.empty()) unreadable_ = file;
      return nullptr;
    }
    return std::make_shared<const std::string>(std::move(*text));
  };
  // The other file's lines go first, so that in each directory they stand
  // before this file's and this run's.
  if (!other.empty() && other != path_) other_text_ = read(other);
  if (other_text_) read_lines(*other_text_, other_file);
  text_ = read(path_);
  if (text_) read_lines(*text_, this_file);
}

void RunJournal::read_lines(std::string_view rest, Source source) {
  // Most lines name the back end and supplier of the line before them, in
  // the same bytes: those two fields are compared once for each run of
  // lines, and the lines of other back ends are passed over undecoded.
  std::string_view place;
  bool this_backend = false;
  bool ours = false;
  // Only lines ended by "\n" count: what follows the last one is torn.
  for (std::size_t end; (end = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(end + 1)) {
    const std::string_view line = rest.substr(0, end);
    const std::size_t first_tab = line.find('\t');
    const std::size_t second_tab =
        first_tab == std::string_view::npos ? first_tab : line.find('\t', first_tab + 1);
    if (second_tab == std::string_view::npos) continue;
    if (line.substr(0, second_tab) != place) {
      place = line.substr(0, second_tab);
      const auto root = decode(place.substr(0, first_tab));
      const auto host = decode(place.substr(first_tab + 1));
      this_backend = root && host && same_address(*root, backend_root_);
      ours = this_backend && same_address(*host, supplier_host_);
    }
    if (!ours) {
      // A directory docked for another supplier in this back end is never
      // one of this supplier's.
      if (!this_backend) continue;
      auto entry = parse_journal_line(line);
      if (entry && entry->is_directory() && !entry->unsaved && !entry->backend_id.empty())
        others_ids_.insert(std::move(entry->backend_id));
      continue;
    }
    const std::size_t third_tab = line.find('\t', second_tab + 1);
    if (third_tab == std::string_view::npos) continue;
    auto dir = decode(line.substr(second_tab + 1, third_tab - second_tab - 1));
    if (!dir || dir->empty()) continue;
    Directory& filed = dirs_[std::move(*dir)];
    filed.unread.push_back(line);
    if (source == other_file) ++filed.unread_other;
  }
}

// A lookup reads one supplier directory: its lines are parsed the first
// time it is asked for, and kept.
RunJournal::Directory& RunJournal::directory(const Text& supplier_dir_id) const {
  Directory& dir = dirs_[supplier_dir_id];
  // Before anything is added to it (remember asks here first), so that the
  // file's lines stay in front of this run's.
  if (!dir.unread.empty()) {
    dir.entries.reserve(dir.unread.size());
    for (std::size_t i = 0; i < dir.unread.size(); ++i)
      if (auto entry = parse_journal_line(dir.unread[i])) {
        const Source source = i < dir.unread_other ? other_file : this_file;
        if (entry->is_directory()) dir.last_directory[source] = dir.entries.size();
        if (source == other_file) ++dir.from_other;
        dir.entries.push_back(std::move(*entry));
      }
    dir.unread.clear();
    dir.unread.shrink_to_fit();
    dir.unread_other = 0;
  }
  return dir;
}

const RunJournal::Directory* RunJournal::known_directory(std::string_view supplier_dir_id) const {
  const Text id(supplier_dir_id);
  if (!dirs_.count(id)) return nullptr;
  return &directory(id);
}

void RunJournal::remember(JournalEntry entry) {
  Directory& dir = directory(entry.supplier_dir_id);
  const bool directory_line = entry.is_directory();
  if (directory_line && claims_ready_) claim(dir, -1);
  if (directory_line) dir.last_directory[this_file] = dir.entries.size();
  dir.entries.push_back(std::move(entry));
  if (directory_line && claims_ready_) claim(dir, 1);
}

namespace {

// What a directory line knows of its directory: that a save made it, with
// its id; that a save went out whose fate its note leaves open; that the
// save did not take effect.
int knowledge(const JournalEntry& e) { return e.unsaved ? 0 : e.backend_id.empty() ? 1 : 2; }

}  // namespace

// Within one file its last directory line speaks for the directory: the
// lines before it are what the runs that wrote it knew then. The two files
// were written each blind to the other, so neither's lines come after the
// other's: the other file's last line stands unless this file's knows as
// much (a save the other file saw succeed stays made, whatever a save this
// file noted later came to).
const JournalEntry* RunJournal::last_directory_line(const Directory& dir) {
  const auto& [other, own] = dir.last_directory;
  if (!other) return own ? &dir.entries[*own] : nullptr;
  if (!own) return &dir.entries[*other];
  const JournalEntry& theirs = dir.entries[*other];
  const JournalEntry& ours = dir.entries[*own];
  return knowledge(theirs) > knowledge(ours) ? &theirs : &ours;
}

const JournalEntry* RunJournal::find(std::string_view supplier_dir_id) const {
  const Directory* dir = known_directory(supplier_dir_id);
  const JournalEntry* e = dir ? last_directory_line(*dir) : nullptr;
  return e && !e->unsaved ? e : nullptr;
}

void RunJournal::gather_claims() const {
  if (claims_ready_) return;
  for (auto& [id, unused] : dirs_) claim(directory(id), 1);
  claims_ready_ = true;
}

std::set<Text> RunJournal::claimed_ids(std::string_view except_supplier_dir_id) const {
  gather_claims();
  std::set<Text> ids = others_ids_;
  for (const auto& claims : claim_count_)
    if (claimed_by_other(claims.first, except_supplier_dir_id)) ids.insert(claims.first);
  return ids;
}

bool RunJournal::claimed_by_other(const Text& backend_id, std::string_view except_supplier_dir_id) const {
  // Asked for every directory of a saved name: kept up to date as lines are
  // added, rather than gathered from every directory each time.
  if (others_ids_.count(backend_id)) return true;
  gather_claims();
  const auto claims = claim_count_.find(backend_id);
  if (claims == claim_count_.end()) return false;
  const Directory* own = known_directory(except_supplier_dir_id);
  bool own_claim = false;
  if (own)
    for (const Text* id : claims_of(*own)) own_claim = own_claim || *id == backend_id;
  return claims->second - (own_claim ? 1 : 0) > 0;
}

// The back-end ids a directory's last directory lines give it: of each
// file, since a directory the other file saw made may stand in the back end
// beside one this file's runs made.
std::vector<const Text*> RunJournal::claims_of(const Directory& dir) {
  std::vector<const Text*> ids;
  for (const auto& last : dir.last_directory) {
    if (!last) continue;
    const JournalEntry& e = dir.entries[*last];
    if (e.unsaved || e.backend_id.empty()) continue;
    if (ids.empty() || *ids.front() != e.backend_id) ids.push_back(&e.backend_id);
  }
  return ids;
}

void RunJournal::claim(const Directory& dir, int change) const {
  for (const Text* id : claims_of(dir)) {
    const auto count = claim_count_.emplace(*id, 0).first;
    count->second += change;
    if (count->second <= 0) claim_count_.erase(count);
  }
}

namespace {

// The goods pages of one directory as its lines settle them, in order.
struct PagesState {
  int docked = 0;         // pages 1 to this docked
  std::vector<int> open;  // batch saves of unknown fate
};

PagesState pages_state(const std::vector<JournalEntry>& page_lines) {
  PagesState state;
  auto settle = [&](int page) {
    state.open.erase(std::remove(state.open.begin(), state.open.end(), page), state.open.end());
  };
  for (const JournalEntry& e : page_lines) {
    if (e.goods_pages > 0) {
      state.docked = std::max(state.docked, e.goods_pages);
      for (int page = 1; page <= e.goods_pages; ++page) settle(page);
    } else if (e.unsent_page > 0) {
      settle(e.unsent_page);
    } else if (e.unconfirmed_page > 0 && e.unconfirmed_page > state.docked) {
      settle(e.unconfirmed_page);
      state.open.push_back(e.unconfirmed_page);
    }
  }
  std::sort(state.open.begin(), state.open.end());
  return state;
}

}  // namespace

namespace {

// What the goods lines of one file say: each settles those before it in the
// same file only.
using EntryIt = std::vector<JournalEntry>::const_iterator;

GoodsRecord record_of(EntryIt first, EntryIt last, std::string_view backend_id) {
  GoodsRecord record;
  // The page lines since the last by-ids line, which settled those before.
  std::vector<JournalEntry> page_lines;
  for (const JournalEntry& e : std::ranges::subrange(first, last)) {
    if (e.backend_id != backend_id || e.is_directory()) continue;
    switch (e.ids) {
      case JournalEntry::Ids::docked:
        for (const Text& id : e.good_ids) {
          record.docked.insert(id);
          record.unconfirmed.erase(id);
        }
        continue;
      case JournalEntry::Ids::unconfirmed:
        for (const Text& id : e.good_ids)
          if (!record.docked.count(id)) record.unconfirmed.insert(id);
        continue;
      case JournalEntry::Ids::unsent:
        for (const Text& id : e.good_ids) record.unconfirmed.erase(id);
        continue;
      case JournalEntry::Ids::none:
        break;
    }
    if (e.by_ids) {
      page_lines.clear();
      continue;
    }
    page_lines.push_back(e);
  }
  const PagesState pages = pages_state(page_lines);
  record.docked_pages = pages.docked;
  record.unconfirmed_pages = pages.open;
  record.all_pages_docked =
      std::any_of(page_lines.begin(), page_lines.end(), [](const JournalEntry& e) { return e.goods_docked; });
  return record;
}

// Two files' records as one. A line of one file settles nothing of the
// other's (its run never knew of that batch save): what either docked is
// docked, and a save of unknown fate in either stays so unless the other
// docked its goods.
GoodsRecord joined(GoodsRecord a, const GoodsRecord& b) {
  a.docked.insert(b.docked.begin(), b.docked.end());
  a.unconfirmed.insert(b.unconfirmed.begin(), b.unconfirmed.end());
  for (const Text& id : a.docked) a.unconfirmed.erase(id);
  a.docked_pages = std::max(a.docked_pages, b.docked_pages);
  a.all_pages_docked = a.all_pages_docked || b.all_pages_docked;
  std::vector<int> pages;
  std::set_union(a.unconfirmed_pages.begin(), a.unconfirmed_pages.end(), b.unconfirmed_pages.begin(),
                 b.unconfirmed_pages.end(), std::back_inserter(pages));
  std::erase_if(pages, [&](int page) { return page <= a.docked_pages; });
  a.unconfirmed_pages = std::move(pages);
  return a;
}

}  // namespace

GoodsRecord RunJournal::goods_record(std::string_view supplier_dir_id, std::string_view backend_id) const {
  const Directory* dir = known_directory(supplier_dir_id);
  if (!dir) return {};
  const auto split = dir->entries.begin() + static_cast<std::ptrdiff_t>(dir->from_other);
  return joined(record_of(dir->entries.begin(), split, backend_id),
                record_of(split, dir->entries.end(), backend_id));
}

bool RunJournal::add_directory(const Text& supplier_dir_id, const Text& backend_id, const Text& name,
                               const Text& parent_id, bool unsaved,
                               std::optional<std::vector<Text>> before_ids) {
  JournalEntry entry{backend_root_, supplier_host_, supplier_dir_id, backend_id, name, false, 0,
                     parent_id,     unsaved};
  entry.before_ids = std::move(before_ids);
  return add_entry(std::move(entry));
}

bool RunJournal::add_docked_ids(const Text& supplier_dir_id, const Text& backend_id, const Text& name,
                                const std::vector<Text>& ids) {
  return add_ids(supplier_dir_id, backend_id, name, JournalEntry::Ids::docked, ids);
}

bool RunJournal::add_unconfirmed_ids(const Text& supplier_dir_id, const Text& backend_id, const Text& name,
                                     const std::vector<Text>& ids) {
  return add_ids(supplier_dir_id, backend_id, name, JournalEntry::Ids::unconfirmed, ids);
}

bool RunJournal::add_unsent_ids(const Text& supplier_dir_id, const Text& backend_id, const Text& name,
                                const std::vector<Text>& ids) {
  return add_ids(supplier_dir_id, backend_id, name, JournalEntry::Ids::unsent, ids);
}

bool RunJournal::add_by_ids(const Text& supplier_dir_id, const Text& backend_id, const Text& name) {
  JournalEntry entry{backend_root_, supplier_host_, supplier_dir_id, backend_id, name, false, 0, {}, false};
  entry.by_ids = true;
  return add_entry(std::move(entry));
}

bool RunJournal::add_ids(const Text& supplier_dir_id, const Text& backend_id, const Text& name,
                         JournalEntry::Ids kind, const std::vector<Text>& ids) {
  bool written = true;
  for (std::size_t first = 0; first < ids.size(); first += kIdsPerLine) {
    JournalEntry entry{backend_root_, supplier_host_, supplier_dir_id, backend_id, name, false, 0, {}, false};
    entry.ids = kind;
    const std::size_t end = std::min(ids.size(), first + kIdsPerLine);
    entry.good_ids.assign(ids.begin() + static_cast<std::ptrdiff_t>(first),
                          ids.begin() + static_cast<std::ptrdiff_t>(end));
    written = add_entry(std::move(entry)) && written;
  }
  return written;
}

bool RunJournal::add_entry(JournalEntry entry) {
  const bool written = !path_.empty() && append_line_durably(path_, journal_line(entry));
  remember(std::move(entry));
  return written;
}

bool append_line_durably(const std::filesystem::path& path, std::string_view line) {
  return platform::append_line_durably(path, line);
}

// Journals in both files folders are both read at every start, and neither
// is merged into the other: each was written blind to the other, so no order
// of their lines is the true one, and the meaning of a directory's lines
// hangs on their order (a note of a save left open by the line after it).
// Appended to the journal written, the other file's lines would come after
// this file's, and its last note of a save could undo a directory this file
// saw made. It is also mostly the folder this start may not write, so it
// could not be removed after a merge either.
std::optional<RunJournal> journal_of(const ProgramState& state) {
  const std::filesystem::path path = journal_path(state);
  if (path.empty()) return std::nullopt;
  return RunJournal(path, state.backend_root, state.supplier_host, other_journal_path(state));
}

}  // namespace korvani
