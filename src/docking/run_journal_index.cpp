// The journal's lines filed by supplier directory as they are read, each
// directory's parsed when first asked for, and which of its lines speaks for
// it.
#include "docking/run_journal.h"
#include "platform/files.h"

namespace korvani {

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
      const auto root = decode_journal_field(place.substr(0, first_tab));
      const auto host = decode_journal_field(place.substr(first_tab + 1));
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
    auto dir = decode_journal_field(line.substr(second_tab + 1, third_tab - second_tab - 1));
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

}  // namespace korvani
