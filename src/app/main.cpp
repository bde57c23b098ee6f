#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/main_window.h"
#include "app/translations_qt.h"
#include "app/ui_font_qt.h"
#include "app/window_report_qt.h"
#include "platform/environment.h"
#include "platform/program.h"
#include "state/files_dir.h"
#include "state/program_state.h"
#include "state/running_work.h"
#include "update/update_prompt_window.h"

namespace {

// Runs the exit clean-up however main is left.
struct ExitCleanUp {
  korvani::ProgramState& state;
  ~ExitCleanUp() { state.release(); }
};

std::string utf8_of(const QString& text) { return text.toUtf8().toStdString(); }

}  // namespace

int main(int argc, char** argv) {
  // Before anything of the program's folder is in use (the browser's loader).
  korvani::platform::mark_program_running();
  QApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("korvani-dock"));
  QCoreApplication::setApplicationVersion(QStringLiteral(KORVANI_OWN_VERSION));
  // The desktop entry the package installs; a Wayland desktop finds the
  // program's name and icon in the menu through it.
  QGuiApplication::setDesktopFileName(QStringLiteral("korvani-dock"));
  korvani::install_ui_font();
  // Before the first window, so that its boxes already say "确定".
  korvani::install_qt_translations(app);

  korvani::ProgramState state;
  state.shared_regex = std::make_unique<korvani::RegexObject>();
  ExitCleanUp clean_up{state};

  const korvani::FilesDirs dirs = korvani::resolve_files_dirs(utf8_of(QCoreApplication::applicationDirPath()),
                                                              korvani::platform::user_data_dir());
  state.files_dir = dirs.files;
  state.journal_dir = dirs.journal;
  state.other_journal_dir = dirs.other_journal;

  auto* main_window = new korvani::MainWindow(state);
  if (auto* check = main_window->version_check()) {
    // Another version was announced and the prompt has been closed.
    QObject::connect(check, &korvani::StartupVersionCheck::program_ends, &app,
                     [] { QCoreApplication::exit(0); });
  }
  korvani::watch_window_for_checks(main_window, QStringLiteral("main_window"));
  main_window->show();
  const int code = app.exec();

  // Work whose window has gone stops at its next step; its request in
  // flight was ended with the window, and a docking run notes in its journal
  // what became of the save it sent and keeps its log. Ending the process
  // under it would lose both, and the next run would make the directory
  // again. Work still under way after that must not have the process-wide
  // HTTP client torn down beneath it by the static destructors, so the
  // program then ends without them.
  if (!korvani::wait_for_running_work(korvani::kLastStepsWaitMs)) {
    state.release();
    korvani::platform::end_program_now(code);
  }
  return code;
}
