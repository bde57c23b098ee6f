// The writes to the back end and their journal notes: a directory save, and
// a sub-directory's goods, one batch save a page. Each write is noted before
// it goes, so that none is sent twice and none of unknown fate is forgotten.
#include "backend/backend_pages.h"
#include "docking/docking.h"
#include "docking/goods_update.h"
#include "docking/goods_update_run.h"
#include "docking/run_steps.h"
#include "docking/run_words.h"

namespace korvani::docking_detail {

void RunSteps::journal_unwritable() {
  if (journal_failed_) return;  // said once a run
  journal_failed_ = true;
  log(words().journal_unwritable + utf8_to_ansi(platform::utf8_of_path(journal_->path())) + "\r\n");
}

// A directory line of the journal; an empty `backend_id` notes a save that
// is about to be sent (with the ids of its name that stood there before,
// when the run knows them), or that may have taken effect without its id
// read.
bool RunSteps::note_directory(const CatalogItem& item, const Text& backend_id, const Text& parent_id,
                              bool unsaved, std::optional<std::vector<Text>> before_ids) {
  if (!journal_ ||
      journal_->add_directory(item.id, backend_id, item.name, parent_id, unsaved, std::move(before_ids)))
    return true;
  journal_unwritable();
  return false;
}

// An earlier note without its id that the directory page matched to one
// directory: the id goes into the journal, or every later run would have to
// match it by name again, and could not once a stranger of the name stood
// anywhere.
void RunSteps::journal_match(const JournalEntry& confirmed) {
  const JournalEntry* note = journal_ ? journal_->find(confirmed.supplier_dir_id) : nullptr;
  if (!note || !note->backend_id.empty() || confirmed.backend_id.empty()) return;
  if (!journal_->add_directory(confirmed.supplier_dir_id, confirmed.backend_id, confirmed.name,
                               confirmed.parent_id))
    journal_unwritable();
}

// A note that had to go before a write could not be written. With
// skipping on, the next run would trust the journal and send that write a
// second time: the run ends here instead. False when the run ends.
bool RunSteps::journal_not_written(const Where& where) {
  if (!skip_) return true;
  return end_at(where, words().journal_stop + utf8_to_ansi(platform::utf8_of_path(journal_->path())) +
                           words().journal_stop_why);
}

// Saves one directory: noted in the journal before it is sent, and noted
// again as unsaved when it certainly did not take effect (a directory
// that may have been made keeps the first note, which the next run
// confirms by the directory page: a directory of its name that was not
// there before). After a lost session the save is sent again at most
// once, and only when the directory page shows it was not made.
RunSteps::Saved RunSteps::save(const CatalogItem& item, const Text& parent_id, const Where& where,
                               Text& made_id) {
  if (report_.closed()) return Saved::ended;
  if (report_.stop_requested()) {
    end_at(where);
    return Saved::ended;
  }
  // Without a picture of what stood there before, neither this run nor a
  // later one could tell the save's directory from a stranger of its name:
  // a run that keeps a journal reads the directory page before its first
  // save (and before the next, while no read of it has come whole), and
  // before a save of a name that an earlier save of this run may have made
  // without the run learning its id. That page names the earlier save's
  // directory where it can (the one new of the name since it), for its
  // note; and it keeps that directory from passing for this save's.
  BackendPicture& pictured = picture();
  if (journal_ && (!pictured.page_read() || pictured.blurred(item.name))) {
    if (!read_directory_page(where, true)) return Saved::ended;
    // Settled either way: with its id, or as unsaved, so that no later run
    // takes this save's directory, or a stranger of its name, for another.
    for (const auto& [earlier, id] : pictured.settle(item.name)) {
      const BackendPicture::SaveNote& n = pictured.note(earlier);
      if (!journal_->add_directory(n.item_id, id, n.name, n.parent_id, id.empty())) journal_unwritable();
    }
  }
  const std::string body = save_directory_body(item.name, parent_id);
  // The directories of this name the back end held before the save, as
  // far as the run knows them: one that is not among them, that no other
  // item owns and that is no other save's of this run, is this save's.
  if (!note_directory(item, Text(), parent_id, false, pictured.standing(item.name)) &&
      !journal_not_written(where))
    return Saved::ended;
  const BackendPicture::Save self = last_save_ = pictured.saving({item.id, item.name, parent_id});
  for (int attempt = 0;; ++attempt) {
    pictured.sent(self);
    std::optional<Reply> reply = send(kSaveDirectory, body, where, true, RequestKind::write);
    if (!reply) {
      // Nothing sent: the note stands for a save that never was.
      note_directory(item, Text(), parent_id, true);
      pictured.not_made(self);
      return Saved::ended;
    }
    // Cut off in flight (the window went): the first note stays, for the
    // next run to confirm by name.
    if (reply->cancelled) {
      pictured.fate_unknown(self);
      return Saved::ended;
    }
    // A redirected save is judged by the page at the end of its chain.
    const Outcome outcome = judge(BackendStep::save, *reply);
    page_ = std::move(reply->page);
    log_refused_status(item.name, *reply, outcome);
    if (outcome == Outcome::done) {
      pictured.made_without_id(self);
      return Saved::yes;
    }
    if (outcome != Outcome::logged_out) {
      // Nobody answered: nothing was made.
      if (!reply->connected) {
        note_directory(item, Text(), parent_id, true);
        pictured.not_made(self);
        return Saved::no;
      }
      // An answer without the sign (cut, a server error, a style of its
      // own) may still belong to a save that took effect: the directory
      // page read right after is the evidence.
      const Seen seen = look_after_save(item, where, made_id);
      if (seen == Seen::ended) return Saved::ended;
      if (seen == Seen::made) return Saved::yes;
      if (seen == Seen::unclear) return Saved::fate_unknown;
      // Nothing new of its name: whatever the answer was, the save made
      // nothing, and a later run must not take a stranger of the name for
      // it.
      note_directory(item, Text(), parent_id, true);
      return Saved::no;
    }
    if (attempt > 0) {
      end_at(where, words().still_logged_out);
      return Saved::ended;
    }
    if (!log_in_again(where)) return Saved::ended;
    // Made before the session was lost after all?
    const Seen seen = look_after_save(item, where, made_id);
    if (seen == Seen::ended) return Saved::ended;
    if (seen == Seen::made) {
      log(item.name + words().made_before_log_in + "\r\n");
      return Saved::yes;
    }
    // The page could not be read or compared with an earlier one, or it
    // lists more than one new directory of that name: sending again could
    // make a copy.
    if (seen == Seen::unclear) {
      log(item.name + words().unconfirmed);
      return Saved::fate_unknown;
    }
  }
}

// What the directory page, read after a save whose answer did not say it
// worked, shows of it: one new directory of its name (not among those the
// back end held before as far as the run knows, nor one the journal gives
// to another item) is the save's. Without an earlier picture (the page
// unread before the save) a directory of that name may as well be an older
// one: unclear. None at all: the save made nothing.
RunSteps::Seen RunSteps::look_after_save(const CatalogItem& item, const Where& where, Text& made_id) {
  BackendPicture& pictured = picture();
  bool listed = false;
  if (!read_directory_page(where, false, &listed)) return Seen::ended;
  if (!listed) {
    pictured.fate_unknown(last_save_);
    return Seen::unclear;
  }
  const std::vector<Text> fresh = new_since_save(directory_option_ids(pictured.page(), item.name));
  if (fresh.size() == 1 && pictured.pictured(last_save_)) {
    made_id = fresh.front();
    pictured.made(last_save_, made_id);
    return Seen::made;
  }
  if (fresh.empty()) {
    pictured.not_made(last_save_);
    return Seen::not_made;
  }
  pictured.fate_unknown(last_save_);
  return Seen::unclear;
}

std::vector<Text> RunSteps::new_since_save(std::vector<Text> ids) const {
  return decisions_->picture().new_since(last_save_, std::move(ids));
}

// The back-end directory of `sub` in the batch-adding page: the one with
// the id the run knows, or, for a directory this run just made without
// its id read, the one of its name that the back end did not hold before
// the save and that no other item owns. Empty when the page does not
// settle it; `ambiguous` when more than one such directory stands there.
Text RunSteps::batch_target(const Text& page, const CatalogItem& sub, const Text& known_id, bool& ambiguous) {
  ambiguous = false;
  if (!known_id.empty()) return batch_directory_listed(page, known_id, sub.name) ? known_id : Text();
  const std::vector<Text> fresh = new_since_save(batch_directory_ids(page, sub.name));
  if (fresh.size() > 1) ambiguous = true;
  return fresh.size() == 1 ? fresh.front() : Text();
}

// Every page of a sub-directory just made, one batch save a page, until a
// page brings fewer goods than a page holds, no goods, or only goods an
// earlier page brought. Each batch save is noted in the journal by the goods
// ids it sends, so that a later run docks only what is added since.
bool RunSteps::dock_goods(const CatalogItem& sub, Text backend_id, const Text& parent_id, bool just_made) {
  const Words& w = words();
  const Where docking{sub.name, &w.goods_docking};
  std::set<Text> seen;
  bool directory_found = false;
  for (int number = 1; number <= kMaxGoodsPages; ++number) {
    const Where asking{sub.name, &w.goods_page, number};
    const std::string query = goods_query_body(state_.supplier_id, sub.id, number);
    Text page;
    Read result;
    // Right after the save, its id is learnt before a stop is obeyed:
    // without it a rerun could not tell the directory was made.
    if (!read(BackendStep::goods_page, kGoodsQuery, query, page, asking, !just_made || directory_found,
              result))
      return false;
    int key_session = session_;
    // A page without goods and without the key (an error page sent as a
    // whole answer, a page cut short) is not read: nothing of it is sent,
    // and the next run asks for it again.
    const bool unread = !result.ok;
    if (unread) {
      if (!log(sub.name + w.goods_page + std::to_string(number) + w.page_unread)) return false;
    }
    const GoodsPage found = read_goods_page(page);
    if (found.cut_short) {
      // Docking the part that was read would leave the rest of the page
      // for a rerun that can only send the whole page again: nothing of
      // it is sent, and the next run asks for it anew.
      if (!log(sub.name + w.goods_page + std::to_string(number) + w.page_cut)) return false;
      break;
    }
    if (found.has_key) state_.sign_str = found.key;
    // The ids a page judged unread lists (beside a log-in form, say) are
    // not taken for the directory's goods: nothing of such a page is sent
    // or noted, and the next run asks for it anew.
    std::vector<Text> fresh;
    if (!unread)
      for (const Text& id : found.good_ids)
        if (seen.insert(id).second) fresh.push_back(id);
    // The first page is saved even without goods, as the back end has
    // always been sent one batch save per docked sub-directory.
    if (number > 1 && fresh.empty()) break;
    const bool last_page = found.good_ids.size() < static_cast<std::size_t>(kGoodsPerPage);
    state_.good_ids = join(fresh);

    if (!directory_found) {
      Text batch_page;
      Read listed;
      if (!read(BackendStep::batch_add_page, kBatchAddPage, std::nullopt, batch_page, docking, false, listed,
                sub.name))
        return false;
      bool ambiguous = false;
      const Text target = batch_target(batch_page, sub, backend_id, ambiguous);
      if (just_made && !target.empty()) {
        backend_id = target;
        picture().made(last_save_, backend_id);
        note_directory(sub, backend_id, parent_id);
      }
      if (target.empty()) return log(sub.name + (ambiguous ? w.goods_dir_ambiguous : w.goods_dir_missing));
      state_.good_dirs = target;
      directory_found = true;
      if (report_.stop_requested()) return end_at(asking);
    }
    if (unread) {
      // The back end has always been sent one batch save per docked
      // sub-directory: it goes out without goods, with the key of an
      // earlier page, and nothing of it is journalled.
      if (batch_save(query, asking, docking, key_session) == BatchOutcome::not_sent_run_ends) return false;
      break;
    }
    // A directory whose id the run has not learnt gets no notes: the
    // journal files goods by directory.
    const BatchOutcome fate = send_noted_batch(
        {journal_ && !backend_id.empty() ? &*journal_ : nullptr, sub.id, backend_id, sub.name}, fresh,
        [&] { return batch_save(query, asking, docking, key_session); },
        [&] { return journal_not_written(docking); }, [&] { journal_unwritable(); });
    if (fate == BatchOutcome::not_sent_run_ends) return false;
    // A batch save without goods (the first page's, of a directory that has
    // none) puts nothing at stake: whatever its answer, there is nothing to
    // name or to send again.
    if (fresh.empty() && fate != BatchOutcome::docked) {
      if (fate == BatchOutcome::cut) return false;
      break;
    }
    const Text page_name = sub.name + w.goods_page + std::to_string(number);
    if (fate == BatchOutcome::not_docked) {
      // Surely not taken: the next run sends it again.
      if (!log(page_name + w.batch_not_docked)) return false;
      break;
    }
    if (fate == BatchOutcome::unknown || fate == BatchOutcome::cut) {
      // Perhaps taken: never sent again without the user, never forgotten.
      counts_.unconfirmed_pages.push_back(page_name + w.page_suffix);
      if (!log(page_name + w.batch_unconfirmed) || fate == BatchOutcome::cut) return false;
      break;
    }
    counts_.goods += static_cast<int>(fresh.size());
    if (!quiet_after_batch()) return false;
    if (last_page) break;
    // The list goes on past the last page a run asks for: the goods beyond
    // it are not docked, and the user must hear it.
    if (number == kMaxGoodsPages) return log(goods_past_limit_line(sub.name, kMaxGoodsPages));
    if (report_.stop_requested()) return end_at({sub.name, &w.goods_page, number + 1});
  }
  return true;
}

// The run's requests, log and pause, lent to the update of one directory
// made earlier.
class RunSteps::UpdateSteps : public GoodsUpdateSteps {
 public:
  UpdateSteps(RunSteps& run, const CatalogItem& sub, Text backend_id, bool unchecked)
      : run_(run),
        sub_(sub),
        backend_id_(std::move(backend_id)),
        unchecked_(unchecked),
        docking_{sub.name, &words().goods_docking} {}

  ReadGoodsPage read_goods_page(int number) override {
    ReadGoodsPage out;
    query_ = goods_query_body(run_.state_.supplier_id, sub_.id, number);
    query_page_ = number;
    Text page;
    Read result;
    if (!run_.read(BackendStep::goods_page, kGoodsQuery, query_, page,
                   {sub_.name, &words().goods_page, number}, true, result))
      return out;
    key_session_ = run_.session_;
    if (!result.ok) {
      out.outcome = ReadGoodsPage::Outcome::unread;
      return out;
    }
    GoodsPage found = korvani::read_goods_page(page);
    if (found.has_key) run_.state_.sign_str = found.key;
    out.outcome = found.cut_short ? ReadGoodsPage::Outcome::cut_short : ReadGoodsPage::Outcome::read;
    out.ids = std::move(found.good_ids);
    return out;
  }

  // The directory page showed the directory's id under its name. When it
  // could not be read, the batch-adding page must list them before a batch
  // save goes there.
  bool directory_ready() override {
    if (!unchecked_) {
      run_.state_.good_dirs = backend_id_;
      return true;
    }
    Text batch_page;
    Read listed;
    if (!run_.read(BackendStep::batch_add_page, kBatchAddPage, std::nullopt, batch_page, docking_, false,
                   listed, sub_.name))
      return false;
    bool ambiguous = false;
    const Text target = run_.batch_target(batch_page, sub_, backend_id_, ambiguous);
    if (target.empty()) {
      run_.log(sub_.name + (ambiguous ? words().goods_dir_ambiguous : words().goods_dir_missing));
      return false;
    }
    run_.state_.good_dirs = target;
    return true;
  }

  BatchOutcome send_batch(const std::vector<Text>& ids) override {
    run_.state_.good_ids = join(ids);
    // After a new log-in the batch save's key is read again from the page
    // it came with: a line that ends the run there names that page.
    return run_.batch_save(query_, {sub_.name, &words().goods_page, query_page_}, docking_, key_session_);
  }

  bool log(const Text& line) override { return run_.log(line); }
  bool pause() override { return run_.quiet_after_batch(); }

  bool stopped() override {
    if (!run_.report_.stop_requested()) return false;
    run_.end_at(docking_);
    return true;
  }

  bool note_not_written() override { return run_.journal_not_written(docking_); }
  void journal_unwritable() override { run_.journal_unwritable(); }

 private:
  RunSteps& run_;
  const CatalogItem& sub_;
  const Text backend_id_;
  const bool unchecked_;
  const Where docking_;
  std::string query_;
  int query_page_ = 1;
  int key_session_ = 0;
};

bool RunSteps::update_goods(const CatalogItem& sub, const Text& backend_id) {
  UpdateSteps steps(*this, sub, backend_id, unchecked_);
  const DirectoryGoodsUpdate result = update_directory_goods(
      steps, journal_ ? &*journal_ : nullptr, sub.id, backend_id, sub.name, kGoodsPerPage, kMaxGoodsPages);
  ++counts_.updated;
  counts_.update.add(result.update);
  if (result.listing_whole) counts_.goods_read_whole.push_back(backend_id);
  if (!result.update.withdrawn.empty())
    counts_.removals.goods.push_back({sub.name, backend_id, result.update.withdrawn});
  counts_.goods += result.docked;
  counts_.unconfirmed_pages.insert(counts_.unconfirmed_pages.end(), result.unconfirmed.begin(),
                                   result.unconfirmed.end());
  return result.go_on;
}

// One batch save, judged by its own answer: docked only when a whole
// answer came with the batch save's sign of success; surely not docked
// when nobody answered or the back end refused (in its page, or by a 4xx
// status: a firewall or a rate limiter turns the request away before the
// back end acts); of unknown fate when the answer was cut off, a server
// error, ran past its deadline, or said nothing of the goods while the back
// end is logged in (nothing at all, a page that is neither a refusal nor a
// success, a page it moved on to that does not show its message), or was
// sent on to a page of the back end's on its way to the log-in page. Sent
// again only when the back end was logged out at the time of its answer,
// once, after the goods page was read again for the new session's key.
BatchOutcome RunSteps::batch_save(const std::string& query, const Where& asking, const Where& docking,
                                  int key_session) {
  for (int attempt = 0;; ++attempt) {
    // The key belongs to the session that served the page.
    if (key_session != session_) {
      Text page;
      Read result;
      if (!read(BackendStep::goods_page, kGoodsQuery, query, page, asking, true, result))
        return BatchOutcome::not_sent_run_ends;
      key_session = session_;
      const GoodsPage again = read_goods_page(page);
      if (again.has_key) state_.sign_str = again.key;
    }
    const std::string body = "signStr=" + form_value(state_.sign_str) +
                             "&goodIds=" + form_value(state_.good_ids) +
                             "&goodDirs=" + form_value(state_.good_dirs);
    std::optional<Reply> reply = send(kBatchSave, body, docking, true, RequestKind::write);
    if (!reply) return BatchOutcome::not_sent_run_ends;  // nothing sent
    batch_quiet_due_ = true;
    // Cut off in flight by a closing window: it may have been taken.
    if (reply->cancelled) return BatchOutcome::cut;
    if (!reply->connected) return BatchOutcome::not_docked;
    if (!reply->whole) return BatchOutcome::unknown;
    // A redirected batch save is judged by the page at the end of its chain.
    const Outcome outcome = judge(BackendStep::batch_save, *reply);
    log_refused_status(docking.name + *docking.step, *reply, outcome);
    if (outcome == Outcome::done) return BatchOutcome::docked;
    if (outcome == Outcome::failed) return BatchOutcome::not_docked;
    // An answer with nothing in it while the back end is logged in.
    if (outcome == Outcome::unknown) return BatchOutcome::unknown;
    // Sent on to a page of the back end's before the chain met the log-in
    // page: the back end may have acted and moved on, and sending it again
    // could dock the goods twice. The next request meets the lost session.
    if (write_moved_on(reply->redirected_to, root_)) return BatchOutcome::unknown;
    if (attempt > 0) {
      end_at(docking, words().still_logged_out);
      return BatchOutcome::not_sent_run_ends;
    }
    if (!log_in_again(docking)) return BatchOutcome::not_sent_run_ends;
  }
}

Text RunSteps::join(const std::vector<Text>& ids) {
  Text out;
  for (const Text& id : ids) {
    if (!out.empty()) out += ',';
    out += id;
  }
  return out;
}

}  // namespace korvani::docking_detail
