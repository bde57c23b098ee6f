// The walk over the ticked items: a main directory, then its sub-directories,
// each made, or skipped as an earlier run made it; the summary, the record
// and the final box.
#include <algorithm>

#include "backend/backend_pages.h"
#include "catalog/catalog.h"
#include "docking/docking.h"
#include "docking/run_steps.h"
#include "docking/run_words.h"
#include "platform/files.h"

namespace korvani {
namespace docking_detail {

void RunSteps::run() {
  const Words& w = words();
  report_.set_button_enabled(false);
  report_.set_timer_interval(0);
  if (report_.item_count() == 0) {
    report_.run_over(counts_, w.refresh_first);
    report_.show_box(w.refresh_first, w.notice);
    restore();
    return;
  }
  walk();
  keep_removals();
  if (report_.closed()) {
    // A window that went mid-run still gets the run's record, with the
    // summary.
    if (!run_log_.empty()) run_log_.push_back(run_summary_line(counts_));
    keep_record();
    return;
  }
  log(run_summary_line(counts_));
  keep_record();
  report_.run_over(counts_, why_ended_);
  report_.show_box(w.finished, w.notice);
  // Held until the user has closed the box: until then the run has not
  // ended for them (its button stays off), and what it left open, which the
  // box and the log name, is for them to look at before another copy docks
  // from the same journal.
  journal_hold_.release();
  restore();
}

// The ticked items in list order, until the last, a stop, or a step that
// ends the run.
void RunSteps::walk() {
  const Words& w = words();
  started_ = local_time_now();
  // Counted once: items added or removed while the run goes on are not
  // walked.
  const int count = report_.item_count();
  int total = 0;
  for (int i = 0; i < count; ++i)
    if (report_.item_ticked(i)) ++total;
  report_.set_progress(0, total);
  skip_ = report_.skip_docked_directories();
  if (report_.closed()) return;
  if (const auto path = journal_path(state_); !path.empty()) {
    // Held before they are read: another copy of the program that docks
    // from the same files would send the same saves at the same time, each
    // unaware of the other's notes.
    if (const auto busy = journal_hold_.take({path, other_journal_path(state_)}); !busy.empty()) {
      why_ended_ = w.journal_busy + utf8_to_ansi(platform::utf8_of_path(busy)) + "\r\n";
      log(why_ended_);
      ended_ = true;
      return;
    }
    journal_ = journal_of(state_);
    // What earlier runs made is unknown: skipping it is impossible, and
    // making it again would give the shop a second copy of each.
    if (!journal_->readable() && skip_) {
      why_ended_ =
          w.journal_unreadable + utf8_to_ansi(platform::utf8_of_path(journal_->unreadable_file())) + "\r\n";
      log(why_ended_);
      ended_ = true;
    }
  }
  decisions_.emplace(journal_ ? &*journal_ : nullptr, skip_);

  int done = 0;
  for (int i = 0; i < count && !ended_ && !report_.closed(); ++i) {
    if (!report_.item_ticked(i)) continue;
    const Text text = report_.item_text(i);
    const CatalogItem item = parse_catalog_item(text);
    if (report_.stop_requested()) {
      end_at({item.name, nullptr});
      break;
    }
    if (!log(text + "\r\n")) break;
    if (!(item.is_main ? handle_main(item) : handle_sub(item))) break;
    ++done;
    report_.set_progress(done, std::max(total, done));
  }
  find_dropped();
}

// Directories earlier runs made that the supplier dropped: only a catalog
// read whole says so.
void RunSteps::find_dropped() {
  if (!journal_ || report_.closed()) return;
  const std::optional<std::set<Text>> listed = report_.whole_catalog_ids();
  if (!listed) return;
  counts_.catalog_whole = true;
  for (JournalEntry& e : decisions_->dropped(*listed))
    counts_.removals.directories.push_back({std::move(e.name), std::move(e.backend_id)});
}

// The list of what the supplier took away, beside the run's log; the
// summary names it.
void RunSteps::keep_removals() {
  if (counts_.removals.empty() || state_.files_dir.empty()) return;
  const auto path = write_removals(state_.files_dir, started_, counts_.removals);
  if (path.empty()) {
    log(words().removals_unwritable + utf8_to_ansi(removals_file_name(started_)) + "\r\n");
    return;
  }
  counts_.removals_file = platform::utf8_of_path(path.filename());
}

// Every line goes into the run's record; false once the window has gone,
// where the run ends.
bool RunSteps::log(const Text& line) {
  run_log_.push_back(line);
  report_.append_log(line);
  return !report_.closed();
}

// The run's log goes to its own file, however the run ended.
void RunSteps::keep_record() {
  if (state_.files_dir.empty() || run_log_.empty()) return;
  const auto path = write_run_log(state_.files_dir, started_, run_log_);
  if (path.empty()) log(words().run_log_unwritable + utf8_to_ansi(run_log_file_name(started_)) + "\r\n");
}

// The button comes back last: a click the moment it does starts a run that
// finds the texts of this one in place and the timer running, which it
// stops again in turn.
void RunSteps::restore() {
  report_.keep_docking_texts(state_);
  report_.set_timer_interval(kSelectionTimerMs);
  report_.set_button_enabled(true);
}

// The run ends here (stop pressed, or no new log-in): one line says where.
bool RunSteps::end_at(const Where& where, const Text& why) {
  const Words& w = words();
  Text place = where.name;
  if (where.step) place += *where.step;
  if (where.page > 0) place += std::to_string(where.page) + w.page_suffix;
  why_ended_ = w.stopped + why + w.stopped_at + place + w.before;
  log(why_ended_);
  ended_ = true;
  return false;
}

// The journal's entry for this supplier directory when it stands for a
// directory the back end still holds; the directory page is read for that
// at most once a run (again only when it could not be read).
// `undecided`: an earlier save of unknown fate that no directory settles.
bool RunSteps::confirmed(const Text& supplier_dir_id, const Where& where, std::optional<JournalEntry>& out,
                         bool& undecided) {
  if (!with_holdings_for(supplier_dir_id, where)) return false;
  out = decisions_->earlier(supplier_dir_id, unchecked_, &undecided);
  if (out) journal_match(*out);
  return true;
}

// Neither saved again nor taken as made: one line says what to check.
bool RunSteps::hold_back(const CatalogItem& item) {
  ++counts_.failed;
  return log(item.name + words().undecided);
}

// Reads the directory page when deciding on this supplier directory wants
// it; the run's page stays what it was.
bool RunSteps::with_holdings_for(const Text& supplier_dir_id, const Where& where) {
  if (!decisions_->wants_holdings(supplier_dir_id)) return true;
  const Text kept = page_;
  if (!read_directory_page(where, true)) return false;
  page_ = kept;
  return true;
}

bool RunSteps::handle_main(const CatalogItem& item) {
  const Words& w = words();
  const Where here{item.name, nullptr};
  if (with_goods_) {
    if (!log(item.id + "\r\n")) return false;
    if (!log(item.name + "\r\n")) return false;
  }
  std::optional<JournalEntry> earlier;
  bool undecided = false;
  if (!confirmed(item.id, here, earlier, undecided)) return false;
  if (undecided) {
    decisions_->set_parent(item.id, {Text(), false});
    return hold_back(item);
  }
  if (earlier) {
    decisions_->set_parent(item.id, {earlier->backend_id, true});
    ++counts_.skipped;
    return log(item.name + (unchecked_ ? w.main_skipped_unchecked : w.main_skipped));
  }
  Text made_id;
  const Saved saved = save(item, "0", here, made_id);
  if (saved == Saved::ended) return false;
  saved == Saved::yes ? ++counts_.created : ++counts_.failed;
  if (!log(item.name + (saved == Saved::yes ? w.main_ok : w.main_failed))) return false;
  Text id = made_id;
  // After a save that failed or whose fate is unknown, a directory of its
  // name may be a stranger: one made by hand, or a sub-directory of that
  // name under another main directory (the page does not show parents).
  // Only the directory page read right after the save could name it, as
  // the one new directory of the name; without that its sub-directories
  // wait.
  if (id.empty() && saved == Saved::yes) {
    // The page the save was judged by serves, when it was read; a page that
    // did not come whole names no id (the new directory may lie past the
    // cut, a stranger of its name before it). The id is that of the one
    // directory of its name that was not there before the save: a save that
    // said it worked may have made nothing, leaving a stranger the only one
    // of its name. Without a picture of what stood there before (no journal,
    // or that page unread): the last of those that neither this run nor the
    // journal gives to another item, as the back end lists the newest last.
    BackendPicture& pictured = picture();
    bool listed = pictured.page_since(last_save_);
    if (!listed && !read_directory_page({item.name, &w.id_lookup}, false, &listed)) return false;
    const std::vector<Text> fresh =
        listed ? new_since_save(directory_option_ids(pictured.page(), item.name)) : std::vector<Text>{};
    if (pictured.pictured(last_save_) ? fresh.size() == 1 : !fresh.empty()) id = fresh.front();
  }
  decisions_->set_parent(item.id, {id, false});
  if (!id.empty()) {
    picture().made(last_save_, id);
    note_directory(item, id, "0");
  }
  return true;
}

bool RunSteps::handle_sub(const CatalogItem& item) {
  const Words& w = words();
  const Where here{item.name, nullptr};
  if (!item.parent_id.empty() && !decisions_->has_parent(item.parent_id) &&
      !with_holdings_for(item.parent_id, here))
    return false;
  const DockingDecisions::Parent* parent = decisions_->parent_of(item);
  if (!parent) {
    ++counts_.failed;
    return log(item.name + w.sub_parent_not_cloned);
  }
  if (parent->id.empty()) {
    ++counts_.failed;
    return log(item.name + w.sub_parent_id_missing);
  }
  const Text parent_id = parent->id;
  const bool parent_earlier = parent->earlier;
  // A main directory left unticked, matched to its earlier note by name.
  if (parent_earlier) {
    if (const JournalEntry* note = journal_ ? journal_->find(item.parent_id) : nullptr) {
      JournalEntry matched = *note;
      matched.backend_id = parent_id;
      journal_match(matched);
    }
  }
  if (!log(parent_id + w.returned_id)) return false;
  // Under a main directory made in this run there is nothing to skip.
  if (parent_earlier) {
    std::optional<JournalEntry> earlier;
    bool undecided = false;
    if (!confirmed(item.id, here, earlier, undecided)) return false;
    if (undecided) return hold_back(item);
    if (earlier) {
      ++counts_.skipped;
      if (!log(item.name + (unchecked_ ? w.sub_skipped_unchecked : w.sub_skipped))) return false;
      // Its goods too, unless the earlier run ended before they were all
      // docked.
      if (!with_goods_) return true;
      return update_goods(item, earlier->backend_id);
    }
  }
  Text made_id;
  const Saved saved = save(item, parent_id, here, made_id);
  if (saved == Saved::ended) return false;
  if (saved != Saved::yes) {
    ++counts_.failed;
    return log(item.name + w.sub_failed);
  }
  ++counts_.created;
  if (!log(item.name + w.sub_ok)) return false;
  // Goods docking learns the new id from the batch-adding page it reads
  // anyway; a cloning run reads it from the directory page, for the
  // journal.
  if (with_goods_) return dock_goods(item, made_id, parent_id, true);
  if (made_id.empty() && journal_) {
    // The one of its name that was not there before the save: with names
    // that repeat under other parents the last of the name need not be it.
    bool listed = false;
    if (!read_directory_page({item.name, &w.id_lookup}, false, &listed)) return false;
    const std::vector<Text> fresh =
        listed ? new_since_save(directory_option_ids(picture().page(), item.name)) : std::vector<Text>{};
    if (fresh.size() == 1) made_id = fresh.front();
  }
  if (!made_id.empty()) {
    picture().made(last_save_, made_id);
    note_directory(item, made_id, parent_id);
  }
  return true;
}

}  // namespace docking_detail

void clone_directories(CatalogView& view, ProgramState& state) {
  docking_detail::RunSteps(view, state, false).run();
}

void clone_and_dock_goods(CatalogView& view, ProgramState& state) {
  docking_detail::RunSteps(view, state, true).run();
}

}  // namespace korvani
