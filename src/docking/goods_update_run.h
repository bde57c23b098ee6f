#pragma once
// The goods of one sub-directory that an earlier run made, brought up to
// date: every goods page read, only the goods ids it has not got docked, in
// batch saves of at most a page's goods, each noted in the journal before it
// goes out and settled after its answer. The run lends its requests, its log
// and its pause through `GoodsUpdateSteps`; these steps decide nothing about
// the back end's pages or its session, which stay the run's.
#include <functional>
#include <vector>

#include "docking/goods_batch.h"
#include "docking/goods_update.h"
#include "docking/run_journal.h"
#include "text/text.h"

namespace korvani {

// One goods page as the run read it.
struct ReadGoodsPage {
  enum class Outcome {
    read,       // a whole page: its goods (none on a page past the end)
    unread,     // no page of goods came (an error page, a refusal): its goods are unknown
    cut_short,  // the page was read only in part
    ended,      // the run ends here (stopped, the window went, no new log-in); it said why
  };
  Outcome outcome = Outcome::ended;
  std::vector<Text> ids;
};

// A directory's goods list as its pages came: every page until one holds
// fewer goods than a page does, or only goods an earlier page brought (a back
// end that answers its first page for every page), or `max_pages`. A list
// still going at `max_pages` is not whole: what follows is unknown.
struct GoodsListing {
  GoodsPages pages;
  bool whole = true;        // the list came to its end, every page whole
  bool past_limit = false;  // not whole: it went on past `max_pages`
  bool ended = false;       // the run (or preview) ends here
  int failed_page = 0;      // the page that did not come whole
  ReadGoodsPage::Outcome failed = ReadGoodsPage::Outcome::read;
};
GoodsListing read_goods_listing(const std::function<ReadGoodsPage(int number)>& read_page, int per_page,
                                int max_pages);

class GoodsUpdateSteps {
 public:
  virtual ~GoodsUpdateSteps() = default;
  // Goods page `number` (from 1) of the directory; the run keeps the batch
  // docking key it carries for the batch saves that follow.
  virtual ReadGoodsPage read_goods_page(int number) = 0;
  // Whether the run may write into that back-end directory; false ends the
  // directory's update without a write (the run has said why).
  virtual bool directory_ready() { return true; }
  // One batch save of `ids` into the directory.
  virtual BatchOutcome send_batch(const std::vector<Text>& ids) = 0;
  // A log line; false when the window went.
  virtual bool log(const Text& line) = 0;
  // The pause after a batch save; false when the run ends.
  virtual bool pause() = 0;
  // Asked before each batch save after the first: true when the user
  // stopped the run (the run has said where).
  virtual bool stopped() = 0;
  // A note that must go before a write could not be written: false when the
  // run ends for it (the run has said why), true to send anyway.
  virtual bool note_not_written() = 0;
  // A note after a write could not be written: the run says so once.
  virtual void journal_unwritable() = 0;
};

// What an update of one directory came to, for the run's summary.
struct DirectoryGoodsUpdate {
  bool go_on = true;  // false: the run ends
  GoodsUpdate update;
  int docked = 0;  // goods ids that batch saves of this update docked
  // Goods of unknown fate, named for the summary ("A1的2个商品"): those an
  // earlier run sent, and those of this update's batch saves.
  std::vector<Text> unconfirmed;
  bool listing_whole = true;  // every goods page was read whole
};

// `journal` may be null (no files directory): nothing is noted, and every
// goods the pages list is taken as new.
DirectoryGoodsUpdate update_directory_goods(GoodsUpdateSteps& steps, RunJournal* journal,
                                            const Text& supplier_dir_id, const Text& backend_id,
                                            const Text& name, int per_page, int max_pages);

}  // namespace korvani
