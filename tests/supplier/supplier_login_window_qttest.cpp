// The supplier log-in window against the demo shop, in-process.
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>
#include <memory>

#include "catalog_window/catalog_window.h"
#include "demo_shop.h"
#include "state/program_state.h"
#include "supplier/supplier_login_window.h"
#include "support/qt_test_support.h"
#include "text/qt_text_qt.h"

using namespace korvani;

using test::SeenBox;
using test::top_level_windows;

// Qt Test runs each private slot below as one test, calling init() before and cleanup() after
// each, and initTestCase() once before all of them; the demo shop and its back-end session live
// across every test, while the program state is rebuilt for each.
class SupplierLoginWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void cleanup();

  void layout_data();
  void layout();
  void window_frame();
  void platform_table_view();
  void creation_offers_the_platform_hosts();
  void wrong_password_keeps_the_window_then_right_one_opens_the_catalog();
  void design_time_item_fails();
  void unreachable_platform_fails();
  void password_with_form_characters_arrives_as_typed();
  void unreachable_back_end_offers_nothing();

 private:
  SupplierLoginWindow* open_window();
  void choose_host(SupplierLoginWindow* window, const std::string& host);
  void type_account(SupplierLoginWindow* window, const QString& user, const QString& password);
  std::shared_ptr<SeenBox> press_login_expecting_box(SupplierLoginWindow* window);

  // Started once in initTestCase() and shared by every test; init() only empties its request log.
  std::unique_ptr<demo_shop::DemoShop> shop_;
  // Replaced in init(), so no test sees another's supplier host or ID; the window and the catalog
  // opener both take it by reference.
  std::unique_ptr<ProgramState> state_;
};

void SupplierLoginWindowTest::initTestCase() {
  // cleanup() closes every window after each test, and this keeps that from making the application
  // quit between tests.
  QApplication::setQuitOnLastWindowClosed(false);
  shop_ = std::make_unique<demo_shop::DemoShop>();
  // A failed check in initTestCase() makes Qt Test skip every test, which is right since all of
  // them need the running shop.
  QVERIFY(shop_->start());
  // The embedded browser's log-in is not part of this window: open the back
  // end's session directly in the shared jar.
  QVERIFY(test::log_in_backend(*shop_));
}

void SupplierLoginWindowTest::init() {
  state_ = std::make_unique<ProgramState>();
  state_->shared_regex = std::make_unique<RegexObject>();
  // Points at the back end's main page; creation_offers_the_platform_hosts checks that opening the
  // window moves this to the platform list page.
  state_->backend_url = shop_->backend_root() + "main.html";
  // Tests that scan the request log for one path must see only the traffic of their own test.
  shop_->clear_requests();
}

void SupplierLoginWindowTest::cleanup() {
  // A watch that saw no box must not catch the next test's box.
  for (QTimer* timer : qApp->findChildren<QTimer*>(test::box_answerer_name)) delete timer;
  // Every parentless window is closed first, so those with WA_DeleteOnClose, such as the log-in
  // window, queue their own deletion.
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (!widget->parent()) widget->close();
  }
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (!widget->parent() && !widget->testAttribute(Qt::WA_DeleteOnClose)) widget->deleteLater();
  }
  // Flushes the queued deletions now rather than on a later event loop pass, so the checks below
  // see the windows gone.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // QTRY_VERIFY keeps processing events and retrying, by default for up to five seconds, before it
  // fails.
  QTRY_VERIFY(top_level_windows<SupplierLoginWindow>().isEmpty());
  QTRY_VERIFY(top_level_windows<CatalogWindow>().isEmpty());
}

SupplierLoginWindow* SupplierLoginWindowTest::open_window() {
  // The callback opens the catalog window on the same state, and the tests treat its appearance as
  // the sign that the log-in succeeded.
  return SupplierLoginWindow::open(*state_, [](ProgramState& state) { CatalogWindow::open(state); });
}

void SupplierLoginWindowTest::choose_host(SupplierLoginWindow* window, const std::string& host) {
  auto* combo = window->findChild<QComboBox*>(QStringLiteral("组合框1"));
  QVERIFY(combo);
  const int index = combo->findText(QString::fromStdString(host));
  // Index 0 is the design-time prompt item and findText gives -1 for an absent host, so either
  // case fails with the host as message.
  QVERIFY2(index > 0, host.c_str());
  combo->setCurrentIndex(index);
}

void SupplierLoginWindowTest::type_account(SupplierLoginWindow* window, const QString& user,
                                           const QString& password) {
  auto* account = window->findChild<QLineEdit*>(QStringLiteral("编辑框_账号"));
  auto* secret = window->findChild<QLineEdit*>(QStringLiteral("编辑框_密码"));
  QVERIFY(account && secret);
  // keyClicks appends to what the field holds, so without clearing, a second try in the same test
  // would type after the first password.
  account->clear();
  QTest::keyClicks(account, user);
  secret->clear();
  QTest::keyClicks(secret, password);
}

std::shared_ptr<SeenBox> SupplierLoginWindowTest::press_login_expecting_box(SupplierLoginWindow* window) {
  // The watch starts before the click so that a box opened from inside the click handler, even
  // modally, is found and answered by its timer.
  auto seen = test::answer_next_box();
  auto* button = window->findChild<QPushButton*>(QStringLiteral("按钮1"));
  // With no button nothing is pressed, the watch never sees a box, and the caller's check on
  // `seen` fails.
  if (button) QTest::mouseClick(button, Qt::LeftButton);
  return seen;
}

// Each row gives a control's object name, its geometry relative to the window and the text it
// starts with, empty for the fields and the table.
void SupplierLoginWindowTest::layout_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QRect>("geometry");
  QTest::addColumn<QString>("text");

  QTest::newRow("the host choice starts with the design-time item")
      << QStringLiteral("组合框1") << QRect(48, 48, 208, 20) << QStringLiteral("请选择对接的卡盟");
  QTest::newRow("the account label") << QStringLiteral("透明标签1") << QRect(8, 88, 32, 24)
                                     << QStringLiteral("账号");
  QTest::newRow("the account field starts empty")
      << QStringLiteral("编辑框_账号") << QRect(48, 88, 208, 24) << QString();
  QTest::newRow("the password label")
      << QStringLiteral("透明标签2") << QRect(8, 117, 40, 32) << QStringLiteral("密码");
  QTest::newRow("the password field starts empty")
      << QStringLiteral("编辑框_密码") << QRect(48, 120, 208, 24) << QString();
  QTest::newRow("the log-in button") << QStringLiteral("按钮1") << QRect(96, 160, 104, 32)
                                     << QStringLiteral("登录");
  // The table's top at y 256 is below the window's height of 233, so it is never visible.
  QTest::newRow("the platform table lies below the window's edge")
      << QStringLiteral("超级列表框1") << QRect(32, 256, 248, 72) << QString();
}

void SupplierLoginWindowTest::layout() {
  QFETCH(QString, name);
  QFETCH(QRect, geometry);
  QFETCH(QString, text);
  auto* window = open_window();
  auto* control = window->findChild<QWidget*>(name);
  QVERIFY2(control, qPrintable(name));
  // The parent must be the window itself: the geometries are in window coordinates, with no frame
  // or layout in between.
  QCOMPARE(control->parentWidget(), window);
  QCOMPARE(control->geometry(), geometry);
  // A combo box must both list the prompt as item 0 and show it as the current item.
  if (auto* combo = qobject_cast<QComboBox*>(control)) {
    QCOMPARE(combo->itemText(0), text);
    QCOMPARE(combo->currentText(), text);
  } else if (auto* label = qobject_cast<QLabel*>(control)) {
    QCOMPARE(label->text(), text);
    QVERIFY(!label->autoFillBackground());
  } else if (auto* edit = qobject_cast<QLineEdit*>(control)) {
    QCOMPARE(edit->text(), text);
  } else if (auto* button = qobject_cast<QPushButton*>(control)) {
    QCOMPARE(button->text(), text);
  } else {
    // Any control that is not one of the four kinds above must be the tree widget, or the row
    // fails.
    QVERIFY2(qobject_cast<QTreeWidget*>(control), qPrintable(name));
  }
}

void SupplierLoginWindowTest::window_frame() {
  auto* window = open_window();
  QCOMPARE(window->windowTitle(), QStringLiteral("对接卡盟前台账号"));
  QCOMPARE(window->size(), QSize(319, 233));
  QCOMPARE(window->pos(), QPoint(50, 50));
  QVERIFY(window->isVisible());
  QVERIFY(window->testAttribute(Qt::WA_DeleteOnClose));
  QCOMPARE(window->findChild<QLineEdit*>(QStringLiteral("编辑框_密码"))->echoMode(), QLineEdit::Password);
  // The table is a child of the window yet entirely out of sight.
  auto* table = window->findChild<QTreeWidget*>(QStringLiteral("超级列表框1"));
  // The window's rect is (0, 0, 319, 233) and the table's is (32, 256, 248, 72), starting 23
  // pixels below the bottom edge, so they do not meet.
  QVERIFY(!window->rect().intersects(table->geometry()));
}

void SupplierLoginWindowTest::platform_table_view() {
  auto* window = open_window();
  auto* table = window->findChild<QTreeWidget*>(QStringLiteral("超级列表框1"));
  QCOMPARE(table->columnCount(), 3);
  const QStringList headings = {QStringLiteral("序号"), QStringLiteral("网址"), QStringLiteral("ID")};
  for (int column = 0; column < 3; ++column) {
    QCOMPARE(table->headerItem()->text(column), headings[column]);
    QCOMPARE(table->columnWidth(column), 50);
  }
  // The shown rows must match the window's parsed platform table one for one.
  QCOMPARE(table->topLevelItemCount(), static_cast<int>(window->platform_table().size()));
  for (int row = 0; row < table->topLevelItemCount(); ++row) {
    const auto& expected = window->platform_table()[row];
    // The first column is numbered from the row's position, 1 for row 0, and is not taken from the
    // parsed number field.
    QCOMPARE(table->topLevelItem(row)->text(0), QString::number(row + 1));
    QCOMPARE(table->topLevelItem(row)->text(1), to_qstring(expected.host));
    QCOMPARE(table->topLevelItem(row)->text(2), to_qstring(expected.id));
  }
}

void SupplierLoginWindowTest::creation_offers_the_platform_hosts() {
  auto* window = open_window();
  // Opening the window rewrote the back-end URL to the platform list page that it then fetched.
  QVERIFY(state_->backend_url.ends_with("/admin/platform/platformserList.html"));

  // The request went to the back end's list with the date field.
  bool asked = false;
  for (const auto& request : shop_->requests()) {
    if (request.path.ends_with("platform/platformserList.html")) {
      asked = true;
      QCOMPARE(request.method, std::string("POST"));
      QVERIFY2(request.body.starts_with("validate_post_send=Tue+Feb+"), request.body.c_str());
    }
  }
  QVERIFY(asked);

  // Only the platforms' hosts are offered: neither the doctype's host nor
  // script names nor the script's navigation.
  auto* combo = window->findChild<QComboBox*>(QStringLiteral("组合框1"));
  QStringList items;
  for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
  // Only the prompt followed by the two platform hosts, in the order of the table.
  const QStringList expected = {QStringLiteral("请选择对接的卡盟"),
                                QString::fromStdString(shop_->supplier_host()),
                                QString::fromStdString(shop_->unreachable_host())};
  QCOMPARE(items, expected);
  // Opening the window leaves the prompt selected, so a press without a choice goes through the
  // design-time item.
  QCOMPARE(combo->currentIndex(), 0);

  const auto& table = window->platform_table();
  QCOMPARE(table.size(), std::size_t(2));
  QCOMPARE(table[0].number, std::string("1"));
  QCOMPARE(table[0].host, shop_->supplier_host());
  QCOMPARE(table[0].id, shop_->platform_id());
  QCOMPARE(table[1].number, std::string("2"));
  QCOMPARE(table[1].host, shop_->unreachable_host());
  QCOMPARE(table[1].id, shop_->unreachable_platform_id());
}

void SupplierLoginWindowTest::wrong_password_keeps_the_window_then_right_one_opens_the_catalog() {
  // A QPointer turns null when the window deletes itself on close, which is how a successful
  // log-in is detected below.
  QPointer<SupplierLoginWindow> window = open_window();
  choose_host(window, shop_->supplier_host());
  type_account(window, QString::fromUtf8(demo_shop::DemoShop::supplier_user), QStringLiteral("wrong"));

  auto seen = press_login_expecting_box(window);
  QTRY_VERIFY(seen->seen);
  QCOMPARE(seen->text, QStringLiteral("用户名或密码错误!"));
  QCOMPARE(seen->title, QStringLiteral("信息："));
  QCOMPARE(seen->icon, QMessageBox::NoIcon);
  QVERIFY(window);
  QVERIFY(window->isVisible());
  // A failed try still records the chosen host and its platform's ID in the shared state.
  QCOMPARE(state_->supplier_host, shop_->supplier_host());
  QCOMPARE(state_->supplier_id, shop_->platform_id());
  QVERIFY(top_level_windows<CatalogWindow>().isEmpty());

  // Another try with the right password hands over to the catalog window.
  type_account(window, QString::fromUtf8(demo_shop::DemoShop::supplier_user),
               QString::fromUtf8(demo_shop::DemoShop::supplier_password));
  // This watch should find no box; it runs until it gives up or cleanup() deletes its timer.
  auto none = press_login_expecting_box(window);
  QTRY_VERIFY(window.isNull());
  QCOMPARE(top_level_windows<CatalogWindow>().size(), 1);
  QVERIFY(top_level_windows<CatalogWindow>().first()->isVisible());
  QVERIFY(top_level_windows<SupplierLoginWindow>().isEmpty());
  QVERIFY(!none->seen);
  QCOMPARE(state_->supplier_host, shop_->supplier_host());
  QCOMPARE(state_->supplier_id, shop_->platform_id());
}

void SupplierLoginWindowTest::design_time_item_fails() {
  auto* window = open_window();
  // A placeholder that must be overwritten, showing that a press writes an ID even when no host is
  // chosen.
  state_->supplier_id = "before";
  type_account(window, QString::fromUtf8(demo_shop::DemoShop::supplier_user),
               QString::fromUtf8(demo_shop::DemoShop::supplier_password));
  auto seen = press_login_expecting_box(window);
  QTRY_VERIFY(seen->seen);
  QCOMPARE(seen->text, QStringLiteral("失败"));
  QCOMPARE(seen->title, QStringLiteral("信息："));
  // Without a choice, the prompt's own text is recorded as the host.
  QCOMPARE(to_qstring(state_->supplier_host), QStringLiteral("请选择对接的卡盟"));
  // No platform carries that host, so the last row's ID stands.
  QCOMPARE(state_->supplier_id, shop_->unreachable_platform_id());
  QVERIFY(window->isVisible());
}

void SupplierLoginWindowTest::unreachable_platform_fails() {
  auto* window = open_window();
  // The second platform's host is listed but cannot be reached, so the log-in request fails.
  choose_host(window, shop_->unreachable_host());
  type_account(window, QString::fromUtf8(demo_shop::DemoShop::supplier_user),
               QString::fromUtf8(demo_shop::DemoShop::supplier_password));
  auto seen = press_login_expecting_box(window);
  QTRY_VERIFY(seen->seen);
  QCOMPARE(seen->text, QStringLiteral("失败"));
  QCOMPARE(state_->supplier_id, shop_->unreachable_platform_id());
  QVERIFY(window->isVisible());
  QVERIFY(top_level_windows<CatalogWindow>().isEmpty());
}

void SupplierLoginWindowTest::password_with_form_characters_arrives_as_typed() {
  // The account is changed on the shop side first, so a correct submission of these exact
  // characters opens the catalog.
  shop_->set_supplier_account("demo&co", "a&b=c 100%+x");
  QPointer<SupplierLoginWindow> window = open_window();
  choose_host(window, shop_->supplier_host());
  type_account(window, QStringLiteral("demo&co"), QStringLiteral("a&b=c 100%+x"));
  // Cleared after opening so that only the log-in's requests are in the log.
  shop_->clear_requests();
  auto none = press_login_expecting_box(window);
  QTRY_VERIFY(window.isNull());
  QVERIFY(!none->seen);
  QCOMPARE(top_level_windows<CatalogWindow>().size(), 1);

  bool posted = false;
  for (const auto& request : shop_->requests()) {
    if (request.path == "/frontLogin.htm") {
      posted = true;
      // Each form-special character is percent-coded: & becomes %26, = %3D, % %25 and + %2B, while
      // the space is passed as it is; so "demo&co" arrives as demo%26co.
      QCOMPARE(request.body, std::string("loginTimes=1&userName=demo%26co&password=a%26b%3Dc 100%25%2Bx"));
    }
  }
  QVERIFY(posted);
}

void SupplierLoginWindowTest::unreachable_back_end_offers_nothing() {
  // A back end that cannot be reached gives an empty page: only the
  // design-time item, an empty table, and a press keeps the previous ID.
  state_->backend_url = "http://" + shop_->unreachable_host() + "/admin/main.html";
  auto* window = open_window();
  auto* combo = window->findChild<QComboBox*>(QStringLiteral("组合框1"));
  QCOMPARE(combo->count(), 1);
  QVERIFY(window->platform_table().empty());
  QCOMPARE(window->findChild<QTreeWidget*>(QStringLiteral("超级列表框1"))->topLevelItemCount(), 0);

  // With an empty table no row can supply an ID, unlike design_time_item_fails where the last
  // row's ID is written.
  state_->supplier_id = "kept";
  auto seen = press_login_expecting_box(window);
  QTRY_VERIFY(seen->seen);
  QCOMPARE(seen->text, QStringLiteral("失败"));
  QCOMPARE(state_->supplier_id, std::string("kept"));
}

// The moc include below is needed because the Q_OBJECT test class is declared in this .cpp file.
QTEST_MAIN(SupplierLoginWindowTest)
#include "supplier_login_window_qttest.moc"
