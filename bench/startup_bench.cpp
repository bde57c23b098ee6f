// Start-up against each way a version page can behave: the program itself
// (korvani-dock, offscreen) is started with its version page on the demo shop
// in this process, and the time from starting it to "main_window shown" on
// its standard error is taken (KORVANI_REPORT_WINDOWS=1). The window is then
// closed by the program's own hook (KORVANI_CLOSE_AFTER_MS) and the time from
// that close to the end of the process is taken too: a check still waiting on
// the page must not keep the process alive. Printed, never asserted.
//   shown_ms      start to main_window on the screen
//   exit_ms       main_window closed to the process ended, the slowest of
//                 the runs (-1: not closed, the update prompt holds the
//                 program; the bench ends it)
// KORVANI_DOCK_EXE names another build of the program to measure.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "demo_shop.h"
#include "support/silent_port.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kCloseAfterMs = 200;
// Bounds of the bench's own waits, far beyond any figure it reports.
constexpr int kShowBoundMs = 90000;
constexpr int kExitBoundMs = 90000;

demo_shop::DemoShop* shop = nullptr;
korvani::test::SilentPort* silent = nullptr;
std::string files_dir;

struct Case {
  const char* name;
  demo_shop::Fault fault = demo_shop::Fault::none;
  int delay_ms = 0;
  const char* version = "1.13";
  enum class Where { shop, refused, silent } where = Where::shop;
};

const Case kCases[] = {
    {"answers our version"},
    {"answers another version", demo_shop::Fault::none, 0, "1.14"},
    {"answers 500", demo_shop::Fault::status_500},
    {"drops the connection", demo_shop::Fault::drop},
    {"refuses the connection", demo_shop::Fault::none, 0, "1.13", Case::Where::refused},
    {"stalls after the head", demo_shop::Fault::stall},
    {"accepts and never answers", demo_shop::Fault::delay, 600000},
    {"never accepts (drops packets)", demo_shop::Fault::none, 0, "1.13", Case::Where::silent},
};

std::string program() {
  if (const char* named = std::getenv("KORVANI_DOCK_EXE"); named && *named) return named;
  return KORVANI_DOCK_EXE;
}

std::string page_url(const Case& c) {
  switch (c.where) {
    case Case::Where::refused:
      return "http://" + shop->unreachable_host() + "/updates/version.html";
    case Case::Where::silent:
      return "http://127.0.0.1:" + std::to_string(silent->port()) + "/updates/version.html";
    case Case::Where::shop:
      break;
  }
  return shop->version_page_url();
}

struct Run {
  double shown_ms = -1;
  double exit_ms = -1;
};

// Reads the child's standard error until `line` has come whole, the pipe
// closes or the bound passes.
bool wait_for_line(int fd, std::string& seen, const std::string& line, Clock::time_point bound) {
  while (seen.find(line + "\n") == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(bound - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    seen.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

bool wait_for_exit(pid_t child, Clock::time_point bound) {
  while (Clock::now() < bound) {
    if (waitpid(child, nullptr, WNOHANG) == child) return true;
    usleep(2000);
  }
  return false;
}

Run start_once(const Case& c) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back("QT_QPA_PLATFORM=offscreen");
  env.push_back("QTWEBENGINE_DISABLE_SANDBOX=1");
  env.push_back(
      "QTWEBENGINE_CHROMIUM_FLAGS=--no-sandbox --disable-gpu --disable-background-networking "
      "--disable-component-update");
  env.push_back("KORVANI_REPORT_WINDOWS=1");
  env.push_back("KORVANI_FILES_DIR=" + files_dir);
  env.push_back("KORVANI_VERSION_PAGE_URL=" + page_url(c));
  const bool prompt = std::string(c.version) != "1.13";
  if (!prompt) env.push_back("KORVANI_CLOSE_AFTER_MS=" + std::to_string(kCloseAfterMs));
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int err[2];
  Run run;
  if (pipe2(err, O_CLOEXEC) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  std::string exe = program();
  char* argv[] = {exe.data(), nullptr};
  pid_t child = -1;
  const auto start = Clock::now();
  const int rc = posix_spawn(&child, exe.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(err[1]);
  if (rc != 0) {
    close(err[0]);
    return run;
  }
  std::string seen;
  if (wait_for_line(err[0], seen, "main_window shown", start + std::chrono::milliseconds(kShowBoundMs))) {
    const auto shown = Clock::now();
    run.shown_ms = std::chrono::duration<double, std::milli>(shown - start).count();
    if (!prompt &&
        wait_for_line(err[0], seen, "main_window closed", shown + std::chrono::milliseconds(kExitBoundMs))) {
      const auto closed = Clock::now();
      if (wait_for_exit(child, closed + std::chrono::milliseconds(kExitBoundMs))) {
        run.exit_ms = std::chrono::duration<double, std::milli>(Clock::now() - closed).count();
        child = -1;
      }
    }
  }
  if (child > 0) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
  close(err[0]);
  return run;
}

void Startup(benchmark::State& state) {
  const Case& c = kCases[state.range(0)];
  shop->clear_faults();
  shop->set_version(c.version);
  if (c.fault != demo_shop::Fault::none) {
    demo_shop::FaultRule rule;
    rule.path_suffix = "version.html";
    rule.fault = c.fault;
    rule.delay_ms = c.delay_ms;
    shop->add_fault(rule);
  }
  double shown = 0;
  double exit = -1;
  for (auto _ : state) {
    const Run run = start_once(c);
    if (run.shown_ms < 0) {
      state.SkipWithError("main_window was not shown");
      break;
    }
    state.SetIterationTime(run.shown_ms / 1000.0);
    shown += run.shown_ms;
    exit = std::max(exit, run.exit_ms);
  }
  state.SetLabel(c.name);
  state.counters["shown_ms"] = benchmark::Counter(shown, benchmark::Counter::kAvgIterations);
  state.counters["exit_ms"] = exit;
}

BENCHMARK(Startup)
    ->DenseRange(0, static_cast<int>(std::size(kCases)) - 1)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  demo_shop::DemoShop server;
  if (!server.start()) {
    std::fprintf(stderr, "the demo shop did not start\n");
    return 1;
  }
  korvani::test::SilentPort port;
  shop = &server;
  silent = &port;
  files_dir = (std::filesystem::temp_directory_path() / "korvani-startup-bench").string();
  std::filesystem::create_directories(files_dir);

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  server.stop();
  return 0;
}
