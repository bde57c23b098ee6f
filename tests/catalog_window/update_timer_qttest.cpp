// The catalog window's update timer against the demo shop, with a clock the
// test moves: its controls in the window's fixed layout, timer runs that
// dock only what the supplier added, keep the user's ticks and carry them to
// new sub-directories, a run that meets a lost back-end or supplier session,
// a run that comes due during a hand run, the keep-alive against a back end
// that ends idle sessions, the setting kept in the settings file, the
// password kept out of every file, the window hidden to the tray icon and
// back (or kept, on a desktop without a tray), and closing the window.
#include <gtest/gtest-spi.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSystemTrayIcon>
#ifndef _WIN32
#include <QWebEngineView>
#endif
#include <QtTest>
#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <set>

#include "catalog_window/catalog_list_model_qt.h"
#include "catalog_window/catalog_view_qt.h"
#include "catalog_window/catalog_window.h"
#include "catalog_window/update_schedule.h"
#include "demo_shop.h"
#include "docking/backend_relogin_window.h"
#include "docking/run_record.h"
#include "platform/clock.h"
#include "state/program_state.h"
#include "state/running_work.h"
#include "state/settings.h"
#include "supplier/supplier_login_window.h"
#ifndef _WIN32
#include "support/browser_log_in_qt.h"
#endif
#include "support/qt_test_support.h"
#include "support/shop_invariants.h"
#include "support/test_support.h"
#include "text/qt_text_qt.h"

using namespace korvani;
using test::visible_box;

namespace {

QString q(const char* utf8) { return QString::fromUtf8(utf8); }

constexpr std::int64_t kHour = 60LL * 60 * 1000;

std::size_t count_requests(const demo_shop::DemoShop& shop, const char* path) {
  const auto requests = shop.requests();
  return static_cast<std::size_t>(
      std::count_if(requests.begin(), requests.end(), [&](const auto& r) { return r.path == path; }));
}

const char* const kSave = "/admin/directory/saveDirectory.html";
const char* const kBatchSave = "/admin/platform/batchSaveGoodAndDirectory.html";

// Every file under `dir`, read whole.
std::vector<std::pair<std::string, std::string>> files_under(const std::filesystem::path& dir) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
    if (entry.is_regular_file())
      out.emplace_back(test::utf8_name(entry.path()), test::read_file(entry.path()));
  return out;
}

// The shop's invariants, whose checks speak GoogleTest, as words for QtTest:
// empty when they hold.
QString written_once(const demo_shop::DemoShop& shop) {
  ::testing::TestPartResultArray results;
  {
    ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
    test::expect_each_written_once(shop);
  }
  QString out;
  for (int i = 0; i < results.size(); ++i)
    out += QString::fromUtf8(results.GetTestPartResult(i).message()) + QStringLiteral("\n");
  return out;
}

// "读取卡盟目录", "预览" and "批量对接" are off, and say why.
QString held_buttons(CatalogWindow* window) {
  QString out;
  for (const char* name : {"按钮1", "按钮_预览", "批量对接"}) {
    auto* button = window->findChild<QPushButton*>(q(name));
    if (button->isEnabled() || button->toolTip() != q("定时对接进行中，结束后可用"))
      out += q(name) + (button->isEnabled() ? q(" on ") : q(" off ")) + button->toolTip() + q("\n");
  }
  return out;
}

bool buttons_free(CatalogWindow* window) {
  for (const char* name : {"按钮1", "按钮_预览", "批量对接"})
    if (!window->findChild<QPushButton*>(q(name))->isEnabled()) return false;
  return true;
}

int run_logs(const std::filesystem::path& dir) {
  int n = 0;
  for (const auto& [name, bytes] : files_under(dir))
    if (name.find("对接日志-") != std::string::npos) ++n;
  return n;
}

}  // namespace

class UpdateTimerTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void cleanup();
  void cleanupTestCase();

  void timer_controls_fit_the_free_column_data();
  void timer_controls_fit_the_free_column();
  void the_setting_is_kept_in_the_settings_file_and_off_after_a_fresh_install();
  void timer_runs_dock_only_what_the_supplier_added();
  void a_new_sub_directory_under_a_ticked_main_directory_is_made_at_the_next_run();
  void what_the_supplier_took_away_is_told_once();
  void a_session_lost_before_a_timer_run_pauses_it_and_alerts();
  void a_supplier_session_that_ended_is_renewed_with_the_account_held_in_memory();
  void a_supplier_log_in_that_fails_waits_for_the_user_data();
  void a_supplier_log_in_that_fails_waits_for_the_user();
  void a_timer_run_due_during_a_hand_run_waits_for_it();
  void a_catalog_cut_mid_page_keeps_the_list_and_its_ticks();
  void a_timer_run_holds_the_window_from_its_catalog_read_to_its_last_write();
  void a_timer_run_waiting_for_the_supplier_log_in_holds_back_the_next();
  void a_timer_run_with_goods_of_unknown_fate_calls_the_user();
  void keep_alive_reads_keep_an_idle_ending_session();
  void without_a_tray_the_window_stays_and_says_so();
  void with_a_tray_the_window_hides_to_it_and_comes_back_data();
  void with_a_tray_the_window_hides_to_it_and_comes_back();
  void closing_asks_first_and_stops_the_timer();

 private:
  CatalogWindow* open_read_window();
  // Moves the clock on and lets the window look at its schedule (and waits
  // for the keep-alive that may start).
  void advance(CatalogWindow* window, std::int64_t ms);
  // Waits until the timer run started by the last advance is over.
  bool timer_run_over(CatalogWindow* window);
  QString log_of(CatalogWindow* window) {
    return window->findChild<QPlainTextEdit*>(q("编辑框1"))->toPlainText();
  }

  std::unique_ptr<demo_shop::DemoShop> shop_;
  std::unique_ptr<test::TempDir> dir_;
  std::unique_ptr<ProgramState> state_;
  platform::ManualClock clock_{1000};
};

void UpdateTimerTest::initTestCase() {
  QApplication::setQuitOnLastWindowClosed(false);
  CatalogViewQt::set_wait_override_ms(0);
  BackendReloginWindow::set_poll_interval_ms(50);
  CatalogWindow::set_schedule_clock(&clock_);
}

void UpdateTimerTest::init() {
  // A shop of its own for each test: what the shop holds is checked whole.
  shop_ = std::make_unique<demo_shop::DemoShop>();
  QVERIFY(shop_->start());
  dir_ = std::make_unique<test::TempDir>();
  state_ = std::make_unique<ProgramState>();
  state_->shared_regex = std::make_unique<RegexObject>();
  state_->backend_url = shop_->backend_root() + "main.html";
  state_->backend_root = shop_->backend_entry_url();
  state_->supplier_host = shop_->supplier_host();
  state_->supplier_id = shop_->platform_id();
  state_->supplier_account = demo_shop::DemoShop::supplier_user;
  state_->supplier_password = demo_shop::DemoShop::supplier_password;
  state_->files_dir = dir_->path().string();
  QVERIFY(test::log_in_backend(*shop_));
  QVERIFY(test::log_in_supplier(*shop_));
  shop_->clear_requests();
}

void UpdateTimerTest::cleanup() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* window = qobject_cast<CatalogWindow*>(widget)) window->set_update_timer(false, 3);
  }
  if (QMessageBox* box = visible_box()) box->button(QMessageBox::Ok)->click();
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (!widget->parent()) widget->close();
  QTRY_COMPARE_WITH_TIMEOUT(running_work(), 0, 10000);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  CatalogWindow::set_docking_runs({}, {});
  shop_.reset();
}

void UpdateTimerTest::cleanupTestCase() { shop_.reset(); }

// The demo catalog read, "视频会员" (row 10) with its two sub-directories
// ticked, both docking options on.
CatalogWindow* UpdateTimerTest::open_read_window() {
  CatalogWindow* window = CatalogWindow::open(*state_);
  if (!QTest::qWaitFor([window] { return !window->catalog_fetch_going(); }, 30000)) return window;
  window->findChild<QPushButton*>(q("按钮1"))->click();
  for (int row : {10, 11, 12}) window->list_model()->set_ticked(row, true);
  window->findChild<QCheckBox*>(q("对接目录框"))->setChecked(true);
  window->findChild<QCheckBox*>(q("对接商品框"))->setChecked(true);
  shop_->clear_requests();
  return window;
}

void UpdateTimerTest::advance(CatalogWindow* window, std::int64_t ms) {
  clock_.advance(ms);
  window->check_schedule();
  // A keep-alive it started has had its say before the test looks.
  QVERIFY(QTest::qWaitFor([] { return running_work(WorkKind::keep_alive) == 0; }, 10000));
  QCoreApplication::processEvents();
}

bool UpdateTimerTest::timer_run_over(CatalogWindow* window) {
  return QTest::qWaitFor(
      [window] {
        // The window holds its run until the run's thread has ended: only
        // then may the next one start.
        return !window->timer_run_going() && !window->docking_going() &&
               CatalogWindow::running_docking_runs() == 0 && CatalogWindow::running_catalog_fetches() == 0;
      },
      30000);
}

void UpdateTimerTest::timer_controls_fit_the_free_column_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QRect>("geometry");
  QTest::newRow("the check box under the preview") << q("选择框_定时对接") << QRect(620, 326, 108, 24);
  QTest::newRow("the interval under it") << q("组合框_定时间隔") << QRect(624, 352, 96, 24);
  QTest::newRow("the status line") << q("标签_下次对接") << QRect(620, 380, 108, 32);
  QTest::newRow("the tray button above 批量对接") << q("按钮_隐藏到托盘") << QRect(624, 414, 96, 28);
}

// Each new control lies in the frame's free column and covers no control the
// window had (their own places are held by the layout tests of
// catalog_window_qttest, which run unchanged); its text is not cut off.
void UpdateTimerTest::timer_controls_fit_the_free_column() {
  QFETCH(QString, name);
  QFETCH(QRect, geometry);
  CatalogWindow window(*state_);
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  const QString misplaced = test::misplaced_in_catalog_frame(&window, name, geometry);
  QVERIFY2(misplaced.isEmpty(), qPrintable(misplaced));
  QWidget* control = window.findChild<QWidget*>(name);
  QVERIFY(!control->toolTip().isEmpty() || qobject_cast<QLabel*>(control));
  QVERIFY2(
      control->sizeHint().width() <= control->width() && control->sizeHint().height() <= control->height(),
      qPrintable(QStringLiteral("%1x%2").arg(control->sizeHint().width()).arg(control->sizeHint().height())));
  // The longest status the line shows fits as well.
  if (auto* label = qobject_cast<QLabel*>(control)) {
    window.set_update_timer(true, 24);
    QVERIFY(label->text().startsWith(q("下次定时对接\n")));
    QVERIFY(label->sizeHint().width() <= label->width() && label->sizeHint().height() <= label->height());
  }
}

void UpdateTimerTest::the_setting_is_kept_in_the_settings_file_and_off_after_a_fresh_install() {
  {
    CatalogWindow window(*state_);
    QVERIFY(!window.update_timer_on());
    QCOMPARE(window.update_status(), q("定时对接未开启"));
    auto* box = window.findChild<QCheckBox*>(q("选择框_定时对接"));
    auto* hours = window.findChild<QComboBox*>(q("组合框_定时间隔"));
    QVERIFY(!box->isChecked());
    QCOMPARE(hours->count(), 5);
    hours->setCurrentIndex(hours->findData(12));
    box->click();
    QVERIFY(window.update_timer_on());
    QCOMPARE(window.update_timer_hours(), 12);
    QVERIFY(window.update_status().startsWith(q("下次定时对接\n")));
    QVERIFY(log_of(&window).contains(q("定时对接已开启：每12小时")));
  }
  const Settings kept = load_settings(state_->files_dir);
  QVERIFY(kept.update_timer_on);
  QCOMPARE(kept.update_timer_hours, 12);
  // The next window of this install starts with it on; the run journal holds
  // nothing of it.
  CatalogWindow again(*state_);
  QVERIFY(again.update_timer_on());
  QCOMPARE(again.update_timer_hours(), 12);
  for (const auto& [name, bytes] : files_under(dir_->path()))
    if (!name.ends_with(settings_file_name)) QVERIFY2(bytes.find("定时") == std::string::npos, name.c_str());
  again.set_update_timer(false, 12);
}

void UpdateTimerTest::timer_runs_dock_only_what_the_supplier_added() {
  CatalogWindow* window = open_read_window();
  window->set_update_timer(true, 1);
  const std::size_t saves_before = shop_->batch_saves().size();

  advance(window, kHour);
  QVERIFY(window->timer_run_going());
  QVERIFY(timer_run_over(window));
  QVERIFY2(log_of(window).contains(q("定时对接完成")), qPrintable(log_of(window)));
  QVERIFY(!visible_box());
  QCOMPARE(count_requests(*shop_, kSave), std::size_t(3));
  QCOMPARE(window->notices(), 1);
  QVERIFY(window->last_notice().startsWith(q("定时对接完成：本次对接：新建目录3个")));
  QVERIFY(window->update_status().startsWith(q("下次定时对接\n")));
  // The ticks stand as the user left them.
  for (int row : {10, 11, 12}) QVERIFY(window->list_model()->ticked(row));
  QTRY_COMPARE_WITH_TIMEOUT(run_logs(dir_->path()), 1, 5000);

  // The supplier puts three goods on sale; the next run docks those three
  // and nothing else.
  const std::vector<std::string> added = shop_->add_goods("100401", 3);
  const std::size_t first_run_saves = shop_->batch_saves().size();
  QVERIFY(first_run_saves > saves_before);
  shop_->clear_requests();
  advance(window, kHour);
  QVERIFY(timer_run_over(window));
  QCOMPARE(count_requests(*shop_, kSave), std::size_t(0));
  std::vector<std::string> second;
  const auto saves = shop_->batch_saves();
  for (std::size_t i = first_run_saves; i < saves.size(); ++i) {
    QVERIFY(saves[i].accepted);
    second.insert(second.end(), saves[i].good_ids.begin(), saves[i].good_ids.end());
  }
  std::sort(second.begin(), second.end());
  std::vector<std::string> expected = added;
  std::sort(expected.begin(), expected.end());
  QCOMPARE(second, expected);
  QVERIFY2(written_once(*shop_).isEmpty(), qPrintable(written_once(*shop_)));
  QTRY_COMPARE_WITH_TIMEOUT(run_logs(dir_->path()), 2, 5000);

  // Nothing new: the third run writes nothing.
  shop_->clear_requests();
  advance(window, kHour);
  QVERIFY(timer_run_over(window));
  QCOMPARE(count_requests(*shop_, kSave), std::size_t(0));
  QCOMPARE(count_requests(*shop_, kBatchSave), std::size_t(0));
  QVERIFY(!visible_box());
  QVERIFY(window->update_timer_on());
}

// The supplier takes two goods of 爱奇艺VIP off sale and drops 腾讯视频VIP,
// which the shop still sells: the next timer run lists them and calls the
// user, once. A run that finds the same tells nothing new; goods put on
// sale again and taken off again are told again.
void UpdateTimerTest::what_the_supplier_took_away_is_told_once() {
  CatalogWindow* window = open_read_window();
  window->set_update_timer(true, 1);
  advance(window, kHour);
  QVERIFY(timer_run_over(window));
  QCOMPARE(window->notices(), 1);
  const std::size_t saves = shop_->batch_saves().size();
  // The lists of what was taken away, as their files hold them.
  auto lists = [&] {
    std::vector<std::string> texts;
    for (const auto& [name, bytes] : files_under(dir_->path()))
      if (name.find("下架清单-") != std::string::npos) texts.push_back(bytes);
    return texts;
  };
  QVERIFY(lists().empty());

  const std::vector<std::string> withdrawn = shop_->withdraw_goods("100401", 2);
  QCOMPARE(withdrawn.size(), std::size_t(2));
  shop_->drop_catalog_directory("100402");
  advance(window, kHour);
  QVERIFY(timer_run_over(window));
  QCOMPARE(window->notices(), 2);
  QVERIFY2(window->last_notice().startsWith(
               q("供应商已下架：供应商已下架2个商品、删除1个目录，后台仍在出售，请在后台处理（见下架清单-")),
           qPrintable(window->last_notice()));
  QCOMPARE(lists().size(), std::size_t(1));
  const std::string list = lists().at(0);
  for (const std::string& id : withdrawn) QVERIFY2(list.find(id) != std::string::npos, id.c_str());
  QVERIFY(ansi_to_utf8(list).find("目录名称:腾讯视频VIP----后台目录ID:") != std::string::npos);
  QCOMPARE(shop_->batch_saves().size(), saves);

  // The same found again: nothing new to tell.
  advance(window, kHour);
  QVERIFY(timer_run_over(window));
  QCOMPARE(window->notices(), 3);
  QVERIFY2(window->last_notice().startsWith(q("定时对接完成")), qPrintable(window->last_notice()));

  // On sale again, docked already: nothing sent, nothing told; then taken
  // off once more: told again.
  QCOMPARE(shop_->relist_goods("100401", withdrawn), withdrawn);
  advance(window, kHour);
  QVERIFY(timer_run_over(window));
  QCOMPARE(window->notices(), 4);
  QVERIFY2(window->last_notice().startsWith(q("定时对接完成")), qPrintable(window->last_notice()));
  QCOMPARE(shop_->batch_saves().size(), saves);
  QCOMPARE(shop_->withdraw_goods("100401", 2), withdrawn);
  advance(window, kHour);
  QVERIFY(timer_run_over(window));
  QCOMPARE(window->notices(), 5);
  QVERIFY2(window->last_notice().startsWith(q("供应商已下架：供应商已下架2个商品，")),
           qPrintable(window->last_notice()));

  // Once more, in a run that fails in part (a sub-directory the supplier
  // added under 视频会员, which the back end refuses): told all the same,
  // beside the failure, or a run that never went through would never tell.
  QCOMPARE(shop_->relist_goods("100401", withdrawn), withdrawn);
  advance(window, kHour);
  QVERIFY(timer_run_over(window));
  QCOMPARE(shop_->withdraw_goods("100401", 2), withdrawn);
  std::string page = shop_->catalog_page();
  const std::size_t at = page.find("id=\"100401\"");
  QVERIFY(at != std::string::npos);
  const std::size_t line_end = page.find('\n', at) + 1;
  std::string line = page.substr(page.rfind('\n', at) + 1, line_end - page.rfind('\n', at) - 1);
  line.replace(line.find("100401"), 6, "100403");
  page.insert(line_end, line);
  shop_->set_catalog_page(page);
  shop_->add_fault({.path_suffix = "saveDirectory.html", .fault = demo_shop::Fault::refused, .times = 1});
  advance(window, kHour);
  QVERIFY(timer_run_over(window));
  QCOMPARE(window->notices(), 7);
  QVERIFY2(window->last_notice().startsWith(q("定时对接未成功：本次对接：")),
           qPrintable(window->last_notice()));
  QVERIFY2(window->last_notice().contains(q("；供应商已下架2个商品，")), qPrintable(window->last_notice()));
  QCOMPARE(shop_->batch_saves().size(), saves);
}

void UpdateTimerTest::a_new_sub_directory_under_a_ticked_main_directory_is_made_at_the_next_run() {
  CatalogWindow* window = open_read_window();
  window->findChild<QCheckBox*>(q("对接商品框"))->setChecked(false);
  window->set_update_timer(true, 3);
  advance(window, 3 * kHour);
  QVERIFY(timer_run_over(window));
  QCOMPARE(count_requests(*shop_, kSave), std::size_t(3));

  // The supplier adds "芒果TV会员" under 视频会员 and drops 网络游戏's 网易游戏.
  std::string page = shop_->catalog_page();
  const std::string after = "id=\"100402\">腾讯视频VIP</a></li>";
  const std::size_t at = page.find(after);
  QVERIFY(at != std::string::npos);
  const std::size_t line_end = page.find('\n', at) + 1;
  const std::size_t line_start = page.rfind('\n', at) + 1;
  std::string line = page.substr(line_start, line_end - line_start);
  line.replace(line.find("100402"), 6, "100403");
  line.replace(line.find("腾讯视频VIP"), std::string("腾讯视频VIP").size(), "芒果TV会员");
  page.insert(line_end, line);
  const std::size_t gone = page.find("id=\"100102\"");
  QVERIFY(gone != std::string::npos);
  page.erase(page.rfind('\n', gone) + 1, page.find('\n', gone) - page.rfind('\n', gone));
  shop_->set_catalog_page(page);
  const int before = window->list_model()->count();
  shop_->clear_requests();

  advance(window, 3 * kHour);
  QVERIFY(timer_run_over(window));
  CatalogListModel* model = window->list_model();
  QCOMPARE(model->count(), before);  // one in, one out
  int new_row = -1;
  for (int i = 0; i < model->count(); ++i) {
    QVERIFY(!to_qstring(model->text(i)).contains(q("网易游戏")));
    if (to_qstring(model->text(i)).contains(q("芒果TV会员"))) new_row = i;
  }
  QVERIFY(new_row > 0);
  QVERIFY(model->ticked(new_row));
  QCOMPARE(model->counts().main_ticked, 1);
  // Only the new one is made, under the main directory made by the first run.
  QCOMPARE(count_requests(*shop_, kSave), std::size_t(1));
  std::map<std::string, demo_shop::Directory> by_name;
  for (const auto& d : shop_->directories()) by_name[d.name] = d;
  QVERIFY(by_name.count("芒果TV会员"));
  QCOMPARE(by_name["芒果TV会员"].parent_id, by_name["视频会员"].id);
  QVERIFY2(written_once(*shop_).isEmpty(), qPrintable(written_once(*shop_)));
}

void UpdateTimerTest::a_session_lost_before_a_timer_run_pauses_it_and_alerts() {
#ifdef _WIN32
  QSKIP("the user logs in again inside the browser, and Wine has no WebView2 runtime");
#else
  CatalogWindow* window = open_read_window();
  window->set_update_timer(true, 6);
  std::set<std::string> before;
  for (const auto& d : shop_->directories()) before.insert(d.id);
  shop_->expire_backend_sessions();

  advance(window, 6 * kHour);
  QTRY_VERIFY2_WITH_TIMEOUT(BackendReloginWindow::current() != nullptr, qPrintable(log_of(window)), 20000);
  QPointer<BackendReloginWindow> relogin = BackendReloginWindow::current();
  QVERIFY(window->timer_run_going());
  QCOMPARE(window->notices(), 1);
  QVERIFY2(window->last_notice().startsWith(q("后台登录已失效")), qPrintable(window->last_notice()));
  QVERIFY(window->isVisible());
  QVERIFY(window->update_status().contains(q("进行中")));

  auto* browser = relogin->findChild<QWebEngineView*>();
  QVERIFY(browser);
  QVERIFY(test::submit_backend_log_in(browser));
  QTRY_VERIFY_WITH_TIMEOUT(relogin.isNull(), 20000);

  QVERIFY(timer_run_over(window));
  QVERIFY2(log_of(window).contains(q("定时对接完成")), qPrintable(log_of(window)));
  QVERIFY(!visible_box());
  std::map<std::string, int> made;
  for (const auto& d : shop_->directories())
    if (!before.count(d.id)) ++made[d.name];
  QCOMPARE(made.size(), std::size_t(3));
  for (const auto& [name, n] : made) QCOMPARE(n, 1);
  QVERIFY2(written_once(*shop_).isEmpty(), qPrintable(written_once(*shop_)));
  QVERIFY(window->update_timer_on());
#endif
}

void UpdateTimerTest::a_supplier_session_that_ended_is_renewed_with_the_account_held_in_memory() {
  // An account of its own, with a password that must turn up in no file.
  const std::string password = "Pw-秘密&%=7";
  // Typed into the log-in window, it is sent in the code page.
  shop_->set_supplier_account("timer-user", utf8_to_ansi(password));
  state_->supplier_account = "timer-user";
  state_->supplier_password = utf8_to_ansi(password);
  CatalogWindow* window = open_read_window();
  window->set_update_timer(true, 1);
  shop_->expire_supplier_sessions();

  advance(window, kHour);
  QVERIFY(timer_run_over(window));
  QVERIFY2(log_of(window).contains(q("卡盟登录已失效，已用原账号重新登录")), qPrintable(log_of(window)));
  QVERIFY2(log_of(window).contains(q("定时对接完成")), qPrintable(log_of(window)));
  QCOMPARE(count_requests(*shop_, "/frontLogin.htm"), std::size_t(1));
  QCOMPARE(count_requests(*shop_, kSave), std::size_t(3));

  QVERIFY(!files_under(dir_->path()).empty());
  for (const auto& [name, bytes] : files_under(dir_->path())) {
    QVERIFY2(bytes.find(password) == std::string::npos, name.c_str());
    QVERIFY2(bytes.find(utf8_to_ansi(password)) == std::string::npos, name.c_str());
  }
}

void UpdateTimerTest::a_supplier_log_in_that_fails_waits_for_the_user_data() {
  QTest::addColumn<bool>("logs_in");
  QTest::newRow("the user logs in with the new password: the run goes on") << true;
  QTest::newRow("the user closes the log-in: list, ticks and timer stay, nothing is written") << false;
}

void UpdateTimerTest::a_supplier_log_in_that_fails_waits_for_the_user() {
  QFETCH(bool, logs_in);
  CatalogWindow* window = open_read_window();
  window->set_update_timer(true, 1);
  shop_->expire_supplier_sessions();
  // The user changed the password at the supplier meanwhile.
  shop_->set_supplier_account(demo_shop::DemoShop::supplier_user, "changed");
  const int items = window->list_model()->count();

  advance(window, kHour);
  QTRY_VERIFY_WITH_TIMEOUT(test::top_level<SupplierLoginWindow>() != nullptr, 20000);
  QPointer<SupplierLoginWindow> login = test::top_level<SupplierLoginWindow>();
  QVERIFY(login->isVisible());
  QVERIFY(window->timer_run_going());
  QVERIFY2(log_of(window).contains(q("定时对接暂停：卡盟重新登录失败：用户名或密码错误!")),
           qPrintable(log_of(window)));
  QVERIFY(window->last_notice().startsWith(q("卡盟登录失败：")));
  // The supplier and the account as the user typed them, never the password.
  QCOMPARE(login->findChild<QComboBox*>(q("组合框1"))->currentText(),
           QString::fromStdString(shop_->supplier_host()));
  QCOMPARE(login->findChild<QLineEdit*>(q("编辑框_账号"))->text(), q(demo_shop::DemoShop::supplier_user));
  QVERIFY(login->findChild<QLineEdit*>(q("编辑框_密码"))->text().isEmpty());

  if (logs_in) {
    login->findChild<QLineEdit*>(q("编辑框_密码"))->setText(q("changed"));
    QTest::mouseClick(login->findChild<QPushButton*>(q("按钮1")), Qt::LeftButton);
    QTRY_VERIFY(login.isNull());
    QVERIFY(timer_run_over(window));
    QVERIFY2(log_of(window).contains(q("定时对接完成")), qPrintable(log_of(window)));
    QCOMPARE(count_requests(*shop_, kSave), std::size_t(3));
    QCOMPARE(state_->supplier_password, Text("changed"));
  } else {
    login->close();
    QTRY_VERIFY(login.isNull());
    QVERIFY(timer_run_over(window));
    QVERIFY2(log_of(window).contains(q("定时对接未成功：卡盟未重新登录")), qPrintable(log_of(window)));
    QCOMPARE(window->list_model()->count(), items);
    for (int row : {10, 11, 12}) QVERIFY(window->list_model()->ticked(row));
    QCOMPARE(count_requests(*shop_, kSave), std::size_t(0));
  }
  QVERIFY(window->update_timer_on());
  QVERIFY(window->update_status().startsWith(q("下次定时对接\n")));
  QVERIFY(!visible_box());
}

void UpdateTimerTest::a_timer_run_due_during_a_hand_run_waits_for_it() {
  CatalogWindow* window = open_read_window();
  window->set_update_timer(true, 1);
  advance(window, kHour / 2);
  // The hand run is caught in its first save.
  shop_->add_fault({.path_suffix = "directory/saveDirectory.html",
                    .fault = demo_shop::Fault::delay,
                    .delay_ms = 800,
                    .times = 1});
  QTest::mouseClick(window->findChild<QPushButton*>(q("批量对接")), Qt::LeftButton);
  QTRY_VERIFY2_WITH_TIMEOUT(count_requests(*shop_, kSave) == 1, qPrintable(log_of(window)), 5000);
  // The hand run moved the timer run an hour on from its start.
  advance(window, kHour / 2);
  QVERIFY(window->update_status().startsWith(q("下次定时对接\n")));
  // Due while the hand run goes: it waits.
  advance(window, kHour / 2);
  QVERIFY(!window->timer_run_going());
  QCOMPARE(window->update_status(), q("已到时间，等待\n当前任务结束"));
  QTRY_VERIFY_WITH_TIMEOUT(visible_box() != nullptr, 20000);
  QVERIFY(!window->timer_run_going());
  visible_box()->button(QMessageBox::Ok)->click();

  // Once the hand run has given the button back, the timer run comes.
  QTRY_VERIFY_WITH_TIMEOUT(log_of(window).contains(q("定时对接开始")), 10000);
  QVERIFY(timer_run_over(window));
  const QString log = log_of(window);
  QVERIFY(log.lastIndexOf(q("本次对接：")) > log.indexOf(q("定时对接开始")));
  QVERIFY(log.indexOf(q("本次对接：")) < log.indexOf(q("定时对接开始")));
  // The hand run made the three; the timer run found them made.
  QCOMPARE(count_requests(*shop_, kSave), std::size_t(3));
  QVERIFY2(written_once(*shop_).isEmpty(), qPrintable(written_once(*shop_)));
  // The next timer run is an interval after this one's start.
  QVERIFY(window->update_status().startsWith(q("下次定时对接\n")));
}

// The supplier's connection closes halfway through the catalog page: half a
// page reads as a shorter catalog, with the ticked items gone from it.
void UpdateTimerTest::a_catalog_cut_mid_page_keeps_the_list_and_its_ticks() {
  CatalogWindow* window = open_read_window();
  window->set_update_timer(true, 1);
  const int items = window->list_model()->count();
  shop_->add_fault({.path_suffix = "dirList.htm", .fault = demo_shop::Fault::truncated});

  advance(window, kHour);
  QVERIFY(timer_run_over(window));
  QVERIFY2(log_of(window).contains(q("定时对接未成功：卡盟目录未读完整")), qPrintable(log_of(window)));
  QVERIFY(!log_of(window).contains(q("定时对接完成")));
  QCOMPARE(window->list_model()->count(), items);
  for (int row : {10, 11, 12}) QVERIFY(window->list_model()->ticked(row));
  QCOMPARE(count_requests(*shop_, kSave), std::size_t(0));
  QCOMPARE(window->notices(), 1);
  QVERIFY(window->last_notice().startsWith(q("定时对接未成功：卡盟目录未读完整")));
  QVERIFY(window->update_status().startsWith(q("下次定时对接\n")));

  // Cut again at the next run: reads that keep failing call the user, the
  // window back in front and the status line saying so.
  window->showMinimized();
  QVERIFY(window->isMinimized());
  advance(window, kHour);
  QVERIFY(timer_run_over(window));
  QCOMPARE(window->notices(), 2);
  QVERIFY2(window->last_notice().startsWith(q("卡盟目录连续2次读取失败：")),
           qPrintable(window->last_notice()));
  QVERIFY(!window->isMinimized());
  QVERIFY2(window->update_status().startsWith(q("目录读取失败2次\n")), qPrintable(window->update_status()));
  QCOMPARE(window->list_model()->count(), items);
  for (int row : {10, 11, 12}) QVERIFY(window->list_model()->ticked(row));

  // Whole again: the next run docks what the user ticked.
  shop_->clear_faults();
  advance(window, kHour);
  QVERIFY(timer_run_over(window));
  QVERIFY2(log_of(window).contains(q("定时对接完成")), qPrintable(log_of(window)));
  QCOMPARE(count_requests(*shop_, kSave), std::size_t(3));
  QVERIFY(window->update_status().startsWith(q("下次定时对接\n")));
  QVERIFY2(written_once(*shop_).isEmpty(), qPrintable(written_once(*shop_)));
}

// One run at a time, hand or timed: from the timer's catalog read to its
// last write the buttons are off, and nothing that asks starts a run, a
// preview or a read of the list beside it.
void UpdateTimerTest::a_timer_run_holds_the_window_from_its_catalog_read_to_its_last_write() {
  CatalogWindow* window = open_read_window();
  window->set_update_timer(true, 1);
  QVERIFY(buttons_free(window));
  // Its read and its first save are held long enough for the looks below.
  shop_->add_fault(
      {.path_suffix = "dirList.htm", .fault = demo_shop::Fault::delay, .delay_ms = 3000, .times = 1});
  shop_->add_fault({.path_suffix = "directory/saveDirectory.html",
                    .fault = demo_shop::Fault::delay,
                    .delay_ms = 3000,
                    .times = 1});

  advance(window, kHour);
  QVERIFY(window->catalog_fetch_going());
  QVERIFY2(held_buttons(window).isEmpty(), qPrintable(held_buttons(window)));
  QVERIFY(!window->start_docking());
  window->start_preview();
  QVERIFY(!window->preview_going());
  QCOMPARE(CatalogWindow::running_docking_runs(), 0);
  QCOMPARE(CatalogWindow::running_previews(), 0);

  // Its run, caught in its first save.
  QTRY_VERIFY_WITH_TIMEOUT(count_requests(*shop_, kSave) == 1, 10000);
  QVERIFY(window->timer_run_going());
  QVERIFY2(held_buttons(window).isEmpty(), qPrintable(held_buttons(window)));
  window->read_catalog();
  for (int row : {10, 11, 12}) QVERIFY(window->list_model()->ticked(row));
  window->start_preview();
  QVERIFY(!window->preview_going());
  QVERIFY(!window->start_docking());

  QVERIFY(timer_run_over(window));
  const QString log = log_of(window);
  QVERIFY2(log.contains(q("定时对接完成")), qPrintable(log));
  QVERIFY2(!log.contains(q("对接未能开始")), qPrintable(log));
  QCOMPARE(count_requests(*shop_, kSave), std::size_t(3));
  QVERIFY2(written_once(*shop_).isEmpty(), qPrintable(written_once(*shop_)));
  QVERIFY(buttons_free(window));
  QVERIFY(!window->findChild<QPushButton*>(q("按钮_预览"))->toolTip().contains(q("定时对接进行中")));
}

// A run that waits for the user to log in to the supplier again is still
// the one run: the runs that come due meanwhile wait for it.
void UpdateTimerTest::a_timer_run_waiting_for_the_supplier_log_in_holds_back_the_next() {
  CatalogWindow* window = open_read_window();
  window->set_update_timer(true, 1);
  shop_->expire_supplier_sessions();
  shop_->set_supplier_account(demo_shop::DemoShop::supplier_user, "changed");
  advance(window, kHour);
  QTRY_VERIFY_WITH_TIMEOUT(test::top_level<SupplierLoginWindow>() != nullptr, 20000);
  QPointer<SupplierLoginWindow> login = test::top_level<SupplierLoginWindow>();
  const std::size_t reads = count_requests(*shop_, "/front/inter/dirList.htm");

  advance(window, kHour);
  advance(window, kHour);
  QCOMPARE(count_requests(*shop_, "/front/inter/dirList.htm"), reads);
  QCOMPARE(log_of(window).count(q("定时对接开始")), 1);
  QCOMPARE(window->update_status(), q("定时对接进行中"));
  QVERIFY2(held_buttons(window).isEmpty(), qPrintable(held_buttons(window)));
  QVERIFY(!window->start_docking());
  window->read_catalog();
  QCOMPARE(count_requests(*shop_, "/front/inter/dirList.htm"), reads);
  for (int row : {10, 11, 12}) QVERIFY(window->list_model()->ticked(row));

  // Turned off meanwhile: closing the log-in ends this run, and none follows.
  window->set_update_timer(false, 1);
  login->close();
  QTRY_VERIFY(login.isNull());
  QVERIFY(timer_run_over(window));
  QVERIFY2(log_of(window).contains(q("定时对接未成功：卡盟未重新登录；定时对接已关闭")),
           qPrintable(log_of(window)));
  QVERIFY(buttons_free(window));
  QCOMPARE(count_requests(*shop_, kSave), std::size_t(0));
}

// A timer run whose batch saves went out and got no answer: nobody is at
// the window, so the user is called as for a lost session, told how many.
void UpdateTimerTest::a_timer_run_with_goods_of_unknown_fate_calls_the_user() {
  const DockingRun::Body unanswered = [](CatalogView& view, ProgramState&) {
    view.set_button_enabled(false);
    RunCounts counts;
    counts.skipped = 3;
    counts.goods = 22;
    counts.unconfirmed_pages = {utf8_to_ansi("爱奇艺VIP的商品第1页"), utf8_to_ansi("腾讯视频VIP的2个新商品")};
    view.run_over(counts, {});
    view.set_button_enabled(true);
  };
  CatalogWindow::set_docking_runs(unanswered, unanswered);
  CatalogWindow* window = open_read_window();
  window->set_update_timer(true, 1);
  window->showMinimized();

  advance(window, kHour);
  QVERIFY(timer_run_over(window));
  const QString log = log_of(window);
  QVERIFY2(log.contains(
               q("定时对接未成功：2批商品未确认是否已对接（爱奇艺VIP的商品第1页、腾讯视频VIP的2个新商品），"
                 "未再次提交，请在后台查看")),
           qPrintable(log));
  QVERIFY(!log.contains(q("定时对接完成")));
  QCOMPARE(window->notices(), 1);
  QVERIFY2(window->last_notice().startsWith(q("商品未确认是否已对接：2批")),
           qPrintable(window->last_notice()));
  QVERIFY(!window->isMinimized());
  QVERIFY(window->update_timer_on());
}

void UpdateTimerTest::keep_alive_reads_keep_an_idle_ending_session() {
  shop_->set_clock([this] { return clock_.now_ms(); });
  shop_->set_session_idle_limit_ms(10 * 60 * 1000);
  QVERIFY(test::log_in_backend(*shop_));
  CatalogWindow* window = CatalogWindow::open(*state_);
  QVERIFY(QTest::qWaitFor([window] { return !window->catalog_fetch_going(); }, 30000));
  window->set_update_timer(true, 24);
  shop_->clear_requests();
  const std::string root = shop_->backend_root();

  // An hour, a minute at a time.
  for (int minute = 0; minute < 60; ++minute) advance(window, 60 * 1000);
  QCOMPARE(count_requests(*shop_, "/admin/main.html"), std::size_t(12));
  QVERIFY(BackendReloginWindow::backend_logged_in_again(root));
  QVERIFY(!log_of(window).contains(q("后台登录已失效")));

  // Without it the same back end ends the session.
  window->set_update_timer(false, 24);
  clock_.advance(11 * 60 * 1000);
  QVERIFY(!BackendReloginWindow::backend_logged_in_again(root));
  // And a keep-alive that finds it ended tells the user once.
  window->set_update_timer(true, 24);
  advance(window, 5 * 60 * 1000);
  QTRY_VERIFY_WITH_TIMEOUT(log_of(window).contains(q("保持登录：后台登录已失效")), 10000);
  QCOMPARE(window->notices(), 1);
  advance(window, 5 * 60 * 1000);
  QCOMPARE(window->notices(), 1);
  // An answer that says nothing in between (a server error; a dropped
  // connection would only be sent again) does not make the next one news.
  shop_->add_fault({.path_suffix = "main.html", .fault = demo_shop::Fault::status_500, .times = 1});
  advance(window, 5 * 60 * 1000);
  advance(window, 5 * 60 * 1000);
  QCOMPARE(window->notices(), 1);
  QCOMPARE(log_of(window).count(q("保持登录：后台登录已失效")), 1);
}

void UpdateTimerTest::without_a_tray_the_window_stays_and_says_so() {
  // The offscreen platform has none; Windows always has one.
  if (QSystemTrayIcon::isSystemTrayAvailable()) QSKIP("this desktop has a tray");
  CatalogWindow* window = CatalogWindow::open(*state_);
  window->set_update_timer(true, 3);
  auto* button = window->findChild<QPushButton*>(q("按钮_隐藏到托盘"));
  QVERIFY(!button->isEnabled());
  QCOMPARE(button->toolTip(), q("系统没有托盘区，窗口无法隐藏"));
  QVERIFY(!window->hide_to_tray());
  QVERIFY(window->isVisible());
}

void UpdateTimerTest::with_a_tray_the_window_hides_to_it_and_comes_back_data() {
  QTest::addColumn<QString>("way");
  QTest::addColumn<bool>("back");
  QTest::newRow("a click on the icon") << q("click") << true;
  QTest::newRow("a double click on the icon") << q("double click") << true;
  QTest::newRow("显示窗口 in the icon's menu") << q("menu") << true;
  QTest::newRow("the icon's menu opened with the right button") << q("right click") << false;
  // With the icon gone the window would have no way back.
  QTest::newRow("the timer turned off") << q("timer off") << true;
  QTest::newRow("the back end wants a log-in again") << q("session lost") << true;
}

void UpdateTimerTest::with_a_tray_the_window_hides_to_it_and_comes_back() {
  if (!QSystemTrayIcon::isSystemTrayAvailable()) QSKIP("this desktop has no tray");
  QFETCH(QString, way);
  QFETCH(bool, back);
  CatalogWindow* window = CatalogWindow::open(*state_);
  QVERIFY(QTest::qWaitFor([window] { return !window->catalog_fetch_going(); }, 30000));
  auto* button = window->findChild<QPushButton*>(q("按钮_隐藏到托盘"));
  // Only a running timer has a reason to hide the window.
  QVERIFY(!button->isEnabled());
  QVERIFY(!window->hide_to_tray());
  QVERIFY(window->isVisible());

  window->set_update_timer(true, 24);
  auto* tray = window->findChild<QSystemTrayIcon*>();
  QVERIFY(tray && tray->isVisible());
  QVERIFY(button->isEnabled());
  QCOMPARE(button->toolTip(), q("定时对接开启时，窗口可隐藏到托盘，点击托盘图标打开"));
  QTest::mouseClick(button, Qt::LeftButton);
  QVERIFY(!window->isVisible());
  QVERIFY(tray->isVisible());
  // Hidden, not closed: the timer goes on.
  QVERIFY(window->update_timer_on());

  if (way == q("click")) {
    emit tray->activated(QSystemTrayIcon::Trigger);
  } else if (way == q("double click")) {
    emit tray->activated(QSystemTrayIcon::DoubleClick);
  } else if (way == q("menu")) {
    QAction* show = nullptr;
    for (QAction* action : tray->contextMenu()->actions())
      if (action->text() == q("显示窗口")) show = action;
    QVERIFY(show);
    show->trigger();
  } else if (way == q("right click")) {
    emit tray->activated(QSystemTrayIcon::Context);
  } else if (way == q("timer off")) {
    window->findChild<QCheckBox*>(q("选择框_定时对接"))->click();
    QVERIFY(!tray->isVisible());
  } else if (way == q("session lost")) {
    shop_->expire_backend_sessions();
    advance(window, 5 * 60 * 1000);
    QTRY_VERIFY_WITH_TIMEOUT(log_of(window).contains(q("保持登录：后台登录已失效")), 10000);
  }
  QCOMPARE(window->isVisible(), back);
  if (back) {
    QVERIFY(!window->isMinimized());
    QVERIFY(QTest::qWaitForWindowExposed(window));
  }
}

void UpdateTimerTest::closing_asks_first_and_stops_the_timer() {
  CatalogWindow* window = open_read_window();
  window->set_update_timer(true, 1);
  // A keep-alive on its way when the window closes, whose answer would take a minute.
  constexpr int kHeldMs = 60000;
  shop_->add_fault({.path_suffix = "main.html", .fault = demo_shop::Fault::delay, .delay_ms = kHeldMs});
  clock_.advance(5 * 60 * 1000);
  window->check_schedule();
  QCOMPARE(running_work(WorkKind::keep_alive), 1);

  QString asked;
  const auto answer = [&asked](QMessageBox::StandardButton button) {
    QTimer::singleShot(0, qApp, [&asked, button] {
      QTRY_VERIFY_WITH_TIMEOUT(visible_box() != nullptr, 5000);
      asked = visible_box()->text();
      visible_box()->button(button)->click();
    });
  };
  QPointer<CatalogWindow> alive = window;
  answer(QMessageBox::Cancel);
  window->close();
  QCOMPARE(asked, q("定时对接已开启，关闭窗口将停止定时对接。确定关闭？"));
  QVERIFY(alive && window->isVisible() && window->update_timer_on());

  answer(QMessageBox::Ok);
  QElapsedTimer closing;
  closing.start();
  window->close();
  QTRY_VERIFY_WITH_TIMEOUT(alive.isNull(), 5000);
  // The request is cut, not waited for: only a bound against waiting for
  // the answer.
  QVERIFY2(closing.elapsed() < kHeldMs / 4, qPrintable(QString::number(closing.elapsed())));
  // No thread left behind, the keep-alive in flight included.
  QCOMPARE(running_work(), 0);
  // Closing stops the timer, not the setting: the next window starts with it on.
  QVERIFY(load_settings(state_->files_dir).update_timer_on);
}

QTEST_MAIN(UpdateTimerTest)
#include "update_timer_qttest.moc"
