#pragma once
// The catalog window as one docking run sees it.
#include "docking/catalog_view.h"
#include "state/program_state.h"
#include "text/text.h"

namespace korvani::docking_detail {

// The window as a run sees it. Everything the run tells it goes to the view
// while the window is there and is dropped once it has gone, so that no step
// of the run needs to ask first; the run asks closed() only where it decides
// whether to go on.
class RunReport {
 public:
  explicit RunReport(CatalogView& view) : view_(view) {}

  // Once the window has gone it stays gone for the run.
  bool closed() {
    if (!closed_ && view_.closed()) closed_ = true;
    return closed_;
  }
  bool stop_requested() { return !closed() && view_.stop_requested(); }

  int item_count() { return closed() ? 0 : view_.item_count(); }
  bool item_ticked(int index) { return !closed() && view_.item_ticked(index); }
  Text item_text(int index) { return closed() ? Text() : view_.item_text(index); }
  std::optional<std::set<Text>> whole_catalog_ids() {
    return closed() ? std::nullopt : view_.whole_catalog_ids();
  }
  void append_log(const Text& line) {
    if (!closed()) view_.append_log(line);
  }
  void set_button_enabled(bool enabled) {
    if (!closed()) view_.set_button_enabled(enabled);
  }
  void set_timer_interval(int ms) {
    if (!closed()) view_.set_timer_interval(ms);
  }
  void set_progress(int done, int total) {
    if (!closed()) view_.set_progress(done, total);
  }
  void show_box(const Text& text, const Text& title) {
    if (!closed()) view_.show_box(text, title);
  }
  void run_over(const RunCounts& counts, const Text& why_ended) {
    if (!closed()) view_.run_over(counts, why_ended);
  }
  void keep_docking_texts(const ProgramState& run_state) {
    if (!closed()) view_.keep_docking_texts(run_state);
  }
  // The tick box; its default once the window has gone.
  bool skip_docked_directories() { return closed() || view_.skip_docked_directories(); }
  // False when the window went before or during the pause.
  bool wait_ms(int ms) {
    if (!closed()) view_.wait_ms(ms);
    return !closed();
  }
  // False when the window went, or the user gave up the log-in.
  bool wait_for_backend_login() { return !closed() && view_.wait_for_backend_login(); }

 private:
  CatalogView& view_;
  bool closed_ = false;
};

}  // namespace korvani::docking_detail
