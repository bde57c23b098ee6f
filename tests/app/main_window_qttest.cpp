// main_window as the user first sees it: its layout, texts and banner, the
// version check deciding once the window is up, and that closing it ends the
// program.
#include <QDesktopServices>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#ifndef _WIN32
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#endif
#include <memory>

#include "app/main_window.h"
#include "state/program_state.h"
#include "demo_shop.h"
#include "support/qt_test_support.h"
#include "update/update_prompt_window.h"
#include "update/version_check.h"

using korvani::MainWindow;
using korvani::ProgramState;

// Stands in for the system's browser: QDesktopServices hands it the address.
class UrlCatcher : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> opened;
 public slots:
  void open(const QUrl& url) { opened.append(url); }
};

class MainWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    window_ = new MainWindow(state_);
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_));
  }

  void controls_sit_where_the_layout_puts_them_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");
    const QString window = QStringLiteral("main_window");
    QTest::newRow("the address label stands left of the address box")
        << QStringLiteral("透明标签1") << window << QStringLiteral("QLabel") << QRect(17, 11, 152, 32)
        << QStringLiteral("后台地址（加上http://）：");
    QTest::newRow("the address box spans the top row")
        << QStringLiteral("编辑框_后台地址") << window << QStringLiteral("QLineEdit") << QRect(176, 16, 456, 24)
        << QStringLiteral("卡盟后台地址 加上http://");
    QTest::newRow("the log-in button ends the top row")
        << QStringLiteral("按钮1") << window << QStringLiteral("QPushButton") << QRect(656, 16, 80, 24)
        << QStringLiteral("立即登陆");
    QTest::newRow("the sponsor group runs across the window")
        << QStringLiteral("分组框1") << window << QStringLiteral("QGroupBox") << QRect(8, 48, 776, 80)
        << QStringLiteral("软件广告赞助商：");
    QTest::newRow("the banner sits inside the sponsor group")
        << QStringLiteral("广告一") << QStringLiteral("分组框1") << QStringLiteral("QLabel") << QRect(16, 24, 120, 48)
        << QString();
#ifdef _WIN32
    // WebView2 draws into a window of its own inside this widget.
    const QString browser_kind = QStringLiteral("QWidget");
#else
    const QString browser_kind = QStringLiteral("QWebEngineView");
#endif
    QTest::newRow("the browser fills the rest of the window")
        << QStringLiteral("超文本浏览框1") << window << browser_kind << QRect(0, 136, 784, 440) << QString();
  }

  void controls_sit_where_the_layout_puts_them() {
    QFETCH(QString, name);
    QFETCH(QString, parent);
    QFETCH(QString, kind);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    auto* control = window_->findChild<QWidget*>(name);
    QVERIFY2(control, qPrintable(name));
    QCOMPARE(control->parentWidget()->objectName(), parent);
    QVERIFY2(control->inherits(kind.toLatin1().constData()), control->metaObject()->className());
    QCOMPARE(control->geometry(), geometry);
    QVERIFY(control->isVisible());
    if (auto* group = qobject_cast<QGroupBox*>(control)) {
      QCOMPARE(group->title(), text);
    } else if (!text.isEmpty()) {
      QCOMPARE(control->property("text").toString(), text);
    }
  }

  void the_window_has_its_caption_size_and_place() {
    QCOMPARE(window_->windowTitle(), QStringLiteral("korvani-dock 卡盟对接助手 V1.13"));
    QCOMPARE(window_->size(), QSize(793, 604));
    QCOMPARE(window_->pos(), QPoint(50, 50));
    QVERIFY(window_->testAttribute(Qt::WA_DeleteOnClose));
  }

  void the_banner_shows_our_picture_and_opens_the_project_page() {
    auto* banner = window_->findChild<QLabel*>(QStringLiteral("广告一"));
    QVERIFY(banner);
    QVERIFY(!banner->pixmap().isNull());

    const QUrl project(QStringLiteral(KORVANI_PROJECT_URL));
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(project.scheme(), &catcher, "open");
    QTest::mouseClick(banner, Qt::RightButton);
    QVERIFY2(catcher.opened.isEmpty(), "only the left button opens the page");
    QTest::mouseClick(banner, Qt::LeftButton);
    QDesktopServices::unsetUrlHandler(project.scheme());
    QCOMPARE(catcher.opened, QList<QUrl>{project});
  }

#ifdef _WIN32
  // No WebView2 runtime here (nor its loader beside the test): the browser's
  // place says so and names what to install, inside the window's layout, and
  // the rest of the window goes on (the tests around this one).
  void without_webview2_the_browser_says_what_to_install() {
    auto* browser = window_->findChild<QWidget*>(QStringLiteral("超文本浏览框1"));
    QVERIFY(browser);
    auto* box = browser->findChild<QLabel*>(QStringLiteral("浏览器缺失提示"));
    QVERIFY(box);
    QVERIFY(box->isVisible());
    QVERIFY2(box->text().contains(QStringLiteral("WebView2")), qPrintable(box->text()));
    QVERIFY(browser->rect().contains(box->geometry()));
    // Wrapped at its width, all of the text fits its height.
    QVERIFY2(box->heightForWidth(box->width()) <= box->height(), qPrintable(box->text()));
  }
#else
  void the_browser_keeps_nothing_on_disk() {
    auto* view = window_->findChild<QWebEngineView*>(QStringLiteral("超文本浏览框1"));
    QVERIFY(view);
    QVERIFY(view->page()->profile()->isOffTheRecord());
    QVERIFY(view->page()->profile() != QWebEngineProfile::defaultProfile());
  }
#endif

  // The window is shown first and the verdict decides when it comes; the
  // log-in poll may be running by then (here it polls a back end nobody logs
  // into). Another version hides the window, the prompt is answered with
  // "稍后更新", the window closes and its poll ends with it.
  void the_version_check_decides_once_the_window_is_up_data() {
    QTest::addColumn<QString>("announced");
    QTest::addColumn<bool>("polling");
    QTest::addColumn<bool>("carries_on");
    QTest::newRow("our own version") << QStringLiteral("1.13") << false << true;
    QTest::newRow("another version") << QStringLiteral("1.14") << false << false;
    QTest::newRow("another version while the log-in poll runs") << QStringLiteral("1.14") << true << false;
  }

  void the_version_check_decides_once_the_window_is_up() {
    QFETCH(QString, announced);
    QFETCH(bool, polling);
    QFETCH(bool, carries_on);
    demo_shop::DemoShop shop;
    QVERIFY(shop.start());
    shop.set_version(announced.toStdString());
    // Late enough that the poll has begun when the verdict comes.
    shop.add_fault({"version.html", demo_shop::Fault::delay, 300});
    korvani::set_version_page_url(shop.version_page_url());
    const int poll_ms = MainWindow::poll_interval_ms();
    MainWindow::set_poll_interval_ms(50);

    QStringList events;
    QTimer answer;
    connect(&answer, &QTimer::timeout, [&] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* prompt = qobject_cast<korvani::UpdatePromptWindow*>(w);
        if (!prompt || !prompt->isVisible()) continue;
        events << QStringLiteral("prompt shown");
        if (auto* later = prompt->findChild<QPushButton*>(QStringLiteral("按钮2"))) later->click();
      }
    });
    answer.start(20);

    ProgramState state;
    QPointer<MainWindow> window = new MainWindow(state);
    QVERIFY(window->version_check());
    connect(window->version_check(), &korvani::StartupVersionCheck::checked, this, [&events](bool offered) {
      events << (offered ? QStringLiteral("update") : QStringLiteral("usable"));
    });
    connect(window->version_check(), &korvani::StartupVersionCheck::program_ends, this,
            [&events] { events << QStringLiteral("program ends"); });
    window->show();
    events << QStringLiteral("shown");
    if (polling) {
      window->findChild<QLineEdit*>(QStringLiteral("编辑框_后台地址"))
          ->setText(QString::fromStdString(shop.backend_entry_url()));
      // Returns when the poll ends: here only with the window.
      window->findChild<QPushButton*>(QStringLiteral("按钮1"))->click();
    }
    QTRY_VERIFY(window.isNull() || window->version_check()->finished());
    answer.stop();
    korvani::set_version_page_url(std::nullopt);
    MainWindow::set_poll_interval_ms(poll_ms);

    if (carries_on) {
      QCOMPARE(events, (QStringList{QStringLiteral("shown"), QStringLiteral("usable")}));
      QVERIFY(window->isVisible());
      delete window.data();
    } else {
      QCOMPARE(events, (QStringList{QStringLiteral("shown"), QStringLiteral("update"),
                                    QStringLiteral("prompt shown"), QStringLiteral("program ends")}));
      QTRY_VERIFY(window.isNull());
    }
  }

  void closing_the_window_ends_the_program() {
    // Closing the fixture's window may not end anything: the test window below
    // has to be the last one.
    delete window_.data();

    ProgramState state;
    QPointer<MainWindow> window = new MainWindow(state);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QCOMPARE(korvani::test::close_in_event_loop(window).exit_code, 0);
    QTRY_VERIFY(window.isNull());
  }

 private:
  ProgramState state_;
  QPointer<MainWindow> window_;
};

QTEST_MAIN(MainWindowTest)
#include "main_window_qttest.moc"
