// Runs that a reseller repeats, stops, or that outlive the back-end session,
// against the demo shop in-process: what the shop holds afterwards, and
// what the window and the files beside the cache were told.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "demo_shop.h"
#include "docking/docking.h"
#include "docking/docking_plan.h"
#include "docking/recording_view.h"
#include "docking/run_journal.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/regex.h"
#include "state/program_state.h"
#include "support/older_journal.h"
#include "support/shop_invariants.h"
#include "support/test_support.h"
#include "web/web_request.h"

namespace korvani {
namespace {

using test::main_item;
using test::RecordingView;
using test::sub_item;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::Not;
using ::testing::UnorderedElementsAreArray;

using test::kBatchPage;
using test::kBatchSave;
using test::kDirPage;
using test::kGoods;
using test::kMainPage;
using test::kSave;

const std::string kExpired = "后台登录已失效，请在弹出的窗口重新登录";

// The supplier's tree: main directory -> its sub-directories, with ids.
struct Node {
  const char* id;
  const char* name;
  const char* parent;  // supplier id of the main directory; null for a main one
};
const std::vector<Node> kTree = {{"101", "A", nullptr},
                                 {"201", "A1", "101"},
                                 {"202", "A2", "101"},
                                 {"102", "B", nullptr},
                                 {"203", "B1", "102"}};
const std::map<std::string, std::vector<std::string>> kGoodsOf = {
    {"A1", {"g2011", "g2012"}}, {"A2", {"g2021"}}, {"B1", {"g2031"}}};

class RunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::cookie_jar_clear();
    ASSERT_TRUE(shop.start());
    ASSERT_TRUE(log_in());
    state.backend_root = shop.backend_root();
    state.supplier_host = shop.supplier_host();
    state.supplier_id = shop.platform_id();
    state.files_dir = files.path().string();
    shop.set_goods("201", {{"g2011", "one"}, {"g2012", "two"}});
    shop.set_goods("202", {{"g2021", "three"}});
    shop.set_goods("203", {{"g2031", "four"}});
    shop.clear_requests();
  }

  // Whatever a test did, the shop holds nothing written twice, and goods
  // went where they belong; a test that asks for copies says so.
  void TearDown() override {
    if (copies_asked_for) return;
    test::expect_each_written_once(shop);
    std::vector<std::string> texts;
    for (const auto& item : items()) texts.push_back(item.text);
    for (const auto& text : extra_items) texts.push_back(text);
    test::expect_in_right_directory(shop, texts);
  }

  // As the user does in the re-login window.
  bool log_in() {
    web_request(shop.backend_root() + "login.html", 1, "username=admin&password=demo123");
    return !web_request(shop.backend_root() + "main.html").empty();
  }

  static std::vector<RecordingView::Item> items(const std::set<std::string>& ticked = {}) {
    std::vector<RecordingView::Item> out;
    for (const Node& n : kTree) {
      const Text text = n.parent ? sub_item(n.id, n.name, n.parent) : main_item(n.id, n.name);
      out.push_back({text, ticked.empty() || ticked.count(n.name) > 0});
    }
    return out;
  }

  void goods_run(RecordingView& view, const std::set<std::string>& ticked = {}) {
    view.items = items(ticked);
    clone_and_dock_goods(view, state);
  }

  // A1 with `count` goods: more than one page of twenty.
  void give_a1_goods(int count) {
    std::vector<demo_shop::Goods> goods;
    for (int i = 1; i <= count; ++i) goods.push_back({"p" + std::to_string(1000 + i), "x"});
    shop.set_goods("201", goods);
  }

  // A and A1 with 45 goods, stopped in the pause after the first page's
  // batch save: the journal holds page 1 of three.
  void dock_first_page_of_a1() {
    give_a1_goods(45);
    RecordingView first;
    first.items = items({"A", "A1"});
    first.stop_when = [](const std::string& call) { return call == "wait 1000"; };
    clone_and_dock_goods(first, state);
    ASSERT_EQ(shop.batch_saves().size(), 1u);
  }

  // Every goods id of A1's `count` was sent in a batch save, each once.
  void expect_each_goods_sent_once(std::size_t count) const {
    std::map<std::string, int> sent;
    for (const auto& s : shop.batch_saves())
      for (const auto& id : s.good_ids) ++sent[id];
    EXPECT_EQ(sent.size(), count);
    for (const auto& [id, times] : sent) EXPECT_EQ(times, 1) << id;
  }

  // The journal as a run would read it now.
  RunJournal journal() const {
    return RunJournal(files.path() / test::u8path("对接记录.txt"), state.backend_root, state.supplier_host);
  }

  std::vector<demo_shop::Directory> named(const std::string& name) const {
    std::vector<demo_shop::Directory> out;
    for (const auto& d : shop.directories())
      if (d.name == name) out.push_back(d);
    return out;
  }

  // Exactly one copy of every directory of the tree, each sub-directory
  // under its own main directory and holding its goods once.
  void expect_one_tree() const {
    std::map<std::string, std::string> id_of;
    for (const Node& n : kTree) {
      const auto copies = named(n.name);
      ASSERT_EQ(copies.size(), 1u) << n.name << "\n" << shop.state_json();
      id_of[n.name] = copies[0].id;
    }
    for (const Node& n : kTree) {
      const std::string parent = n.parent ? id_of[n.parent == std::string("101") ? "A" : "B"] : "0";
      EXPECT_EQ(named(n.name)[0].parent_id, parent) << n.name;
      if (n.parent) {
        EXPECT_THAT(shop.goods_docked(id_of[n.name]), UnorderedElementsAreArray(kGoodsOf.at(n.name)));
      }
    }
  }

  // The back-end requests since the last clear; the log-in page that a
  // logged-out answer redirects to belongs to the request that met it.
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& r : shop.requests())
      if (r.side == "backend" && r.path != "/admin/index.html") out.push_back(r.path);
    return out;
  }

  // A goods run over the whole tree whose window lets the user log in again
  // when asked: it pauses once, then docks everything once, every batch save
  // with the new session's key.
  void expect_one_pause_then_the_whole_tree(
      const std::string& summary = "本次对接：新建目录5个，跳过0个，未建0个，对接商品4个") {
    RecordingView view;
    int log_ins = 0;
    view.on_login = [&] {
      ++log_ins;
      return log_in();
    };
    goods_run(view);
    EXPECT_EQ(log_ins, 1);
    const auto lines = view.log_lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), kExpired), 1);
    EXPECT_THAT(lines, Not(Contains(::testing::HasSubstr("对接已停止"))));
    EXPECT_EQ(lines.back(), summary);
    expect_one_tree();
    for (const auto& s : shop.batch_saves())
      if (!s.good_ids.empty()) {
        EXPECT_TRUE(s.key_ok);
      }
  }

  // The same on a back end that answers every page, main.html too, with an
  // empty page once the session is gone (the page the log-in poll saw
  // before the log-in), the session lost at the request of that path after
  // `skip` of them.
  void expect_one_pause_on_a_back_end_answering_empty_pages(const char* path_suffix, int skip) {
    shop.set_logged_out_style(demo_shop::LoggedOutStyle::empty_page);
    state.backend_page_before_login = Text();
    shop.add_fault(
        {.path_suffix = path_suffix, .fault = demo_shop::Fault::expired_session, .skip = skip, .times = 1});
    expect_one_pause_then_the_whole_tree();
  }

  // Names of the directories the batch saves since the last clear went to.
  std::set<std::string> batch_dirs() const {
    std::set<std::string> out;
    for (const auto& s : shop.batch_saves())
      for (const auto& d : shop.directories())
        if (d.id == s.dir_id) out.insert(d.name);
    return out;
  }

  test::TempDir files;
  demo_shop::DemoShop shop;
  ProgramState state;
  bool copies_asked_for = false;         // skipping off: the user asked to make everything again
  std::vector<std::string> extra_items;  // items beyond kTree a test ran with
};

// ------------------------------------------------------------ stop and rerun

struct StopCase {
  const char* note;
  const char* stop_at;                // the call during which stop is pressed
  const char* stop_line;              // the line that says where the run stopped
  const char* last_path;              // the first run's last request
  std::set<std::string> rerun_docks;  // sub-directories whose goods the rerun docks
};

class StopAndRerunTest : public RunTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopAndRerunTest, TheRerunMakesNoSecondCopy) {
  const StopCase& c = GetParam();
  RecordingView first;
  first.stop_when = [&](const std::string& call) { return call == c.stop_at; };
  goods_run(first);

  EXPECT_THAT(first.log_lines(), Contains(c.stop_line));
  EXPECT_EQ(paths().back(), c.last_path);
  EXPECT_THAT(std::vector<std::string>(first.calls.end() - 4, first.calls.end()),
              ElementsAre("box 目录克隆完成|提示", "keep texts", "timer 100", "button on"));

  shop.clear_requests();
  const std::size_t saves_before = shop.batch_saves().size();
  RecordingView second;
  goods_run(second);
  expect_one_tree();
  std::set<std::string> docked;
  const auto saves = shop.batch_saves();
  for (std::size_t i = saves_before; i < saves.size(); ++i)
    for (const auto& d : shop.directories())
      if (d.id == saves[i].dir_id) docked.insert(d.name);
  EXPECT_EQ(docked, c.rerun_docks);
  EXPECT_THAT(second.log_lines(), Not(Contains(::testing::HasSubstr("对接已停止"))));
}

INSTANTIATE_TEST_SUITE_P(Stops, StopAndRerunTest,
                         ::testing::Values(
                             // The id of a directory just saved is still read: without it the
                             // rerun could not know the directory was made.
                             StopCase{"during a main directory's save",
                                      "log A主目录克隆成功\r\n",
                                      "对接已停止：停在A1之前",
                                      kDirPage,
                                      {"A1", "A2", "B1"}},
                             // A1's two goods fill less than a page: it was the last.
                             StopCase{"during the pause after a page of goods",
                                      "wait 1000",
                                      "对接已停止：停在A2之前",
                                      kBatchSave,
                                      {"A2", "B1"}},
                             StopCase{"before the second main directory",
                                      "log 主目录ID:102----主目录名称:B----\r\n",
                                      "对接已停止：停在B之前",
                                      kBatchSave,
                                      {"B1"}}),
                         test::NamedAfterNote());

TEST_F(RunTest, ARerunGoesOnAfterTheLastPageOfGoodsDocked) {
  dock_first_page_of_a1();
  RecordingView second;
  second.items = items({"A", "A1"});
  clone_and_dock_goods(second, state);
  expect_each_goods_sent_once(45);
  EXPECT_EQ(shop.batch_saves().size(), 3u);
  EXPECT_EQ(second.log_lines().back(),
            "本次对接：新建目录0个，跳过2个，未建0个，对接商品25个，新商品25个，已对接20个");
}

TEST_F(RunTest, AGoodsPageThatCouldNotBeReadIsAskedForAgainByTheRerun) {
  give_a1_goods(45);
  // Page 2 and every query after it: the client sends a page read again on
  // another kept-alive connection when one closes unanswered.
  shop.add_fault(
      {.path_suffix = "platFormDirGoodsDataQuery.html", .fault = demo_shop::Fault::drop, .skip = 1});
  RecordingView first;
  first.items = items({"A", "A1"});
  clone_and_dock_goods(first, state);
  EXPECT_THAT(first.log_lines(), Contains("A1的商品第2页未读到"));
  EXPECT_EQ(shop.batch_saves().size(), 1u);
  shop.clear_faults();

  RecordingView second;
  second.items = first.items;
  clone_and_dock_goods(second, state);
  expect_each_goods_sent_once(45);
}

// A goods page that lists A1's goods beside a log-in form is judged
// unread while the back end is logged in: its ids are not the directory's
// for sure. Its batch save goes out without goods and nothing is noted; the
// rerun docks the goods once. Before, the ids went out with no note, and
// the rerun sent them a second time.
TEST_F(RunTest, AGoodsPageJudgedUnreadSendsNoneOfTheIdsItLists) {
  std::string page = web_request(shop.backend_root() + "platform/platFormDirGoodsDataQuery.html", 1,
                                 goods_query_body(shop.platform_id(), "201", 1));
  ASSERT_THAT(page, ::testing::HasSubstr("g2011"));
  page.insert(page.find("<body>") + 6, "<input type=\"password\" name=\"password\" />");
  shop.add_fault({.path_suffix = "platFormDirGoodsDataQuery.html",
                  .fault = demo_shop::Fault::answer,
                  .times = 1,
                  .body = page});
  RecordingView first;
  goods_run(first, {"A", "A1"});
  EXPECT_THAT(first.log_lines(), Contains("A1的商品第1页未读到"));
  ASSERT_EQ(shop.batch_saves().size(), 1u);
  EXPECT_THAT(shop.batch_saves()[0].good_ids, ::testing::IsEmpty());

  RecordingView second;
  goods_run(second, {"A", "A1"});
  expect_each_goods_sent_once(2);
  EXPECT_THAT(shop.goods_docked(named("A1")[0].id), UnorderedElementsAreArray(kGoodsOf.at("A1")));
}

TEST_F(RunTest, StopDuringASlowRequestEndsAfterIt) {
  shop.add_fault({.path_suffix = "directory/saveDirectory.html",
                  .fault = demo_shop::Fault::delay,
                  .delay_ms = 300,
                  .skip = 1,
                  .times = 1});
  RecordingView view;
  // Pressed while the shop holds back its answer to A1's save.
  std::thread presser([&] {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < give_up) {
      const auto p = paths();
      if (std::count(p.begin(), p.end(), kSave) >= 2) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    view.stop = true;
  });
  goods_run(view);
  presser.join();

  // The picture before the first save; A1's save, then only the pages up
  // to the one that gives its id.
  EXPECT_THAT(paths(), ElementsAre(kDirPage, kSave, kDirPage, kSave, kGoods, kBatchPage));
  EXPECT_THAT(view.log_lines(), Contains("对接已停止：停在A1的商品第1页之前"));
  ASSERT_EQ(named("A1").size(), 1u);
  EXPECT_EQ(view.calls.back(), "button on");
}

// The window closes while a save is on its way: the request ends there, the
// save noted before it was sent stays in the journal, the run's log is kept,
// and the next run finds the directory the shop made instead of making it
// again.
TEST_F(RunTest, ClosingTheWindowDuringASaveLosesNeitherTheNoteNorTheLog) {
  shop.add_fault({.path_suffix = "directory/saveDirectory.html",
                  .fault = demo_shop::Fault::delay,
                  .delay_ms = 3000,
                  .skip = 1,
                  .times = 1});
  RecordingView view;
  view.items = items({"A", "A1"});
  std::thread closer([&] {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < give_up) {
      const auto p = paths();
      if (std::count(p.begin(), p.end(), kSave) >= 2) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    view.is_closed = true;
  });
  clone_and_dock_goods(view, state);
  closer.join();
  ASSERT_EQ(named("A1").size(), 1u);

  const RunJournal journal(files.path() / test::u8path("对接记录.txt"), state.backend_root,
                           state.supplier_host);
  ASSERT_TRUE(journal.find("201"));
  EXPECT_EQ(journal.find("201")->backend_id, "");
  bool log_kept = false;
  for (const auto& f : std::filesystem::directory_iterator(files.path()))
    if (test::utf8_name(f.path().filename()).rfind("对接日志-", 0) == 0)
      log_kept = test::read_file(f.path()).find(test::cp("A主目录克隆成功")) != std::string::npos;
  EXPECT_TRUE(log_kept);

  RecordingView again;
  again.items = view.items;
  clone_and_dock_goods(again, state);
  ASSERT_EQ(named("A1").size(), 1u);
  EXPECT_THAT(again.log_lines(), Contains("A1子目录跳过：上次对接已建"));
  EXPECT_THAT(shop.goods_docked(named("A1")[0].id), ::testing::UnorderedElementsAre("g2011", "g2012"));
}

// --------------------------------------------------------------- the journal

TEST_F(RunTest, ADirectoryDeletedInTheShopIsMadeAgain) {
  RecordingView first;
  goods_run(first);
  // A sub-directory alone, and a main directory with what lies under it.
  shop.remove_directory(named("A1")[0].id);
  shop.remove_directory(named("B")[0].id);
  shop.remove_directory(named("B1")[0].id);

  RecordingView second;
  goods_run(second);
  expect_one_tree();
  const std::string a = named("A")[0].id;
  EXPECT_THAT(
      second.log_lines(),
      ElementsAreArray(std::vector<std::string>{
          "主目录ID:101----主目录名称:A----", "101", "A", "A主目录跳过：上次对接已建",
          "子目录ID:201----子目录名称:A1上级目录:101----", a + "返回ID", "A1子目录克隆成功",
          "子目录ID:202----子目录名称:A2上级目录:101----", a + "返回ID", "A2子目录跳过：上次对接已建",
          "A2：新商品0个，已对接1个", "主目录ID:102----主目录名称:B----", "102", "B", "B主目录克隆成功",
          "子目录ID:203----子目录名称:B1上级目录:102----", named("B")[0].id + "返回ID", "B1子目录克隆成功",
          "本次对接：新建目录3个，跳过2个，未建0个，对接商品3个，新商品0个，已对接1个"}));
  EXPECT_EQ(batch_dirs(), (std::set<std::string>{"A1", "A2", "B1"}));
}

// The rerun's first look at the back end's directories fails: what the
// journal says is trusted rather than making a second copy, and the page is
// read again for the next directory.
struct UnreadableCase {
  const char* note;
  demo_shop::Fault fault;
  int times;
  const char* a1_line;  // the page read again for A1 may still fail
};

class UnreadableDirectoryPageTest : public RunTest, public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(UnreadableDirectoryPageTest, TheJournalIsTrustedUntilThePageCanBeRead) {
  RecordingView first;
  goods_run(first);
  shop.add_fault(
      {.path_suffix = "directory/initadd.html", .fault = GetParam().fault, .times = GetParam().times});
  RecordingView second;
  goods_run(second);
  expect_one_tree();
  const auto lines = second.log_lines();
  EXPECT_THAT(lines, Contains("A主目录跳过：上次对接已建，目录页未读到"));
  EXPECT_THAT(lines, Contains(GetParam().a1_line));
  EXPECT_EQ(lines.back(), "本次对接：新建目录0个，跳过5个，未建0个，对接商品0个，新商品0个，已对接4个");
}

INSTANTIATE_TEST_SUITE_P(Faults, UnreadableDirectoryPageTest,
                         ::testing::Values(UnreadableCase{"an error page", demo_shop::Fault::status_500, 1,
                                                          "A1子目录跳过：上次对接已建"},
                                           // The client sends a page read again on another kept-alive
                                           // connection when one closes unanswered, as often as it
                                           // holds such connections: here every read of the page fails.
                                           UnreadableCase{"dropped connections", demo_shop::Fault::drop, -1,
                                                          "A1子目录跳过：上次对接已建，目录页未读到"}),
                         test::NamedAfterNote());

TEST_F(RunTest, ASubDirectoryGoesUnderItsMainDirectoryFromAnEarlierRun) {
  RecordingView first;
  first.items = items({"A"});
  clone_directories(first, state);
  RecordingView second;
  second.items = items({"A1"});
  clone_directories(second, state);

  ASSERT_EQ(named("A").size(), 1u);
  ASSERT_EQ(named("A1").size(), 1u);
  EXPECT_EQ(named("A1")[0].parent_id, named("A")[0].id);
  EXPECT_THAT(second.log_lines(), Contains(named("A")[0].id + "返回ID"));
}

TEST_F(RunTest, WithSkippingOffEveryDirectoryIsSavedAgain) {
  RecordingView first;
  goods_run(first);
  RecordingView second;
  second.skip = false;
  copies_asked_for = true;
  goods_run(second);
  for (const Node& n : kTree) EXPECT_EQ(named(n.name).size(), 2u) << n.name;
  // The second copies form a tree of their own.
  EXPECT_EQ(named("A1")[1].parent_id, named("A")[1].id);
}

// A journal written by hand before the run, for a directory "A" that the
// shop holds: only a whole line of this back end and supplier that the
// back end confirms lets the run skip A.
struct JournalCase {
  const char* note;
  bool other_root, other_host, torn, other_name;
  std::size_t copies_of_a;
};

class JournalUseTest : public RunTest, public ::testing::WithParamInterface<JournalCase> {};

TEST_P(JournalUseTest, OnlyAConfirmedEntryOfThisBackEndAndSupplierIsUsed) {
  const JournalCase& c = GetParam();
  shop.add_directory("A");
  const std::string id = named("A")[0].id;
  const std::string line =
      journal_line({c.other_root ? Text("http://127.0.0.1:1/admin/") : state.backend_root,
                    c.other_host ? Text("127.0.0.1:1") : state.supplier_host, "101", id,
                    c.other_name ? Text("Z") : Text("A"), false});
  test::write_file(files.path() / test::u8path("对接记录.txt"),
                   c.torn ? line.substr(0, line.size() - 1) : line);

  RecordingView view;
  view.items = items({"A"});
  clone_directories(view, state);
  EXPECT_EQ(named("A").size(), c.copies_of_a);
}

INSTANTIATE_TEST_SUITE_P(
    Journals, JournalUseTest,
    ::testing::Values(JournalCase{"a whole confirmed line", false, false, false, false, 1},
                      JournalCase{"another back end", true, false, false, false, 2},
                      JournalCase{"another supplier", false, true, false, false, 2},
                      JournalCase{"a torn last line", false, false, true, false, 2},
                      JournalCase{"the id under another name", false, false, false, true, 2}),
    test::NamedAfterNote());

// The journal stops taking notes part-way through (here a directory takes
// its place): the write whose note could not go first is not sent, since
// the next run, trusting the journal, would send it a second time. One line
// says why and where the run stopped; with skipping off the run goes on.
struct UnwritableCase {
  const char* note;
  const char* break_at;  // the call during which the journal becomes unwritable
  const char* stop_line;
  int saves;  // directory saves sent before the run stopped
};

class UnwritableJournalTest : public RunTest, public ::testing::WithParamInterface<UnwritableCase> {};

TEST_P(UnwritableJournalTest, TheWriteWhoseNoteCannotGoIsNotSent) {
#ifdef _WIN32
  // The run holds its journal open, locked against a second copy, and
  // Windows keeps a file that is open from being removed or replaced: the
  // fault this case makes cannot arise there.
  GTEST_SKIP() << "a journal held open cannot be replaced on Windows";
#endif
  const UnwritableCase& c = GetParam();
  const std::filesystem::path journal = files.path() / test::u8path("对接记录.txt");
  RecordingView view;
  view.close_when = [&](const std::string& call) {
    if (call == c.break_at) {
      std::filesystem::remove(journal);
      std::filesystem::create_directory(journal);
    }
    return false;
  };
  goods_run(view);
  const auto lines = view.log_lines();
  const std::string stop = "对接已停止：对接记录无法写入（" + platform::utf8_of_path(journal) +
                           "），为免下次对接重复提交，" + c.stop_line;
  EXPECT_THAT(lines, Contains(stop));
  const auto p = paths();
  EXPECT_EQ(std::count(p.begin(), p.end(), kSave), c.saves);
  EXPECT_THAT(shop.batch_saves(), ::testing::IsEmpty());
  EXPECT_EQ(view.calls.back(), "button on");

  RecordingView unskipped;
  unskipped.skip = false;
  copies_asked_for = true;  // A is made again: the user asked for it
  goods_run(unskipped);
  EXPECT_EQ(named("B1").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Notes, UnwritableJournalTest,
                         ::testing::Values(UnwritableCase{"before a sub-directory save",
                                                          "log A主目录克隆成功\r\n", "停在A1之前", 1},
                                           UnwritableCase{"before a batch save", "log A1子目录克隆成功\r\n",
                                                          "停在A1的商品对接之前", 2}),
                         test::NamedAfterNote());

// A directory of the same name appears beside the one the run just made
// before the run reads the batch-adding page: neither is known to be the
// run's, so no goods go into either, and the line says why.
TEST_F(RunTest, TwoNewDirectoriesOfTheNameInTheBatchAddingPageDockNothing) {
  RecordingView view;
  view.close_when = [&](const std::string& call) {
    if (call == "log A1子目录克隆成功\r\n") shop.add_directory("A1", named("A")[0].id);
    return false;
  };
  goods_run(view, {"A", "A1"});
  EXPECT_THAT(view.log_lines(), Contains("A1商品未对接：批量添加页有多个同名目录"));
  EXPECT_THAT(shop.batch_saves(), ::testing::IsEmpty());
}

// Resumed goods go into the directory the run made, not into another of the
// same name that a later run made elsewhere.
TEST_F(RunTest, ResumedGoodsGoIntoTheirOwnDirectoryAmongSameNamedOnes) {
  std::vector<demo_shop::Goods> goods;
  for (int i = 1; i <= 45; ++i) goods.push_back({"qq" + std::to_string(i), "x"});
  shop.set_goods("301", goods);
  shop.set_goods("302", {{"wx1", "x"}});
  const std::vector<RecordingView::Item> qq = {{main_item("111", "QQ")}, {sub_item("301", "10元", "111")}};
  const std::vector<RecordingView::Item> wx = {{main_item("112", "WX")}, {sub_item("302", "10元", "112")}};

  RecordingView first;
  first.items = qq;
  first.stop_when = [](const std::string& call) { return call == "wait 1000"; };
  clone_and_dock_goods(first, state);
  RecordingView second;
  second.items = wx;
  clone_and_dock_goods(second, state);
  RecordingView third;
  third.items = qq;
  clone_and_dock_goods(third, state);

  const auto tens = named("10元");
  ASSERT_EQ(tens.size(), 2u);
  const auto& in_qq = tens[0].parent_id == named("QQ")[0].id ? tens[0] : tens[1];
  const auto& in_wx = tens[0].parent_id == named("WX")[0].id ? tens[0] : tens[1];
  EXPECT_EQ(shop.goods_docked(in_qq.id).size(), 45u);
  EXPECT_THAT(shop.goods_docked(in_wx.id), ElementsAre("wx1"));
}

// The regular-expression engine gives up part-way through a goods page (as
// at its limits on a pathological page): one line names the page, and the
// page is left whole for the next run rather than taken as docked (docking
// the part read would leave the next run nothing to send but the whole page
// again).
TEST_F(RunTest, AGoodsPageReadOnlyInPartIsSaidAndNotTakenAsAllDocked) {
  give_a1_goods(5);
  platform::regex_give_up_after_for_tests(3);
  RecordingView first;
  first.items = items({"A", "A1"});
  clone_and_dock_goods(first, state);
  platform::regex_give_up_after_for_tests(0);
  EXPECT_THAT(first.log_lines(), Contains("A1的商品第1页未读完：页面过大或过于复杂，本页商品留待下次对接"));
  EXPECT_THAT(shop.batch_saves(), ::testing::IsEmpty());

  RecordingView second;
  second.items = first.items;
  clone_and_dock_goods(second, state);
  ASSERT_EQ(named("A1").size(), 1u);
  EXPECT_EQ(shop.goods_docked(named("A1")[0].id).size(), 5u);
  expect_each_goods_sent_once(5);
}

// A journal that is there but cannot be opened hides what earlier runs
// made: with skipping on the run does not start. Only a journal that is not
// there at all is an empty one.
struct UnreadableJournalCase {
  const char* note;
  void (*make)(const std::filesystem::path& files, ProgramState& state);
};

void directory_in_its_place(const std::filesystem::path& files, ProgramState&) {
  std::filesystem::create_directories(files / test::u8path("对接记录.txt"));
}
#ifndef _WIN32
// Even root cannot follow it.
void symlink_loop(const std::filesystem::path& files, ProgramState&) {
  std::filesystem::create_symlink(files / test::u8path("对接记录.txt"), files / "loop");
  std::filesystem::create_symlink(files / "loop", files / test::u8path("对接记录.txt"));
}
#endif
void files_dir_is_a_plain_file(const std::filesystem::path& files, ProgramState& state) {
  test::write_file(files / "plain", "x");
  state.files_dir = (files / "plain").string();
}

class UnreadableJournalTest : public RunTest, public ::testing::WithParamInterface<UnreadableJournalCase> {};

TEST_P(UnreadableJournalTest, StopsTheRunBeforeItWrites) {
  GetParam().make(files.path(), state);
  RecordingView view;
  goods_run(view);
  EXPECT_THAT(paths(), ::testing::IsEmpty());
  const auto lines = view.log_lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].rfind("对接记录读取失败", 0), 0u) << lines[0];
  EXPECT_EQ(view.calls.back(), "button on");

  // With skipping off the journal decides nothing: the run goes on.
  RecordingView unskipped;
  unskipped.skip = false;
  goods_run(unskipped);
  expect_one_tree();
}

INSTANTIATE_TEST_SUITE_P(Journals, UnreadableJournalTest,
                         ::testing::Values(UnreadableJournalCase{"a directory in its place",
                                                                 directory_in_its_place},
#ifndef _WIN32  // links need rights that a Windows user does not have by default
                                           UnreadableJournalCase{"a loop of links", symlink_loop},
#endif
                                           UnreadableJournalCase{"a plain file in place of its directory",
                                                                 files_dir_is_a_plain_file}),
                         test::NamedAfterNote());

// Two copies of the program on one files folder would send the same saves
// at once, each blind to the other's notes. The copy that finds the journal
// held starts nothing, skipping on or off, and says why.
TEST_F(RunTest, ARunWhoseJournalAnotherCopyHoldsDoesNotStart) {
  const auto journal = files.path() / test::u8path("对接记录.txt");
  {
    platform::FileLock other;
    ASSERT_EQ(other.take(journal), platform::FileLock::Taken::held) << other.error();
    for (const bool skip : {true, false}) {
      RecordingView view;
      view.skip = skip;
      goods_run(view);
      EXPECT_THAT(paths(), ::testing::IsEmpty());
      const auto lines = view.log_lines();
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines[0], "另一个卡盟对接助手正在用同一对接记录对接，为免重复提交，本次对接未开始：" +
                              platform::utf8_of_path(journal));
      EXPECT_EQ(view.calls.back(), "button on");
    }
  }
  // Let go, the journal is this run's.
  RecordingView view;
  goods_run(view);
  expect_one_tree();
}

// The run is not over for the user until its box is closed: another copy
// started meanwhile docks nothing from either journal it reads. Let go once
// the box has been closed.
TEST_F(RunTest, TheJournalsAreHeldUntilTheRunsBoxIsClosed) {
  test::TempDir other_folder;
  const auto journal = files.path() / test::u8path("对接记录.txt");
  const auto other = other_folder.path() / test::u8path("对接记录.txt");
  test::write_file(other, "");
  state.other_journal_dir = other_folder.path().string();
  std::vector<platform::FileLock::Taken> while_box;
  RecordingView view;
  view.on_box = [&] {
    for (const auto& path : {journal, other}) {
      platform::FileLock second;
      while_box.push_back(second.take(path));
    }
  };
  goods_run(view);
  EXPECT_THAT(while_box, ElementsAre(platform::FileLock::Taken::busy, platform::FileLock::Taken::busy));
  for (const auto& path : {journal, other}) {
    platform::FileLock after;
    EXPECT_EQ(after.take(path), platform::FileLock::Taken::held) << platform::utf8_of_path(path);
  }
  expect_one_tree();
}

// Versions that chose the files folder afresh at every start left a journal
// in each folder, each blind to the other. A start reads both: nothing either
// records is made again, its goods are not sent again, the preview says the
// same, and only the journal of this start's folder is written.
TEST_F(RunTest, JournalsInBothFoldersAreReadAndOnlyOneIsWritten) {
  test::TempDir other_folder;
  const auto other = other_folder.path() / test::u8path("对接记录.txt");
  // A start that chose the other folder docked A and A1, one that chose this
  // folder B and B1.
  state.files_dir = other_folder.path().string();
  RecordingView first;
  goods_run(first, {"A", "A1"});
  state.files_dir = files.path().string();
  RecordingView second;
  goods_run(second, {"B", "B1"});
  const std::string other_bytes = test::read_file(other);
  shop.clear_requests();
  const std::size_t batch_saves = shop.batch_saves().size();

  state.other_journal_dir = other_folder.path().string();
  std::vector<std::pair<int, Text>> ticked;
  for (const auto& item : items()) ticked.emplace_back(static_cast<int>(ticked.size()), item.text);
  std::vector<PlannedStep> steps;
  for (const auto& item : preview_docking(ticked, state, true).items) steps.push_back(item.step);
  using enum PlannedStep;
  EXPECT_EQ(steps, (std::vector<PlannedStep>{skip, skip, create, skip, skip}));

  RecordingView view;
  goods_run(view);
  const auto p = paths();
  EXPECT_EQ(std::count(p.begin(), p.end(), kSave), 1) << "A2 alone";
  EXPECT_EQ(shop.batch_saves().size(), batch_saves + 1) << "A2's goods alone";
  expect_one_tree();
  EXPECT_EQ(test::read_file(other), other_bytes);
  // A2 went into this folder's journal, under A from the other's.
  const RunJournal mine = journal();
  ASSERT_TRUE(mine.find("202"));
  EXPECT_EQ(mine.find("202")->parent_id, named("A")[0].id);
}

// A copy that writes the other folder's journal docks from this one's as
// well: while it holds it, no run here starts.
TEST_F(RunTest, ARunWhoseOtherJournalAnotherCopyHoldsDoesNotStart) {
  test::TempDir other_folder;
  const auto other = other_folder.path() / test::u8path("对接记录.txt");
  test::write_file(other, "");
  state.other_journal_dir = other_folder.path().string();
  platform::FileLock held;
  ASSERT_EQ(held.take(other), platform::FileLock::Taken::held) << held.error();
  RecordingView view;
  // Nor does it hold this folder's journal while its box is up.
  std::optional<platform::FileLock::Taken> mine;
  view.on_box = [&] {
    platform::FileLock lock;
    mine = lock.take(files.path() / test::u8path("对接记录.txt"));
  };
  goods_run(view);
  EXPECT_THAT(paths(), ::testing::IsEmpty());
  const auto lines = view.log_lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "另一个卡盟对接助手正在用同一对接记录对接，为免重复提交，本次对接未开始：" +
                          platform::utf8_of_path(other));
  EXPECT_EQ(mine, platform::FileLock::Taken::held);
}

// A note without the back-end id (a save whose answer never came) meets a
// back end where its name stands under more than one main directory. It
// stands only for a directory that was not there before its save and that no
// other item of the journal owns; when none is left it was not made; when
// more than one is left, nothing is saved and one line says what to check. A
// note of an older journal does not say what stood before: any directory of
// its name left over may be a stranger, and holds it.
enum class Stood { unknown, nothing, the_one_under_a };

struct IdLessCase {
  const char* note;
  bool by_hand_under_a;  // a 点卡 under A that no journal line names
  bool by_hand_under_b;  // a 点卡 under B, named by no journal line either
  Stood before;          // what the note says stood there before its save
  int saves;             // of 点卡 under A by the run
  bool adopted;          // the 点卡 under A gets A's goods
  const char* line;      // among the run's lines
};

const char* const kUndecided =
    "点卡未再次提交：上次对接未确认是否已建，目录页上没有能确定是它的目录，请在后台查看同名目录";

class IdLessNoteTest : public RunTest, public ::testing::WithParamInterface<IdLessCase> {};

TEST_P(IdLessNoteTest, StandsOnlyForADirectoryNewSinceItsSaveThatNoOtherItemOwns) {
  const IdLessCase& c = GetParam();
  shop.set_goods("204", {{"g2041", "five"}});
  const std::string a = shop.add_directory("A");
  const std::string b = shop.add_directory("B");
  const std::string x = c.by_hand_under_a ? shop.add_directory("点卡", a) : "";
  const std::string y = shop.add_directory("点卡", b);
  const Text root = state.backend_root, host = state.supplier_host;
  JournalEntry note{root, host, "201", "", test::cp("点卡"), false, 0, a};
  if (c.before == Stood::nothing) note.before_ids = std::vector<Text>{};
  if (c.before == Stood::the_one_under_a) note.before_ids = std::vector<Text>{x};
  const std::string journal = journal_line({root, host, "101", a, "A", false, 0, "0"}) +
                              journal_line({root, host, "102", b, "B", false, 0, "0"}) + journal_line(note) +
                              journal_line({root, host, "204", y, test::cp("点卡"), false, 0, b});
  if (c.by_hand_under_b) shop.add_directory("点卡", b);
  test::write_file(files.path() / test::u8path("对接记录.txt"), journal);
  shop.clear_requests();

  RecordingView view;
  view.items = {{main_item("101", "A")},
                {sub_item("201", "点卡", "101")},
                {main_item("102", "B")},
                {sub_item("204", "点卡", "102")}};
  extra_items = view.item_texts();
  // The preview decides the note as the run does.
  std::vector<std::pair<int, Text>> ticked;
  for (const Text& text : view.item_texts()) ticked.emplace_back(static_cast<int>(ticked.size()), text);
  const DockingPreview preview = preview_docking(ticked, state, true);
  ASSERT_EQ(preview.items.size(), 4u);
  EXPECT_EQ(preview.items[1].step, c.saves     ? PlannedStep::create
                                   : c.adopted ? PlannedStep::skip
                                               : PlannedStep::held_back);
  clone_and_dock_goods(view, state);

  int saved_under_a = 0;
  for (const auto& d : shop.directories())
    if (d.saved && d.parent_id == a) ++saved_under_a;
  EXPECT_EQ(saved_under_a, c.saves) << shop.state_json();
  EXPECT_THAT(view.log_lines(), Contains(c.line));
  if (c.by_hand_under_a) {
    const std::vector<std::string> goods_of_a = {"g2011", "g2012"};
    EXPECT_EQ(shop.goods_docked(x), c.adopted ? goods_of_a : std::vector<std::string>());
  }
  // Nothing of A's ever goes into B's 点卡.
  EXPECT_THAT(shop.goods_docked(y), Not(Contains("g2011")));
}

INSTANTIATE_TEST_SUITE_P(
    Notes, IdLessNoteTest,
    ::testing::Values(
        IdLessCase{"the one left over under A is its own", true, false, Stood::nothing, 0, true,
                   "点卡子目录跳过：上次对接已建"},
        IdLessCase{"none left over: it was not made", false, false, Stood::nothing, 1, false,
                   "点卡子目录克隆成功"},
        IdLessCase{"two left over: nothing is saved", true, true, Stood::nothing, 0, false, kUndecided},
        IdLessCase{"the one under A stood there before the save: a stranger, and it was not made", true,
                   false, Stood::the_one_under_a, 1, false, "点卡子目录克隆成功"},
        IdLessCase{"an older note with one left over cannot tell it from a stranger", true, false,
                   Stood::unknown, 0, false, kUndecided},
        IdLessCase{"an older note with none left over: it was not made", false, false, Stood::unknown, 1,
                   false, "点卡子目录克隆成功"}),
    test::NamedAfterNote());

// A note without its id that the directory page matched to the one
// directory new since its save is journalled with that id: a directory of
// its name that appears later, anywhere, holds it back in no later run.
// Whether the note is a sub-directory's or that of a main directory left
// unticked, whose sub-directory takes it as its parent.
struct MatchedNoteCase {
  const char* note;
  bool main_note;  // the id-less note is A's, and only A1 is ticked
};

class MatchedNoteTest : public RunTest, public ::testing::WithParamInterface<MatchedNoteCase> {};

TEST_P(MatchedNoteTest, IsJournalledWithItsIdSoAStrangerOfItsNameLaterHoldsNothingBack) {
  const MatchedNoteCase& c = GetParam();
  const std::string a = shop.add_directory("A");
  const std::string a1 = shop.add_directory("A1", a);
  const Text root = state.backend_root, host = state.supplier_host;
  JournalEntry main_note{root, host, "101", c.main_note ? "" : a, "A", false, 0, "0"};
  JournalEntry sub_note{root, host, "201", c.main_note ? a1 : "", "A1", false, 0, a};
  (c.main_note ? main_note : sub_note).before_ids = std::vector<Text>{};
  test::write_file(files.path() / test::u8path("对接记录.txt"),
                   journal_line(main_note) + journal_line(sub_note));
  const std::set<std::string> ticked =
      c.main_note ? std::set<std::string>{"A1"} : std::set<std::string>{"A", "A1"};
  RecordingView first;
  goods_run(first, ticked);
  EXPECT_THAT(first.log_lines(), Contains("A1子目录跳过：上次对接已建"));
  {
    const RunJournal noted = journal();
    EXPECT_EQ(noted.find(c.main_note ? "101" : "201")->backend_id, c.main_note ? a : a1);
  }

  // A stranger of the name appears.
  c.main_note ? shop.add_directory("A") : shop.add_directory("A1", shop.add_directory("B"));
  shop.clear_requests();
  RecordingView second;
  goods_run(second, ticked);
  EXPECT_THAT(second.log_lines(), Contains("A1子目录跳过：上次对接已建"));
  EXPECT_THAT(paths(), Not(Contains(kSave)));
  EXPECT_THAT(shop.goods_docked(a1), UnorderedElementsAreArray(kGoodsOf.at("A1")));
}

INSTANTIATE_TEST_SUITE_P(Notes, MatchedNoteTest,
                         ::testing::Values(MatchedNoteCase{"a sub-directory's", false},
                                           MatchedNoteCase{"its unticked main directory's", true}),
                         test::NamedAfterNote());

// B's 点卡 is made in this run, its id unlearnt (its batch-adding page
// failed); C's id lookup then reads a directory page that lists it. A's 点卡
// has a note without its id from an earlier run, whose save made nothing:
// the only directory of its name new since that save is B's, which may be
// this run's own save for B and so is never A's. A's 点卡 is made anew and
// holds A's goods.
TEST_F(RunTest, AnIdLessNoteTakesNoDirectoryThisRunMayHaveMadeForAnotherItem) {
  shop.set_goods("204", {{"g2041", "five"}});
  const std::string a = shop.add_directory("A");
  const std::string b = shop.add_directory("B");
  const Text root = state.backend_root, host = state.supplier_host;
  JournalEntry note{root, host, "201", "", test::cp("点卡"), false, 0, a};
  note.before_ids = std::vector<Text>{};
  test::write_file(files.path() / test::u8path("对接记录.txt"),
                   journal_line({root, host, "101", a, "A", false, 0, "0"}) +
                       journal_line({root, host, "102", b, "B", false, 0, "0"}) + journal_line(note));
  shop.add_fault({.path_suffix = "batchAddGoods.html", .fault = demo_shop::Fault::status_500, .times = 1});
  shop.clear_requests();
  RecordingView view;
  view.items = {{main_item("102", "B")},
                {sub_item("204", "点卡", "102")},
                {main_item("103", "C")},
                {main_item("101", "A")},
                {sub_item("201", "点卡", "101")}};
  extra_items = view.item_texts();
  clone_and_dock_goods(view, state);
  EXPECT_THAT(view.log_lines(), Contains("点卡子目录克隆成功"));
  EXPECT_THAT(view.log_lines(), Not(Contains("点卡子目录跳过：上次对接已建")));
  std::map<std::string, std::string> card_under;
  for (const auto& d : named("点卡")) card_under[d.parent_id] = d.id;
  ASSERT_EQ(card_under.size(), 2u) << shop.state_json();
  EXPECT_TRUE(shop.goods_docked(card_under[b]).empty());
  EXPECT_THAT(shop.goods_docked(card_under[a]), UnorderedElementsAreArray(kGoodsOf.at("A1")));
}

// A directory docked for another supplier in the same back end is that
// supplier's, though this run reads past its journal lines: a note without
// an id is not matched to it, even where it was made after the note.
TEST_F(RunTest, AnIdLessNoteTakesNoDirectoryDockedForAnotherSupplier) {
  const std::string a = shop.add_directory("A");
  const std::string b = shop.add_directory("B");
  const std::string others = shop.add_directory("A1", b);
  const Text root = state.backend_root, host = state.supplier_host;
  JournalEntry note{root, host, "201", "", "A1", false, 0, a};
  note.before_ids = std::vector<Text>{};
  test::write_file(files.path() / test::u8path("对接记录.txt"),
                   journal_line({root, host, "101", a, "A", false, 0, "0"}) + journal_line(note) +
                       journal_line({root, "127.0.0.1:1", "777", others, "A1", false, 0, b}));
  shop.clear_requests();
  RecordingView view;
  goods_run(view, {"A", "A1"});
  EXPECT_THAT(view.log_lines(), Contains("A1子目录克隆成功"));
  EXPECT_TRUE(shop.goods_docked(others).empty());
  EXPECT_EQ(named("A1").size(), 2u);
}

// B's 点卡 was docked by an earlier run; now A's 点卡 is saved while the
// directory page cannot be read, so the run does not know which directories
// of that name stood there before, and the save's answer gives no id. The
// page that names the new directory afterwards (the batch-adding page of a
// goods run, the directory page of a cloning run, once it can be read again)
// lists directories by name alone: B's, which the journal gives to B's 点卡,
// is never taken for the one this save made, nor, when the save said it
// worked yet made nothing, for the only one of that name; nor, after a save
// lost with the session, for a sign that it made something, which would hold
// it back unsent. A rerun ends with A's 点卡 made once, holding its own
// goods, and B's untouched.
struct ClaimedNameSave {
  const char* note;
  demo_shop::SaveStyle style;  // of the shop's answer to a save that acts
  const char* said_only;       // an answer that says the save worked without it acting; null: the shop acts
  // Answered as logged out before it acted: after the new log-in the page
  // shows only B's of that name, so it is sent once more.
  bool session_lost = false;
};

const ClaimedNameSave kClaimedNameSaves[] = {
    {"made, answered by a whole page", demo_shop::SaveStyle::page, nullptr},
    {"made, answered by escaped JSON", demo_shop::SaveStyle::json_escaped, nullptr},
    {"said to work by a framed page, made nothing", demo_shop::SaveStyle::page,
     "save-success-frames-page-timed-redirect.html"},
    {"said to work by JSON naming an id, made nothing", demo_shop::SaveStyle::page,
     "save-success-sidebar-json.json"},
    {"lost with the session, sent again after the log-in", demo_shop::SaveStyle::script, nullptr, true}};

void PrintTo(const ClaimedNameSave& save, std::ostream* out) { *out << save.note; }

using ClaimedNameCase = std::tuple<ClaimedNameSave, bool>;  // the save, and whether the run docks goods

class ClaimedNameTest : public RunTest, public ::testing::WithParamInterface<ClaimedNameCase> {};

TEST_P(ClaimedNameTest, ADirectoryAnotherItemOwnsIsNeverTakenForOneJustSaved) {
  const auto& [c, with_goods] = GetParam();
  shop.set_goods("204", {{"g2041", "five"}});
  RecordingView first;
  first.items = {{main_item("101", "A")},
                 {sub_item("201", "点卡", "101"), false},
                 {main_item("102", "B")},
                 {sub_item("204", "点卡", "102")}};
  extra_items = first.item_texts();
  clone_and_dock_goods(first, state);
  ASSERT_EQ(named("点卡").size(), 1u) << shop.state_json();
  const std::string a = named("A")[0].id;
  const std::string owned = named("点卡")[0].id;
  ASSERT_EQ(shop.goods_docked(owned), std::vector<std::string>{"g2041"});
  auto under_a = [&] {
    std::vector<std::string> ids;
    for (const auto& d : named("点卡"))
      if (d.parent_id == a) ids.push_back(d.id);
    return ids;
  };
  auto run = [&](RecordingView& view) {
    view.items = {{main_item("101", "A")}, {sub_item("201", "点卡", "101")}};
    view.on_login = [&] { return log_in(); };
    with_goods ? clone_and_dock_goods(view, state) : clone_directories(view, state);
  };

  shop.set_save_style(c.style);
  // A's check, and the picture before the save.
  shop.add_fault(
      {.path_suffix = "directory/initadd.html", .fault = demo_shop::Fault::status_500, .times = 2});
  if (c.said_only)
    shop.add_fault({.path_suffix = "saveDirectory.html",
                    .fault = demo_shop::Fault::answer,
                    .times = 1,
                    .body = test::read_file(test::backend_answers_dir() / c.said_only)});
  if (c.session_lost)
    shop.add_fault(
        {.path_suffix = "saveDirectory.html", .fault = demo_shop::Fault::expired_session, .times = 1});
  RecordingView second;
  run(second);
  const auto lines = second.log_lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), kExpired), c.session_lost ? 1 : 0);
  EXPECT_THAT(lines, Contains("A主目录跳过：上次对接已建，目录页未读到"));
  EXPECT_THAT(lines, Contains("点卡子目录克隆成功"));
  if (c.said_only && with_goods) {
    EXPECT_THAT(lines, Contains("点卡商品未对接：批量添加页无此目录"));
  }
  EXPECT_EQ(shop.goods_docked(owned), std::vector<std::string>{"g2041"});
  ASSERT_EQ(under_a().size(), c.said_only ? 0u : 1u) << shop.state_json();
  {
    const RunJournal noted = journal();
    ASSERT_TRUE(noted.find("201"));
    EXPECT_EQ(noted.find("201")->backend_id, c.said_only ? "" : under_a()[0]);
  }
  if (!c.said_only && with_goods) {
    EXPECT_THAT(shop.goods_docked(under_a()[0]), UnorderedElementsAreArray(kGoodsOf.at("A1")));
  }

  RecordingView rerun;
  run(rerun);
  EXPECT_EQ(shop.goods_docked(owned), std::vector<std::string>{"g2041"});
  ASSERT_EQ(under_a().size(), 1u) << shop.state_json();
  if (with_goods) {
    EXPECT_THAT(shop.goods_docked(under_a()[0]), UnorderedElementsAreArray(kGoodsOf.at("A1")));
  }
}

INSTANTIATE_TEST_SUITE_P(Saves, ClaimedNameTest,
                         ::testing::Combine(::testing::ValuesIn(kClaimedNameSaves), ::testing::Bool()),
                         [](const auto& info) {
                           return test::identifier(std::string(std::get<0>(info.param).note) +
                                                   (std::get<1>(info.param) ? " goods run" : " cloning run"));
                         });

// A main directory's save said it worked, but its id must come from the
// directory page, where names stand without their parents: a sub-directory
// of its name under X (made by hand, docked by an earlier run, or made by
// this run just before) is never taken for it, nor is one of two directories
// of its name that are both new. Without the id its sub-directories wait;
// a rerun with the journal makes A once and A1 under it.
enum class NameTaken { by_hand, docked_earlier, docked_in_this_run };

struct MainIdCase {
  const char* note;
  NameTaken stranger;       // X/A
  bool journal;             // a files folder, so a journal and a picture before each save
  bool page_unread_before;  // the directory page answers 500 before A's save
  const char* said_only;    // A's save answered so without acting; null: the shop makes A
  const char* lookup_page;  // the directory page read for A's id; null: the shop's own
};

const char* const kTwoNewAs =
    "<select name=\"parentId\"><option value=\"0\" >顶级目录</option>"
    "<option value=\"5a5a0001\" >A</option><option value=\"5a5a0002\" >A</option></select>";

class MainIdTest : public RunTest, public ::testing::WithParamInterface<MainIdCase> {};

TEST_P(MainIdTest, IsNeverADirectoryOfItsNameThatWasThereOrIsAnothers) {
  const MainIdCase& c = GetParam();
  if (!c.journal) state.files_dir.clear();
  shop.set_goods("205", {{"g2051", "six"}});
  const bool in_this_run = c.stranger == NameTaken::docked_in_this_run;
  std::vector<RecordingView::Item> tree = {{main_item("102", "X"), in_this_run},
                                           {sub_item("205", "A", "102"), in_this_run},
                                           {main_item("101", "A")},
                                           {sub_item("201", "A1", "101")}};
  extra_items = {tree[0].text, tree[1].text, tree[2].text, tree[3].text};
  if (c.stranger == NameTaken::by_hand) shop.add_directory("A", shop.add_directory("X"));
  if (c.stranger == NameTaken::docked_earlier) {
    RecordingView earlier;
    earlier.items = {{main_item("102", "X")}, {sub_item("205", "A", "102")}};
    clone_and_dock_goods(earlier, state);
  }
  shop.clear_requests();
  if (c.page_unread_before)
    shop.add_fault(
        {.path_suffix = "directory/initadd.html", .fault = demo_shop::Fault::status_500, .times = 1});
  if (c.said_only)
    shop.add_fault({.path_suffix = "saveDirectory.html",
                    .fault = demo_shop::Fault::answer,
                    .skip = in_this_run ? 2 : 0,
                    .times = 1,
                    .body = test::read_file(test::backend_answers_dir() / c.said_only)});
  // After the picture before A's save.
  if (c.lookup_page)
    shop.add_fault({.path_suffix = "directory/initadd.html",
                    .fault = demo_shop::Fault::answer,
                    .skip = 1,
                    .times = 1,
                    .body = c.lookup_page});
  RecordingView view;
  view.items = tree;
  clone_and_dock_goods(view, state);
  // The stranger X/A, as made before A's save.
  auto stranger = [&] {
    for (const auto& d : named("A"))
      if (d.parent_id != "0") return d.id;
    return std::string();
  };
  ASSERT_NE(stranger(), "") << shop.state_json();
  EXPECT_THAT(view.log_lines(), Contains("A主目录克隆成功"));
  EXPECT_THAT(view.log_lines(), Contains("A1子目录未克隆：上级目录ID未找到"));
  EXPECT_TRUE(named("A1").empty()) << shop.state_json();
  const std::vector<std::string> goods_of_x_a =
      c.stranger == NameTaken::by_hand ? std::vector<std::string>{} : std::vector<std::string>{"g2051"};
  EXPECT_EQ(shop.goods_docked(stranger()), goods_of_x_a);
  if (!c.journal) return;

  shop.clear_faults();
  RecordingView rerun;
  rerun.items = tree;
  clone_and_dock_goods(rerun, state);
  std::vector<std::string> top_as;
  for (const auto& d : named("A"))
    if (d.parent_id == "0") top_as.push_back(d.id);
  ASSERT_EQ(top_as.size(), 1u) << shop.state_json();
  ASSERT_EQ(named("A1").size(), 1u) << shop.state_json();
  EXPECT_EQ(named("A1")[0].parent_id, top_as[0]);
  EXPECT_THAT(shop.goods_docked(named("A1")[0].id), UnorderedElementsAreArray(kGoodsOf.at("A1")));
  EXPECT_EQ(shop.goods_docked(stranger()), goods_of_x_a);
}

INSTANTIATE_TEST_SUITE_P(
    Lookups, MainIdTest,
    ::testing::Values(MainIdCase{"made by hand, and the save made nothing", NameTaken::by_hand, true, false,
                                 "save-success-frames-page-timed-redirect.html", nullptr},
                      MainIdCase{"docked earlier, the page unread before the save, and the save made nothing",
                                 NameTaken::docked_earlier, true, true, "save-success-sidebar-json.json",
                                 nullptr},
                      MainIdCase{"docked by this run without a journal, and the save made nothing",
                                 NameTaken::docked_in_this_run, false, false, "save-success-demo-json.json",
                                 nullptr},
                      MainIdCase{"made by hand, and two of the name new since the save", NameTaken::by_hand,
                                 true, false, nullptr, kTwoNewAs}),
    test::NamedAfterNote());

// A save answered 500 whose directory page, read right after, shows nothing
// new of its name made nothing: its note says so, and a later run saves it
// anew instead of adopting a directory of that name made meanwhile. Where the
// page cannot be read, its fate is unknown: the note stays without an id,
// with the directories of its name that stood there before the save.
struct ServerErrorCase {
  const char* note;
  bool page_unread;  // the directory page after the save answers 500 too
};

class ServerErrorSaveTest : public RunTest, public ::testing::WithParamInterface<ServerErrorCase> {};

TEST_P(ServerErrorSaveTest, IsNotedByWhatTheDirectoryPageShowsAfterIt) {
  const ServerErrorCase& c = GetParam();
  // A stranger of A1's name, under B, before the run.
  const std::string b = shop.add_directory("B");
  const std::string stranger = shop.add_directory("A1", b);
  shop.add_fault(
      {.path_suffix = "saveDirectory.html", .fault = demo_shop::Fault::status_500, .skip = 1, .times = 1});
  // The picture before the first save, and A's id lookup, come first.
  if (c.page_unread)
    shop.add_fault({.path_suffix = "directory/initadd.html",
                    .fault = demo_shop::Fault::status_500,
                    .skip = 2,
                    .times = 1});
  RecordingView first;
  goods_run(first, {"A", "A1"});
  EXPECT_THAT(first.log_lines(), Contains("A1子目录克隆失败"));
  {
    const RunJournal noted = journal();
    const JournalEntry* note = noted.find("201");
    if (c.page_unread) {
      ASSERT_TRUE(note);
      EXPECT_EQ(note->backend_id, "");
      EXPECT_EQ(note->before_ids, std::optional(std::vector<Text>{stranger}));
    } else {
      EXPECT_FALSE(note) << "noted as unsaved";
    }
  }

  // Whatever the note, the stranger is not taken for A1.
  RecordingView second;
  goods_run(second, {"A", "A1"});
  EXPECT_THAT(second.log_lines(), Contains("A1子目录克隆成功"));
  EXPECT_TRUE(shop.goods_docked(stranger).empty());
  ASSERT_EQ(named("A1").size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Saves, ServerErrorSaveTest,
                         ::testing::Values(ServerErrorCase{"the page shows nothing new", false},
                                           ServerErrorCase{"the page cannot be read", true}),
                         test::NamedAfterNote());

// QQ's 10元 was made, but this run never learnt its id: its goods page came
// cut, its batch-adding page failed, or (a cloning run) the directory page
// read for its id failed. WX's 10元 is saved next, the save said to work
// and made nothing. QQ's 10元 may be this run's own earlier save, so it is
// never WX's: the directory page read before WX's save names it for QQ's
// note, and WX's goods go nowhere. The rerun makes WX's 10元 under WX, and
// QQ's gets its goods, once.
enum class Unlearnt { goods_page_cut, batch_page_failed, id_lookup_failed };

struct UnlearntCase {
  const char* note;
  Unlearnt how;
  // The directory page read before WX's save fails too: nothing names QQ's
  // 10元, which stays a directory that may be QQ's save's.
  bool page_unread_before = false;
};

class UnlearntIdTest : public RunTest, public ::testing::WithParamInterface<UnlearntCase> {};

TEST_P(UnlearntIdTest, TheSaveThatMadeNothingTakesNoDirectoryThisRunMadeUnderAnotherParent) {
  const UnlearntCase& c = GetParam();
  const bool with_goods = c.how != Unlearnt::id_lookup_failed;
  std::vector<demo_shop::Goods> qq_goods;
  for (int i = 1; i <= 5; ++i) qq_goods.push_back({"qq" + std::to_string(i), "x"});
  shop.set_goods("301", qq_goods);
  shop.set_goods("302", {{"wx1", "x"}});
  const std::vector<RecordingView::Item> tree = {{main_item("111", "QQ")},
                                                 {sub_item("301", "10元", "111")},
                                                 {main_item("112", "WX")},
                                                 {sub_item("302", "10元", "112")}};
  extra_items = {tree[0].text, tree[1].text, tree[2].text, tree[3].text};
  RecordingView mains;
  mains.items = {tree[0], {tree[1].text, false}, tree[2], {tree[3].text, false}};
  clone_directories(mains, state);
  const std::string qq = named("QQ")[0].id, wx = named("WX")[0].id;
  auto run = [&](RecordingView& view) {
    view.items = tree;
    with_goods ? clone_and_dock_goods(view, state) : clone_directories(view, state);
  };

  shop.clear_requests();
  // WX's 10元: said to work, made nothing.
  shop.add_fault({.path_suffix = "saveDirectory.html",
                  .fault = demo_shop::Fault::answer,
                  .skip = 1,
                  .times = 1,
                  .body = test::read_file(test::backend_answers_dir() /
                                          "save-success-frames-page-timed-redirect.html")});
  if (c.how == Unlearnt::batch_page_failed)
    shop.add_fault({.path_suffix = "batchAddGoods.html", .fault = demo_shop::Fault::status_500, .times = 1});
  // After the page read for QQ's check.
  if (c.page_unread_before)
    shop.add_fault({.path_suffix = "directory/initadd.html",
                    .fault = demo_shop::Fault::status_500,
                    .skip = 1,
                    .times = 1});
  // After the page read for QQ's check.
  if (c.how == Unlearnt::id_lookup_failed)
    shop.add_fault({.path_suffix = "directory/initadd.html",
                    .fault = demo_shop::Fault::status_500,
                    .skip = 1,
                    .times = 1});
  RecordingView first;
  bool cut = false;
  first.close_when = [&](const std::string& call) {
    // The regular-expression engine gives up on QQ's first goods page only.
    if (c.how == Unlearnt::goods_page_cut && call == "log 10元子目录克隆成功\r\n" && !cut) {
      cut = true;
      platform::regex_give_up_after_for_tests(3);
    } else if (call.find("未读完") != std::string::npos) {
      platform::regex_give_up_after_for_tests(0);
    }
    return false;
  };
  run(first);
  platform::regex_give_up_after_for_tests(0);
  ASSERT_EQ(named("10元").size(), 1u) << shop.state_json();
  const std::string qq_ten = named("10元")[0].id;
  ASSERT_EQ(named("10元")[0].parent_id, qq);
  EXPECT_TRUE(shop.goods_docked(qq_ten).empty());
  {
    const RunJournal noted = journal();
    ASSERT_TRUE(noted.find("301"));
    EXPECT_EQ(noted.find("301")->backend_id, c.page_unread_before ? "" : qq_ten)
        << "named by the page read before WX's save";
    ASSERT_TRUE(noted.find("302"));
    EXPECT_EQ(noted.find("302")->backend_id, "");
  }

  shop.clear_faults();
  RecordingView rerun;
  run(rerun);
  ASSERT_EQ(named("10元").size(), 2u) << shop.state_json();
  std::map<std::string, std::string> ten_under;
  for (const auto& d : named("10元")) ten_under[d.parent_id] = d.id;
  ASSERT_TRUE(ten_under.count(qq) && ten_under.count(wx)) << shop.state_json();
  EXPECT_EQ(ten_under[qq], qq_ten);
  if (with_goods) {
    EXPECT_EQ(shop.goods_docked(qq_ten).size(), 5u);
    EXPECT_THAT(shop.goods_docked(ten_under[wx]), ElementsAre("wx1"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Saves, UnlearntIdTest,
    ::testing::Values(UnlearntCase{"its goods page came cut", Unlearnt::goods_page_cut},
                      UnlearntCase{"its batch-adding page failed", Unlearnt::batch_page_failed},
                      UnlearntCase{"the directory page read for its id failed", Unlearnt::id_lookup_failed},
                      UnlearntCase{
                          "its batch-adding page failed, and the directory page before the next save",
                          Unlearnt::batch_page_failed, true}),
    test::NamedAfterNote());

// A sub-directory ticked without its main directory goes under the one the
// journal names, whichever place the back end lists it in among main
// directories of its name.
struct TwoMainsCase {
  const char* note;
  bool stranger_first;  // the stranger A was made before the journal's
};

class TwoMainsTest : public RunTest, public ::testing::WithParamInterface<TwoMainsCase> {};

TEST_P(TwoMainsTest, ASubDirectoryAloneGoesUnderTheMainDirectoryTheJournalNames) {
  const TwoMainsCase& c = GetParam();
  if (c.stranger_first) shop.add_directory("A");
  RecordingView first;
  goods_run(first, {"A"});
  const std::string ours = journal().find("101")->backend_id;
  if (!c.stranger_first) shop.add_directory("A");
  ASSERT_EQ(named("A").size(), 2u);
  RecordingView second;
  goods_run(second, {"A1"});
  ASSERT_EQ(named("A1").size(), 1u) << shop.state_json();
  EXPECT_EQ(named("A1")[0].parent_id, ours);
}

INSTANTIATE_TEST_SUITE_P(Orders, TwoMainsTest,
                         ::testing::Values(TwoMainsCase{"the stranger listed first", true},
                                           TwoMainsCase{"the stranger listed last", false}),
                         test::NamedAfterNote());

// A cloning run learns a new directory's id from the directory page read
// after its save. With a journal (and a page read before the save), two new
// directories of its name leave it without an id: its note stays without
// one, and its sub-directories wait. Without a journal nothing was read
// before the save, and the newest of the name, which the back end lists
// last, is the save's.
struct TwoNewCase {
  const char* note;
  bool journal;
};

class TwoNewTest : public RunTest, public ::testing::WithParamInterface<TwoNewCase> {};

TEST_P(TwoNewTest, ACloningRunTakesNoStrangerOfTheNameForItsSave) {
  const TwoNewCase& c = GetParam();
  RecordingView view;
  std::string stranger;
  if (c.journal) {
    // Beside A1, as it is saved.
    view.close_when = [&](const std::string& call) {
      if (call == "log A1子目录克隆成功\r\n") stranger = shop.add_directory("A1", named("A")[0].id);
      return false;
    };
    view.items = items({"A", "A1"});
  } else {
    state.files_dir.clear();
    stranger = shop.add_directory("A");
    view.items = items({"A", "A1"});
  }
  clone_directories(view, state);
  ASSERT_NE(stranger, "");
  if (c.journal) {
    const RunJournal noted = journal();
    ASSERT_TRUE(noted.find("201"));
    EXPECT_EQ(noted.find("201")->backend_id, "");
    return;
  }
  ASSERT_EQ(named("A1").size(), 1u) << shop.state_json();
  EXPECT_NE(named("A1")[0].parent_id, stranger);
  for (const auto& d : named("A"))
    if (d.id == named("A1")[0].parent_id) {
      EXPECT_TRUE(d.saved);
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, TwoNewTest,
                         ::testing::Values(TwoNewCase{"a sub-directory, with a journal", true},
                                           TwoNewCase{"a main directory, without a journal", false}),
                         test::NamedAfterNote());

// A main directory save of unknown fate (answered 500, the directory page
// after it too) takes no directory of its name: a sub-directory of that name
// under another main directory stands there. Its sub-directories wait, and
// the journal keeps its note without an id rather than a guess.
TEST_F(RunTest, AMainDirectorySaveOfUnknownFateJournalsNoGuessedId) {
  const std::string x = shop.add_directory("X");
  const std::string stranger = shop.add_directory("A", x);
  shop.add_fault({.path_suffix = "saveDirectory.html", .fault = demo_shop::Fault::status_500, .times = 1});
  // After the picture before the first save.
  shop.add_fault({.path_suffix = "directory/initadd.html",
                  .fault = demo_shop::Fault::status_500,
                  .skip = 1,
                  .times = 1});
  RecordingView view;
  goods_run(view, {"A", "A1"});
  EXPECT_THAT(view.log_lines(), Contains("A1子目录未克隆：上级目录ID未找到"));
  EXPECT_TRUE(named("A1").empty());
  const RunJournal noted = journal();
  const JournalEntry* note = noted.find("101");
  ASSERT_TRUE(note);
  EXPECT_EQ(note->backend_id, "");
  EXPECT_EQ(note->before_ids, std::optional(std::vector<Text>{stranger}));
}

// A sub-directory ticked without its main directory takes its parent from
// the journal only once the directory page shows that parent still there:
// a main directory deleted in the shop holds it back before any save.
TEST_F(RunTest, ASubDirectoryAloneReadsTheDirectoryPageBeforeItTakesItsParent) {
  RecordingView first;
  goods_run(first, {"A"});
  shop.remove_directory(named("A")[0].id);
  shop.clear_requests();
  RecordingView second;
  goods_run(second, {"A1"});
  EXPECT_THAT(second.log_lines(), Contains("A1子目录未克隆：上级目录未克隆"));
  EXPECT_THAT(paths(), ElementsAre(kDirPage));
}

// A rerun docks a directory's goods by the id its journal gives: only when
// the directory page lists that id under the name, or, when that page
// cannot be read, the batch-adding page does. A page that does not gets no
// batch save.
TEST_F(RunTest, AKnownIdIsUsedOnlyWhenTheBatchAddingPageListsIt) {
  dock_first_page_of_a1();
  shop.add_fault({.path_suffix = "directory/initadd.html", .fault = demo_shop::Fault::status_500});
  shop.add_fault({.path_suffix = "batchAddGoods.html", .fault = demo_shop::Fault::refused});
  RecordingView second;
  second.items = items({"A", "A1"});
  clone_and_dock_goods(second, state);
  EXPECT_THAT(second.log_lines(), Contains("A1商品未对接：批量添加页无此目录"));
  EXPECT_EQ(shop.batch_saves().size(), 1u);
}

// With the directory page unread, a note without its id cannot be checked:
// it is neither trusted as made nor saved again.
TEST_F(RunTest, AnIdLessNoteIsHeldWhileTheDirectoryPageCannotBeRead) {
  RecordingView first;
  goods_run(first, {"A"});
  const Text root = state.backend_root, host = state.supplier_host;
  test::write_file(files.path() / test::u8path("对接记录.txt"),
                   test::read_file(files.path() / test::u8path("对接记录.txt")) +
                       journal_line({root, host, "201", "", "A1", false, 0, named("A")[0].id}));
  shop.add_fault({.path_suffix = "directory/initadd.html", .fault = demo_shop::Fault::status_500});
  shop.clear_requests();
  RecordingView second;
  goods_run(second, {"A", "A1"});
  EXPECT_THAT(paths(), Not(Contains(kSave)));
  EXPECT_THAT(
      second.log_lines(),
      Contains("A1未再次提交：上次对接未确认是否已建，目录页上没有能确定是它的目录，请在后台查看同名目录"));
}

// The preview decides each ticked item as the run would, with one request
// and no write.
TEST_F(RunTest, ThePreviewSaysWhatARunWouldDoAndWritesNothing) {
  auto ticked = [&](const std::set<std::string>& names) {
    std::vector<std::pair<int, Text>> out;
    const auto all = items();
    for (std::size_t i = 0; i < kTree.size(); ++i)
      if (names.empty() || names.count(kTree[i].name)) out.emplace_back(static_cast<int>(i), all[i].text);
    return out;
  };
  auto steps = [](const DockingPreview& p) {
    std::vector<PlannedStep> out;
    for (const auto& item : p.items) out.push_back(item.step);
    return out;
  };
  using enum PlannedStep;

  DockingPreview before = preview_docking(ticked({}), state, true);
  EXPECT_TRUE(before.page_read);
  EXPECT_EQ(steps(before), (std::vector<PlannedStep>{create, create, create, create, create}));
  EXPECT_EQ(ansi_to_utf8(before.summary_line), "预览：新建5个，跳过0个，未建0个\r\n");
  // A sub-directory without its main directory, which no run made.
  EXPECT_EQ(steps(preview_docking(ticked({"A1"}), state, true)), (std::vector<PlannedStep>{held_back}));
  EXPECT_THAT(paths(), ElementsAre(kDirPage, kDirPage));

  RecordingView run;
  goods_run(run);
  shop.clear_requests();
  const std::size_t saves = shop.batch_saves().size();
  EXPECT_EQ(steps(preview_docking(ticked({}), state, true)),
            (std::vector<PlannedStep>{skip, skip, skip, skip, skip}));
  EXPECT_EQ(steps(preview_docking(ticked({"A1"}), state, true)), (std::vector<PlannedStep>{skip}));
  // With skipping off a run would make everything again.
  EXPECT_EQ(steps(preview_docking(ticked({"A", "A1"}), state, false)),
            (std::vector<PlannedStep>{create, create}));

  shop.remove_directory(named("A2")[0].id);
  EXPECT_EQ(steps(preview_docking(ticked({}), state, true)),
            (std::vector<PlannedStep>{skip, skip, create, skip, skip}));
  // A batch save of unknown fate, left by a run cut off after it was sent,
  // is named.
  test::OlderJournal(files.path() / test::u8path("对接记录.txt"), state.backend_root, state.supplier_host)
      .unconfirmed_page("203", named("B1")[0].id, "B1", 2);
  const DockingPreview unsure = preview_docking(ticked({"B", "B1"}), state, true);
  EXPECT_EQ(ansi_to_utf8(unsure.summary_line),
            "预览：新建0个，跳过2个，未建0个，未确认是否已对接：B1的商品第2页\r\n");
  EXPECT_THAT(paths(), ElementsAre(kDirPage, kDirPage, kDirPage, kDirPage, kDirPage));
  EXPECT_EQ(shop.batch_saves().size(), saves);
}

// A directory page cut off inside its list says nothing of what the back end
// holds: the preview trusts the journal, as the run does, and marks nothing
// an earlier run made to be made again.
TEST_F(RunTest, APreviewTrustsTheJournalOverADirectoryPageCutOffInItsList) {
  RecordingView run;
  goods_run(run);
  shop.add_fault({.path_suffix = "directory/initadd.html", .fault = demo_shop::Fault::truncated, .times = 1});
  std::vector<std::pair<int, Text>> ticked;
  for (const auto& item : items()) ticked.emplace_back(static_cast<int>(ticked.size()), item.text);
  const DockingPreview preview = preview_docking(ticked, state, true);
  EXPECT_FALSE(preview.page_read);
  ASSERT_EQ(preview.items.size(), kTree.size());
  for (const auto& item : preview.items) EXPECT_EQ(item.step, PlannedStep::skip);
}

// The back end holds the directory page: the preview's read ends once its
// window goes (or the program quits, which closes it), not when the back
// end answers.
TEST_F(RunTest, APreviewsHeldReadEndsWhenItsWindowGoes) {
  shop.add_fault(
      {.path_suffix = "directory/initadd.html", .fault = demo_shop::Fault::delay, .delay_ms = 600000});
  std::atomic<bool> gone{false};
  std::thread closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    gone = true;
  });
  const auto start = std::chrono::steady_clock::now();
  const DockingPreview preview =
      preview_docking({{0, items()[0].text}}, state, true, [&] { return gone.load(); });
  const auto took = std::chrono::steady_clock::now() - start;
  closer.join();
  EXPECT_FALSE(preview.page_read);
  EXPECT_LT(took, std::chrono::seconds(2));
}

// ------------------------------------------------------------ update runs

// The tree with goods that fill two pages (A1), one page (A2) and none (B1).
class UpdateRunTest : public RunTest {
 protected:
  void SetUp() override {
    RunTest::SetUp();
    give_a1_goods(25);
    shop.set_goods("202", {{"g2021", "x"}, {"g2022", "x"}, {"g2023", "x"}});
    shop.set_goods("203", {});
  }

  // The list of ticked items as the window hands it to the preview.
  static std::vector<std::pair<int, Text>> ticked_items() {
    std::vector<std::pair<int, Text>> out;
    const auto all = items();
    for (std::size_t i = 0; i < all.size(); ++i) out.emplace_back(static_cast<int>(i), all[i].text);
    return out;
  }

  // Goods ids -> how many accepted batch saves docked them into the
  // directory of that name, since `from`.
  std::map<std::string, int> docked_into(const std::string& name, std::size_t from = 0) const {
    const std::string id = named(name).at(0).id;
    std::map<std::string, int> out;
    const auto saves = shop.batch_saves();
    for (std::size_t i = from; i < saves.size(); ++i)
      if (saves[i].accepted && saves[i].dir_id == id)
        for (const auto& goods : saves[i].good_ids) ++out[goods];
    return out;
  }

  static std::map<std::string, int> once_each(const std::vector<std::string>& ids) {
    std::map<std::string, int> out;
    for (const auto& id : ids) out[id] = 1;
    return out;
  }

  // What an earlier version wrote for the tree just docked: the directory
  // lines as they are, the goods by page. A1's 25 goods took two pages,
  // A2's three one; B1 had none to dock.
  void rewrite_journal_by_pages() {
    const auto path = files.path() / test::u8path("对接记录.txt");
    std::string kept;
    const std::string text = test::read_file(path);
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      const auto entry = parse_journal_line(std::string_view(text).substr(start, end - start));
      if (entry && entry->is_directory()) kept += text.substr(start, end - start + 1);
    }
    test::write_file(path, kept);
    const test::OlderJournal j(path, state.backend_root, state.supplier_host);
    const std::string a1 = named("A1")[0].id, a2 = named("A2")[0].id;
    j.goods_pages("201", a1, "A1", 1);
    j.goods_pages("201", a1, "A1", 2);
    j.all_goods_docked("201", a1, "A1");
    j.goods_pages("202", a2, "A2", 1);
    j.all_goods_docked("202", a2, "A2");
  }

  // What a run docked, by id, as the journal knows it once a run has read
  // the directory's goods by id.
  void settle_by_ids() {
    RunJournal j = journal();
    const auto listed = shop.goods_by_directory();
    for (const Node& n : kTree) {
      if (!n.parent) continue;
      const std::string id = named(n.name)[0].id;
      j.add_docked_ids(n.id, id, n.name, shop.goods_docked(id));
      j.add_by_ids(n.id, id, n.name);
    }
  }
};

TEST_F(UpdateRunTest, ThePreviewCountsTheNewGoodsOfDirectoriesMadeEarlierAndWritesNothing) {
  RecordingView run;
  goods_run(run);
  settle_by_ids();
  const std::vector<std::string> new_a1 = shop.add_goods("201", 2);
  shop.add_goods("202", 1);
  shop.add_goods("203", 1);
  shop.clear_requests();
  const std::size_t saves = shop.batch_saves().size();

  std::vector<std::pair<int, int>> progress;
  const DockingPreview preview =
      preview_docking(ticked_items(), state, true, {}, true,
                      [&](int done, int total) { progress.emplace_back(done, total); });
  std::vector<int> new_goods;
  for (const PlannedItem& item : preview.items) new_goods.push_back(item.new_goods);
  EXPECT_THAT(new_goods, ElementsAre(-1, 2, 1, -1, 1));
  EXPECT_EQ(preview.new_goods, 4);
  EXPECT_FALSE(preview.stopped);
  EXPECT_EQ(ansi_to_utf8(preview.summary_line), "预览：新建0个，跳过5个，未建0个，新商品4个\r\n");
  // The goods pages as a run reads them: A1's two, A2's and B1's one each.
  EXPECT_THAT(paths(), ElementsAre(kDirPage, kGoods, kGoods, kGoods, kGoods));
  EXPECT_EQ(shop.batch_saves().size(), saves);
  EXPECT_THAT(progress, ElementsAre(std::pair{1, 5}, std::pair{2, 5}, std::pair{3, 5}, std::pair{4, 5},
                                    std::pair{5, 5}));

  // Without goods asked, only the directory page.
  shop.clear_requests();
  const DockingPreview directories_only = preview_docking(ticked_items(), state, true);
  EXPECT_EQ(directories_only.items[1].new_goods, -1);
  EXPECT_EQ(ansi_to_utf8(directories_only.summary_line), "预览：新建0个，跳过5个，未建0个\r\n");
  EXPECT_THAT(paths(), ElementsAre(kDirPage));

  // A goods page that does not come whole gives no count.
  shop.add_fault({.path_suffix = "platFormDirGoodsDataQuery.html",
                  .fault = demo_shop::Fault::status_500,
                  .skip = 2,
                  .times = 1});
  const DockingPreview unread = preview_docking(ticked_items(), state, true, {}, true);
  EXPECT_TRUE(unread.items[2].goods_unread);
  EXPECT_EQ(unread.items[2].new_goods, -1);
  EXPECT_EQ(unread.new_goods, 3);
  shop.clear_faults();

  // Stopped while it reads goods pages: it ends there and says so.
  shop.clear_requests();
  const DockingPreview stopped = preview_docking(
      ticked_items(), state, true,
      [&] {
        const auto p = paths();
        return std::count(p.begin(), p.end(), std::string(kGoods)) > 0;
      },
      true);
  EXPECT_TRUE(stopped.stopped);
  EXPECT_EQ(ansi_to_utf8(stopped.summary_line), "预览已停止\r\n");
  EXPECT_THAT(paths(), ElementsAre(kDirPage, kGoods));
  EXPECT_EQ(shop.batch_saves().size(), saves);
}

// The supplier adds goods to a directory of one page, to the second page of
// one of two, and to one that had none: a second run docks exactly those,
// each once, into its own directory, and nothing else; a third writes
// nothing.
TEST_F(UpdateRunTest, ASecondRunDocksWhatTheSupplierAddedSinceAndOnlyThat) {
  RecordingView first;
  goods_run(first);
  const std::size_t saves = shop.batch_saves().size();
  const auto new_a1 = shop.add_goods("201", 2);
  const auto new_a2 = shop.add_goods("202", 1);
  const auto new_b1 = shop.add_goods("203", 1);
  shop.clear_requests();

  RecordingView second;
  goods_run(second);
  EXPECT_EQ(docked_into("A1", saves), once_each(new_a1));
  EXPECT_EQ(docked_into("A2", saves), once_each(new_a2));
  EXPECT_EQ(docked_into("B1", saves), once_each(new_b1));
  // One batch save a directory with new goods, each followed by the pause;
  // no directory saved, no batch-adding page read (the directory page
  // showed each directory under its name).
  EXPECT_EQ(shop.batch_saves().size(), saves + 3);
  const auto p = paths();
  EXPECT_THAT(p, Not(Contains(kSave)));
  EXPECT_THAT(p, Not(Contains(kBatchPage)));
  EXPECT_EQ(std::count(p.begin(), p.end(), std::string(kGoods)), 4);  // A1 two pages, A2 and B1 one
  EXPECT_EQ(std::count(second.calls.begin(), second.calls.end(), "wait 1000"), 3);
  const auto lines = second.log_lines();
  EXPECT_THAT(lines, Contains("A1：新商品2个，已对接25个"));
  EXPECT_THAT(lines, Contains("A2：新商品1个，已对接3个"));
  EXPECT_THAT(lines, Contains("B1：新商品1个，已对接0个"));
  EXPECT_EQ(lines.back(), "本次对接：新建目录0个，跳过5个，未建0个，对接商品4个，新商品4个，已对接28个");

  shop.clear_requests();
  RecordingView third;
  goods_run(third);
  EXPECT_EQ(shop.batch_saves().size(), saves + 3);
  EXPECT_THAT(paths(), Not(Contains(kBatchSave)));
  EXPECT_EQ(third.log_lines().back(),
            "本次对接：新建目录0个，跳过5个，未建0个，对接商品0个，新商品0个，已对接32个");

  // Goods the supplier no longer lists are only counted.
  shop.set_goods("202", {{"g2021", "x"}});
  RecordingView fourth;
  goods_run(fourth);
  EXPECT_THAT(fourth.log_lines(), Contains("A2：新商品0个，已对接1个，供应商已下架3个"));
  EXPECT_EQ(shop.batch_saves().size(), saves + 3);
}

// What the supplier took away while the shop still sells it: goods no
// longer listed, and a directory a whole catalog no longer holds. Both go
// into a list beside the run's log that the summary names; nothing is
// written to the back end for them. A catalog that did not come whole
// drops nothing, nor does a directory the back end no longer holds.
struct RemovalCase {
  const char* note;
  bool catalog_whole;
  bool b1_gone_from_shop;
  std::vector<std::string> dropped;  // named in the list
};

class RemovalsTest : public RunTest, public ::testing::WithParamInterface<RemovalCase> {};

TEST_P(RemovalsTest, AreListedInAFileTheSummaryNames) {
  const RemovalCase& c = GetParam();
  shop.set_goods("202", {{"g2021", "x"}, {"g2022", "x"}, {"g2023", "x"}});
  RecordingView first;
  first.catalog_whole = true;
  goods_run(first);
  EXPECT_THAT(first.log_lines().back(), Not(::testing::HasSubstr("下架清单")));
  const std::size_t saves = shop.batch_saves().size();
  const std::string a2 = named("A2").at(0).id;
  const std::string b1 = named("B1").at(0).id;

  shop.set_goods("202", {{"g2022", "x"}});
  if (c.b1_gone_from_shop) shop.remove_directory(b1);
  RecordingView second;
  second.catalog_whole = c.catalog_whole;
  second.items = items();
  second.items.pop_back();  // the supplier dropped B1

  // The preview counts them as the run will.
  std::vector<std::pair<int, Text>> ticked;
  for (std::size_t i = 0; i < second.items.size(); ++i) ticked.emplace_back(int(i), second.items[i].text);
  const DockingPreview preview =
      preview_docking(ticked, state, true, {}, true, {}, second.whole_catalog_ids());
  EXPECT_EQ(preview.withdrawn, 2);
  EXPECT_EQ(preview.dropped, static_cast<int>(c.dropped.size()));
  std::string counted = "，供应商已下架2个";
  if (!c.dropped.empty()) counted += "，供应商已删除目录" + std::to_string(c.dropped.size()) + "个";
  EXPECT_THAT(ansi_to_utf8(preview.summary_line), ::testing::EndsWith(counted + "\r\n"));
  EXPECT_EQ(shop.batch_saves().size(), saves);

  clone_and_dock_goods(second, state);

  EXPECT_EQ(shop.batch_saves().size(), saves) << "nothing is written for what was taken away";
  const auto lines = second.log_lines();
  EXPECT_THAT(lines, Contains("A2：新商品0个，已对接1个，供应商已下架2个"));
  std::vector<std::string> lists;
  for (const auto& entry : std::filesystem::directory_iterator(files.path()))
    if (platform::utf8_of_path(entry.path().filename()).rfind("下架清单-", 0) == 0)
      lists.push_back(platform::utf8_of_path(entry.path().filename()));
  ASSERT_EQ(lists.size(), 1u);
  std::string summary = "，供应商已下架2个";
  if (!c.dropped.empty()) summary += "，供应商已删除目录" + std::to_string(c.dropped.size()) + "个";
  EXPECT_THAT(lines.back(), ::testing::EndsWith(summary + "，下架清单：" + lists[0]));

  std::string expected =
      "供应商已下架的商品（后台仍在出售，请在后台下架）：\r\n"
      "商品ID:g2021----目录名称:A2----后台目录ID:" +
      a2 +
      "\r\n"
      "商品ID:g2023----目录名称:A2----后台目录ID:" +
      a2 + "\r\n";
  if (!c.dropped.empty()) {
    expected += "供应商已删除的目录（后台仍有，请在后台处理）：\r\n";
    for (const std::string& name : c.dropped)
      expected += "目录名称:" + name + "----后台目录ID:" + named(name).at(0).id + "\r\n";
  }
  EXPECT_EQ(ansi_to_utf8(test::read_file(files.path() / test::u8path(lists[0]))), expected);
}

INSTANTIATE_TEST_SUITE_P(Removals, RemovalsTest,
                         ::testing::Values(RemovalCase{"a whole catalog without B1", true, false, {"B1"}},
                                           RemovalCase{"a catalog that did not come whole", false, false, {}},
                                           RemovalCase{"B1 no longer in the shop", true, true, {}}),
                         test::NamedAfterNote());

// A journal as an earlier version wrote it, by pages. A count cannot say
// which goods stood in those places then: the supplier here lists new goods
// first, which puts new goods of A1 where its docked first page was, and
// pushes an old goods of A2 past the last page docked. Every goods the
// directories list is held once, named, and written by id, none sent and
// none taken as docked; from then on the journal knows the goods by id.
TEST_F(UpdateRunTest, AJournalByPagesHoldsEveryGoodsListedOnceAndByIdFromThen) {
  RecordingView first;
  goods_run(first);
  rewrite_journal_by_pages();
  const std::size_t saves = shop.batch_saves().size();
  const auto new_a1 = shop.add_goods("201", 2, 0);
  const auto new_a2 = shop.add_goods("202", 18, 0);
  const auto new_b1 = shop.add_goods("203", 1);
  const auto listed = [&](const std::vector<std::string>& fresh, const std::vector<std::string>& old) {
    std::string out;
    for (const auto* ids : {&fresh, &old})
      for (const std::string& id : *ids) out += (out.empty() ? "" : "、") + id;
    return out;
  };
  std::vector<std::string> old_a1;
  for (int i = 1001; i <= 1025; ++i) old_a1.push_back("p" + std::to_string(i));

  RecordingView second;
  goods_run(second);
  EXPECT_THAT(docked_into("A1", saves), ::testing::IsEmpty());
  EXPECT_THAT(docked_into("A2", saves), ::testing::IsEmpty());
  EXPECT_EQ(docked_into("B1", saves), once_each(new_b1));
  const auto lines = second.log_lines();
  EXPECT_THAT(lines, Contains("A1：旧对接记录只记了页数，无法确定哪些商品已对接"));
  EXPECT_THAT(lines, Contains("A1的商品上次对接未确认是否已对接，未再次提交，请在后台查看：" +
                              listed(new_a1, old_a1)));
  EXPECT_THAT(lines, Contains("A1：新商品0个，已对接0个"));
  EXPECT_THAT(lines, Contains("A2：旧对接记录只记了页数，无法确定哪些商品已对接"));
  EXPECT_THAT(lines, Contains("A2的商品上次对接未确认是否已对接，未再次提交，请在后台查看：" +
                              listed(new_a2, {"g2021", "g2022", "g2023"})));
  EXPECT_THAT(lines, Contains("B1：新商品1个，已对接0个"));
  // Written by id: nothing as docked, every goods held as of unknown fate.
  const GoodsRecord a1 = journal().goods_record("201", named("A1")[0].id);
  EXPECT_FALSE(a1.counted_pages());
  EXPECT_TRUE(a1.docked.empty());
  EXPECT_EQ(a1.unconfirmed.size(), 27u);

  // The held goods stay named, nothing goes again, and the page counts are
  // not read again.
  const std::size_t after = shop.batch_saves().size();
  RecordingView third;
  goods_run(third);
  EXPECT_EQ(shop.batch_saves().size(), after);
  EXPECT_THAT(third.log_lines(), Not(Contains(::testing::HasSubstr("旧对接记录"))));
  EXPECT_THAT(third.log_lines(), Contains(::testing::HasSubstr("A2的商品上次对接未确认是否已对接")));
}

TEST_F(UpdateRunTest, ADirectoryTheBackEndLostIsMadeAgainWithAllItsGoods) {
  RecordingView first;
  goods_run(first);
  shop.remove_directory(named("A1")[0].id);
  const auto new_a1 = shop.add_goods("201", 2);
  const auto new_a2 = shop.add_goods("202", 1);
  const std::size_t saves = shop.batch_saves().size();

  RecordingView second;
  goods_run(second);
  ASSERT_EQ(named("A1").size(), 1u);
  EXPECT_EQ(named("A1")[0].parent_id, named("A")[0].id);
  EXPECT_EQ(docked_into("A1", saves).size(), 27u);
  for (const auto& [goods, times] : docked_into("A1", saves)) EXPECT_EQ(times, 1) << goods;
  EXPECT_EQ(docked_into("A2", saves), once_each(new_a2));
  EXPECT_THAT(second.log_lines(), Contains("A1子目录克隆成功"));

  // And from then on it is updated like the others.
  const auto newer = shop.add_goods("201", 1);
  const std::size_t later = shop.batch_saves().size();
  RecordingView third;
  goods_run(third);
  EXPECT_EQ(docked_into("A1", later), once_each(newer));
}

// The session is lost in the middle of an update run: the run pauses, the
// user logs in again, and every new goods is docked once; a batch save whose
// fate is unknown is named and never sent again.
TEST_F(UpdateRunTest, ALostSessionMidUpdateLosesNothingAndSendsNothingTwice) {
  RecordingView first;
  goods_run(first);
  const auto new_a1 = shop.add_goods("201", 2);
  const auto new_a2 = shop.add_goods("202", 1);
  const auto new_b1 = shop.add_goods("203", 1);
  const std::size_t saves = shop.batch_saves().size();
  for (const char* where : {"platFormDirGoodsDataQuery.html", "batchSaveGoodAndDirectory.html"}) {
    SCOPED_TRACE(where);
    // The second request of that kind meets an expired session.
    shop.add_fault({.path_suffix = where, .fault = demo_shop::Fault::expired_session, .skip = 1, .times = 1});
  }
  RecordingView second;
  int log_ins = 0;
  second.on_login = [&] {
    ++log_ins;
    return log_in();
  };
  goods_run(second);
  EXPECT_EQ(log_ins, 2);
  const auto lines = second.log_lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), kExpired), 2);
  EXPECT_THAT(lines, Not(Contains(::testing::HasSubstr("对接已停止"))));
  EXPECT_EQ(docked_into("A1", saves), once_each(new_a1));
  EXPECT_EQ(docked_into("A2", saves), once_each(new_a2));
  EXPECT_EQ(docked_into("B1", saves), once_each(new_b1));
  for (std::size_t i = saves; i < shop.batch_saves().size(); ++i)
    if (shop.batch_saves()[i].accepted) {
      EXPECT_TRUE(shop.batch_saves()[i].key_ok);
    }

  // Without a new log-in the run ends where it stood, and the next run
  // docks the rest, each once.
  shop.clear_faults();
  const auto more_a1 = shop.add_goods("201", 1);
  const auto more_b1 = shop.add_goods("203", 1);
  const std::size_t before = shop.batch_saves().size();
  shop.add_fault({.path_suffix = "batchSaveGoodAndDirectory.html",
                  .fault = demo_shop::Fault::expired_session,
                  .times = 1});
  RecordingView stopped;
  goods_run(stopped);
  EXPECT_THAT(stopped.log_lines(), Contains("对接已停止：停在A1的商品对接之前"));
  shop.clear_faults();
  log_in();
  RecordingView rest;
  goods_run(rest);
  EXPECT_EQ(docked_into("A1", before), once_each(more_a1));
  EXPECT_EQ(docked_into("B1", before), once_each(more_b1));
}

// An update's batch save met a lost session; the goods page whose key it
// carried is read again for the new session's key, and where the run ends
// there its line names that page: A1's second, the last one read.
struct UpdateEndCase {
  const char* note;
  bool stop_during_log_in;
  const char* line;
};

class UpdateRunEndTest : public UpdateRunTest, public ::testing::WithParamInterface<UpdateEndCase> {};

TEST_P(UpdateRunEndTest, NamesThePageItStoppedBefore) {
  const UpdateEndCase& c = GetParam();
  RecordingView first;
  goods_run(first, {"A", "A1"});
  shop.add_goods("201", 1);  // A1: 26 goods, its second page the last
  shop.add_fault({.path_suffix = "batchSaveGoodAndDirectory.html",
                  .fault = demo_shop::Fault::expired_session,
                  .times = 1});
  // The page read again after the new log-in: A1's two pages went before it.
  if (!c.stop_during_log_in)
    shop.add_fault({.path_suffix = "platFormDirGoodsDataQuery.html",
                    .fault = demo_shop::Fault::expired_session,
                    .skip = 2,
                    .times = 2});
  RecordingView second;
  second.on_login = [&] { return log_in(); };
  if (c.stop_during_log_in) second.stop_when = [](const std::string& call) { return call == "login"; };
  goods_run(second, {"A", "A1"});
  EXPECT_THAT(second.log_lines(), Contains(c.line));
}

INSTANTIATE_TEST_SUITE_P(
    Ends, UpdateRunEndTest,
    ::testing::Values(UpdateEndCase{"stopped during the log-in", true, "对接已停止：停在A1的商品第2页之前"},
                      UpdateEndCase{"still logged out after it", false,
                                    "对接已停止：重新登录后后台仍答未登录，停在A1的商品第2页之前"}),
    test::NamedAfterNote());

TEST_F(UpdateRunTest, ABatchSaveOfUnknownFateInAnUpdateIsNamedAndNeverSentAgain) {
  RecordingView first;
  goods_run(first);
  const auto new_a1 = shop.add_goods("201", 2);
  const auto new_a2 = shop.add_goods("202", 1);
  // A1's batch save: the shop docks, then the answer is a server error.
  shop.add_fault(
      {.path_suffix = "batchSaveGoodAndDirectory.html", .fault = demo_shop::Fault::status_500, .times = 1});
  const std::size_t saves = shop.batch_saves().size();
  RecordingView second;
  goods_run(second);
  EXPECT_THAT(second.log_lines(), Contains("A1的2个新商品未确认是否已对接，未再次提交，请在后台查看"));
  EXPECT_THAT(second.log_lines().back(), ::testing::EndsWith("，未确认是否已对接：A1的2个新商品"));
  EXPECT_EQ(docked_into("A2", saves), once_each(new_a2));

  shop.clear_faults();
  const std::size_t after = shop.batch_saves().size();
  RecordingView third;
  goods_run(third);
  EXPECT_EQ(shop.batch_saves().size(), after);
  EXPECT_THAT(third.log_lines(), Contains("A1的商品上次对接未确认是否已对接，未再次提交，请在后台查看：" +
                                          new_a1[0] + "、" + new_a1[1]));
  EXPECT_THAT(third.log_lines().back(), ::testing::EndsWith("，未确认是否已对接：A1的2个商品"));
  // So does the preview, with goods asked or not.
  for (const bool goods : {false, true})
    EXPECT_THAT(ansi_to_utf8(preview_docking(ticked_items(), state, true, {}, goods).summary_line),
                ::testing::EndsWith("，未确认是否已对接：A1的2个商品\r\n"))
        << goods;
}

// ------------------------------------------------------------ pages of goods

struct PagingCase {
  const char* note;
  int goods;
  bool broken;
  std::vector<std::size_t> saves;  // goods in each batch save
  std::size_t docked;
  std::string past_limit = {};  // the line that says the list went on past the last page asked
};

class GoodsPagingTest : public RunTest, public ::testing::WithParamInterface<PagingCase> {};

TEST_P(GoodsPagingTest, EveryPageIsDockedOnce) {
  const PagingCase& c = GetParam();
  std::vector<demo_shop::Goods> goods;
  for (int i = 1; i <= c.goods; ++i) goods.push_back({"p" + std::to_string(1000 + i), "x"});
  shop.set_goods("201", goods);
  shop.set_goods_paging_broken(c.broken);
  RecordingView view;
  view.items = items({"A", "A1"});
  clone_and_dock_goods(view, state);

  std::vector<std::size_t> sizes;
  for (const auto& s : shop.batch_saves()) {
    sizes.push_back(s.good_ids.size());
    EXPECT_TRUE(s.key_ok);
  }
  EXPECT_EQ(sizes, c.saves);
  EXPECT_EQ(shop.goods_docked(named("A1")[0].id).size(), c.docked);
  if (c.past_limit.empty()) {
    EXPECT_THAT(view.log_lines(), Not(Contains(::testing::HasSubstr("超过"))));
  } else {
    EXPECT_THAT(view.log_lines(), Contains(c.past_limit));
  }
  // What the next run finds is the last page's.
  const std::string last = c.saves.back() ? "p" + std::to_string(1000 + int(c.docked)) : "";
  const std::string ids = state.good_ids;
  EXPECT_EQ(ids.substr(ids.empty() ? 0 : ids.rfind(',') + 1), last);
  EXPECT_EQ(view.kept_good_ids, state.good_ids);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, GoodsPagingTest,
    ::testing::Values(PagingCase{"forty-five goods in three saves", 45, false, {20, 20, 5}, 45},
                      PagingCase{"exactly two pages", 40, false, {20, 20}, 40},
                      PagingCase{"no goods still one save", 0, false, {0}, 0},
                      PagingCase{"a back end that repeats page 1", 45, true, {20}, 20},
                      PagingCase{"no more than two hundred pages", 4010, false,
                                 std::vector<std::size_t>(200, 20), 4000,
                                 "A1的商品超过200页，只读了前200页，其后的商品未对接，请在后台手动对接"}),
    test::NamedAfterNote());

TEST_F(RunTest, GoodsPagesAreAskedInOrderWithAPauseAfterEachSave) {
  std::vector<demo_shop::Goods> goods;
  for (int i = 1; i <= 25; ++i) goods.push_back({"q" + std::to_string(i), "x"});
  shop.set_goods("201", goods);
  RecordingView view;
  view.items = items({"A", "A1"});
  clone_and_dock_goods(view, state);
  std::vector<std::string> asked;
  for (const auto& r : shop.requests())
    if (r.path == kGoods) asked.push_back(r.body.substr(r.body.find("&nowPage=")));
  // A page of fewer than twenty goods is the last: no query for a third.
  EXPECT_THAT(asked, ElementsAre("&nowPage=1&everyPage=20", "&nowPage=2&everyPage=20"));
  EXPECT_THAT(paths(), ElementsAre(kDirPage, kSave, kDirPage, kSave, kGoods, kBatchPage, kBatchSave, kGoods,
                                   kBatchSave));
  EXPECT_EQ(std::count(view.calls.begin(), view.calls.end(), "wait 1000"), 2);
}

// ------------------------------------------------------------ expired session

struct ExpiryCase {
  const char* note;
  const char* path_suffix;
  int skip;  // matching requests let through first
  demo_shop::LoggedOutStyle style;
  // How the request meets the end of its session: answered as logged out,
  // or sent by redirects to the log-in form: 302, 302, the log-in page, or
  // (`to_root`) a 302 to the back end's root, which shows the form.
  demo_shop::Fault fault = demo_shop::Fault::expired_session;
  bool to_root = false;
};

class ExpiredSessionTest : public RunTest, public ::testing::WithParamInterface<ExpiryCase> {};

TEST_P(ExpiredSessionTest, PausesForANewLogInAndGoesOnWithTheSameRequest) {
  const ExpiryCase& c = GetParam();
  shop.set_logged_out_style(c.style);
  shop.add_fault({.path_suffix = c.path_suffix,
                  .fault = c.fault,
                  .skip = c.skip,
                  .times = 1,
                  .to_root = c.to_root,
                  .ends_session = true});
  expect_one_pause_then_the_whole_tree();
  // One request again, and only where the session had expired.
  const auto p = paths();
  EXPECT_EQ(std::count(p.begin(), p.end(), kSave), 5 + (std::string(c.path_suffix) == "saveDirectory.html"));
}

INSTANTIATE_TEST_SUITE_P(
    Expiries, ExpiredSessionTest,
    ::testing::Values(
        ExpiryCase{"a sub-directory save, sent to the log-in page", "saveDirectory.html", 2,
                   demo_shop::LoggedOutStyle::redirect},
        ExpiryCase{"a main directory save, answered by the log-in form", "saveDirectory.html", 3,
                   demo_shop::LoggedOutStyle::login_form},
        ExpiryCase{"the directory page, moved on by script", "initadd.html", 0,
                   demo_shop::LoggedOutStyle::script_redirect},
        ExpiryCase{"the goods query", "platFormDirGoodsDataQuery.html", 1,
                   demo_shop::LoggedOutStyle::redirect},
        ExpiryCase{"the batch-adding page", "batchAddGoods.html", 1, demo_shop::LoggedOutStyle::redirect},
        // The key of the page asked before belongs to the old session.
        ExpiryCase{"the batch save", "batchSaveGoodAndDirectory.html", 1,
                   demo_shop::LoggedOutStyle::redirect},
        // Where the redirects end, the session is gone: the write is judged
        // as one answered with the log-in page, never as taken. A save is
        // settled by the directory page after the log-in; a batch save sent
        // straight to the root is sent again.
        ExpiryCase{"a sub-directory save, sent along a chain to the log-in page", "saveDirectory.html", 2,
                   demo_shop::LoggedOutStyle::redirect, demo_shop::Fault::redirect_chain},
        ExpiryCase{"a main directory save, sent to the root", "saveDirectory.html", 3,
                   demo_shop::LoggedOutStyle::login_form, demo_shop::Fault::redirect_chain, true},
        ExpiryCase{"the batch save, sent to the root", "batchSaveGoodAndDirectory.html", 0,
                   demo_shop::LoggedOutStyle::json, demo_shop::Fault::redirect_chain, true}),
    test::NamedAfterNote());

TEST_F(RunTest, SessionsThatEndInTheShopHalfWayPauseTheRun) {
  RecordingView view;
  view.close_when = [&](const std::string& call) {
    if (call == "log A2子目录克隆成功\r\n") shop.expire_backend_sessions();
    return false;
  };
  view.on_login = [&] { return log_in(); };
  goods_run(view);
  expect_one_tree();
  EXPECT_EQ(std::count(view.calls.begin(), view.calls.end(), "login"), 1);
}

TEST_F(RunTest, NoNewLogInEndsTheRunWithoutAnotherRequest) {
  shop.add_fault(
      {.path_suffix = "saveDirectory.html", .fault = demo_shop::Fault::expired_session, .skip = 1});
  RecordingView view;
  view.on_login = [] { return false; };
  goods_run(view);

  EXPECT_THAT(paths(), ElementsAre(kDirPage, kSave, kDirPage, kSave, kMainPage));
  EXPECT_THAT(view.log_lines(), ElementsAre("主目录ID:101----主目录名称:A----", "101", "A", "A主目录克隆成功",
                                            "子目录ID:201----子目录名称:A1上级目录:101----",
                                            named("A")[0].id + "返回ID", kExpired, "对接已停止：停在A1之前",
                                            "本次对接：新建目录1个，跳过0个，未建0个，对接商品0个"));
  EXPECT_EQ(view.calls.back(), "button on");
}

// --------------------------------------------------------------- answer styles

// Back ends answer the same requests in other styles: a save by a whole
// page, a script box that moves on, a redirect to the directory page, JSON;
// a batch save by a page, JSON or a script box; a lost session by a
// redirect, the log-in form, a script, JSON. Every style docks the tree once.
struct Styles {
  demo_shop::SaveStyle save;
  demo_shop::BatchStyle batch;
};

std::string styles_name(const Styles& s) {
  return test::identifier(std::string(demo_shop::style_name(s.save)) + " saves " +
                          std::string(demo_shop::style_name(s.batch)) + " batch saves");
}

std::vector<Styles> every_answer_style() {
  std::vector<Styles> out;
  for (auto save : demo_shop::kSaveStyles)
    for (auto batch : demo_shop::kBatchStyles) out.push_back({save, batch});
  return out;
}

class AnswerStyleTest : public RunTest, public ::testing::WithParamInterface<Styles> {};

TEST_P(AnswerStyleTest, TheRoadDocksEverythingOnceAndASecondRunWritesNothing) {
  shop.set_save_style(GetParam().save);
  shop.set_batch_style(GetParam().batch);
  RecordingView first;
  goods_run(first);
  expect_one_tree();
  const auto lines = first.log_lines();
  EXPECT_THAT(lines, Not(Contains(kExpired)));
  EXPECT_EQ(lines.back(), "本次对接：新建目录5个，跳过0个，未建0个，对接商品4个");

  shop.clear_requests();
  RecordingView second;
  goods_run(second);
  const auto p = paths();
  EXPECT_THAT(p, Not(Contains(kSave)));
  EXPECT_THAT(p, Not(Contains(kBatchSave)));
  // The goods pages are read, to find what the supplier added since:
  // nothing.
  EXPECT_EQ(std::count(p.begin(), p.end(), std::string(kGoods)), 3);
  EXPECT_THAT(second.log_lines(), Contains("A1：新商品0个，已对接2个"));
  EXPECT_EQ(second.log_lines().back(),
            "本次对接：新建目录0个，跳过5个，未建0个，对接商品0个，新商品0个，已对接4个");
  expect_one_tree();
}

INSTANTIATE_TEST_SUITE_P(Styles, AnswerStyleTest, ::testing::ValuesIn(every_answer_style()),
                         [](const auto& info) { return styles_name(info.param); });

// A write turned away in the back end's own answer style, post-redirect-get
// included (a 302 to the directory or batch-adding page that shows the
// refusal): the page at the end of the chain is the answer. A refused save
// is said failed and made by the rerun; a refused batch save is not
// journalled as docked, and the rerun sends it. Before, a redirect counted
// as taken whatever its page said: "A2子目录克隆成功" for a directory never
// made, and A2's goods journalled as docked and never sent.
struct RefusalCase {
  bool batch;  // the batch save refused, else the directory save
  int style;   // index into the save or batch styles
};

std::string refusal_name(const RefusalCase& c) {
  const std::string style(c.batch ? demo_shop::style_name(demo_shop::kBatchStyles[c.style])
                                  : demo_shop::style_name(demo_shop::kSaveStyles[c.style]));
  return test::identifier((c.batch ? "batch save " : "save ") + style);
}

std::vector<RefusalCase> every_refusal() {
  std::vector<RefusalCase> out;
  for (int i = 0; i < static_cast<int>(std::size(demo_shop::kSaveStyles)); ++i) out.push_back({false, i});
  for (int i = 0; i < static_cast<int>(std::size(demo_shop::kBatchStyles)); ++i) out.push_back({true, i});
  return out;
}

class RefusedWriteTest : public RunTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusedWriteTest, IsJudgedByThePageItEndsAtInEveryStyle) {
  const RefusalCase& c = GetParam();
  if (c.batch) {
    shop.set_batch_style(demo_shop::kBatchStyles[c.style]);
    shop.add_fault({.path_suffix = "batchSaveGoodAndDirectory.html",
                    .fault = demo_shop::Fault::refused,
                    .skip = 1,
                    .times = 1});
  } else {
    shop.set_save_style(demo_shop::kSaveStyles[c.style]);
    shop.add_fault(
        {.path_suffix = "saveDirectory.html", .fault = demo_shop::Fault::refused, .skip = 2, .times = 1});
  }
  RecordingView first;
  goods_run(first);
  EXPECT_THAT(
      first.log_lines(),
      Contains(c.batch ? "A2的商品第1页商品未对接：后台未接受或未连上，下次对接再提交" : "A2子目录克隆失败"));
  EXPECT_THAT(first.log_lines(), Not(Contains(kExpired)));

  shop.clear_faults();
  RecordingView rerun;
  goods_run(rerun);
  expect_one_tree();
}

INSTANTIATE_TEST_SUITE_P(Refusals, RefusedWriteTest, ::testing::ValuesIn(every_refusal()),
                         [](const auto& info) { return refusal_name(info.param); });

// The session expires at one of the five requests of a run, answered in
// each lost-session style, against back ends of each answer style: the run
// pauses once, goes on after the new log-in, and the shop holds everything
// once.
struct ExpiryAt {
  const char* name;
  const char* path_suffix;
  int skip;  // matching requests let through first
};

const ExpiryAt kExpiryPoints[] = {
    {"sub_directory_save", "saveDirectory.html", 1}, {"main_directory_save", "saveDirectory.html", 3},
    {"directory_page", "initadd.html", 0},           {"goods_query", "platFormDirGoodsDataQuery.html", 1},
    {"batch_adding_page", "batchAddGoods.html", 1},  {"batch_save", "batchSaveGoodAndDirectory.html", 1}};

// Each answer style at least once, paired so that the matrix stays small.
const Styles kPairedStyles[] = {{demo_shop::SaveStyle::page, demo_shop::BatchStyle::page},
                                {demo_shop::SaveStyle::script, demo_shop::BatchStyle::json},
                                {demo_shop::SaveStyle::script_spaced, demo_shop::BatchStyle::script},
                                {demo_shop::SaveStyle::redirect, demo_shop::BatchStyle::json},
                                {demo_shop::SaveStyle::json, demo_shop::BatchStyle::script},
                                {demo_shop::SaveStyle::json_escaped, demo_shop::BatchStyle::redirect}};

using ExpiryMatrixCase = std::tuple<ExpiryAt, demo_shop::LoggedOutStyle, Styles>;

class ExpiryMatrixTest : public RunTest, public ::testing::WithParamInterface<ExpiryMatrixCase> {};

TEST_P(ExpiryMatrixTest, PausesOnceAndDocksEverythingOnce) {
  const auto& [at, logged_out, styles] = GetParam();
  shop.set_logged_out_style(logged_out);
  shop.set_save_style(styles.save);
  shop.set_batch_style(styles.batch);
  shop.add_fault({.path_suffix = at.path_suffix,
                  .fault = demo_shop::Fault::expired_session,
                  .skip = at.skip,
                  .times = 1});
  // A1's batch save docked, then moved on to the batch-adding page, which
  // met the lost session: a chain that ends at the log-in page is never
  // "docked", and a write that moved on first may have been taken. Held,
  // named, not sent again; the shop holds its goods once.
  if (std::string(at.name) == "batch_adding_page" && styles.batch == demo_shop::BatchStyle::redirect) {
    expect_one_pause_then_the_whole_tree(
        "本次对接：新建目录5个，跳过0个，未建0个，对接商品2个，未确认是否已对接：A1的商品第1页");
    return;
  }
  expect_one_pause_then_the_whole_tree();
}

INSTANTIATE_TEST_SUITE_P(Matrix, ExpiryMatrixTest,
                         ::testing::Combine(::testing::ValuesIn(kExpiryPoints),
                                            ::testing::ValuesIn(demo_shop::kLoggedOutStyles),
                                            ::testing::ValuesIn(kPairedStyles)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  test::identifier(
                                      std::string(demo_shop::style_name(std::get<1>(info.param)))) +
                                  "_" + styles_name(std::get<2>(info.param));
                         });

// The fault that was seen first: a save answered by a box that moves on by
// script was taken for an expired session, and the same save went out again
// once a second. Now the answer's "添加成功" settles it, and nothing pauses.
TEST_F(RunTest, AScriptBoxThatMovesOnIsASuccessNotALogOut) {
  shop.set_save_style(demo_shop::SaveStyle::script);
  shop.set_batch_style(demo_shop::BatchStyle::script);
  RecordingView view;
  view.on_login = [] {
    ADD_FAILURE() << "asked for a log-in";
    return false;
  };
  goods_run(view);
  expect_one_tree();
  const auto p = paths();
  EXPECT_EQ(std::count(p.begin(), p.end(), kSave), 5);
  EXPECT_EQ(std::count(p.begin(), p.end(), kBatchSave), 3);
  EXPECT_THAT(p, Not(Contains(kMainPage)));
}

// Logged in again, and the back end answers the same request as logged out
// once more: the run ends with one line naming the step, never a loop.
// A back end that answers every page, its main page too, with an empty page
// once the session is gone: the log-in poll saw that page before the log-in,
// and a main page that reads so again is a lost session. The run pauses for
// a new log-in instead of failing every item left.
TEST_F(RunTest, ALostSessionOnABackEndWithAnEmptyMainPageIsNoticed) {
  expect_one_pause_on_a_back_end_answering_empty_pages("saveDirectory.html", 2);
}

// A batch save sent just after the session ended, on a back end that
// answers every request without a session with an empty page: the empty
// answer is no sign it was taken. The main page reads as before the log-in,
// so the run pauses and sends it once more after the new log-in. Before,
// A2's goods were journalled as docked and never sent.
TEST_F(RunTest, AnEmptyAnswerToABatchSaveAfterTheSessionEndedIsSentAgainAfterTheLogIn) {
  expect_one_pause_on_a_back_end_answering_empty_pages("batchSaveGoodAndDirectory.html", 1);
}

// A write answered with nothing (blank, or the page the log-in poll saw
// before the log-in) while the back end is still logged in. A batch save is
// of unknown fate: named, held, never sent again without the user. A
// directory save is settled by the directory page read after it, as any
// answer without its sign: not made, said failed, made by the rerun.
struct NothingCase {
  const char* note;
  const char* path_suffix;
  const char* body;
  std::optional<std::string> before_login;
  const char* line;
  const char* rerun_line;
};

class NothingAnswerTest : public RunTest, public ::testing::WithParamInterface<NothingCase> {};

TEST_P(NothingAnswerTest, IsNoSignTheWriteTookEffect) {
  const NothingCase& c = GetParam();
  if (c.before_login) state.backend_page_before_login = test::cp(*c.before_login);
  // A2's write.
  shop.add_fault({.path_suffix = c.path_suffix,
                  .fault = demo_shop::Fault::answer,
                  .skip = std::string(c.path_suffix) == "saveDirectory.html" ? 2 : 1,
                  .times = 1,
                  .body = c.body});
  RecordingView first;
  first.on_login = [] {
    ADD_FAILURE() << "asked for a log-in";
    return false;
  };
  goods_run(first);
  EXPECT_THAT(first.log_lines(), Contains(c.line));
  EXPECT_THAT(paths(), Contains(kMainPage));

  shop.clear_faults();
  RecordingView rerun;
  goods_run(rerun);
  EXPECT_THAT(rerun.log_lines(), Contains(c.rerun_line));
}

const char* const kA2Held = "A2的商品第1页商品未确认是否已对接，未再次提交，请在后台查看";
const char* const kA2Named = "A2的商品上次对接未确认是否已对接，未再次提交，请在后台查看：g2021";

INSTANTIATE_TEST_SUITE_P(
    Answers, NothingAnswerTest,
    ::testing::Values(NothingCase{"an empty batch save answer", "batchSaveGoodAndDirectory.html", "", "",
                                  kA2Held, kA2Named},
                      NothingCase{"a blank batch save answer the poll never saw",
                                  "batchSaveGoodAndDirectory.html", "\r\n \r\n", std::nullopt, kA2Held,
                                  kA2Named},
                      NothingCase{"a batch save answered with the page before the log-in",
                                  "batchSaveGoodAndDirectory.html", "<html><body>请稍候</body></html>",
                                  "<html><body>请稍候</body></html>\r\n", kA2Held, kA2Named},
                      NothingCase{"an empty directory save answer", "saveDirectory.html", "", "",
                                  "A2子目录克隆失败", "A2子目录克隆成功"}),
    test::NamedAfterNote());

// A2's batch save answered in a way that does not say it was taken, while
// the session lives: a refusing status (a firewall's, a rate limiter's), a
// chain of redirects that ends at the log-in form, the log-in form itself,
// nothing, a server error. None is docked: what was surely turned away is
// sent by the rerun, what may have been taken is held. Whatever the
// answer, the back end hears nothing more from the run, the main page that
// settles the answer included, before the batch save's quiet second.
struct BatchAnswerCase {
  const char* note;
  demo_shop::FaultRule rule;  // on A2's batch save
  std::vector<std::string> lines;
  bool docked;  // A2's goods are in the shop, once, after the run and its rerun
};

class BatchAnswerTest : public RunTest, public ::testing::WithParamInterface<BatchAnswerCase> {};

TEST_P(BatchAnswerTest, IsNeverDockedWithoutItsSignAndIsFollowedByItsQuietSecond) {
  const BatchAnswerCase& c = GetParam();
  demo_shop::FaultRule rule = c.rule;
  rule.skip = 1;
  rule.times = 1;
  shop.add_fault(rule);
  std::vector<std::size_t> quiet_at;  // requests the shop had heard at each quiet second
  RecordingView first;
  first.on_login = [] {
    ADD_FAILURE() << "asked for a log-in";
    return false;
  };
  first.close_when = [&](const std::string& call) {
    if (call == "wait 1000") quiet_at.push_back(shop.requests().size());
    return false;
  };
  goods_run(first);
  const auto lines = first.log_lines();
  for (const std::string& line : c.lines) EXPECT_THAT(lines, Contains(line));
  // The redirects a batch save's answer leads along belong to that request.
  const auto requests = shop.requests();
  auto hop = [](const std::string& path) { return path == "/admin/" || path == "/admin/index.html"; };
  for (std::size_t i = 0; i < requests.size(); ++i) {
    if (requests[i].path != kBatchSave) continue;
    std::size_t next = i + 1;
    while (next < requests.size() && hop(requests[next].path)) ++next;
    if (next < requests.size()) {
      EXPECT_THAT(quiet_at, Contains(next)) << "no quiet second before " << requests[next].path;
    }
  }

  shop.clear_faults();
  RecordingView rerun;
  goods_run(rerun);
  const auto a2 = named("A2");
  ASSERT_EQ(a2.size(), 1u);
  EXPECT_EQ(shop.goods_docked(a2[0].id),
            c.docked ? std::vector<std::string>{"g2021"} : std::vector<std::string>{});
}

const char* const kA2NotDocked = "A2的商品第1页商品未对接：后台未接受或未连上，下次对接再提交";

INSTANTIATE_TEST_SUITE_P(
    Answers, BatchAnswerTest,
    ::testing::Values(
        BatchAnswerCase{"a firewall's refusal",
                        {.path_suffix = kBatchSave, .fault = demo_shop::Fault::status, .status = 403},
                        {"A2的商品对接：后台拒绝了请求（状态码403）", kA2NotDocked},
                        true},
        BatchAnswerCase{"a rate limiter's refusal",
                        {.path_suffix = kBatchSave, .fault = demo_shop::Fault::status, .status = 429},
                        {"A2的商品对接：后台拒绝了请求（状态码429）", kA2NotDocked},
                        true},
        BatchAnswerCase{"not found, with a page that speaks of success",
                        {.path_suffix = kBatchSave,
                         .fault = demo_shop::Fault::status,
                         .body = "<p>对接成功</p>",
                         .status = 404},
                        {"A2的商品对接：后台拒绝了请求（状态码404）", kA2NotDocked},
                        true},
        BatchAnswerCase{"a chain of redirects to the root while the session lives",
                        {.path_suffix = kBatchSave,
                         .fault = demo_shop::Fault::redirect_chain,
                         .to_root = true,
                         .ends_session = false},
                        {kA2NotDocked},
                        true},
        BatchAnswerCase{
            "the log-in form while the session lives",
            {.path_suffix = kBatchSave,
             .fault = demo_shop::Fault::answer,
             .body = "<form action=\"login.html\"><input type=\"password\" name=\"password\"/></form>"},
            {kA2NotDocked},
            true},
        BatchAnswerCase{"an empty answer",
                        {.path_suffix = kBatchSave, .fault = demo_shop::Fault::answer, .body = ""},
                        {kA2Held},
                        false},
        BatchAnswerCase{"a server error before the goods were docked",
                        {.path_suffix = kBatchSave, .fault = demo_shop::Fault::status, .status = 503},
                        {kA2Held},
                        false},
        BatchAnswerCase{"a server error after the goods were docked",
                        {.path_suffix = kBatchSave,
                         .fault = demo_shop::Fault::status,
                         .status = 502,
                         .acted_first = true},
                        {kA2Held},
                        true}),
    test::NamedAfterNote());

// A2's batch save sent on to a page of the back end's, and from there to
// the log-in page: the session is gone, and the back end may have acted
// before it moved on. Never docked, never sent again: held and named, and
// the run pauses for the log-in at its next request.
TEST_F(RunTest, ABatchSaveSentOnToAPageThatLedToTheLogInIsHeldAndNotSentAgain) {
  shop.add_fault({.path_suffix = "batchSaveGoodAndDirectory.html",
                  .fault = demo_shop::Fault::redirect_chain,
                  .skip = 1,
                  .times = 1,
                  .ends_session = true});
  RecordingView first;
  int log_ins = 0;
  first.on_login = [&] {
    ++log_ins;
    return log_in();
  };
  goods_run(first);
  EXPECT_EQ(log_ins, 1);
  EXPECT_THAT(first.log_lines(), Contains(kA2Held));
  const auto p = paths();
  EXPECT_EQ(std::count(p.begin(), p.end(), kBatchSave), 3);

  RecordingView rerun;
  goods_run(rerun);
  EXPECT_THAT(rerun.log_lines(), Contains(kA2Named));
  const auto again = paths();
  EXPECT_EQ(std::count(again.begin(), again.end(), kBatchSave), 3);
}

// A main page that says nothing (unreachable, cut off, a server error) is
// no log-out, even on a back end whose main page without a session is
// empty: A1's failed save costs A1 alone and the run does not pause.
struct SilentMainCase {
  const char* note;
  demo_shop::Fault fault;
};

class SilentMainPageTest : public RunTest, public ::testing::WithParamInterface<SilentMainCase> {};

TEST_P(SilentMainPageTest, IsNoLogOut) {
  const platform::HttpTimeouts saved = platform::http_timeouts();
  platform::http_set_timeouts({.connect_ms = 2000, .stall_ms = 1500});
  state.backend_page_before_login = Text();
  shop.add_fault(
      {.path_suffix = "saveDirectory.html", .fault = demo_shop::Fault::status_500, .skip = 1, .times = 1});
  shop.add_fault({.path_suffix = "main.html", .fault = GetParam().fault, .stall_ms = 600000});
  RecordingView view;
  view.on_login = [&] { return log_in(); };
  goods_run(view, {"A", "A1", "A2"});
  platform::http_set_timeouts(saved);
  const auto lines = view.log_lines();
  EXPECT_THAT(lines, Not(Contains(kExpired)));
  EXPECT_THAT(lines, Contains("A1子目录克隆失败"));
  EXPECT_THAT(lines, Contains("A2子目录克隆成功"));
}

INSTANTIATE_TEST_SUITE_P(Pages, SilentMainPageTest,
                         ::testing::Values(SilentMainCase{"a dropped connection", demo_shop::Fault::drop},
                                           SilentMainCase{"a server error", demo_shop::Fault::status_500},
                                           SilentMainCase{"an answer that stalls half-way",
                                                          demo_shop::Fault::stall}),
                         test::NamedAfterNote());

// A request answered as logged out is sent once more after the new log-in;
// answered so again, the run ends with its line instead of a third send: a
// page read, a directory save, a batch save.
struct StillLoggedOutCase {
  const char* note;
  const char* path_suffix;
  int skip;
  const char* path;  // as the shop records it
  int sent;          // times the request went out
  const char* line;
};

class StillLoggedOutTest : public RunTest, public ::testing::WithParamInterface<StillLoggedOutCase> {};

TEST_P(StillLoggedOutTest, EndsTheRunInsteadOfAThirdSend) {
  const StillLoggedOutCase& c = GetParam();
  shop.add_fault(
      {.path_suffix = c.path_suffix, .fault = demo_shop::Fault::expired_session, .skip = c.skip, .times = 2});
  RecordingView view;
  int log_ins = 0;
  view.on_login = [&] {
    ++log_ins;
    return log_in();
  };
  goods_run(view);
  EXPECT_EQ(log_ins, 1);
  EXPECT_THAT(view.log_lines(), Contains(c.line));
  const auto p = paths();
  EXPECT_EQ(std::count(p.begin(), p.end(), c.path), c.sent);
  EXPECT_EQ(view.calls.back(), "button on");
}

INSTANTIATE_TEST_SUITE_P(
    Requests, StillLoggedOutTest,
    ::testing::Values(StillLoggedOutCase{"a goods page", "platFormDirGoodsDataQuery.html", 0, kGoods, 2,
                                         "对接已停止：重新登录后后台仍答未登录，停在A1的商品第1页之前"},
                      // A's save and A1's twice.
                      StillLoggedOutCase{"a directory save", "saveDirectory.html", 1, kSave, 3,
                                         "对接已停止：重新登录后后台仍答未登录，停在A1之前"},
                      StillLoggedOutCase{"a batch save", "batchSaveGoodAndDirectory.html", 0, kBatchSave, 2,
                                         "对接已停止：重新登录后后台仍答未登录，停在A1的商品对接之前"}),
    test::NamedAfterNote());

// A save met the lost session; after the new log-in the directory page says
// whether the back end had made it before it answered. Only one new
// directory of its name, not held before on a page the run had read, is
// taken as made; more than one, or one the run cannot tell from an older
// one, keeps the save from being sent again ("未确认是否已建，未再次提交"); none
// and the save is sent again.
struct LostSaveCase {
  const char* note;
  const char* lost;                 // the save that meets the lost session: "B" or "B1"
  std::vector<const char*> before;  // directories of these names made by hand before the run, at the top
  int made_meanwhile;               // copies of the lost save's directory the shop makes meanwhile
  int saves;                        // directory saves sent
  const char* line;
  bool no_journal = false;  // no files directory: no picture of the directory page before the first save
};

class LostSaveTest : public RunTest, public ::testing::WithParamInterface<LostSaveCase> {};

TEST_P(LostSaveTest, IsTakenAsMadeOnlyByOneNewDirectory) {
  const LostSaveCase& c = GetParam();
  if (c.no_journal) state.files_dir.clear();
  for (const char* name : c.before) shop.add_directory(name);
  const bool main = std::string(c.lost) == "B";
  RecordingView view;
  view.items = items({"B", "B1"});
  shop.add_fault({.path_suffix = "saveDirectory.html",
                  .fault = demo_shop::Fault::expired_session,
                  .skip = main ? 0 : 1,
                  .times = 1});
  view.on_login = [&] {
    for (int i = 0; i < c.made_meanwhile; ++i) shop.add_directory(c.lost, main ? "0" : named("B").back().id);
    return log_in();
  };
  clone_and_dock_goods(view, state);
  EXPECT_THAT(view.log_lines(), Contains(c.line));
  const auto p = paths();
  EXPECT_EQ(std::count(p.begin(), p.end(), kSave), c.saves);
}

INSTANTIATE_TEST_SUITE_P(
    Saves, LostSaveTest,
    ::testing::Values(
        LostSaveCase{"one new directory of the name", "B1", {}, 1, 2, "B1（登录失效前已建成）"},
        LostSaveCase{"two new directories of the name", "B1", {}, 2, 2, "B1未确认是否已建，未再次提交"},
        LostSaveCase{"none new: sent again", "B1", {}, 0, 3, "B1子目录克隆成功"},
        // B's id lookup read the page with the older B1 on it.
        LostSaveCase{
            "an older one on a page the run read: sent again", "B1", {"B1"}, 0, 3, "B1子目录克隆成功"},
        // The run's first save: the run that keeps a journal read the page
        // before it.
        LostSaveCase{"an older one on the page read before the first save: sent again",
                     "B",
                     {"B"},
                     0,
                     3,
                     "B主目录克隆成功"},
        // Without a journal no page is read before it; B1 waits for an id
        // that is not B's for sure.
        LostSaveCase{
            "an older one on no page the run read", "B", {"B"}, 0, 1, "B未确认是否已建，未再次提交", true}),
    test::NamedAfterNote());

// ------------------------------------------------------- progress and record

TEST_F(RunTest, ProgressCountsTheTickedItemsWhateverTheirOutcome) {
  // A2's save fails; B1 goes without its main directory.
  shop.add_fault(
      {.path_suffix = "saveDirectory.html", .fault = demo_shop::Fault::status_500, .skip = 2, .times = 1});
  RecordingView view;
  view.items = items({"A", "A1", "A2", "B1"});
  clone_directories(view, state);
  EXPECT_THAT(view.progress, ElementsAre(std::pair(0, 4), std::pair(1, 4), std::pair(2, 4), std::pair(3, 4),
                                         std::pair(4, 4)));
  EXPECT_EQ(view.log_lines().back(), "本次对接：新建目录2个，跳过0个，未建2个，对接商品0个");
}

TEST_F(RunTest, TheWholeLogOfARunIsKeptInADatedFile) {
  RecordingView view;
  goods_run(view);
  std::vector<std::filesystem::path> records;
  for (const auto& f : std::filesystem::directory_iterator(files.path())) {
    const std::string name = test::utf8_name(f.path().filename());
    if (name.rfind("对接日志-", 0) == 0) records.push_back(f.path());
  }
  ASSERT_EQ(records.size(), 1u);
  const std::string name = test::utf8_name(records[0].filename());
  EXPECT_EQ(name.size(), std::string("对接日志-20261211-160509.txt").size()) << name;
  Text all;
  for (const Text& line : view.log) all += line;
  EXPECT_EQ(test::read_file(records[0]), all);
}

}  // namespace
}  // namespace korvani
