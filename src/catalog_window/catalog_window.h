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
#include <set>
#include <vector>

#include "catalog/catalog.h"
#include "docking/catalog_view.h"
#include "docking/docking_run.h"
#include "state/program_state.h"
#include "state/running_work.h"
#include "supplier/supplier_login.h"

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

namespace platform {
class Clock;
}
struct RunCounts;
struct UpdateTimerParts;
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

  // "读取卡盟目录"; nothing while the catalog request or a timer run goes.
  // When the last request brought no whole page, it asks again and reads
  // the page once it has come whole.
  void read_catalog();
  // One event of `时钟1`: the parent-follows rule on the current item.
  void apply_parent_rule();
  // `选择框4` clicked: every item, or with a search text the items shown.
  void select_all(bool ticked);
  // The search field's text changed.
  void set_filter(const QString& text);
  // The label beside the list: ticked main and sub-directories of all.
  void update_counts();
  // The counts of what the supplier took away, beside the tick counts.
  void show_removals(int withdrawn, int dropped);
  // `批量对接` clicked: `对接目录框` alone starts a cloning run, with
  // `对接商品框` a goods docking run; without `对接目录框` nothing happens.
  // The one way a run starts, whoever asks: false, and nothing starts, while
  // a run of this window goes, from its start until its thread has ended,
  // nor while a timer run reads the catalog for its own run. `quiet`: a
  // timer run's, which shows no box.
  bool start_docking(bool quiet = false);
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
  // nothing while a preview, a docking run or a timer run goes.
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
  // The list is a catalog read whole from the supplier in this start: its
  // page came to its end with directories, and every row was read.
  bool catalog_whole() const { return catalog_whole_; }
  // Then the supplier directory ids of every item of the list; none
  // otherwise (CatalogView::whole_catalog_ids).
  std::optional<std::set<Text>> whole_catalog_ids() const;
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

  // The update timer ("定时对接新商品"): every chosen number of hours the
  // window reads the supplier's catalog again, keeps the user's ticks and
  // runs "批量对接" as its check boxes stand; between runs it keeps the
  // back-end session alive. Kept in the program's settings file.
  bool update_timer_on() const;
  int update_timer_hours() const;
  // As if the user set the check box and the interval.
  void set_update_timer(bool on, int hours);
  // Asks the schedule what is due now and does it. The window's own timer
  // calls it; tests that drive the clock call it after each step.
  void check_schedule();
  // The status line beside the timer: when the next run is due, or what the
  // timer waits for.
  QString update_status() const;
  // A timer run reads the catalog or docks.
  bool timer_run_going() const;
  // What the window last told the user outside itself (the tray's
  // notification, or the log line that stands in for it without a tray),
  // and how often it did.
  QString last_notice() const;
  int notices() const;
  // Hides the window to the tray icon while the timer is on; false when the
  // system has no tray (the window then stays).
  bool hide_to_tray();
  void show_from_tray();
  // The clock the schedule runs by; null: the system's clock that goes on
  // while the machine sleeps. Before the window is made.
  static void set_schedule_clock(platform::Clock* clock);
  // A run's last word before its box (window thread).
  void docking_run_over(const RunCounts& counts, const Text& why_ended);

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
  // "读取卡盟目录", "预览" and "批量对接" as the work going allows: a timer
  // run holds all three from its catalog read to its last write.
  void update_work_buttons();
  // `for_timer`: the catalog read of an update run, which logs in to the
  // supplier again when the session has ended. `then_read`: a press of
  // "读取卡盟目录" reads the page as soon as it has come whole.
  void start_catalog_fetch(bool for_timer = false, bool then_read = false);
  // The worker's answer, on the window's thread. Called by name: a queued
  // call that carries nothing, so that the answer passes under a lock that
  // the thread checkers see.
  Q_INVOKABLE void catalog_fetched();
  // Ends the catalog request in flight and waits for its worker.
  void end_catalog_fetch();

  // The update timer (catalog_window_timer_qt.cpp).
  void build_update_timer(QWidget* frame);
  bool busy_for_timer() const;
  void start_timer_run();
  void timer_catalog_read(SharedText text, const WebAnswer& answer, bool whole, bool has_directories,
                          std::optional<LoginVerdict> login);
  // A catalog read that brought no whole page: the list and its ticks stay,
  // the next timer run reads again, and reads that keep failing call the
  // user.
  void timer_read_failed(const QString& why);
  // `wants_user`: only the user can mend it (a log-in); `title`: the
  // notification's, when not "定时对接未成功".
  void timer_run_failed(const QString& why, bool wants_user, const QString& title = {});
  // The run waits in the supplier log-in window for the user; it goes on
  // with a new catalog read once the user has logged in.
  void ask_supplier_log_in(const QString& why);
  void start_keep_alive();
  Q_INVOKABLE void keep_alive_done();
  // Tells the user outside the window: the tray's notification, and when the
  // user is wanted the window back from the tray and the taskbar flashing.
  void tell_user(const QString& title, const QString& text, bool wants_user);
  void arm_schedule_timer();
  void show_update_status();
  void update_timer_changed();
  void hand_docking_clicked();
  bool ask_before_closing();
  void end_update_timer();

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
  // What the supplier took away, as the last preview or run counted it
  // (goods no longer listed, directories dropped); shown until the next.
  std::optional<std::pair<int, int>> removals_;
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
    bool for_timer = false;  // the catalog read of an update run
    bool then_read = false;  // asked again by a press of "读取卡盟目录"
    bool whole = false;      // the page reached its end
    bool has_directories = false;
    std::optional<LoginVerdict> login;
  };
  std::mutex fetched_mutex_;
  std::optional<FetchedCatalog> fetched_;  // the worker's answer until the window takes it
  bool fetch_going_ = false;
  // The last catalog request brought no whole page, and nothing of it was
  // kept: the next press of "读取卡盟目录" asks again.
  bool page_missing_ = false;
  bool catalog_whole_ = false;
  std::unique_ptr<UpdateTimerParts> update_timer_;
};

}  // namespace korvani
