/*
 * Runs the docking code against an in-process demo shop, following a Schedule, and checks
 * invariants after each run. simulate builds a Simulation. Its run() starts the shop with the
 * schedule's back-end styles, loads the catalog and the hand-made directories, and then goes
 * through the runs in order. For each run it applies goods changes, logs in, installs the run's
 * faults, and runs goods docking or directory cloning through a SimView. It then moves or rewrites
 * the journal as the run asks and checks the shop's directories, batch saves, requests, log and
 * summary. Problems build up in the Simulation, and the loop stops after the first run that
 * reports any.
 */
#include "simulation/simulation.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>

#include "demo_shop.h"
#include "docking/docking.h"
#include "docking/goods_update.h"
#include "docking/recording_view.h"
#include "docking/run_journal.h"
#include "docking/run_record.h"
#include "platform/files.h"
#include "platform/http.h"
#include "state/files_dir.h"
#include "state/program_state.h"
#include "support/shop_invariants.h"
#include "support/test_support.h"
#include "web/web_request.h"

namespace korvani::sim {

namespace {

// Maps each Page to the end of the back-end path that the shop's fault rules match. The empty
// string comes back only for a value outside the listed cases.
const char* suffix(Page page) {
  switch (page) {
    case Page::save:
      return "saveDirectory.html";
    case Page::directory_page:
      return "initadd.html";
    case Page::goods_query:
      return "platFormDirGoodsDataQuery.html";
    case Page::batch_page:
      return "batchAddGoods.html";
    case Page::batch_save:
      return "batchSaveGoodAndDirectory.html";
    case Page::main_page:
      return "main.html";
  }
  return "";
}

// Turns a ScheduledFault into the shop's rule. The empty, firewall and rate-limit pages all use
// the shop's generic answer fault and differ only in body; empty_page leaves the body unset. A
// stall waits 20 ms, and both redirect kinds share one chain fault, with to_root choosing where it
// ends.
demo_shop::FaultRule rule(const ScheduledFault& f) {
  demo_shop::FaultRule r{.path_suffix = suffix(f.page), .skip = f.skip, .times = f.times};
  switch (f.kind) {
    case FaultKind::status_500:
      r.fault = demo_shop::Fault::status_500;
      break;
    case FaultKind::drop:
      r.fault = demo_shop::Fault::drop;
      break;
    case FaultKind::expired_session:
      r.fault = demo_shop::Fault::expired_session;
      break;
    case FaultKind::stall:
      r.fault = demo_shop::Fault::stall;
      r.stall_ms = 20;
      break;
    case FaultKind::truncated:
      r.fault = demo_shop::Fault::truncated;
      break;
    case FaultKind::refused:
      r.fault = demo_shop::Fault::refused;
      break;
    case FaultKind::empty_page:
      r.fault = demo_shop::Fault::answer;
      break;
    case FaultKind::firewall_page:
      r.fault = demo_shop::Fault::answer;
      r.body =
          "<html><head><title>访问被拦截</title></head><body><h1>您的请求已被网站防火墙拦截</h1>"
          "<p>拦截原因：疑似攻击请求。如有疑问请联系网站管理员。</p></body></html>";
      break;
    case FaultKind::rate_limit_page:
      r.fault = demo_shop::Fault::answer;
      r.body = "<html><body><p>请求过于频繁，请稍后再试</p></body></html>";
      break;
    case FaultKind::status:
      r.fault = demo_shop::Fault::status;
      r.status = f.status;
      r.acted_first = f.acted_first;
      break;
    case FaultKind::redirect_login:
    case FaultKind::redirect_root:
      r.fault = demo_shop::Fault::redirect_chain;
      r.to_root = f.kind == FaultKind::redirect_root;
      r.ends_session = f.ends_session;
      break;
  }
  return r;
}

// A write that acted, or whose answer cannot be told from one that did (a
// server error, no answer, a page that is not the back end's answer): it
// must not go again. A refusal, a logged-out answer, a firewall's or rate
// limiter's 4xx say plainly that it was not taken.
bool fate_unknown(const demo_shop::ReceivedRequest& r) {
  // For example, a status fault with code 404 returns false and may be sent again, while code 503
  // returns true.
  return r.took_effect || r.fault == demo_shop::Fault::status_500 || r.fault == demo_shop::Fault::drop ||
         r.fault == demo_shop::Fault::answer ||
         (r.fault == demo_shop::Fault::status && r.fault_status >= 500);
}

// Decodes form encoding: '+' becomes a space and % followed by two hex digits becomes that byte. A
// % without two hex digits after it is kept as is. hex folds letters to lower case with | 0x20, so
// %2C and %2c both give ','.
std::string decoded(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      const auto hex = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Splits on '&' and then at the first '=' in each part. Parts with no '=' are skipped, and a
// repeated key keeps its last value. For example, "a=1&b=x%2By" gives {a: "1", b: "x+y"}.
std::map<std::string, std::string> form(std::string_view body) {
  std::map<std::string, std::string> out;
  std::size_t from = 0;
  while (from <= body.size()) {
    std::size_t amp = body.find('&', from);
    if (amp == std::string_view::npos) amp = body.size();
    const std::string_view part = body.substr(from, amp - from);
    const std::size_t eq = part.find('=');
    if (eq != std::string_view::npos) out[decoded(part.substr(0, eq))] = decoded(part.substr(eq + 1));
    from = amp + 1;
  }
  return out;
}

// Empty pieces are skipped, so "1,,2," gives {"1", "2"}.
std::vector<std::string> split_ids(const std::string& list) {
  std::vector<std::string> out;
  std::size_t from = 0;
  while (from <= list.size()) {
    std::size_t comma = list.find(',', from);
    if (comma == std::string::npos) comma = list.size();
    if (comma > from) out.push_back(list.substr(from, comma - from));
    from = comma + 1;
  }
  return out;
}

// A view that keeps the summary's counts.
class SimView : public test::RecordingView {
 public:
  // Called when docking reaches its summary. over stays false otherwise, and check_summary and
  // check_removals then check nothing.
  void run_over(const RunCounts& c, const Text& why) override {
    counts = c;
    why_ended = why;
    over = true;
  }
  RunCounts counts;
  Text why_ended;
  bool over = false;
};

constexpr std::size_t kPerPage = kGoodsPageSize;

// Main i gets "100+i" and sub j of main i gets "10000+i*100+j"; for example, main 2, sub 3 gives
// "10203". Sub ids stay distinct only while each main has fewer than 100 subs.
std::string main_id(std::size_t i) { return std::to_string(100 + i); }
std::string sub_id(std::size_t i, std::size_t j) { return std::to_string(10000 + i * 100 + j); }

class Simulation {
 public:
  // Keeps references to the schedule and the callback, so both must outlive the Simulation;
  // simulate uses it as a temporary within one call.
  Simulation(const Schedule& s, const AfterRun& after_run) : s_(s), after_run_(after_run) {}

  std::vector<Problem> run() {
    // The cookie jar is cleared before and after, so no session from another simulation carries
    // over.
    platform::cookie_jar_clear();
    demo_shop::Options options;
    options.save_style = s_.backend.save;
    options.batch_style = s_.backend.batch;
    options.logged_out_style = s_.backend.logged_out;
    options.html_escaping = s_.backend.escaping;
    shop_ = std::make_unique<demo_shop::DemoShop>(options);
    // If the shop fails to start, the result is a single problem with run 0 and invariant "shop".
    if (!shop_->start()) return {{0, "shop", "the demo shop did not start"}};
    set_up();
    for (std::size_t r = 0; r < s_.runs.size(); ++r) {
      run_one(static_cast<int>(r + 1), s_.runs[r]);
      // Stops at the first run with problems so that later runs do not pile up consequences of the
      // same failure.
      if (!problems_.empty()) break;
    }
    shop_->set_write_acted_hook(nullptr);
    shop_->stop();
    platform::cookie_jar_clear();
    return problems_;
  }

 private:
  // Points state_ at the shop and at a fresh temporary files folder. items_ is filled with each
  // main followed by its subs, and run_one reads it back in exactly that order. Goods ids are
  // "g<sub id>x<n>" counting from 1; goods_sub_ maps each one back to its catalog position, and
  // listed_ keeps what the shop lists.
  void set_up() {
    state_.backend_root = shop_->backend_root();
    state_.supplier_host = shop_->supplier_host();
    state_.supplier_id = shop_->platform_id();
    state_.files_dir = files_.path().string();
    for (std::size_t i = 0; i < s_.catalog.size(); ++i) {
      const MainDir& m = s_.catalog[i];
      items_.push_back(test::main_item(main_id(i), m.name));
      for (std::size_t j = 0; j < m.subs.size(); ++j) {
        items_.push_back(test::sub_item(sub_id(i, j), m.subs[j].name, main_id(i)));
        std::vector<demo_shop::Goods> goods;
        for (int n = 1; n <= m.subs[j].goods; ++n) {
          const std::string id = "g" + sub_id(i, j) + "x" + std::to_string(n);
          goods.push_back({id, "goods " + id});
          goods_sub_[id] = {i, j};
        }
        listed_[{i, j}] = goods;
        shop_->set_goods(sub_id(i, j), goods);
      }
    }
    // The user's own directories, and those another supplier's runs docked.
    std::vector<std::string> ids;
    for (std::size_t h = 0; h < s_.backend.hand_made.size(); ++h) {
      const HandMade& made = s_.backend.hand_made[h];
      // An under that is not an index among the directories made so far falls back to the top
      // level, "0".
      const std::string parent = made.under >= 0 && static_cast<std::size_t>(made.under) < ids.size()
                                     ? ids[static_cast<std::size_t>(made.under)]
                                     : "0";
      ids.push_back(shop_->add_directory(made.name, parent));
      // Directories docked for another supplier get a journal line with a different supplier host
      // and a supplier directory id of 900+h. The docking code therefore reads them as another
      // supplier's.
      if (made.other_supplier) {
        const JournalEntry e{state_.backend_root,
                             Text("127.0.0.1:1"),
                             Text(std::to_string(900 + h)),
                             Text(ids.back()),
                             utf8_to_ansi(made.name),
                             false,
                             0,
                             Text(parent)};
        platform::append_line_durably(journal_path(state_), journal_line(e));
      }
    }
    // Each main, with its subs, may have one copy at first; each run with skip off adds one for
    // the mains it ticks.
    allowed_.assign(s_.catalog.size(), 1);
  }

  void change_goods(const GoodsChange& c) {
    // Changes that point past the catalog are ignored.
    if (c.main >= static_cast<int>(s_.catalog.size())) return;
    const auto i = static_cast<std::size_t>(c.main);
    if (c.sub >= static_cast<int>(s_.catalog[i].subs.size())) return;
    const auto j = static_cast<std::size_t>(c.sub);
    auto& list = listed_[{i, j}];
    // Positive: the shop makes the new ids and they go at the end of the list. Otherwise, up to
    // -delta goods are taken from the front, capped at the list length, and the shop gets the
    // shortened list; a delta of 0 takes nothing and sets the same list again.
    if (c.delta > 0) {
      for (const std::string& id : shop_->add_goods(sub_id(i, j), c.delta)) {
        list.push_back({id, "new " + id});
        goods_sub_[id] = {i, j};
      }
    } else {
      list.erase(list.begin(), list.begin() + std::min<std::ptrdiff_t>(-c.delta, std::ssize(list)));
      shop_->set_goods(sub_id(i, j), list);
    }
  }

  bool ticks(const Run& r, std::size_t main) const {
    // An empty mains list ticks every main directory.
    return r.mains.empty() ||
           std::find(r.mains.begin(), r.mains.end(), static_cast<int>(main)) != r.mains.end();
  }

  // Posts the credentials, then treats a non-empty main page as a successful log-in.
  bool log_in() {
    web_request(shop_->backend_root() + "login.html", 1, "username=admin&password=demo123");
    return !web_request(shop_->backend_root() + "main.html").empty();
  }

  void run_one(int number, const Run& r) {
    for (const GoodsChange& c : r.changes) change_goods(c);
    // A run with skip off may make each ticked directory once more, so allowed_ goes up before the
    // run. any_skip_off_ stays set for the rest of the simulation.
    if (!r.skip)
      for (std::size_t i = 0; i < s_.catalog.size(); ++i)
        if (ticks(r, i)) ++allowed_[i];
    any_skip_off_ = any_skip_off_ || !r.skip;
    // The previous run's faults are cleared before log_in, and this run's are added only after it.
    // Otherwise the log-in's own main.html request would use up a main_page fault's skip or times.
    shop_->clear_faults();
    log_in();
    for (const ScheduledFault& f : r.faults) shop_->add_fault(rule(f));

    SimView view;
    // A single cursor walks items_ in set_up's order, and subs are ticked with their main.
    for (std::size_t i = 0, at = 0; i < s_.catalog.size(); ++i) {
      view.items.push_back({items_[at++], ticks(r, i)});
      for (std::size_t j = 0; j < s_.catalog[i].subs.size(); ++j)
        view.items.push_back({items_[at++], ticks(r, i)});
    }
    view.skip = r.skip;
    // The list is the supplier's whole catalog: a run looks for directories
    // it dropped.
    view.catalog_whole = true;
    // The re-login prompt is answered only if the run allows it; the result tells docking whether
    // the log-in worked.
    view.on_login = [this, &r] { return r.relogin && log_in(); };
    // The counter is atomic because the hook bumps it from inside the shop's request handling.
    // With cut_at_write = 2, the second write that acts sets is_closed or stop, and every other
    // write does nothing.
    std::atomic<int> writes{0};
    if (r.cut != Cut::none) {
      shop_->set_write_acted_hook([&view, &writes, &r](const std::string&) {
        if (++writes != r.cut_at_write) return;
        if (r.cut == Cut::close)
          view.is_closed = true;
        else
          view.stop = true;
      });
    }
    // first_request marks where this run's requests begin, for check_summary. journal_before is
    // the byte where this run's journal lines begin, for a split.
    const std::size_t first_request = shop_->requests().size();
    const std::uintmax_t journal_before = journal_size();
    r.goods ? clone_and_dock_goods(view, state_) : clone_directories(view, state_);
    shop_->set_write_acted_hook(nullptr);
    shop_->clear_faults();
    // Split comes before the rewrite, so the rewrite sees only this run's lines. Moved comes after
    // it and moves the whole rewritten file, so its size is measured at that point.
    if (r.journal_folder == JournalFolder::split) to_other_folder(journal_before);
    if (r.older_journal) rewrite_as_older();
    if (r.journal_folder == JournalFolder::moved) to_other_folder(journal_size());
    // KORVANI_SIM_LOG=1: each run's log, to read beside a rerun seed.
    if (const char* show = std::getenv("KORVANI_SIM_LOG"); show && *show == '1') {
      std::cout << "---- run " << number << "'s log\n";
      for (const std::string& line : view.log_lines()) std::cout << line << "\n";
      // KORVANI_SIM_JOURNAL=1 too: the journal after it.
      if (const char* journal = std::getenv("KORVANI_SIM_JOURNAL"); journal && *journal == '1') {
        std::ifstream file(journal_path(state_), std::ios::binary);
        std::cout << "---- the journal after it\n" << std::string(std::istreambuf_iterator<char>(file), {});
      }
    }
    // The callback sees the shop before the checks run.
    if (after_run_) after_run_(*shop_, number);
    check(number, r, view, first_request);
  }

  std::uintmax_t journal_size() const {
    std::error_code error;
    // A missing journal counts as size 0.
    const std::uintmax_t size = std::filesystem::file_size(journal_path(state_), error);
    return error ? 0 : size;
  }

  // The files folder's journal up to byte `upto` (where a run began, its
  // lines being appended whole) appended to the other folder's, which the
  // next starts read beside it; the rest stays.
  void to_other_folder(std::uintmax_t upto) {
    // Nothing to move at 0. The other folder is recorded in state_ so that later runs read from
    // it. For example, with a 300-byte journal and upto 120, the first 120 bytes are appended to
    // the other folder's journal and 180 bytes stay.
    if (upto == 0) return;
    const std::filesystem::path path = journal_path(state_);
    const std::string text = test::read_file(path);
    state_.other_journal_dir = other_.path().string();
    const std::filesystem::path other = other_journal_path(state_);
    std::string moved = std::filesystem::exists(other) ? test::read_file(other) : std::string();
    moved += text.substr(0, static_cast<std::size_t>(upto));
    test::write_file(other, moved);
    if (upto >= text.size())
      std::filesystem::remove(path);
    else
      test::write_file(path, text.substr(static_cast<std::size_t>(upto)));
  }

  // The journal's goods lines of each directory as a version that counted
  // pages wrote them: "goods" once every goods the supplier lists was docked,
  // "pages:N" for pages 1 to N, "unconfirmed:N" for a page of unknown fate.
  // Only where the pages say exactly what the ids said; other directories
  // keep their lines by id.
  void rewrite_as_older() {
    // This supplier's goods lines are grouped by (supplier directory id, back-end id). Each
    // group's lines are written out again at the place of its first line, and every other line
    // stays where it was. An empty placeholder line holds that place.
    const std::filesystem::path path = journal_path(state_);
    const std::string text = test::read_file(path);
    struct Group {
      std::vector<JournalEntry> entries;
      std::size_t first_line = 0;
      bool by_page = false;  // has lines of an older version already
    };
    std::vector<std::string> lines;
    std::map<std::pair<Text, Text>, Group> groups;
    std::size_t from = 0;
    while (from < text.size()) {
      std::size_t end = text.find('\n', from);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(from, end - from);
      from = end + 1;
      const std::optional<JournalEntry> e = parse_journal_line(line);
      if (!e || e->is_directory() || e->supplier_host != state_.supplier_host) {
        lines.push_back(line);
        continue;
      }
      Group& g = groups[{e->supplier_dir_id, e->backend_id}];
      if (g.entries.empty()) {
        g.first_line = lines.size();
        lines.emplace_back();
      }
      // A group that already holds lines written by page (ids none) is left by id.
      g.by_page = g.by_page || e->ids == JournalEntry::Ids::none;
      g.entries.push_back(*e);
    }
    // A directory with page lines in the other folder's journal keeps its
    // lines by id here as well.
    if (const std::filesystem::path other = other_journal_path(state_);
        !other.empty() && std::filesystem::exists(other)) {
      const std::string other_text = test::read_file(other);
      for (std::size_t at = 0; at < other_text.size();) {
        std::size_t end = other_text.find('\n', at);
        if (end == std::string::npos) end = other_text.size();
        const std::optional<JournalEntry> e = parse_journal_line(other_text.substr(at, end - at));
        at = end + 1;
        if (!e || e->is_directory() || e->ids != JournalEntry::Ids::none) continue;
        const auto it = groups.find({e->supplier_dir_id, e->backend_id});
        if (it != groups.end()) it->second.by_page = true;
      }
    }
    std::map<std::size_t, std::string> replaced;  // first line of a group -> its lines
    for (const auto& [key, g] : groups) {
      std::string by_id;
      // The by-id text is the default replacement, so a group that cannot be rewritten is still
      // written out in full, gathered at its first line.
      for (const JournalEntry& e : g.entries) by_id += journal_line(e);
      replaced[g.first_line] = by_id;
      if (g.by_page) continue;
      std::set<Text> docked, unconfirmed;
      // Replays the lines in order. A docked id is added to docked and removed from unconfirmed,
      // an unconfirmed id is added to unconfirmed, and any other line clears the id from
      // unconfirmed. An id can therefore end up in both sets.
      for (const JournalEntry& e : g.entries)
        for (const Text& id : e.good_ids) {
          if (e.ids == JournalEntry::Ids::docked) {
            docked.insert(id);
            unconfirmed.erase(id);
          } else if (e.ids == JournalEntry::Ids::unconfirmed) {
            unconfirmed.insert(id);
          } else {
            unconfirmed.erase(id);
          }
        }
      const auto sub = sub_of(key.first);
      if (!sub) continue;
      const auto& listed = listed_[*sub];
      // Page by page in the supplier's order: docked pages first, then at
      // most pages of unknown fate, each page all of one kind.
      std::vector<int> kinds;  // per page: 1 docked, 2 unconfirmed, 0 neither
      bool exact = true;
      // Sorts each page of the current listing by kind; a page mixing kinds makes the rewrite
      // inexact. For example, with pages of 2 and a listing a, b, c where a and b are docked and c
      // is unconfirmed, the kinds are {1, 2}.
      for (std::size_t at = 0; at < listed.size(); at += kPerPage) {
        int kind = -1;
        for (std::size_t k = at; k < std::min(listed.size(), at + kPerPage); ++k) {
          const int this_kind = docked.count(listed[k].id) ? 1 : unconfirmed.count(listed[k].id) ? 2 : 0;
          if (kind >= 0 && kind != this_kind) exact = false;
          kind = this_kind;
        }
        kinds.push_back(kind);
      }
      std::size_t known = 0;  // ids of the listing the pages account for
      for (const auto& g2 : listed)
        if (docked.count(g2.id) || unconfirmed.count(g2.id)) ++known;
      // Every id in the sets must still be listed and appear in only one set. A docked id the
      // supplier has since withdrawn makes the counts differ, and the group keeps its by-id lines.
      if (!exact || known != docked.size() + unconfirmed.size()) continue;
      const JournalEntry& any = g.entries.front();
      JournalEntry older{any.backend_root, any.supplier_host, any.supplier_dir_id, any.backend_id, any.name};
      std::string out;
      int pages = 0;
      while (pages < static_cast<int>(kinds.size()) && kinds[static_cast<std::size_t>(pages)] == 1) ++pages;
      if (pages == static_cast<int>(kinds.size()) && pages > 0) {
        JournalEntry e = older;
        e.goods_docked = true;
        out += journal_line(e);
      } else if (pages > 0) {
        JournalEntry e = older;
        e.goods_pages = pages;
        out += journal_line(e);
      }
      for (std::size_t p = static_cast<std::size_t>(pages); p < kinds.size(); ++p) {
        // A docked page after a gap cannot be written as pages, so the group stays by id.
        if (kinds[p] == 1) exact = false;
        if (kinds[p] != 2) continue;
        JournalEntry e = older;
        e.unconfirmed_page = static_cast<int>(p) + 1;
        out += journal_line(e);
      }
      // If nothing was docked and no page is unconfirmed, out is empty and the by-id lines are
      // kept.
      if (exact && !out.empty()) replaced[g.first_line] = out;
    }
    std::string rewritten;
    // Blank lines are dropped; every placeholder has an entry in replaced.
    for (std::size_t k = 0; k < lines.size(); ++k) {
      const auto it = replaced.find(k);
      if (it != replaced.end())
        rewritten += it->second;
      else if (!lines[k].empty())
        rewritten += lines[k] + "\n";
    }
    test::write_file(path, rewritten);
  }

  // Linear search for the catalog position whose sub id matches; an id not in the catalog gives
  // nullopt.
  std::optional<std::pair<std::size_t, std::size_t>> sub_of(const Text& supplier_dir_id) const {
    for (std::size_t i = 0; i < s_.catalog.size(); ++i)
      for (std::size_t j = 0; j < s_.catalog[i].subs.size(); ++j)
        if (supplier_dir_id == sub_id(i, j)) return std::make_pair(i, j);
    return std::nullopt;
  }

  void problem(int run, const std::string& invariant, const std::string& detail) {
    problems_.push_back({run, invariant, detail});
  }

  // ---- the checks

  void check(int run, const Run& r, const SimView& view, std::size_t first_request) {
    // Copies are found by name. A main copy is a directory a run saved at the top level under a
    // catalog main's name. A sub copy is a saved directory with the sub's name under one of that
    // main's copies.
    const std::vector<demo_shop::Directory> dirs = shop_->directories();
    std::map<std::string, const demo_shop::Directory*> by_id;
    for (const auto& d : dirs) by_id[d.id] = &d;
    // The copies of each catalog directory the runs made.
    std::vector<std::vector<std::string>> main_copies(s_.catalog.size());
    std::map<std::pair<std::size_t, std::size_t>, std::vector<std::string>> sub_copies;
    std::map<std::string, std::pair<std::size_t, std::size_t>> copy_of;  // back-end id -> catalog sub
    for (std::size_t i = 0; i < s_.catalog.size(); ++i)
      for (const auto& d : dirs)
        if (d.saved && d.parent_id == "0" && d.name == s_.catalog[i].name) main_copies[i].push_back(d.id);
    for (std::size_t i = 0; i < s_.catalog.size(); ++i)
      for (std::size_t j = 0; j < s_.catalog[i].subs.size(); ++j)
        for (const auto& d : dirs)
          if (d.saved && d.name == s_.catalog[i].subs[j].name &&
              std::count(main_copies[i].begin(), main_copies[i].end(), d.parent_id)) {
            sub_copies[{i, j}].push_back(d.id);
            copy_of[d.id] = {i, j};
          }

    // Every directory a run made stands under its own parent.
    for (const auto& d : dirs) {
      // Catalog copies and top-level directories named like a catalog main pass; any other
      // directory a run saved is reported.
      if (!d.saved || copy_of.count(d.id)) continue;
      if (d.parent_id == "0") {
        if (std::none_of(s_.catalog.begin(), s_.catalog.end(),
                         [&](const MainDir& m) { return m.name == d.name; }))
          problem(run, "own parent", "directory " + d.id + " \"" + d.name + "\" was saved at the top level");
        continue;
      }
      const auto parent = by_id.find(d.parent_id);
      problem(run, "own parent",
              "directory " + d.id + " \"" + d.name + "\" was saved under " + d.parent_id +
                  (parent == by_id.end() ? std::string(" (gone)")
                                         : " \"" + parent->second->name + "\"" +
                                               (parent->second->saved ? "" : " (not made by a run)")) +
                  ", which is no parent of that name in the catalog");
    }
    // Each ticked directory once (once more for each run told not to skip).
    for (std::size_t i = 0; i < s_.catalog.size(); ++i) {
      // A sub has the same allowance as its main, allowed_[i].
      const auto too_many = [&](const std::vector<std::string>& ids, const std::string& name) {
        if (static_cast<int>(ids.size()) <= allowed_[i]) return;
        std::string list;
        for (const auto& id : ids) list += " " + id;
        problem(run, "once", "\"" + name + "\" stands " + std::to_string(ids.size()) + " times:" + list);
      };
      too_many(main_copies[i], s_.catalog[i].name);
      for (std::size_t j = 0; j < s_.catalog[i].subs.size(); ++j)
        too_many(sub_copies[{i, j}], s_.catalog[i].name + "/" + s_.catalog[i].subs[j].name);
    }

    // Goods: only in their own directory's copies, and only in copies a
    // run made; no goods into more copies than there may be.
    std::map<std::string, std::set<std::string>> docked_into;
    for (const demo_shop::BatchSave& save : shop_->batch_saves()) {
      // Only batch saves the shop accepted count. A goods saved into a directory no run made is
      // reported, and so is a goods saved into a copy of some other sub. Ids that are not in
      // goods_sub_ skip the second check.
      if (!save.accepted) continue;
      const auto into = by_id.find(save.dir_id);
      for (const std::string& id : save.good_ids) {
        docked_into[id].insert(save.dir_id);
        if (into == by_id.end() || !into->second->saved) {
          problem(run, "not into others'",
                  "goods " + id + " was docked into " + save.dir_id +
                      (into == by_id.end() ? std::string() : " \"" + into->second->name + "\"") +
                      ", which no run made (by hand, or another supplier's)");
          continue;
        }
        const auto whose = goods_sub_.find(id);
        const auto copy = copy_of.find(save.dir_id);
        if (whose != goods_sub_.end() && (copy == copy_of.end() || copy->second != whose->second))
          problem(run, "own directory",
                  "goods " + id + " of " + path_of(whose->second) + " was docked into " + save.dir_id +
                      " \"" + into->second->name + "\"");
      }
    }
    for (const auto& [id, into] : docked_into) {
      const auto whose = goods_sub_.find(id);
      if (whose == goods_sub_.end()) continue;
      // The number of distinct directories a goods went into is capped by its main's allowance.
      if (static_cast<int>(into.size()) > allowed_[whose->second.first])
        problem(run, "once", "goods " + id + " stands in " + std::to_string(into.size()) + " directories");
    }
    std::vector<std::string> texts;
    for (const Text& t : items_) texts.push_back(t);
    for (const std::string& p : test::written_twice(*shop_))
      // A run told not to skip makes its directories again on purpose.
      if (!any_skip_off_ || p.rfind("directory", 0) != 0) problem(run, "written once", p);
    for (const std::string& p : test::in_wrong_directory(*shop_, texts)) problem(run, "own directory", p);

    check_writes(run);
    check_told(run, r, view, main_copies, sub_copies);
    check_summary(run, view, first_request);
    check_removals(run, view);
  }

  std::string path_of(std::pair<std::size_t, std::size_t> sub) const {
    return s_.catalog[sub.first].name + "/" + s_.catalog[sub.first].subs[sub.second].name;
  }

  // No batch save sent twice for one goods into one directory, over all
  // runs so far, but after one the back end answered plainly as not taken.
  // (A directory save whose fate was unknown may go again once the directory
  // page shows it made nothing: the page settles it, and "once" holds the
  // copies. No page shows which goods a directory holds.)
  void check_writes(int run) {
    // Covers every request so far, not just this run's, and counts only batch saves whose fate is
    // unknown, per goods id and goodDirs. For example, a batch save that was dropped and then sent
    // again with the same goods and directory counts 2 and is reported.
    std::map<std::pair<std::string, std::string>, int> batches;  // (goods id, directory) -> sends
    for (const demo_shop::ReceivedRequest& req : shop_->requests()) {
      if (req.side != "backend" || req.path != test::kBatchSave || !fate_unknown(req)) continue;
      const auto fields = form(req.body);
      const auto get = [&](const char* name) {
        const auto it = fields.find(name);
        return it == fields.end() ? std::string() : it->second;
      };
      for (const std::string& id : split_ids(get("goodIds"))) ++batches[{id, get("goodDirs")}];
    }
    for (const auto& [what, sent] : batches)
      if (sent > 1)
        problem(run, "sent once",
                "goods " + what.first + " was sent into directory " + what.second + " " +
                    std::to_string(sent) +
                    " times where its fate could not be told apart from a batch save that acted");
  }

  // Every directory the run got through and every goods it lists stands in
  // the shop, or the run's log names it as failed or of unknown fate.
  void check_told(int run, const Run& r, const SimView& view,
                  const std::vector<std::vector<std::string>>& main_copies,
                  std::map<std::pair<std::size_t, std::size_t>, std::vector<std::string>>& sub_copies) {
    const std::vector<std::string> lines = view.log_lines();
    // Counts an item as named when a log line contains its name together with one of the three
    // failure markers.
    const auto named = [&](const std::string& name) {
      for (const std::string& line : lines)
        if (line.find(name) != std::string::npos &&
            (line.find("未") != std::string::npos || line.find("失败") != std::string::npos ||
             line.find("超过") != std::string::npos))
          return true;
      return false;
    };
    // The ticked items in the order the run walks them: (main, -1) for a
    // main directory. The run got through the first `done`.
    std::vector<std::pair<std::size_t, int>> walked;
    for (std::size_t i = 0; i < s_.catalog.size(); ++i) {
      if (!ticks(r, i)) continue;
      walked.push_back({i, -1});
      for (std::size_t j = 0; j < s_.catalog[i].subs.size(); ++j) walked.push_back({i, static_cast<int>(j)});
    }
    auto listed = shop_->goods_by_directory();
    // The last progress entry tells how many walked items the run got through, capped at the
    // walk's length; with no progress, nothing is checked.
    const std::size_t done =
        view.progress.empty()
            ? 0
            : std::min<std::size_t>(walked.size(), static_cast<std::size_t>(view.progress.back().first));
    for (std::size_t k = 0; k < done; ++k) {
      const std::size_t i = walked[k].first;
      const MainDir& m = s_.catalog[i];
      if (walked[k].second < 0) {
        if (main_copies[i].empty() && !named(m.name))
          problem(run, "told", "main directory \"" + m.name + "\" was neither made nor named as failed");
        continue;
      }
      const auto j = static_cast<std::size_t>(walked[k].second);
      const auto& copies = sub_copies[{i, j}];
      const std::string name = m.subs[j].name;
      if (copies.empty()) {
        if (!named(name))
          problem(run, "told", "\"" + path_of({i, j}) + "\" was neither made nor named as failed");
        continue;
      }
      // Goods are checked only for goods runs.
      if (!r.goods) continue;
      std::set<std::string> docked;
      for (const std::string& c : copies)
        for (const std::string& id : shop_->goods_docked(c)) docked.insert(id);
      std::string missing;
      int count = 0;
      // What the supplier lists now, by the shop's own word.
      for (const std::string& id : listed[sub_id(i, j)])
        if (!docked.count(id) && count++ < 5) missing += " " + id;
      if (count > 0 && !named(name))
        problem(run, "told",
                std::to_string(count) + " goods of \"" + path_of({i, j}) +
                    "\" are neither docked nor named as failed or of unknown fate:" + missing);
    }
  }

  // Nothing the summary counts is missing from the shop.
  void check_summary(int run, const SimView& view, std::size_t first_request) {
    // Only runs that reached the summary are checked. Made and docked count only this run's
    // requests that took effect, and the summary may claim fewer than that but not more.
    if (!view.over) return;
    int made = 0, docked = 0;
    const auto requests = shop_->requests();
    for (std::size_t k = first_request; k < requests.size(); ++k) {
      const auto& req = requests[k];
      if (!req.took_effect) continue;
      if (req.path == test::kSave) ++made;
      if (req.path == test::kBatchSave) {
        const auto fields = form(req.body);
        const auto it = fields.find("goodIds");
        if (it != fields.end()) docked += static_cast<int>(split_ids(it->second).size());
      }
    }
    if (view.counts.created > made)
      problem(run, "summary",
              "the summary counts " + std::to_string(view.counts.created) +
                  " directories made; the shop made " + std::to_string(made));
    if (view.counts.goods > docked)
      problem(run, "summary",
              "the summary counts " + std::to_string(view.counts.goods) + " goods docked; the shop took " +
                  std::to_string(docked));
  }

  // Named as taken away only what the supplier took away: no goods it still
  // lists, and no directory (the catalog here drops none). A goods page cut
  // short or unread, a page past the limit, must take nothing as gone.
  void check_removals(int run, const SimView& view) {
    if (!view.over) return;
    std::set<std::string> on_sale;
    // on_sale comes from listed_, which change_goods keeps in step with the shop. Because the
    // catalog never drops a directory, every named directory removal is reported.
    for (const auto& [sub, goods] : listed_)
      for (const demo_shop::Goods& g : goods) on_sale.insert(g.id);
    for (const WithdrawnGoods& g : view.counts.removals.goods)
      for (const Text& id : g.ids)
        if (on_sale.count(id))
          problem(run, "taken away",
                  "goods " + id + " of \"" + ansi_to_utf8(g.directory) +
                      "\" is named as taken off sale; the supplier lists it");
    for (const DroppedDirectory& d : view.counts.removals.directories)
      problem(run, "taken away",
              "directory " + d.backend_id + " \"" + ansi_to_utf8(d.name) +
                  "\" is named as dropped; the catalog holds it");
  }

  // References to the schedule and callback given to the constructor.
  const Schedule& s_;
  const AfterRun& after_run_;
  std::unique_ptr<demo_shop::DemoShop> shop_;
  test::TempDir files_;
  test::TempDir other_;  // the other folder a start may keep its files in
  ProgramState state_;
  std::vector<Text> items_;
  // What the shop lists for each sub, in the supplier's order.
  std::map<std::pair<std::size_t, std::size_t>, std::vector<demo_shop::Goods>> listed_;
  // Ids stay here after they are withdrawn, so older batch saves can still be traced to their sub.
  std::map<std::string, std::pair<std::size_t, std::size_t>> goods_sub_;
  std::vector<int> allowed_;  // copies each main directory (and each of its subs) may have
  bool any_skip_off_ = false;
  std::vector<Problem> problems_;
};

}  // namespace

// The Simulation is a temporary, so every call starts from a fresh shop, a fresh folder and fresh
// state.
std::vector<Problem> simulate(const Schedule& schedule, const AfterRun& after_run) {
  return Simulation(schedule, after_run).run();
}

// One indented line per problem: run number, invariant in brackets, then detail.
std::string describe(const std::vector<Problem>& problems) {
  std::string out;
  for (const Problem& p : problems)
    out += "  run " + std::to_string(p.run) + " [" + p.invariant + "] " + p.detail + "\n";
  return out;
}

}  // namespace korvani::sim
