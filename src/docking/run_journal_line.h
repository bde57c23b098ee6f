#pragma once
// One line of the run journal, as the file holds it.
//
// Line: backend_root, supplier host, supplier directory id, back-end id,
// name, each percent-encoded (the file stays ASCII; tabs, line ends, "&" and
// any character of the name survive), separated by tabs; a sixth field
// "goods" marks the line of all goods docked, "pages:N" that of pages 1 to N,
// "parent:ID" the back-end id of a directory's parent ("0" at the top),
// followed on the note before a save by a seventh field "before:ID,ID" (the
// back-end ids of that name the directory page showed before the save; may
// be empty),
// "unsaved" a save that certainly did not take effect, "unconfirmed:N" a
// batch save of goods page N about to be sent (it stands for one whose fate
// is unknown until a later line settles it: cut off after it was sent, a
// server error, past its deadline, a crash; such a page is never sent again
// without the user, and every later run names it), and "unsent:N" that
// batch save surely not taken (no connection, refused), to be sent again.
// By goods id: "ids:ID,ID" the goods a batch save docked into the directory,
// "unconfirmed-ids:ID,ID" those of a batch save about to be sent (of unknown
// fate until an ids or unsent-ids line settles them; never sent again without
// the user), "unsent-ids:ID,ID" those of a batch save surely not taken, and
// "by-ids" that the page lines before it are settled: their goods are written
// as ids before it. Each id percent-encoded like the fields, so "," and "%"
// survive; a line names at most 100 ids (a batch save's fit on one).
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/text.h"

namespace korvani {

// Ids on one line at most, so that a line stays short enough to be written
// whole.
inline constexpr std::size_t kIdsPerLine = 100;

struct JournalEntry {
  Text backend_root;
  Text supplier_host;
  Text supplier_dir_id;
  Text backend_id;
  Text name;
  bool goods_docked = false;  // all pages of goods docked
  int goods_pages = 0;        // pages 1 to this docked, more may follow
  Text parent_id = {};        // of a directory line, when noted ("0" at the top)
  bool unsaved = false;       // the save noted before certainly did not take effect
  int unconfirmed_page = 0;   // the batch save of this goods page may or may not have taken effect
  int unsent_page = 0;        // the batch save of this goods page surely did not take effect
  // A goods line by id: what became of the goods ids it names.
  enum class Ids { none, docked, unconfirmed, unsent };
  Ids ids = Ids::none;
  std::vector<Text> good_ids = {};
  bool by_ids = false;  // the page lines of this directory before it are settled
  // Of a note before a save: the back-end ids of its name that the directory
  // page showed already; none when not known.
  std::optional<std::vector<Text>> before_ids = std::nullopt;
  bool is_directory() const {
    return !goods_docked && goods_pages == 0 && unconfirmed_page == 0 && unsent_page == 0 &&
           ids == Ids::none && !by_ids;
  }
};

// The line for `entry`, its "\n" included.
std::string journal_line(const JournalEntry& entry);
// One line without its "\n"; nothing when it is not a whole, well-formed line.
std::optional<JournalEntry> parse_journal_line(std::string_view line);
// One field as a line holds it, decoded; nothing when it is malformed.
std::optional<Text> decode_journal_field(std::string_view field);

// Appends `line` to the file at `path` and forces it to disk. A torn tail
// (bytes after the last "\n") is cut off first, so that the new line stays
// whole and the torn piece never reads as a line.
bool append_line_durably(const std::filesystem::path& path, std::string_view line);

}  // namespace korvani
