// The version check at start-up and update_prompt_window: when the prompt
// comes (never before the main window is on the screen, whatever the version
// page does), its layout and what it shows, and each way out of it.
#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "demo_shop.h"
#include "state/program_state.h"
#include "support/qt_test_support.h"
#include "support/silent_port.h"
#include "support/test_publisher.h"
#include "support/test_support.h"
#include "text/qt_text_qt.h"
#include "update/update_progress_window.h"
#include "update/update_prompt_window.h"
#include "update/version_check.h"

using korvani::ProgramState;
using korvani::StartupVersionCheck;
using korvani::UpdateProgressWindow;
using korvani::UpdatePromptWindow;
using korvani::test::visible_box;
namespace fs = std::filesystem;

namespace {

template <typename T>
T* top_level(const QString& name) {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->objectName() == name && w->isVisible()) return qobject_cast<T*>(w);
  }
  return nullptr;
}

// Runs `step` on the prompt once it is on the screen (the check holds the
// test inside its modal loop meanwhile).
void when_prompt_shows(QObject* context, std::function<void(UpdatePromptWindow*)> step) {
  auto* timer = new QTimer(context);
  QObject::connect(timer, &QTimer::timeout, context, [timer, step] {
    if (auto* prompt = top_level<UpdatePromptWindow>(QStringLiteral("update_prompt_window"))) {
      timer->stop();
      timer->deleteLater();
      step(prompt);
    }
  });
  timer->start(10);
}

// What happened, in order: the main window shown, the verdict taken in, the
// program told to end.
class EventLog : public QObject {
 public:
  explicit EventLog(QWidget* main_window) { main_window->installEventFilter(this); }
  void watch(StartupVersionCheck& check) {
    connect(&check, &StartupVersionCheck::checked, this, [this](bool offered) {
      events << (offered ? QStringLiteral("verdict: update") : QStringLiteral("verdict: usable"));
    });
    connect(&check, &StartupVersionCheck::program_ends, this,
            [this] { events << QStringLiteral("program ends"); });
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show) events << QStringLiteral("main_window shown");
    return QObject::eventFilter(watched, event);
  }
  QStringList events;
};

// The program the progress window replaces: a file of its own, a restart
// that only notes the path, and no countdown to wait out.
struct ReplacedProgram {
  korvani::test::TempDir dir;
  fs::path exe = dir.path() / "korvani-dock";
  std::vector<std::string> restarts;

  ReplacedProgram() {
    korvani::test::write_file(exe, "old program");
    UpdateProgressWindow::set_executable_path(exe.string());
    UpdateProgressWindow::set_countdown_step_ms(1);
    UpdateProgressWindow::set_restart([this](const std::string& path, const std::vector<std::string>&) {
      restarts.push_back(path);
      return korvani::Text();
    });
  }
  ~ReplacedProgram() { UpdateProgressWindow::set_restart({}); }
};

// Answers the first message box that shows with OK, noting its text and
// whether it was the one taking input. The timer goes with the box.
QPointer<QTimer> answer_first_box(QObject* context, QString* told, bool* reachable) {
  auto* answerer = new QTimer(context);
  QObject::connect(answerer, &QTimer::timeout, context, [told, reachable, answerer] {
    if (QMessageBox* box = visible_box()) {
      *told = box->text();
      // The prompt and the progress window are modal; the box must be the one taking input.
      *reachable = QApplication::activeModalWidget() == box;
      answerer->stop();
      answerer->deleteLater();
      box->button(QMessageBox::Ok)->click();
    }
  });
  answerer->start(10);
  return answerer;
}

}  // namespace

class UpdatePromptWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QVERIFY(shop_.start());
    UpdateProgressWindow::set_public_key(publisher_.public_key());
  }

  void init() {
    shop_.clear_faults();
    shop_.set_version("1.14");
    shop_.clear_requests();
    korvani::set_version_page_url(shop_.version_page_url());
    state_ = std::make_unique<ProgramState>();
  }

  void cleanupTestCase() {
    korvani::set_version_page_url(std::nullopt);
    UpdateProgressWindow::set_public_key(std::nullopt);
    UpdateProgressWindow::set_executable_path(std::nullopt);
    UpdateProgressWindow::set_restart({});
  }

  void controls_sit_where_the_layout_puts_them_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");
    QTest::newRow("the release notes fill the top")
        << QStringLiteral("超级编辑框1") << QStringLiteral("QPlainTextEdit") << QRect(8, 8, 350, 176)
        << QString();
    QTest::newRow("the version label stands bottom left")
        << QStringLiteral("标签1") << QStringLiteral("QLabel") << QRect(8, 192, 92, 24)
        << QStringLiteral("当前版本：1.14");
    QTest::newRow("later comes first") << QStringLiteral("按钮2") << QStringLiteral("QPushButton")
                                       << QRect(181, 192, 80, 24) << QStringLiteral("稍后更新");
    QTest::newRow("now ends the row") << QStringLiteral("按钮1") << QStringLiteral("QPushButton")
                                      << QRect(278, 192, 80, 24) << QStringLiteral("立即更新");
  }

  void controls_sit_where_the_layout_puts_them() {
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    QPointer<UpdatePromptWindow> prompt = new UpdatePromptWindow(*state_);
    prompt->show();
    auto* control = prompt->findChild<QWidget*>(name);
    QVERIFY2(control, qPrintable(name));
    QCOMPARE(control->parentWidget(), prompt.data());
    QVERIFY2(control->inherits(kind.toLatin1().constData()), control->metaObject()->className());
    QCOMPARE(control->geometry(), geometry);
    QVERIFY(control->isVisible());
    if (!text.isEmpty()) QCOMPARE(control->property("text").toString(), text);
    delete prompt.data();
  }

  void the_prompt_has_its_caption_and_shows_what_the_page_says_now() {
    state_->version_page_text = "stale";
    shop_.set_version_page(
        "<p>【1.16】</p><div>【1.15】 %E6%96%B0 |http://h.example/k|\nline two</DIV><p>end</p>");
    QPointer<UpdatePromptWindow> prompt = new UpdatePromptWindow(*state_);
    QCOMPARE(prompt->windowTitle(), QStringLiteral("更新提示"));
    QCOMPARE(prompt->size(), QSize(380, 250));
    QCOMPARE(prompt->pos(), QPoint(50, 50));
    QVERIFY(prompt->testAttribute(Qt::WA_DeleteOnClose));
    auto* notes = prompt->findChild<QPlainTextEdit*>(QStringLiteral("超级编辑框1"));
    QCOMPARE(notes->toPlainText(), QStringLiteral("【1.15】 新 |http://h.example/k|\nline two"));
    QVERIFY(notes->isReadOnly());
    QCOMPARE(prompt->findChild<QLabel*>(QStringLiteral("标签1"))->text(), QStringLiteral("当前版本：1.15"));
    QCOMPARE(korvani::to_qstring(state_->update_page_text), notes->toPlainText());
    QCOMPARE(state_->version_page_text, std::string("1.15"));
    delete prompt.data();
  }

  void a_page_without_notes_gives_an_empty_prompt() {
    shop_.set_version_page("<p>【1.14】 |http://h.example/k|</p>");
    QPointer<UpdatePromptWindow> prompt = new UpdatePromptWindow(*state_);
    QCOMPARE(prompt->findChild<QPlainTextEdit*>(QStringLiteral("超级编辑框1"))->toPlainText(), QString());
    QCOMPARE(prompt->findChild<QLabel*>(QStringLiteral("标签1"))->text(), QStringLiteral("当前版本："));
    delete prompt.data();
  }

  void a_long_version_is_drawn_smaller_not_cut_off() {
    shop_.set_version_page("<div>【1.14.2-beta】 |http://h.example/k|</DIV>");
    QPointer<UpdatePromptWindow> prompt = new UpdatePromptWindow(*state_);
    auto* label = prompt->findChild<QLabel*>(QStringLiteral("标签1"));
    QCOMPARE(label->text(), QStringLiteral("当前版本：1.14.2-beta"));
    QCOMPARE(label->geometry(), QRect(8, 192, 92, 24));
    QVERIFY(QFontMetrics(label->font()).horizontalAdvance(label->text()) <= label->width());
    delete prompt.data();
  }

  // The check is started first, as the main window's creation does, and the
  // window is shown right after, as start-up does. The log says in which
  // order things happened; no case may wait for the page before the window.
  void the_verdict_comes_after_the_main_window_is_shown_data() {
    QTest::addColumn<QString>("page");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<int>("requests");  // -n: 1 to n
    const QString shown = QStringLiteral("main_window shown");
    const QString usable = QStringLiteral("verdict: usable");
    const QStringList update = {shown, QStringLiteral("verdict: update"), QStringLiteral("prompt shown"),
                                QStringLiteral("program ends")};
    QTest::newRow("the page names our own version")
        << QStringLiteral("【1.13】") << QStringList{shown, usable} << 1;
    QTest::newRow("a page naming no version")
        << QStringLiteral("<html>maintenance</html>") << QStringList{shown, usable} << 1;
    QTest::newRow("the page answers 500") << QStringLiteral("<500>") << QStringList{shown, usable} << 1;
    // libcurl tries once more on a fresh connection when a kept-alive one
    // closes without an answer.
    QTest::newRow("the connection is dropped without an answer")
        << QStringLiteral("<drop>") << QStringList{shown, usable} << -2;
    QTest::newRow("the port refuses the connection")
        << QStringLiteral("<refused>") << QStringList{shown, usable} << 0;
    QTest::newRow("no update channel in this build") << QStringLiteral("<none>") << QStringList{shown} << 0;
    // Whoever answers the page could name an older release; the tool opens
    // as for its own version.
    QTest::newRow("an older version") << QStringLiteral("【1.12】") << QStringList{shown, usable} << 1;
    QTest::newRow("a later version, answered at once") << QStringLiteral("【1.14】") << update << 2;
    QTest::newRow("a later version, answered late") << QStringLiteral("<late>【1.14】") << update << 2;
  }

  void the_verdict_comes_after_the_main_window_is_shown() {
    QFETCH(QString, page);
    QFETCH(QStringList, events);
    QFETCH(int, requests);
    if (page == QStringLiteral("<500>")) {
      shop_.add_fault({"version.html", demo_shop::Fault::status_500});
    } else if (page == QStringLiteral("<drop>")) {
      shop_.add_fault({"version.html", demo_shop::Fault::drop});
    } else if (page == QStringLiteral("<refused>")) {
      korvani::set_version_page_url("http://" + shop_.unreachable_host() + "/updates/version.html");
    } else if (page == QStringLiteral("<none>")) {
      korvani::set_version_page_url("");
    } else {
      if (page.startsWith(QStringLiteral("<late>"))) {
        page.remove(QStringLiteral("<late>"));
        shop_.add_fault({"version.html", demo_shop::Fault::delay, 300});
      }
      shop_.set_version_page(page.toStdString() + "<div>notes</DIV>");
    }
    QWidget main_window;
    EventLog log(&main_window);
    StartupVersionCheck check(*state_, &main_window);
    log.watch(check);
    main_window.show();

    bool main_hidden = false;
    bool modal = false;
    QObject watch;  // the prompt's watch ends with this case, prompt or not
    when_prompt_shows(&watch, [&](UpdatePromptWindow* prompt) {
      log.events << QStringLiteral("prompt shown");
      main_hidden = !main_window.isVisible();
      modal = prompt->isModal() && QApplication::activeModalWidget() == prompt;
      prompt->findChild<QPushButton*>(QStringLiteral("按钮2"))->click();
    });
    QTRY_VERIFY(check.finished());
    QTRY_COMPARE(log.events, events);
    const bool offered = events.size() > 2;
    QCOMPARE(main_hidden, offered);
    QCOMPARE(modal, offered);
    QCOMPARE(main_window.isVisible(), !offered);
    QVERIFY(top_level<QWidget>(QStringLiteral("update_prompt_window")) == nullptr);
    // Once for the check and, when it offers the update, once more for the prompt.
    if (requests < 0) {
      QVERIFY(version_page_requests() >= 1 && version_page_requests() <= -requests);
    } else {
      QCOMPARE(version_page_requests(), requests);
    }
  }

  // A version page that never answers: the window is up while the request
  // waits, and leaving ends the request instead of waiting out the HTTP
  // client's time-outs (60 s of silence, 15 s to connect).
  void a_page_that_never_answers_keeps_nothing_waiting_data() {
    QTest::addColumn<QString>("page");
    QTest::newRow("the page stalls after its head") << QStringLiteral("stall");
    QTest::newRow("the server accepts and never answers") << QStringLiteral("delay");
    QTest::newRow("the port never accepts the connection") << QStringLiteral("silent");
  }

  void a_page_that_never_answers_keeps_nothing_waiting() {
    QFETCH(QString, page);
    korvani::test::SilentPort silent;
    if (page == QStringLiteral("stall")) {
      shop_.add_fault({"version.html", demo_shop::Fault::stall});
    } else if (page == QStringLiteral("delay")) {
      shop_.add_fault({"version.html", demo_shop::Fault::delay, 600000});
    } else {
      QVERIFY(silent.port() != 0);
      korvani::set_version_page_url("http://127.0.0.1:" + std::to_string(silent.port()) +
                                    "/updates/version.html");
    }
    QWidget main_window;
    EventLog log(&main_window);
    auto check = std::make_unique<StartupVersionCheck>(*state_, &main_window);
    log.watch(*check);
    main_window.show();
    if (page != QStringLiteral("silent")) QTRY_COMPARE(version_page_requests(), 1);
    QCoreApplication::processEvents();
    QCOMPARE(log.events, QStringList{QStringLiteral("main_window shown")});
    QVERIFY(!check->finished());

    // The user closes the window (MainWindow drops its check then).
    main_window.close();
    check->drop();
    QTRY_VERIFY(check->cut_short());
    check.reset();
    QCoreApplication::processEvents();
    QCOMPARE(log.events, QStringList{QStringLiteral("main_window shown")});
    QVERIFY(state_->version_page_text.empty());
  }

  // Once the user has moved on, another version announced late changes
  // nothing: the windows that follow may be in the middle of a docking run.
  void a_verdict_after_the_user_moved_on_is_dropped() {
    shop_.add_fault({"version.html", demo_shop::Fault::delay, 300});
    QWidget main_window;
    EventLog log(&main_window);
    auto check = std::make_unique<StartupVersionCheck>(*state_, &main_window);
    log.watch(*check);
    main_window.show();
    QTRY_COMPARE(version_page_requests(), 1);
    check->drop();
    // Gone, the check has waited for its worker; a verdict it had sent on
    // its way goes with it.
    check.reset();
    QCoreApplication::processEvents();
    QCOMPARE(log.events, QStringList{QStringLiteral("main_window shown")});
    QVERIFY(main_window.isVisible());
    QVERIFY(top_level<QWidget>(QStringLiteral("update_prompt_window")) == nullptr);
  }

  void update_now_downloads_replaces_and_ends() {
    ReplacedProgram old;
    const std::string program = korvani::test::read_file(KORVANI_NEW_VERSION_PROGRAM);
    publisher_.publish(shop_, program, "1.14");

    // A box would hold the progress window, and the check's modal loop
    // with it, for ever: it is answered, and the case fails on its words.
    QString told;
    bool reachable = false;
    QPointer<QTimer> answerer = answer_first_box(this, &told, &reachable);
    bool progress_modal = false;
    when_prompt_shows(this, [&](UpdatePromptWindow* prompt) {
      QTimer::singleShot(0, this, [&] {
        auto* progress = top_level<UpdateProgressWindow>(QStringLiteral("update_progress_window"));
        progress_modal = progress && QApplication::activeModalWidget() == progress;
      });
      prompt->findChild<QPushButton*>(QStringLiteral("按钮1"))->click();
    });
    QWidget main_window;
    QVERIFY(run_to_program_end(&main_window));
    delete answerer.data();
    QCOMPARE(told, QString());
    QVERIFY(progress_modal);
    QCOMPARE(state_->update_download_url, shop_.download_url());
    QCOMPARE(state_->update_page_text, shop_.download_url());
    QCOMPARE(old.restarts, std::vector<std::string>{old.exe.string()});
    QCOMPARE(korvani::test::read_file(old.exe), program);
    QVERIFY(top_level<QWidget>(QStringLiteral("update_prompt_window")) == nullptr);
    QVERIFY(top_level<QWidget>(QStringLiteral("update_progress_window")) == nullptr);
  }

  void the_signature_must_be_for_the_version_the_prompt_named_data() {
    QTest::addColumn<QString>("named");  // in the notes, and so by the prompt's label
    QTest::addColumn<QString>("signed_as");
    QTest::addColumn<QString>("told");  // empty: the update goes through
    // The page names 1.16 first, which offers the update.
    QTest::newRow("signed as the version the prompt named")
        << QStringLiteral("1.15") << QStringLiteral("1.15") << QString();
    QTest::newRow("an older release signed as its own version")
        << QStringLiteral("1.15") << QStringLiteral("1.12") << QStringLiteral("更新文件签名无效，已取消更新");
    QTest::newRow("signed as the version the page names outside its notes")
        << QStringLiteral("1.15") << QStringLiteral("1.16") << QStringLiteral("更新文件签名无效，已取消更新");
    // The check read 1.16; what would be installed is what the notes name.
    QTest::newRow("notes naming an older release, signed as it")
        << QStringLiteral("1.12") << QStringLiteral("1.12")
        << QStringLiteral("要更新到的版本“1.12”不比本程序的版本1.13新，已取消更新");
  }

  void the_signature_must_be_for_the_version_the_prompt_named() {
    QFETCH(QString, named);
    QFETCH(QString, signed_as);
    QFETCH(QString, told);
    ReplacedProgram old;
    const std::string program = korvani::test::read_file(KORVANI_NEW_VERSION_PROGRAM);
    shop_.set_version_page("<p>【1.16】</p><div>【" + named.toStdString() + "】 |" + shop_.download_url() +
                           "|</DIV>");
    publisher_.publish(shop_, program, signed_as.toStdString());

    QString shown;
    bool reachable = false;
    QPointer<QTimer> answerer = answer_first_box(this, &shown, &reachable);
    when_prompt_shows(this, [](UpdatePromptWindow* prompt) {
      prompt->findChild<QPushButton*>(QStringLiteral("按钮1"))->click();
    });
    QVERIFY(run_to_program_end(nullptr));
    delete answerer.data();
    if (told.isEmpty()) {
      QCOMPARE(shown, QString());
      QCOMPARE(old.restarts, std::vector<std::string>{old.exe.string()});
      QCOMPARE(korvani::test::read_file(old.exe), program);
    } else {
      QVERIFY2(shown.startsWith(told), qPrintable(shown));
      QVERIFY(reachable);
      QVERIFY(old.restarts.empty());
      QCOMPARE(korvani::test::read_file(old.exe), std::string("old program"));
      QCOMPARE(std::distance(fs::directory_iterator(old.dir.path()), fs::directory_iterator()), 1);
    }
  }

  void update_now_without_an_address_fails_and_ends() {
    korvani::test::TempDir dir;
    const fs::path exe = dir.path() / "korvani-dock";
    korvani::test::write_file(exe, "old program");
    UpdateProgressWindow::set_executable_path(exe.string());
    shop_.set_version_page("<div>【1.14】 no address here</DIV>");

    QString told;
    bool reachable = false;
    answer_first_box(this, &told, &reachable);
    when_prompt_shows(this, [](UpdatePromptWindow* prompt) {
      prompt->findChild<QPushButton*>(QStringLiteral("按钮1"))->click();
    });
    QVERIFY(run_to_program_end(nullptr));
    QCOMPARE(told, QStringLiteral("不能打开该URL!"));
    QVERIFY(reachable);
    QCOMPARE(korvani::test::read_file(exe), std::string("old program"));
    QCOMPARE(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  }

  // Kept last: the quit leaves the test's thread marked as quitting (every
  // event loop started there ends at once) until an application loop has
  // run, which the test starts at its end.
  void quitting_the_program_during_the_download_ends_the_update_data() {
    QTest::addColumn<bool>("flowing");
    // Half the body, then a minute of silence: only the request's cancel
    // can end it.
    QTest::newRow("a held download") << false;
    // Bytes keep coming, so the worker is forever waiting for the window's
    // thread to show them: that thread must go on taking its calls.
    QTest::newRow("a download under way") << true;
  }

  void quitting_the_program_during_the_download_ends_the_update() {
    QFETCH(bool, flowing);
    ReplacedProgram old;
    const std::string program = korvani::test::read_file(KORVANI_NEW_VERSION_PROGRAM);
    publisher_.publish(shop_, program, "1.14");
    shop_.set_download(program + std::string(2'000'000, 'x'));
    if (flowing) {
      shop_.set_kbps(8000);
    } else {
      shop_.add_fault({"korvani-dock", demo_shop::Fault::stall, 0, 60000});
    }

    QElapsedTimer since_quit;
    when_prompt_shows(this, [this, &since_quit](UpdatePromptWindow* prompt) {
      auto* quitter = new QTimer(this);
      connect(quitter, &QTimer::timeout, this, [this, quitter, &since_quit] {
        auto* progress = top_level<UpdateProgressWindow>(QStringLiteral("update_progress_window"));
        auto* bar = progress ? progress->findChild<QProgressBar*>(QStringLiteral("进度条1")) : nullptr;
        if (!bar || bar->value() == 0) return;
        quitter->stop();
        quitter->deleteLater();
        since_quit.start();
        QCoreApplication::exit(0);
      });
      quitter->start(10);
      prompt->findChild<QPushButton*>(QStringLiteral("按钮1"))->click();
    });
    QWidget main_window;
    const bool ended = run_to_program_end(&main_window);
    const qint64 took = since_quit.isValid() ? since_quit.elapsed() : -1;
    int progress_windows = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      progress_windows += w->objectName() == QStringLiteral("update_progress_window");
    }
    // Undo the quit for whatever runs after.
    QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
    shop_.set_kbps(0);

    QVERIFY(ended);
    QVERIFY2(took >= 0 && took < 2000, qPrintable(QString::number(took)));
    // The window and its worker are gone, nothing left running past the end.
    QCOMPARE(progress_windows, 0);
    QVERIFY(old.restarts.empty());
    QCOMPARE(korvani::test::read_file(old.exe), std::string("old program"));
    QCOMPARE(std::distance(fs::directory_iterator(old.dir.path()), fs::directory_iterator()), 1);
  }

 private:
  int version_page_requests() const {
    int pages = 0;
    for (const auto& r : shop_.requests()) pages += r.path == "/updates/version.html";
    return pages;
  }

  // Runs a check with the update branch until the program is to end.
  bool run_to_program_end(QWidget* main_window) {
    StartupVersionCheck check(*state_, main_window);
    bool ends = false;
    connect(&check, &StartupVersionCheck::program_ends, this, [&ends] { ends = true; });
    return QTest::qWaitFor([&] { return ends; }, 60000);
  }

  demo_shop::DemoShop shop_;
  korvani::test::TestPublisher publisher_;
  std::unique_ptr<ProgramState> state_;
};

QTEST_MAIN(UpdatePromptWindowTest)
#include "update_prompt_window_qttest.moc"
