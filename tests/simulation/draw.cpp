#include "simulation/draw.h"

#include <algorithm>
#include <string>
#include <vector>

namespace korvani::sim {

namespace {

// Names as real catalogs repeat them, under many parents and at both levels,
// with "&", "%", emoji and hanzi beyond the basic plane among them.
const std::vector<std::string> kMainNames = {"点卡",     "QQ",       "网络游戏", "腾讯游戏",
                                             "话费充值", "A&B",      "100%好评", "🎮手游",
                                             "𠮷祥",     "盛大游戏", "10元",     "Steam"};
const std::vector<std::string> kSubNames = {"点卡", "10元",  "QQ", "50元", "月卡", "A&B",
                                            "100%", "😀表情", "𪚥", "会员", "周卡", "Q币"};

// `count` names from `pool`, none twice; past the pool's size numbered
// ("点卡2").
std::vector<std::string> names(Draw& d, const std::vector<std::string>& pool, int count) {
  std::vector<std::string> left = pool;
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) {
    if (left.empty()) {
      out.push_back(pool[static_cast<std::size_t>(d.below(static_cast<int>(pool.size())))] +
                    std::to_string(i));
      continue;
    }
    const std::size_t at = static_cast<std::size_t>(d.below(static_cast<int>(left.size())));
    out.push_back(left[at]);
    left.erase(left.begin() + static_cast<std::ptrdiff_t>(at));
  }
  return out;
}

ScheduledFault fault(Draw& d) {
  static const FaultKind kinds[] = {
      FaultKind::status_500,      FaultKind::drop,         FaultKind::expired_session,
      FaultKind::expired_session, FaultKind::stall,        FaultKind::truncated,
      FaultKind::refused,         FaultKind::empty_page,   FaultKind::firewall_page,
      FaultKind::rate_limit_page, FaultKind::status,       FaultKind::status,
      FaultKind::redirect_login,  FaultKind::redirect_root};
  static const int statuses[] = {403, 429, 404, 500, 502, 503};
  static const Page pages[] = {Page::save,       Page::save,       Page::directory_page, Page::goods_query,
                               Page::batch_page, Page::batch_save, Page::batch_save,     Page::main_page};
  ScheduledFault f;
  f.page = pages[d.below(std::size(pages))];
  f.kind = kinds[d.below(std::size(kinds))];
  f.skip = d.below(d.chance(70) ? 3 : 8);
  f.times = d.chance(85) ? 1 : d.chance(50) ? 2 : -1;
  if (f.kind == FaultKind::status) {
    f.status = statuses[d.below(std::size(statuses))];
    // A firewall or a rate limiter turns the request away first; a server
    // error may come after the back end acted.
    f.acted_first = f.status >= 500 && d.chance(50);
  }
  // A redirect to the log-in form answers before the request acts.
  if (f.kind == FaultKind::redirect_login || f.kind == FaultKind::redirect_root)
    f.ends_session = d.chance(70);
  return f;
}

}  // namespace

Schedule draw_schedule(std::uint64_t seed) {
  Draw d(seed);
  Schedule s;
  // Most seeds are small; a few run to a few hundred directories.
  const int size = d.below(100);
  const int mains = size < 70 ? d.between(1, 3) : size < 95 ? d.between(2, 8) : d.between(15, 60);
  const int most_subs = size < 70 ? 3 : 5;
  for (const std::string& main_name : names(d, kMainNames, mains)) {
    MainDir m{main_name, {}};
    for (const std::string& sub_name : names(d, kSubNames, d.between(1, most_subs))) {
      // Now and then more goods than one page of twenty holds.
      const int goods = size >= 95 ? d.below(3) : d.chance(80) ? d.below(6) : d.between(15, 45);
      m.subs.push_back({sub_name, goods});
    }
    s.catalog.push_back(std::move(m));
  }

  Backend& b = s.backend;
  b.save = demo_shop::kSaveStyles[d.below(std::size(demo_shop::kSaveStyles))];
  b.batch = demo_shop::kBatchStyles[d.below(std::size(demo_shop::kBatchStyles))];
  b.logged_out = demo_shop::kLoggedOutStyles[d.below(std::size(demo_shop::kLoggedOutStyles))];
  b.escaping = d.chance(70);
  // Directories the user made by hand, named as the catalog's are.
  const int hand_made = d.chance(50) ? 0 : d.between(1, 4);
  for (int i = 0; i < hand_made; ++i) {
    const MainDir& m = s.catalog[static_cast<std::size_t>(d.below(static_cast<int>(s.catalog.size())))];
    const bool of_main = d.chance(50);
    HandMade h;
    h.name =
        of_main ? m.name : m.subs[static_cast<std::size_t>(d.below(static_cast<int>(m.subs.size())))].name;
    std::vector<int> tops;
    for (int j = 0; j < i; ++j)
      if (b.hand_made[static_cast<std::size_t>(j)].under < 0) tops.push_back(j);
    if (!tops.empty() && d.chance(50))
      h.under = tops[static_cast<std::size_t>(d.below(static_cast<int>(tops.size())))];
    h.other_supplier = h.under < 0 && d.chance(30);
    b.hand_made.push_back(h);
  }

  const int run_weights[] = {20, 30, 25, 15, 10};
  int roll = d.below(100), runs = 1;
  for (int w : run_weights) {
    if (roll < w) break;
    roll -= w;
    ++runs;
  }
  for (int i = 0; i < runs; ++i) {
    Run r;
    r.goods = d.chance(85);
    if (d.chance(30)) {
      for (int m = 0; m < static_cast<int>(s.catalog.size()); ++m)
        if (d.chance(60)) r.mains.push_back(m);
      if (r.mains.empty()) r.mains.push_back(d.below(static_cast<int>(s.catalog.size())));
      if (r.mains.size() == s.catalog.size()) r.mains.clear();
    }
    r.skip = d.chance(92);
    r.relogin = d.chance(85);
    const int faults = d.chance(35) ? 0 : d.between(1, 3);
    for (int f = 0; f < faults; ++f) r.faults.push_back(fault(d));
    if (d.chance(25)) {
      r.cut = d.chance(50) ? Cut::close : Cut::stop;
      r.cut_at_write = d.between(1, 6);
    }
    r.older_journal = i + 1 < runs && d.chance(15);
    if (i > 0 && d.chance(25)) {
      const int m = d.below(static_cast<int>(s.catalog.size()));
      const int sub = d.below(static_cast<int>(s.catalog[static_cast<std::size_t>(m)].subs.size()));
      r.changes.push_back({m, sub, d.chance(70) ? d.between(1, 25) : -d.between(1, 3)});
    }
    s.runs.push_back(std::move(r));
  }
  // Journals in two folders, from a stream of their own: the rest of a
  // seed's schedule stays as it was drawn before them.
  Draw folders(seed ^ 0x6A6F75726E616C73ull);
  for (std::size_t i = 0; i + 1 < s.runs.size(); ++i) {
    if (!folders.chance(25)) continue;
    Run& r = s.runs[i];
    r.journal_folder = folders.chance(50) ? JournalFolder::moved : JournalFolder::split;
    // An older version's journal in the other folder.
    if (r.journal_folder == JournalFolder::moved && folders.chance(35)) r.older_journal = true;
  }
  return s;
}

}  // namespace korvani::sim
