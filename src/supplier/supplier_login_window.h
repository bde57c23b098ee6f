#pragma once
// The second window: choose the supplier platform the back end is connected
// to, log into its front end, and hand over to the window that follows (the
// catalog window; the program wires it, so this folder needs nothing above it).
#include <QWidget>
#include <functional>
#include <vector>

#include "state/program_state.h"
#include "supplier/supplier_login.h"

class QComboBox;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace korvani {

class SupplierLoginWindow : public QWidget {
  Q_OBJECT

 public:
  // Opens the window that follows a successful log-in.
  using NextWindow = std::function<void(ProgramState&)>;

  // Creates and shows the window, then fetches the platform list and fills
  // the host list and the platform table.
  static SupplierLoginWindow* open(ProgramState& state, NextWindow next);

  SupplierLoginWindow(ProgramState& state, NextWindow next, QWidget* parent = nullptr);

  // Chooses `host` when it is offered and fills in the account, as the user
  // typed them last; the password is left for the user to type.
  void preset(const Text& host, const Text& account);

  // The platform table as creation filled it (also shown, out of sight, in
  // `超级列表框1`).
  const std::vector<PlatformRow>& platform_table() const { return platform_table_; }

 private:
  void run_creation_steps();
  void log_in();

  ProgramState& state_;
  NextWindow next_;
  std::vector<PlatformRow> platform_table_;

  QComboBox* host_box_ = nullptr;
  QLineEdit* account_edit_ = nullptr;
  QLineEdit* password_edit_ = nullptr;
  QPushButton* login_button_ = nullptr;
  QTreeWidget* platform_view_ = nullptr;
};

}  // namespace korvani
