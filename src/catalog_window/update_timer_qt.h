#pragma once
// What the catalog window keeps for its update timer (the window's code for
// it is in catalog_window_timer_qt.cpp).
#include <QPointer>
#include <QString>
#include <atomic>
#include <mutex>
#include <optional>

#include "backend/backend_answers.h"
#include "catalog_window/removal_alerts.h"
#include "catalog_window/update_schedule.h"
#include "state/running_work.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSystemTrayIcon;
class QTimer;

namespace korvani {
class SupplierLoginWindow;
}

namespace korvani {

enum class TimerPhase { idle, reading, docking };

struct UpdateTimerParts {
  explicit UpdateTimerParts(platform::Clock& clock) : schedule(clock) {}

  UpdateSchedule schedule;
  QCheckBox* box = nullptr;
  QComboBox* hours = nullptr;
  QLabel* status = nullptr;
  QPushButton* tray_button = nullptr;
  QTimer* wake = nullptr;
  QSystemTrayIcon* tray = nullptr;
  TimerPhase phase = TimerPhase::idle;
  bool in_tray = false;  // hidden to the tray icon, not closed
  // The supplier log-in a timer run waits on, when the log-in with the
  // account held failed.
  QPointer<SupplierLoginWindow> supplier_login;
  QString last_notice;
  int notices = 0;
  // Timer runs in a row whose catalog read failed or came cut.
  int failed_reads = 0;
  // What the supplier took away that the user has been told of.
  RemovalAlerts removal_alerts;

  Worker keep_alive{WorkKind::keep_alive};
  std::atomic<bool> keep_alive_stop{false};
  std::mutex kept_mutex;
  std::optional<SessionState> kept;  // the keep-alive's answer until the window takes it
  SessionState last_kept = SessionState::logged_in;
};

}  // namespace korvani
