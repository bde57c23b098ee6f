// Not a test: the driver behind tools/screenshots.sh. It walks the demo as a
// user would (the back end's log-in page in main_window, the supplier log-in,
// the catalog read and ticked, searched and previewed, a docking run, a run
// that meets an expired back-end session, then the update windows) and
// saves a grab of each real window into $KORVANI_SCREENSHOT_DIR. Without that
// variable it skips, so the test suite does not pay for it.
// On Windows (tools/screenshots.sh --windows, under Wine) the log-in browser
// is WebView2, which Wine lacks: the walk logs into the back end without it
// and leaves out what only the browser's page would show.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QtTest>
#ifndef _WIN32
#include <QWebEnginePage>
#include <QWebEngineView>
#endif
#include <filesystem>
#include <memory>

#include "app/main_window.h"
#include "app/translations_qt.h"
#include "app/ui_font_qt.h"
#include "catalog_window/catalog_list_model_qt.h"
#include "catalog_window/catalog_window.h"
#include "demo_shop.h"
#include "platform/http.h"
#include "state/program_state.h"
#include "supplier/supplier_login_window.h"
#include "support/qt_test_support.h"
#include "support/test_publisher.h"
#include "support/test_support.h"
#include "update/update_progress_window.h"
#include "update/update_prompt_window.h"
#include "update/version_check.h"

using namespace korvani;

namespace {

QString q(const char* utf8) { return QString::fromUtf8(utf8); }

QList<QWidget*> open_windows() {
  QList<QWidget*> found;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && !qobject_cast<QMessageBox*>(w)) found.append(w);
  return found;
}

void type_into(QLineEdit* edit, const QString& text) {
  edit->clear();
  QTest::keyClicks(edit, text);
}

demo_shop::Options fixed_ports() {
  demo_shop::Options options;
  // The addresses the README tells the reader to type.
  options.backend_port = 18080;
  options.supplier_port = 18081;
  return options;
}

}  // namespace

class Screenshots : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    dir_ = qEnvironmentVariable("KORVANI_SCREENSHOT_DIR");
    if (dir_.isEmpty()) QSKIP("KORVANI_SCREENSHOT_DIR is not set; tools/screenshots.sh sets it");
    QVERIFY(QDir().mkpath(dir_));
    install_qt_translations(*qApp);
    install_ui_font();  // as the program sets it, before the first window
    QVERIFY2(shop_.start(), "the demo shop could not take ports 18080/18081; is another one running?");
    platform::cookie_jar_clear();
    set_version_page_url(std::nullopt);
    MainWindow::set_poll_interval_ms(300);
    state_.shared_regex = std::make_unique<RegexObject>();
    state_.files_dir = files_.path().string();
  }

  void cleanupTestCase() { set_version_page_url(std::nullopt); }

  void the_main_line() {
    // ---- main_window showing the back end's own log-in page.
    QPointer<MainWindow> main = new MainWindow(state_);
    main->show();
    QVERIFY(QTest::qWaitForWindowExposed(main));
    auto* address = main->findChild<QLineEdit*>(q("编辑框_后台地址"));
    auto* login_button = main->findChild<QPushButton*>(q("按钮1"));
    QVERIFY(address && login_button);
    type_into(address, QString::fromStdString(shop_.backend_entry_url()));
    QTimer::singleShot(60000, main, [main] {
      if (main) main->close();
    });

#ifdef _WIN32
    // The window as a Windows user without the WebView2 runtime sees it: the
    // browser's place says what to install. The log-in a user would make in
    // the page goes to the tool's cookie jar as the browser's cookies would,
    // and the poll, which asks the back end itself, sees it.
    QTest::qWait(500);
    save(main, "1-main-window");
    QVERIFY(test::log_in_backend(shop_));
#else
    auto* browser = main->findChild<QWebEngineView*>(q("超文本浏览框1"));
    QVERIFY(browser);
    auto submitted = std::make_shared<bool>(false);
    connect(browser, &QWebEngineView::loadFinished, browser, [this, main, browser, submitted](bool ok) {
      if (!ok || *submitted || !browser->url().path().endsWith(q("index.html"))) return;
      *submitted = true;
      // Let the page paint before the picture, then log in as the user would.
      QTimer::singleShot(1500, browser, [this, main, browser] {
        browser->page()->runJavaScript(
            q("(function () {"
              "  const form = document.getElementById('loginForm');"
              "  form.querySelector('input[name=username]').value = '%1';"
              "  form.querySelector('input[name=password]').value = '%2';"
              "})()")
                .arg(q(demo_shop::DemoShop::backend_user), q(demo_shop::DemoShop::backend_password)));
        QTimer::singleShot(500, browser, [this, main, browser] {
          save(main, "1-main-window");
          browser->page()->runJavaScript(q("document.getElementById('loginForm').submit();"));
        });
      });
    });
#endif
    QTest::mouseClick(login_button, Qt::LeftButton);  // returns once the poll has seen the log-in
    QTRY_VERIFY(main.isNull());

    // ---- supplier_login_window, filled in.
    QList<QWidget*> windows = open_windows();
    QCOMPARE(windows.size(), 1);
    QPointer<SupplierLoginWindow> login = qobject_cast<SupplierLoginWindow*>(windows.front());
    QVERIFY(login);
    auto* hosts = login->findChild<QComboBox*>(q("组合框1"));
    auto* account = login->findChild<QLineEdit*>(q("编辑框_账号"));
    auto* password = login->findChild<QLineEdit*>(q("编辑框_密码"));
    QVERIFY(hosts && account && password);
    hosts->setCurrentIndex(hosts->findText(QString::fromStdString(shop_.supplier_host())));
    type_into(account, q(demo_shop::DemoShop::supplier_user));
    type_into(password, q(demo_shop::DemoShop::supplier_password));
    QTest::qWait(200);
    save(login, "2-supplier-login");
    QTest::mouseClick(login->findChild<QPushButton*>(q("按钮1")), Qt::LeftButton);
    QTRY_VERIFY(login.isNull());

    // ---- catalog_window: the catalog read, two main directories ticked
    // (their sub-directories follow), both docking options on.
    windows = open_windows();
    QCOMPARE(windows.size(), 1);
    QPointer<CatalogWindow> catalog = qobject_cast<CatalogWindow*>(windows.front());
    QVERIFY(catalog);
    QTRY_VERIFY(!catalog->catalog_fetch_going());
    QTest::mouseClick(catalog->findChild<QPushButton*>(q("按钮1")), Qt::LeftButton);
    CatalogListModel* list = catalog->list_model();
    QVERIFY(list->count() > 8);
    for (int row : {0, 7}) {
      catalog->list_box()->set_current_row(row);
      list->set_ticked(row, true);
      QTest::qWait(300);
    }
    catalog->list_box()->scrollToTop();
    catalog->findChild<QCheckBox*>(q("对接商品框"))->setChecked(true);
    catalog->findChild<QCheckBox*>(q("对接目录框"))->setChecked(true);
    QTest::qWait(200);
    save(catalog, "3-catalog");

    // ---- a search: the list narrowed to what holds "游戏", the ticks of
    // the hidden items kept; then the whole list again.
    auto* search = catalog->findChild<QLineEdit*>(q("编辑框_查找"));
    QVERIFY(search);
    QInputMethodEvent committed;
    committed.setCommitString(q("游戏"));
    QCoreApplication::sendEvent(search, &committed);
    QTest::qWait(300);
    save(catalog, "3-catalog-search");
    search->clear();
    catalog->list_box()->scrollToTop();

    // ---- the preview: what a run would do with every ticked item.
    auto* preview = catalog->findChild<QPushButton*>(q("按钮_预览"));
    QTest::mouseClick(preview, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(preview->isEnabled(), 10000);
    QTest::qWait(300);
    save(catalog, "3-catalog-preview");

    // ---- the docking run, up to its closing box.
    auto* dock = catalog->findChild<QPushButton*>(q("批量对接"));
    QTest::mouseClick(dock, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(test::visible_box() != nullptr, 120000);
    QTest::qWait(300);
    QMessageBox* box = test::visible_box();
    save(catalog, "4-docking-run");
    save(box, "4-docking-run-box");
    box->button(QMessageBox::Ok)->click();
    QTRY_VERIFY(dock->isEnabled());

    // ---- a second run, one more directory ticked, whose back-end session
    // expires: the run pauses for a log-in in a window of its own.
    catalog->list_box()->set_current_row(4);
    list->set_ticked(4, true);
    QTest::qWait(300);
    QTest::mouseClick(dock, Qt::LeftButton);
#ifdef _WIN32
    // No 5-relogin pictures here: the re-login window is the back end's page
    // in the browser, which Wine lacks, and nothing could log in inside it.
    // The run goes through with its session, so that the pictures after it
    // start from the same docked directories as elsewhere.
#else
    shop_.expire_backend_sessions();
    QWidget* relogin = nullptr;
    for (int i = 0; i < 200 && !relogin && !test::visible_box(); ++i) {
      QTest::qWait(100);
      for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->objectName() == q("backend_relogin_window")) relogin = w;
    }
    if (relogin) {
      auto* page = relogin->findChild<QWebEngineView*>();
      QVERIFY(page);
      QTest::qWait(2000);  // the back end's log-in page paints
      page->page()->runJavaScript(
          q("(function () {"
            "  const form = document.getElementById('loginForm');"
            "  form.querySelector('input[name=username]').value = '%1';"
            "  form.querySelector('input[name=password]').value = '%2';"
            "})()")
              .arg(q(demo_shop::DemoShop::backend_user), q(demo_shop::DemoShop::backend_password)));
      QTest::qWait(500);
      save(relogin, "5-relogin");
      save(catalog, "5-relogin-paused");
      page->page()->runJavaScript(q("document.getElementById('loginForm').submit();"));
    } else {
      qWarning("no log-in window came up during the second run");
    }
#endif
    QTRY_VERIFY_WITH_TIMEOUT(test::visible_box() != nullptr, 120000);
    test::visible_box()->button(QMessageBox::Ok)->click();
    QTRY_VERIFY(dock->isEnabled());

    // ---- the supplier puts new goods on sale (as /demo/goods does): the
    // preview counts them, and a run over the same ticks docks only them.
    shop_.add_goods("100101", 2);
    shop_.add_goods("100102", 1);
    shop_.add_goods("100302", 1);
    QTest::mouseClick(preview, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(preview->isEnabled(), 20000);
    catalog->list_box()->scrollToTop();
    QTest::qWait(300);
    save(catalog, "5-new-goods-preview");
    QTest::mouseClick(dock, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(test::visible_box() != nullptr, 120000);
    QTest::qWait(300);
    save(catalog, "5-new-goods-run");
    test::visible_box()->button(QMessageBox::Ok)->click();
    QTRY_VERIFY(dock->isEnabled());

    // ---- the supplier takes goods off sale (as /demo/goods does): a run
    // over the same ticks names them, the summary names the list it wrote,
    // and the counts stand beside the ticks.
    shop_.withdraw_goods("100101", 2);
    shop_.withdraw_goods("100301", 1);
    QTest::mouseClick(dock, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(test::visible_box() != nullptr, 120000);
    QTest::qWait(300);
    save(catalog, "5-removals-run");
    test::visible_box()->button(QMessageBox::Ok)->click();
    QTRY_VERIFY(dock->isEnabled());

    // ---- the update timer on, every 3 hours: the line under it says when.
    auto* timer_box = catalog->findChild<QCheckBox*>(q("选择框_定时对接"));
    QVERIFY(timer_box);
    QTest::mouseClick(timer_box, Qt::LeftButton);
    QVERIFY(catalog->update_timer_on());
    QTest::qWait(300);
    save(catalog, "5-timer");
    // Closing would ask first.
    timer_box->setChecked(false);

    test::close_in_event_loop(catalog);
    QTRY_VERIFY(catalog.isNull());
  }

  void the_update_windows() {
    // ---- another version announced: the prompt.
    shop_.set_version("1.14");
    set_version_page_url(shop_.version_page_url());
    ProgramState update_state;
    update_state.files_dir = files_.path().string();
    QPointer<UpdatePromptWindow> prompt = new UpdatePromptWindow(update_state);
    prompt->show();
    QVERIFY(QTest::qWaitForWindowExposed(prompt));
    QTest::qWait(200);
    save(prompt, "6-update-prompt");
    prompt->close();
    QTRY_VERIFY(prompt.isNull());

    // ---- the download, held half-way by a stalling server.
    shop_.set_download(std::string(3 << 20, 'x'));
    demo_shop::FaultRule stall;
    stall.path_suffix = "/updates/korvani-dock";
    stall.fault = demo_shop::Fault::stall;
    stall.stall_ms = 6000;
    shop_.add_fault(stall);
    const std::string program = (files_.path() / "korvani-dock").string();
    test::write_file(program, "old");
    UpdateProgressWindow::set_executable_path(program);
    UpdateProgressWindow::set_restart(
        [](const std::string&, const std::vector<std::string>&) { return Text(); });
    // A build for screenshots names no key; the window is quit before any
    // signature is looked at.
    const test::TestPublisher publisher;
    UpdateProgressWindow::set_public_key(publisher.public_key());
    update_state.update_download_url = shop_.download_url();
    QPointer<UpdateProgressWindow> progress = new UpdateProgressWindow(update_state);
    progress->show();
    QVERIFY(QTest::qWaitForWindowExposed(progress));
    auto* percent = progress->findChild<QLabel*>(q("标签_已完成百分比"));
    QTRY_VERIFY(percent->text() != q("已完成：0%"));
    QTest::qWait(300);
#ifdef _WIN32
    // Windows' theme draws a glow that runs along a progress bar; drawn into
    // a picture rather than onto the screen it comes out as a black block.
    // The window is taken from the screen there, as the user sees it.
    save_from_screen(progress, "7-update-progress");
#else
    save(progress, "7-update-progress");
#endif

    // Closing it asks first, with Qt's standard buttons.
    QTimer::singleShot(500, this, [this] {
      QMessageBox* question = test::visible_box();
      if (!question) return;
      save(question, "7-update-progress-question");
      question->button(QMessageBox::Ok)->click();
    });
    progress->close();
    QTRY_VERIFY_WITH_TIMEOUT(progress.isNull(), 15000);
    shop_.clear_faults();
    UpdateProgressWindow::set_executable_path(std::nullopt);
    UpdateProgressWindow::set_restart({});
    UpdateProgressWindow::set_public_key(std::nullopt);
  }

 private:
  QString path_of(const char* name) const {
    return dir_ + QStringLiteral("/") + QString::fromUtf8(name) + QStringLiteral(".png");
  }

  void save(QWidget* window, const char* name) {
    const QString path = path_of(name);
    if (!window || !window->grab().save(path)) qWarning("could not save %s", qPrintable(path));
  }

  // What the screen shows of the window: its inside, without the frame.
  void save_from_screen(QWidget* window, const char* name) {
    const QString path = path_of(name);
    if (!window || !window->screen()->grabWindow(window->winId()).save(path))
      qWarning("could not save %s", qPrintable(path));
  }

  QString dir_;
  demo_shop::DemoShop shop_{fixed_ports()};
  ProgramState state_;
  test::TempDir files_;
};

QTEST_MAIN(Screenshots)
#include "screenshots_qttest.moc"
