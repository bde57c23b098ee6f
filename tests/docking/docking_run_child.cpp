// One goods docking run through the real worker, in a process of its own,
// for tests that kill a run with SIGKILL at a write's edge and run it again.
//
//   docking_run_child BACKEND_ROOT SUPPLIER_HOST SUPPLIER_ID FILES_DIR [before:N | answered:N]
//
// It logs into the demo shop's back end, docks the catalog of
// cut_run_catalog.h with its journal in FILES_DIR, and prints the run's log
// lines (UTF-8, one a line) on stdout as they come. With "before:N" it kills itself just
// before its Nth write goes out; with "answered:N" once that write's answer
// is in, before the run has seen it.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "docking/cut_run_catalog.h"
#include "docking/docking.h"
#include "docking/recording_view.h"
#include "state/program_state.h"
#include "web/web_request.h"

namespace {

korvani::WriteMoment kill_moment = korvani::WriteMoment::before_sending;
int kill_at_write = 0;  // 0: never
int writes = 0;

void kill_at_edge(korvani::WriteMoment moment, std::string_view) {
  if (moment == korvani::WriteMoment::before_sending) ++writes;
  if (writes == kill_at_write && moment == kill_moment) ::raise(SIGKILL);
}

// Each line as it comes, so that a run killed half-way leaves its log up to
// that point.
class PrintingView : public korvani::test::RecordingView {
 public:
  void append_log(const korvani::Text& line) override {
    RecordingView::append_log(line);
    std::string utf8 = korvani::ansi_to_utf8(line);
    while (!utf8.empty() && (utf8.back() == '\n' || utf8.back() == '\r')) utf8.pop_back();
    std::cout << utf8 << std::endl;
  }
};

bool parse_kill_point(const std::string& point) {
  const std::size_t colon = point.find(':');
  if (colon == std::string::npos) return false;
  const std::string moment = point.substr(0, colon);
  if (moment == "before") {
    kill_moment = korvani::WriteMoment::before_sending;
  } else if (moment == "answered") {
    kill_moment = korvani::WriteMoment::answered;
  } else {
    return false;
  }
  kill_at_write = std::atoi(point.c_str() + colon + 1);
  return kill_at_write > 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace korvani;
  if ((argc != 5 && argc != 6) || (argc == 6 && !parse_kill_point(argv[5]))) {
    std::cerr << "usage: docking_run_child BACKEND_ROOT SUPPLIER_HOST SUPPLIER_ID FILES_DIR "
                 "[before:N | answered:N]\n";
    return 2;
  }
  ProgramState state;
  state.backend_root = argv[1];
  state.supplier_host = argv[2];
  state.supplier_id = argv[3];
  state.files_dir = argv[4];

  web_request(state.backend_root + "login.html", 1, "username=admin&password=demo123");
  if (web_request(state.backend_root + "main.html").empty()) {
    std::cerr << "no log-in at " << argv[1] << "\n";
    return 2;
  }
  if (kill_at_write > 0) set_write_test_hook(kill_at_edge);

  PrintingView view;
  for (const test::CutRunDirectory& d : test::kCutRunCatalog)
    view.items.push_back({d.parent ? test::sub_item(d.id, d.name, d.parent) : test::main_item(d.id, d.name)});
  clone_and_dock_goods(view, state);
  return 0;
}
