#include "catalog_window/catalog_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFont>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTextCursor>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <algorithm>
#include <set>

#include "catalog/catalog_item.h"
#include "catalog_window/catalog_list_model_qt.h"
#include "catalog_window/catalog_view_qt.h"
#include "catalog_window/fit_qt.h"
#include "catalog_window/update_catalog.h"
#include "catalog_window/update_timer_qt.h"
#include "docking/backend_relogin_window.h"
#include "docking/docking.h"
#include "docking/docking_plan.h"
#include "platform/ui_bridge_qt.h"
#include "supplier/supplier_login.h"
#include "text/qt_text_qt.h"
#include "web/web_request.h"

namespace korvani {

namespace {

DockingRun::Body& clone_run() {
  static DockingRun::Body run;
  return run;
}

DockingRun::Body& goods_run() {
  static DockingRun::Body run;
  return run;
}

QLabel* transparent_label(QWidget* parent, const QString& name, const QString& text, const QRect& geometry) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(name);
  label->setAutoFillBackground(false);
  label->setAttribute(Qt::WA_TranslucentBackground);
  label->setStyleSheet(QStringLiteral("background: transparent;"));
  label->setGeometry(geometry);
  return label;
}

// Every column of a table `width` wide. A header keeps its sections at least
// as wide as the widest glyph of its font, which a Chinese system font (or
// one standing in for it) puts past 50.
void set_column_widths(QTreeView* table, int width) {
  table->header()->setMinimumSectionSize(std::min(width, table->header()->minimumSectionSize()));
  for (int column = 0; column < table->model()->columnCount(); ++column) table->setColumnWidth(column, width);
}

QCheckBox* check_box(QWidget* parent, const QString& name, const QRect& geometry) {
  auto* box = new QCheckBox(QStringLiteral("选择框"), parent);
  box->setObjectName(name);
  box->setGeometry(geometry);
  return box;
}

QGroupBox* group_box(QWidget* parent, const QString& name, const QString& title, const QRect& geometry) {
  auto* box = new QGroupBox(title, parent);
  box->setObjectName(name);
  box->setGeometry(geometry);
  return box;
}

// The worker gets texts of its own, so that it never reads the program-wide
// ones after the program has let them go; the texts a run writes for the next
// run are handed back while the window still exists. The catalog text is no
// business of a run.
std::shared_ptr<ProgramState> worker_state(const ProgramState& state) {
  auto copy = std::make_shared<ProgramState>();
  copy->backend_url = state.backend_url;
  copy->backend_root = state.backend_root;
  copy->backend_page = state.backend_page;
  copy->backend_page_before_login = state.backend_page_before_login;
  copy->supplier_host = state.supplier_host;
  copy->supplier_id = state.supplier_id;
  copy->sign_str = state.sign_str;
  copy->good_ids = state.good_ids;
  copy->good_dirs = state.good_dirs;
  copy->version_page_text = state.version_page_text;
  copy->update_page_text = state.update_page_text;
  copy->update_download_url = state.update_download_url;
  copy->files_dir = state.files_dir;
  copy->journal_dir = state.journal_dir;
  copy->other_journal_dir = state.other_journal_dir;
  return copy;
}

// The supplier line is as wide as the layout makes it (352 px), and a
// platform ID of 32 characters after a host with a port does not fit it in
// the window's font: the text is drawn smaller rather than cut off, and what
// still cannot fit at the smallest readable size is elided in the middle,
// with the whole line in the tool tip.
void set_fitted_text(QLabel* label, const QString& text) {
  constexpr int smallest_pixels = 8;
  QFont font = label->parentWidget() ? label->parentWidget()->font() : label->font();
  int pixels = QFontInfo(font).pixelSize();
  font.setPixelSize(pixels);
  while (pixels > smallest_pixels && QFontMetrics(font).horizontalAdvance(text) > label->width()) {
    font.setPixelSize(--pixels);
  }
  label->setFont(font);
  label->setText(QFontMetrics(font).elidedText(text, Qt::ElideMiddle, label->width()));
  label->setToolTip(text);
}

const QString kPreviewTip =
    QStringLiteral("读取后台目录页一次，在列表中标出每个已勾选目录对接时会怎样；不写入任何内容");

QString mark_word(const PlannedItem& item) {
  switch (item.step) {
    case PlannedStep::create:
      return QStringLiteral("新建");
    case PlannedStep::skip:
      // With goods asked, a run reads the goods pages of a directory made
      // earlier and docks what it has not got.
      if (item.goods_unread) return QStringLiteral("已在后台，商品页未读到");
      if (item.new_goods >= 0) return QStringLiteral("已在后台，新商品%1个").arg(item.new_goods);
      return QStringLiteral("已在后台（跳过）");
    case PlannedStep::held_back:
      return QStringLiteral("未建（上级目录未克隆）");
  }
  return {};
}

}  // namespace

CatalogWindow* CatalogWindow::open(ProgramState& state) {
  auto* window = new CatalogWindow(state);
  window->show();
  window->run_creation_steps();
  return window;
}

CatalogWindow::CatalogWindow(ProgramState& state, QWidget* parent)
    : QWidget(parent), state_(state), view_(std::make_shared<CatalogViewQt>(this)) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QString());
  setFixedSize(738, 531);
  move(50, 50);

  auto* frame = group_box(this, QStringLiteral("分组框1"), QString(), QRect(0, 0, 733, 504));

  auto* catalog_group =
      group_box(frame, QStringLiteral("分组框3"), QStringLiteral("卡盟目录"), QRect(16, 16, 600, 256));
  list_box_ = new CatalogListBox(catalog_group);
  list_box_->setGeometry(8, 18, 584, 224);

  read_button_ = new QPushButton(QStringLiteral("读取卡盟目录"), frame);
  read_button_->setObjectName(QStringLiteral("按钮1"));
  read_button_->setGeometry(624, 24, 96, 32);
  connect(read_button_, &QPushButton::clicked, this, [this] { read_catalog(); });

  // The docking run's controls take the free column under the read button.
  progress_bar_ = new QProgressBar(frame);
  progress_bar_->setObjectName(QStringLiteral("进度条_对接"));
  progress_bar_->setGeometry(624, 72, 96, 24);
  progress_bar_->setTextVisible(true);
  progress_bar_->setAlignment(Qt::AlignCenter);
  set_progress(0, 0);

  stop_button_ = new QPushButton(QStringLiteral("停止"), frame);
  stop_button_->setObjectName(QStringLiteral("按钮_停止"));
  stop_button_->setGeometry(624, 104, 96, 32);
  stop_button_->setEnabled(false);
  connect(stop_button_, &QPushButton::clicked, this, [this] { stop_docking(); });

  skip_box_ = new QCheckBox(QStringLiteral("跳过已对接目录"), frame);
  skip_box_->setObjectName(QStringLiteral("选择框_跳过已对接"));
  skip_box_->setGeometry(620, 148, 108, 24);
  skip_box_->setChecked(true);
  skip_box_->setToolTip(QStringLiteral("已对接过且后台仍有的目录不再重复克隆"));
  // Seven characters and the check may not fit a large system font.
  shrink_to_fit(skip_box_);

  // Finding, counting and the preview take the rest of the column: the
  // search and the counts beside the list, the preview beside the log pane
  // it writes its summary to.
  filter_field_ = new QLineEdit(frame);
  filter_field_->setObjectName(QStringLiteral("编辑框_查找"));
  filter_field_->setGeometry(624, 180, 96, 24);
  filter_field_->setPlaceholderText(QStringLiteral("查找名称或ID"));
  filter_field_->setClearButtonEnabled(true);
  filter_field_->setToolTip(
      QStringLiteral("只显示名称或ID含有此文字的目录（英文字母不分大小写），清空后显示全部。\n"
                     "隐藏的目录保持勾选；查找时“全选”只勾选或取消显示出来的目录。"));
  connect(filter_field_, &QLineEdit::textChanged, this, [this](const QString& text) { set_filter(text); });

  counts_label_ = new QLabel(frame);
  counts_label_->setObjectName(QStringLiteral("标签_已选"));
  counts_label_->setGeometry(620, 208, 108, 68);
  counts_label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  preview_button_ = new QPushButton(QStringLiteral("预览"), frame);
  preview_button_->setObjectName(QStringLiteral("按钮_预览"));
  preview_button_->setGeometry(624, 288, 96, 32);
  preview_button_->setToolTip(kPreviewTip);
  connect(preview_button_, &QPushButton::clicked, this, [this] { start_preview(); });

  // Idle until the creation steps set its period.
  timer_ = new QTimer(frame);
  timer_->setObjectName(QStringLiteral("时钟1"));
  connect(timer_, &QTimer::timeout, this, [this] {
    apply_parent_rule();
    update_counts();
  });

  auto* log_group =
      group_box(frame, QStringLiteral("分组框2"), QStringLiteral("对接返回"), QRect(16, 280, 600, 152));
  log_ = new QPlainTextEdit(log_group);
  log_->setObjectName(QStringLiteral("编辑框1"));
  log_->setGeometry(8, 21, 584, 120);

  supplier_label_ = transparent_label(frame, QStringLiteral("透明标签4"), QString(), QRect(16, 472, 352, 24));

  select_all_box_ = check_box(frame, QStringLiteral("选择框4"), QRect(397, 477, 16, 16));
  connect(select_all_box_, &QCheckBox::clicked, this, [this](bool ticked) { select_all(ticked); });

  dock_goods_box_ = check_box(frame, QStringLiteral("对接商品框"), QRect(452, 477, 16, 16));
  transparent_label(frame, QStringLiteral("透明标签2"), QStringLiteral("对接商品"), QRect(478, 459, 61, 48));
  dock_directories_box_ = check_box(frame, QStringLiteral("对接目录框"), QRect(542, 473, 16, 24));
  transparent_label(frame, QStringLiteral("透明标签1"), QStringLiteral("对接目录"), QRect(566, 454, 61, 60));

  dock_button_ = new QPushButton(QStringLiteral("批量对接"), frame);
  dock_button_->setObjectName(QStringLiteral("批量对接"));
  dock_button_->setGeometry(632, 452, 89, 32);
  connect(dock_button_, &QPushButton::clicked, this, [this] { hand_docking_clicked(); });

  // The work tables lie below the frame or the window and are never seen.
  work_table_view_ = new QTreeView(frame);
  work_table_view_->setObjectName(QStringLiteral("超级列表框1"));
  work_table_view_->setRootIsDecorated(false);
  work_table_view_->setUniformRowHeights(true);
  table_model_ = new CatalogTableModel(table_, work_table_view_);
  work_table_view_->setModel(table_model_);
  set_column_widths(work_table_view_, 50);
  work_table_view_->setGeometry(32, 504, 368, 48);
  work_table_view_->hide();

  // A label of the window itself, over the frame, beside `选择框4`.
  transparent_label(this, QStringLiteral("透明标签3"), QStringLiteral("全选"), QRect(418, 460, 30, 48));

  goods_table_view_ = new QTreeWidget(this);
  goods_table_view_->setObjectName(QStringLiteral("超级列表框2"));
  goods_table_view_->setRootIsDecorated(false);
  goods_table_view_->setHeaderLabels(
      {QStringLiteral("序号"), QStringLiteral("ID"), QStringLiteral("批量对接秘钥")});
  set_column_widths(goods_table_view_, 50);
  goods_table_view_->setGeometry(400, 512, 280, 80);
  // Its top edge would show as a strip along the window's bottom.
  goods_table_view_->hide();

  goods_field_ = new QLineEdit(this);
  goods_field_->setObjectName(QStringLiteral("编辑框2"));
  goods_field_->setGeometry(208, 560, 160, 32);
  goods_field_->hide();

  build_update_timer(frame);

  update_counts();

  run_box_owner_ = new QObject(this);

  // The process must not end under the catalog request's worker.
  connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { end_catalog_fetch(); });
}

CatalogWindow::~CatalogWindow() { end_work(); }

void CatalogWindow::closeEvent(QCloseEvent* event) {
  if (!ask_before_closing()) {
    event->ignore();
    return;
  }
  end_work();
  event->accept();
}

void CatalogWindow::end_work() {
  // Every request of the window's workers ends within a tenth of a second
  // from here on, a re-login a run waits on included, and every call they
  // make to the window does nothing.
  view_->window_gone();
  end_update_timer();
  fetch_stop_ = true;
  close_relogin_window(false);
  delete run_box_owner_;
  run_box_owner_ = nullptr;
  // A worker may be in the middle of a call carried out on this thread, so
  // window events go on while the window waits.
  const auto going = [this] {
    if (run_ && run_->running()) return true;
    for (const auto& worker : ending_previews_)
      if (worker->running()) return true;
    return (preview_worker_ && preview_worker_->running()) || fetch_worker_.running();
  };
  // Their requests end at once; what they do after that is short, and one
  // that hangs anyway (a disk that does not answer) must not hold the window.
  if (going()) platform::wait_processing_events(kLastStepsWaitMs, going);
  // The catalog request's worker posts its answer without waiting for this
  // thread: it can always be joined.
  fetch_worker_.join();
  // A run still going after that is left to the program's end, which waits
  // for it once more.
  run_.reset();
  ending_previews_.clear();
  preview_worker_.reset();
}

void CatalogWindow::run_creation_steps() {
  // The address typed in the main window becomes the back end's base; one
  // typed without "index.html" leaves no base.
  state_.backend_root = text_left_of(state_.backend_root, "index.html");

  set_fitted_text(supplier_label_, to_qstring("http://" + state_.supplier_host +
                                              utf8_to_ansi("卡盟对接ID：") + state_.supplier_id));

  start_catalog_fetch();

  set_timer_interval(selection_interval_ms);
}

void CatalogWindow::start_catalog_fetch(bool for_timer, bool then_read) {
  // The old text goes first, so that it is never held beside the new one.
  state_.catalog_text.clear();
  fetch_stop_ = false;
  fetch_going_ = true;
  update_work_buttons();
  // A catalog of hundreds of MB may take minutes; the window stays usable.
  Text account = for_timer ? state_.supplier_account : Text();
  Text password = for_timer ? state_.supplier_password : Text();
  const bool started = fetch_worker_.start([this, host = state_.supplier_host, for_timer, then_read,
                                            account = std::move(account), password = std::move(password)] {
    ProgramState fetched;
    fetched.supplier_host = host;
    FetchedCatalog result;
    result.for_timer = for_timer;
    result.then_read = then_read;
    const auto stop = [this] { return fetch_stop_.load(); };
    if (for_timer) {
      UpdateCatalogRead read = read_catalog_for_update(fetched, account, password, stop);
      result.answer = std::move(read.answer);
      result.whole = read.whole;
      result.has_directories = read.has_directories;
      result.login = read.login;
    } else {
      result.answer = fetch_catalog_text(fetched, stop);
      // Here, not on the window's thread: a catalog may be hundreds of MB.
      result.whole = catalog_page_whole(fetched.catalog_text.str());
    }
    result.text = std::move(fetched.catalog_text);
    {
      std::lock_guard lock(fetched_mutex_);
      fetched_ = std::move(result);
    }
    // The window waits for this thread before it goes, so it is still
    // there; the call is dropped with it when it goes first.
    QMetaObject::invokeMethod(this, "catalog_fetched", Qt::QueuedConnection);
  });
  if (!started) {
    {
      std::lock_guard lock(fetched_mutex_);
      fetched_ = FetchedCatalog{};
      fetched_->for_timer = for_timer;
      fetched_->answer.error = "no thread for the request";
    }
    catalog_fetched();
  }
}

void CatalogWindow::catalog_fetched() {
  fetch_worker_.join();
  FetchedCatalog result;
  {
    std::lock_guard lock(fetched_mutex_);
    if (!fetched_) return;
    result = std::move(*fetched_);
    fetched_.reset();
  }
  const WebAnswer& answer = result.answer;
  fetch_going_ = false;
  if (answer.cancelled) return;  // the window is closing
  if (result.for_timer) {
    timer_catalog_read(std::move(result.text), answer, result.whole, result.has_directories, result.login);
    update_work_buttons();
    return;
  }
  update_work_buttons();
  // An empty list after "读取卡盟目录" would otherwise be all the user learns.
  const bool failed = !answer.complete || answer.status >= 400;
  if (failed) {
    append_log(utf8_to_ansi("卡盟目录请求失败：") + utf8_to_ansi(catalog_failure_reason(answer)) + "\r\n");
  } else if (!result.whole) {
    append_log(utf8_to_ansi(
        "卡盟目录未读完整：页面没有读到结尾（连接中途断开），目录列表未改动，请再点“读取卡盟目录”\r\n"));
  }
  // Part of a page would pass for a shorter catalog: none of it is kept,
  // and the next press asks again.
  page_missing_ = failed || !result.whole;
  if (page_missing_) return;
  state_.catalog_text = std::move(result.text);
  if (result.then_read) read_catalog();
}

void CatalogWindow::end_catalog_fetch() {
  fetch_stop_ = true;
  fetch_worker_.join();
}

void CatalogWindow::read_catalog() {
  // A timer run's read replaces the list as it stands, under its own run.
  if (fetch_going_ || timer_run_going()) return;
  if (page_missing_) {
    append_log(utf8_to_ansi("重新请求卡盟目录\r\n"));
    start_catalog_fetch(false, true);
    return;
  }
  list_model()->clear();
  CatalogReadResult result = korvani::read_catalog(state_, table_);
  table_model_->rows_appended();
  if (!result.log.empty()) append_log(result.log);
  // A page with no directories (a log-in page after the supplier's session
  // ended) or a row the read could not take is no whole catalog.
  catalog_whole_ = result.log.empty() && !result.items.empty();
  list_model()->set_items(std::move(result.items));
  update_counts();
}

void CatalogWindow::apply_parent_rule() { list_model()->follow_parent(list_box_->current_row()); }

void CatalogWindow::select_all(bool ticked) {
  if (list_box_->filter_model()->filtered()) {
    list_model()->set_ticked_rows(list_box_->filter_model()->shown_rows(), ticked);
  } else {
    list_model()->set_all(ticked);
  }
  update_counts();
}

void CatalogWindow::set_filter(const QString& text) {
  if (filter_field_->text() != text) filter_field_->setText(text);  // comes back here through textChanged
  list_box_->set_filter(text);
}

void CatalogWindow::update_counts() {
  if (!counts_label_) return;  // the progress bar is set before the label exists
  const TickCounts& c = list_model()->counts();
  QString text = QStringLiteral("已选主目录\n%1/%2\n已选子目录\n%3/%4")
                     .arg(c.main_ticked)
                     .arg(c.main_total)
                     .arg(c.sub_ticked)
                     .arg(c.sub_total);
  QString tip = QStringLiteral("已选主目录%1/%2，子目录%3/%4")
                    .arg(c.main_ticked)
                    .arg(c.main_total)
                    .arg(c.sub_ticked)
                    .arg(c.sub_total);
  if (removals_ && (removals_->first > 0 || removals_->second > 0)) {
    // One line more, in few words: the tool tip says it whole.
    QStringList parts;
    if (removals_->first > 0) parts << QStringLiteral("下架%1").arg(removals_->first);
    if (removals_->second > 0) parts << QStringLiteral("删目录%1").arg(removals_->second);
    text += QStringLiteral("\n") + parts.join(QLatin1Char(' '));
    tip += QStringLiteral("；上次预览或对接时供应商已下架%1个商品、删除%2个目录，见下架清单")
               .arg(removals_->first)
               .arg(removals_->second);
  }
  // Ten times a second: only a change is drawn.
  if (text == counts_label_->text()) return;
  counts_label_->setText(text);
  counts_label_->setToolTip(tip);
  // Large counts in a large system font.
  counts_label_->setFont(font());
  shrink_to_fit(counts_label_);
}

std::optional<std::set<Text>> CatalogWindow::whole_catalog_ids() const {
  if (!catalog_whole_) return std::nullopt;
  std::set<Text> ids;
  const CatalogListModel& list = *list_model();
  for (int row = 0; row < list.count(); ++row) ids.insert(parse_catalog_item(list.text(row)).id);
  return ids;
}

void CatalogWindow::show_removals(int withdrawn, int dropped) {
  removals_.emplace(withdrawn, dropped);
  update_counts();
}

void CatalogWindow::start_preview() {
  // Beside a timer run it would judge a list the run is about to replace,
  // and read the back end while the run writes to it.
  if (preview_going_ || docking_going() || timer_run_going()) return;
  const CatalogListModel* model = list_model();
  std::vector<std::pair<int, Text>> ticked;
  for (int i = 0; i < model->count(); ++i)
    if (model->ticked(i)) ticked.emplace_back(i, model->text(i));
  const std::uint64_t generation = model->generation();
  const int runs = runs_started_;
  const bool skip = skip_box_->isChecked();
  const bool goods = dock_goods_box_->isChecked();
  std::optional<std::set<Text>> whole = whole_catalog_ids();
  auto view = view_;
  auto state = worker_state(state_);

  // The last preview has given its answer; its worker may still be
  // returning from that call, and is let finish beside the new one.
  std::erase_if(ending_previews_, [](const auto& worker) { return !worker->running(); });
  if (preview_worker_) ending_previews_.push_back(std::move(preview_worker_));
  preview_worker_ = std::make_unique<Worker>(WorkKind::preview);
  preview_going_ = true;
  update_work_buttons();
  // With goods asked it reads the goods pages of every directory made
  // earlier: it shows how far it got, and "停止" ends it.
  view->clear_stop();
  stop_button_->setEnabled(true);
  // Its pages are requests, which must not hold up the window.
  const bool started = preview_worker_->start(
      [view, state, skip, goods, generation, runs, ticked = std::move(ticked), whole = std::move(whole)] {
        // Ended by "停止", the window's going, or the program's quitting, which closes it.
        const DockingPreview preview = preview_docking(
            ticked, *state, skip, [view] { return view->closed() || view->stop_requested(); }, goods,
            [view](int done, int total) { view->set_progress(done, total); }, whole);
        view->on_window([&](CatalogWindow& window) { window.preview_done(preview, generation, runs); });
      });
  if (!started) {
    preview_going_ = false;
    update_work_buttons();
    if (!docking_going()) stop_button_->setEnabled(false);
    append_log(utf8_to_ansi("无法启动预览线程\r\n"));
  }
}

void CatalogWindow::preview_done(const DockingPreview& preview, std::uint64_t generation, int runs) {
  preview_going_ = false;
  update_work_buttons();
  if (!docking_going()) stop_button_->setEnabled(false);
  if (!preview.page_read) append_log(utf8_to_ansi("预览：后台目录页读取失败，只按对接记录判断\r\n"));
  append_log(preview.summary_line);
  if (!preview.stopped) show_removals(preview.withdrawn, preview.dropped);
  // Stopped, it decided only part of the list: marks of an earlier preview
  // may no longer hold either.
  if (preview.stopped) {
    list_model()->set_marks({});
    return;
  }
  if (list_model()->generation() != generation || runs_started_ != runs) {
    append_log(utf8_to_ansi("预览期间勾选、目录或后台已有变化，列表中不再标出\r\n"));
    return;
  }
  std::unordered_map<int, QString> marks;
  for (const PlannedItem& item : preview.items) marks[item.index] = mark_word(item);
  list_model()->set_marks(std::move(marks));
}

void CatalogWindow::update_work_buttons() {
  const bool timer = timer_run_going();
  preview_button_->setEnabled(!preview_going_ && !docking_going() && !timer);
  read_button_->setEnabled(!fetch_going_ && !timer);
  // A hand run holds the button itself until its thread has ended.
  if (timer || !docking_going()) dock_button_->setEnabled(!timer);
  // What holds them, where the user looks.
  const QString held = timer ? QStringLiteral("定时对接进行中，结束后可用") : QString();
  read_button_->setToolTip(held);
  dock_button_->setToolTip(held);
  preview_button_->setToolTip(timer ? held : kPreviewTip);
}

bool CatalogWindow::start_docking(bool quiet) {
  if (!dock_directories_box_->isChecked()) return false;
  // A timer run between its catalog read and its own run: a run started now
  // would walk a list that the read is about to replace.
  if (update_timer_ && update_timer_->phase == TimerPhase::reading) return false;
  // One run at a time: a click, or anything else that starts runs, before
  // the last run's thread has ended would make every directory again.
  if (docking_going()) return false;
  const bool goods = dock_goods_box_->isChecked();
  DockingRun::Body body = goods ? goods_run() : clone_run();
  if (!body) body = goods ? DockingRun::Body(clone_and_dock_goods) : DockingRun::Body(clone_directories);

  auto view = view_;
  view->set_quiet(quiet);
  run_ = std::make_unique<DockingRun>(view, worker_state(state_), std::move(body));
  // A stop pressed during an earlier run is no business of this one.
  view->clear_stop();
  ++runs_started_;
  // What a preview said no longer holds once the run writes.
  list_model()->set_marks({});
  stop_button_->setEnabled(true);
  update_work_buttons();
  const bool started = run_->start([view](const ProgramState& state) {
    // The docking runs hand their texts back themselves before they give
    // the button back; this keeps whatever a run wrote after that.
    view->keep_docking_texts(state);
    // Posted, not waited for: the window joins this thread when the call
    // arrives, so by then the thread must be waiting on nothing.
    platform::post_to_ui_thread(QCoreApplication::instance(), [view] {
      view->on_window([](CatalogWindow& window) { window.run_ended(); });
    });
  });
  if (!started) {
    run_.reset();
    run_ended();
    append_log(utf8_to_ansi("无法启动对接线程\r\n"));
    return false;
  }
  return true;
}

void CatalogWindow::run_ended() {
  if (run_) {
    // Its last step was to post this call: the thread is ending, if it has
    // not ended yet.
    run_->join();
    run_.reset();
  }
  stop_button_->setEnabled(false);
  update_work_buttons();
  update_counts();
}

void CatalogWindow::set_progress(int done, int total) {
  // A range of 0..0 would make the bar a busy indicator.
  progress_bar_->setRange(0, total > 0 ? total : 1);
  progress_bar_->setValue(std::clamp(done, 0, total > 0 ? total : 1));
  progress_bar_->setFormat(QStringLiteral("%1/%2").arg(done).arg(total));
  // A run stops 时钟1; its progress keeps the counts current meanwhile.
  update_counts();
}

void CatalogWindow::stop_docking() {
  view_->request_stop();
  // Taken: the run ends after its request in flight.
  stop_button_->setEnabled(false);
  close_relogin_window(false);
}

bool CatalogWindow::skip_docked_directories() const { return skip_box_->isChecked(); }

void CatalogWindow::docking_box_shown() { stop_button_->setEnabled(false); }

BackendReloginWindow* CatalogWindow::open_relogin_window() {
  // Nobody may be at the window when a timer run loses the session.
  if (timer_run_going())
    tell_user(QStringLiteral("后台登录已失效"),
              QStringLiteral("定时对接已暂停，请在弹出的窗口重新登录后台，登录后继续"), true);
  relogin_ = BackendReloginWindow::open(
      BackendReloginWindow::entry_url(state_.backend_root, state_.backend_url), this);
  return relogin_;
}

void CatalogWindow::close_relogin_window(bool logged_in) {
  BackendReloginWindow* relogin = relogin_ ? relogin_.data() : BackendReloginWindow::current();
  if (!relogin || relogin->parentWidget() != this) return;
  if (logged_in) {
    relogin->logged_in();
  } else {
    relogin->close();
  }
}

void CatalogWindow::append_log(const Text& line) {
  QTextCursor cursor = log_->textCursor();
  cursor.movePosition(QTextCursor::End);
  log_->setTextCursor(cursor);
  log_->ensureCursorVisible();
  QString text = to_qstring(line);
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  cursor.insertText(text);
  log_->setTextCursor(cursor);
  log_->ensureCursorVisible();
}

void CatalogWindow::set_docking_button_enabled(bool enabled) {
  // A run gives the button back before its thread has ended; the button
  // comes back when it has (run_ended).
  if (enabled && docking_going()) return;
  dock_button_->setEnabled(enabled);
}

void CatalogWindow::keep_docking_texts(const ProgramState& run_state) {
  state_.sign_str = run_state.sign_str;
  state_.good_ids = run_state.good_ids;
  state_.good_dirs = run_state.good_dirs;
}

void CatalogWindow::set_timer_interval(int ms) {
  if (ms <= 0) {
    timer_->stop();
  } else {
    timer_->start(ms);
  }
}

int CatalogWindow::timer_interval() const { return timer_->isActive() ? timer_->interval() : 0; }

CatalogListModel* CatalogWindow::list_model() const { return list_box_->catalog_model(); }

void CatalogWindow::set_docking_runs(DockingRun::Body clone, DockingRun::Body goods) {
  clone_run() = std::move(clone);
  goods_run() = std::move(goods);
}

int CatalogWindow::running_docking_runs() { return running_work(WorkKind::docking_run); }

int CatalogWindow::running_previews() { return running_work(WorkKind::preview); }

int CatalogWindow::running_catalog_fetches() { return running_work(WorkKind::catalog_read); }

}  // namespace korvani
