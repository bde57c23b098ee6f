#include "update/update_prompt_window.h"

#include <QEventLoop>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>

#include "text/qt_text_qt.h"
#include "update/fitted_text_qt.h"
#include "update/replace.h"
#include "update/update_progress_window.h"
#include "update/version_check.h"

namespace korvani {

void run_modal(QWidget* window) {
  QPointer<QWidget> alive(window);
  QEventLoop loop;
  QObject::connect(window, &QObject::destroyed, &loop, &QEventLoop::quit);
  window->setWindowModality(Qt::ApplicationModal);
  window->show();
  if (alive) loop.exec();
}

StartupVersionCheck::StartupVersionCheck(ProgramState& state, QWidget* main_window, QObject* parent)
    : QObject(parent), state_(state), main_window_(main_window) {
  // A start right after an update first clears away what the old program left.
  reap_children_left_by_restart();
  std::string url = version_page_url();
  if (url.empty()) {
    finished_ = true;
    return;
  }
  // The verdict crosses to this object's thread; should the object be gone
  // by then, Qt drops the call (the destructor joins the worker first, so
  // `this` is never used after that).
  worker_ = std::make_unique<VersionCheckWorker>(std::move(url), [this](VersionVerdict verdict) {
    QMetaObject::invokeMethod(
        this, [this, verdict = std::move(verdict)]() mutable { take(std::move(verdict)); },
        Qt::QueuedConnection);
  });
  if (!worker_->started()) finished_ = true;
}

StartupVersionCheck::~StartupVersionCheck() = default;

void StartupVersionCheck::drop() {
  dropped_ = true;
  if (worker_) worker_->stop();
}

bool StartupVersionCheck::cut_short() const { return worker_ && worker_->cut_short(); }

void StartupVersionCheck::take(VersionVerdict verdict) {
  if (dropped_ || finished_) return;
  finished_ = true;
  state_.version_page_text = verdict.page;
  emit checked(verdict.update_offered);
  if (!verdict.update_offered) return;

  if (main_window_) main_window_->hide();
  run_modal(new UpdatePromptWindow(state_, verdict.prompt_page));
  // A log-in poll still running in the main window ends with it.
  if (main_window_) main_window_->close();
  emit program_ends();
}

UpdatePromptWindow::UpdatePromptWindow(ProgramState& state, QWidget* parent)
    // The page is read again: the prompt shows what it says now.
    : UpdatePromptWindow(state, fetch_version_page(version_page_url()), parent) {}

UpdatePromptWindow::UpdatePromptWindow(ProgramState& state, const Text& page, QWidget* parent)
    : QWidget(parent), state_(state) {
  setObjectName(QStringLiteral("update_prompt_window"));
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QStringLiteral("更新提示"));
  setFixedSize(380, 250);
  move(50, 50);

  notes_ = new QPlainTextEdit(this);
  notes_->setObjectName(QStringLiteral("超级编辑框1"));
  notes_->setGeometry(8, 8, 350, 176);
  notes_->setReadOnly(true);

  version_label_ = new QLabel(this);
  version_label_->setObjectName(QStringLiteral("标签1"));
  version_label_->setGeometry(8, 192, 92, 24);

  later_button_ = new QPushButton(QStringLiteral("稍后更新"), this);
  later_button_->setObjectName(QStringLiteral("按钮2"));
  later_button_->setGeometry(181, 192, 80, 24);
  connect(later_button_, &QPushButton::clicked, this, &QWidget::close);

  now_button_ = new QPushButton(QStringLiteral("立即更新"), this);
  now_button_->setObjectName(QStringLiteral("按钮1"));
  now_button_->setGeometry(278, 192, 80, 24);
  connect(now_button_, &QPushButton::clicked, this, &UpdatePromptWindow::update_now);

  fill(page);
}

void UpdatePromptWindow::fill(const Text& page) {
  state_.version_page_text = page;
  const UpdatePrompt prompt = read_update_prompt(state_.version_page_text);
  state_.version_page_text = prompt.release_notes;
  notes_->setPlainText(to_qstring(prompt.release_notes));
  state_.update_page_text = prompt.release_notes;
  state_.version_page_text = prompt.version;
  set_fitted_text(version_label_, to_qstring(version_label_text(prompt.version)));
}

void UpdatePromptWindow::update_now() {
  state_.update_page_text = download_address(state_.update_page_text);
  state_.update_download_url = state_.update_page_text;
  QPointer<UpdateProgressWindow> progress = new UpdateProgressWindow(state_);
  run_modal(progress);
  // Still there: the program is quitting, which ended the modal wait before
  // the window went. Its worker is stopped and waited for now, not left
  // downloading or counting down while the program winds up.
  if (progress) delete progress.data();
  // The progress window ends the program whatever became of the update.
  close();
}

}  // namespace korvani
