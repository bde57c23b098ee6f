#pragma once
// The decisions a docking run makes about each ticked item before it writes
// anything: whether an earlier run made the directory and the back end still
// holds it, and under which back-end directory a sub-directory goes. The run
// and its preview decide by this one piece of code.
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "catalog/catalog_item.h"
#include "docking/backend_picture.h"
#include "docking/run_journal.h"
#include "text/text.h"

namespace korvani {

class DockingDecisions {
 public:
  // `journal` may be null (no files directory); `skip` is the tick box
  // "跳过已对接目录".
  DockingDecisions(const RunJournal* journal, bool skip)
      : journal_(journal), skip_(skip), picture_(journal) {}

  // Whether deciding on this supplier directory wants the directory page,
  // and it has not been read yet.
  bool wants_holdings(std::string_view supplier_dir_id) const;
  // The directory page as read, when it lists directories at all (an error
  // page or a failed request says nothing of what the back end holds).
  void set_holdings(Text page) { picture_.set_page(std::move(page)); }
  bool holdings_read() const { return picture_.page_read(); }
  const Text& holdings() const { return picture_.page(); }
  // The back end as the run knows it: that page and the run's saves since.
  BackendPicture& picture() { return picture_; }
  const BackendPicture& picture() const { return picture_; }

  // The journal's entry for this supplier directory when skipping is on and
  // the back end still lists it (its id and name; an entry without id by the
  // one directory of its name that was not there before its save and that
  // the journal gives to no other item, nor that may be a directory this run
  // saved for another item). When
  // the page could not be read, the journal is trusted and `unchecked` is
  // set: saving again could make a second copy, while a directory that is
  // really gone is made again by the next run that can read the page.
  // `undecided` is set for an entry without id that matches no directory
  // unambiguously although one may have been made (several candidates, or
  // the page unread): the item must be neither saved nor taken as made.
  std::optional<JournalEntry> earlier(std::string_view supplier_dir_id, bool& unchecked,
                                      bool* undecided = nullptr) const;

  // The directories earlier runs made whose supplier directory the whole
  // catalog (`catalog_ids`, every item's) no longer holds: the supplier
  // dropped them. One the back end no longer lists, as the last directory
  // page showed it, is gone already and is left out.
  std::vector<JournalEntry> dropped(const std::set<Text>& catalog_ids) const;

  struct Parent {
    Text id;               // back-end id; empty when it could not be learnt
    bool earlier = false;  // made by an earlier run, not this one
  };
  // A main directory handled in this run (or skipped as made earlier).
  void set_parent(const Text& main_supplier_id, Parent parent) {
    parents_[main_supplier_id] = std::move(parent);
  }
  bool has_parent(const Text& main_supplier_id) const { return parents_.count(main_supplier_id) > 0; }
  // Where a sub-directory goes: under its own main directory, handled in
  // this run or made by an earlier one that the back end still holds.
  // Anything else would file it under a stranger or at the top level: none.
  const Parent* parent_of(const CatalogItem& sub);

 private:
  const RunJournal* journal_;
  bool skip_;
  BackendPicture picture_;
  std::map<Text, Parent> parents_;
};

}  // namespace korvani
