#include "docking/docking_plan.h"

#include <optional>

#include "backend/backend_answers.h"
#include "catalog/catalog.h"
#include "catalog/catalog_item.h"
#include "docking/docking_decisions.h"
#include "docking/run_journal.h"
#include "state/program_state.h"
#include "web/web_request.h"

namespace korvani {

DockingPreview preview_docking(const std::vector<std::pair<int, Text>>& ticked, const ProgramState& state,
                               bool skip_docked, const std::function<bool()>& should_stop) {
  std::optional<RunJournal> journal;
  if (!state.files_dir.empty())
    journal.emplace(files_path(state.files_dir, run_journal_file_name), state.backend_root,
                    state.supplier_host);
  DockingDecisions decisions(journal ? &*journal : nullptr, skip_docked);

  DockingPreview preview;
  // The only request: the directory page, as the run reads it.
  RequestOptions options;
  options.should_stop = should_stop;
  const WebAnswer answer = web_request_answer(state.backend_root + "directory/initadd.html", 1, {}, options);
  Text page = percent_decode(answer.body);
  if (carries_success_sign(BackendStep::directory_page, page, {}, answer.final_url)) {
    decisions.set_holdings(std::move(page));
    preview.page_read = true;
  }

  for (const auto& [index, text] : ticked) {
    const CatalogItem item = parse_catalog_item(text);
    PlannedStep step = PlannedStep::create;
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
      if (earlier) {
        step = PlannedStep::skip;
        for (int page : journal->unconfirmed_pages(item.id, earlier->backend_id))
          preview.unconfirmed.push_back(item.name + utf8_to_ansi("的商品第" + std::to_string(page) + "页"));
      }
      if (undecided) step = PlannedStep::held_back;
    }
    preview.items.push_back({index, step});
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
  preview.summary_line =
      utf8_to_ansi("预览：新建" + std::to_string(preview.created) + "个，跳过" +
                   std::to_string(preview.skipped) + "个，未建" + std::to_string(preview.held_back) + "个");
  // Batch saves of unknown fate are the user's to check: the run does not
  // send them again.
  for (std::size_t i = 0; i < preview.unconfirmed.size(); ++i)
    preview.summary_line += utf8_to_ansi(i == 0 ? "，未确认是否已对接：" : "、") + preview.unconfirmed[i];
  preview.summary_line += "\r\n";
  return preview;
}

}  // namespace korvani
