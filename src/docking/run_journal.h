#pragma once
// What earlier docking runs created in which back end, so that a run over
// the same ticks does not make a second copy. One line per directory that a
// run saved and whose back-end id it found (or saved, or may have saved,
// without its id being read: the id is then empty); goods lines for a
// sub-directory that say by goods id which goods a batch save docked (and
// which it was about to send, or surely did not), so that a later run docks
// only the goods the supplier added since. Journals written before goods
// were recorded by id count pages instead: a line once all of a directory's
// goods pages were docked, and one after each page before that. Lines are appended
// and flushed one by one, so a crash loses at most the line being written,
// and a line without its "\n" is taken as torn and left out.
//
// A save is noted before it is sent (no back-end id yet), and again once its
// answer has come: with the id the back end gave it, or as unsaved. A run
// that ends between the two (closed, killed, the answer lost) leaves the
// first line, which the next run confirms by name in the back end's
// directory page, so that the directory is not made a second time: only by
// a directory that was not there before the save. A note without "before"
// (an older journal, or a save sent before any picture of the directory page
// could be had) cannot tell its own directory from a stranger of the name.
//
// Its parts, a file each: the line as the file holds it, with its older
// forms (run_journal_line.*); the lines filed by supplier directory as they
// are read (run_journal_index.cpp); the ids each directory claims
// (run_journal_claims.cpp); what the goods lines say (run_journal_goods.cpp).
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "docking/run_journal_line.h"
#include "state/files_dir.h"
#include "text/text.h"

namespace korvani {

// What the journal says of the goods of one sub-directory in one back-end
// directory, by goods id; and what lines that counted pages say, when they
// are not settled by ids yet.
struct GoodsRecord {
  std::set<Text> docked;       // goods ids docked into it
  std::set<Text> unconfirmed;  // goods ids sent with their fate unknown, not docked since
  int docked_pages = 0;        // pages 1 to this docked (page lines)
  bool all_pages_docked = false;
  std::vector<int> unconfirmed_pages;  // pages sent with their fate unknown (page lines), ascending
  bool counted_pages() const { return docked_pages > 0 || all_pages_docked || !unconfirmed_pages.empty(); }
};

// Whether two back-end addresses (or supplier hosts) name the same place:
// scheme and host without regard to case, the port as it takes effect (80
// and 443 when none is written), the path exactly. The address is typed at
// every start, so "HTTP://Shop.com/admin/" and "http://shop.com:80/admin/"
// must find the same entries.
bool same_address(std::string_view a, std::string_view b);

struct ProgramState;

// The entries of one back end and one supplier.
class RunJournal {
 public:
  RunJournal() = default;
  // Reads `path` (a missing file is an empty journal); entries of any other
  // back end or supplier are left out, but for the ids other suppliers'
  // directories have in this back end. `other`: the journal of the other
  // files folder, read beside it and never written (see journal_of).
  RunJournal(std::filesystem::path path, Text backend_root, Text supplier_host,
             const std::filesystem::path& other = {});

  // False when a file is there but could not be read: what earlier runs
  // made is then unknown. unreadable_file() names it.
  bool readable() const { return unreadable_.empty(); }
  const std::filesystem::path& unreadable_file() const { return unreadable_; }

  // The directory entry written last for this supplier directory; none when
  // that one notes a save that did not take effect. With two journals, the
  // last of each, and of the two the one that knows more (see
  // last_directory_line).
  const JournalEntry* find(std::string_view supplier_dir_id) const;
  // The back-end ids that the journal gives to supplier directories other
  // than this one (their last directory line), and every id it gives to a
  // directory docked for another supplier in this back end.
  std::set<Text> claimed_ids(std::string_view except_supplier_dir_id) const;
  // Whether a supplier directory other than this one gives `backend_id` as
  // its own (its last directory line): the question a save asks of each
  // directory of its name, without gathering every claim.
  bool claimed_by_other(const Text& backend_id, std::string_view except_supplier_dir_id) const;
  // The last directory line of every supplier directory the journal gives a
  // back-end id, in the order of their supplier ids: what earlier runs made.
  // With `held`, only those whose id is among these (the back end's, as its
  // directory page lists them): a directory whose lines name none of them is
  // passed over unread.
  std::vector<JournalEntry> made_directories(const std::set<Text>* held = nullptr) const;
  // Every goods line of this supplier directory in that back-end directory,
  // read in order: by id, and by page where no by-ids line settled them.
  GoodsRecord goods_record(std::string_view supplier_dir_id, std::string_view backend_id) const;

  // Each writer writes its line and remembers it. False when the file could
  // not be written; the line is then remembered for this run only. Goods are
  // written by id only: the page lines of older journals are read, never
  // written.
  //
  // A directory line: before its save (no id; `before_ids` the ids of its
  // name the directory page showed then, when known), after it (the id, or
  // `unsaved`), with the back-end id of its parent.
  bool add_directory(const Text& supplier_dir_id, const Text& backend_id, const Text& name,
                     const Text& parent_id, bool unsaved = false,
                     std::optional<std::vector<Text>> before_ids = std::nullopt);
  // By goods id (nothing written for no ids; more than 100 ids go on several
  // lines): the goods a batch save docked; those of a batch save about to be
  // sent; those of one surely not taken.
  bool add_docked_ids(const Text& supplier_dir_id, const Text& backend_id, const Text& name,
                      const std::vector<Text>& ids);
  bool add_unconfirmed_ids(const Text& supplier_dir_id, const Text& backend_id, const Text& name,
                           const std::vector<Text>& ids);
  bool add_unsent_ids(const Text& supplier_dir_id, const Text& backend_id, const Text& name,
                      const std::vector<Text>& ids);
  // The line that settles the page lines written before it.
  bool add_by_ids(const Text& supplier_dir_id, const Text& backend_id, const Text& name);

  const std::filesystem::path& path() const { return path_; }

 private:
  bool add_entry(JournalEntry entry);
  bool add_ids(const Text& supplier_dir_id, const Text& backend_id, const Text& name, JournalEntry::Ids kind,
               const std::vector<Text>& ids);

  std::filesystem::path path_;
  Text backend_root_;
  Text supplier_host_;
  // Which journal a line comes from.
  enum Source { other_file = 0, this_file = 1 };
  // The lines of one supplier directory: those of the files as read (the
  // other folder's first), parsed when first asked for, then its entries in
  // the order of their lines.
  struct Directory {
    std::vector<std::string_view> unread;
    std::size_t unread_other = 0;  // of unread: the first ones, from the other file
    std::vector<JournalEntry> entries;
    std::size_t from_other = 0;  // of entries: the first ones, from the other file
    // In entries: the last directory line of each file (this run's count as
    // this file's).
    std::optional<std::size_t> last_directory[2];
  };
  void read_lines(std::string_view text, Source source);
  Directory& directory(const Text& supplier_dir_id) const;
  const Directory* known_directory(std::string_view supplier_dir_id) const;
  void remember(JournalEntry entry);
  static const JournalEntry* last_directory_line(const Directory& dir);
  static std::vector<const Text*> claims_of(const Directory& dir);
  void claim(const Directory& dir, int change) const;
  void gather_claims() const;

  // The files as read, which the unread lines point into; shared by copies.
  std::shared_ptr<const std::string> text_;
  std::shared_ptr<const std::string> other_text_;
  // Every lookup is by supplier directory, and the journal only grows: each
  // line is filed under its directory once, when read, and a lookup reads
  // that directory's lines and no other.
  mutable std::unordered_map<Text, Directory> dirs_;
  // How many directories' last directory lines give each back-end id;
  // gathered once asked for, then kept up to date.
  mutable bool claims_ready_ = false;
  mutable std::unordered_map<Text, int> claim_count_;
  // Back-end ids of directories docked for other suppliers: never one of
  // this supplier's.
  std::set<Text> others_ids_;
  std::filesystem::path unreadable_;
};

// The journal of this start's files: the one written, with the other
// folder's beside it when both held one; none without a files directory.
std::optional<RunJournal> journal_of(const ProgramState& state);

}  // namespace korvani
