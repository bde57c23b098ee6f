// The catalog read without a window: the supplier's page fetched from the demo
// shop, decoded, turned into rows, the cache file written and the items made,
// for a catalog of 100,000 main directories (two sub-directories each, the
// shop's generated catalog), for a page of about 50 MB, and for that page
// minified onto one line (no line breaks, no tabs, blanks collapsed).
//   Fetch       the request and its decoding alone (the catalog window's
//               creation): the baseline
//   FetchRead   the same and the read of one "读取卡盟目录" press
// Memory figures, per iteration, with the process's high-water mark reset
// just before it (/proc/self/clear_refs):
//   page_MB       the page as served
//   rise_MB       peak resident memory above what the process held before
//   rise_per_page rise_MB / page_MB
//   kept_MB       resident memory above what the process held before, just
//                 after the press, while what it leaves (the table, the items,
//                 the cache text in catalog_text) is still held: the part of
//                 the rise that is no passing peak
// The shops serving the pages run in child processes forked before anything
// else starts, so that their copies of the pages are not counted: the rise is
// the tool's own. For the whole process, run one case under /usr/bin/time -v:
//   /usr/bin/time -v ./catalog_read_bench --benchmark_filter='FetchRead/100000'
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "catalog/catalog.h"
#include "demo_shop.h"
#include "state/program_state.h"
#include "supplier/supplier_login.h"
#include "web/web_request.h"

namespace {

double status_mb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stod(line.substr(std::string(field).size())) / 1024.0;
  }
  return 0;
}

// Sets the high-water mark back to what is resident now; false where the
// kernel does not allow it (the figures are then peaks since start).
bool reset_peak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return clear.good();
}

// Arguments: main directories of the shop's generated catalog (two
// sub-directories each); 0 stands for the 50 MB page, -1 for it on one line.
constexpr int kFiftyMegabytes = 0;
constexpr int kOneLine = -1;
constexpr int kFiftyMegabyteMains = 130000;
constexpr int kPages[] = {100000, kFiftyMegabytes, kOneLine};

std::string catalog_page(int mains) {
  if (mains > 0) return demo_shop::generate_catalog_page(mains, 2);
  std::string page = demo_shop::generate_catalog_page(kFiftyMegabyteMains, 2);
  if (mains != kOneLine) return page;
  // As a minifier leaves it: no line breaks, no tabs, one blank where there
  // were more.
  std::string out;
  out.reserve(page.size());
  for (const char c : page) {
    if (c == '\r' || c == '\n' || c == '\t' || (c == ' ' && !out.empty() && out.back() == ' ')) continue;
    out.push_back(c);
  }
  return out;
}

// A demo shop in a child process, serving one generated catalog page until
// this process ends.
struct Supplier {
  pid_t child = -1;
  int lifeline = -1;  // the child ends when this closes
  std::string host;
  std::size_t page_size = 0;
  korvani::ProgramState state;
};

std::map<int, Supplier> suppliers;

[[noreturn]] void serve(int mains, int report, int lifeline) {
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  demo_shop::DemoShop shop;
  std::string line = "\n";
  if (shop.start()) {
    shop.set_catalog_page(catalog_page(mains));
    line = shop.supplier_host() + " " + std::to_string(shop.catalog_page().size()) + "\n";
  }
  if (write(report, line.data(), line.size()) < 0) _exit(1);
  close(report);
  char byte;
  while (read(lifeline, &byte, 1) > 0) {
  }
  shop.stop();
  _exit(0);
}

// Before any thread of this process starts: a fork copies only the thread
// that calls it.
bool start_suppliers() {
  for (int mains : kPages) {
    int report[2];
    int life[2];
    if (pipe(report) != 0 || pipe(life) != 0) return false;
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
      close(report[0]);
      close(life[1]);
      serve(mains, report[1], life[0]);
    }
    close(report[1]);
    close(life[0]);
    std::string line;
    char c;
    while (read(report[0], &c, 1) == 1 && c != '\n') line += c;
    close(report[0]);
    const auto blank = line.find(' ');
    if (blank == std::string::npos) return false;
    Supplier& s = suppliers[mains];
    s.child = child;
    s.lifeline = life[1];
    s.host = line.substr(0, blank);
    s.page_size = std::stoull(line.substr(blank + 1));
    s.state.supplier_host = s.host;
    s.state.files_dir = (std::filesystem::temp_directory_path() / "korvani-catalog-read-bench").string();
    std::filesystem::create_directories(s.state.files_dir);
  }
  return true;
}

void stop_suppliers() {
  for (auto& [mains, s] : suppliers) {
    close(s.lifeline);
    waitpid(s.child, nullptr, 0);
  }
}

void measure(benchmark::State& bench, bool read) {
  Supplier& s = suppliers[static_cast<int>(bench.range(0))];
  // The shops share 127.0.0.1, so the jar holds one session cookie for both.
  korvani::web_request(korvani::supplier_login_url(s.host), 1,
                       korvani::supplier_login_body("demo", "demo123"));
  double rise = 0;
  double kept = 0;
  std::size_t items = 0;
  bool peak_reset = true;
  for (auto _ : bench) {
    bench.PauseTiming();
    // Each press is a first press: a fresh table, an empty response log.
    std::filesystem::remove(std::filesystem::path(s.state.files_dir) / "返回.txt");
    s.state.catalog_text.clear();
    peak_reset = reset_peak() && peak_reset;
    const double before = status_mb("VmRSS:");
    bench.ResumeTiming();
    {
      // As the catalog window's creation does.
      korvani::fetch_catalog_text(s.state);
      korvani::CatalogTable table;
      korvani::CatalogReadResult result;
      if (read) {
        result = korvani::read_catalog(s.state, table);
        items = result.items.size();
      }
      bench.PauseTiming();
      kept = std::max(kept, status_mb("VmRSS:") - before);
      bench.ResumeTiming();
    }
    bench.PauseTiming();
    rise = std::max(rise, status_mb("VmHWM:") - before);
    bench.ResumeTiming();
  }
  const double page_mb = static_cast<double>(s.page_size) / (1 << 20);
  bench.counters["page_MB"] = page_mb;
  bench.counters["items"] = static_cast<double>(items);
  bench.counters["rise_MB"] = rise;
  bench.counters["rise_per_page"] = rise / page_mb;
  bench.counters["kept_MB"] = kept;
  bench.counters["peak_reset"] = peak_reset ? 1 : 0;
}

void Fetch(benchmark::State& bench) { measure(bench, false); }
void FetchRead(benchmark::State& bench) { measure(bench, true); }

BENCHMARK(Fetch)
    ->Arg(100000)
    ->Arg(kFiftyMegabytes)
    ->Arg(kOneLine)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(FetchRead)
    ->Arg(100000)
    ->Arg(kFiftyMegabytes)
    ->Arg(kOneLine)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  if (!start_suppliers()) {
    std::fprintf(stderr, "the demo shops did not start\n");
    stop_suppliers();
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  stop_suppliers();
  return 0;
}
