// Cloning runs against the demo shop on loopback. The directory page grows
// with every directory made, so the time per directory at 1,000 directories
// against 100 shows whether a run grows faster than its requests. Beside it,
// the same requests made with bare web_request calls, which a run cannot beat.
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "catalog/catalog_item.h"
#include "demo_shop.h"
#include "docking/docking.h"
#include "docking/docking_decisions.h"
#include "docking/run_journal.h"
#include "platform/http.h"
#include "state/program_state.h"
#include "web/web_request.h"

namespace {

using korvani::Text;

class QuietView : public korvani::CatalogView {
 public:
  std::vector<Text> items;
  int lines = 0;
  // The supplier ids of the whole list when it stands for a catalog read
  // whole: the run then looks for directories the supplier dropped.
  std::optional<std::set<Text>> whole;
  std::optional<std::set<Text>> whole_catalog_ids() override { return whole; }
  int item_count() override { return static_cast<int>(items.size()); }
  bool item_ticked(int) override { return true; }
  Text item_text(int index) override { return items[static_cast<std::size_t>(index)]; }
  void append_log(const Text&) override { ++lines; }
  void set_button_enabled(bool) override {}
  void set_timer_interval(int) override {}
  void show_box(const Text&, const Text&) override {}
  void keep_docking_texts(const korvani::ProgramState&) override {}
  void wait_ms(int) override {}
  bool closed() override { return false; }
};

struct Shop {
  demo_shop::DemoShop shop;
  korvani::ProgramState state;
  bool ok = false;
  Shop() {
    korvani::platform::cookie_jar_clear();
    ok = shop.start();
    korvani::web_request(shop.backend_root() + "login.html", 1, "username=admin&password=demo123");
    state.backend_root = shop.backend_root();
    state.supplier_id = shop.platform_id();
  }
};

// The same names in both, so that the shop serves the same pages.
Text main_name(int i) { return korvani::utf8_to_ansi("目录" + std::to_string(100000 + i)); }
Text main_item(int i) {
  return korvani::utf8_to_ansi("主目录ID:" + std::to_string(100000 + i) + "----主目录名称:") + main_name(i) +
         "----";
}

// The client's own work (this thread's CPU time), which the load of a shared
// machine disturbs far less than the wall clock.
double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::map<std::string, double> g_seconds_per_directory;

void record(benchmark::State& state, const std::string& name, double seconds, double cpu_seconds,
            int directories) {
  const double per_dir = seconds / directories;
  g_seconds_per_directory[name + "/" + std::to_string(directories)] = per_dir;
  g_seconds_per_directory["cpu " + name + "/" + std::to_string(directories)] = cpu_seconds / directories;
  state.counters["ms_per_dir"] = per_dir * 1e3;
  state.counters["client_cpu_us_per_request"] = cpu_seconds / (2.0 * directories) * 1e6;
  state.counters["requests_per_s"] = 2.0 * directories / seconds;
}

void BM_CloneMainDirectories(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  double seconds = 0, cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto shop = std::make_unique<Shop>();
    if (!shop->ok) {
      state.SkipWithError("demo shop did not start");
      return;
    }
    QuietView view;
    for (int i = 0; i < n; ++i) view.items.push_back(main_item(i));
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = thread_cpu_seconds();
    korvani::clone_directories(view, shop->state);
    cpu += thread_cpu_seconds() - cpu_start;
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    // Two lines a directory and the run's summary.
    if (view.lines != 2 * n + 1) state.SkipWithError("not every directory was logged");
    shop.reset();
    state.ResumeTiming();
  }
  const auto runs = static_cast<double>(state.iterations());
  record(state, "run", seconds / runs, cpu / runs, n);
}
BENCHMARK(BM_CloneMainDirectories)
    ->Arg(100)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// A directory of its own for the journal and the run's record.
struct FilesDir {
  std::filesystem::path path;
  FilesDir() {
    std::random_device random;
    for (int attempt = 0; attempt < 100 && path.empty(); ++attempt) {
      const auto candidate =
          std::filesystem::temp_directory_path() / ("korvani-bench-" + std::to_string(random()));
      std::error_code ec;
      if (std::filesystem::create_directory(candidate, ec)) path = candidate;
    }
  }
  ~FilesDir() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
};

// The same run writing its journal (one line forced to disk per
// directory), and then a second run over the same ticks, which finds every
// directory in the journal and in the back end and saves none.
void BM_CloneWithJournalThenRerun(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  double first = 0, rerun = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto shop = std::make_unique<Shop>();
    FilesDir files;
    if (!shop->ok || files.path.empty()) {
      state.SkipWithError("demo shop or temporary directory not there");
      return;
    }
    shop->state.files_dir = files.path.string();
    QuietView view;
    for (int i = 0; i < n; ++i) view.items.push_back(main_item(i));
    state.ResumeTiming();
    auto start = std::chrono::steady_clock::now();
    korvani::clone_directories(view, shop->state);
    first += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    const std::size_t made = shop->shop.directories().size();
    state.ResumeTiming();
    QuietView again;
    again.items = view.items;
    start = std::chrono::steady_clock::now();
    korvani::clone_directories(again, shop->state);
    rerun += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    if (shop->shop.directories().size() != made) state.SkipWithError("the rerun made directories again");
    shop.reset();
    state.ResumeTiming();
  }
  const auto runs = static_cast<double>(state.iterations());
  g_seconds_per_directory["journal/" + std::to_string(n)] = first / runs / n;
  g_seconds_per_directory["rerun/" + std::to_string(n)] = rerun / runs / n;
  state.counters["ms_per_dir"] = first / runs / n * 1e3;
  state.counters["rerun_ms_per_dir"] = rerun / runs / n * 1e3;
}
BENCHMARK(BM_CloneWithJournalThenRerun)
    ->Arg(100)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// A rerun with goods over 5,000 sub-directories (50 main directories of
// 100) that an earlier run made, against a journal grown to 100,000 lines:
// their directory lines and goods, and the lines of 45,000 more directories
// docked from this supplier before. Each sub-directory is skipped and its
// goods page read; nothing is new, nothing is sent. The journal's part is
// its own work in that run, done again beside it: reading the file, and the
// lookups the run makes for each item (its directory line, its goods).
constexpr int kMains = 50, kSubsEach = 100, kJournalLines = 100000;

// Lines as the journal writes them: a directory line (with its parent) and
// the goods line of one docked goods id.
std::string directory_line(const Shop& shop, const std::string& dir, const std::string& backend_id,
                           const Text& name, const std::string& parent) {
  korvani::JournalEntry e{shop.state.backend_root, shop.state.supplier_host, dir, backend_id, name};
  e.parent_id = parent;
  return korvani::journal_line(e);
}
std::string goods_line(const Shop& shop, const std::string& dir, const std::string& backend_id,
                       const Text& name, const std::string& goods_id) {
  korvani::JournalEntry e{shop.state.backend_root, shop.state.supplier_host, dir, backend_id, name};
  e.ids = korvani::JournalEntry::Ids::docked;
  e.good_ids = {goods_id};
  return korvani::journal_line(e);
}

// The shop holding the 5,000 sub-directories with their goods, the journal
// of 100,000 lines in a folder of its own, and the ticks of the rerun.
struct GrownJournal {
  Shop shop;
  FilesDir files;
  QuietView view;
  std::vector<std::pair<std::string, std::string>> subs;  // supplier id, back-end id
  std::vector<std::string> mains;                         // supplier ids
  std::filesystem::path journal;
  bool ok = false;

  GrownJournal() {
    shop.state.supplier_host = shop.shop.supplier_host();
    shop.state.files_dir = files.path.string();
    ok = shop.ok && !files.path.empty() && grow();
    shop.shop.clear_requests();
  }

  bool grow() {
    std::string text;
    int lines = 0;
    for (int m = 0; m < kMains; ++m) {
      const std::string main_id = std::to_string(100000 + m);
      const Text name = main_name(m);
      const std::string backend_main = shop.shop.add_directory(korvani::ansi_to_utf8(name));
      if (backend_main.empty()) return false;
      mains.push_back(main_id);
      view.items.push_back(main_item(m));
      text += directory_line(shop, main_id, backend_main, name, "0");
      ++lines;
      for (int s = 0; s < kSubsEach; ++s) {
        const std::string sub_id = std::to_string(200000 + m * kSubsEach + s);
        const Text sub_name = korvani::utf8_to_ansi("子目录" + sub_id);
        const std::string backend_sub =
            shop.shop.add_directory(korvani::ansi_to_utf8(sub_name), backend_main);
        if (backend_sub.empty()) return false;
        shop.shop.set_goods(sub_id, {{"g" + sub_id, "x"}});
        subs.emplace_back(sub_id, backend_sub);
        view.items.push_back(korvani::utf8_to_ansi("子目录ID:" + sub_id + "----子目录名称:") + sub_name +
                             korvani::utf8_to_ansi("上级目录:") + main_id + "----");
        text += directory_line(shop, sub_id, backend_sub, sub_name, backend_main);
        text += goods_line(shop, sub_id, backend_sub, sub_name, "g" + sub_id);
        lines += 2;
      }
    }
    // Directories of this supplier docked before and not ticked now: a
    // directory line and a goods line each.
    for (int k = 0; lines < kJournalLines; ++k, lines += 2) {
      const std::string id = std::to_string(900000 + k);
      const std::string backend_id = std::to_string(50000000 + k);
      text += directory_line(shop, id, backend_id, "X" + id, "10000000");
      text += goods_line(shop, id, backend_id, "X" + id, "h" + id);
    }
    journal = files.path / std::filesystem::path(u8"对接记录.txt");
    std::FILE* out = std::fopen(journal.c_str(), "wb");
    if (!out) return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    return std::fclose(out) == 0 && written;
  }
};

void BM_RerunOverAGrownJournal(benchmark::State& state) {
  double run_cpu = 0, journal_cpu = 0, seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto grown = std::make_unique<GrownJournal>();
    if (!grown->ok) {
      state.SkipWithError("demo shop, temporary directory or journal not there");
      return;
    }
    korvani::ProgramState& program = grown->shop.state;
    state.ResumeTiming();

    const auto start = std::chrono::steady_clock::now();
    double cpu_start = thread_cpu_seconds();
    korvani::clone_and_dock_goods(grown->view, program);
    run_cpu += thread_cpu_seconds() - cpu_start;
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    // The journal's own work in that run, once more.
    cpu_start = thread_cpu_seconds();
    const korvani::RunJournal journal(grown->journal, program.backend_root, program.supplier_host);
    std::size_t found = 0;
    for (const auto& main : grown->mains) found += journal.find(main) != nullptr;
    for (const auto& [sub, backend_id] : grown->subs) {
      found += journal.find(sub) != nullptr;
      found += journal.goods_record(sub, backend_id).docked.size();
    }
    journal_cpu += thread_cpu_seconds() - cpu_start;
    benchmark::DoNotOptimize(found);

    state.PauseTiming();
    if (found != grown->mains.size() + 2 * grown->subs.size())
      state.SkipWithError("the journal lost entries");
    for (const auto& d : grown->shop.shop.directories())
      if (d.saved) state.SkipWithError("the rerun saved a directory again");
    grown.reset();
    state.ResumeTiming();
  }
  const auto runs = static_cast<double>(state.iterations());
  g_seconds_per_directory["grown run cpu"] = run_cpu / runs;
  g_seconds_per_directory["grown journal cpu"] = journal_cpu / runs;
  g_seconds_per_directory["grown run"] = seconds / runs;
  state.counters["run_cpu_s"] = run_cpu / runs;
  state.counters["journal_cpu_s"] = journal_cpu / runs;
  state.counters["journal_share_pct"] = run_cpu > 0 ? journal_cpu / run_cpu * 100 : 0;
}
BENCHMARK(BM_RerunOverAGrownJournal)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The same rerun finding what the supplier took away: one goods gone from
// every tenth sub-directory (500), and, the list being a whole catalog, the
// journal's 45,000 directories not ticked now looked for as dropped (the
// back end holds none of them). Run alternately with and without that
// look; the goods listings are the same in both. The look must add no
// request, and little CPU (its own work: the journal's directories against
// the catalog and the back end's page).
void BM_RerunLooksForRemovals(benchmark::State& state) {
  double cpu[2] = {0, 0};
  std::size_t requests[2] = {0, 0};
  int removals_named = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto grown = std::make_unique<GrownJournal>();
    if (!grown->ok) {
      state.SkipWithError("demo shop, temporary directory or journal not there");
      return;
    }
    for (std::size_t i = 0; i < grown->subs.size(); i += 10)
      grown->shop.shop.set_goods(grown->subs[i].first, {});
    std::set<Text> ids;
    for (const Text& item : grown->view.items) ids.insert(korvani::parse_catalog_item(item).id);
    state.ResumeTiming();
    // In the order without, with, with, without, twice: a run goes a little
    // slower after another on the same shop, whichever it is.
    for (int round = 0; round < 8; ++round) {
      const int looks = round % 4 == 1 || round % 4 == 2;
      grown->view.whole = looks ? std::optional(ids) : std::nullopt;
      grown->view.lines = 0;
      grown->shop.shop.clear_requests();
      const double cpu_start = thread_cpu_seconds();
      korvani::clone_and_dock_goods(grown->view, grown->shop.state);
      cpu[looks] += thread_cpu_seconds() - cpu_start;
      requests[looks] += grown->shop.shop.requests().size();
    }
    state.PauseTiming();
    for (const auto& entry : std::filesystem::directory_iterator(grown->files.path))
      removals_named += entry.path().filename().string().rfind("下架清单-", 0) == 0;
    for (const auto& d : grown->shop.shop.directories())
      if (d.saved) state.SkipWithError("the rerun saved a directory again");
    grown.reset();
    state.ResumeTiming();
  }
  if (requests[0] != requests[1]) state.SkipWithError("looking for removals made requests");
  const auto runs = 4.0 * static_cast<double>(state.iterations());
  g_seconds_per_directory["removals run cpu"] = cpu[0] / runs;
  g_seconds_per_directory["removals look cpu"] = (cpu[1] - cpu[0]) / runs;
  state.counters["run_cpu_s"] = cpu[0] / runs;
  state.counters["with_look_cpu_s"] = cpu[1] / runs;
  state.counters["look_share_pct"] = cpu[0] > 0 ? (cpu[1] - cpu[0]) / cpu[0] * 100 : 0;
  state.counters["requests_each"] = static_cast<double>(requests[1]) / runs;
  state.counters["lists_written"] = removals_named;
}
BENCHMARK(BM_RerunLooksForRemovals)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Reading that journal alone, again and again.
void BM_ReadGrownJournal(benchmark::State& state) {
  GrownJournal grown;
  if (!grown.ok) {
    state.SkipWithError("demo shop, temporary directory or journal not there");
    return;
  }
  for (auto _ : state) {
    const korvani::RunJournal journal(grown.journal, grown.shop.state.backend_root,
                                      grown.shop.state.supplier_host);
    benchmark::DoNotOptimize(journal.find(grown.mains.front()));
  }
}
BENCHMARK(BM_ReadGrownJournal)->Unit(benchmark::kMillisecond);

// What a save asks of that journal for each directory of its name: whether
// another item claims it. (Gathering every claim, as each save did before,
// cost 4.6 ms here: 23 s of CPU over 5,000 saves.)
void BM_ClaimedIdsOfAGrownJournal(benchmark::State& state) {
  GrownJournal grown;
  if (!grown.ok) {
    state.SkipWithError("demo shop, temporary directory or journal not there");
    return;
  }
  const korvani::RunJournal journal(grown.journal, grown.shop.state.backend_root,
                                    grown.shop.state.supplier_host);
  const auto& [sub, backend_id] = grown.subs.front();
  const auto& other = grown.subs.back().second;
  benchmark::DoNotOptimize(journal.claimed_by_other(backend_id, sub));
  for (auto _ : state) {
    benchmark::DoNotOptimize(journal.claimed_by_other(backend_id, sub));
    benchmark::DoNotOptimize(journal.claimed_by_other(other, sub));
  }
}
BENCHMARK(BM_ClaimedIdsOfAGrownJournal)->Unit(benchmark::kMicrosecond);

// The look for dropped directories alone, as a run makes it once at its
// end: that journal's directories against the whole catalog and the back
// end's directory page, the journal read fresh each time (as a run reads it).
void BM_DroppedOfAGrownJournal(benchmark::State& state) {
  GrownJournal grown;
  if (!grown.ok) {
    state.SkipWithError("demo shop, temporary directory or journal not there");
    return;
  }
  std::set<Text> ids;
  for (const Text& item : grown.view.items) ids.insert(korvani::parse_catalog_item(item).id);
  const Text page = korvani::web_request(grown.shop.state.backend_root + "directory/initadd.html", 1);
  std::size_t dropped = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const korvani::RunJournal journal(grown.journal, grown.shop.state.backend_root,
                                      grown.shop.state.supplier_host);
    korvani::DockingDecisions decisions(&journal, true);
    decisions.set_holdings(page);
    state.ResumeTiming();
    dropped += decisions.dropped(ids).size();
  }
  if (dropped != 0) state.SkipWithError("a directory the back end does not hold was taken as dropped");
}
BENCHMARK(BM_DroppedOfAGrownJournal)->Unit(benchmark::kMillisecond);

// The requests of the same run, without decoding, searching or logging.
void BM_BareRequests(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  double seconds = 0, cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto shop = std::make_unique<Shop>();
    if (!shop->ok) {
      state.SkipWithError("demo shop did not start");
      return;
    }
    const std::string save = shop->state.backend_root + "directory/saveDirectory.html";
    const std::string page = shop->state.backend_root + "directory/initadd.html";
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = thread_cpu_seconds();
    for (int i = 0; i < n; ++i) {
      benchmark::DoNotOptimize(
          korvani::web_request(save, 1,
                               "titleStyle=&title=" + korvani::ansi_to_utf8(main_name(i)) +
                                   "&isHot=0&parentId=0&state=1&ispub=1&istojoin=1&introduction="));
      benchmark::DoNotOptimize(korvani::web_request(page, 1));
    }
    cpu += thread_cpu_seconds() - cpu_start;
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    shop.reset();
    state.ResumeTiming();
  }
  const auto runs = static_cast<double>(state.iterations());
  record(state, "bare", seconds / runs, cpu / runs, n);
}
BENCHMARK(BM_BareRequests)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// One small round trip, for scale.
void BM_BareRoundTrip(benchmark::State& state) {
  Shop shop;
  if (!shop.ok) {
    state.SkipWithError("demo shop did not start");
    return;
  }
  const std::string url = shop.state.backend_root + "directory/initadd.html";
  for (auto _ : state) benchmark::DoNotOptimize(korvani::web_request(url, 1));
}
BENCHMARK(BM_BareRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  auto figure = [](const char* key) {
    auto it = g_seconds_per_directory.find(key);
    return it == g_seconds_per_directory.end() ? 0.0 : it->second;
  };
  auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
  std::printf("run of 1000 main directories: %.2f s\n", figure("run/1000") * 1000);
  std::printf("time per directory, 1000 against 100: run %.2fx, bare requests %.2fx\n",
              ratio(figure("run/1000"), figure("run/100")), ratio(figure("bare/1000"), figure("bare/100")));
  std::printf("run against its bare requests: %.2fx at 100, %.2fx at 1000\n",
              ratio(figure("run/100"), figure("bare/100")), ratio(figure("run/1000"), figure("bare/1000")));
  std::printf("with the journal against without: %.2fx at 100, %.2fx at 1000\n",
              ratio(figure("journal/100"), figure("run/100")),
              ratio(figure("journal/1000"), figure("run/1000")));
  std::printf("rerun that skips every directory, per directory: %.3f ms at 100, %.3f ms at 1000\n",
              figure("rerun/100") * 1e3, figure("rerun/1000") * 1e3);
  if (figure("grown run cpu") > 0)
    std::printf(
        "rerun over 5,000 sub-directories, journal of 100,000 lines: %.1f s, run CPU %.2f s, "
        "journal CPU %.3f s (%.1f%% of the run's)\n",
        figure("grown run"), figure("grown run cpu"), figure("grown journal cpu"),
        figure("grown journal cpu") / figure("grown run cpu") * 100);
  if (figure("removals run cpu") > 0)
    std::printf(
        "rerun over 5,000 sub-directories looking for removals: run CPU %.2f s, the look %.3f s (%.1f%%)\n",
        figure("removals run cpu"), figure("removals look cpu"),
        figure("removals look cpu") / figure("removals run cpu") * 100);
  std::printf("client CPU, run against its bare requests: %.2fx at 100, %.2fx at 1000\n",
              ratio(figure("cpu run/100"), figure("cpu bare/100")),
              ratio(figure("cpu run/1000"), figure("cpu bare/1000")));
  return 0;
}
