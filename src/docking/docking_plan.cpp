#include "docking/docking_plan.h"

#include <optional>

#include "backend/backend_answers.h"
#include "backend/backend_pages.h"
#include "catalog/catalog.h"
#include "catalog/catalog_item.h"
#include "docking/docking.h"
#include "docking/docking_decisions.h"
#include "docking/goods_update.h"
#include "docking/goods_update_run.h"
#include "docking/run_journal.h"
#include "state/program_state.h"
#include "web/web_request.h"

namespace korvani {

namespace {

// One goods page as the run reads it, without its pause for a new log-in:
// a page without goods and key says nothing.
ReadGoodsPage preview_goods_page(const ProgramState& state, const Text& supplier_dir_id, int number,
                                 const RequestOptions& options) {
  ReadGoodsPage read;
  const WebAnswer answer =
      web_request_answer(state.backend_root + Text(backend_page_path(BackendStep::goods_page)), 1,
                         goods_query_body(state.supplier_id, supplier_dir_id, number), options);
  if (answer.cancelled) return read;
  const Text page = percent_decode(answer.body);
  if (!carries_success_sign(BackendStep::goods_page, page, {}, answer.final_url)) {
    read.outcome = ReadGoodsPage::Outcome::unread;
    return read;
  }
  GoodsPage found = read_goods_page(page);
  read.outcome = found.cut_short ? ReadGoodsPage::Outcome::cut_short : ReadGoodsPage::Outcome::read;
  read.ids = std::move(found.good_ids);
  return read;
}

}  // namespace

DockingPreview preview_docking(const std::vector<std::pair<int, Text>>& ticked, const ProgramState& state,
                               bool skip_docked, const std::function<bool()>& should_stop, bool with_goods,
                               const std::function<void(int done, int total)>& progress,
                               const std::optional<std::set<Text>>& whole_catalog) {
  const std::optional<RunJournal> journal = journal_of(state);
  DockingDecisions decisions(journal ? &*journal : nullptr, skip_docked);

  DockingPreview preview;
  // The directory page, as the run reads it; then, with goods asked, the
  // goods pages of each sub-directory made earlier.
  RequestOptions options;
  options.should_stop = should_stop;
  const WebAnswer answer = web_request_answer(
      state.backend_root + Text(backend_page_path(BackendStep::directory_page)), 1, {}, options);
  Text page = percent_decode(answer.body);
  if (carries_success_sign(BackendStep::directory_page, page, {}, answer.final_url)) {
    decisions.set_holdings(std::move(page));
    preview.page_read = true;
  }

  for (const auto& [index, text] : ticked) {
    const CatalogItem item = parse_catalog_item(text);
    PlannedStep step = PlannedStep::create;
    int new_goods = -1;
    bool goods_unread = false;
    bool unchecked = false;
    bool undecided = false;
    if (item.is_main) {
      const std::optional<JournalEntry> earlier = decisions.earlier(item.id, unchecked, &undecided);
      if (earlier) step = PlannedStep::skip;
      // A main directory the run would make stands as a parent; its id is
      // learnt only once it is made. One the run holds back stands for none.
      if (undecided)
        step = PlannedStep::held_back;
      else
        decisions.set_parent(item.id, {earlier ? earlier->backend_id : Text("?"), earlier.has_value()});
    } else if (const DockingDecisions::Parent* parent = decisions.parent_of(item); !parent) {
      step = PlannedStep::held_back;
    } else if (parent->earlier) {
      const std::optional<JournalEntry> earlier = decisions.earlier(item.id, unchecked, &undecided);
      if (earlier && !undecided && with_goods) {
        // The goods pages as the run reads them, and what it would dock.
        const GoodsListing listing = read_goods_listing(
            [&](int number) { return preview_goods_page(state, item.id, number, options); }, kGoodsPageSize,
            kMaxGoodsPages);
        if (listing.ended) {
          preview.stopped = true;
          break;
        }
        const GoodsRecord record = journal->goods_record(item.id, earlier->backend_id);
        if (!listing.whole) {
          goods_unread = true;
        } else {
          const GoodsUpdate update = plan_goods_update(listing.pages, record, kGoodsPageSize);
          new_goods = update.new_goods;
          preview.new_goods += update.new_goods;
          preview.withdrawn += update.delisted;
          if (!update.unconfirmed.empty())
            preview.unconfirmed.push_back(goods_count_name(item.name, update.unconfirmed.size()));
        }
      } else if (earlier) {
        // Goods of unknown fate, as the journal names them: by page in an
        // older journal, by id since.
        const GoodsRecord record = journal->goods_record(item.id, earlier->backend_id);
        for (int page : record.unconfirmed_pages)
          preview.unconfirmed.push_back(item.name + utf8_to_ansi("的商品第" + std::to_string(page) + "页"));
        if (!record.unconfirmed.empty())
          preview.unconfirmed.push_back(goods_count_name(item.name, record.unconfirmed.size()));
      }
      if (earlier) step = PlannedStep::skip;
      if (undecided) step = PlannedStep::held_back;
    }
    preview.items.push_back({index, step, new_goods, goods_unread});
    if (progress) progress(static_cast<int>(preview.items.size()), static_cast<int>(ticked.size()));
    switch (step) {
      case PlannedStep::create:
        ++preview.created;
        break;
      case PlannedStep::skip:
        ++preview.skipped;
        break;
      case PlannedStep::held_back:
        ++preview.held_back;
        break;
    }
  }
  if (preview.stopped) {
    preview.summary_line = utf8_to_ansi("预览已停止\r\n");
    return preview;
  }
  // As the run counts them: the same journal, the same page.
  if (whole_catalog) preview.dropped = static_cast<int>(decisions.dropped(*whole_catalog).size());
  preview.summary_line =
      utf8_to_ansi("预览：新建" + std::to_string(preview.created) + "个，跳过" +
                   std::to_string(preview.skipped) + "个，未建" + std::to_string(preview.held_back) + "个");
  if (with_goods) preview.summary_line += utf8_to_ansi("，新商品" + std::to_string(preview.new_goods) + "个");
  if (preview.withdrawn > 0)
    preview.summary_line += utf8_to_ansi("，供应商已下架" + std::to_string(preview.withdrawn) + "个");
  if (preview.dropped > 0)
    preview.summary_line += utf8_to_ansi("，供应商已删除目录" + std::to_string(preview.dropped) + "个");
  // Batch saves of unknown fate are the user's to check: the run does not
  // send them again.
  for (std::size_t i = 0; i < preview.unconfirmed.size(); ++i)
    preview.summary_line += utf8_to_ansi(i == 0 ? "，未确认是否已对接：" : "、") + preview.unconfirmed[i];
  preview.summary_line += "\r\n";
  return preview;
}

}  // namespace korvani
