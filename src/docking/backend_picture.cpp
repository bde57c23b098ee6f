#include "docking/backend_picture.h"

#include <algorithm>

#include "backend/backend_pages.h"
#include "docking/run_journal.h"

namespace korvani {

void BackendPicture::set_page(Text page) {
  page_ = std::move(page);
  page_read_ = true;
  for (Entry& e : saves_) {
    if (e.page_gen != page_gen_ || !unsettled(e)) continue;
    std::vector<Text> ids = directory_option_ids(page_, e.note.name);
    std::erase_if(ids, [&](const Text& id) { return e.before.count(id) > 0; });
    e.after = std::move(ids);
  }
  ++page_gen_;
}

bool BackendPicture::blurred(std::string_view name) const {
  return std::any_of(saves_.begin(), saves_.end(), [&](const Entry& e) {
    return e.note.name == name && unsettled(e) && e.page_gen == page_gen_;
  });
}

std::optional<std::vector<Text>> BackendPicture::standing(std::string_view name) const {
  if (!page_read_ || blurred(name)) return std::nullopt;
  std::vector<Text> ids = directory_option_ids(page_, name);
  for (const Entry& e : saves_)
    if (e.fate == Fate::made && e.note.name == name && std::find(ids.begin(), ids.end(), e.id) == ids.end())
      ids.push_back(e.id);
  return ids;
}

BackendPicture::Save BackendPicture::saving(SaveNote note) {
  Entry e;
  // What surely stood before it, even where the picture is not whole: the
  // last page's directories of the name, and every directory this run made.
  if (page_read_)
    for (Text& id : directory_option_ids(page_, note.name)) e.before.insert(std::move(id));
  for (const Entry& made : saves_)
    if (made.fate == Fate::made) e.before.insert(made.id);
  e.pictured = page_read_ && !blurred(note.name);
  e.note = std::move(note);
  e.page_gen = page_gen_;
  saves_.push_back(std::move(e));
  return saves_.size() - 1;
}

void BackendPicture::sent(Save save) {
  saves_[save].page_gen = page_gen_;
  saves_[save].fate = Fate::pending;
  saves_[save].after.reset();
}

void BackendPicture::made(Save save, const Text& id) {
  saves_[save].fate = Fate::made;
  saves_[save].id = id;
}

void BackendPicture::not_made(Save save) { saves_[save].fate = Fate::not_made; }

void BackendPicture::made_without_id(Save save) {
  if (saves_[save].fate != Fate::made) saves_[save].fate = Fate::made_without_id;
}

void BackendPicture::fate_unknown(Save save) { saves_[save].fate = Fate::unknown; }

// A save whose directory the run has not named may have made any directory
// of its name that did not stand before it: one the first page read after
// it does not list came later still.
bool BackendPicture::may_be(const Entry& e, const Text& id) const {
  if (!unsettled(e) || e.before.count(id)) return false;
  return !e.after || std::find(e.after->begin(), e.after->end(), id) != e.after->end();
}

bool BackendPicture::of_another_save(const Text& id, std::string_view name, std::string_view item_id) const {
  return std::any_of(saves_.begin(), saves_.end(), [&](const Entry& e) {
    if (e.note.item_id == item_id) return false;
    if (e.fate == Fate::made) return e.id == id;
    return e.note.name == name && may_be(e, id);
  });
}

std::vector<Text> BackendPicture::new_since(Save save, std::vector<Text> ids) const {
  const Entry& own = saves_[save];
  std::erase_if(ids, [&](const Text& id) {
    return own.before.count(id) || of_another_save(id, own.note.name, own.note.item_id) ||
           (journal_ && journal_->claimed_by_other(id, own.note.item_id));
  });
  return ids;
}

std::vector<std::pair<BackendPicture::Save, Text>> BackendPicture::settle(std::string_view name) {
  std::vector<std::pair<Save, Text>> out;
  if (!page_read_) return out;
  for (Save s = 0; s < saves_.size(); ++s) {
    const Entry& e = saves_[s];
    if (e.note.name != name || e.fate == Fate::pending || !unsettled(e) || !e.pictured || !page_since(s))
      continue;
    std::vector<Text> fresh = new_since(s, directory_option_ids(page_, name));
    std::erase_if(fresh, [&](const Text& id) { return !may_be(e, id); });
    if (fresh.size() == 1) {
      made(s, fresh.front());
      out.emplace_back(s, fresh.front());
    } else if (fresh.empty() && e.fate == Fate::unknown) {
      // A whole page read after it lists nothing it may have made. One
      // that said it worked stays as it is: the run does not overrule it.
      not_made(s);
      out.emplace_back(s, Text());
    }
  }
  return out;
}

}  // namespace korvani
