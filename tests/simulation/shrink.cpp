// Shrinking: one small cut at a time, kept while the same check still fails.
#include <functional>

#include "simulation/simulation.h"

namespace korvani::sim {

namespace {

// Every schedule one cut smaller than `s`, the cuts that take most first.
std::vector<Schedule> smaller(const Schedule& s) {
  // Each candidate is a full copy of s with exactly one change applied. They are appended in the
  // order below: whole runs, main directories, subs and hand-made directories first, then the
  // per-run reductions, goods counts and back-end styles.
  std::vector<Schedule> out;
  // Copies s, applies the cut to the copy and appends the result; s itself is never changed.
  const auto with = [&](const std::function<void(Schedule&)>& cut) {
    Schedule t = s;
    cut(t);
    out.push_back(std::move(t));
  };
  // A run is removed only while there is more than one, so every candidate keeps at least one run.
  for (std::size_t r = 0; r < s.runs.size() && s.runs.size() > 1; ++r)
    with([r](Schedule& t) { t.runs.erase(t.runs.begin() + static_cast<std::ptrdiff_t>(r)); });
  // A main directory is removed only while there are several. Every run's mains and changes are
  // then renumbered so that indexes stay in range.
  for (std::size_t i = 0; i < s.catalog.size() && s.catalog.size() > 1; ++i)
    with([i](Schedule& t) {
      t.catalog.erase(t.catalog.begin() + static_cast<std::ptrdiff_t>(i));
      const int gone = static_cast<int>(i);
      for (Run& r : t.runs) {
        std::vector<int> mains;
        // Indexes above the removed one move down by one. For example, with gone = 1, mains {0, 2,
        // 1} becomes {0, 1}.
        for (int m : r.mains)
          if (m != gone) mains.push_back(m > gone ? m - 1 : m);
        // A run that ticked only the main directory cut away ticks none:
        // it stands for nothing and goes with its ticks.
        if (!r.mains.empty() && mains.empty()) mains.push_back(0);
        r.mains = mains;
        std::vector<GoodsChange> changes;
        // Changes to the removed main are dropped, and changes to later mains are shifted down
        // one.
        for (GoodsChange c : r.changes)
          if (c.main != gone) {
            if (c.main > gone) --c.main;
            changes.push_back(c);
          }
        r.changes = changes;
      }
    });
  for (std::size_t i = 0; i < s.catalog.size(); ++i)
    for (std::size_t j = 0; j < s.catalog[i].subs.size() && s.catalog[i].subs.size() > 1; ++j)
      with([i, j](Schedule& t) {
        auto& subs = t.catalog[i].subs;
        subs.erase(subs.begin() + static_cast<std::ptrdiff_t>(j));
        for (Run& r : t.runs) {
          std::vector<GoodsChange> changes;
          for (GoodsChange c : r.changes) {
            if (c.main == static_cast<int>(i) && c.sub == static_cast<int>(j)) continue;
            if (c.main == static_cast<int>(i) && c.sub > static_cast<int>(j)) --c.sub;
            changes.push_back(c);
          }
          r.changes = changes;
        }
      });
  // A hand-made directory that another one names as its parent through under is not removed, which
  // keeps every under pointing at the same entry. After an erase, any under above h moves down
  // one.
  for (std::size_t h = 0; h < s.backend.hand_made.size(); ++h) {
    bool parent = false;
    for (const HandMade& other : s.backend.hand_made)
      if (other.under == static_cast<int>(h)) parent = true;
    if (parent) continue;
    with([h](Schedule& t) {
      auto& made = t.backend.hand_made;
      made.erase(made.begin() + static_cast<std::ptrdiff_t>(h));
      for (HandMade& m : made)
        if (m.under > static_cast<int>(h)) --m.under;
    });
  }
  for (std::size_t r = 0; r < s.runs.size(); ++r) {
    const Run& run = s.runs[r];
    for (std::size_t f = 0; f < run.faults.size(); ++f)
      with([r, f](Schedule& t) {
        t.runs[r].faults.erase(t.runs[r].faults.begin() + static_cast<std::ptrdiff_t>(f));
      });
    for (std::size_t c = 0; c < run.changes.size(); ++c)
      with([r, c](Schedule& t) {
        t.runs[r].changes.erase(t.runs[r].changes.begin() + static_cast<std::ptrdiff_t>(c));
      });
    if (run.cut != Cut::none)
      with([r](Schedule& t) {
        t.runs[r].cut = Cut::none;
        t.runs[r].cut_at_write = 0;
      });
    if (!run.mains.empty()) with([r](Schedule& t) { t.runs[r].mains.clear(); });
    if (!run.skip) with([r](Schedule& t) { t.runs[r].skip = true; });
    if (!run.relogin) with([r](Schedule& t) { t.runs[r].relogin = true; });
    if (!run.goods) with([r](Schedule& t) { t.runs[r].goods = true; });
    if (run.older_journal) with([r](Schedule& t) { t.runs[r].older_journal = false; });
    if (run.journal_folder != JournalFolder::kept)
      with([r](Schedule& t) { t.runs[r].journal_folder = JournalFolder::kept; });
    // skip is lowered one step at a time, while times is reset straight to its default of 1.
    for (std::size_t f = 0; f < run.faults.size(); ++f) {
      if (run.faults[f].skip > 0) with([r, f](Schedule& t) { t.runs[r].faults[f].skip -= 1; });
      if (run.faults[f].times != 1) with([r, f](Schedule& t) { t.runs[r].faults[f].times = 1; });
    }
  }
  // Goods are cut from largest to smallest cut: to 0, to half, then by one. For example, 7 goods
  // give the candidates 0, 3 and 6.
  for (std::size_t i = 0; i < s.catalog.size(); ++i)
    for (std::size_t j = 0; j < s.catalog[i].subs.size(); ++j) {
      const int goods = s.catalog[i].subs[j].goods;
      if (goods > 0) with([i, j](Schedule& t) { t.catalog[i].subs[j].goods = 0; });
      if (goods > 1) with([i, j, goods](Schedule& t) { t.catalog[i].subs[j].goods = goods / 2; });
      if (goods > 1) with([i, j, goods](Schedule& t) { t.catalog[i].subs[j].goods = goods - 1; });
    }
  if (!s.backend.escaping) with([](Schedule& t) { t.backend.escaping = true; });
  // {} resets the style to the enumerator whose value is zero.
  if (s.backend.save != demo_shop::SaveStyle::page) with([](Schedule& t) { t.backend.save = {}; });
  if (s.backend.batch != demo_shop::BatchStyle::page) with([](Schedule& t) { t.backend.batch = {}; });
  if (s.backend.logged_out != demo_shop::LoggedOutStyle::redirect)
    with([](Schedule& t) { t.backend.logged_out = {}; });
  return out;
}

// Runs the whole simulation and compares only the invariant name, so a candidate that fails the
// same check with different details still counts as failing.
bool fails_with(const Schedule& s, const std::string& invariant) {
  for (const Problem& p : simulate(s))
    if (p.invariant == invariant) return true;
  return false;
}

}  // namespace

// Greedy shrinking: the first smaller candidate that still fails replaces the schedule, and
// candidates are drawn again from it. Shrinking stops when a whole pass keeps nothing or when
// attempts, which counts simulations, runs out.
Schedule shrink(Schedule schedule, const std::string& invariant, int attempts) {
  bool cut = true;
  while (cut && attempts > 0) {
    cut = false;
    for (Schedule& candidate : smaller(schedule)) {
      // One attempt is used up per candidate simulated, so the budget can run out partway through
      // a pass.
      if (attempts-- <= 0) break;
      if (fails_with(candidate, invariant)) {
        schedule = std::move(candidate);
        cut = true;
        break;
      }
    }
  }
  return schedule;
}

}  // namespace korvani::sim
