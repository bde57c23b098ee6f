// A goods docking run killed with SIGKILL at each edge of each of its writes,
// then run again to the end: power, a crash or the task manager can end the
// program anywhere. After each pair the shop holds every directory once,
// under its own parent, and every goods id once in its own directory; or the
// second run's log names what it could not confirm, and nothing was made
// twice. The run goes in a child process (docking_run_child) against the
// demo shop in this one. The writes are counted in a clean run first, so
// that every edge of every write is tried.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "demo_shop.h"
#include "docking/cut_run_catalog.h"
#include "docking/recording_view.h"
#include "docking/run_journal.h"
#include "support/test_support.h"
#include "text/text.h"

extern char** environ;

namespace korvani {
namespace {

namespace fs = std::filesystem;
using test::CutRunDirectory;
using test::kCutRunCatalog;

// Where the first run of a pair is cut off, around its Nth write.
enum class Cut {
  before_sending,  // the child kills itself just before the write goes out
  shop_acted,      // the shop kills the child once the write took effect, before answering
  answered,        // the child kills itself once the answer is in, before the run sees it
};

const char* cut_name(Cut cut) {
  switch (cut) {
    case Cut::before_sending:
      return "before sending";
    case Cut::shop_acted:
      return "after the shop acted";
    case Cut::answered:
      return "after the answer";
  }
  return "?";
}

// One write of the clean run: what it was, and the name of its item as a
// log line would start with it.
struct Write {
  std::string label;
  std::string item;
};

struct ChildRun {
  bool started = false;
  bool killed = false;  // by SIGKILL
  bool timed_out = false;
  int exit_code = -1;  // when it exited
  std::string out;     // its log lines
};

// A child that runs this long is hung: it is killed and the pair fails.
constexpr auto kChildBound = std::chrono::seconds(30);

std::string form_field(const std::string& body, const std::string& key) {
  const std::string amp = "&" + body;
  const std::size_t at = amp.find("&" + key + "=");
  if (at == std::string::npos) return {};
  const std::size_t from = at + key.size() + 2;
  const std::size_t end = amp.find('&', from);
  return ansi_to_utf8(
      percent_decode(amp.substr(from, end == std::string::npos ? std::string::npos : end - from)));
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class KillPoints : public ::testing::Test {
 protected:
  // A shop of its own for each pair: what an earlier pair made must not
  // hide what this one makes twice.
  static std::unique_ptr<demo_shop::DemoShop> fresh_shop() {
    auto shop = std::make_unique<demo_shop::DemoShop>();
    if (!shop->start()) return nullptr;
    for (const CutRunDirectory& d : kCutRunCatalog) {
      if (!d.parent) continue;
      std::vector<demo_shop::Goods> goods;
      for (const std::string& id : test::cut_run_goods(d)) goods.push_back({id, "goods " + id});
      shop->set_goods(d.id, goods);
    }
    return shop;
  }

  ChildRun run_child(const demo_shop::DemoShop& shop, const fs::path& files, const fs::path& out,
                     const std::string& kill_point) {
    std::vector<std::string> args = {KORVANI_DOCKING_RUN_CHILD, shop.backend_root(), shop.supplier_host(),
                                     shop.platform_id(), files.string()};
    if (!kill_point.empty()) args.push_back(kill_point);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ChildRun run;
    if (spawned != 0) return run;
    run.started = true;
    child_ = pid;
    int status = 0;
    const auto give_up = std::chrono::steady_clock::now() + kChildBound;
    for (;;) {
      const pid_t ended = ::waitpid(pid, &status, WNOHANG);
      if (ended == pid) break;
      if (ended < 0 && errno != EINTR) {
        child_ = 0;
        return run;  // neither killed nor exited: the pair fails
      }
      if (std::chrono::steady_clock::now() > give_up) {
        run.timed_out = true;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    child_ = 0;
    run.killed = !run.timed_out && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
    run.out = test::read_file(out);
    return run;
  }

  // The shop kills the child when its Nth write has acted, and answers
  // only once the child is gone.
  void kill_child_when_acted(demo_shop::DemoShop& shop, int n) {
    auto acted = std::make_shared<int>(0);
    shop.set_write_acted_hook([this, acted, n](const std::string&) {
      if (++*acted != n) return;
      // Set as the spawn returns, long before the child's first write,
      // which comes after its log-in; waited for all the same.
      pid_t pid = child_;
      for (int i = 0; pid <= 0 && i < 5000; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        pid = child_;
      }
      if (pid <= 0) return;
      ::kill(pid, SIGKILL);
      siginfo_t info{};
      ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
    });
  }

  static std::size_t writes_received(const demo_shop::DemoShop& shop) {
    std::size_t count = 0;
    for (const demo_shop::ReceivedRequest& r : shop.requests())
      count += r.path == test::kSave || r.path == test::kBatchSave;
    return count;
  }

  // The writes of a clean run, in order.
  static std::vector<Write> writes_of(const demo_shop::DemoShop& shop) {
    std::map<std::string, demo_shop::Directory> dir_of;
    for (const demo_shop::Directory& d : shop.directories()) dir_of[d.id] = d;
    auto path_of = [&](const std::string& id) {
      const auto it = dir_of.find(id);
      if (it == dir_of.end()) return "?" + id;
      const auto parent = dir_of.find(it->second.parent_id);
      return parent == dir_of.end() ? it->second.name : parent->second.name + "/" + it->second.name;
    };
    std::vector<Write> writes;
    std::map<std::string, int> batches;
    for (const demo_shop::ReceivedRequest& r : shop.requests()) {
      if (r.path == test::kSave) {
        const std::string parent = form_field(r.body, "parentId");
        const std::string name = form_field(r.body, "title");
        writes.push_back(
            {"directory save of " + (parent == "0" ? name : path_of(parent) + "/" + name), name});
      } else if (r.path == test::kBatchSave) {
        const std::string dir = form_field(r.body, "goodDirs");
        const auto it = dir_of.find(dir);
        writes.push_back({"batch save " + std::to_string(++batches[dir]) + " into " + path_of(dir),
                          it == dir_of.end() ? "?" : it->second.name});
      }
    }
    return writes;
  }

  struct Verdict {
    std::vector<std::string> faults;   // empty: the pair is sound
    std::set<std::string> named;       // items the rerun said it could not confirm
    std::vector<std::string> missing;  // what the shop lacks, for the outcome
  };

  // What the shop holds against the catalog, judged by back-end parent id,
  // and the rerun's log against what the shop lacks. Only the item whose
  // write was cut off may be left unconfirmed.
  static Verdict judge(const demo_shop::DemoShop& shop, const std::string& rerun_out,
                       const std::string& cut_item) {
    Verdict v;
    const std::vector<demo_shop::Directory> dirs = shop.directories();
    std::map<std::string, std::string> name_of;
    for (const demo_shop::Directory& d : dirs) name_of[d.id] = d.name;
    std::map<std::pair<std::string, std::string>, std::vector<std::string>> made;  // (parent, name) -> ids
    for (const demo_shop::Directory& d : dirs)
      if (d.saved) made[{d.parent_id, d.name}].push_back(d.id);
    for (const auto& [where, ids] : made)
      if (ids.size() > 1)
        v.faults.push_back("\"" + where.second + "\" made " + std::to_string(ids.size()) + " times under " +
                           (where.first == "0" ? "the top" : "\"" + name_of[where.first] + "\""));

    // Goods by the directory that accepted them, and each goods id's count.
    std::map<std::string, std::set<std::string>> goods_in;
    std::map<std::string, int> docked_times;
    for (const demo_shop::BatchSave& s : shop.batch_saves()) {
      if (!s.accepted) continue;
      for (const std::string& g : std::set<std::string>(s.good_ids.begin(), s.good_ids.end())) {
        goods_in[s.dir_id].insert(g);
        ++docked_times[g];
      }
    }
    std::map<int, std::string> docked_again;  // times -> the goods ids docked that often
    for (const auto& [g, times] : docked_times)
      if (times > 1) docked_again[times] += " " + g;
    for (const auto& [times, goods] : docked_again)
      v.faults.push_back("goods docked " + std::to_string(times) + " times:" + goods);

    std::map<std::string, std::string> backend_id;  // supplier id -> back-end id
    std::map<std::string, std::string> main_name;   // supplier id of a main directory -> name
    std::set<std::string> placed;
    struct Gap {
      std::string label, name, main;
    };
    std::vector<Gap> gaps;
    for (const CutRunDirectory& d : kCutRunCatalog) {
      if (!d.parent) main_name[d.id] = d.name;
      const std::string main = d.parent ? main_name[d.parent] : "";
      const std::string label = d.parent ? main + "/" + d.name : d.name;
      const std::string parent = d.parent ? backend_id[d.parent] : "0";
      const auto ids = parent.empty() ? std::vector<std::string>{} : made[{parent, d.name}];
      if (ids.empty()) {
        gaps.push_back({label, d.name, main});
        continue;
      }
      placed.insert(ids.begin(), ids.end());
      backend_id[d.id] = ids.front();
      if (!d.parent) continue;
      const std::vector<std::string> want = test::cut_run_goods(d);
      std::size_t have = 0;
      for (const std::string& g : want) have += goods_in[ids.front()].count(g);
      if (have < want.size())
        gaps.push_back(
            {label + " goods (" + std::to_string(have) + " of " + std::to_string(want.size()) + ")", d.name,
             main});
    }
    for (const demo_shop::Directory& d : dirs)
      if (d.saved && !placed.count(d.id))
        v.faults.push_back("\"" + d.name + "\" made under " +
                           (d.parent_id == "0" ? "the top" : "\"" + name_of[d.parent_id] + "\"") +
                           ", where the catalog has no such directory");
    // Goods of a sub-directory, by the supplier id their ids start with.
    for (const auto& [dir, goods] : goods_in)
      for (const std::string& g : goods) {
        const auto own = backend_id.find(g.substr(0, g.find('-')));
        if (own == backend_id.end() || own->second != dir)
          v.faults.push_back("goods " + g + " docked into \"" + name_of[dir] + "\" (" + dir +
                             "), not its own");
      }

    // The rerun's lines that leave an item unconfirmed, by the item they
    // start with (the longest name that fits: "A2" before "A").
    for (const std::string& line : lines_of(rerun_out)) {
      if (line.find("未确认") == std::string::npos) continue;
      std::string item;
      for (const CutRunDirectory& d : kCutRunCatalog)
        if (line.rfind(d.name, 0) == 0 && std::string(d.name).size() > item.size()) item = d.name;
      if (!item.empty()) v.named.insert(item);
    }
    std::set<std::string> gap_names;
    for (const Gap& g : gaps) gap_names.insert(g.label);
    for (const Gap& g : gaps) {
      v.missing.push_back(g.label);
      const bool under_named_gap = !g.main.empty() && gap_names.count(g.main) && v.named.count(g.main);
      if (!v.named.count(g.name) && !under_named_gap)
        v.faults.push_back(g.label + " is missing, and the rerun's log does not say it could not confirm it");
    }
    for (const std::string& n : v.named)
      if (n != cut_item)
        v.faults.push_back("the rerun left \"" + n + "\" unconfirmed, but its write was not cut off");
    return v;
  }

  static std::string outcome(const Verdict& v) {
    if (!v.faults.empty()) {
      std::string out = "FAILED:";
      for (const std::string& f : v.faults) out += " " + f + ";";
      return out;
    }
    if (v.named.empty()) return "whole";
    std::string out = "named unconfirmed:";
    for (const std::string& n : v.named) out += " " + n;
    if (v.missing.empty()) return out + " (in place)";
    out += " (missing:";
    for (const std::string& m : v.missing) out += " " + m;
    return out + ")";
  }

  // The directories the shop holds and the goods it accepted, for a
  // failure's message.
  static std::string holdings(const demo_shop::DemoShop& shop) {
    std::string out;
    for (const demo_shop::Directory& d : shop.directories())
      out += "  " + d.id + " \"" + d.name + "\" under " + d.parent_id + (d.saved ? "" : " (there before)") +
             "\n";
    for (const demo_shop::BatchSave& s : shop.batch_saves()) {
      out += std::string("  batch save into ") + s.dir_id + (s.accepted ? ":" : " (refused):");
      for (const std::string& g : s.good_ids) out += " " + g;
      out += "\n";
    }
    return out;
  }

  // A clean run: whole, and its writes.
  std::vector<Write> clean_run() {
    auto shop = fresh_shop();
    if (!shop) {
      ADD_FAILURE() << "the demo shop did not start";
      return {};
    }
    test::TempDir work;
    fs::create_directories(work.path() / "files");
    const ChildRun run = run_child(*shop, work.path() / "files", work.path() / "out.txt", "");
    EXPECT_EQ(run.exit_code, 0) << run.out;
    const Verdict v = judge(*shop, run.out, "");
    EXPECT_EQ(outcome(v), "whole") << run.out;
    return writes_of(*shop);
  }

  // Every write of a clean run cut off at `cut`, each followed by a rerun.
  void cut_every_write(Cut cut) {
    const std::vector<Write> writes = clean_run();
    // Two main directories, four sub-directories, five pages of goods.
    ASSERT_GE(writes.size(), 11u);
    std::string table;
    for (std::size_t n = 1; n <= writes.size(); ++n) {
      const Write& w = writes[n - 1];
      const std::string point =
          std::string(cut_name(cut)) + ", write " + std::to_string(n) + " (" + w.label + ")";
      table += "  " + point + ": " + pair_at(cut, static_cast<int>(n), w) + "\n";
    }
    std::cout << "kill points " << cut_name(cut) << ":\n" << table;
  }

  std::string pair_at(Cut cut, int n, const Write& write) {
    SCOPED_TRACE(std::string(cut_name(cut)) + ", write " + std::to_string(n) + " (" + write.label + ")");
    auto shop = fresh_shop();
    if (!shop) {
      ADD_FAILURE() << "the demo shop did not start";
      return "no shop";
    }
    test::TempDir work;
    const fs::path files = work.path() / "files";
    fs::create_directories(files);
    std::string point;
    if (cut == Cut::before_sending) point = "before:" + std::to_string(n);
    if (cut == Cut::answered) point = "answered:" + std::to_string(n);
    if (cut == Cut::shop_acted) kill_child_when_acted(*shop, n);
    const ChildRun first = run_child(*shop, files, work.path() / "first.txt", point);
    shop->set_write_acted_hook({});
    // The cut lies where it says: the write reached the shop, or not.
    const std::size_t reached = writes_received(*shop);
    const ChildRun second = run_child(*shop, files, work.path() / "second.txt", "");
    const std::string journal = test::read_file(files / std::string(run_journal_file_name));
    const std::string story =
        "first run:\n" + first.out + "journal after both runs:\n" + journal + "second run:\n" + second.out;
    if (!first.started || !second.started) {
      ADD_FAILURE() << "the child program did not start: " << KORVANI_DOCKING_RUN_CHILD;
      return "FAILED: no child";
    }
    if (!first.killed) {
      ADD_FAILURE() << "the first run was not killed there (exit " << first.exit_code << ")\n" << story;
      return "FAILED: not killed";
    }
    const std::size_t expected = cut == Cut::before_sending ? n - 1 : n;
    if (reached != expected) {
      ADD_FAILURE() << "the shop received " << reached << " writes from the first run, not " << expected
                    << "\n"
                    << story;
      return "FAILED: cut elsewhere";
    }
    if (second.exit_code != 0) {
      ADD_FAILURE() << "the second run did not end (exit " << second.exit_code
                    << (second.timed_out ? ", hung" : "") << ")\n"
                    << story;
      return "FAILED: the rerun did not end";
    }
    const Verdict v = judge(*shop, second.out, write.item);
    for (const std::string& f : v.faults) ADD_FAILURE() << f;
    if (!v.faults.empty()) ADD_FAILURE() << story << "shop:\n" << holdings(*shop);
    return outcome(v);
  }

  std::atomic<pid_t> child_{0};
};

TEST_F(KillPoints, JustBeforeEachWriteIsSent) { cut_every_write(Cut::before_sending); }

TEST_F(KillPoints, AfterTheShopActedOnEachWriteBeforeItsAnswer) { cut_every_write(Cut::shop_acted); }

TEST_F(KillPoints, AfterEachAnswerBeforeTheJournalNote) { cut_every_write(Cut::answered); }

}  // namespace
}  // namespace korvani
