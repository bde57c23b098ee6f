// update_progress_window: its layout, what it shows while the download runs
// and counts down, the quit question, and the messages of a failed update.
#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QTimer>
#include <QtTest>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "demo_shop.h"
#include "state/program_state.h"
#include "support/qt_test_support.h"
#include "support/test_publisher.h"
#include "support/test_support.h"
#include "text/qt_text_qt.h"
#include "update/progress.h"
#include "update/update_progress_window.h"

using korvani::ProgramState;
using korvani::UpdateProgressWindow;
using korvani::test::visible_box;
namespace fs = std::filesystem;

namespace {

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

}  // namespace

class UpdateProgressWindowTest : public QObject {
  Q_OBJECT

 private slots:
  // The shop starts once for the whole run and the new program's bytes are read once; an empty
  // read fails here instead of letting every case compare against empty content.
  void initTestCase() {
    QVERIFY(shop_.start());
    program_ = korvani::test::read_file(KORVANI_NEW_VERSION_PROGRAM);
    QVERIFY(!program_.empty());
  }

  // Runs before every case. The setters on UpdateProgressWindow are static, so each case sets the
  // key, path, restart and countdown again here instead of relying on what an earlier case left.
  void init() {
    dir_ = std::make_unique<korvani::test::TempDir>();
    exe_ = dir_->path() / "korvani-dock";
    korvani::test::write_file(exe_, "old program");
    // Gives the file execute rights, so the later check that the new program keeps the old rights
    // compares against real ones.
    fs::permissions(exe_, fs::perms(0755));
    restarts_.clear();
    shop_.clear_faults();
    shop_.clear_requests();
    // Publishes the program signed for "1.14" before each case, because some rows publish other
    // content or another version over it.
    publisher_.publish(shop_, program_, "1.14");
    state_.update_download_url = korvani::utf8_to_ansi(shop_.download_url());
    // What the prompt leaves there: the version it named.
    state_.version_page_text = "1.14";
    UpdateProgressWindow::set_public_key(publisher_.public_key());
    UpdateProgressWindow::set_executable_path(exe_.string());
    // The restart hook only records the path and returns an empty Text, so no process is started;
    // restarts_ shows whether, and with which path, the window tried to start the new program.
    UpdateProgressWindow::set_restart([this](const std::string& path, const std::vector<std::string>&) {
      restarts_.push_back(path);
      return korvani::Text();
    });
    // A 1 ms step lets cases that don't look at the countdown end at once; the cases that watch it
    // set a longer step.
    UpdateProgressWindow::set_countdown_step_ms(1);
  }

  void cleanup() {
    // A case that failed half-way leaves its box and its window behind,
    // which the next case would take for its own.
    if (QMessageBox* box = visible_box()) box->button(QMessageBox::Ok)->click();
    // Deleting every leftover progress window stops its worker before the temporary directory it
    // writes into is removed.
    for (UpdateProgressWindow* window : korvani::test::top_level_windows<UpdateProgressWindow>())
      delete window;
    dir_.reset();
  }

  void controls_sit_where_the_layout_puts_them_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");
    QTest::newRow("the bar runs across the top")
        << QStringLiteral("进度条1") << QStringLiteral("QProgressBar") << QRect(3, 4, 285, 20) << QString();
    QTest::newRow("the percentage starts at zero")
        << QStringLiteral("标签_已完成百分比") << QStringLiteral("QLabel") << QRect(3, 24, 240, 16)
        << QStringLiteral("已完成：0%");
    QTest::newRow("the total size starts empty") << QStringLiteral("标签_总大小") << QStringLiteral("QLabel")
                                                 << QRect(157, 24, 60, 16) << QStringLiteral("0.00MB");
    QTest::newRow("the speed stands at the right")
        << QStringLiteral("标签_下载速度") << QStringLiteral("QLabel") << QRect(218, 26, 70, 13)
        << QStringLiteral("0 KB/秒");
  }

  // Each row names one control by object name; it must be a direct child of the window, of the
  // given class, at the exact rectangle, visible, and show the given text when the row has one.
  void controls_sit_where_the_layout_puts_them() {
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    // A download that is slow to answer keeps the initial texts on the screen.
    shop_.add_fault({"korvani-dock", demo_shop::Fault::delay, 800});
    QPointer<UpdateProgressWindow> window = new UpdateProgressWindow(state_);
    window->show();
    auto* control = window->findChild<QWidget*>(name);
    QVERIFY2(control, qPrintable(name));
    QCOMPARE(control->parentWidget(), window.data());
    QVERIFY2(control->inherits(kind.toLatin1().constData()), control->metaObject()->className());
    QCOMPARE(control->geometry(), geometry);
    QVERIFY(control->isVisible());
    // The bar row has no text, so the comparison is skipped for it.
    if (!text.isEmpty()) QCOMPARE(control->property("text").toString(), text);
    delete window.data();  // stops the worker, which gives up the transfer when the answer comes
  }

  // Only construction is checked; the delayed download keeps the worker from finishing, and
  // deleting the window must leave only the old program in the directory.
  void the_window_has_its_caption_size_and_green_bar() {
    shop_.add_fault({"korvani-dock", demo_shop::Fault::delay, 800});
    QPointer<UpdateProgressWindow> window = new UpdateProgressWindow(state_);
    QCOMPARE(window->windowTitle(), QStringLiteral("发现新版本，正在自动更新……"));
    QCOMPARE(window->size(), QSize(296, 71));
    QCOMPARE(window->pos(), QPoint(50, 50));
    QVERIFY(window->testAttribute(Qt::WA_DeleteOnClose));
    auto* bar = window->findChild<QProgressBar*>(QStringLiteral("进度条1"));
    QVERIFY(bar);
    QCOMPARE(bar->minimum(), 0);
    // With a maximum of 10000 the bar counts in hundredths of a percent of the bytes.
    QCOMPARE(bar->maximum(), 10000);
    QCOMPARE(bar->value(), 0);
    QCOMPARE(bar->palette().color(QPalette::Highlight), QColor(0, 255, 0));
    delete window.data();
    QCOMPARE(names_in(dir_->path()), std::set<std::string>{"korvani-dock"});
  }

  void a_whole_download_fills_the_bar_counts_down_and_starts_the_new_program() {
    // 300 ms per step is long enough for each of the three countdown texts to be caught by the
    // polling compares below.
    UpdateProgressWindow::set_countdown_step_ms(300);
    // The rights the system gave the old program (on Windows, which has no
    // execute bits, whatever it reads back), which the new one takes over.
    const fs::perms old_rights = fs::status(exe_).permissions();
    QPointer<UpdateProgressWindow> window = new UpdateProgressWindow(state_);
    window->show();
    auto* percent = window->findChild<QLabel*>(QStringLiteral("标签_已完成百分比"));
    auto* size = window->findChild<QLabel*>(QStringLiteral("标签_总大小"));
    auto* speed = window->findChild<QLabel*>(QStringLiteral("标签_下载速度"));
    auto* bar = window->findChild<QProgressBar*>(QStringLiteral("进度条1"));

    // The first countdown text appears only after the whole download; up to 10 s is allowed for
    // it.
    QTRY_COMPARE_WITH_TIMEOUT(percent->text(), QStringLiteral("更新完毕，等待3秒自动运行新版本……"), 10000);
    QCOMPARE(bar->value(), 10000);
    QVERIFY(!size->isVisible());
    QVERIFY(!speed->isVisible());
    const auto bytes = static_cast<std::int64_t>(program_.size());
    // The expected size text comes from download_progress for a finished transfer of the program's
    // length, so the formatting is not restated here.
    QCOMPARE(size->text(), korvani::to_qstring(korvani::download_progress(bytes, bytes, 1, bytes).size));
    QVERIFY(speed->text().endsWith(QStringLiteral("KB/秒")));
    QTRY_COMPARE_WITH_TIMEOUT(percent->text(), QStringLiteral("更新完毕，等待2秒自动运行新版本……"), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(percent->text(), QStringLiteral("更新完毕，等待1秒自动运行新版本……"), 5000);

    // WA_DeleteOnClose makes the end of the countdown a deletion, which the QPointer sees as null.
    QTRY_VERIFY_WITH_TIMEOUT(window.isNull(), 5000);
    QCOMPARE(restarts_, std::vector<std::string>{exe_.string()});
    QCOMPARE(korvani::test::read_file(exe_), program_);
    // Rights are compared with those read before the update, so the check holds on systems without
    // execute bits as well.
    QVERIFY(fs::status(exe_).permissions() == old_rights);
    // The old program stays beside until the new one has started.
    QCOMPARE(names_in(dir_->path()), (std::set<std::string>{"korvani-dock", "korvani-dock.old"}));
    QCOMPARE(korvani::test::read_file(dir_->path() / "korvani-dock.old"), std::string("old program"));
  }

  void a_failed_download_is_told_and_ends_the_window_data() {
    QTest::addColumn<QString>("arrange");
    QTest::addColumn<QString>("message");
    QTest::newRow("an address that cannot be opened")
        << QStringLiteral("unreachable") << QStringLiteral("不能打开该URL!");
    QTest::newRow("an empty address (a page without bars)")
        << QStringLiteral("empty") << QStringLiteral("不能打开该URL!");
    QTest::newRow("a server error is refused") << QStringLiteral("500") << QStringLiteral("HTTP 500");
    QTest::newRow("a signed body that is no program is refused")
        << QStringLiteral("text") << QStringLiteral("不是本系统可运行的程序");
    QTest::newRow("a program published without its signature")
        << QStringLiteral("unsigned") << QStringLiteral("未找到更新文件的签名，已取消更新");
    QTest::newRow("an older release signed for its own version")
        << QStringLiteral("1.12") << QStringLiteral("更新文件签名无效，已取消更新");
    QTest::newRow("a body cut short") << QStringLiteral("stall") << QStringLiteral("读文件出错!");
    QTest::newRow("the program's directory cannot be written")
        << QStringLiteral("unwritable") << QStringLiteral("不能打开本地的文件!");
  }

  // Each row arranges one failure through the URL, the shop, the publisher or the program path; a
  // modal box must then name it, and after OK the window goes with no restart, an unchanged
  // program and no extra file.
  void a_failed_download_is_told_and_ends_the_window() {
    QFETCH(QString, arrange);
    QFETCH(QString, message);
    if (arrange == QStringLiteral("unreachable")) {
      state_.update_download_url = "http://" + shop_.unreachable_host() + "/updates/korvani-dock";
    } else if (arrange == QStringLiteral("empty")) {
      state_.update_download_url.clear();
    } else if (arrange == QStringLiteral("500")) {
      shop_.add_fault({"korvani-dock", demo_shop::Fault::status_500});
    } else if (arrange == QStringLiteral("text")) {
      // The HTML body is published signed, so only the check that it is a runnable program can
      // refuse it.
      publisher_.publish(shop_, "<html>moved</html>", "1.14");
    } else if (arrange == QStringLiteral("unsigned")) {
      // The program stays published while its signature is taken off the shop.
      shop_.set_download_signature(std::nullopt);
    } else if (arrange == QStringLiteral("1.12")) {
      // The signature is valid but made for "1.12", while the state names "1.14".
      publisher_.publish(shop_, program_, "1.12");
    } else if (arrange == QStringLiteral("stall")) {
      shop_.add_fault({"korvani-dock", demo_shop::Fault::stall, 0, 100});
    } else if (arrange == QStringLiteral("unwritable")) {
      // The kernel refuses new files there, to root as well (Wine shows
      // this machine's root as its drive Z:).
#ifdef _WIN32
      UpdateProgressWindow::set_executable_path("Z:\\sys\\korvani-dock");
#else
      // This path lies where the kernel refuses new files, so opening the local file fails before
      // anything is replaced.
      UpdateProgressWindow::set_executable_path("/sys/korvani-dock");
#endif
    }
    QPointer<UpdateProgressWindow> window = new UpdateProgressWindow(state_);
    window->show();
    // Up to 10 s for the failure to show, since some rows wait for network errors.
    QTRY_VERIFY_WITH_TIMEOUT(visible_box() != nullptr, 10000);
    QMessageBox* box = visible_box();
    QCOMPARE(box->windowTitle(), QStringLiteral("信息："));
    QCOMPARE(box->icon(), QMessageBox::NoIcon);
    // Over the modal window the box has to be modal too, or its OK could not be pressed.
    QVERIFY(box->isModal());
    QVERIFY2(box->text().contains(message), qPrintable(box->text()));
    // The QPointer is still set: the window is not deleted before the box is answered.
    QVERIFY(window);  // the window waits for the box
    box->button(QMessageBox::Ok)->click();
    QTRY_VERIFY(window.isNull());
    QVERIFY(restarts_.empty());
    QCOMPARE(korvani::test::read_file(exe_), std::string("old program"));
    // A failure leaves neither a partial download nor a ".old" file beside the program.
    QCOMPARE(names_in(dir_->path()), std::set<std::string>{"korvani-dock"});
  }

  void the_quit_question_cancel_goes_on_ok_stops() {
    // A minute per step keeps the window counting down through the whole quit question, so the
    // question comes after the download but before any restart.
    UpdateProgressWindow::set_countdown_step_ms(60000);
    QPointer<UpdateProgressWindow> window = new UpdateProgressWindow(state_);
    window->show();
    auto* percent = window->findChild<QLabel*>(QStringLiteral("标签_已完成百分比"));
    QTRY_COMPARE_WITH_TIMEOUT(percent->text(), QStringLiteral("更新完毕，等待3秒自动运行新版本……"), 10000);

    QString text, caption;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    // close() blocks inside the box's modal loop, so the answer is queued with a zero timer that
    // fires inside that loop, records the box's text, caption, icon and buttons, then clicks the
    // chosen button.
    auto answer = [&](QMessageBox::StandardButton choice) {
      QTimer::singleShot(0, this, [&, choice] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QVERIFY(box);
        text = box->text();
        caption = box->windowTitle();
        icon = box->icon();
        buttons = box->standardButtons();
        box->button(choice)->click();
      });
    };

    answer(QMessageBox::Cancel);
    // close() returns only after the queued answer has closed the box, so the captured fields are
    // set when they are compared below.
    window->close();
    QCOMPARE(text, QStringLiteral("退出后将无法更新完成，是否退出？"));
    QCOMPARE(caption, QStringLiteral("询问"));
    QCOMPARE(icon, QMessageBox::Question);
    QCOMPARE(buttons, QMessageBox::Ok | QMessageBox::Cancel);
    QVERIFY(window);
    QVERIFY(window->isVisible());

    answer(QMessageBox::Ok);
    window->close();
    // The minute-long countdown step gives way at once.
    QTRY_VERIFY_WITH_TIMEOUT(window.isNull(), 3000);
    QVERIFY(restarts_.empty());
    QCOMPARE(korvani::test::read_file(exe_), std::string("old program"));
    QCOMPARE(names_in(dir_->path()), std::set<std::string>{"korvani-dock"});
  }

  void a_held_answer_ends_when_the_window_closes_or_the_program_quits_data() {
    QTest::addColumn<QString>("held");    // which request the server holds
    QTest::addColumn<bool>("destroyed");  // the program quits; otherwise the user closes with OK
    QTest::newRow("the download, closed") << QStringLiteral("download") << false;
    QTest::newRow("the download, program quits") << QStringLiteral("download") << true;
    QTest::newRow("the signature, closed") << QStringLiteral("signature") << false;
    QTest::newRow("the signature, program quits") << QStringLiteral("signature") << true;
  }

  // The server holds either half the body or the signature for a minute; the window is then closed
  // with OK or deleted, and it must be gone within 2 s with no box, no restart and no file change.
  void a_held_answer_ends_when_the_window_closes_or_the_program_quits() {
    QFETCH(QString, held);
    QFETCH(bool, destroyed);
    const bool download = held == QStringLiteral("download");
    if (download) {
      // The 2,000,000 padding bytes are part of the total the bar check below divides by.
      shop_.set_download(program_ + std::string(2'000'000, 'x'));
      // Half the body, then a minute of silence.
      shop_.add_fault({"korvani-dock", demo_shop::Fault::stall, 0, 60000});
    } else {
      // The whole program, then a signature answered only after a minute.
      shop_.add_fault({"korvani-dock.sig", demo_shop::Fault::delay, 60000});
    }
    QPointer<UpdateProgressWindow> window = new UpdateProgressWindow(state_);
    window->show();
    if (download) {
      // Every byte the shop sends has been taken in: from here on nothing
      // arrives that could carry the stop.
      const std::int64_t total = static_cast<std::int64_t>(program_.size()) + 2'000'000;
      auto* bar = window->findChild<QProgressBar*>(QStringLiteral("进度条1"));
      // The expected value is half the total scaled to 10000 in integer steps; a total of
      // 3,000,000 gives 1,500,000 * 10000 / 3,000,000 = 5000.
      QTRY_COMPARE_WITH_TIMEOUT(bar->value(), static_cast<int>(total / 2 * 10000 / total), 10000);
    } else {
      // The signature request is taken as the sign that the window is now waiting on the held
      // answer.
      QTRY_VERIFY_WITH_TIMEOUT(asked_for("/updates/korvani-dock.sig"), 10000);
    }
    // The cancel takes hold while no byte arrives: nobody waits out the
    // server, and no thread is killed.
    QElapsedTimer timer;
    timer.start();
    if (destroyed) {
      // Deleting the window directly asks no quit question.
      delete window.data();
    } else {
      // Clicks OK on the quit question from inside close()'s modal loop; with no modal box active
      // it does nothing.
      QTimer::singleShot(0, this, [] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box) box->button(QMessageBox::Ok)->click();
      });
      window->close();
      QTRY_VERIFY_WITH_TIMEOUT(window.isNull(), 2000);
    }
    // The timer spans both paths, so neither the held answer nor the HTTP client's time-outs may
    // be waited out.
    QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed())));
    QVERIFY(visible_box() == nullptr);  // quitting is told nothing more
    QVERIFY(restarts_.empty());
    QCOMPARE(korvani::test::read_file(exe_), std::string("old program"));
    QCOMPARE(names_in(dir_->path()), std::set<std::string>{"korvani-dock"});
  }

 private:
  // True once the shop has logged any request for this path.
  bool asked_for(const std::string& path) const {
    for (const auto& r : shop_.requests()) {
      if (r.path == path) return true;
    }
    return false;
  }

  demo_shop::DemoShop shop_;
  korvani::test::TestPublisher publisher_;
  std::string program_;
  ProgramState state_;
  // Held by pointer so cleanup can remove the directory after the windows are gone and init can
  // make a fresh one.
  std::unique_ptr<korvani::test::TempDir> dir_;
  fs::path exe_;
  // One path per restart the window asked for.
  std::vector<std::string> restarts_;
};

QTEST_MAIN(UpdateProgressWindowTest)
#include "update_progress_window_qttest.moc"
