// What the catalog window's update timer costs while it waits, against the
// demo shop on loopback. Printed, never asserted.
//   1. The keep-alive over an hour of a clock the bench moves a minute at a
//      time: requests to the back end and the bytes each way.
//   2. The window's own CPU time over an hour of that clock, looked at every
//      second as the window's timer would at most.
//   3. A real wait with the timer on and the system's clock
//      (KORVANI_IDLE_SECONDS, 600 by default; 0 leaves it out): CPU time and
//      the keep-alive requests it made.
// Run: QT_QPA_PLATFORM=offscreen QTWEBENGINE_DISABLE_SANDBOX=1 ./build/bench/update_timer_window_bench
#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "catalog_window/catalog_window.h"
#include "demo_shop.h"
#include "platform/clock.h"
#include "state/program_state.h"
#include "state/running_work.h"
#include "web/web_request.h"

using namespace korvani;

namespace {

// Lets the window's events go until `done`, at most `ms`.
template <typename F>
bool wait_for(F done, int ms) {
  QElapsedTimer waited;
  waited.start();
  while (!done()) {
    if (waited.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(1);
  }
  return true;
}

double cpu_ms() { return 1000.0 * static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

struct Shop {
  demo_shop::DemoShop shop;
  std::filesystem::path dir;
  Shop() {
    std::mt19937_64 random{std::random_device{}()};
    dir = std::filesystem::temp_directory_path() / ("korvani-timer-bench-" + std::to_string(random()));
    std::filesystem::create_directories(dir);
  }
  ~Shop() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  void log_in() {
    web_request(shop.backend_root() + "login.html", 1,
                std::string("username=") + demo_shop::DemoShop::backend_user +
                    "&password=" + demo_shop::DemoShop::backend_password);
    web_request("http://" + shop.supplier_host() + "/frontLogin.htm", 1,
                std::string("loginTimes=1&userName=") + demo_shop::DemoShop::supplier_user +
                    "&password=" + demo_shop::DemoShop::supplier_password);
  }
  std::unique_ptr<ProgramState> state() {
    auto s = std::make_unique<ProgramState>();
    s->shared_regex = std::make_unique<RegexObject>();
    s->backend_url = shop.backend_root() + "main.html";
    s->backend_root = shop.backend_entry_url();
    s->supplier_host = shop.supplier_host();
    s->supplier_id = shop.platform_id();
    s->files_dir = dir.string();
    return s;
  }
};

CatalogWindow* open_window(ProgramState& state) {
  CatalogWindow* window = CatalogWindow::open(state);
  wait_for([window] { return !window->catalog_fetch_going(); }, 30000);
  window->set_update_timer(true, 24);
  return window;
}

void fake_hour(Shop& s, platform::ManualClock& clock, int step_ms) {
  auto state = s.state();
  CatalogWindow* window = open_window(*state);
  s.shop.clear_requests();
  const std::uint64_t bytes_before = s.shop.backend_answer_bytes();
  const double cpu_before = cpu_ms();
  for (std::int64_t t = 0; t < 60LL * 60 * 1000; t += step_ms) {
    clock.advance(step_ms);
    window->check_schedule();
    if (running_work(WorkKind::keep_alive) > 0) {
      wait_for([] { return running_work(WorkKind::keep_alive) == 0; }, 10000);
      QCoreApplication::processEvents();
    }
  }
  const double cpu = cpu_ms() - cpu_before;
  std::size_t requests = 0;
  std::size_t sent = 0;
  for (const auto& r : s.shop.requests()) {
    if (r.side != "backend") continue;
    ++requests;
    // The request line and its headers as received, and the body.
    sent += r.method.size() + 1 + r.target.size() + 11 + r.header_text.size() + 2 + r.body.size();
  }
  const std::uint64_t received = s.shop.backend_answer_bytes() - bytes_before;
  std::printf(
      "fake hour, looked at every %d ms: %zu back-end requests (keep-alive), %zu bytes sent, %llu body "
      "bytes received (%.0f a request), window CPU %.1f ms\n",
      step_ms, requests, sent, static_cast<unsigned long long>(received),
      requests ? static_cast<double>(received) / static_cast<double>(requests) : 0.0, cpu);
  window->set_update_timer(false, 24);
  window->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void real_wait(Shop& s, int seconds) {
  CatalogWindow::set_schedule_clock(nullptr);
  auto state = s.state();
  CatalogWindow* window = open_window(*state);
  s.shop.clear_requests();
  const double cpu_before = cpu_ms();
  QElapsedTimer wall;
  wall.start();
  // The selection timer runs ten times a second whatever the update timer
  // does: measured once with it stopped, so that the figure is the update
  // timer's own.
  window->set_timer_interval(0);
  QTimer end;
  end.setSingleShot(true);
  QObject::connect(&end, &QTimer::timeout, qApp, [] { QCoreApplication::exit(0); });
  end.start(seconds * 1000);
  QCoreApplication::exec();
  const double cpu = cpu_ms() - cpu_before;
  std::size_t requests = 0;
  for (const auto& r : s.shop.requests())
    if (r.side == "backend") ++requests;
  std::printf(
      "real wait of %d s with the timer on (selection timer stopped): CPU %.1f ms (%.3f%% of one core), "
      "%zu keep-alive requests\n",
      seconds, cpu, 100.0 * cpu / static_cast<double>(wall.elapsed()), requests);
  window->set_timer_interval(CatalogWindow::selection_interval_ms);
  window->set_update_timer(false, 24);
  window->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  Shop s;
  if (!s.shop.start()) {
    std::fprintf(stderr, "the demo shop did not start\n");
    return 1;
  }
  s.log_in();

  platform::ManualClock clock(1000);
  CatalogWindow::set_schedule_clock(&clock);
  fake_hour(s, clock, 60 * 1000);
  fake_hour(s, clock, 1000);

  const char* env = std::getenv("KORVANI_IDLE_SECONDS");
  const int seconds = env ? std::atoi(env) : 600;
  if (seconds > 0) real_wait(s, seconds);
  wait_for_running_work(30000);
  return 0;
}
