// Docking runs started from the catalog window against the demo shop: the
// button rule with the real runs, the window while a run goes on and while
// its final box is up, closing it mid-run, a whole goods docking run from
// the supplier log-in on, the run's own controls (progress, stop, the skip
// tick box), a run that meets an expired back-end session, and the preview
// of what a run would do.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#ifndef _WIN32
#include <QWebEngineView>
#endif
#include <QtTest>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "catalog_window/catalog_list_model_qt.h"
#include "catalog_window/catalog_view_qt.h"
#include "catalog_window/catalog_window.h"
#include "demo_shop.h"
#include "docking/backend_relogin_window.h"
#include "platform/http.h"
#include "state/program_state.h"
#include "state/running_work.h"
#include "supplier/supplier_login_window.h"
#include "support/qt_test_support.h"
#include "support/test_support.h"
#include "text/qt_text_qt.h"

using namespace korvani;
using test::log_in_backend;
using test::log_in_supplier;
using test::top_level;
using test::visible_box;

namespace {

QString q(const char* utf8) { return QString::fromUtf8(utf8); }

std::vector<std::string> backend_paths(const demo_shop::DemoShop& shop) {
  std::vector<std::string> paths;
  for (const auto& r : shop.requests())
    if (r.side == "backend") paths.push_back(r.path);
  return paths;
}

bool any_goods_request(const std::vector<std::string>& paths) {
  return std::any_of(paths.begin(), paths.end(),
                     [](const std::string& p) { return p.find("/platform/") != std::string::npos; });
}

std::vector<std::vector<std::string>> data_lines(const std::string& file) {
  std::vector<std::vector<std::string>> lines;
  std::ifstream in(std::filesystem::path(qgetenv("KORVANI_DEMO_SHOP_DATA").toStdString()) / file);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    std::size_t from = 0;
    for (std::size_t bar; (bar = line.find('|', from)) != std::string::npos; from = bar + 1)
      fields.push_back(line.substr(from, bar - from));
    fields.push_back(line.substr(from));
    lines.push_back(std::move(fields));
  }
  return lines;
}

// One directory of the supplier's catalog, in list order.
struct SupplierDirectory {
  std::string id;
  std::string name;       // UTF-8, as the supplier means it
  std::string parent_id;  // empty for a main directory
};

std::vector<SupplierDirectory> supplier_catalog(const std::string& file) {
  std::vector<SupplierDirectory> out;
  std::string parent;
  for (const auto& f : data_lines(file)) {
    if (f.size() < 3) continue;
    // The page writes names HTML-escaped and sometimes percent-coded.
    const std::string name = ansi_to_utf8(html_unescape(percent_decode(f[2])));
    if (f[0] == "main") {
      parent = f[1];
      out.push_back({f[1], name, ""});
    } else {
      out.push_back({f[1], name, parent});
    }
  }
  return out;
}

// The word each item of the list is marked with, "" for none.
QStringList marks(CatalogWindow* window) {
  QStringList out;
  for (int i = 0; i < window->list_model()->count(); ++i) out << window->list_model()->mark(i);
  return out;
}

QStringList marked(int rows, const std::map<int, const char*>& words) {
  QStringList out(rows, QString());
  for (const auto& [row, word] : words) out[row] = q(word);
  return out;
}

QString log_of(CatalogWindow* window) {
  return window->findChild<QPlainTextEdit*>(q("编辑框1"))->toPlainText();
}

// Clicks "预览" and waits for its answer; false when the button did not go
// off for the preview or did not come back.
bool preview(CatalogWindow* window) {
  auto* button = window->findChild<QPushButton*>(q("按钮_预览"));
  // The button comes back once the window has let the last run's thread go,
  // a moment after that thread has ended.
  if (!button || !QTest::qWaitFor([&] { return button->isEnabled(); }, 10000)) return false;
  QTest::mouseClick(button, Qt::LeftButton);
  const bool off = !button->isEnabled() && window->preview_going();
  return QTest::qWaitFor([&] { return button->isEnabled(); }, 10000) && off;
}

std::size_t count_of(const std::vector<std::string>& paths, const char* path) {
  return static_cast<std::size_t>(std::count(paths.begin(), paths.end(), std::string(path)));
}

// Clicks the button from inside the call that enables it, before the window
// thread does anything else: the quickest click a user could make.
class ClickWhenEnabled : public QObject {
 public:
  explicit ClickWhenEnabled(QPushButton* button) : QObject(button), button_(button) {
    button->installEventFilter(this);
  }
  bool clicked = false;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!clicked && watched == button_ && event->type() == QEvent::EnabledChange && button_->isEnabled()) {
      clicked = true;
      button_->click();
    }
    return false;
  }

 private:
  QPushButton* button_;
};

}  // namespace

class DockingWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void cleanup();
  void cleanupTestCase();

  void button_rule_data();
  void button_rule();
  void window_stays_usable_during_a_run_and_its_final_box();
  void an_empty_list_asks_for_the_catalog_and_leaves_the_window_working();
  void a_second_run_starts_with_the_key_of_the_first_data();
  void a_second_run_starts_with_the_key_of_the_first();
  void two_clicks_before_the_run_starts_make_one_run();
  void no_two_runs_overlap_whoever_asks();
  void closing_mid_run_stops_the_requests();
  void closing_mid_save_ends_the_save_at_once();
  void closing_waits_only_a_short_while_for_a_run_that_hangs();
  void closing_the_window_takes_the_final_box_with_it();
  void supplier_log_in_through_a_whole_goods_docking_run();
  void run_controls_lie_in_the_free_column_data();
  void run_controls_lie_in_the_free_column();
  void stop_and_progress_through_a_run();
  void stop_ends_the_run_within_one_request_data();
  void stop_ends_the_run_within_one_request();
  void skip_tick_box_is_read_at_the_start_of_each_run();
  void a_rerun_over_the_same_ticks_data();
  void a_rerun_over_the_same_ticks();
  void an_expired_session_mid_run_pauses_it_until_the_log_in();
  void the_preview_before_and_after_a_run();
  void the_preview_button_is_off_while_a_preview_or_a_run_goes();
  void a_preview_clicked_the_moment_the_last_one_answered_goes();
  void a_preview_answered_after_a_change_marks_nothing_data();
  void a_preview_answered_after_a_change_marks_nothing();
  void a_preview_without_the_directory_page_says_so_data();
  void a_preview_without_the_directory_page_says_so();
  void closing_the_window_during_a_preview();
  void a_preview_with_goods_counts_the_new_goods_and_stop_ends_it();

 private:
  CatalogWindow* open_read_window();
  void start(CatalogWindow* window, bool directories, bool goods);

  std::unique_ptr<demo_shop::DemoShop> shop_;
  std::unique_ptr<test::TempDir> dir_;
  std::unique_ptr<ProgramState> state_;
};

void DockingWindowTest::initTestCase() {
  QApplication::setQuitOnLastWindowClosed(false);
  CatalogViewQt::set_wait_override_ms(0);
  BackendReloginWindow::set_poll_interval_ms(50);
  shop_ = std::make_unique<demo_shop::DemoShop>();
  QVERIFY(shop_->start());
  QVERIFY(log_in_backend(*shop_));
  QVERIFY(log_in_supplier(*shop_));
}

void DockingWindowTest::init() {
  dir_ = std::make_unique<test::TempDir>();
  state_ = std::make_unique<ProgramState>();
  state_->shared_regex = std::make_unique<RegexObject>();
  state_->backend_url = shop_->backend_root() + "main.html";
  state_->backend_root = shop_->backend_entry_url();
  state_->supplier_host = shop_->supplier_host();
  state_->supplier_id = shop_->platform_id();
  state_->files_dir = dir_->path().string();
  shop_->clear_faults();
  // A test before may have left the jar with another shop's sessions, or
  // this shop's expired.
  QVERIFY(log_in_backend(*shop_));
  QVERIFY(log_in_supplier(*shop_));
  shop_->clear_requests();
  CatalogWindow::set_docking_runs({}, {});
}

void DockingWindowTest::cleanup() {
  CatalogViewQt::set_wait_override_ms(0);
  shop_->clear_faults();
  if (QMessageBox* box = visible_box()) box->button(QMessageBox::Ok)->click();
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (!widget->parent()) widget->close();
  QTRY_COMPARE_WITH_TIMEOUT(CatalogWindow::running_docking_runs(), 0, 10000);
  QTRY_COMPARE_WITH_TIMEOUT(CatalogWindow::running_previews(), 0, 10000);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void DockingWindowTest::cleanupTestCase() { shop_.reset(); }

// A catalog window with the demo catalog read into its list and the main
// directory "视频会员" (row 10) and its two sub-directories ticked.
CatalogWindow* DockingWindowTest::open_read_window() {
  CatalogWindow* window = CatalogWindow::open(*state_);
  if (!QTest::qWaitFor([window] { return !window->catalog_fetch_going(); }, 30000)) return window;
  window->findChild<QPushButton*>(q("按钮1"))->click();
  CatalogListModel* model = window->list_model();
  if (model->count() < 13) return window;
  for (int row : {10, 11, 12}) model->set_ticked(row, true);
  shop_->clear_requests();
  return window;
}

void DockingWindowTest::start(CatalogWindow* window, bool directories, bool goods) {
  window->findChild<QCheckBox*>(q("对接目录框"))->setChecked(directories);
  window->findChild<QCheckBox*>(q("对接商品框"))->setChecked(goods);
  QTest::mouseClick(window->findChild<QPushButton*>(q("批量对接")), Qt::LeftButton);
}

void DockingWindowTest::button_rule_data() {
  QTest::addColumn<bool>("directories");
  QTest::addColumn<bool>("goods");
  QTest::addColumn<bool>("runs");
  QTest::addColumn<bool>("docks_goods");
  QTest::newRow("no option ticked does nothing") << false << false << false << false;
  QTest::newRow("dock goods alone does nothing") << false << true << false << false;
  QTest::newRow("dock directories alone clones without goods") << true << false << true << false;
  QTest::newRow("both options clone and dock the goods") << true << true << true << true;
}

void DockingWindowTest::button_rule() {
  QFETCH(bool, directories);
  QFETCH(bool, goods);
  QFETCH(bool, runs);
  QFETCH(bool, docks_goods);

  CatalogWindow* window = open_read_window();
  QCOMPARE(window->list_model()->count(), 14);
  start(window, directories, goods);
  if (!runs) {
    QCOMPARE(CatalogWindow::running_docking_runs(), 0);
    QTest::qWait(200);
    QVERIFY(backend_paths(*shop_).empty());
    QVERIFY(!visible_box());
    QVERIFY(window->findChild<QPushButton*>(q("批量对接"))->isEnabled());
    return;
  }
  QTRY_VERIFY_WITH_TIMEOUT(visible_box() != nullptr, 10000);
  QCOMPARE(visible_box()->text(), q("目录克隆完成"));
  const auto paths = backend_paths(*shop_);
  QCOMPARE(std::count(paths.begin(), paths.end(), "/admin/directory/saveDirectory.html"), 3);
  QCOMPARE(any_goods_request(paths), docks_goods);
  const QString log = window->findChild<QPlainTextEdit*>(q("编辑框1"))->toPlainText();
  QVERIFY2(log.contains(q("腾讯视频VIP子目录克隆成功\n")), qPrintable(log));
  // Only the goods run logs a main directory's id and name on lines of their own.
  QCOMPARE(log.contains(q("----\n1004\n视频会员\n")), docks_goods);
}

void DockingWindowTest::window_stays_usable_during_a_run_and_its_final_box() {
  CatalogWindow* window = open_read_window();
  auto* dock = window->findChild<QPushButton*>(q("批量对接"));
  auto* select_all = window->findChild<QCheckBox*>(q("选择框4"));
  CatalogListModel* model = window->list_model();
  // The first save takes a while, so that the run is caught waiting on it.
  shop_->add_fault({.path_suffix = "directory/saveDirectory.html",
                    .fault = demo_shop::Fault::delay,
                    .delay_ms = 600,
                    .times = 1});
  start(window, true, false);
  // The worker disables the button, then stops the timer, each in a call of
  // its own.
  QTRY_VERIFY_WITH_TIMEOUT(!dock->isEnabled() && window->timer_interval() == 0, 2000);
  QTRY_VERIFY_WITH_TIMEOUT(!backend_paths(*shop_).empty(), 2000);
  QCOMPARE(CatalogWindow::running_docking_runs(), 1);

  // While the worker waits for the back end, the window answers at once.
  QVERIFY(!model->ticked(0));
  model->set_ticked(0, true);
  QVERIFY(model->ticked(0));
  model->set_ticked(0, false);
  QVERIFY(!QApplication::activeModalWidget());

  QTRY_VERIFY_WITH_TIMEOUT(visible_box() != nullptr, 10000);
  QMessageBox* box = visible_box();
  QCOMPARE(box->text(), q("目录克隆完成"));
  QCOMPARE(box->windowTitle(), q("提示"));
  QCOMPARE(box->icon(), QMessageBox::NoIcon);
  // The box holds up the worker only.
  QCOMPARE(box->windowModality(), Qt::NonModal);
  QVERIFY(!QApplication::activeModalWidget());
  QVERIFY(!dock->isEnabled());
  QCOMPARE(window->timer_interval(), 0);
  QTest::mouseClick(select_all, Qt::LeftButton);
  QVERIFY(model->ticked(model->count() - 1));
  window->findChild<QPushButton*>(q("按钮1"))->click();
  QCOMPARE(model->count(), 14);
  QVERIFY(!model->ticked(0));
  QVERIFY(!dock->isEnabled());

  box->button(QMessageBox::Ok)->click();
  QTRY_VERIFY_WITH_TIMEOUT(dock->isEnabled() && window->timer_interval() == 100, 2000);
  QTRY_COMPARE_WITH_TIMEOUT(CatalogWindow::running_docking_runs(), 0, 2000);
}

void DockingWindowTest::an_empty_list_asks_for_the_catalog_and_leaves_the_window_working() {
  CatalogWindow* window = CatalogWindow::open(*state_);
  auto* dock = window->findChild<QPushButton*>(q("批量对接"));
  QCOMPARE(window->list_model()->count(), 0);
  start(window, true, true);
  QTRY_VERIFY_WITH_TIMEOUT(visible_box() != nullptr, 5000);
  QMessageBox* box = visible_box();
  QCOMPARE(box->text(), q("您还没刷新目录"));
  QCOMPARE(box->windowTitle(), q("提示"));
  QVERIFY(!dock->isEnabled());
  QCOMPARE(window->timer_interval(), 0);
  box->button(QMessageBox::Ok)->click();
  QTRY_VERIFY_WITH_TIMEOUT(dock->isEnabled(), 2000);
  QCOMPARE(window->timer_interval(), 100);
  QVERIFY(backend_paths(*shop_).empty());

  // Ticking a main directory ticks its sub-directories again.
  window->findChild<QPushButton*>(q("按钮1"))->click();
  CatalogListModel* model = window->list_model();
  QCOMPARE(model->count(), 14);
  window->list_box()->set_current_row(10);
  model->setData(model->index(10), Qt::Checked, Qt::CheckStateRole);
  QTRY_VERIFY_WITH_TIMEOUT(model->ticked(11) && model->ticked(12), 1000);
}

void DockingWindowTest::a_second_run_starts_with_the_key_of_the_first_data() {
  QTest::addColumn<bool>("at_once");
  QTest::newRow("a click after the first box was closed") << false;
  QTest::newRow("a click the moment the button comes back") << true;
}

void DockingWindowTest::a_second_run_starts_with_the_key_of_the_first() {
  QFETCH(bool, at_once);
  CatalogWindow* window = open_read_window();
  auto* dock = window->findChild<QPushButton*>(q("批量对接"));
  const std::size_t before = shop_->batch_saves().size();
  start(window, true, true);
  QTRY_VERIFY_WITH_TIMEOUT(visible_box() != nullptr, 10000);
  const auto first = shop_->batch_saves();
  QCOMPARE(first.size(), before + 2);
  QVERIFY(first[before].key_ok);
  const std::string key = first[before].sign;

  // The second run's goods queries get no page: the only key it can have is
  // the one the first run found.
  shop_->add_fault(
      {.path_suffix = "platform/platFormDirGoodsDataQuery.html", .fault = demo_shop::Fault::drop});
  // The directories are made again, so that their goods are docked again.
  window->findChild<QCheckBox*>(q("选择框_跳过已对接"))->setChecked(false);
  auto* quick = at_once ? new ClickWhenEnabled(dock) : nullptr;
  visible_box()->button(QMessageBox::Ok)->click();
  if (at_once) {
    QTRY_VERIFY_WITH_TIMEOUT(quick->clicked, 2000);
  } else {
    QTRY_VERIFY_WITH_TIMEOUT(dock->isEnabled(), 2000);
    QTRY_COMPARE_WITH_TIMEOUT(CatalogWindow::running_docking_runs(), 0, 2000);
    QCOMPARE(state_->sign_str, key);
    QTest::mouseClick(dock, Qt::LeftButton);
  }
  QTRY_VERIFY_WITH_TIMEOUT(shop_->batch_saves().size() == before + 4 && visible_box() != nullptr, 10000);
  const auto saves = shop_->batch_saves();
  for (std::size_t i = before + 2; i < before + 4; ++i) {
    QCOMPARE(saves[i].sign, key);
    QVERIFY(saves[i].key_ok);
    QVERIFY(saves[i].good_ids.empty());
  }
  // The selection timer stays stopped for the whole second run.
  QCOMPARE(window->timer_interval(), 0);
  QVERIFY(!dock->isEnabled());
  visible_box()->button(QMessageBox::Ok)->click();
  QTRY_VERIFY_WITH_TIMEOUT(dock->isEnabled() && window->timer_interval() == 100, 2000);
  QTRY_COMPARE_WITH_TIMEOUT(CatalogWindow::running_docking_runs(), 0, 2000);
  QCOMPARE(state_->sign_str, key);
}

void DockingWindowTest::two_clicks_before_the_run_starts_make_one_run() {
  CatalogWindow* window = open_read_window();
  auto* dock = window->findChild<QPushButton*>(q("批量对接"));
  window->findChild<QCheckBox*>(q("对接目录框"))->setChecked(true);
  // Both clicks are handled before either worker can disable the button.
  dock->click();
  dock->click();
  QTRY_VERIFY_WITH_TIMEOUT(visible_box() != nullptr, 10000);
  QTRY_COMPARE_WITH_TIMEOUT(CatalogWindow::running_docking_runs(), 1, 2000);
  const auto paths = backend_paths(*shop_);
  QCOMPARE(std::count(paths.begin(), paths.end(), "/admin/directory/saveDirectory.html"), 3);
  int boxes = 0;
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (qobject_cast<QMessageBox*>(widget) && widget->isVisible()) ++boxes;
  QCOMPARE(boxes, 1);
  visible_box()->button(QMessageBox::Ok)->click();
  QTRY_VERIFY_WITH_TIMEOUT(dock->isEnabled(), 2000);
}

// Runs that give the button back and then take last steps of their own, as
// the real ones do (their log file, the texts they hand back). Whoever asks
// for a run meanwhile, the button or a call such as a timer's, gets none:
// the next run starts only once the last one's thread has ended.
void DockingWindowTest::no_two_runs_overlap_whoever_asks() {
  struct Runs {
    std::atomic<int> started{0};
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    std::atomic<bool> in_last_steps{false};
    std::atomic<bool> finish{false};
  };
  auto runs = std::make_shared<Runs>();
  DockingRun::Body body = [runs](CatalogView& view, ProgramState&) {
    ++runs->started;
    const int now = ++runs->inside;
    for (int most = runs->most; now > most && !runs->most.compare_exchange_weak(most, now);) {
    }
    view.set_button_enabled(false);
    view.set_button_enabled(true);
    runs->in_last_steps = true;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!runs->finish && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    runs->in_last_steps = false;
    --runs->inside;
  };
  CatalogWindow::set_docking_runs(body, body);
  CatalogWindow* window = CatalogWindow::open(*state_);
  auto* dock = window->findChild<QPushButton*>(q("批量对接"));
  window->findChild<QCheckBox*>(q("对接目录框"))->setChecked(true);

  for (int run = 1; run <= 2; ++run) {
    runs->finish = false;
    QTRY_VERIFY_WITH_TIMEOUT(dock->isEnabled(), 5000);
    dock->click();
    QTRY_VERIFY_WITH_TIMEOUT(runs->in_last_steps, 5000);
    // The run has given the button back and is still going.
    dock->click();
    window->start_docking();
    QTest::qWait(100);
    QCOMPARE(runs->started.load(), run);
    QVERIFY(!dock->isEnabled());
    runs->finish = true;
    QTRY_COMPARE_WITH_TIMEOUT(CatalogWindow::running_docking_runs(), 0, 5000);
  }
  QTRY_VERIFY_WITH_TIMEOUT(dock->isEnabled(), 5000);
  QCOMPARE(runs->most.load(), 1);
}

void DockingWindowTest::closing_mid_run_stops_the_requests() {
  CatalogWindow* window = open_read_window();
  // The page read after the first save (the first read is the picture
  // before it).
  shop_->add_fault({.path_suffix = "directory/initadd.html",
                    .fault = demo_shop::Fault::delay,
                    .delay_ms = 500,
                    .skip = 1,
                    .times = 1});
  start(window, true, true);
  auto reached_page = [&] {
    const auto paths = backend_paths(*shop_);
    return std::count(paths.begin(), paths.end(), "/admin/directory/initadd.html") > 1;
  };
  QTRY_VERIFY_WITH_TIMEOUT(reached_page(), 5000);

  QPointer<CatalogWindow> guard(window);
  window->close();
  // The closing waited for the run to end its request and keep its log.
  QCOMPARE(CatalogWindow::running_docking_runs(), 0);
  QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), 2000);
  QTest::qWait(100);
  // The page that was under way was the run's last request.
  const auto paths = backend_paths(*shop_);
  QCOMPARE(paths,
           (std::vector<std::string>{"/admin/directory/initadd.html", "/admin/directory/saveDirectory.html",
                                     "/admin/directory/initadd.html"}));
  QVERIFY(!visible_box());
}

// The limits below are for a hang, not a speed: the shop holds its answer
// for a minute, and a write's deadline is two.
void DockingWindowTest::closing_mid_save_ends_the_save_at_once() {
  CatalogWindow* window = open_read_window();
  shop_->add_fault({.path_suffix = "directory/saveDirectory.html",
                    .fault = demo_shop::Fault::delay,
                    .delay_ms = 60000,
                    .times = 1});
  start(window, true, true);
  QTRY_VERIFY_WITH_TIMEOUT(count_of(backend_paths(*shop_), "/admin/directory/saveDirectory.html") == 1, 5000);

  QElapsedTimer closing;
  closing.start();
  window->close();
  QVERIFY2(closing.elapsed() < 5000, qPrintable(QString::number(closing.elapsed())));
  // Nothing is left for the program's end to wait for.
  QCOMPARE(running_work(), 0);
  // The directory page before the first save, then the save, and nothing after it.
  QCOMPARE(backend_paths(*shop_), (std::vector<std::string>{"/admin/directory/initadd.html",
                                                            "/admin/directory/saveDirectory.html"}));
}

// A run that does not heed the closing (its last step hangs, as a write to
// a disk that does not answer would) keeps neither the window nor the
// program: it is left to end on its own.
void DockingWindowTest::closing_waits_only_a_short_while_for_a_run_that_hangs() {
  auto hanging = std::make_shared<std::atomic<bool>>(false);
  CatalogWindow::set_docking_runs(
      [hanging](CatalogView& view, ProgramState&) {
        view.set_button_enabled(false);
        *hanging = true;
        std::this_thread::sleep_for(std::chrono::seconds(7));
      },
      {});
  CatalogWindow* window = CatalogWindow::open(*state_);
  window->findChild<QCheckBox*>(q("对接目录框"))->setChecked(true);
  window->findChild<QPushButton*>(q("批量对接"))->click();
  QTRY_VERIFY_WITH_TIMEOUT(hanging->load(), 5000);

  QPointer<CatalogWindow> guard(window);
  QElapsedTimer closing;
  closing.start();
  window->close();
  QVERIFY2(closing.elapsed() < 5000, qPrintable(QString::number(closing.elapsed())));
  QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), 2000);
  QCOMPARE(CatalogWindow::running_docking_runs(), 1);
  QVERIFY(!wait_for_running_work(0));
}

void DockingWindowTest::closing_the_window_takes_the_final_box_with_it() {
  CatalogWindow* window = open_read_window();
  start(window, true, false);
  QTRY_VERIFY_WITH_TIMEOUT(visible_box() != nullptr, 10000);
  QPointer<QMessageBox> box(visible_box());

  QPointer<CatalogWindow> guard(window);
  window->close();
  QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), 2000);
  // Left up, the box would be the last window and keep the program alive.
  QTRY_VERIFY_WITH_TIMEOUT(box.isNull(), 2000);
  QTRY_COMPARE_WITH_TIMEOUT(CatalogWindow::running_docking_runs(), 0, 2000);
}

void DockingWindowTest::supplier_log_in_through_a_whole_goods_docking_run() {
  // A shop of its own, whose supplier session only the log-in window opens.
  platform::cookie_jar_clear();
  demo_shop::DemoShop shop;
  QVERIFY(shop.start());
  QVERIFY(log_in_backend(shop));
  state_->backend_url = shop.backend_root() + "main.html";
  state_->backend_root = shop.backend_entry_url();
  state_->supplier_host.clear();
  state_->supplier_id.clear();
  std::set<std::string> before;
  for (const auto& d : shop.directories()) before.insert(d.id);

  QPointer<SupplierLoginWindow> login =
      SupplierLoginWindow::open(*state_, [](ProgramState& state) { CatalogWindow::open(state); });
  auto* hosts = login->findChild<QComboBox*>(q("组合框1"));
  const int host = hosts->findText(QString::fromStdString(shop.supplier_host()));
  QVERIFY(host > 0);
  hosts->setCurrentIndex(host);
  QTest::keyClicks(login->findChild<QLineEdit*>(q("编辑框_账号")), q(demo_shop::DemoShop::supplier_user));
  QTest::keyClicks(login->findChild<QLineEdit*>(q("编辑框_密码")), q(demo_shop::DemoShop::supplier_password));
  QTest::mouseClick(login->findChild<QPushButton*>(q("按钮1")), Qt::LeftButton);
  QTRY_VERIFY_WITH_TIMEOUT(login.isNull(), 10000);
  CatalogWindow* window = top_level<CatalogWindow>();
  QVERIFY(window);

  // Read the catalog, tick everything but "🎮游戏点卡" and its two
  // sub-directories (rows 7-9), and dock with both options.
  QTRY_VERIFY(!window->catalog_fetch_going());
  QTest::mouseClick(window->findChild<QPushButton*>(q("按钮1")), Qt::LeftButton);
  CatalogListModel* model = window->list_model();
  const auto catalog = supplier_catalog("catalog-default.txt");
  QCOMPARE(model->count(), int(catalog.size()));
  QTest::mouseClick(window->findChild<QCheckBox*>(q("选择框4")), Qt::LeftButton);
  for (int row : {7, 8, 9}) model->set_ticked(row, false);
  std::vector<SupplierDirectory> ticked;
  for (int row = 0; row < model->count(); ++row)
    if (model->ticked(row)) ticked.push_back(catalog[std::size_t(row)]);
  start(window, true, true);

  QTRY_VERIFY_WITH_TIMEOUT(visible_box() != nullptr, 30000);
  QCOMPARE(visible_box()->text(), q("目录克隆完成"));
  visible_box()->button(QMessageBox::Ok)->click();
  QTRY_VERIFY_WITH_TIMEOUT(window->findChild<QPushButton*>(q("批量对接"))->isEnabled(), 2000);

  // The shop's new directories are the ticked part of the catalog, as a tree.
  std::map<std::string, demo_shop::Directory> made;  // by name
  for (const auto& d : shop.directories())
    if (!before.count(d.id)) made[d.name] = d;
  QCOMPARE(made.size(), ticked.size());
  std::map<std::string, std::string> name_of_supplier_id;
  for (const auto& d : catalog) name_of_supplier_id[d.id] = d.name;
  for (const auto& d : ticked) {
    QVERIFY2(made.count(d.name), d.name.c_str());
    const std::string expected_parent = d.parent_id.empty() ? "0" : made[name_of_supplier_id[d.parent_id]].id;
    QCOMPARE(made[d.name].parent_id, expected_parent);
  }

  // Each docked sub-directory holds all the supplier's goods of it, one
  // batch save for each page of 20 (at least one).
  std::map<std::string, std::vector<std::string>> goods;  // supplier sub id -> goods ids
  for (const auto& f : data_lines("goods-default.txt"))
    if (f.size() >= 2) {
      auto& list = goods[f[0]];
      if (!f[1].empty()) list.push_back(f[1]);
    }
  std::size_t pages = 0;
  for (const auto& d : ticked) {
    if (d.parent_id.empty()) {
      QVERIFY(shop.goods_docked(made[d.name].id).empty());
      continue;
    }
    auto docked = shop.goods_docked(made[d.name].id);
    std::sort(docked.begin(), docked.end());
    auto listed = goods.find(d.id);
    if (listed == goods.end()) {
      QCOMPARE(docked.size(), std::size_t(3));  // the shop's generated goods
      ++pages;
      continue;
    }
    std::vector<std::string> all = listed->second;
    std::sort(all.begin(), all.end());
    QCOMPARE(docked, all);
    pages += std::max<std::size_t>(1, (all.size() + 19) / 20);
  }
  const auto saves = shop.batch_saves();
  QCOMPARE(saves.size(), pages);
  for (const auto& s : saves) QVERIFY(s.key_ok);
  const QString log = window->findChild<QPlainTextEdit*>(q("编辑框1"))->toPlainText();
  QVERIFY2(!log.contains(q("克隆失败")) && !log.contains(q("未克隆")) && !log.contains(q("未对接")),
           qPrintable(log));
  window->close();
}

// ------------------------------------------------- the run's own controls

void DockingWindowTest::run_controls_lie_in_the_free_column_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QRect>("geometry");
  QTest::addColumn<QString>("text");
  QTest::newRow("the progress bar sits under the read button, at nought")
      << q("进度条_对接") << QRect(624, 72, 96, 24) << q("0/0");
  QTest::newRow("the stop button follows it") << q("按钮_停止") << QRect(624, 104, 96, 32) << q("停止");
  QTest::newRow("the skip tick box comes last")
      << q("选择框_跳过已对接") << QRect(620, 148, 108, 24) << q("跳过已对接目录");
}

void DockingWindowTest::run_controls_lie_in_the_free_column() {
  QFETCH(QString, name);
  QFETCH(QRect, geometry);
  QFETCH(QString, text);

  CatalogWindow window(*state_);
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  const QString misplaced = test::misplaced_in_catalog_frame(&window, name, geometry);
  QVERIFY2(misplaced.isEmpty(), qPrintable(misplaced));
  auto* control = window.findChild<QWidget*>(name);

  if (auto* bar = qobject_cast<QProgressBar*>(control)) {
    QCOMPARE(bar->text(), text);
  } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
    QCOMPARE(button->text(), text);
    // The whole text shows.
    QVERIFY2(button->sizeHint().width() <= button->width(), qPrintable(name));
    QCOMPARE(button->isEnabled(), !qobject_cast<QPushButton*>(control));  // stop idles, the tick box works
    if (auto* box = qobject_cast<QCheckBox*>(control)) QVERIFY(box->isChecked());
  }
}

void DockingWindowTest::stop_and_progress_through_a_run() {
  CatalogWindow* window = open_read_window();
  auto* stop = window->findChild<QPushButton*>(q("按钮_停止"));
  auto* dock = window->findChild<QPushButton*>(q("批量对接"));
  auto* bar = window->findChild<QProgressBar*>(q("进度条_对接"));
  QVERIFY(!stop->isEnabled());
  // The first save is slow, so that the run is caught going on.
  shop_->add_fault({.path_suffix = "directory/saveDirectory.html",
                    .fault = demo_shop::Fault::delay,
                    .delay_ms = 600,
                    .times = 1});
  start(window, true, false);
  QVERIFY(stop->isEnabled());
  QTRY_VERIFY_WITH_TIMEOUT(!backend_paths(*shop_).empty(), 2000);
  QVERIFY(stop->isEnabled());
  QCOMPARE(bar->text(), q("0/3"));

  QTRY_VERIFY_WITH_TIMEOUT(visible_box() != nullptr, 10000);
  QCOMPARE(visible_box()->text(), q("目录克隆完成"));
  // Nothing is left to stop once the final box is up.
  QVERIFY(!stop->isEnabled());
  QCOMPARE(bar->text(), q("3/3"));
  QCOMPARE(bar->value(), bar->maximum());
  visible_box()->button(QMessageBox::Ok)->click();
  QTRY_VERIFY_WITH_TIMEOUT(dock->isEnabled() && window->timer_interval() == 100, 2000);
  QTRY_VERIFY_WITH_TIMEOUT(!stop->isEnabled(), 2000);
  // The final figures stay up until the next run.
  QCOMPARE(bar->text(), q("3/3"));
}

void DockingWindowTest::stop_ends_the_run_within_one_request_data() {
  QTest::addColumn<bool>("in_the_pause");
  QTest::newRow("stop during the pause after a docked sub-directory") << true;
  QTest::newRow("stop while the back end is slow to answer a save") << false;
}

void DockingWindowTest::stop_ends_the_run_within_one_request() {
  QFETCH(bool, in_the_pause);
  const std::string save = "/admin/directory/saveDirectory.html";
  const std::string batch_save = "/admin/platform/batchSaveGoodAndDirectory.html";
  CatalogWindow* window = open_read_window();
  auto* stop = window->findChild<QPushButton*>(q("按钮_停止"));
  auto* dock = window->findChild<QPushButton*>(q("批量对接"));
  const auto count = [&](const std::string& path) {
    const auto paths = backend_paths(*shop_);
    return std::count(paths.begin(), paths.end(), path);
  };
  if (in_the_pause) {
    // Left alone, the pause after the first docked sub-directory would hold
    // the run for a minute.
    CatalogViewQt::set_wait_override_ms(60000);
    start(window, true, true);
    QTRY_VERIFY_WITH_TIMEOUT(count(batch_save) == 1, 10000);
  } else {
    shop_->add_fault({.path_suffix = "directory/saveDirectory.html",
                      .fault = demo_shop::Fault::delay,
                      .delay_ms = 1500,
                      .times = 1});
    start(window, true, false);
    QTRY_VERIFY_WITH_TIMEOUT(count(save) == 1, 5000);
  }
  const std::size_t requests_at_stop = backend_paths(*shop_).size();
  QTest::mouseClick(stop, Qt::LeftButton);
  QVERIFY(!stop->isEnabled());

  QTRY_VERIFY_WITH_TIMEOUT(visible_box() != nullptr, 10000);
  QCOMPARE(visible_box()->text(), q("目录克隆完成"));
  const auto paths = backend_paths(*shop_);
  if (in_the_pause) {
    // Nothing after the batch save the pause followed.
    QCOMPARE(paths.size(), requests_at_stop);
    QCOMPARE(paths.back(), batch_save);
  } else {
    // The save under way ends, and at most the look-up that completes it.
    QCOMPARE(count(save), 1);
    QVERIFY2(paths.size() <= requests_at_stop + 1, paths.back().c_str());
  }
  QCOMPARE(count(save), in_the_pause ? 2 : 1);
  visible_box()->button(QMessageBox::Ok)->click();
  QTRY_VERIFY_WITH_TIMEOUT(dock->isEnabled() && window->timer_interval() == 100, 2000);
  QTRY_VERIFY_WITH_TIMEOUT(!stop->isEnabled(), 2000);
  QTRY_COMPARE_WITH_TIMEOUT(CatalogWindow::running_docking_runs(), 0, 2000);
  QCOMPARE(backend_paths(*shop_).size(), paths.size());

  // The next run is not stopped by the press that ended this one.
  shop_->clear_requests();
  CatalogViewQt::set_wait_override_ms(0);
  start(window, true, false);
  QTRY_VERIFY_WITH_TIMEOUT(visible_box() != nullptr, 10000);
  QVERIFY(count(save) + count("/admin/directory/initadd.html") > 0);
  visible_box()->button(QMessageBox::Ok)->click();
}

void DockingWindowTest::skip_tick_box_is_read_at_the_start_of_each_run() {
  // Written by the workers, read by this thread while they may run.
  struct Seen {
    std::mutex mutex;
    std::vector<bool> skips;
    std::size_t size() {
      std::lock_guard lock(mutex);
      return skips.size();
    }
    bool last() {
      std::lock_guard lock(mutex);
      return skips.back();
    }
  };
  auto seen = std::make_shared<Seen>();
  CatalogWindow::set_docking_runs(
      [seen](CatalogView& view, ProgramState&) {
        const bool skip = view.skip_docked_directories();
        view.set_button_enabled(false);  // a mark that the read is done
        view.set_button_enabled(true);
        std::lock_guard lock(seen->mutex);
        seen->skips.push_back(skip);
      },
      {});
  CatalogWindow* window = CatalogWindow::open(*state_);
  auto* skip = window->findChild<QCheckBox*>(q("选择框_跳过已对接"));
  for (bool ticked : {true, false, true}) {
    const std::size_t before = seen->size();
    skip->setChecked(ticked);
    start(window, true, false);
    QTRY_COMPARE_WITH_TIMEOUT(seen->size(), before + 1, 2000);
    QTRY_COMPARE_WITH_TIMEOUT(CatalogWindow::running_docking_runs(), 0, 2000);
    QCOMPARE(seen->last(), ticked);
  }
}

void DockingWindowTest::a_rerun_over_the_same_ticks_data() {
  QTest::addColumn<bool>("skip");
  QTest::addColumn<int>("saves");
  QTest::newRow("with the tick box on saves nothing a second time") << true << 0;
  QTest::newRow("with the tick box off saves every directory again") << false << 3;
}

void DockingWindowTest::a_rerun_over_the_same_ticks() {
  QFETCH(bool, skip);
  QFETCH(int, saves);
  CatalogWindow* window = open_read_window();
  auto* dock = window->findChild<QPushButton*>(q("批量对接"));
  const auto count_saves = [&] {
    const auto paths = backend_paths(*shop_);
    return int(std::count(paths.begin(), paths.end(), "/admin/directory/saveDirectory.html"));
  };
  start(window, true, false);
  QTRY_VERIFY_WITH_TIMEOUT(visible_box() != nullptr, 10000);
  QCOMPARE(count_saves(), 3);
  visible_box()->button(QMessageBox::Ok)->click();
  QTRY_VERIFY_WITH_TIMEOUT(dock->isEnabled(), 2000);
  QTRY_COMPARE_WITH_TIMEOUT(CatalogWindow::running_docking_runs(), 0, 2000);

  shop_->clear_requests();
  window->findChild<QCheckBox*>(q("选择框_跳过已对接"))->setChecked(skip);
  start(window, true, false);
  QTRY_VERIFY_WITH_TIMEOUT(visible_box() != nullptr, 10000);
  QCOMPARE(count_saves(), saves);
  QCOMPARE(window->findChild<QProgressBar*>(q("进度条_对接"))->text(), q("3/3"));
  visible_box()->button(QMessageBox::Ok)->click();
  QTRY_VERIFY_WITH_TIMEOUT(dock->isEnabled(), 2000);
}

// ------------------------------------------------ the preview

void DockingWindowTest::the_preview_before_and_after_a_run() {
  // 视频会员 (row 10) with its two sub-directories, and 移动话费 (row 5)
  // without its main directory.
  CatalogWindow* window = open_read_window();
  CatalogListModel* model = window->list_model();
  model->set_ticked(5, true);
  const int rows = model->count();
  const auto previews_write_nothing = [&] {
    return backend_paths(*shop_) == std::vector<std::string>{"/admin/directory/initadd.html"};
  };

  QVERIFY(preview(window));
  QCOMPARE(marks(window),
           marked(rows, {{5, "未建（上级目录未克隆）"}, {10, "新建"}, {11, "新建"}, {12, "新建"}}));
  QVERIFY2(log_of(window).endsWith(q("预览：新建3个，跳过0个，未建1个\n")), qPrintable(log_of(window)));
  QVERIFY(previews_write_nothing());
  // The mark stands before the item's text.
  QCOMPARE(model->data(model->index(10)).toString(), q("【新建】") + to_qstring(model->text(10)));
  QCOMPARE(model->data(model->index(9)).toString(), to_qstring(model->text(9)));

  start(window, true, true);
  // What the preview said no longer holds once the run writes.
  QCOMPARE(marks(window), QStringList(rows, QString()));
  QTRY_VERIFY_WITH_TIMEOUT(visible_box() != nullptr, 20000);
  visible_box()->button(QMessageBox::Ok)->click();
  QTRY_COMPARE_WITH_TIMEOUT(CatalogWindow::running_docking_runs(), 0, 5000);
  const std::size_t batch_saves = shop_->batch_saves().size();
  QVERIFY(batch_saves > 0);

  shop_->clear_requests();
  // Directories alone: only the directory page is read (with goods asked,
  // the goods pages too, below).
  window->findChild<QCheckBox*>(q("对接商品框"))->setChecked(false);
  QVERIFY(preview(window));
  QCOMPARE(marks(window), marked(rows, {{5, "未建（上级目录未克隆）"},
                                        {10, "已在后台（跳过）"},
                                        {11, "已在后台（跳过）"},
                                        {12, "已在后台（跳过）"}}));
  QVERIFY2(log_of(window).endsWith(q("预览：新建0个，跳过3个，未建1个\n")), qPrintable(log_of(window)));
  QVERIFY(previews_write_nothing());

  // 爱奇艺VIP deleted in the shop: a run would make it again.
  std::string deleted;
  for (const auto& d : shop_->directories())
    if (d.name == "爱奇艺VIP" && d.saved) deleted = d.id;
  QVERIFY(!deleted.empty());
  shop_->remove_directory(deleted);
  shop_->clear_requests();
  QVERIFY(preview(window));
  QCOMPARE(marks(window), marked(rows, {{5, "未建（上级目录未克隆）"},
                                        {10, "已在后台（跳过）"},
                                        {11, "新建"},
                                        {12, "已在后台（跳过）"}}));
  QVERIFY2(log_of(window).endsWith(q("预览：新建1个，跳过2个，未建1个\n")), qPrintable(log_of(window)));
  QVERIFY(previews_write_nothing());
  QCOMPARE(shop_->batch_saves().size(), batch_saves);

  // A tick changes: the marks go, from hidden items too.
  window->set_filter(q("视频"));
  model->set_ticked(0, true);
  QCOMPARE(marks(window), QStringList(rows, QString()));
  window->set_filter(QString());

  // So does a new read of the catalog.
  QVERIFY(preview(window));
  QVERIFY(!marks(window).join(QString()).isEmpty());
  window->findChild<QPushButton*>(q("按钮1"))->click();
  QCOMPARE(marks(window), QStringList(model->count(), QString()));
}

void DockingWindowTest::the_preview_button_is_off_while_a_preview_or_a_run_goes() {
  auto release = std::make_shared<std::atomic<bool>>(false);
  CatalogWindow::set_docking_runs(
      [release](CatalogView& view, ProgramState&) {
        while (!*release && !view.closed()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      },
      {});
  CatalogWindow* window = open_read_window();
  auto* button = window->findChild<QPushButton*>(q("按钮_预览"));
  QVERIFY(button->isEnabled());

  start(window, true, false);
  QVERIFY(!button->isEnabled());
  window->start_preview();
  QVERIFY(!window->preview_going());
  *release = true;
  QTRY_VERIFY_WITH_TIMEOUT(button->isEnabled(), 5000);
  QVERIFY(backend_paths(*shop_).empty());

  // A second click while the first preview waits for its page asks nothing.
  shop_->add_fault(
      {.path_suffix = "directory/initadd.html", .fault = demo_shop::Fault::delay, .delay_ms = 500});
  QTest::mouseClick(button, Qt::LeftButton);
  QVERIFY(!button->isEnabled());
  window->start_preview();
  QTRY_VERIFY_WITH_TIMEOUT(button->isEnabled(), 10000);
  QCOMPARE(backend_paths(*shop_), std::vector<std::string>{"/admin/directory/initadd.html"});
  QCOMPARE(log_of(window).count(q("预览：")), 1);
}

// The button comes back while the last preview's worker is still returning
// from its answer: a click at once starts the next preview all the same.
void DockingWindowTest::a_preview_clicked_the_moment_the_last_one_answered_goes() {
  CatalogWindow* window = open_read_window();
  auto* button = window->findChild<QPushButton*>(q("按钮_预览"));
  QTest::mouseClick(button, Qt::LeftButton);
  auto* quick = new ClickWhenEnabled(button);
  QTRY_VERIFY_WITH_TIMEOUT(quick->clicked, 10000);
  QTRY_VERIFY_WITH_TIMEOUT(button->isEnabled() && !window->preview_going(), 10000);
  QVERIFY2(!log_of(window).contains(q("无法启动预览线程")), qPrintable(log_of(window)));
  QCOMPARE(count_of(backend_paths(*shop_), "/admin/directory/initadd.html"), std::size_t(2));
}

void DockingWindowTest::a_preview_answered_after_a_change_marks_nothing_data() {
  QTest::addColumn<QString>("change");
  QTest::newRow("a tick changed while the page was read") << q("tick");
  QTest::newRow("the catalog was read again") << q("read");
  QTest::newRow("a docking run started") << q("run");
}

void DockingWindowTest::a_preview_answered_after_a_change_marks_nothing() {
  QFETCH(QString, change);
  CatalogWindow::set_docking_runs([](CatalogView&, ProgramState&) {}, {});
  CatalogWindow* window = open_read_window();
  shop_->add_fault(
      {.path_suffix = "directory/initadd.html", .fault = demo_shop::Fault::delay, .delay_ms = 500});
  auto* button = window->findChild<QPushButton*>(q("按钮_预览"));
  QTest::mouseClick(button, Qt::LeftButton);
  if (change == q("tick")) {
    window->list_model()->set_ticked(0, true);
  } else if (change == q("read")) {
    window->findChild<QPushButton*>(q("按钮1"))->click();
    for (int row : {10, 11, 12}) window->list_model()->set_ticked(row, true);
  } else {
    start(window, true, false);
  }
  QTRY_VERIFY_WITH_TIMEOUT(button->isEnabled() && !window->preview_going(), 10000);
  // The summary still tells what the list was when "预览" was pressed.
  QVERIFY2(log_of(window).contains(
               q("预览：新建3个，跳过0个，未建0个\n预览期间勾选、目录或后台已有变化，列表中不再标出\n")),
           qPrintable(log_of(window)));
  QCOMPARE(marks(window), QStringList(window->list_model()->count(), QString()));
}

void DockingWindowTest::a_preview_without_the_directory_page_says_so_data() {
  QTest::addColumn<int>("fault");
  QTest::newRow("an error page") << int(demo_shop::Fault::status_500);
  QTest::newRow("a dropped connection") << int(demo_shop::Fault::drop);
  QTest::newRow("an expired back-end session") << int(demo_shop::Fault::expired_session);
}

void DockingWindowTest::a_preview_without_the_directory_page_says_so() {
  QFETCH(int, fault);
  CatalogWindow* window = open_read_window();
  shop_->add_fault({.path_suffix = "directory/initadd.html", .fault = demo_shop::Fault(fault)});
  QVERIFY(preview(window));
  QVERIFY2(log_of(window).endsWith(
               q("预览：后台目录页读取失败，只按对接记录判断\n预览：新建3个，跳过0个，未建0个\n")),
           qPrintable(log_of(window)));
  // With nothing in the journal every ticked item would be made.
  QCOMPARE(marks(window), marked(window->list_model()->count(), {{10, "新建"}, {11, "新建"}, {12, "新建"}}));
  QCOMPARE(count_of(backend_paths(*shop_), "/admin/directory/saveDirectory.html"), std::size_t(0));
}

void DockingWindowTest::closing_the_window_during_a_preview() {
  CatalogWindow* window = open_read_window();
  shop_->add_fault(
      {.path_suffix = "directory/initadd.html", .fault = demo_shop::Fault::delay, .delay_ms = 500});
  QTest::mouseClick(window->findChild<QPushButton*>(q("按钮_预览")), Qt::LeftButton);
  QCOMPARE(CatalogWindow::running_previews(), 1);
  QPointer<CatalogWindow> guard(window);
  window->close();
  QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), 2000);
  // The closing ends the read in flight (or before it went out), and the
  // worker with it; nothing else is asked.
  QTRY_COMPARE_WITH_TIMEOUT(CatalogWindow::running_previews(), 0, 5000);
  const std::vector<std::string> asked = backend_paths(*shop_);
  QVERIFY(asked.size() <= 1);
  for (const std::string& path : asked) QCOMPARE(path, std::string("/admin/directory/initadd.html"));
}

void DockingWindowTest::a_preview_with_goods_counts_the_new_goods_and_stop_ends_it() {
  CatalogWindow* window = open_read_window();
  const int rows = window->list_model()->count();
  start(window, true, true);
  QTRY_VERIFY_WITH_TIMEOUT(visible_box() != nullptr, 20000);
  visible_box()->button(QMessageBox::Ok)->click();
  QTRY_COMPARE_WITH_TIMEOUT(CatalogWindow::running_docking_runs(), 0, 5000);
  // The shop is shared by every test here: its goods are put back after.
  std::vector<demo_shop::Goods> kept;
  const auto goods = shop_->goods_by_directory();
  for (const std::string& id : goods.at("100401")) kept.push_back({id, "x"});
  shop_->add_goods("100401", 2);
  shop_->clear_requests();

  QVERIFY(preview(window));
  QCOMPARE(
      marks(window),
      marked(rows, {{10, "已在后台（跳过）"}, {11, "已在后台，新商品2个"}, {12, "已在后台，新商品0个"}}));
  QVERIFY2(log_of(window).endsWith(q("预览：新建0个，跳过3个，未建0个，新商品2个\n")),
           qPrintable(log_of(window)));
  QCOMPARE(window->findChild<QProgressBar*>(q("进度条_对接"))->text(), q("3/3"));
  QCOMPARE(count_of(backend_paths(*shop_), "/admin/platform/platFormDirGoodsDataQuery.html"), std::size_t(2));
  QCOMPARE(count_of(backend_paths(*shop_), "/admin/platform/batchSaveGoodAndDirectory.html"), std::size_t(0));

  // A goods page the shop holds: "停止" ends the preview, which marks nothing.
  shop_->add_fault({.path_suffix = "platFormDirGoodsDataQuery.html",
                    .fault = demo_shop::Fault::delay,
                    .delay_ms = 600000});
  auto* stop = window->findChild<QPushButton*>(q("按钮_停止"));
  QTest::mouseClick(window->findChild<QPushButton*>(q("按钮_预览")), Qt::LeftButton);
  QVERIFY(window->preview_going());
  QVERIFY(stop->isEnabled());
  QTest::mouseClick(stop, Qt::LeftButton);
  QTRY_VERIFY_WITH_TIMEOUT(!window->preview_going(), 5000);
  QVERIFY2(log_of(window).endsWith(q("预览已停止\n")), qPrintable(log_of(window)));
  QCOMPARE(marks(window), QStringList(rows, QString()));
  QVERIFY(!stop->isEnabled());
  shop_->clear_faults();
  shop_->set_goods("100401", kept);
}

// ------------------------------------------------ an expired session mid-run

void DockingWindowTest::an_expired_session_mid_run_pauses_it_until_the_log_in() {
#ifdef _WIN32
  QSKIP("the user logs in again inside the browser, and Wine has no WebView2 runtime");
#else
  CatalogWindow* window = open_read_window();
  const auto catalog = supplier_catalog("catalog-default.txt");
  std::set<std::string> before;
  for (const auto& d : shop_->directories()) before.insert(d.id);
  const std::size_t batch_saves_before = shop_->batch_saves().size();
  const std::string save = "/admin/directory/saveDirectory.html";
  const auto saves = [&] {
    const auto paths = backend_paths(*shop_);
    return std::count(paths.begin(), paths.end(), save);
  };
  // The session ends while the first save is answered: the save took effect,
  // the request after it meets a logged-out back end.
  shop_->add_fault({.path_suffix = "directory/saveDirectory.html",
                    .fault = demo_shop::Fault::delay,
                    .delay_ms = 800,
                    .times = 1});
  start(window, true, true);
  QTRY_VERIFY_WITH_TIMEOUT(saves() == 1, 5000);
  shop_->expire_backend_sessions();

  QTRY_VERIFY_WITH_TIMEOUT(BackendReloginWindow::current() != nullptr, 10000);
  QPointer<BackendReloginWindow> relogin = BackendReloginWindow::current();
  QCOMPARE(relogin->windowTitle(), q("重新登录后台"));
  QVERIFY(relogin->isWindow());
  // The stop button stays in sight.
  auto* stop = window->findChild<QPushButton*>(q("按钮_停止"));
  QVERIFY(stop->isEnabled());
  QVERIFY(!relogin->frameGeometry().intersects(QRect(stop->mapToGlobal(QPoint(0, 0)), stop->size())));
  QVERIFY(!visible_box());
  const std::size_t paused_at = backend_paths(*shop_).size();
  auto* browser = relogin->findChild<QWebEngineView*>();
  QVERIFY(browser);
  QTRY_VERIFY_WITH_TIMEOUT(browser->url().path().endsWith(q("index.html")), 10000);

  // The user fills in the back end's own form, as often as it takes the page
  // to be there.
  auto submitted = std::make_shared<bool>(false);
  QTimer filler;
  connect(&filler, &QTimer::timeout, browser, [view = QPointer<QWebEngineView>(browser), submitted] {
    if (!view || *submitted) return;
    view->page()->runJavaScript(test::backend_log_in_script(), [submitted](const QVariant& done) {
      *submitted = *submitted || done.toBool();
    });
  });
  filler.start(200);
  // Paused: the run sends nothing of its own while the user logs in.
  QTRY_VERIFY_WITH_TIMEOUT(*submitted, 15000);
  QTRY_VERIFY_WITH_TIMEOUT(relogin.isNull(), 15000);
  filler.stop();
  QVERIFY(backend_paths(*shop_).size() > paused_at);

  QTRY_VERIFY_WITH_TIMEOUT(visible_box() != nullptr, 20000);
  QCOMPARE(visible_box()->text(), q("目录克隆完成"));
  const QString log = window->findChild<QPlainTextEdit*>(q("编辑框1"))->toPlainText();
  QVERIFY2(!log.contains(q("克隆失败")) && !log.contains(q("未克隆")) && !log.contains(q("未对接")),
           qPrintable(log));

  // Every ticked directory exactly once, the sub-directories under theirs.
  QCOMPARE(saves(), 3);
  std::map<std::string, std::vector<demo_shop::Directory>> made;  // by name
  for (const auto& d : shop_->directories())
    if (!before.count(d.id)) made[d.name].push_back(d);
  QCOMPARE(made.size(), std::size_t(3));
  const SupplierDirectory& main_dir = catalog[10];
  QVERIFY(main_dir.parent_id.empty());
  QCOMPARE(made[main_dir.name].size(), std::size_t(1));
  const std::string main_id = made[main_dir.name].front().id;
  for (std::size_t row : {11, 12}) {
    const auto& copies = made[catalog[row].name];
    QCOMPARE(copies.size(), std::size_t(1));
    QCOMPARE(copies.front().parent_id, main_id);
  }
  QCOMPARE(shop_->batch_saves().size(), batch_saves_before + 2);
  visible_box()->button(QMessageBox::Ok)->click();
  QTRY_VERIFY_WITH_TIMEOUT(window->findChild<QPushButton*>(q("批量对接"))->isEnabled(), 2000);
#endif
}

QTEST_MAIN(DockingWindowTest)
#include "docking_window_qttest.moc"
