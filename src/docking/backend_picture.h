#pragma once
// What the back end holds as far as a docking run knows it: the last whole
// directory page, and every directory save the run sent since (made with its
// id, made without an id the run could learn, surely not made, or of unknown
// fate). Every decision about which directory a save made, and whether a
// directory of a name may be another item's, reads this one picture. The
// directory page lists names without their parents, so a directory of a name
// is told apart only by what stood before a save and by the ids the run
// learnt. Plain logic, no requests.
#include <cstddef>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "text/text.h"

namespace korvani {

class RunJournal;

class BackendPicture {
 public:
  // `journal` (may be null) gives directories to the items it names.
  explicit BackendPicture(const RunJournal* journal = nullptr) : journal_(journal) {}

  // A directory page that lists the back end's directories to the end: what
  // the back end held when it was read, every save sent before it included.
  void set_page(Text page);
  bool page_read() const { return page_read_; }
  const Text& page() const { return page_; }

  // The ids of a name that stood in the back end before a save about to go:
  // those of the last page and those this run made since. None when the
  // picture cannot say: no page read yet, or a save of the name since that
  // page left a directory whose id the run has not learnt.
  std::optional<std::vector<Text>> standing(std::string_view name) const;
  // Whether a save of this name since the last page may have made a
  // directory whose id the run has not learnt: a page read now would show it.
  bool blurred(std::string_view name) const;

  using Save = std::size_t;
  struct SaveNote {
    Text item_id;  // supplier directory
    Text name;
    Text parent_id;
  };
  // A directory save about to be sent for the first time; `sent` again
  // before each sending (after a new log-in).
  Save saving(SaveNote note);
  void sent(Save save);
  void made(Save save, const Text& id);  // its id, once learnt
  void not_made(Save save);              // surely made nothing
  void made_without_id(Save save);       // made, its id unknown for now
  void fate_unknown(Save save);          // may have made one
  const SaveNote& note(Save save) const { return saves_[save].note; }
  // The id it made, once learnt.
  const Text& id(Save save) const { return saves_[save].id; }
  // Whether what stood before it was known when it went.
  bool pictured(Save save) const { return saves_[save].pictured; }
  // Whether the last page was read after it went.
  bool page_since(Save save) const { return saves_[save].page_gen < page_gen_; }

  // Of the ids a page lists under the name of `save` (in the page's order,
  // kept), those that may be its directory: not standing before it, not
  // made by this run for another item, not one that may be another save's of
  // this run, and not given by the journal to another item.
  std::vector<Text> new_since(Save save, std::vector<Text> ids) const;
  // Whether a directory of `name` is, or may be, one that this run saved for
  // an item other than `item_id`: such a directory is never that item's.
  bool of_another_save(const Text& id, std::string_view name, std::string_view item_id) const;

  // The saves of this name that the pages read since they went settle: with
  // the id of the one new directory of the name since each (made with it
  // from here on), or with an empty id for a save of unknown fate that left
  // none (surely made nothing).
  std::vector<std::pair<Save, Text>> settle(std::string_view name);

 private:
  enum class Fate { pending, made, made_without_id, not_made, unknown };
  struct Entry {
    SaveNote note;
    Fate fate = Fate::pending;
    Text id;
    std::set<Text> before;  // ids of its name known to stand before it
    bool pictured = false;  // `before` came from a page read before it
    int page_gen = 0;       // the page it went after
    // The ids of its name the first whole page read after it went lists,
    // those in `before` left out: the only directories it may have made.
    // One that came later still was another's.
    std::optional<std::vector<Text>> after;
  };
  bool unsettled(const Entry& e) const {
    return e.fate == Fate::pending || e.fate == Fate::made_without_id || e.fate == Fate::unknown;
  }
  bool may_be(const Entry& e, const Text& id) const;

  const RunJournal* journal_;
  Text page_;
  bool page_read_ = false;
  int page_gen_ = 0;  // pages read so far
  std::vector<Entry> saves_;
};

}  // namespace korvani
