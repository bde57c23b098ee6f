#pragma once
// The version check at start-up and the window that offers the update.
#include <QPointer>
#include <QWidget>
#include <memory>

#include "state/program_state.h"
#include "text/text.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace korvani {

class VersionCheckWorker;
struct VersionVerdict;

// The version check of start-up, run beside the main window rather than
// before it: the window is on the screen whatever the version page does, and
// the verdict decides once it comes. A later version hides the main window,
// opens the prompt modal and, once that is closed, ends the program
// (program_ends); a page that names our version or an older one, names none or cannot be read
// leaves the tool usable.
//
// A verdict that comes late still decides while the main window is open,
// also while its log-in poll runs: the poll only reads the back end's main
// page, so nothing is cut off, and a tool with a later version out is not to open
// for work. Once the main window has given way to the next window (or has
// been closed), drop() is called and a late verdict is thrown away: a
// docking run may be writing to the back end by then, and ending the program
// would cut it off half-way. The next start checks again.
class StartupVersionCheck : public QObject {
  Q_OBJECT
 public:
  // Starts reading the page at once; without an update channel in this build
  // there is nothing to read and the check is finished. `parent` should
  // outlive `main_window`: a check whose request still hangs when the main
  // window goes must be waited for, and that wait belongs to the end of the
  // program, not to the window's.
  StartupVersionCheck(ProgramState& state, QWidget* main_window, QObject* parent = nullptr);
  // Ends a request still waiting (within a second) and waits for the worker.
  ~StartupVersionCheck() override;

  // The user has moved on: a verdict that comes later is thrown away, and a
  // request still waiting is ended.
  void drop();

  // The verdict has been taken in, or there is none to wait for.
  bool finished() const { return finished_; }
  // A request still waiting was ended by drop() or by the end of the check.
  bool cut_short() const;

 signals:
  // On the window thread, once the verdict has been taken in.
  void checked(bool update_offered);
  // The update branch has run (the prompt is closed): the program is to end.
  void program_ends();

 private:
  void take(VersionVerdict verdict);

  ProgramState& state_;
  QPointer<QWidget> main_window_;
  std::unique_ptr<VersionCheckWorker> worker_;
  bool finished_ = false;
  bool dropped_ = false;
};

// Opens `window` modal and returns once it has been destroyed.
void run_modal(QWidget* window);

class UpdatePromptWindow : public QWidget {
  Q_OBJECT
 public:
  // Creation fetches the version page again and fills the notes and label.
  explicit UpdatePromptWindow(ProgramState& state, QWidget* parent = nullptr);
  // The same with the page already read again.
  UpdatePromptWindow(ProgramState& state, const Text& page, QWidget* parent = nullptr);

 private:
  void fill(const Text& page);
  void update_now();

  ProgramState& state_;
  QPlainTextEdit* notes_;
  QLabel* version_label_;
  QPushButton* later_button_;
  QPushButton* now_button_;
};

}  // namespace korvani
