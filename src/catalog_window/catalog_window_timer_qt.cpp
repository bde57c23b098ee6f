// The catalog window's update timer: its controls in the free column above
// the docking button, the schedule wired to a timer of the window, the
// update run (catalog read, ticks kept, "批量对接" as the boxes stand), the
// keep-alive between runs, and the tray icon through which the tool tells
// the user what it did and when it needs them.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTimer>
#include <algorithm>
#include <mutex>

#include "backend/backend_answers.h"
#include "catalog/ticks_kept.h"
#include "catalog_window/catalog_list_model_qt.h"
#include "catalog_window/catalog_view_qt.h"
#include "catalog_window/catalog_window.h"
#include "catalog_window/fit_qt.h"
#include "catalog_window/update_catalog.h"
#include "catalog_window/update_schedule.h"
#include "catalog_window/update_timer_qt.h"
#include "docking/run_record.h"
#include "platform/clock.h"
#include "state/settings.h"
#include "supplier/supplier_login_window.h"
#include "text/qt_text_qt.h"
#include "web/web_request.h"

namespace korvani {

namespace {

platform::Clock*& schedule_clock() {
  static platform::Clock* clock = nullptr;
  return clock;
}

// The longest the window sleeps between two looks at the schedule, so that
// a machine woken from sleep does not wait out a whole interval more.
constexpr int kLongestSleepMs = 60 * 1000;
// How often a run that is due looks whether the work that holds it ended.
constexpr int kWaitingLookMs = 1000;
// Catalog reads failed one after another before the user is called: one may
// be the supplier's passing trouble, a second means no run docks until
// someone looks.
constexpr int kFailedReadsToCallUser = 2;

Text cp(const QString& text) { return to_text(text); }

// When the next timer run is due, as the window shows it.
QString next_run_time(const UpdateSchedule& schedule) {
  return QDateTime::currentDateTime()
      .addMSecs(schedule.ms_to_next_run())
      .toString(QStringLiteral("MM-dd HH:mm"));
}

}  // namespace

void CatalogWindow::set_schedule_clock(platform::Clock* clock) { schedule_clock() = clock; }

void CatalogWindow::build_update_timer(QWidget* frame) {
  update_timer_ =
      std::make_unique<UpdateTimerParts>(schedule_clock() ? *schedule_clock() : platform::wake_clock());
  UpdateTimerParts& t = *update_timer_;

  // The column between "预览" and "批量对接" is free: the timer's controls
  // stand there, one under the other.
  t.box = new QCheckBox(QStringLiteral("定时对接新商品"), frame);
  t.box->setObjectName(QStringLiteral("选择框_定时对接"));
  t.box->setGeometry(620, 326, 108, 24);
  t.box->setToolTip(
      QStringLiteral("窗口开着时，每隔所选时间重新读取卡盟目录，保持勾选（已勾选主目录下的新子目录也勾选），"
                     "再按当前的“对接目录”“对接商品”批量对接新商品"));
  shrink_to_fit(t.box);

  t.hours = new QComboBox(frame);
  t.hours->setObjectName(QStringLiteral("组合框_定时间隔"));
  t.hours->setGeometry(624, 352, 96, 24);
  for (int hours : kUpdateIntervalsHours) t.hours->addItem(QStringLiteral("每%1小时").arg(hours), hours);
  t.hours->setToolTip(QStringLiteral("定时对接的间隔"));

  t.status = new QLabel(frame);
  t.status->setObjectName(QStringLiteral("标签_下次对接"));
  t.status->setGeometry(620, 380, 108, 32);
  t.status->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  t.tray_button = new QPushButton(QStringLiteral("隐藏到托盘"), frame);
  t.tray_button->setObjectName(QStringLiteral("按钮_隐藏到托盘"));
  t.tray_button->setGeometry(624, 414, 96, 28);
  shrink_to_fit(t.tray_button);
  connect(t.tray_button, &QPushButton::clicked, this, [this] { hide_to_tray(); });

  t.wake = new QTimer(this);
  t.wake->setSingleShot(true);
  connect(t.wake, &QTimer::timeout, this, [this] { check_schedule(); });

  const Settings settings = load_settings(state_.files_dir);
  const int hours = valid_update_interval(settings.update_timer_hours) ? settings.update_timer_hours
                                                                       : kDefaultUpdateIntervalHours;
  t.hours->setCurrentIndex(t.hours->findData(hours));
  t.box->setChecked(settings.update_timer_on);
  t.schedule.set(settings.update_timer_on, hours);
  connect(t.box, &QCheckBox::toggled, this, [this] { update_timer_changed(); });
  connect(t.hours, &QComboBox::currentIndexChanged, this, [this] { update_timer_changed(); });

  update_timer_changed();
}

void CatalogWindow::update_timer_changed() {
  UpdateTimerParts& t = *update_timer_;
  const bool on = t.box->isChecked();
  const int hours = t.hours->currentData().toInt();
  const bool changed = on != t.schedule.on() || hours != t.schedule.hours();
  if (changed) {
    t.schedule.set(on, hours);
    const std::string why = save_settings(state_.files_dir, Settings{on, hours});
    if (!why.empty()) append_log(cp(QStringLiteral("定时对接设置未能保存：")) + utf8_to_ansi(why) + "\r\n");
  }

  const bool tray_possible = QSystemTrayIcon::isSystemTrayAvailable();
  if (on && tray_possible && !t.tray) {
    t.tray = new QSystemTrayIcon(style()->standardIcon(QStyle::SP_BrowserReload), this);
    t.tray->setToolTip(QStringLiteral("卡盟对接助手：定时对接"));
    auto* menu = new QMenu(this);
    menu->addAction(QStringLiteral("显示窗口"), this, [this] { show_from_tray(); });
    t.tray->setContextMenu(menu);
    connect(t.tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
      if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) show_from_tray();
    });
  }
  if (t.tray) t.tray->setVisible(on);
  // A window hidden to the tray has no way back once the icon goes.
  if (!on && t.in_tray) show_from_tray();
  t.tray_button->setEnabled(on && tray_possible);
  t.tray_button->setToolTip(tray_possible
                                ? QStringLiteral("定时对接开启时，窗口可隐藏到托盘，点击托盘图标打开")
                                : QStringLiteral("系统没有托盘区，窗口无法隐藏"));

  if (changed) {
    append_log(on ? cp(QStringLiteral("定时对接已开启：每%1小时，下次定时对接%2\r\n")
                           .arg(hours)
                           .arg(next_run_time(t.schedule)))
                  : cp(QStringLiteral("定时对接已关闭\r\n")));
  }
  show_update_status();
  arm_schedule_timer();
}

bool CatalogWindow::update_timer_on() const { return update_timer_ && update_timer_->schedule.on(); }

int CatalogWindow::update_timer_hours() const { return update_timer_->schedule.hours(); }

void CatalogWindow::set_update_timer(bool on, int hours) {
  UpdateTimerParts& t = *update_timer_;
  const QSignalBlocker block_box(t.box);
  const QSignalBlocker block_hours(t.hours);
  if (const int index = t.hours->findData(hours); index >= 0) t.hours->setCurrentIndex(index);
  t.box->setChecked(on);
  update_timer_changed();
}

bool CatalogWindow::timer_run_going() const {
  return update_timer_ && update_timer_->phase != TimerPhase::idle;
}

QString CatalogWindow::last_notice() const { return update_timer_->last_notice; }

int CatalogWindow::notices() const { return update_timer_->notices; }

bool CatalogWindow::busy_for_timer() const {
  return docking_going() || preview_going_ || fetch_going_ || timer_run_going() ||
         update_timer_->keep_alive.running();
}

void CatalogWindow::check_schedule() {
  if (!update_timer_ || view_->closed()) return;
  switch (update_timer_->schedule.step(busy_for_timer())) {
    case ScheduleStep::run:
      start_timer_run();
      break;
    case ScheduleStep::keep_alive:
      start_keep_alive();
      break;
    case ScheduleStep::nothing:
      break;
  }
  show_update_status();
  arm_schedule_timer();
}

void CatalogWindow::arm_schedule_timer() {
  UpdateTimerParts& t = *update_timer_;
  if (!t.schedule.on() || view_->closed()) {
    t.wake->stop();
    return;
  }
  // Asleep until the next step is due; a run that is due and held back looks
  // again soon, since the work that holds it ends in many places.
  const std::int64_t next = t.schedule.ms_to_next_step();
  t.wake->start(next < 0 ? kWaitingLookMs : static_cast<int>(std::min<std::int64_t>(next, kLongestSleepMs)));
}

QString CatalogWindow::update_status() const { return update_timer_->status->text(); }

void CatalogWindow::show_update_status() {
  UpdateTimerParts& t = *update_timer_;
  QString text;
  if (!t.schedule.on()) {
    text = QStringLiteral("定时对接未开启");
  } else if (t.phase != TimerPhase::idle) {
    text = QStringLiteral("定时对接进行中");
  } else if (t.schedule.waiting()) {
    text = QStringLiteral("已到时间，等待\n当前任务结束");
  } else if (t.failed_reads >= kFailedReadsToCallUser) {
    text = QStringLiteral("目录读取失败%1次\n下次%2").arg(t.failed_reads).arg(next_run_time(t.schedule));
  } else {
    text = QStringLiteral("下次定时对接\n") + next_run_time(t.schedule);
  }
  if (text == t.status->text()) return;
  t.status->setText(text);
  t.status->setToolTip(QString(text).replace(QLatin1Char('\n'), QLatin1Char(' ')));
  t.status->setFont(font());
  shrink_to_fit(t.status);
}

void CatalogWindow::start_timer_run() {
  update_timer_->phase = TimerPhase::reading;
  append_log(cp(QStringLiteral("定时对接开始：重新读取卡盟目录\r\n")));
  start_catalog_fetch(true);
}

void CatalogWindow::timer_read_failed(const QString& why) {
  UpdateTimerParts& t = *update_timer_;
  ++t.failed_reads;
  if (t.failed_reads < kFailedReadsToCallUser) {
    timer_run_failed(why, false);
    return;
  }
  timer_run_failed(
      why + QStringLiteral("；卡盟目录已连续%1次没有读到，请检查卡盟网站和网络").arg(t.failed_reads), true,
      QStringLiteral("卡盟目录连续%1次读取失败").arg(t.failed_reads));
}

void CatalogWindow::timer_catalog_read(SharedText text, const WebAnswer& answer, bool whole,
                                       bool has_directories, std::optional<LoginVerdict> login) {
  UpdateTimerParts& t = *update_timer_;
  // In each case but the last the list and its ticks stay: a catalog that
  // could not be read, or came only in part, is not a catalog that lost
  // directories.
  if (login && *login == LoginVerdict::wrong_password) {
    ask_supplier_log_in(QStringLiteral("卡盟重新登录失败：用户名或密码错误!"));
    return;
  }
  if (login && *login != LoginVerdict::logged_in) {
    ask_supplier_log_in(QStringLiteral("卡盟重新登录失败"));
    return;
  }
  if (!answer.complete || answer.status >= 400) {
    timer_read_failed(QStringLiteral("卡盟目录请求失败：") +
                      QString::fromStdString(catalog_failure_reason(answer)));
    return;
  }
  if (!whole) {
    timer_read_failed(
        QStringLiteral("卡盟目录未读完整：页面没有读到结尾（连接中途断开），目录列表和勾选未改动"));
    return;
  }
  if (!has_directories) {
    if (login) {
      ask_supplier_log_in(QStringLiteral("卡盟重新登录失败"));
    } else {
      timer_run_failed(QStringLiteral("卡盟目录中没有读到目录（卡盟登录可能已失效）"), true);
    }
    return;
  }
  t.failed_reads = 0;
  if (login) append_log(cp(QStringLiteral("卡盟登录已失效，已用原账号重新登录\r\n")));

  state_.catalog_text = std::move(text);
  CatalogTable fresh;
  CatalogReadResult read = korvani::read_catalog(state_, fresh);
  if (!read.log.empty()) append_log(read.log);
  catalog_whole_ = read.log.empty() && !read.items.empty();
  const std::vector<int> ticks = carried_ticks(list_model()->list(), read.items);
  // A new read of the page, not a second look at the same one: the table is
  // that page's rows alone, as after the window's first read.
  table_model_->replace_rows([&] { table_ = std::move(fresh); });
  list_model()->set_items(std::move(read.items));
  list_model()->set_ticked_rows(ticks, true);
  update_counts();
  append_log(cp(QStringLiteral("定时对接：卡盟目录已读取，共%1个目录，勾选%2个\r\n")
                    .arg(list_model()->count())
                    .arg(ticks.size())));

  t.phase = TimerPhase::docking;
  if (!start_docking(true)) {
    timer_run_failed(dock_directories_box_->isChecked() ? QStringLiteral("对接未能开始")
                                                        : QStringLiteral("未勾选“对接目录”，没有对接"),
                     false);
  }
}

void CatalogWindow::ask_supplier_log_in(const QString& why) {
  UpdateTimerParts& t = *update_timer_;
  append_log(cp(QStringLiteral("定时对接暂停：") + why + QStringLiteral("，请在弹出的窗口重新登录卡盟\r\n")));
  tell_user(QStringLiteral("卡盟登录失败"), why + QStringLiteral("，请在弹出的窗口重新登录卡盟"), true);
  auto logged_in = std::make_shared<bool>(false);
  QPointer<CatalogWindow> self(this);
  SupplierLoginWindow* login = SupplierLoginWindow::open(state_, [self, logged_in](ProgramState&) {
    *logged_in = true;
    if (!self || self->view_->closed()) return;
    self->append_log(cp(QStringLiteral("卡盟已重新登录，定时对接继续\r\n")));
    self->start_catalog_fetch(true);
  });
  login->preset(state_.supplier_host, state_.supplier_account);
  t.supplier_login = login;
  // Closed without a log-in: this run is over, the timer is not.
  connect(login, &QObject::destroyed, this, [this, logged_in] {
    if (!*logged_in) timer_run_failed(QStringLiteral("卡盟未重新登录"), false);
  });
}

void CatalogWindow::timer_run_failed(const QString& why, bool wants_user, const QString& title) {
  UpdateTimerParts& t = *update_timer_;
  t.phase = TimerPhase::idle;
  show_update_status();
  update_work_buttons();
  // The user may have turned the timer off while the run waited.
  append_log(
      cp(QStringLiteral("定时对接未成功：") + why +
         (t.schedule.on() ? QStringLiteral("；定时对接仍开启，下次定时对接") + next_run_time(t.schedule)
                          : QStringLiteral("；定时对接已关闭")) +
         QStringLiteral("\r\n")));
  tell_user(title.isEmpty() ? QStringLiteral("定时对接未成功") : title, why, wants_user);
}

void CatalogWindow::docking_run_over(const RunCounts& counts, const Text& why_ended) {
  show_removals(counts.update.delisted, static_cast<int>(counts.removals.directories.size()));
  if (!update_timer_ || update_timer_->phase != TimerPhase::docking) return;
  UpdateTimerParts& t = *update_timer_;
  QString summary = to_qstring(run_summary_line(counts)).trimmed();
  // Goods the shop still sells that the supplier took away fail in front of
  // the reseller's customers: the user is called, once for each, whatever
  // else the run came to (a run that never goes through would otherwise
  // never tell).
  const Removals untold = t.removal_alerts.untold(counts);
  const QString removals =
      untold.empty() ? QString() : QString::fromStdString(removals_notice(untold, counts.removals_file));
  const auto and_removals = [&](QString why) {
    return removals.isEmpty() ? why : why + QStringLiteral("；") + removals;
  };
  if (!counts.unconfirmed_pages.empty()) {
    // Nobody watched the run: a write of unknown fate calls the user as a
    // lost session does, since only the user can look in the back end.
    QStringList pages;
    for (const Text& page : counts.unconfirmed_pages) pages << to_qstring(page);
    QString why = QStringLiteral("%1批商品未确认是否已对接（%2），未再次提交，请在后台查看")
                      .arg(counts.unconfirmed_pages.size())
                      .arg(pages.join(QStringLiteral("、")));
    if (!why_ended.empty()) why = to_qstring(why_ended).trimmed() + QStringLiteral("；") + why;
    timer_run_failed(and_removals(why), true, QStringLiteral("商品未确认是否已对接"));
    return;
  }
  if (!why_ended.empty()) {
    timer_run_failed(and_removals(to_qstring(why_ended).trimmed()), !removals.isEmpty());
    return;
  }
  if (counts.failed > 0) {
    timer_run_failed(and_removals(summary), !removals.isEmpty());
    return;
  }
  t.phase = TimerPhase::idle;
  show_update_status();
  update_work_buttons();
  const QString next = next_run_time(t.schedule);
  append_log(cp(QStringLiteral("定时对接完成，下次定时对接%1\r\n").arg(next)));
  if (!removals.isEmpty()) {
    tell_user(QStringLiteral("供应商已下架"), removals, true);
    return;
  }
  tell_user(QStringLiteral("定时对接完成"), summary, false);
}

void CatalogWindow::start_keep_alive() {
  UpdateTimerParts& t = *update_timer_;
  if (state_.backend_root.empty()) return;
  t.keep_alive_stop = false;
  const bool started = t.keep_alive.start(
      [this, parts = &t, root = state_.backend_root, before = state_.backend_page_before_login] {
        RequestOptions options;
        options.should_stop = [parts] { return parts->keep_alive_stop.load(); };
        const WebAnswer main = web_request_answer(main_page_url(root), 0, {}, options);
        const SessionState session =
            main.cancelled ? SessionState::unknown
                           : judge_main_answer(percent_decode(main.body), main.complete, main.status, before);
        {
          std::lock_guard lock(parts->kept_mutex);
          parts->kept = session;
        }
        // The window waits for this thread before it goes.
        QMetaObject::invokeMethod(this, "keep_alive_done", Qt::QueuedConnection);
      });
  if (!started) append_log(cp(QStringLiteral("无法启动保持登录线程\r\n")));
}

void CatalogWindow::keep_alive_done() {
  UpdateTimerParts& t = *update_timer_;
  t.keep_alive.join();
  std::optional<SessionState> session;
  {
    std::lock_guard lock(t.kept_mutex);
    session.swap(t.kept);
  }
  if (!session || view_->closed()) return;
  // Said once when the session goes, and once when it is back.
  if (*session == SessionState::logged_out && t.last_kept != SessionState::logged_out) {
    append_log(cp(QStringLiteral("保持登录：后台登录已失效，下次定时对接时会请您重新登录\r\n")));
    tell_user(QStringLiteral("后台登录已失效"),
              QStringLiteral("下次定时对接时会请您在弹出的窗口重新登录后台"), true);
  } else if (*session == SessionState::logged_in && t.last_kept == SessionState::logged_out) {
    append_log(cp(QStringLiteral("保持登录：后台登录已恢复\r\n")));
  }
  if (*session != SessionState::unknown) t.last_kept = *session;
  arm_schedule_timer();
}

void CatalogWindow::tell_user(const QString& title, const QString& text, bool wants_user) {
  UpdateTimerParts& t = *update_timer_;
  t.last_notice = title + QStringLiteral("：") + text;
  ++t.notices;
  // Without a tray the log pane, which has the same words, is all there is.
  if (t.tray && t.tray->isVisible())
    t.tray->showMessage(title, text, wants_user ? QSystemTrayIcon::Warning : QSystemTrayIcon::Information,
                        30000);
  if (wants_user) {
    show_from_tray();
    QApplication::alert(this);
  }
}

bool CatalogWindow::hide_to_tray() {
  UpdateTimerParts& t = *update_timer_;
  if (!t.schedule.on() || !t.tray || !t.tray->isVisible()) return false;
  t.in_tray = true;
  hide();
  t.tray->showMessage(QStringLiteral("定时对接"),
                      QStringLiteral("窗口已隐藏到托盘，定时对接继续；点击托盘图标打开窗口"),
                      QSystemTrayIcon::Information, 5000);
  return true;
}

void CatalogWindow::show_from_tray() {
  UpdateTimerParts& t = *update_timer_;
  if (view_->closed()) return;
  if (t.in_tray || isMinimized()) showNormal();
  t.in_tray = false;
  if (!isVisible()) return;
  raise();
  activateWindow();
}

void CatalogWindow::hand_docking_clicked() {
  if (!start_docking() || !update_timer_on()) return;
  update_timer_->schedule.hand_run_started();
  show_update_status();
  arm_schedule_timer();
}

bool CatalogWindow::ask_before_closing() {
  if (!update_timer_on()) return true;
  show_from_tray();
  QMessageBox box(QMessageBox::Question, QStringLiteral("定时对接"),
                  QStringLiteral("定时对接已开启，关闭窗口将停止定时对接。确定关闭？"),
                  QMessageBox::Ok | QMessageBox::Cancel, this);
  box.setDefaultButton(QMessageBox::Cancel);
  return box.exec() == QMessageBox::Ok;
}

void CatalogWindow::end_update_timer() {
  if (!update_timer_) return;
  UpdateTimerParts& t = *update_timer_;
  t.wake->stop();
  t.keep_alive_stop = true;
  t.keep_alive.join();
  if (t.tray) t.tray->hide();
  // The log-in a timer run waited on goes with the window.
  if (t.supplier_login) {
    t.supplier_login->disconnect(this);
    t.supplier_login->close();
  }
}

}  // namespace korvani
