// Runs that a reseller repeats, stops, or that outlive the back-end session,
// against the demo shop in-process: what the shop holds afterwards, and
// what the window and the files beside the cache were told.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "state/program_state.h"
#include "demo_shop.h"
#include "docking/docking.h"
#include "docking/docking_plan.h"
#include "docking/recording_view.h"
#include "docking/run_journal.h"
#include "platform/http.h"
#include "platform/regex.h"
#include "support/shop_invariants.h"
#include "support/test_support.h"
#include "web/web_request.h"

namespace korvani {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::Not;
using ::testing::UnorderedElementsAreArray;
using test::main_item;
using test::RecordingView;
using test::sub_item;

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
const std::vector<Node> kTree = {{"101", "A", nullptr}, {"201", "A1", "101"}, {"202", "A2", "101"},
                                 {"102", "B", nullptr}, {"203", "B1", "102"}};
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
    test::expect_in_right_directory(shop);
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

  // Every goods id of A1's `count` was sent in a batch save, each once.
  void expect_each_goods_sent_once(std::size_t count) const {
    std::map<std::string, int> sent;
    for (const auto& s : shop.batch_saves())
      for (const auto& id : s.good_ids) ++sent[id];
    EXPECT_EQ(sent.size(), count);
    for (const auto& [id, times] : sent) EXPECT_EQ(times, 1) << id;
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
  void expect_one_pause_then_the_whole_tree() {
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
    EXPECT_EQ(lines.back(), "本次对接：新建目录5个，跳过0个，未建0个，对接商品4个");
    expect_one_tree();
    for (const auto& s : shop.batch_saves())
      if (!s.good_ids.empty()) {
        EXPECT_TRUE(s.key_ok);
      }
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
  bool copies_asked_for = false;  // skipping off: the user asked to make everything again
};

// ------------------------------------------------------------ stop and rerun

struct StopCase {
  const char* note;
  const char* stop_at;          // the call during which stop is pressed
  const char* stop_line;        // the line that says where the run stopped
  const char* last_path;        // the first run's last request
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

INSTANTIATE_TEST_SUITE_P(
    Stops, StopAndRerunTest,
    ::testing::Values(
        // The id of a directory just saved is still read: without it the
        // rerun could not know the directory was made.
        StopCase{"during a main directory's save", "log A主目录克隆成功\r\n", "对接已停止：停在A1之前", kDirPage,
                 {"A1", "A2", "B1"}},
        // A1's two goods fill less than a page: it was the last.
        StopCase{"during the pause after a page of goods", "wait 1000", "对接已停止：停在A2之前", kBatchSave,
                 {"A2", "B1"}},
        StopCase{"before the second main directory", "log 主目录ID:102----主目录名称:B----\r\n",
                 "对接已停止：停在B之前", kBatchSave, {"B1"}}),
    test::NamedAfterNote());

TEST_F(RunTest, ARerunGoesOnAfterTheLastPageOfGoodsDocked) {
  give_a1_goods(45);
  RecordingView first;
  first.items = items({"A", "A1"});
  first.stop_when = [](const std::string& call) { return call == "wait 1000"; };
  clone_and_dock_goods(first, state);
  ASSERT_EQ(shop.batch_saves().size(), 1u);

  RecordingView second;
  second.items = first.items;
  clone_and_dock_goods(second, state);
  expect_each_goods_sent_once(45);
  EXPECT_EQ(shop.batch_saves().size(), 3u);
  EXPECT_EQ(second.log_lines().back(), "本次对接：新建目录0个，跳过2个，未建0个，对接商品25个");
}

TEST_F(RunTest, AGoodsPageThatCouldNotBeReadIsAskedForAgainByTheRerun) {
  give_a1_goods(45);
  // Page 2 and every query after it: the client sends a page read again on
  // another kept-alive connection when one closes unanswered.
  shop.add_fault({.path_suffix = "platFormDirGoodsDataQuery.html", .fault = demo_shop::Fault::drop, .skip = 1});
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

  // A1's save, then only the pages up to the one that gives its id.
  EXPECT_THAT(paths(), ElementsAre(kSave, kDirPage, kSave, kGoods, kBatchPage));
  EXPECT_THAT(view.log_lines(), Contains("对接已停止：停在A1的商品第1页之前"));
  ASSERT_EQ(named("A1").size(), 1u);
  EXPECT_EQ(view.calls.back(), "button on");
}

// The window closes while a save is on its way: the request ends there, the
// save noted before it was sent stays in the journal, the run's log is kept,
// and the next run finds the directory the shop made instead of making it
// again.
TEST_F(RunTest, ClosingTheWindowDuringASaveLosesNeitherTheNoteNorTheLog) {
  shop.add_fault({.path_suffix = "directory/saveDirectory.html", .fault = demo_shop::Fault::delay, .delay_ms = 3000,
                  .skip = 1, .times = 1});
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

  const RunJournal journal(files.path() / test::u8path("对接记录.txt"), state.backend_root, state.supplier_host);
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
  EXPECT_THAT(second.log_lines(),
              ElementsAreArray(std::vector<std::string>{
                  "主目录ID:101----主目录名称:A----", "101", "A", "A主目录跳过：上次对接已建",
                  "子目录ID:201----子目录名称:A1上级目录:101----", a + "返回ID", "A1子目录克隆成功",
                  "子目录ID:202----子目录名称:A2上级目录:101----", a + "返回ID", "A2子目录跳过：上次对接已建",
                  "主目录ID:102----主目录名称:B----", "102", "B", "B主目录克隆成功",
                  "子目录ID:203----子目录名称:B1上级目录:102----", named("B")[0].id + "返回ID", "B1子目录克隆成功",
                  "本次对接：新建目录3个，跳过2个，未建0个，对接商品3个"}));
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
  shop.add_fault({.path_suffix = "directory/initadd.html", .fault = GetParam().fault, .times = GetParam().times});
  RecordingView second;
  goods_run(second);
  expect_one_tree();
  const auto lines = second.log_lines();
  EXPECT_THAT(lines, Contains("A主目录跳过：上次对接已建，目录页未读到"));
  EXPECT_THAT(lines, Contains(GetParam().a1_line));
  EXPECT_EQ(lines.back(), "本次对接：新建目录0个，跳过5个，未建0个，对接商品0个");
}

INSTANTIATE_TEST_SUITE_P(
    Faults, UnreadableDirectoryPageTest,
    ::testing::Values(UnreadableCase{"an error page", demo_shop::Fault::status_500, 1, "A1子目录跳过：上次对接已建"},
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
  const std::string line = journal_line({c.other_root ? Text("http://127.0.0.1:1/admin/") : state.backend_root,
                                         c.other_host ? Text("127.0.0.1:1") : state.supplier_host, "101", id,
                                         c.other_name ? Text("Z") : Text("A"), false});
  test::write_file(files.path() / test::u8path("对接记录.txt"), c.torn ? line.substr(0, line.size() - 1) : line);

  RecordingView view;
  view.items = items({"A"});
  clone_directories(view, state);
  EXPECT_EQ(named("A").size(), c.copies_of_a);
}

INSTANTIATE_TEST_SUITE_P(Journals, JournalUseTest,
                         ::testing::Values(JournalCase{"a whole confirmed line", false, false, false, false, 1},
                                           JournalCase{"another back end", true, false, false, false, 2},
                                           JournalCase{"another supplier", false, true, false, false, 2},
                                           JournalCase{"a torn last line", false, false, true, false, 2},
                                           JournalCase{"the id under another name", false, false, false, true, 2}),
                         test::NamedAfterNote());

TEST_F(RunTest, AJournalThatCannotBeWrittenCostsOneLine) {
  test::write_file(files.path() / "plain", "x");
  state.files_dir = (files.path() / "plain").string();
  RecordingView view;
  goods_run(view);
  expect_one_tree();
  const auto lines = view.log_lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.rfind("对接记录写入失败：", 0) == 0; }),
            1);
  EXPECT_EQ(lines.back().rfind("对接日志保存失败：对接日志-", 0), 0u) << lines.back();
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

TEST_F(RunTest, AJournalThatCannotBeReadStopsTheRunBeforeItWrites) {
  std::filesystem::create_directories(files.path() / test::u8path("对接记录.txt"));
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
  EXPECT_EQ(steps(preview_docking(ticked({}), state, true)), (std::vector<PlannedStep>{skip, skip, skip, skip, skip}));
  EXPECT_EQ(steps(preview_docking(ticked({"A1"}), state, true)), (std::vector<PlannedStep>{skip}));
  // With skipping off a run would make everything again.
  EXPECT_EQ(steps(preview_docking(ticked({"A", "A1"}), state, false)), (std::vector<PlannedStep>{create, create}));

  shop.remove_directory(named("A2")[0].id);
  EXPECT_EQ(steps(preview_docking(ticked({}), state, true)), (std::vector<PlannedStep>{skip, skip, create, skip, skip}));
  EXPECT_THAT(paths(), ElementsAre(kDirPage, kDirPage, kDirPage, kDirPage));
  EXPECT_EQ(shop.batch_saves().size(), saves);
}

// ------------------------------------------------------------ pages of goods

struct PagingCase {
  const char* note;
  int goods;
  bool broken;
  std::vector<std::size_t> saves;  // goods in each batch save
  std::size_t docked;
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
  // What the next run finds is the last page's.
  const std::string last = c.saves.back() ? "p" + std::to_string(1000 + int(c.docked)) : "";
  const std::string ids = state.good_ids;
  EXPECT_EQ(ids.substr(ids.empty() ? 0 : ids.rfind(',') + 1), last);
  EXPECT_EQ(view.kept_good_ids, state.good_ids);
}

INSTANTIATE_TEST_SUITE_P(Pages, GoodsPagingTest,
                         ::testing::Values(PagingCase{"forty-five goods in three saves", 45, false, {20, 20, 5}, 45},
                                           PagingCase{"exactly two pages", 40, false, {20, 20}, 40},
                                           PagingCase{"no goods still one save", 0, false, {0}, 0},
                                           PagingCase{"a back end that repeats page 1", 45, true, {20}, 20},
                                           PagingCase{"no more than two hundred pages", 4010, false,
                                                      std::vector<std::size_t>(200, 20), 4000}),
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
  EXPECT_THAT(paths(), ElementsAre(kSave, kDirPage, kSave, kGoods, kBatchPage, kBatchSave, kGoods, kBatchSave));
  EXPECT_EQ(std::count(view.calls.begin(), view.calls.end(), "wait 1000"), 2);
}

// ------------------------------------------------------------ expired session

struct ExpiryCase {
  const char* note;
  const char* path_suffix;
  int skip;  // matching requests let through first
  demo_shop::LoggedOutStyle style;
};

class ExpiredSessionTest : public RunTest, public ::testing::WithParamInterface<ExpiryCase> {};

TEST_P(ExpiredSessionTest, PausesForANewLogInAndGoesOnWithTheSameRequest) {
  const ExpiryCase& c = GetParam();
  shop.set_logged_out_style(c.style);
  shop.add_fault({.path_suffix = c.path_suffix, .fault = demo_shop::Fault::expired_session, .skip = c.skip, .times = 1});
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
        ExpiryCase{"the goods query", "platFormDirGoodsDataQuery.html", 1, demo_shop::LoggedOutStyle::redirect},
        ExpiryCase{"the batch-adding page", "batchAddGoods.html", 1, demo_shop::LoggedOutStyle::redirect},
        // The key of the page asked before belongs to the old session.
        ExpiryCase{"the batch save", "batchSaveGoodAndDirectory.html", 1, demo_shop::LoggedOutStyle::redirect}),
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
  shop.add_fault({.path_suffix = "saveDirectory.html", .fault = demo_shop::Fault::expired_session, .skip = 1});
  RecordingView view;
  view.on_login = [] { return false; };
  goods_run(view);

  EXPECT_THAT(paths(), ElementsAre(kSave, kDirPage, kSave, kMainPage));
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
  EXPECT_EQ(second.log_lines().back(), "本次对接：新建目录0个，跳过5个，未建0个，对接商品0个");
  expect_one_tree();
}

INSTANTIATE_TEST_SUITE_P(Styles, AnswerStyleTest, ::testing::ValuesIn(every_answer_style()),
                         [](const auto& info) { return styles_name(info.param); });

// The session expires at one of the five requests of a run, answered in
// each lost-session style, against back ends of each answer style: the run
// pauses once, goes on after the new log-in, and the shop holds everything
// once.
struct ExpiryAt {
  const char* name;
  const char* path_suffix;
  int skip;  // matching requests let through first
};

const ExpiryAt kExpiryPoints[] = {{"sub_directory_save", "saveDirectory.html", 1},
                                  {"main_directory_save", "saveDirectory.html", 3},
                                  {"directory_page", "initadd.html", 0},
                                  {"goods_query", "platFormDirGoodsDataQuery.html", 1},
                                  {"batch_adding_page", "batchAddGoods.html", 1},
                                  {"batch_save", "batchSaveGoodAndDirectory.html", 1}};

// Each answer style at least once, paired so that the matrix stays small.
const Styles kPairedStyles[] = {{demo_shop::SaveStyle::page, demo_shop::BatchStyle::page},
                                {demo_shop::SaveStyle::script, demo_shop::BatchStyle::json},
                                {demo_shop::SaveStyle::script_spaced, demo_shop::BatchStyle::script},
                                {demo_shop::SaveStyle::redirect, demo_shop::BatchStyle::json},
                                {demo_shop::SaveStyle::json, demo_shop::BatchStyle::script}};

using ExpiryMatrixCase = std::tuple<ExpiryAt, demo_shop::LoggedOutStyle, Styles>;

class ExpiryMatrixTest : public RunTest, public ::testing::WithParamInterface<ExpiryMatrixCase> {};

TEST_P(ExpiryMatrixTest, PausesOnceAndDocksEverythingOnce) {
  const auto& [at, logged_out, styles] = GetParam();
  shop.set_logged_out_style(logged_out);
  shop.set_save_style(styles.save);
  shop.set_batch_style(styles.batch);
  shop.add_fault({.path_suffix = at.path_suffix, .fault = demo_shop::Fault::expired_session, .skip = at.skip,
                  .times = 1});
  expect_one_pause_then_the_whole_tree();
}

INSTANTIATE_TEST_SUITE_P(Matrix, ExpiryMatrixTest,
                         ::testing::Combine(::testing::ValuesIn(kExpiryPoints),
                                            ::testing::ValuesIn(demo_shop::kLoggedOutStyles),
                                            ::testing::ValuesIn(kPairedStyles)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  test::identifier(std::string(demo_shop::style_name(std::get<1>(info.param)))) +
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
TEST_F(RunTest, ARequestStillLoggedOutAfterTheLogInEndsTheRun) {
  shop.add_fault({.path_suffix = "platFormDirGoodsDataQuery.html", .fault = demo_shop::Fault::expired_session,
                  .times = 2});
  RecordingView view;
  int log_ins = 0;
  view.on_login = [&] {
    ++log_ins;
    return log_in();
  };
  goods_run(view);
  EXPECT_EQ(log_ins, 1);
  EXPECT_THAT(view.log_lines(), Contains("对接已停止：重新登录后后台仍答未登录，停在A1的商品第1页之前"));
  const auto p = paths();
  EXPECT_EQ(std::count(p.begin(), p.end(), kGoods), 2);
  EXPECT_EQ(view.calls.back(), "button on");
}

// A save the back end made before it answered as logged out is not sent
// again after the new log-in: the directory page shows a new directory of
// that name, which is taken as made.
TEST_F(RunTest, ASaveMadeBeforeTheSessionWasLostIsNotSentAgain) {
  RecordingView view;
  view.items = items({"B", "B1"});
  // B1's save meets the lost session; the shop had made it (here by hand,
  // while the user logs in again).
  shop.add_fault({.path_suffix = "saveDirectory.html", .fault = demo_shop::Fault::expired_session, .skip = 1,
                  .times = 1});
  view.on_login = [&] {
    shop.add_directory("B1", named("B")[0].id);
    return log_in();
  };
  clone_and_dock_goods(view, state);
  ASSERT_EQ(named("B1").size(), 1u);
  EXPECT_THAT(view.log_lines(), Contains("B1（登录失效前已建成）"));
  EXPECT_THAT(view.log_lines(), Contains("B1子目录克隆成功"));
  EXPECT_THAT(shop.goods_docked(named("B1")[0].id), ElementsAre("g2031"));
  const auto p = paths();
  EXPECT_EQ(std::count(p.begin(), p.end(), kSave), 2);
}

// ------------------------------------------------------- progress and record

TEST_F(RunTest, ProgressCountsTheTickedItemsWhateverTheirOutcome) {
  // A2's save fails; B1 goes without its main directory.
  shop.add_fault({.path_suffix = "saveDirectory.html", .fault = demo_shop::Fault::status_500, .skip = 2, .times = 1});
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
