#pragma once
// The third window, where the user works from then on: read the supplier's
// catalog into the check list, find items by name or id, tick what is wanted
// (a main directory carries its sub-directories along, "全选" ticks
// everything, or everything found), see what a run would do ("预览"), and
// start batch docking on a worker thread, which reports in the log pane.
#include <QPointer>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "catalog/catalog.h"
#include "docking/catalog_view.h"
#include "docking/docking_run.h"
#include "state/program_state.h"
#include "state/running_work.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;
class QTreeView;
class QTreeWidget;

namespace korvani {

class BackendReloginWindow;
struct DockingPreview;
class CatalogListBox;
class CatalogListModel;
class CatalogTableModel;
class CatalogViewQt;

class CatalogWindow : public QWidget {
  Q_OBJECT

 public:
  // Creates and shows the window, then runs its creation steps: the back
  // end's base address, the supplier line, the catalog request, the timer.
  static CatalogWindow* open(ProgramState& state);

  explicit CatalogWindow(ProgramState& state, QWidget* parent = nullptr);
  ~CatalogWindow() override;

  void run_creation_steps();

  // The catalog request of the creation steps runs on a worker of the
  // window's own, which the window waits for before it goes; true until its
  // answer has been taken into catalog_text. Meanwhile "读取卡盟目录" is off.
  bool catalog_fetch_going() const { return fetch_going_; }
  // Catalog requests started and not yet ended, in this process.
  static int running_catalog_fetches();

  // "读取卡盟目录"; nothing while the catalog request runs.
  void read_catalog();
  // One event of `时钟1`: the parent-follows rule on the current item.
  void apply_parent_rule();
  // `选择框4` clicked: every item, or with a search text the items shown.
  void select_all(bool ticked);
  // The search field's text changed.
  void set_filter(const QString& text);
  // The label beside the list: ticked main and sub-directories of all.
  void update_counts();
  // `批量对接` clicked: `对接目录框` alone starts a cloning run, with
  // `对接商品框` a goods docking run; without `对接目录框` nothing happens.
  // The one way a run starts, whoever asks: false, and nothing starts, while
  // a run of this window goes, from its start until its thread has ended.
  bool start_docking();
  // A run started and its thread not yet ended.
  bool docking_going() const { return run_ != nullptr; }

  // The log pane `编辑框1`: the line goes to the end, and the end is shown.
  void append_log(const Text& line);
  void set_docking_button_enabled(bool enabled);
  // What a docking run leaves for the next one (sign_str, good_ids,
  // good_dirs) goes back into the program's texts.
  void keep_docking_texts(const ProgramState& run_state);
  // 0 stops `时钟1`.
  void set_timer_interval(int ms);
  int timer_interval() const;

  // The progress bar: items done of items ticked.
  void set_progress(int done, int total);
  // "停止" clicked: the running run ends after its request in flight, and a
  // re-login it waits on is given up.
  void stop_docking();
  // "跳过已对接目录", asked at the start of each run.
  bool skip_docked_directories() const;
  // A run's box is its last word: from then on there is nothing to stop.
  void docking_box_shown();

  // "预览": on a worker, reads the back end's directory page and the run
  // journal and tells for every ticked item what a run would do now. Does
  // nothing while a preview or a docking run goes.
  void start_preview();
  // The worker's answer, on the window's thread. `generation` and `runs` are
  // the list's and the window's when the preview started: marks are shown
  // only when neither ticks, catalog nor a docking run came between.
  void preview_done(const DockingPreview& preview, std::uint64_t generation, int runs);
  bool preview_going() const { return preview_going_; }

  // The re-login window of a run that met an expired back-end session.
  BackendReloginWindow* open_relogin_window();
  // Closes it; `logged_in` says why.
  void close_relogin_window(bool logged_in);
  Text backend_root() const { return state_.backend_root; }

  CatalogListModel* list_model() const;
  CatalogListBox* list_box() const { return list_box_; }
  const CatalogTable& work_table() const { return table_; }

  // The worker bodies a click starts. Tests put stand-ins here; empty
  // functions restore clone_directories and clone_and_dock_goods.
  static void set_docking_runs(DockingRun::Body clone, DockingRun::Body goods);
  // The box a run shows goes with this object, which goes when the window
  // closes.
  QObject* run_box_owner() const { return run_box_owner_; }
  // Docking runs started and not yet ended, in this process.
  static int running_docking_runs();
  // Previews whose request has not ended yet, in this process.
  static int running_previews();

  // The selection rule's period.
  static constexpr int selection_interval_ms = 100;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  // The run's thread posts this as its last step: the run is over, and the
  // button comes back.
  void run_ended();
  // Cancels the requests in flight of the window's workers, takes their box
  // with it, and waits a short while (kLastStepsWaitMs) for them to finish:
  // a run notes what became of its write and keeps its journal and log.
  void end_work();
  void update_preview_button();
  void start_catalog_fetch();
  // The worker's answer, on the window's thread. Called by name: a queued
  // call that carries nothing, so that the answer passes under a lock that
  // the thread checkers see.
  Q_INVOKABLE void catalog_fetched();
  // Ends the catalog request in flight and waits for its worker.
  void end_catalog_fetch();

  ProgramState& state_;
  CatalogTable table_;
  std::shared_ptr<CatalogViewQt> view_;

  CatalogListBox* list_box_ = nullptr;
  CatalogTableModel* table_model_ = nullptr;
  QPushButton* read_button_ = nullptr;
  QTimer* timer_ = nullptr;
  QPlainTextEdit* log_ = nullptr;
  QLabel* supplier_label_ = nullptr;
  QCheckBox* select_all_box_ = nullptr;
  QCheckBox* dock_goods_box_ = nullptr;
  QCheckBox* dock_directories_box_ = nullptr;
  QPushButton* dock_button_ = nullptr;
  QTreeView* work_table_view_ = nullptr;
  QTreeWidget* goods_table_view_ = nullptr;
  QLineEdit* goods_field_ = nullptr;
  QProgressBar* progress_bar_ = nullptr;
  QPushButton* stop_button_ = nullptr;
  QCheckBox* skip_box_ = nullptr;
  QLineEdit* filter_field_ = nullptr;
  QLabel* counts_label_ = nullptr;
  QPushButton* preview_button_ = nullptr;
  QPointer<BackendReloginWindow> relogin_;
  QObject* run_box_owner_ = nullptr;
  // The window's one docking run, from its start until its thread has ended.
  // A run gives the button back before its last steps (its texts, its log
  // file); a second run beside those would start from a journal and texts
  // still being written, so the button waits for the thread.
  std::unique_ptr<DockingRun> run_;
  // Runs this window started, ever: a preview that saw a run start has
  // nothing to show.
  int runs_started_ = 0;
  bool preview_going_ = false;
  // The preview going, and earlier ones returning from their answer.
  std::unique_ptr<Worker> preview_worker_;
  std::vector<std::unique_ptr<Worker>> ending_previews_;
  Worker fetch_worker_{WorkKind::catalog_read};
  std::atomic<bool> fetch_stop_{false};
  struct FetchedCatalog {
    SharedText text;
    WebAnswer answer;
  };
  std::mutex fetched_mutex_;
  std::optional<FetchedCatalog> fetched_;  // the worker's answer until the window takes it
  bool fetch_going_ = false;
};

}  // namespace korvani
