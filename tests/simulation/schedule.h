#pragma once
// One simulated history: a supplier's catalog, a back end as the user left
// it, and a sequence of docking runs with the faults each meets. A value
// that a seed draws, the shrinker cuts down, and that prints itself as a C++
// initializer to paste into the table of known cases.
#include <cstdint>
#include <string>
#include <vector>

#include "demo_shop.h"

namespace korvani::sim {

struct SubDir {
  std::string name;  // UTF-8
  int goods = 0;     // goods the supplier lists at the start
};

struct MainDir {
  std::string name;          // UTF-8; no two main directories of a catalog share one
  std::vector<SubDir> subs;  // no two of one main directory share a name
};

// A directory the back end holds before the first run, made by hand.
struct HandMade {
  std::string name;
  int under = -1;  // index of an earlier top-level hand-made directory; -1: top level
  // Docked earlier for another supplier: another supplier's journal lines
  // give it as theirs.
  bool other_supplier = false;
};

struct Backend {
  demo_shop::SaveStyle save = demo_shop::SaveStyle::page;
  demo_shop::BatchStyle batch = demo_shop::BatchStyle::page;
  demo_shop::LoggedOutStyle logged_out = demo_shop::LoggedOutStyle::redirect;
  bool escaping = true;
  std::vector<HandMade> hand_made = {};
};

enum class FaultKind {
  status_500,       // an error page, status 500, before the request acts
  drop,             // the connection closed unanswered, before the request acts
  expired_session,  // the session lost at this request (before a write, or at the request after one)
  stall,            // after the request acted: part of the page, then nothing, then the end
  truncated,        // after the request acted: half the page
  refused,          // the back end's own refusal, in its answer style
  empty_page,       // status 200, an empty page, before the request acts
  firewall_page,    // status 200, a firewall's reason page
  rate_limit_page,  // status 200, a rate limiter's reason page
  status,           // ScheduledFault::status (4xx or 5xx) with the shop's reason page for it
  redirect_login,   // a redirect chain that ends at the log-in page
  redirect_root,    // a redirect chain that ends at the back end's root, which shows the log-in form
};

// The back end's page a fault waits for, by the end of its path.
enum class Page { save, directory_page, goods_query, batch_page, batch_save, main_page };

struct ScheduledFault {
  Page page = Page::save;
  FaultKind kind = FaultKind::status_500;
  int skip = 0;    // requests of that page let through first in the run
  int times = 1;   // then faulted (-1: every one after)
  int status = 0;  // FaultKind::status's code
  // FaultKind::status: the request acts before its answer is replaced.
  bool acted_first = false;
  bool ends_session = true;  // the redirects: the session ends with them
};

// How a run is cut off at a write boundary: the window closed while the
// write's answer is on its way (the request in flight ends unanswered for the
// run, as when the window closes), or stop pressed then.
enum class Cut { none, close, stop };

// The supplier changes a sub-directory's goods before a run: `delta` new
// goods put on sale at the end of its list, or -delta withdrawn from its
// front.
struct GoodsChange {
  int main = 0;
  int sub = 0;
  int delta = 0;
};

// Where the journal written so far stands once a run is over, as a version
// that chose its files folder afresh at every start would have left it: the
// next runs read it in the other folder beside the files folder's, and write
// the files folder's only.
enum class JournalFolder {
  kept,   // in the files folder
  moved,  // all of it into the other folder (after what that holds already); later runs begin a new one
  split,  // the lines written before this run into the other folder; this run's stay in the files folder
};

struct Run {
  bool goods = true;            // a goods run; a cloning run otherwise
  std::vector<int> mains = {};  // the main directories ticked, with their subs; empty: all
  bool skip = true;             // "跳过已对接目录"
  bool relogin = true;          // the re-login window is answered with a new log-in
  std::vector<ScheduledFault> faults = {};
  Cut cut = Cut::none;
  int cut_at_write = 0;                   // the write (from 1, counted in the run) whose answer it cuts
  std::vector<GoodsChange> changes = {};  // made before the run
  // The run was made by a version that counted goods by page: once it is
  // over, its goods lines are rewritten as that version wrote them (where
  // pages say exactly what the ids said), and the next run reads those.
  bool older_journal = false;
  // Applied after the rewrite as an older version's: moved, that version's
  // journal is the other folder's. Split comes first: the rewrite then takes
  // this run's lines alone.
  JournalFolder journal_folder = JournalFolder::kept;
};

struct Schedule {
  std::vector<MainDir> catalog;
  Backend backend = {};
  std::vector<Run> runs = {};
};

// The schedule as a C++ initializer of Schedule.
std::string to_cpp(const Schedule& schedule);
// Its size, for the shrinker's progress: directories, goods, runs, faults.
std::size_t weight(const Schedule& schedule);

}  // namespace korvani::sim
