// The catalog window against the demo shop, in-process: its layout, the
// creation steps, reading the catalog into the check list, the selection
// rules, the search and the counts, and the docking button.
#include <QAbstractItemModel>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QHeaderView>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <QtTest>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <thread>

#include "catalog/catalog.h"
#include "catalog_window/catalog_list_model_qt.h"
#include "catalog_window/catalog_view_qt.h"
#include "catalog_window/catalog_window.h"
#include "demo_shop.h"
#include "platform/http.h"
#include "state/program_state.h"
#include "support/demo_catalog.h"
#include "support/qt_test_support.h"
#include "support/test_support.h"
#include "text/qt_text_qt.h"

using namespace korvani;
using test::visible_box;

namespace {

// The file's literals are UTF-8, so object names, texts and log lines are compared as QStrings
// made with fromUtf8.
QString q(const char* utf8) { return QString::fromUtf8(utf8); }

// Every item text of the whole model in row order, for comparing with the demo catalog's expected
// items.
std::vector<Text> list_items(CatalogWindow* window) {
  std::vector<Text> items;
  for (int i = 0; i < window->list_model()->count(); ++i) items.push_back(window->list_model()->text(i));
  return items;
}

std::string file_text(const std::filesystem::path& path) { return test::read_file(path); }

// A file the window writes into `dir`, by its UTF-8 name: a narrow Chinese
// name would name another file on Windows, one that is never there.
std::filesystem::path written(const std::filesystem::path& dir, const char* name_utf8) {
  return dir / test::u8path(name_utf8);
}

// Every row 0 .. count - 1.
QList<int> all_rows(int count) {
  QList<int> rows;
  for (int i = 0; i < count; ++i) rows << i;
  return rows;
}

// Ticked rows of the whole model, including rows a search hides.
QList<int> ticked_rows(CatalogWindow* window) {
  QList<int> rows;
  for (int i = 0; i < window->list_model()->count(); ++i)
    if (window->list_model()->ticked(i)) rows << i;
  return rows;
}

// The whole list's rows the view shows.
QList<int> shown_rows(CatalogWindow* window) {
  // Each row of the view's model is mapped through the filter model back to a source row, so a
  // search result reads as rows of the full list.
  QList<int> rows;
  QAbstractItemModel* shown = window->list_box()->model();
  for (int r = 0; r < shown->rowCount(); ++r)
    rows << window->list_box()->filter_model()->mapToSource(shown->index(r, 0)).row();
  return rows;
}

// Typed as a user would: ASCII key by key, Chinese and emoji committed by
// the input method.
void type_search(QLineEdit* field, const QString& text) {
  // Only text whose every UTF-16 unit is below 0x80 goes key by key. Anything else arrives as one
  // input-method commit, which puts the whole string into the field at once.
  bool ascii = true;
  for (const QChar c : text) ascii = ascii && c.unicode() < 0x80;
  if (ascii) {
    QTest::keyClicks(field, text);
    return;
  }
  QInputMethodEvent composing;
  composing.setCommitString(text);
  QCoreApplication::sendEvent(field, &composing);
}

}  // namespace

// Qt Test runs each private slot as a case, calling init before and cleanup after each one.
// initTestCase and cleanupTestCase run once around the whole set. A slot ending in _data gives the
// rows for the slot of the same name.
class CatalogWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void cleanup();
  void cleanupTestCase();

  void layout_data();
  void layout();
  void window_frame_and_work_tables();
  void creation_cuts_the_base_and_fetches_the_catalog();
  void base_without_index_page_is_empty();
  void unreachable_supplier_is_logged();
  void the_catalog_request_has_a_catalogs_deadline_data();
  void the_catalog_request_has_a_catalogs_deadline();
  void the_window_works_while_the_shop_holds_the_catalog();
  void closing_the_window_ends_the_catalog_request();
  void supplier_line_fits_its_label_data();
  void supplier_line_fits_its_label();
  void reading_fills_the_list_in_page_order();
  void second_press_rebuilds_the_same_items_unticked();
  void a_cut_catalog_is_not_read_and_the_next_press_asks_again();
  void a_page_without_directories_is_no_whole_catalog();
  void unwritable_files_directory_still_fills_the_list();
  void a_main_directory_carries_its_subs();
  void a_click_on_the_check_ticks_the_item();
  void select_all_ticks_and_unticks_everything();
  void log_pane_appends_at_the_end_and_shows_it();
  void docking_button_rule_data();
  void docking_button_rule();
  void only_dock_goods_makes_no_request();
  void window_stays_usable_during_a_run();
  void closing_during_a_run_stops_the_worker();
  void a_cloning_run_reaches_the_back_end();
  void hundred_thousand_directories_fill_the_list();
  void new_controls_lie_in_the_free_column_data();
  void new_controls_lie_in_the_free_column();
  void counts_fit_their_label();
  void the_search_keeps_the_whole_list_data();
  void the_search_keeps_the_whole_list();
  void counts_follow_the_timer_and_a_run();

 private:
  CatalogWindow* open_window();
  // The shop answers the catalog request only after `ms`.
  void hold_catalog(int ms);

  // The shop lives for the whole run, while dir_ and state_ are made new in init for every case.
  std::unique_ptr<demo_shop::DemoShop> shop_;
  std::unique_ptr<test::TempDir> dir_;
  std::unique_ptr<ProgramState> state_;
};

void CatalogWindowTest::initTestCase() {
  // Without this, closing the last window in a case would quit the application before the next
  // case.
  QApplication::setQuitOnLastWindowClosed(false);
  shop_ = std::make_unique<demo_shop::DemoShop>();
  // The shop starts once, and both its back end and its supplier side are logged in before any
  // case runs.
  QVERIFY(shop_->start());
  QVERIFY(test::log_in_backend(*shop_));
  QVERIFY(test::log_in_supplier(*shop_));
}

void CatalogWindowTest::init() {
  dir_ = std::make_unique<test::TempDir>();
  state_ = std::make_unique<ProgramState>();
  // A fresh ProgramState points at this shop's back-end entry address, supplier host and platform
  // ID, with the new temporary directory as files_dir.
  state_->shared_regex = std::make_unique<RegexObject>();
  state_->backend_root = shop_->backend_entry_url();
  state_->supplier_host = shop_->supplier_host();
  state_->supplier_id = shop_->platform_id();
  state_->files_dir = test::utf8_name(dir_->path());
  // Cookies know hosts, not ports: a test that logged in at another shop on
  // 127.0.0.1 took this one's sessions.
  QVERIFY(test::log_in_backend(*shop_));
  QVERIFY(test::log_in_supplier(*shop_));
  // Each case counts only the requests it caused itself.
  shop_->clear_requests();
  // A case that failed while the shop held an answer must not hold the
  // catalog requests of the cases after it.
  shop_->clear_faults();
  // Empty run functions replace whatever a case installed through set_docking_runs, so no case
  // inherits another's runs.
  CatalogWindow::set_docking_runs({}, {});
}

void CatalogWindowTest::cleanup() {
  // Every parentless top-level widget is closed. The windows delete on close, and the
  // DeferredDelete sent below carries that out.
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (!widget->parent()) widget->close();
  }
  // Workers still running use only their own copies; let them finish.
  QTRY_COMPARE_WITH_TIMEOUT(CatalogWindow::running_docking_runs(), 0, 10000);
  QTRY_COMPARE_WITH_TIMEOUT(CatalogWindow::running_previews(), 0, 10000);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // Reset again after the workers have ended, since a run may still have been using the installed
  // functions.
  CatalogWindow::set_docking_runs({}, {});
}

void CatalogWindowTest::cleanupTestCase() { shop_.reset(); }

// Adds a delay rule for every request whose path ends in dirList.htm. init or the case itself
// clears it.
void CatalogWindowTest::hold_catalog(int ms) {
  demo_shop::FaultRule held;
  held.path_suffix = "dirList.htm";
  held.fault = demo_shop::Fault::delay;
  held.delay_ms = ms;
  shop_->add_fault(held);
}

// Opened, with the catalog request of its creation answered.
CatalogWindow* CatalogWindowTest::open_window() {
  // open returns while the creation's catalog request may still be running. This waits up to 30 s
  // for it to end, and on timeout only warns, leaving the case's own checks to report.
  CatalogWindow* window = CatalogWindow::open(*state_);
  if (!QTest::qWaitFor([window] { return !window->catalog_fetch_going(); }, 30000))
    qWarning("the catalog request of the creation has not ended");
  return window;
}

// ------------------------------------------------------------------ layout

void CatalogWindowTest::layout_data() {
  // Each row names a widget by object name and gives its parent, its geometry in parent
  // coordinates and its text. An empty parent means the window itself.
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("parent");
  QTest::addColumn<QRect>("geometry");
  QTest::addColumn<QString>("text");

  // Each row's note becomes the data tag shown in the output.
  auto row = [](const char* note, const char* name, const char* parent, QRect geometry, const char* text) {
    QTest::newRow(note) << q(name) << q(parent) << geometry << q(text);
  };
  row("the frame holds every visible control", "分组框1", "", QRect(0, 0, 733, 504), "");
  row("the catalog group frames the check list", "分组框3", "分组框1", QRect(16, 16, 600, 256), "卡盟目录");
  row("the check list sits in its group", "选择列表框1", "分组框3", QRect(8, 18, 584, 224), "");
  row("the read button is right of the list", "按钮1", "分组框1", QRect(624, 24, 96, 32), "读取卡盟目录");
  row("the log group is below the list", "分组框2", "分组框1", QRect(16, 280, 600, 152), "对接返回");
  row("the log pane fills its group", "编辑框1", "分组框2", QRect(8, 21, 584, 120), "");
  row("the supplier line is bottom left", "透明标签4", "分组框1", QRect(16, 472, 352, 24), "");
  row("select all is a bare check", "选择框4", "分组框1", QRect(397, 477, 16, 16), "选择框");
  row("its label belongs to the window", "透明标签3", "", QRect(418, 460, 30, 48), "全选");
  row("dock goods is a bare check", "对接商品框", "分组框1", QRect(452, 477, 16, 16), "选择框");
  row("its label names it", "透明标签2", "分组框1", QRect(478, 459, 61, 48), "对接商品");
  row("dock directories is a bare check", "对接目录框", "分组框1", QRect(542, 473, 16, 24), "选择框");
  row("its label names it too", "透明标签1", "分组框1", QRect(566, 454, 61, 60), "对接目录");
  row("the docking button is bottom right", "批量对接", "分组框1", QRect(632, 452, 89, 32), "批量对接");
  row("the catalog work table lies below the frame", "超级列表框1", "分组框1", QRect(32, 504, 368, 48), "");
  row("the goods work table lies below the window", "超级列表框2", "", QRect(400, 512, 280, 80), "");
  row("the goods work field lies below the window", "编辑框2", "", QRect(208, 560, 160, 32), "");
}

void CatalogWindowTest::layout() {
  QFETCH(QString, name);
  QFETCH(QString, parent);
  QFETCH(QRect, geometry);
  QFETCH(QString, text);

  // A window built directly, not through open, so no creation steps run and no request goes out.
  CatalogWindow window(*state_);
  auto* widget = window.findChild<QWidget*>(name);
  QVERIFY2(widget, qPrintable(name));
  QCOMPARE(widget->parentWidget()->objectName(), parent.isEmpty() ? window.objectName() : parent);
  if (parent.isEmpty()) QCOMPARE(widget->parentWidget(), &window);
  QCOMPARE(widget->geometry(), geometry);

  // Texts are read according to the widget's kind. A label must also leave autoFillBackground off
  // so the frame under it shows through.
  if (auto* label = qobject_cast<QLabel*>(widget)) {
    QCOMPARE(label->text(), text);
    QVERIFY(!label->autoFillBackground());
  } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
    QCOMPARE(button->text(), text);
  } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
    QCOMPARE(group->title(), text);
  } else if (auto* edit = qobject_cast<QPlainTextEdit*>(widget)) {
    QCOMPARE(edit->toPlainText(), text);
  } else if (auto* line = qobject_cast<QLineEdit*>(widget)) {
    QCOMPARE(line->text(), text);
  }
}

void CatalogWindowTest::window_frame_and_work_tables() {
  CatalogWindow window(*state_);
  window.show();
  // The window's fixed outer size and position, and an empty title.
  QCOMPARE(window.size(), QSize(738, 531));
  QCOMPARE(window.pos(), QPoint(50, 50));
  QCOMPARE(window.windowTitle(), QString());
  // Delete-on-close is what lets cleanup and the closing tests destroy the window by closing it.
  QVERIFY(window.testAttribute(Qt::WA_DeleteOnClose));

  auto* timer = window.findChild<QTimer*>(q("时钟1"));
  QVERIFY(timer);
  // Built directly, the timer stays stopped; after open the creation steps give it a 100 ms
  // period.
  QVERIFY2(!timer->isActive(), "idle until the creation steps set its period");

  auto* list = window.findChild<QListView*>(q("选择列表框1"));
  QVERIFY(list);
  QVERIFY(list->uniformItemSizes());

  // Collects the horizontal header text of every column of a model.
  auto headings = [](QAbstractItemModel* model) {
    QStringList out;
    for (int c = 0; c < model->columnCount(); ++c) out << model->headerData(c, Qt::Horizontal).toString();
    return out;
  };
  auto* work = window.findChild<QTreeView*>(q("超级列表框1"));
  QVERIFY(work);
  QCOMPARE(headings(work->model()),
           (QStringList{q("序列号"), q("主目录ID"), q("主目录名称"), q("子目录ID"), q("子目录名称")}));
  for (int c = 0; c < 5; ++c) QCOMPARE(work->columnWidth(c), 50);
  auto* goods = window.findChild<QTreeWidget*>(q("超级列表框2"));
  QVERIFY(goods);
  QCOMPARE(headings(goods->model()), (QStringList{q("序号"), q("ID"), q("批量对接秘钥")}));
  for (int c = 0; c < 3; ++c) QCOMPARE(goods->columnWidth(c), 50);
  // None of the work tables shows, not even as a strip at the bottom edge.
  for (const char* name : {"超级列表框1", "超级列表框2", "编辑框2"}) {
    QVERIFY2(!window.findChild<QWidget*>(q(name))->isVisible(), name);
  }
  // The window's own label is drawn over the frame.
  auto* frame = window.findChild<QWidget*>(q("分组框1"));
  auto* label = window.findChild<QWidget*>(q("透明标签3"));
  // Qt paints later siblings above earlier ones, so the window's label must come after the frame
  // among the window's children.
  QVERIFY(window.children().indexOf(label) > window.children().indexOf(frame));
}

// ------------------------------------------------------------------ creation

void CatalogWindowTest::creation_cuts_the_base_and_fetches_the_catalog() {
  CatalogWindow* window = open_window();
  // The creation cuts the back-end entry address down to the shop's root.
  QCOMPARE(state_->backend_root, shop_->backend_root());
  QCOMPARE(window->findChild<QLabel*>(q("透明标签4"))->text(),
           QString::fromStdString("http://" + shop_->supplier_host()) + q("卡盟对接ID：") +
               QString::fromStdString(shop_->platform_id()));
  QCOMPARE(window->timer_interval(), 100);
  // The creation's request has already stored the supplier's page in catalog_text.
  QVERIFY(state_->catalog_text.find("parentId_1001") != Text::npos);
  QCOMPARE(window->findChild<QPlainTextEdit*>(q("编辑框1"))->toPlainText(), QString());

  const auto requests = shop_->requests();
  // Exactly one request: a POST on the supplier side to the catalog page.
  QCOMPARE(requests.size(), std::size_t(1));
  QCOMPARE(requests[0].side, std::string("supplier"));
  QCOMPARE(requests[0].method, std::string("POST"));
  QCOMPARE(requests[0].path, std::string("/front/inter/dirList.htm"));
  const std::string& body = requests[0].body;
  // Only the two ends of the form body are fixed: the start and the encoded tail ending in an
  // empty topValue. Whatever lies between may vary.
  QVERIFY2(body.rfind("validate_post_send=Tue+Feb+", 0) == 0, body.c_str());
  const std::string tail = "+GMT%2B0800+(%E4%B8%AD%E5%9B%BD%E6%A0%87%E5%87%86%E6%97%B6%E9%97%B4)&topValue=";
  QVERIFY2(body.size() > tail.size() && body.compare(body.size() - tail.size(), tail.size(), tail) == 0,
           body.c_str());
  // Nothing is read into the list before the button is pressed.
  QCOMPARE(window->list_model()->count(), 0);
}

void CatalogWindowTest::base_without_index_page_is_empty() {
  // The shop's root without its index page cuts down to nothing.
  state_->backend_root = shop_->backend_root();
  open_window();
  QCOMPARE(state_->backend_root, Text());
}

void CatalogWindowTest::unreachable_supplier_is_logged() {
  // Port 1 refuses at once, so the failure is logged, no page is kept, and the timer still gets
  // its period.
  state_->supplier_host = "127.0.0.1:1";
  CatalogWindow* window = open_window();
  QCOMPARE(state_->catalog_text, Text());
  QVERIFY(
      window->findChild<QPlainTextEdit*>(q("编辑框1"))->toPlainText().startsWith(q("卡盟目录请求失败：")));
  QCOMPARE(window->timer_interval(), 100);
}

// The creation request is a catalog read: a page of hundreds of MB may take
// minutes, longer than any other page may, and yet not for ever.
void CatalogWindowTest::the_catalog_request_has_a_catalogs_deadline_data() {
  // The shop delays the catalog by 1000 ms. In the first row only the page deadline (300 ms) is
  // shorter, and the page is still read. In the second the catalog deadline (300 ms) is shorter,
  // and the request is given up.
  QTest::addColumn<int>("page_deadline_ms");
  QTest::addColumn<int>("catalog_deadline_ms");
  QTest::addColumn<QString>("log");
  QTest::newRow("a catalog slower than any page may be is still read") << 300 << 20000 << QString();
  QTest::newRow("a catalog past its own deadline is given up, and the log says so")
      << 20000 << 300 << q("卡盟目录请求失败：no whole answer within 300 ms");
}

void CatalogWindowTest::the_catalog_request_has_a_catalogs_deadline() {
  QFETCH(int, page_deadline_ms);
  QFETCH(int, catalog_deadline_ms);
  QFETCH(QString, log);
  // The old timeouts are kept and put back right after open, ahead of the checks, because a
  // failing QCOMPARE returns from the slot.
  const platform::HttpTimeouts saved = platform::http_timeouts();
  platform::HttpTimeouts timeouts = saved;
  timeouts.page_deadline_ms = page_deadline_ms;
  timeouts.catalog_deadline_ms = catalog_deadline_ms;
  platform::http_set_timeouts(timeouts);
  demo_shop::FaultRule slow;
  slow.path_suffix = "dirList.htm";
  slow.fault = demo_shop::Fault::delay;
  slow.delay_ms = 1000;
  shop_->add_fault(slow);
  CatalogWindow* window = open_window();
  platform::http_set_timeouts(saved);
  shop_->clear_faults();

  QCOMPARE(window->findChild<QPlainTextEdit*>(q("编辑框1"))->toPlainText().trimmed(), log);
  // A page is kept exactly when no log line was expected.
  QCOMPARE(state_->catalog_text.find("parentId_1001") != Text::npos, log.isEmpty());
}

// The catalog request of the creation runs beside the window: a catalog of
// hundreds of MB may take minutes, and the window must not freeze for them.
void CatalogWindowTest::the_window_works_while_the_shop_holds_the_catalog() {
  hold_catalog(1500);
  // open is called directly rather than through open_window, so the checks run while the shop
  // still holds the answer.
  CatalogWindow* window = CatalogWindow::open(*state_);
  auto* read = window->findChild<QPushButton*>(q("按钮1"));
  const auto log_file = written(dir_->path(), "返回.txt");

  // Back from its creation while the shop still holds the answer.
  QCOMPARE(CatalogWindow::running_catalog_fetches(), 1);
  QVERIFY(window->catalog_fetch_going());
  QCOMPARE(window->timer_interval(), 100);
  // A press has nothing to read yet: the button is off, and a press that
  // comes anyway reads nothing and writes nothing.
  QVERIFY(!read->isEnabled());
  QTest::mouseClick(read, Qt::LeftButton);
  // A direct read_catalog call is checked as well as the click, since a disabled button already
  // drops the click.
  window->read_catalog();
  // The read log 返回.txt is only written by a read, so its absence shows nothing was read.
  QVERIFY(!std::filesystem::exists(log_file));
  // The rest of the window answers meanwhile.
  auto* search = window->findChild<QLineEdit*>(q("编辑框_查找"));
  // The field is cleared afterwards so the typed text does not filter the list read later.
  type_search(search, q("abc"));
  QCOMPARE(search->text(), q("abc"));
  search->clear();

  // Up to 20 s for the held answer of 1.5 s to arrive.
  QTRY_VERIFY_WITH_TIMEOUT(!window->catalog_fetch_going(), 20000);
  shop_->clear_faults();
  QCOMPARE(CatalogWindow::running_catalog_fetches(), 0);
  QVERIFY(read->isEnabled());
  QVERIFY(state_->catalog_text.find("parentId_1001") != Text::npos);
  const Text page = state_->catalog_text;
  read->click();
  QCOMPARE(list_items(window), test::demo_catalog_items("catalog-default.txt"));
  // One request, one press: the log holds the page once.
  QCOMPARE(file_text(log_file), page + "\r\n");
  // Counts only catalog requests among everything the shop received.
  int requests = 0;
  for (const auto& r : shop_->requests()) requests += r.path == "/front/inter/dirList.htm";
  QCOMPARE(requests, 1);
  QCOMPARE(window->findChild<QPlainTextEdit*>(q("编辑框1"))->toPlainText(), QString());
}

// Closed while the shop holds the answer for a minute: the request ends and
// the window goes with its worker ended, long before the answer would come.
void CatalogWindowTest::closing_the_window_ends_the_catalog_request() {
  // The shop holds the answer for a minute, far longer than any check below waits.
  constexpr int kHeldMs = 60000;
  hold_catalog(kHeldMs);
  QPointer<CatalogWindow> window = CatalogWindow::open(*state_);
  // Waits until the shop has received the request, so the fetch is really in flight when the
  // window closes.
  QTRY_COMPARE(shop_->requests().size(), std::size_t(1));
  QCOMPARE(CatalogWindow::running_catalog_fetches(), 1);

  QElapsedTimer clock;
  clock.start();
  window->close();
  // Runs the window's deferred deletion now, so the QPointer must already be null.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QVERIFY(window.isNull());
  // Only a bound against waiting for the answer: taking a window off the
  // screen has its own time on some desktops (Wine waits up to 2 s for a
  // window manager that may not be there).
  QVERIFY2(clock.elapsed() < kHeldMs / 4, qPrintable(QString::number(clock.elapsed())));
  // No fetch is left running and no page was kept.
  QCOMPARE(CatalogWindow::running_catalog_fetches(), 0);
  QCOMPARE(state_->catalog_text, Text());
  shop_->clear_faults();
}

void CatalogWindowTest::supplier_line_fits_its_label_data() {
  QTest::addColumn<QString>("host");
  QTest::addColumn<QString>("id");
  QTest::addColumn<bool>("whole");
  // Hosts that refuse at once: only the line matters here.
  const QString host = QString::fromStdString(shop_->unreachable_host());
  QTest::newRow("a host with a port and a 32-character ID are shown whole")
      << host << q("ff8080815a3b1c7d015a3b2e9f410017") << true;
  // A 200-character ID no font size can fit.
  QTest::newRow("a line no font size fits is cut in the middle, whole in the tool tip")
      << host << QString(200, QLatin1Char('f')) << false;
}

void CatalogWindowTest::supplier_line_fits_its_label() {
  QFETCH(QString, host);
  QFETCH(QString, id);
  QFETCH(bool, whole);
  state_->supplier_host = to_text(host);
  state_->supplier_id = to_text(id);
  CatalogWindow* window = open_window();
  auto* label = window->findChild<QLabel*>(q("透明标签4"));
  const QString line = q("http://") + host + q("卡盟对接ID：") + id;
  // The label keeps its place and size whatever the text is. The text must fit its width without
  // the font dropping below 8 pixels.
  QCOMPARE(label->geometry(), QRect(16, 472, 352, 24));
  QVERIFY2(QFontMetrics(label->font()).horizontalAdvance(label->text()) <= label->width(),
           qPrintable(label->text()));
  QVERIFY(QFontInfo(label->font()).pixelSize() >= 8);
  // The tool tip always holds the whole line.
  QCOMPARE(label->toolTip(), line);
  if (whole) {
    QCOMPARE(label->text(), line);
  } else {
    // Cut in the middle: the start with the host and the end of the ID remain, and the text is
    // shorter than the line.
    QVERIFY(label->text().startsWith(q("http://") + host));
    QVERIFY(label->text().endsWith(q("fff")));
    QVERIFY(label->text().size() < line.size());
  }
}

// ------------------------------------------------------------------ reading

void CatalogWindowTest::reading_fills_the_list_in_page_order() {
  CatalogWindow* window = open_window();
  // The page as the creation fetched it, before the press replaces catalog_text.
  const Text page = state_->catalog_text;
  window->findChild<QPushButton*>(q("按钮1"))->click();

  const std::vector<Text> expected = test::demo_catalog_items("catalog-default.txt");
  QVERIFY(expected.size() > 10);
  QCOMPARE(list_items(window), expected);
  // "话费&amp;流量" on the page is "话费&流量" in the list.
  QCOMPARE(window->list_model()->text(4), main_item_text("1002", utf8_to_ansi("话费&流量")));
  // A read brings every item in unticked.
  for (int i = 0; i < window->list_model()->count(); ++i) QVERIFY(!window->list_model()->ticked(i));

  const auto cache = written(dir_->path(), "卡盟对接缓存.txt");
  // After a read, catalog_text holds the cache form, which starts "[1]\r\n", and the cache file
  // holds the same text.
  QCOMPARE(file_text(cache), state_->catalog_text);
  QVERIFY(state_->catalog_text.rfind("[1]\r\n", 0) == 0);
  // The read log holds the page as fetched, followed by CRLF.
  QCOMPARE(file_text(written(dir_->path(), "返回.txt")), page + "\r\n");
  // One work-table row per list item, both in the table data and in its view.
  QCOMPARE(window->work_table().size(), expected.size());
  QCOMPARE(window->findChild<QTreeView*>(q("超级列表框1"))->model()->rowCount(), int(expected.size()));
  // A run may take a journalled directory this list lacks as dropped: it
  // hears every item's id.
  QVERIFY(window->catalog_whole());
  // whole_catalog_ids answers only while the catalog is whole. Its size equals the item count, so
  // every item's ID is different here.
  const std::optional<std::set<Text>> ids = CatalogViewQt(window).whole_catalog_ids();
  QVERIFY(ids);
  QCOMPARE(ids->size(), expected.size());
  QVERIFY(ids->count("1002"));
}

// The supplier's connection closes halfway through the page: half a page
// would read as a shorter catalog. The log says so, nothing of it is kept,
// and a press of "读取卡盟目录" asks again until the page comes whole.
void CatalogWindowTest::a_cut_catalog_is_not_read_and_the_next_press_asks_again() {
  // The page comes cut twice, at the creation and at the first press, and whole on the third
  // request.
  shop_->add_fault({.path_suffix = "dirList.htm", .fault = demo_shop::Fault::truncated, .times = 2});
  CatalogWindow* window = open_window();
  auto* log = window->findChild<QPlainTextEdit*>(q("编辑框1"));
  auto* read = window->findChild<QPushButton*>(q("按钮1"));
  const QString cut =
      q("卡盟目录未读完整：页面没有读到结尾（连接中途断开），目录列表未改动，请再点“读取卡盟目录”");
  // A cut page is logged and leaves catalog_text empty, and the button stays on for the next try.
  QCOMPARE(log->toPlainText(), cut + q("\n"));
  QCOMPARE(state_->catalog_text, Text());
  QVERIFY(read->isEnabled());

  // Cut again: the list takes none of it.
  read->click();
  QTRY_VERIFY_WITH_TIMEOUT(!window->catalog_fetch_going(), 20000);
  // A press with no page logs that it asks again, then sends a new request that comes cut once
  // more.
  QCOMPARE(log->toPlainText(), cut + q("\n重新请求卡盟目录\n") + cut + q("\n"));
  QCOMPARE(window->list_model()->count(), 0);
  QCOMPARE(window->work_table().size(), std::size_t(0));
  QVERIFY(!window->catalog_whole());
  // With nothing whole there is no ID set, so a run has no catalog against which to count
  // directories as dropped.
  QVERIFY(!CatalogViewQt(window).whole_catalog_ids());

  // Whole: the press reads it as soon as it has come.
  read->click();
  QTRY_VERIFY_WITH_TIMEOUT(!window->catalog_fetch_going(), 20000);
  QCOMPARE(list_items(window), test::demo_catalog_items("catalog-default.txt"));
  QVERIFY(window->catalog_whole());
  QVERIFY(log->toPlainText().endsWith(q("重新请求卡盟目录\n")));
  int requests = 0;
  for (const auto& r : shop_->requests()) requests += r.path == "/front/inter/dirList.htm";
  // Three catalog requests: the creation's and one for each press.
  QCOMPARE(requests, 3);
}

// The supplier's session ended: its catalog address answers its log-in
// page, whole but without a directory. No run may take what it lacks as
// dropped.
void CatalogWindowTest::a_page_without_directories_is_no_whole_catalog() {
  // The supplier side now answers its log-in page instead of the catalog.
  shop_->expire_supplier_sessions();
  CatalogWindow* window = open_window();
  window->findChild<QPushButton*>(q("按钮1"))->click();
  QCOMPARE(window->list_model()->count(), 0);
  // A page without directories leaves the list empty and the catalog not whole.
  QVERIFY(!window->catalog_whole());
}

void CatalogWindowTest::second_press_rebuilds_the_same_items_unticked() {
  CatalogWindow* window = open_window();
  const Text page = state_->catalog_text;
  auto* button = window->findChild<QPushButton*>(q("按钮1"));
  button->click();
  const std::vector<Text> first = list_items(window);
  const Text cache = state_->catalog_text;
  // Every item is ticked before the second press, to show that a read drops ticks.
  window->list_model()->set_all(true);

  button->click();
  QCOMPARE(list_items(window), first);
  for (int i = 0; i < window->list_model()->count(); ++i) QVERIFY(!window->list_model()->ticked(i));
  QCOMPARE(window->work_table().size(), first.size());
  QCOMPARE(file_text(written(dir_->path(), "卡盟对接缓存.txt")), cache);
  // The first press logged the fetched page; the second logged catalog_text, which by then held
  // the cache form. The cache file itself did not change.
  QCOMPARE(file_text(written(dir_->path(), "返回.txt")), page + "\r\n" + cache + "\r\n");
}

void CatalogWindowTest::unwritable_files_directory_still_fills_the_list() {
  // A plain file named "plain" means "plain/sub" can never be made as a directory.
  test::write_file(dir_->path() / "plain", "x");
  const std::filesystem::path files_dir = dir_->path() / "plain" / "sub";
  state_->files_dir = test::utf8_name(files_dir);
  CatalogWindow* window = open_window();
  window->findChild<QPushButton*>(q("按钮1"))->click();
  QCOMPARE(list_items(window), test::demo_catalog_items("catalog-default.txt"));
  const QString log = window->findChild<QPlainTextEdit*>(q("编辑框1"))->toPlainText();
  // The file as the system names it, with its own separators.
  const QString cache = QString::fromStdString(test::utf8_name(written(files_dir, "卡盟对接缓存.txt")));
  // The log names the cache file by its full system path. On failure the log is printed
  // percent-encoded so it stays readable.
  QVERIFY2(log.contains(q("无法写入文件：") + cache), log.toUtf8().toPercentEncoding().constData());
}

// ------------------------------------------------------------------ selection

void CatalogWindowTest::a_main_directory_carries_its_subs() {
  CatalogWindow* window = open_window();
  window->findChild<QPushButton*>(q("按钮1"))->click();
  CatalogListModel* model = window->list_model();
  CatalogListBox* list = window->list_box();
  // Rows: 0 main 1001, 1-3 its subs, 4 main 1002, 5-6 its subs.
  list->set_current_row(0);
  model->setData(model->index(0), Qt::Checked, Qt::CheckStateRole);
  // The rule runs on the 100 ms timer, so the subs follow within a second rather than at once.
  QTRY_VERIFY_WITH_TIMEOUT(model->ticked(1) && model->ticked(2) && model->ticked(3), 1000);
  QVERIFY(!model->ticked(4) && !model->ticked(5));

  // Unticking one sub while it is the current item lasts.
  list->set_current_row(2);
  model->setData(model->index(2), Qt::Unchecked, Qt::CheckStateRole);
  // 250 ms spans at least two timer periods, enough for the rule to have undone the untick if it
  // were going to.
  QTest::qWait(250);
  QVERIFY(!model->ticked(2));
  QVERIFY(model->ticked(1) && model->ticked(3));

  // Selecting the main directory again brings it back.
  list->set_current_row(0);
  QTRY_VERIFY_WITH_TIMEOUT(model->ticked(2), 1000);

  // Unticking the main directory unticks its subs.
  model->setData(model->index(0), Qt::Unchecked, Qt::CheckStateRole);
  QTRY_VERIFY_WITH_TIMEOUT(!model->ticked(1) && !model->ticked(2) && !model->ticked(3), 1000);

  // Without a selected item the rule leaves everything alone.
  model->setData(model->index(1), Qt::Checked, Qt::CheckStateRole);
  // With no current item, the timer's pass of the rule has nothing to follow, and row 1's tick
  // stays.
  list->clearSelection();
  QTest::qWait(250);
  QVERIFY(model->ticked(1));
}

void CatalogWindowTest::a_click_on_the_check_ticks_the_item() {
  CatalogWindow* window = open_window();
  window->findChild<QPushButton*>(q("按钮1"))->click();
  // The row and its check only have a place on screen once the window is exposed.
  QVERIFY(QTest::qWaitForWindowExposed(window));
  CatalogListBox* list = window->list_box();
  const QRect rect = list->visualRect(list->model()->index(0, 0));
  // The check indicator sits at the row's left end.
  QStyleOptionViewItem option;
  option.initFrom(list);
  option.rect = rect;
  option.features |= QStyleOptionViewItem::HasCheckIndicator;
  const QRect check = list->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, list);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, check.center());
  // The click ticks the item at once and also makes it current. The rule then ticks its sub on the
  // next timer pass.
  QVERIFY(window->list_model()->ticked(0));
  QCOMPARE(list->current_row(), 0);
  QTRY_VERIFY_WITH_TIMEOUT(window->list_model()->ticked(1), 1000);
}

void CatalogWindowTest::select_all_ticks_and_unticks_everything() {
  CatalogWindow* window = open_window();
  auto* all = window->findChild<QCheckBox*>(q("选择框4"));
  // On an empty list the first click does nothing to the list, and the second puts the box back to
  // unchecked.
  all->click();  // an empty list: nothing to do
  QCOMPARE(window->list_model()->count(), 0);
  all->click();

  window->findChild<QPushButton*>(q("按钮1"))->click();
  const int count = window->list_model()->count();
  all->click();
  for (int i = 0; i < count; ++i) QVERIFY(window->list_model()->ticked(i));
  all->click();
  for (int i = 0; i < count; ++i) QVERIFY(!window->list_model()->ticked(i));
  // The box keeps its own state over a read, which brings every item back unticked.
  all->click();
  window->findChild<QPushButton*>(q("按钮1"))->click();
  QVERIFY(all->isChecked());
  QVERIFY(!window->list_model()->ticked(0));
}

void CatalogWindowTest::log_pane_appends_at_the_end_and_shows_it() {
  CatalogWindow window(*state_);
  window.show();
  auto* pane = window.findChild<QPlainTextEdit*>(q("编辑框1"));
  // Text typed by hand, with the cursor moved to the start.
  pane->setPlainText(q("typed"));
  pane->moveCursor(QTextCursor::Start);
  // Appends go to the end whatever the cursor is. Code-page text is converted and CRLF becomes a
  // line break.
  window.append_log(utf8_to_ansi("主目录ID:1----主目录名称:A----\r\n"));
  window.append_log(utf8_to_ansi("A主目录克隆成功\r\n"));
  QCOMPARE(pane->toPlainText(), q("typed主目录ID:1----主目录名称:A----\nA主目录克隆成功\n"));
  // Fifty lines force a scroll bar. processEvents lets the layout catch up before the cursor and
  // the view are checked.
  for (int i = 0; i < 50; ++i) window.append_log("line " + std::to_string(i) + "\r\n");
  QCoreApplication::processEvents();
  QVERIFY(pane->verticalScrollBar()->maximum() > 0);
  QVERIFY(pane->textCursor().atEnd());
  QVERIFY2(pane->viewport()->rect().contains(pane->cursorRect()), "the end is in view");
}

// ------------------------------------------------------------------ docking button

void CatalogWindowTest::docking_button_rule_data() {
  // directories and goods are the two checkbox states, and started names the run the button must
  // start, empty for none.
  QTest::addColumn<bool>("directories");
  QTest::addColumn<bool>("goods");
  QTest::addColumn<QString>("started");
  QTest::newRow("nothing ticked starts nothing") << false << false << QString();
  QTest::newRow("dock goods alone starts nothing") << false << true << QString();
  QTest::newRow("dock directories alone clones") << true << false << q("clone");
  QTest::newRow("both dock the goods") << true << true << q("goods");
}

void CatalogWindowTest::docking_button_rule() {
  QFETCH(bool, directories);
  QFETCH(bool, goods);
  QFETCH(QString, started);

  // The log and its mutex are shared pointers so the runs, which finish on worker threads, keep
  // them alive. The mutex guards pushes from those threads against the read below.
  auto runs = std::make_shared<std::vector<std::string>>();
  auto mutex = std::make_shared<std::mutex>();
  // Makes a run that logs its name, writes it into sign_str and records it.
  auto record = [runs, mutex](const char* what) {
    return [runs, mutex, what](CatalogView& view, ProgramState& state) {
      view.append_log(std::string(what) + "\r\n");
      state.sign_str = what;  // handed back to the program once the run ends
      std::lock_guard lock(*mutex);
      runs->push_back(what);
    };
  };
  CatalogWindow::set_docking_runs(record("clone"), record("goods"));

  CatalogWindow* window = open_window();
  window->findChild<QCheckBox*>(q("对接目录框"))->setChecked(directories);
  window->findChild<QCheckBox*>(q("对接商品框"))->setChecked(goods);
  window->findChild<QPushButton*>(q("批量对接"))->click();
  // Waits for every run to end, then processes events so the posted log line and the handed-back
  // state arrive.
  QTRY_COMPARE_WITH_TIMEOUT(CatalogWindow::running_docking_runs(), 0, 5000);
  QCoreApplication::processEvents();

  std::lock_guard lock(*mutex);
  if (started.isEmpty()) {
    QVERIFY(runs->empty());
  } else {
    QCOMPARE(*runs, std::vector<std::string>{started.toStdString()});
    QCOMPARE(window->findChild<QPlainTextEdit*>(q("编辑框1"))->toPlainText(), started + q("\n"));
    QCOMPARE(state_->sign_str, started.toStdString());
  }
}

void CatalogWindowTest::only_dock_goods_makes_no_request() {
  CatalogWindow* window = open_window();
  window->findChild<QPushButton*>(q("按钮1"))->click();
  window->list_model()->set_all(true);
  shop_->clear_requests();
  window->findChild<QCheckBox*>(q("对接商品框"))->setChecked(true);
  window->findChild<QPushButton*>(q("批量对接"))->click();
  // Goods alone starts no worker, sends no request within 100 ms and leaves the button on.
  QCOMPARE(CatalogWindow::running_docking_runs(), 0);
  QTest::qWait(100);
  QVERIFY(shop_->requests().empty());
  QVERIFY(window->findChild<QPushButton*>(q("批量对接"))->isEnabled());
}

void CatalogWindowTest::window_stays_usable_during_a_run() {
  auto release = std::make_shared<std::atomic<bool>>(false);
  CatalogWindow::set_docking_runs(
      [release](CatalogView& view, ProgramState&) {
        // The run changes the button and the timer only through the view, from its own thread.
        view.set_button_enabled(false);
        view.set_timer_interval(0);
        while (!*release && !view.closed()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        view.set_button_enabled(true);
        view.set_timer_interval(100);
      },
      {});
  CatalogWindow* window = open_window();
  auto* dock = window->findChild<QPushButton*>(q("批量对接"));
  window->findChild<QCheckBox*>(q("对接目录框"))->setChecked(true);
  dock->click();
  // The run disables the button and stops the timer in two calls of its own.
  QTRY_VERIFY_WITH_TIMEOUT(!dock->isEnabled() && window->timer_interval() == 0, 2000);

  // Reading and ticking go on while the worker waits.
  window->findChild<QPushButton*>(q("按钮1"))->click();
  QVERIFY(window->list_model()->count() > 0);
  // The select-all box ticks every item while the run is waiting.
  window->findChild<QCheckBox*>(q("选择框4"))->click();
  QVERIFY(window->list_model()->ticked(0));

  *release = true;
  // Once released, the run turns the button back on and restores the 100 ms period.
  QTRY_VERIFY_WITH_TIMEOUT(dock->isEnabled(), 2000);
  QCOMPARE(window->timer_interval(), 100);
}

void CatalogWindowTest::closing_during_a_run_stops_the_worker() {
  // Counts whether the check after the close held, and flags the run's end.
  auto steps_after_close = std::make_shared<std::atomic<int>>(0);
  auto ended = std::make_shared<std::atomic<bool>>(false);
  CatalogWindow::set_docking_runs(
      [steps_after_close, ended](CatalogView& view, ProgramState& state) {
        view.set_button_enabled(false);
        // item_count is called on every pass while the window is open, to use the view as a real
        // run would.
        while (!view.closed()) {
          view.item_count();
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Every call after the close does nothing and answers empty.
        if (view.item_count() == 0 && view.item_text(0).empty() && !view.item_ticked(0)) ++*steps_after_close;
        // Each of these calls happens after the close. show_box must show no box. wait_ms(10000)
        // must return early, or ended would not be set within the two seconds checked below.
        view.append_log("late\r\n");
        view.set_button_enabled(true);
        view.set_timer_interval(100);
        view.show_box("late", "late");
        view.wait_ms(10000);
        state.sign_str = "from the run";
        *ended = true;
      },
      {});
  CatalogWindow* window = open_window();
  window->findChild<QPushButton*>(q("按钮1"))->click();
  window->findChild<QCheckBox*>(q("对接目录框"))->setChecked(true);
  window->findChild<QPushButton*>(q("批量对接"))->click();
  QTRY_VERIFY_WITH_TIMEOUT(!window->findChild<QPushButton*>(q("批量对接"))->isEnabled(), 2000);

  QPointer<CatalogWindow> guard(window);
  window->close();
  QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), 2000);
  QTRY_VERIFY_WITH_TIMEOUT(ended->load(), 2000);
  // The check after the close passed once: every answer came back empty.
  QCOMPARE(steps_after_close->load(), 1);
  QVERIFY(!visible_box());
  QCOMPARE(CatalogWindow::running_docking_runs(), 0);
  // The window was gone: what the run wrote stays with the run.
  QCOMPARE(state_->sign_str, Text());
}

void CatalogWindowTest::a_cloning_run_reaches_the_back_end() {
  CatalogWindow* window = open_window();
  window->findChild<QPushButton*>(q("按钮1"))->click();
  CatalogListModel* model = window->list_model();
  // Main directory 1001 "网络游戏" and its three subs.
  for (int row : {0, 1, 2, 3}) model->set_ticked(row, true);
  // The shop's directory count before the run, so the new ones can be read from index before
  // onwards.
  const auto before = shop_->directories().size();
  window->findChild<QCheckBox*>(q("对接目录框"))->setChecked(true);
  window->findChild<QPushButton*>(q("批量对接"))->click();

  // The run ends with a box. While it is up, the docking button stays off until OK is pressed.
  QTRY_VERIFY_WITH_TIMEOUT(visible_box() != nullptr, 10000);
  QMessageBox* box = visible_box();
  QCOMPARE(box->text(), q("目录克隆完成"));
  QCOMPARE(box->windowTitle(), q("提示"));
  QVERIFY(!window->findChild<QPushButton*>(q("批量对接"))->isEnabled());
  box->button(QMessageBox::Ok)->click();
  QTRY_VERIFY_WITH_TIMEOUT(window->findChild<QPushButton*>(q("批量对接"))->isEnabled(), 2000);
  QCOMPARE(window->timer_interval(), 100);

  const auto directories = shop_->directories();
  // The four ticked items arrive as four new directories. The main comes first with parent "0",
  // and each sub has the new main's ID as its parent.
  QCOMPARE(directories.size(), before + 4);
  QCOMPARE(directories[before].name, std::string("网络游戏"));
  QCOMPARE(directories[before].parent_id, std::string("0"));
  for (std::size_t i = 1; i < 4; ++i) QCOMPARE(directories[before + i].parent_id, directories[before].id);
  QCOMPARE(directories[before + 3].name, std::string("盛大游戏"));
  const QString log = window->findChild<QPlainTextEdit*>(q("编辑框1"))->toPlainText();
  QVERIFY2(log.contains(q("网络游戏主目录克隆成功\n")), qPrintable(log));
  QVERIFY2(log.contains(q("盛大游戏子目录克隆成功\n")), qPrintable(log));
}

// ------------------------------------------------------------------ a big catalog

void CatalogWindowTest::hundred_thousand_directories_fill_the_list() {
  demo_shop::Options options;
  // A second shop of its own with 100000 generated directories. Only the back-end entry and the
  // supplier host are moved to it.
  options.generated_directories = 100000;
  demo_shop::DemoShop big(options);
  QVERIFY(big.start());
  QVERIFY(test::log_in_backend(big));
  QVERIFY(test::log_in_supplier(big));
  state_->backend_root = big.backend_entry_url();
  state_->supplier_host = big.supplier_host();
  CatalogWindow* window = open_window();
  window->findChild<QPushButton*>(q("按钮1"))->click();

  CatalogListModel* model = window->list_model();
  // At least 100000 rows, with one work-table row per item.
  QVERIFY(model->count() >= 100000);
  QCOMPARE(std::size_t(model->count()), window->work_table().size());
  QVERIFY(item_main_id(model->text(0)).size() > 0);
  // With no search the view shows every row of the model.
  QCOMPARE(window->list_box()->model()->rowCount(), model->count());
  // The list shows and ticks at that size.
  QVERIFY(QTest::qWaitForWindowExposed(window));
  window->findChild<QCheckBox*>(q("选择框4"))->click();
  QVERIFY(model->ticked(model->count() - 1));
  // Closed here, while the big shop is still alive, since it goes out of scope at the end of this
  // function.
  window->close();
}

// ------------------------------------------------------------------ search, counts, preview button

void CatalogWindowTest::new_controls_lie_in_the_free_column_data() {
  // The three controls added in the free column: the search field, the counts label and the
  // preview button.
  QTest::addColumn<QString>("name");
  QTest::addColumn<QRect>("geometry");
  QTest::addColumn<QString>("text");
  QTest::newRow("the search field comes under the run's controls")
      << q("编辑框_查找") << QRect(624, 180, 96, 24) << q("查找名称或ID");
  QTest::newRow("the counts beside the list")
      << q("标签_已选") << QRect(620, 208, 108, 68) << q("已选主目录\n0/0\n已选子目录\n0/0");
  QTest::newRow("the preview button beside the log pane it writes to")
      << q("按钮_预览") << QRect(624, 288, 96, 32) << q("预览");
}

void CatalogWindowTest::new_controls_lie_in_the_free_column() {
  QFETCH(QString, name);
  QFETCH(QRect, geometry);
  QFETCH(QString, text);

  CatalogWindow window(*state_);
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  // misplaced_in_catalog_frame answers an empty string when the control lies at the given
  // geometry. Otherwise it answers what is wrong.
  const QString misplaced = test::misplaced_in_catalog_frame(&window, name, geometry);
  QVERIFY2(misplaced.isEmpty(), qPrintable(misplaced));
  auto* control = window.findChild<QWidget*>(name);
  // Each new control carries a tool tip.
  QVERIFY(!control->toolTip().isEmpty());

  if (auto* field = qobject_cast<QLineEdit*>(control)) {
    QCOMPARE(field->placeholderText(), text);
    QVERIFY(field->text().isEmpty());
    QVERIFY2(field->toolTip().contains(q("全选")), "the tooltip says what 全选 does under a search");
  } else if (auto* label = qobject_cast<QLabel*>(control)) {
    QCOMPARE(label->text(), text);
    // The label's size hint must fit inside the label, so no count is cut.
    QVERIFY(label->sizeHint().width() <= label->width() && label->sizeHint().height() <= label->height());
  } else if (auto* button = qobject_cast<QPushButton*>(control)) {
    QCOMPARE(button->text(), text);
    QVERIFY(button->sizeHint().width() <= button->width());
    QVERIFY(button->isEnabled());
  }
}

void CatalogWindowTest::counts_fit_their_label() {
  CatalogWindow window(*state_);
  window.show();
  std::vector<Text> items;
  // 300000 items: 100000 mains, each with two subs, set into the model directly without any fetch.
  for (int i = 0; i < 100000; ++i) {
    const std::string id = std::to_string(100000 + i);
    items.push_back(main_item_text(id, "m"));
    items.push_back(sub_item_text(id + "01", "a", id));
    items.push_back(sub_item_text(id + "02", "b", id));
  }
  window.list_model()->set_items(std::move(items));
  window.select_all(true);
  auto* label = window.findChild<QLabel*>(q("标签_已选"));
  // Counts show ticked/total for mains and then for subs, on four lines, and the tool tip gives
  // them on one line.
  QCOMPARE(label->text(), q("已选主目录\n100000/100000\n已选子目录\n200000/200000"));
  QCOMPARE(label->toolTip(), q("已选主目录100000/100000，子目录200000/200000"));
  QVERIFY2(label->sizeHint().width() <= label->width(),
           qPrintable(QString::number(label->sizeHint().width())));
  QVERIFY2(label->sizeHint().height() <= label->height(),
           qPrintable(QString::number(label->sizeHint().height())));
  QVERIFY(QFontInfo(label->font()).pixelSize() >= 8);

  // What the supplier took away, as the last preview or run counted it, in
  // one line more; none while nothing was.
  window.show_removals(0, 0);
  QCOMPARE(label->text(), q("已选主目录\n100000/100000\n已选子目录\n200000/200000"));
  window.show_removals(12345, 678);
  // Nonzero removals add a fifth line, and the label must still fit without a font below 8 pixels.
  QCOMPARE(label->text(), q("已选主目录\n100000/100000\n已选子目录\n200000/200000\n下架12345 删目录678"));
  QVERIFY(label->toolTip().contains(q("供应商已下架12345个商品、删除678个目录")));
  QVERIFY2(label->sizeHint().width() <= label->width(),
           qPrintable(QString::number(label->sizeHint().width())));
  QVERIFY2(label->sizeHint().height() <= label->height(),
           qPrintable(QString::number(label->sizeHint().height())));
  QVERIFY(QFontInfo(label->font()).pixelSize() >= 8);
}

void CatalogWindowTest::the_search_keeps_the_whole_list_data() {
  QTest::addColumn<QString>("typed");
  QTest::addColumn<QList<int>>("before");  // ticked before the search
  QTest::addColumn<QString>("action");
  QTest::addColumn<QList<int>>("shown");
  QTest::addColumn<QList<int>>("ticked");  // after the action, searched or not
  QTest::addColumn<QString>("counts");

  // Rows: 0 main 1001 网络游戏 with 1 腾讯游戏, 2 网易游戏, 3 盛大游戏; 4 main
  // 1002 话费&流量 with 5, 6; 7 main 1003 🎮游戏点卡 with 8 Steam充值卡,
  // 9 🎲桌游点数; 10 main 1004 视频会员 with 11 爱奇艺VIP, 12 腾讯视频VIP;
  // 13 main 1005 暂无分类.
  const QList<int> all = all_rows(14);
  auto row = [](const char* note, const char* typed, QList<int> before, const char* action, QList<int> shown,
                QList<int> ticked, const char* counts) {
    QTest::newRow(note) << q(typed) << before << q(action) << shown << ticked << q(counts);
  };
  row("hidden ticks are kept", "游戏", {5, 11}, "", {0, 1, 2, 3, 7}, {5, 11}, "已选主目录0/5，子目录2/9");
  row("a search by id", "1002", {}, "", {4, 5, 6}, {}, "已选主目录0/5，子目录0/9");
  row("ASCII letters in either case", "vip", {}, "", {11, 12}, {}, "已选主目录0/5，子目录0/9");
  row("全选 with an empty search ticks everything", "", {}, "select all", all, all,
      "已选主目录5/5，子目录9/9");
  row("全选 off with an empty search unticks everything", "", all, "unselect all", all, {},
      "已选主目录0/5，子目录0/9");
  row("全选 with a search ticks only the items shown", "游戏", {13}, "select all", {0, 1, 2, 3, 7},
      {0, 1, 2, 3, 7, 13}, "已选主目录3/5，子目录3/9");
  // "VIP" shows rows 11 and 12. Unticking all clears only those two of the fourteen, leaving 7 of
  // the 9 subs ticked.
  row("全选 off with a search unticks only the items shown", "VIP", all, "unselect all", {11, 12},
      {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 13}, "已选主目录5/5，子目录7/9");
  row("全选 with a search nothing matches ticks nothing", "xyz", {1}, "select all", {}, {1},
      "已选主目录0/5，子目录1/9");
  // "网络" shows only main row 0. Ticking it still ticks its subs 1 to 3, though the search hides
  // them.
  row("a main directory shown alone carries its hidden sub-directories", "网络", {}, "tick current", {0},
      {0, 1, 2, 3}, "已选主目录1/5，子目录3/9");
  row("unticking it unticks them", "🎮", {7, 8, 9}, "untick current", {7}, {}, "已选主目录0/5，子目录0/9");
  row("a sub-directory shown alone carries nothing", "网易", {}, "tick current", {2}, {2},
      "已选主目录0/5，子目录1/9");
}

void CatalogWindowTest::the_search_keeps_the_whole_list() {
  QFETCH(QString, typed);
  QFETCH(QList<int>, before);
  QFETCH(QString, action);
  QFETCH(QList<int>, shown);
  QFETCH(QList<int>, ticked);
  QFETCH(QString, counts);

  CatalogWindow* window = open_window();
  window->findChild<QPushButton*>(q("按钮1"))->click();
  CatalogListModel* model = window->list_model();
  // The demo catalog used here has fourteen rows.
  QCOMPARE(model->count(), 14);
  // Ticks are set on the whole model before any search is typed.
  for (int r : before) model->set_ticked(r, true);
  auto* field = window->findChild<QLineEdit*>(q("编辑框_查找"));
  type_search(field, typed);
  QCOMPARE(field->text(), typed);
  QCOMPARE(shown_rows(window), shown);

  auto* all = window->findChild<QCheckBox*>(q("选择框4"));
  if (action == q("select all") || action == q("unselect all")) {
    // The box is first set to the opposite state, so the click lands on the state the row asks
    // for.
    all->setChecked(action != q("select all"));
    all->click();
  } else if (action.endsWith(q("tick current"))) {
    // set_current_row takes a row of the whole list. The row is made current so the rule has a
    // main to follow.
    window->list_box()->set_current_row(shown.front());
    QCOMPARE(window->list_box()->current_row(), shown.front());
    model->setData(model->index(shown.front()), action == q("tick current") ? Qt::Checked : Qt::Unchecked,
                   Qt::CheckStateRole);
  }
  // The rule runs on the timer, so ticks and counts are waited for rather than read at once.
  QTRY_COMPARE_WITH_TIMEOUT(ticked_rows(window), ticked, 1000);
  // The tool tip gives the counts on one line, which matches the table's strings.
  QTRY_COMPARE_WITH_TIMEOUT(window->findChild<QLabel*>(q("标签_已选"))->toolTip(), counts, 1000);
  // The docking run reads the whole list, searched or not.
  QCOMPARE(model->count(), 14);

  field->clear();
  // Clearing the search shows all fourteen rows again, with the ticks as the action left them.
  QCOMPARE(shown_rows(window), all_rows(14));
  QTest::qWait(150);  // a tick of the rule with nothing current changes nothing
  QCOMPARE(ticked_rows(window), ticked);
}

void CatalogWindowTest::counts_follow_the_timer_and_a_run() {
  // step is shared with the run's thread. The run sets it to 1 once it has stopped the timer, and
  // the test moves it on to 2 and then 3.
  auto step = std::make_shared<std::atomic<int>>(0);
  CatalogWindow::set_docking_runs(
      [step](CatalogView& view, ProgramState&) {
        view.set_timer_interval(0);
        *step = 1;
        while (*step == 1 && !view.closed()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // set_progress from the run is what refreshes the counts while the timer is stopped.
        view.set_progress(1, 2);
        while (*step == 2 && !view.closed()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        view.set_timer_interval(100);
      },
      {});
  CatalogWindow* window = open_window();
  auto* label = window->findChild<QLabel*>(q("标签_已选"));
  QCOMPARE(label->text(), q("已选主目录\n0/0\n已选子目录\n0/0"));
  window->findChild<QPushButton*>(q("按钮1"))->click();
  // A read fills the counts with 5 mains and 9 subs, none of them ticked.
  QCOMPARE(label->text(), q("已选主目录\n0/5\n已选子目录\n0/9"));

  // The rule's tick brings the count up with the sub-directories it ticks.
  window->list_box()->set_current_row(0);
  window->list_model()->set_ticked(0, true);
  // The timer's pass of the rule ticks the three subs of main 0, and the counts follow.
  QTRY_COMPARE_WITH_TIMEOUT(label->text(), q("已选主目录\n1/5\n已选子目录\n3/9"), 1000);

  // A run stops the timer; its progress keeps the counts current.
  window->findChild<QCheckBox*>(q("对接目录框"))->setChecked(true);
  window->findChild<QPushButton*>(q("批量对接"))->click();
  QTRY_COMPARE_WITH_TIMEOUT(step->load(), 1, 2000);
  QTRY_COMPARE_WITH_TIMEOUT(window->timer_interval(), 0, 2000);
  // With the timer stopped, ticking row 4 alone does not change the label. Only the run's
  // set_progress after step 2 brings the mains to 2.
  window->list_model()->set_ticked(4, true);
  *step = 2;
  QTRY_COMPARE_WITH_TIMEOUT(label->text(), q("已选主目录\n2/5\n已选子目录\n3/9"), 2000);
  // Row 5 changes the label only when the run ends and restores the timer, which brings the subs
  // to 4.
  window->list_model()->set_ticked(5, true);
  *step = 3;
  // And its end.
  QTRY_COMPARE_WITH_TIMEOUT(label->text(), q("已选主目录\n2/5\n已选子目录\n4/9"), 2000);
}

// QTEST_MAIN makes a main that creates the QApplication and runs every slot of the class.
QTEST_MAIN(CatalogWindowTest)
#include "catalog_window_qttest.moc"
