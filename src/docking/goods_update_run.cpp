/*
 * Reads a directory's goods pages into a listing and drives one update of that directory. It plans
 * the update against the journal, logs its lines, settles page-count records by id, and sends each
 * batch through send_noted_batch, going on only while batches are docked. Pages, log, pause and
 * sends come through GoodsUpdateSteps; the returned go_on tells the run whether to continue.
 */
#include "docking/goods_update_run.h"

#include <set>
#include <string>

#include "docking/run_words.h"

namespace korvani {
namespace {

Text page_words(const Text& name, int number, const char* what_utf8) {
  return name + utf8_to_ansi("的商品第" + std::to_string(number) + "页" + what_utf8 + "\r\n");
}

Text goods_of(const Text& name, std::size_t count) {
  return name + utf8_to_ansi("的" + std::to_string(count) + "个新商品");
}

}  // namespace

GoodsListing read_goods_listing(const std::function<ReadGoodsPage(int number)>& read_page, int per_page,
                                int max_pages) {
  GoodsListing listing;
  std::set<Text> seen;
  for (int number = 1;; ++number) {
    // Checked before the read, so at most max_pages pages are asked for; with max_pages 0 nothing
    // is read and the listing is not whole.
    if (number > max_pages) {
      listing.whole = false;
      listing.past_limit = true;
      break;
    }
    ReadGoodsPage page = read_page(number);
    // Only `ended` is set and `whole` stays true, so callers must test `ended` first.
    if (page.outcome == ReadGoodsPage::Outcome::ended) {
      listing.ended = true;
      break;
    }
    if (page.outcome != ReadGoodsPage::Outcome::read) {
      listing.whole = false;
      listing.failed_page = number;
      listing.failed = page.outcome;
      break;
    }
    bool fresh = false;
    // `fresh` is put last so every id of the page is inserted; it is true when any id is new.
    for (const Text& id : page.ids) fresh = seen.insert(id).second || fresh;
    // A later page with no new id, including an empty one, ends the list without being kept; an
    // empty first page is kept and is the last.
    if (number > 1 && !fresh) break;
    // With per_page 20, a page of 20 ids asks for the next page; one of 7 ends the list.
    const bool last = page.ids.size() < static_cast<std::size_t>(per_page);
    listing.pages.push_back(std::move(page.ids));
    if (last) break;
  }
  return listing;
}

DirectoryGoodsUpdate update_directory_goods(GoodsUpdateSteps& steps, RunJournal* journal,
                                            const Text& supplier_dir_id, const Text& backend_id,
                                            const Text& name, int per_page, int max_pages) {
  DirectoryGoodsUpdate out;
  // Returns a copy of `out` with go_on false, so the run ends after this directory.
  auto end_run = [&] {
    out.go_on = false;
    return out;
  };

  GoodsListing listing =
      read_goods_listing([&](int number) { return steps.read_goods_page(number); }, per_page, max_pages);
  if (listing.ended) {
    out.listing_whole = false;
    return end_run();
  }
  GoodsPages& pages = listing.pages;
  if (!listing.whole) {
    // What the rest of the list holds is unknown: the goods read so far
    // may still be docked, but nothing is taken as no longer listed.
    out.listing_whole = false;
    // An unread page and a page read only in part get different words.
    const char* what = listing.failed == ReadGoodsPage::Outcome::unread
                           ? "未读到"
                           : "未读完：页面过大或过于复杂，本页商品留待下次对接";
    const Text line = listing.past_limit ? docking_detail::goods_past_limit_line(name, max_pages)
                                         : page_words(name, listing.failed_page, what);
    if (!steps.log(line)) return end_run();
  }

  // Without a journal the record is empty, so every listed id counts as new.
  const GoodsRecord record = journal ? journal->goods_record(supplier_dir_id, backend_id) : GoodsRecord{};
  // Page counts are read against the whole list only: a page missing from
  // it would look like goods taken off.
  if (record.counted_pages() && !out.listing_whole) {
    // Returns with go_on still true and nothing planned or sent: the run goes on to its other
    // directories.
    steps.log(name + utf8_to_ansi("的商品未读全，旧对接记录只记了页数，本次不对接，留待下次对接\r\n"));
    return out;
  }
  out.update = plan_goods_update(pages, record, per_page);
  // Docked goods on pages not read were not seen and would look withdrawn, so these counts are
  // cleared.
  if (!out.listing_whole) {
    out.update.delisted = 0;
    out.update.withdrawn.clear();
  }
  const GoodsUpdate& update = out.update;
  if (!update.unconfirmed.empty())
    out.unconfirmed.push_back(goods_count_name(name, update.unconfirmed.size()));
  // Logged in this order, empty lines skipped; a log that fails ends the run.
  for (const Text& line : {counted_pages_line(name, update), unconfirmed_goods_line(name, update),
                           goods_update_line(name, update)})
    if (!line.empty() && !steps.log(line)) return end_run();

  // A failed write is told to journal_unwritable and the update goes on; when the unconfirmed ids
  // cannot be written, add_by_ids is not tried.
  if (journal && update.counted_pages) {
    // The page lines are settled once, by id: the goods held are written as
    // of unknown fate, none as docked, and later runs dock by id, whatever
    // places the goods move to.
    if (!journal->add_unconfirmed_ids(supplier_dir_id, backend_id, name, update.unconfirmed) ||
        !journal->add_by_ids(supplier_dir_id, backend_id, name))
      steps.journal_unwritable();
  }

  // Nothing new, or a directory not ready, returns with go_on true and nothing sent.
  if (update.batches.empty() || !steps.directory_ready()) return out;
  for (const std::vector<Text>& batch : update.batches) {
    // Asked before every batch here, the first included.
    if (steps.stopped()) return end_run();
    const BatchOutcome outcome = send_noted_batch(
        {journal, supplier_dir_id, backend_id, name}, batch, [&] { return steps.send_batch(batch); },
        [&] { return steps.note_not_written(); }, [&] { steps.journal_unwritable(); });
    switch (outcome) {
      case BatchOutcome::not_sent_run_ends:
        return end_run();
      case BatchOutcome::docked:
        out.docked += static_cast<int>(batch.size());
        // A pause that fails ends the run after the docked batch is counted.
        if (!steps.pause()) return end_run();
        continue;
      // The remaining batches of this directory are not sent, but the run goes on.
      case BatchOutcome::not_docked:
        steps.log(goods_of(name, batch.size()) +
                  utf8_to_ansi("未对接：后台未接受或未连上，下次对接再提交\r\n"));
        return out;
      // Named for the summary; a cut batch or a failed log ends the run, otherwise only this
      // directory stops.
      case BatchOutcome::unknown:
      case BatchOutcome::cut:
        out.unconfirmed.push_back(goods_of(name, batch.size()));
        if (!steps.log(goods_of(name, batch.size()) +
                       utf8_to_ansi("未确认是否已对接，未再次提交，请在后台查看\r\n")) ||
            outcome == BatchOutcome::cut)
          return end_run();
        return out;
    }
  }
  return out;
}

}  // namespace korvani
