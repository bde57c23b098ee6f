// Docking runs checked by simulation: each seed draws a catalog, a back end
// and a sequence of runs with their faults; after every run the shop's state
// and the run's log are held against the invariants (simulation.cpp). A
// failing seed prints itself and its smallest failing schedule, to paste
// into kCases below once the fault is mended.
//
//   KORVANI_SIM_SEEDS=N       seeds 1..N (default: the CI set)
//   KORVANI_SIM_FIRST_SEED=K  start at K instead of 1
//   KORVANI_SIM_SEED=K        that one seed alone, printed whole
//   KORVANI_SIM_LOG=1         and each run's log with it
//   KORVANI_SIM_JOURNAL=1     and, beside the log, the journal after each run
//   KORVANI_SIM_MINUTES=M     stop starting seeds after M minutes (long runs)
#include "simulation/simulation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "simulation/draw.h"
#include "text/text.h"
#include "web/web_request.h"

namespace korvani::sim {
namespace {

// Seeds in CI: about a minute alone on two cores.
constexpr int kCiSeeds = 300;

// A fault the simulation found and that is not mended yet is named in
// docs/reliability.md with its seed and shrunk schedule, and kept out of the
// CI set meanwhile by one of the two lists below: its seeds, or the pattern
// of the schedule that meets it (a seed that draws one runs without it; the
// rest of its history still runs). Both are empty while every fault found is
// mended. Named by KORVANI_SIM_SEED a seed runs whole all the same.
const std::set<std::uint64_t> kKnownFaultSeeds = {};
struct KnownFault {
  Page page;
  FaultKind kind;
  // Only on a back end whose writes answer by redirecting to that page.
  bool after_redirected_write = false;
};
const std::vector<KnownFault> kKnownFaults = {};

// The schedule without the faults that meet a known fault; true when it
// had any.
bool strip_known_faults(Schedule& s) {
  const bool batch_redirects = s.backend.batch == demo_shop::BatchStyle::redirect;
  const bool save_redirects = s.backend.save == demo_shop::SaveStyle::redirect;
  bool stripped = false;
  for (Run& r : s.runs)
    std::erase_if(r.faults, [&](const ScheduledFault& f) {
      for (const KnownFault& k : kKnownFaults) {
        if (f.page != k.page || f.kind != k.kind) continue;
        if (k.after_redirected_write && !(k.page == Page::batch_page ? batch_redirects : save_redirects))
          continue;
        return stripped = true;
      }
      return false;
    });
  return stripped;
}

std::uint64_t env_number(const char* name, std::uint64_t fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  return std::strtoull(v, nullptr, 10);
}

// The same seed draws the same schedule, on every standard library: the
// generator's first outputs are SplitMix64's published ones, and the
// ranges are reduced by this code, not by a distribution.
TEST(SimulationDrawTest, OneSeedDrawsOneScheduleEverywhere) {
  Draw d(0);
  EXPECT_EQ(d.next(), 0xE220A8397B1DCDAFull);
  EXPECT_EQ(d.next(), 0x6E789E6AA1B965F4ull);
  Draw e(7);
  for (int i = 0; i < 1000; ++i) {
    const int n = e.between(3, 9);
    EXPECT_GE(n, 3);
    EXPECT_LE(n, 9);
  }
  EXPECT_EQ(to_cpp(draw_schedule(12345)), to_cpp(draw_schedule(12345)));
  EXPECT_NE(to_cpp(draw_schedule(1)), to_cpp(draw_schedule(2)));
}

// Schedules shrunk from seeds that once failed, each now a case of its own.
const Schedule kCases[] = {
    // The smallest history: one run, no faults.
    {.catalog = {{"点卡", {{"10元", 2}}}}, .runs = {{}}},
    // Seed 64: a goods page cut to its first half shows the batch link and
    // no goods; it was read as a directory without goods, and the run said
    // nothing of its two goods.
    // A run stopped after its first page of goods, its journal as a version
    // that counted pages wrote it ("pages:1"); the same once all pages went
    // ("goods") and new goods came. The next run cannot tell goods from
    // pages: it sends none of them again and names them all.
    {.catalog = {{"点卡", {{"QQ", 45}}}},
     .runs = {{.cut = Cut::stop, .cut_at_write = 3, .older_journal = true}, {}}},
    {.catalog = {{"点卡", {{"QQ", 45}}}}, .runs = {{.older_journal = true}, {.changes = {{0, 0, 3}}}}},
    {.catalog = {{"腾讯游戏", {{"10元", 2}}}},
     .runs = {{.faults = {{Page::goods_query, FaultKind::truncated, 0, 1}}}}},
    // Journals in two folders: the journal so far moved into the other folder
    // (an older version's, counting pages, among them) and a new one begun in
    // the files folder; split where a stopped run began, its unconfirmed
    // goods in the files folder and their directory's line in the other.
    {.catalog = {{"点卡", {{"QQ", 45}, {"月卡", 1}}}},
     .runs = {{.cut = Cut::stop, .cut_at_write = 3, .journal_folder = JournalFolder::moved},
              {.changes = {{0, 0, 3}}}}},
    {.catalog = {{"点卡", {{"QQ", 45}}}},
     .runs = {{.cut = Cut::stop,
               .cut_at_write = 3,
               .older_journal = true,
               .journal_folder = JournalFolder::moved},
              {}}},
    {.catalog = {{"点卡", {{"QQ", 25}}}, {"Steam", {{"Q币", 1}}}},
     .runs = {{.goods = false},
              {.cut = Cut::close, .cut_at_write = 1, .journal_folder = JournalFolder::split},
              {.journal_folder = JournalFolder::moved},
              {.changes = {{0, 0, 2}}}}},
    // Seed 5674: the save of 话费充值/QQ got no answer and the directory page
    // read after it came empty; the main directory QQ saved later was taken
    // for that save's directory, and its goods went there.
    {.catalog = {{"话费充值", {{"周卡", 0}, {"QQ", 1}}}, {"QQ", {{"A&B", 0}}}},
     .runs = {{.faults = {{Page::save, FaultKind::drop, 2, 1},
                          {Page::directory_page, FaultKind::empty_page, 2, 1}}},
              {}}},
    // Seed 5699: 腾讯游戏/QQ made, its id never learnt (its batch-adding
    // page cut); 点卡/QQ's save acted and was answered 502. The next run
    // saved 点卡/QQ a second time.
    {.catalog = {{"腾讯游戏", {{"周卡", 0}, {"😀表情", 0}, {"QQ", 0}, {"50元", 0}, {"会员", 0}}},
                 {"点卡", {{"QQ", 0}}}},
     .runs = {{.faults = {{Page::batch_page, FaultKind::truncated, 2, 1},
                          {Page::save, FaultKind::status, 7, 1, 502, true, true}}},
              {}}},
};

// Each check fails on the fault it is there for: the shop's state broken
// after a sound run, as a faulty run would have left it.
struct BrokenCase {
  const char* note;
  const char* invariant;
  std::function<void(demo_shop::DemoShop&)> break_shop;
};

// A request in the shop's logged-in session, as the run sends it.
void post(demo_shop::DemoShop& shop, const std::string& page, const std::string& body) {
  web_request(shop.backend_root() + page, 1, body);
}
std::string save_body(const std::string& name, const std::string& parent) {
  return "titleStyle=&title=" + form_value(name) + "&isHot=0&parentId=" + parent +
         "&state=1&ispub=1&istojoin=1&introduction=";
}

TEST(SimulationChecksTest, EachCheckFailsOnItsFault) {
  const Schedule sound = {.catalog = {{"点卡", {{"QQ", 2}, {"10元", 1}}}}, .runs = {{}}};
  ASSERT_TRUE(simulate(sound).empty()) << describe(simulate(sound));
  const BrokenCase cases[] = {
      {"a main directory saved twice", "once",
       [](demo_shop::DemoShop& shop) { post(shop, "directory/saveDirectory.html", save_body("点卡", "0")); }},
      {"a sub-directory saved under a directory made by hand", "own parent",
       [](demo_shop::DemoShop& shop) {
         post(shop, "directory/saveDirectory.html", save_body("QQ", shop.add_directory("点卡")));
       }},
      {"a sub-directory saved at the top level", "own parent",
       [](demo_shop::DemoShop& shop) { post(shop, "directory/saveDirectory.html", save_body("QQ", "0")); }},
      {"goods the supplier lists that nothing docked or named", "told",
       [](demo_shop::DemoShop& shop) {
         shop.set_goods("10000", {{"g10000x1", "a"}, {"unnamed", "b"}});
       }},
  };
  for (const BrokenCase& c : cases) {
    SCOPED_TRACE(c.note);
    const auto problems = simulate(sound, [&](demo_shop::DemoShop& shop, int) { c.break_shop(shop); });
    EXPECT_TRUE(std::any_of(problems.begin(), problems.end(), [&](const Problem& p) {
      return p.invariant == c.invariant;
    })) << describe(problems);
  }
}

TEST(SimulationTest, ShrunkCasesHoldEveryInvariant) {
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    const auto problems = simulate(kCases[i]);
    EXPECT_TRUE(problems.empty()) << "case " << i << ":\n" << describe(problems);
  }
}

TEST(SimulationTest, SeedsHoldEveryInvariant) {
  const std::uint64_t one = env_number("KORVANI_SIM_SEED", 0);
  const std::uint64_t first = one ? one : env_number("KORVANI_SIM_FIRST_SEED", 1);
  const std::uint64_t count = one ? 1 : env_number("KORVANI_SIM_SEEDS", kCiSeeds);
  const auto started = std::chrono::steady_clock::now();
  int failed = 0, shrunk = 0, run = 0, known = 0, two_folders = 0;
  // A long run may be bounded by time instead: it only decides how many
  // seeds run, never what one draws.
  const std::uint64_t minutes = env_number("KORVANI_SIM_MINUTES", 0);
  for (std::uint64_t seed = first; seed < first + count; ++seed) {
    if (minutes && std::chrono::steady_clock::now() - started > std::chrono::minutes(minutes)) break;
    if (!one && kKnownFaultSeeds.count(seed)) continue;
    Schedule schedule = draw_schedule(seed);
    if (!one && strip_known_faults(schedule)) ++known;
    if (one) std::cout << "seed " << seed << ":\n" << to_cpp(schedule) << "\n";
    ++run;
    if (std::any_of(schedule.runs.begin(), schedule.runs.end(),
                    [](const sim::Run& r) { return r.journal_folder != JournalFolder::kept; }))
      ++two_folders;
    const auto problems = simulate(schedule);
    if (problems.empty()) continue;
    ++failed;
    std::string report = "seed " + std::to_string(seed) + " fails:\n" + describe(problems);
    // Shrinking costs a simulation a cut: the first few failures only.
    if (shrunk++ < 3) {
      const Schedule small = shrink(schedule, problems.front().invariant);
      report += "shrunk to (" + problems.front().invariant + "):\n" + to_cpp(small) + "\n" +
                describe(simulate(small));
    }
    ADD_FAILURE() << report << "rerun: KORVANI_SIM_SEED=" << seed;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::cout << run << " seeds from " << first << ", " << failed << " failed (" << known
            << " run without faults known already, " << two_folders << " with journals in two folders), in "
            << seconds << " s (" << (seconds > 0 ? run * 60.0 / seconds : 0.0) << " seeds/minute)\n";
}

}  // namespace
}  // namespace korvani::sim
