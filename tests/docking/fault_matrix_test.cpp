// Docking runs against the demo shop while it misbehaves: a failed save, a
// dropped connection, a server that stalls half-way through an answer, names
// that could split a form or a page. Each case drives the real worker and
// then asks the shop what it holds: a fault costs the directory it hit and
// nothing else, each directory is there once, under its own parent, with its
// goods, and the run reaches its final box.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "demo_shop.h"
#include "docking/docking.h"
#include "docking/recording_view.h"
#include "platform/http.h"
#include "state/files_dir.h"
#include "state/program_state.h"
#include "support/regex_matchers.h"
#include "support/shop_invariants.h"
#include "support/silent_port.h"
#include "support/test_support.h"
#include "web/web_request.h"

namespace korvani {
namespace {

namespace fs = std::filesystem;

using test::main_item;
using test::RecordingView;
using test::SilentPort;
using test::sub_item;
using ::testing::Contains;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::UnorderedElementsAreArray;

using demo_shop::Fault;
using demo_shop::FaultRule;

constexpr const char* kFinalBox = "box 目录克隆完成|提示";
// Reason pages served with status 200, as some firewalls and rate limiters
// serve them.
const char* const kFirewallPage =
    "<html><head><title>访问被拦截</title></head><body><h1>您的请求已被网站防火墙拦截</h1>"
    "<p>拦截原因：疑似攻击请求。如有疑问请联系网站管理员。</p></body></html>";
const char* const kRateLimitPage = "<html><body><p>请求过于频繁，请稍后再试</p></body></html>";

// A run's footprint in the shop: each directory it made, by name, with the
// name of its parent ("" at the top level).
using Tree = std::map<std::string, std::string>;

class FaultMatrix : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::cookie_jar_clear();
    saved_timeouts_ = platform::http_timeouts();
    ASSERT_TRUE(shop.start());
    web_request(shop.backend_root() + "login.html", 1, "username=admin&password=demo123");
    state.backend_root = shop.backend_root();
    state.supplier_id = shop.platform_id();
    for (const auto& d : shop.directories()) before_.insert(d.id);
    shop.clear_requests();
  }
  void TearDown() override {
    platform::http_set_timeouts(saved_timeouts_);
    test::expect_each_written_once(shop);
    test::expect_in_right_directory(shop, view.item_texts());
  }

  // Two main directories with their sub-directories, each with goods.
  void add_two_trees() {
    view.items = {{main_item("101", "A"), true},
                  {sub_item("201", "A1", "101"), true},
                  {sub_item("202", "A2", "101"), true},
                  {main_item("102", "B"), true},
                  {sub_item("203", "B1", "102"), true}};
    shop.set_goods("201", {{"g2011", "one"}, {"g2012", "two"}});
    shop.set_goods("202", {{"g2021", "three"}});
    shop.set_goods("203", {{"g2031", "four"}});
  }

  // The same with one sub-directory name under both main directories, as
  // supplier catalogs have it ("点卡" under A and under B).
  void add_twin_trees() {
    view.items = {{main_item("101", "A"), true},
                  {sub_item("201", "点卡", "101"), true},
                  {sub_item("202", "A2", "101"), true},
                  {main_item("102", "B"), true},
                  {sub_item("203", "点卡", "102"), true}};
    shop.set_goods("201", {{"g2011", "one"}, {"g2012", "two"}});
    shop.set_goods("202", {{"g2021", "three"}});
    shop.set_goods("203", {{"g2031", "four"}});
  }

  // The directories the run made, as "parent/name" ("/name" at the top),
  // each as often as the shop holds it.
  std::multiset<std::string> made_paths() const {
    std::map<std::string, std::string> name_of;
    for (const auto& d : shop.directories()) name_of[d.id] = d.name;
    std::multiset<std::string> out;
    for (const auto& d : shop.directories())
      if (!before_.count(d.id)) out.insert((d.parent_id == "0" ? "" : name_of[d.parent_id]) + "/" + d.name);
    return out;
  }
  // The goods docked into the directory at "parent/name".
  std::vector<std::string> goods_at(const std::string& path) const {
    std::map<std::string, std::string> name_of;
    for (const auto& d : shop.directories()) name_of[d.id] = d.name;
    for (const auto& d : shop.directories())
      if (!before_.count(d.id) && (d.parent_id == "0" ? "" : name_of[d.parent_id]) + "/" + d.name == path)
        return shop.goods_docked(d.id);
    return {};
  }

  // The directories the run made; a name made twice fails the test.
  Tree made() const {
    std::map<std::string, std::string> name_of;
    for (const auto& d : shop.directories()) name_of[d.id] = d.name;
    Tree tree;
    for (const auto& d : shop.directories()) {
      if (before_.count(d.id)) continue;
      EXPECT_FALSE(tree.count(d.name)) << "made twice: " << d.name;
      tree[d.name] = d.parent_id == "0"           ? ""
                     : name_of.count(d.parent_id) ? name_of[d.parent_id]
                                                  : "?" + d.parent_id;
    }
    return tree;
  }
  // The shop's directories, one a line, for a failure message.
  std::string listing() const {
    std::string out;
    for (const auto& d : shop.directories()) out += d.id + " " + d.name + " under " + d.parent_id + "\n";
    return out;
  }
  std::string id_of(const std::string& name) const {
    std::string id;
    for (const auto& d : shop.directories())
      if (d.name == name && !before_.count(d.id)) id = d.id;
    return id;
  }

  // Goods docked for the directories named, and for no other.
  void expect_goods_docked_for(const std::set<std::string>& docked) const {
    for (const auto& [name, ids] : goods_) {
      const std::string id = id_of(name);
      if (id.empty()) continue;
      if (docked.count(name)) {
        EXPECT_THAT(shop.goods_docked(id), UnorderedElementsAreArray(ids)) << name;
      } else {
        EXPECT_THAT(shop.goods_docked(id), IsEmpty()) << name;
      }
    }
    // A goods page that could not be read still gets its batch save, without
    // goods: only saves that carried goods are counted.
    const auto saves = shop.batch_saves();
    EXPECT_EQ(std::count_if(saves.begin(), saves.end(), [](const auto& s) { return !s.good_ids.empty(); }),
              static_cast<std::ptrdiff_t>(docked.size()));
  }

  // The back-end requests as "path body", log-in pages left out.
  std::vector<std::string> sent(std::size_t from = 0) const {
    std::vector<std::string> out;
    const auto all = shop.requests();
    for (std::size_t i = from; i < all.size(); ++i) {
      const auto& r = all[i];
      if (r.side != "backend" || r.path == "/admin/login.html" || r.path == "/admin/index.html") continue;
      out.push_back(r.path + " " + r.body);
    }
    return out;
  }

  // Every save named a parent the run had made for it, or none.
  void expect_saves_under_their_own_parents() const {
    std::set<std::string> parents = {"0"};
    for (const char* name : {"A", "B"})
      if (!id_of(name).empty()) parents.insert(id_of(name));
    for (const auto& r : shop.requests()) {
      if (r.path != "/admin/directory/saveDirectory.html") continue;
      const std::size_t at = r.body.find("&parentId=");
      ASSERT_NE(at, std::string::npos) << r.body;
      const std::string parent = r.body.substr(at + 10, r.body.find('&', at + 10) - at - 10);
      EXPECT_TRUE(parents.count(parent)) << r.body;
    }
  }

  void expect_run_finished() const {
    EXPECT_THAT(view.calls, Contains(kFinalBox));
    ASSERT_FALSE(view.calls.empty());
    EXPECT_EQ(view.calls.back(), "button on");
  }

  demo_shop::DemoShop shop;
  ProgramState state;
  RecordingView view;
  std::map<std::string, std::vector<std::string>> goods_;  // by sub-directory name

 private:
  std::set<std::string> before_;
  platform::HttpTimeouts saved_timeouts_;
};

// ------------------------------------------------------------------ faults

struct FaultCase {
  const char* note;
  FaultRule rule;
  Tree made;                       // what the shop holds afterwards
  std::set<std::string> docked;    // sub-directories whose goods arrived
  std::vector<std::string> lines;  // log lines the fault leaves (among the usual ones)
};

// A stall as long as the shop allows (it ends early when the shop stops):
// a request that the stall time-out does not end hangs the test until its
// own time limit fails it, instead of passing a little later.
constexpr int kStallMs = 600000;
// The tool's stall time-out in these tests: short, yet long enough that an
// ordinary answer on a loaded machine (sanitizers, parallel tests) meets it.
constexpr int kStallTimeOutMs = 1500;

// The saves go out in list order: A, A1, A2, B, B1.
FaultRule on_save(Fault fault, int skip, int times = 1) {
  return {.path_suffix = "directory/saveDirectory.html",
          .fault = fault,
          .stall_ms = kStallMs,
          .skip = skip,
          .times = times};
}

const Tree kAll = {{"A", ""}, {"A1", "A"}, {"A2", "A"}, {"B", ""}, {"B1", "B"}};
const std::multiset<std::string> kTwinPaths = {"/A", "A/点卡", "A/A2", "/B", "B/点卡"};

Tree without(Tree tree, std::initializer_list<const char*> names) {
  for (const char* n : names) tree.erase(n);
  return tree;
}

const FaultCase fault_cases[] = {
    {"a 500 on a sub-directory save costs that directory alone",
     on_save(Fault::status_500, 1),
     without(kAll, {"A1"}),
     {"A2", "B1"},
     {"A1子目录克隆失败"}},
    {"a 500 on a main directory save keeps its sub-directories out of the wrong parent",
     on_save(Fault::status_500, 3),
     without(kAll, {"B", "B1"}),
     {"A1", "A2"},
     {"B主目录克隆失败", "B1子目录未克隆：上级目录ID未找到"}},
    // A save whose connection closes without a byte of answer is not sent
    // again (it may have taken effect): that directory alone is missing,
    // said failed, and its note in the journal lets a rerun look for it.
    {"a connection dropped on a sub-directory save costs that directory alone",
     on_save(Fault::drop, 1, 1),
     without(kAll, {"A1"}),
     {"A2", "B1"},
     {"A1子目录克隆失败"}},
    {"connections dropped on two saves in a row cost those two directories",
     on_save(Fault::drop, 1, 2),
     without(kAll, {"A1", "A2"}),
     {"B1"},
     {"A1子目录克隆失败", "A2子目录克隆失败"}},
    {"a connection dropped on a main directory save",
     on_save(Fault::drop, 0, 1),
     without(kAll, {"A", "A1", "A2"}),
     {"B1"},
     {"A主目录克隆失败", "A1子目录未克隆：上级目录ID未找到", "A2子目录未克隆：上级目录ID未找到"}},
    // A batch save whose answer never came may have taken effect: it is not
    // sent again, and the log names it (the rerun table below goes on).
    {"a connection dropped on a batch save leaves that page unconfirmed",
     {.path_suffix = "platform/batchSaveGoodAndDirectory.html", .fault = Fault::drop, .times = 1},
     kAll,
     {"A2", "B1"},
     {"A1的商品第1页商品未确认是否已对接，未再次提交，请在后台查看"}},
    // A save whose answer came whole but cut short of its sign took effect:
    // the directory page read right after shows it.
    {"a save answer cut short of its sign is settled by the directory page",
     {.path_suffix = "directory/saveDirectory.html", .fault = Fault::truncated, .skip = 1, .times = 1},
     kAll,
     {"A1", "A2", "B1"},
     {"A1子目录克隆成功"}},
    // The shop made A1 before it stalled; the answer says nothing, the
    // directory page read right after shows the new directory.
    {"a stall in a sub-directory save's answer ends that request and the run goes on",
     on_save(Fault::stall, 1),
     kAll,
     {"A1", "A2", "B1"},
     {"A1子目录克隆成功"}},
    {"a stall in the directory page leaves the new id unknown, so its sub-directories wait",
     {.path_suffix = "directory/initadd.html", .fault = Fault::stall, .stall_ms = kStallMs, .times = 1},
     without(kAll, {"A1", "A2"}),
     {"B1"},
     {"A主目录克隆成功", "A1子目录未克隆：上级目录ID未找到", "A2子目录未克隆：上级目录ID未找到"}},
    // A refusing status is no sign of a save, whatever its page: the
    // directory page read after it shows nothing new.
    {"a firewall's refusal of a sub-directory save costs that directory alone",
     {.path_suffix = "directory/saveDirectory.html",
      .fault = Fault::status,
      .skip = 1,
      .times = 1,
      .status = 403},
     without(kAll, {"A1"}),
     {"A2", "B1"},
     {"A1：后台拒绝了请求（状态码403）", "A1子目录克隆失败"}},
    {"a sub-directory save refused with a page that speaks of success costs that directory alone",
     {.path_suffix = "directory/saveDirectory.html",
      .fault = Fault::status,
      .skip = 1,
      .times = 1,
      .body = "<div class=\"tip\">添加成功</div>",
      .status = 429},
     without(kAll, {"A1"}),
     {"A2", "B1"},
     {"A1：后台拒绝了请求（状态码429）", "A1子目录克隆失败"}},
    {"a server error after a sub-directory save was made is settled by the directory page",
     {.path_suffix = "directory/saveDirectory.html",
      .fault = Fault::status,
      .skip = 1,
      .times = 1,
      .status = 502,
      .acted_first = true},
     kAll,
     {"A1", "A2", "B1"},
     {"A1子目录克隆成功"}},
    // A chain of redirects that ends at the log-in form is never a save
    // made; the main page says the session lives, so it is an ordinary
    // failure, settled by the directory page.
    {"a sub-directory save sent along a chain to the root's log-in form while the session lives",
     {.path_suffix = "directory/saveDirectory.html",
      .fault = Fault::redirect_chain,
      .skip = 1,
      .times = 1,
      .to_root = true,
      .ends_session = false},
     without(kAll, {"A1"}),
     {"A2", "B1"},
     {"A1子目录克隆失败"}},
    {"a goods page turned away with an ordinary answer docks nothing of it",
     {.path_suffix = "platform/platFormDirGoodsDataQuery.html", .fault = Fault::refused, .times = 1},
     kAll,
     {"A2", "B1"},
     {"A1的商品第1页未读到"}},
    {"a stall in the batch-adding page docks no goods there and the run goes on",
     {.path_suffix = "platform/batchAddGoods.html", .fault = Fault::stall, .stall_ms = kStallMs, .times = 1},
     kAll,
     {"A2", "B1"},
     {"A1商品未对接：批量添加页无此目录"}},
};

class FaultMatrixRun : public FaultMatrix, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultMatrixRun, TheFaultCostsWhatItHitAndNothingElse) {
  const FaultCase& c = GetParam();
  // A stalled answer must end long before the shop's stall is over.
  platform::http_set_timeouts({.connect_ms = 2000, .stall_ms = kStallTimeOutMs});
  add_two_trees();
  shop.add_fault(c.rule);

  clone_and_dock_goods(view, state);

  EXPECT_EQ(made(), c.made) << listing();
  expect_goods_docked_for(c.docked);
  const auto lines = view.log_lines();
  for (const std::string& line : c.lines) EXPECT_THAT(lines, Contains(line));
  expect_run_finished();
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultMatrixRun, ::testing::ValuesIn(fault_cases), test::NamedAfterNote());

// A back end that redirects its directory saves to the directory page,
// which shows the save's message once. A1's save made the directory, then
// the page it moved on to failed on its own: that says nothing of the save,
// not "refused", and the directory page read next shows it made.
struct LandingCase {
  const char* note;
  FaultRule rule;  // on the directory page (kDirectoryPage) A1's save moved on to
};
constexpr const char* kDirectoryPage = "directory/initadd.html";

class FaultMatrixSaveLanding : public FaultMatrix, public ::testing::WithParamInterface<LandingCase> {};

TEST_P(FaultMatrixSaveLanding, IsNoWordOfTheSave) {
  add_two_trees();
  shop.set_save_style(demo_shop::SaveStyle::redirect);
  // After A's save moved on to the page, and the page read for A's id.
  FaultRule rule = GetParam().rule;
  rule.skip = 2;
  rule.times = 1;
  shop.add_fault(rule);

  clone_and_dock_goods(view, state);

  EXPECT_EQ(made(), kAll) << listing();
  expect_goods_docked_for({"A1", "A2", "B1"});
  const auto lines = view.log_lines();
  EXPECT_THAT(lines, Contains("A1子目录克隆成功"));
  for (const std::string& line : lines) EXPECT_THAT(line, Not(::testing::HasSubstr("后台拒绝了请求")));
  expect_run_finished();
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultMatrixSaveLanding,
    ::testing::Values(
        LandingCase{"an error tip of the page's own",
                    {.path_suffix = kDirectoryPage, .fault = Fault::refused}},
        LandingCase{"a firewall's 403",
                    {.path_suffix = kDirectoryPage, .fault = Fault::status, .status = 403}},
        LandingCase{"a rate limiter's 429 quoting a success",
                    {.path_suffix = kDirectoryPage,
                     .fault = Fault::status,
                     .body = "<p>添加成功</p>",
                     .status = 429}},
        LandingCase{"a firewall's page with status 200",
                    {.path_suffix = kDirectoryPage, .fault = Fault::answer, .body = kFirewallPage}},
        LandingCase{"on to the log-in form while the session lives",
                    {.path_suffix = kDirectoryPage, .fault = Fault::redirect_chain, .ends_session = false}}),
    test::NamedAfterNote());

// The back end goes away after the first main directory: each later request
// meets a closed port at once, each save says it failed, and the run still
// reaches its box instead of hanging or claiming a success.
TEST_F(FaultMatrix, ABackEndThatGoesAwayMidRunFailsEachLaterSaveWithItsLine) {
  add_two_trees();
  view.close_when = [&](const std::string& call) {
    if (call == "log A主目录克隆成功\r\n") shop.stop();
    return false;
  };

  clone_and_dock_goods(view, state);

  EXPECT_EQ(made(), (Tree{{"A", ""}}));
  const auto lines = view.log_lines();
  EXPECT_THAT(lines, Contains("A1子目录未克隆：上级目录ID未找到"));
  EXPECT_THAT(lines, Contains("A2子目录未克隆：上级目录ID未找到"));
  EXPECT_THAT(lines, Contains("B主目录克隆失败"));
  EXPECT_THAT(lines, Contains("B1子目录未克隆：上级目录ID未找到"));
  expect_run_finished();
}

// Every request of the run meets a connection that is never made: each ends
// at the connect time-out, and the run ends with its lines and its box.
TEST_F(FaultMatrix, ABackEndThatNeverAcceptsEndsEachRequestAtTheConnectTimeOut) {
  SilentPort silent;
  ASSERT_NE(silent.port(), 0);
  platform::http_set_timeouts({.connect_ms = 300, .stall_ms = kStallTimeOutMs});
  state.backend_root = "http://127.0.0.1:" + std::to_string(silent.port()) + "/admin/";
  view.items = {{main_item("101", "A"), true}, {sub_item("201", "A1", "101"), true}};

  clone_and_dock_goods(view, state);

  const auto lines = view.log_lines();
  EXPECT_THAT(lines, Contains("A主目录克隆失败"));
  EXPECT_THAT(lines, Contains("A1子目录未克隆：上级目录ID未找到"));
  expect_run_finished();
  EXPECT_THAT(made(), IsEmpty());
  // Ended by the time-out, not refused.
  const WebAnswer probe = web_request_answer(state.backend_root + "directory/initadd.html", 1);
  EXPECT_FALSE(probe.connected);
  // libcurl words it "Timeout was reached" or "Connection timeout after N ms".
  EXPECT_THAT(probe.error, test::ContainsRegex("[Tt]imeout"));
}

// ------------------------------------------------------------------ session

// A window that can lay the user's new log-in on the back end when the run
// asks for one, or report that none came.
class ReloginView : public RecordingView {
 public:
  std::function<bool()> log_in;
  int asked = 0;
  bool wait_for_backend_login() override {
    ++asked;
    return log_in && log_in();
  }
};

struct ExpiryCase {
  const char* note;
  const char* expire_at;    // the session expires as the run makes this call
  FaultRule rule;           // or the shop answers one request as logged out
  Tree made_without_login;  // what the shop holds when nobody logs in again
  const char* stopped_at;   // and the line that says where the run ended
};

const ExpiryCase expiry_cases[] = {
    {"before a sub-directory save",
     "log 子目录ID:201----子目录名称:A1上级目录:101----\r\n",
     {},
     {{"A", ""}},
     "对接已停止：停在A1之前"},
    {"before a goods query",
     "log A1子目录克隆成功\r\n",
     {},
     {{"A", ""}, {"A1", "A"}},
     "对接已停止：停在A1的商品第1页之前"},
    {"before a main directory save",
     "log 主目录ID:102----主目录名称:B----\r\n",
     {},
     {{"A", ""}, {"A1", "A"}, {"A2", "A"}},
     "对接已停止：停在B之前"},
    {"on one batch save",
     nullptr,
     {.path_suffix = "platform/batchSaveGoodAndDirectory.html", .fault = Fault::expired_session, .times = 1},
     {{"A", ""}, {"A1", "A"}},
     "对接已停止：停在A1的商品对接之前"},
};

class FaultMatrixExpiry : public FaultMatrix,
                          public ::testing::WithParamInterface<std::tuple<ExpiryCase, bool>> {
 protected:
  ReloginView relogin;
};

TEST_P(FaultMatrixExpiry, NoRequestAfterTheExpiredAnswerUnlessLoggedInAgain) {
  const auto& [c, logs_in_again] = GetParam();
  add_two_trees();
  relogin.items = view.items;
  std::size_t expired_from = 0;
  bool expired = false;
  if (c.expire_at) {
    relogin.close_when = [&](const std::string& call) {
      if (!expired && call == c.expire_at) {
        expired = true;
        expired_from = shop.requests().size();
        shop.expire_backend_sessions();
      }
      return false;
    };
  } else {
    shop.add_fault(c.rule);
  }
  relogin.log_in = [&] {
    if (!logs_in_again) return false;
    web_request(shop.backend_root() + "login.html", 1, "username=admin&password=demo123");
    return true;
  };

  clone_and_dock_goods(relogin, state);

  EXPECT_EQ(relogin.asked, 1);
  expect_saves_under_their_own_parents();
  const auto lines = relogin.log_lines();
  EXPECT_THAT(lines, Contains("后台登录已失效，请在弹出的窗口重新登录"));
  if (logs_in_again) {
    // Nothing failed or was held back for the expiry, and the run did not end early.
    EXPECT_THAT(lines, Not(Contains(::testing::HasSubstr("失败"))));
    EXPECT_THAT(lines, Not(Contains(::testing::HasSubstr("未克隆"))));
    EXPECT_THAT(lines, Not(Contains(::testing::HasSubstr("对接已停止"))));
    EXPECT_EQ(made(), kAll);
    expect_goods_docked_for({"A1", "A2", "B1"});
    for (const auto& save : shop.batch_saves()) EXPECT_TRUE(save.key_ok) << save.dir_id;
  } else {
    EXPECT_EQ(made(), c.made_without_login);
    EXPECT_THAT(lines, Contains(c.stopped_at));
    // The request that met the expired session is the last one, but for
    // the main page that settles what its answer meant.
    const auto after = sent(expired_from);
    ASSERT_GE(after.size(), 2u) << ::testing::PrintToString(after);
    EXPECT_EQ(after.back(), "/admin/main.html ");
    if (c.expire_at) {
      EXPECT_EQ(after.size(), 2u) << ::testing::PrintToString(after);
    } else {
      EXPECT_THAT(after[after.size() - 2],
                  ::testing::StartsWith("/admin/platform/batchSaveGoodAndDirectory.html "));
    }
  }
  // The view's calls carry on past the pause: the final box comes either way.
  EXPECT_THAT(relogin.calls, Contains(kFinalBox));
  EXPECT_EQ(relogin.calls.back(), "button on");
}

INSTANTIATE_TEST_SUITE_P(Expiry, FaultMatrixExpiry,
                         ::testing::Combine(::testing::ValuesIn(expiry_cases), ::testing::Bool()),
                         [](const auto& info) {
                           return test::identifier(std::get<0>(info.param).note) +
                                  (std::get<1>(info.param) ? "_logged_in_again" : "_no_new_log_in");
                         });

// ------------------------------------------------------------------ journal

struct JournalCase {
  const char* note;
  std::string (*exe_dir)(const fs::path& root);
  std::string (*data_dir)(const fs::path& root);
  bool written;  // false: neither directory takes a file
};

// Read-only for everyone, root included.
std::string read_only_dir(const fs::path&) { return "/proc"; }
std::string user_data_dir(const fs::path& root) { return (root / "share" / "korvani-dock").string(); }
std::string under_a_file(const fs::path& root) {
  test::write_file(root / "plain-file", "x");
  return (root / "plain-file" / "korvani-dock").string();
}

const JournalCase journal_cases[] = {
    {"a read-only executable directory keeps the journal in the user data directory", read_only_dir,
     user_data_dir, true},
    // With skipping on, a save the journal cannot note would be sent again by
    // the next run: none is sent.
    {"with neither directory writable the run stops before it writes", read_only_dir, under_a_file, false},
};

class FaultMatrixJournal : public FaultMatrix, public ::testing::WithParamInterface<JournalCase> {
 protected:
  test::TempDir root;
};

TEST_P(FaultMatrixJournal, TheRunGoesOnWhereverItsJournalCanGo) {
  const JournalCase& c = GetParam();
  const std::string data_dir = c.data_dir(root.path());
  state.files_dir = choose_files_dir(c.exe_dir(root.path()), data_dir);
  ASSERT_EQ(state.files_dir, data_dir);
  state.supplier_host = shop.supplier_host();
  add_two_trees();

  clone_and_dock_goods(view, state);

  expect_run_finished();
  const fs::path journal = test::u8path(data_dir) / test::u8path("对接记录.txt");
  if (!c.written) {
    EXPECT_THAT(made(), IsEmpty());
    EXPECT_THAT(sent(), IsEmpty());
    // One line says why, naming the file.
    int naming = 0;
    for (const auto& line : view.log_lines()) naming += line.find(journal.string()) != std::string::npos;
    EXPECT_EQ(naming, 1);
    // With skipping off the journal decides nothing: everything is docked.
    view.skip = false;
    view.calls.clear();
    clone_and_dock_goods(view, state);
  }
  EXPECT_EQ(made(), kAll);
  expect_goods_docked_for({"A1", "A2", "B1"});
  expect_run_finished();
  if (c.written) {
    EXPECT_TRUE(fs::is_regular_file(journal));
    // The journal kept there serves the next run: nothing is made twice.
    RecordingView second;
    second.items = view.items;
    clone_and_dock_goods(second, state);
    EXPECT_EQ(made(), kAll);
    EXPECT_THAT(second.log_lines(), Not(Contains(::testing::HasSubstr("克隆成功"))));
  } else {
    EXPECT_FALSE(fs::exists(journal));
  }
}

INSTANTIATE_TEST_SUITE_P(Journal, FaultMatrixJournal, ::testing::ValuesIn(journal_cases),
                         test::NamedAfterNote());

// A save whose answer stalls may still have been carried out: the shop made
// the directory before it went silent. So may one whose answer came but whose
// id could not be read, or whose answer was cut short of its sign. One that
// was answered with a server error before the shop acted was not. A second
// run over the same ticks must make nothing twice, and must file nothing
// under a stranger: with one sub-directory name under both main directories
// too ("点卡" under A and under B). A directory page cut off inside its list
// shows the directories past the cut as gone: it says nothing of what the
// back end holds, whether the run reads it to check what an earlier run made
// or to see what a save made.
struct RerunCase {
  const char* note;
  FaultRule rule;                          // in the first run; none: no fault there
  std::optional<FaultRule> also = {};      // another one in the first run
  std::optional<FaultRule> on_rerun = {};  // in the second run
};

FaultRule on_directory_page(Fault fault, int skip = 0) {
  return {.path_suffix = "directory/initadd.html",
          .fault = fault,
          .stall_ms = kStallMs,
          .skip = skip,
          .times = 1};
}

const RerunCase rerun_cases[] = {
    {"a stall on a main directory save", on_save(Fault::stall, 0)},
    {"a stall on a sub-directory save", on_save(Fault::stall, 1)},
    {"a stall on the directory page after a main directory save",
     {.path_suffix = "directory/initadd.html", .fault = Fault::stall, .stall_ms = kStallMs, .times = 1}},
    {"a save answer cut short of its sign",
     {.path_suffix = "directory/saveDirectory.html", .fault = Fault::truncated, .skip = 1, .times = 1}},
    {"a 500 on a sub-directory save", on_save(Fault::status_500, 1)},
    {"a connection dropped on a sub-directory save", on_save(Fault::drop, 1)},
    {"a save turned away with an ordinary answer",
     {.path_suffix = "directory/saveDirectory.html", .fault = Fault::refused, .skip = 1, .times = 1}},
    // The page before A's save, A's id, then the page after A1's (or A's
    // 点卡's) save.
    {"a save answer cut short of its sign, the directory page after it cut off too",
     {.path_suffix = "directory/saveDirectory.html", .fault = Fault::truncated, .skip = 1, .times = 1},
     on_directory_page(Fault::truncated, 2)},
    {"the rerun's directory page cut off in its list, whole by its length",
     {},
     {},
     on_directory_page(Fault::truncated)},
    {"the rerun's directory page stalling in its list", {}, {}, on_directory_page(Fault::stall)},
};

class FaultMatrixRerun : public FaultMatrix,
                         public ::testing::WithParamInterface<std::tuple<RerunCase, bool>> {
 protected:
  test::TempDir files;
};

TEST_P(FaultMatrixRerun, ARerunMakesNothingTwice) {
  const auto& [c, twins] = GetParam();
  state.files_dir = files.path().string();
  state.supplier_host = shop.supplier_host();
  platform::http_set_timeouts({.connect_ms = 2000, .stall_ms = kStallTimeOutMs});
  twins ? add_twin_trees() : add_two_trees();
  if (c.rule.fault != Fault::none) shop.add_fault(c.rule);
  if (c.also) shop.add_fault(*c.also);
  clone_and_dock_goods(view, state);
  const std::multiset<std::string> first = made_paths();
  if (c.on_rerun) shop.add_fault(*c.on_rerun);

  RecordingView second;
  second.items = view.items;
  clone_and_dock_goods(second, state);

  const std::multiset<std::string> all =
      twins ? kTwinPaths : std::multiset<std::string>{"/A", "A/A1", "A/A2", "/B", "B/B1"};
  EXPECT_EQ(made_paths(), all) << "first run: " << ::testing::PrintToString(first) << "\n" << listing();
  // Each sub-directory holds its own goods, once.
  const std::map<std::string, std::vector<std::string>> goods =
      twins ? std::map<std::string, std::vector<std::string>>{{"A/点卡", {"g2011", "g2012"}},
                                                              {"A/A2", {"g2021"}},
                                                              {"B/点卡", {"g2031"}}}
            : std::map<std::string, std::vector<std::string>>{
                  {"A/A1", {"g2011", "g2012"}}, {"A/A2", {"g2021"}}, {"B/B1", {"g2031"}}};
  for (const auto& [path, ids] : goods) EXPECT_THAT(goods_at(path), UnorderedElementsAreArray(ids)) << path;
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultMatrixRerun,
                         ::testing::Combine(::testing::ValuesIn(rerun_cases), ::testing::Bool()),
                         [](const auto& info) {
                           return test::identifier(std::get<0>(info.param).note) +
                                  (std::get<1>(info.param) ? "_twin_names" : "_names_once");
                         });

// Batch saves that met a fault, and a rerun: goods surely not taken are
// sent again; a batch save that may have been taken is named by both runs
// and never sent again without the user.
struct GoodsRerunCase {
  const char* note;
  FaultRule rule;
  std::set<std::string> docked_first;    // sub-directory paths whose goods the first run docked
  std::set<std::string> docked_rerun;    // those the rerun docked
  std::vector<std::string> first_lines;  // among the first run's lines
  bool unconfirmed;                      // A/点卡's page 1 is named unconfirmed by both runs
  demo_shop::BatchStyle style = demo_shop::BatchStyle::page;
  std::optional<FaultRule> also = {};  // another one in the first run
};

// The main page the run asks after A/点卡's batch save answers without a word
// of the goods: the session ends there, as it may right after the back end
// acted.
const FaultRule kSessionEndsAtTheMainPage = {
    .path_suffix = "main.html", .fault = Fault::expired_session, .times = 1};

FaultRule on_batch_save(Fault fault) {
  return {.path_suffix = "platform/batchSaveGoodAndDirectory.html",
          .fault = fault,
          .stall_ms = kStallMs,
          .times = 1};
}
FaultRule on_goods_page(Fault fault) {
  return {.path_suffix = "platform/platFormDirGoodsDataQuery.html", .fault = fault, .times = 1};
}
// A/点卡's batch save answered with `body` and status 200, before the shop
// acts: a page that is not the back end's answer to it.
FaultRule batch_save_answered(const char* body) {
  return {.path_suffix = "platform/batchSaveGoodAndDirectory.html",
          .fault = Fault::answer,
          .times = 1,
          .body = body};
}
constexpr const char* kBatchAddPage = "platform/batchAddGoods.html";
// The batch-adding page (kBatchAddPage) that A/点卡's batch save moved on to (the run read
// it once before the save), on a back end that redirects its batch saves.
FaultRule on_landing(FaultRule rule) {
  rule.skip = 1;
  rule.times = 1;
  return rule;
}

const GoodsRerunCase goods_rerun_cases[] = {
    {"a connection dropped on a batch save", on_batch_save(Fault::drop), {"A/A2", "B/点卡"}, {}, {}, true},
    {"a 500 on a batch save", on_batch_save(Fault::status_500), {"A/A2", "B/点卡"}, {}, {}, true},
    // The shop docked the goods before it went silent.
    {"a stall on a batch save", on_batch_save(Fault::stall), {"A/点卡", "A/A2", "B/点卡"}, {}, {}, true},
    {"a batch save turned away",
     on_batch_save(Fault::refused),
     {"A/A2", "B/点卡"},
     {"A/点卡"},
     {"点卡的商品第1页商品未对接：后台未接受或未连上，下次对接再提交"},
     false},
    // The shop docked the goods; the half of its page that came holds no
    // word of them.
    {"a batch save answer cut short",
     on_batch_save(Fault::truncated),
     {"A/点卡", "A/A2", "B/点卡"},
     {},
     {},
     true},
    // Status 200 with a page that says nothing of the goods: no sign they
    // were docked, and no refusal of the back end's.
    {"a batch save answered 200 with a firewall's page",
     batch_save_answered(kFirewallPage),
     {"A/A2", "B/点卡"},
     {},
     {},
     true},
    {"a batch save answered 200 with a rate limiter's page",
     batch_save_answered(kRateLimitPage),
     {"A/A2", "B/点卡"},
     {},
     {},
     true},
    {"a batch save answered 200 with an empty page",
     batch_save_answered(""),
     {"A/A2", "B/点卡"},
     {},
     {},
     true},
    // The main page then says logged out: the session may have gone after
    // the back end acted, so the page is held all the same, never sent again.
    {"a batch save answered 200 with a rate limiter's page, the main page then logged out",
     batch_save_answered(kRateLimitPage),
     {"A/A2", "B/点卡"},
     {},
     {},
     true,
     demo_shop::BatchStyle::page,
     kSessionEndsAtTheMainPage},
    {"a batch save answered 200 with an empty page, the main page then logged out",
     batch_save_answered(""),
     {"A/A2", "B/点卡"},
     {},
     {},
     true,
     demo_shop::BatchStyle::page,
     kSessionEndsAtTheMainPage},
    // A back end that redirects its batch saves to the batch-adding page,
    // which shows the save's message once. The shop docked the goods, then
    // the page the save moved on to failed on its own.
    {"a redirected batch save whose batch-adding page answers an error tip",
     on_landing({.path_suffix = kBatchAddPage, .fault = Fault::refused}),
     {"A/点卡", "A/A2", "B/点卡"},
     {},
     {},
     true,
     demo_shop::BatchStyle::redirect},
    {"a redirected batch save whose batch-adding page a firewall refuses",
     on_landing({.path_suffix = kBatchAddPage, .fault = Fault::status, .status = 403}),
     {"A/点卡", "A/A2", "B/点卡"},
     {},
     {},
     true,
     demo_shop::BatchStyle::redirect},
    {"a redirected batch save whose batch-adding page answers 200 with a firewall's page",
     on_landing({.path_suffix = kBatchAddPage, .fault = Fault::answer, .body = kFirewallPage}),
     {"A/点卡", "A/A2", "B/点卡"},
     {},
     {},
     true,
     demo_shop::BatchStyle::redirect},
    {"a redirected batch save whose batch-adding page sends on to the log-in form while the session lives",
     on_landing({.path_suffix = kBatchAddPage, .fault = Fault::redirect_chain, .ends_session = false}),
     {"A/点卡", "A/A2", "B/点卡"},
     {},
     {},
     true,
     demo_shop::BatchStyle::redirect},
    {"a redirected batch save whose batch-adding page sends on to the root while the session lives",
     on_landing({.path_suffix = kBatchAddPage,
                 .fault = Fault::redirect_chain,
                 .to_root = true,
                 .ends_session = false}),
     {"A/点卡", "A/A2", "B/点卡"},
     {},
     {},
     true,
     demo_shop::BatchStyle::redirect},
    // The batch-adding page shows the save's own message: its refusal is
    // the back end's word, and the goods go again.
    {"a redirected batch save refused on the batch-adding page",
     on_batch_save(Fault::refused),
     {"A/A2", "B/点卡"},
     {"A/点卡"},
     {"点卡的商品第1页商品未对接：后台未接受或未连上，下次对接再提交"},
     false,
     demo_shop::BatchStyle::redirect},
    {"a goods page answered 500",
     on_goods_page(Fault::status_500),
     {"A/A2", "B/点卡"},
     {"A/点卡"},
     {"点卡的商品第1页未读到"},
     false},
    {"a goods page turned away with an ordinary answer",
     on_goods_page(Fault::refused),
     {"A/A2", "B/点卡"},
     {"A/点卡"},
     {"点卡的商品第1页未读到"},
     false},
};

class FaultMatrixGoodsRerun : public FaultMatrix, public ::testing::WithParamInterface<GoodsRerunCase> {
 protected:
  test::TempDir files;

  // The sub-directory paths batch saves from `from` on docked goods into.
  std::set<std::string> docked_since(std::size_t from) const {
    std::map<std::string, std::string> path_of;
    std::map<std::string, std::string> name_of;
    for (const auto& d : shop.directories()) name_of[d.id] = d.name;
    for (const auto& d : shop.directories())
      path_of[d.id] = (d.parent_id == "0" ? "" : name_of[d.parent_id]) + "/" + d.name;
    std::set<std::string> out;
    const auto saves = shop.batch_saves();
    for (std::size_t i = from; i < saves.size(); ++i)
      if (saves[i].accepted) out.insert(path_of[saves[i].dir_id]);
    return out;
  }
};

TEST_P(FaultMatrixGoodsRerun, WhatSurelyFailedIsSentAgainAndWhatMayHaveTakenIsNamed) {
  const GoodsRerunCase& c = GetParam();
  state.files_dir = files.path().string();
  state.supplier_host = shop.supplier_host();
  platform::http_set_timeouts({.connect_ms = 2000, .stall_ms = kStallTimeOutMs});
  add_twin_trees();
  shop.set_batch_style(c.style);
  shop.add_fault(c.rule);
  if (c.also) shop.add_fault(*c.also);
  auto log_in = [this] {
    web_request(shop.backend_root() + "login.html", 1, "username=admin&password=demo123");
    return true;
  };
  view.on_login = log_in;
  clone_and_dock_goods(view, state);
  EXPECT_EQ(docked_since(0), c.docked_first);
  const auto first = view.log_lines();
  for (const std::string& line : c.first_lines) EXPECT_THAT(first, Contains(line));
  const std::string named = "点卡的商品第1页";
  const std::string summary_tail = "，未确认是否已对接：" + named;
  if (c.unconfirmed) {
    EXPECT_THAT(first, Contains(named + "商品未确认是否已对接，未再次提交，请在后台查看"));
    EXPECT_THAT(first.back(), ::testing::EndsWith(summary_tail));
  } else {
    EXPECT_THAT(first.back(), Not(::testing::HasSubstr("未确认")));
  }
  expect_run_finished();

  const std::size_t saves_before = shop.batch_saves().size();
  RecordingView second;
  second.items = view.items;
  second.on_login = log_in;
  clone_and_dock_goods(second, state);
  EXPECT_EQ(docked_since(saves_before), c.docked_rerun);
  const auto lines = second.log_lines();
  if (c.unconfirmed) {
    // Named again, by their goods ids, not sent again.
    EXPECT_EQ(shop.batch_saves().size(), saves_before);
    EXPECT_THAT(lines,
                Contains("点卡的商品上次对接未确认是否已对接，未再次提交，请在后台查看：g2011、g2012"));
    EXPECT_THAT(lines.back(), ::testing::EndsWith("，未确认是否已对接：点卡的2个商品"));
  } else {
    EXPECT_THAT(lines.back(), Not(::testing::HasSubstr("未确认")));
  }
  EXPECT_EQ(made_paths(), kTwinPaths);
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultMatrixGoodsRerun, ::testing::ValuesIn(goods_rerun_cases),
                         test::NamedAfterNote());

// A sub-directory without goods still gets its batch save, which a back end
// answers with a refusal or with no word of success ("请选择要对接的商品"):
// no goods were at stake, so nothing is named, neither as unconfirmed nor
// as not docked, in any answer style.
class FaultMatrixNoGoods : public FaultMatrix, public ::testing::WithParamInterface<demo_shop::BatchStyle> {
 protected:
  test::TempDir files;
};

TEST_P(FaultMatrixNoGoods, ABatchSaveWithoutGoodsNamesNothing) {
  state.files_dir = files.path().string();
  state.supplier_host = shop.supplier_host();
  add_two_trees();
  shop.set_goods("202", {});
  shop.set_batch_style(GetParam());
  clone_and_dock_goods(view, state);
  EXPECT_EQ(made(), kAll) << listing();
  expect_goods_docked_for({"A1", "B1"});
  for (const std::string& line : view.log_lines()) {
    EXPECT_THAT(line, Not(::testing::HasSubstr("未确认")));
    EXPECT_THAT(line, Not(::testing::HasSubstr("A2的商品")));
  }
  expect_run_finished();
}

INSTANTIATE_TEST_SUITE_P(Styles, FaultMatrixNoGoods, ::testing::ValuesIn(demo_shop::kBatchStyles),
                         [](const auto& info) { return std::string(demo_shop::style_name(info.param)); });

// ------------------------------------------------------------------ names

struct NameCase {
  const char* note;
  std::string name;  // UTF-8, as the supplier's catalog names it
  bool made;         // false: the shop refuses it
};

std::string repeated(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

const NameCase name_cases[] = {
    {"an ampersand", "Q币&点卡", true},
    {"a percent sign and an escape look-alike", "100% 充值 %2B%26", true},
    {"an equals sign", "a=b&c=d", true},
    {"a plus sign", "C++ 会员+1", true},
    {"double and single quotes", "\"精品\" '推荐'", true},
    {"a less-than sign and a tag", "<b>热卖</b> <script>", true},
    {"an ampersand that reads as an entity", "&amp;&lt;&#39;", true},
    {"an emoji", "游戏😀🎲", true},
    {"two hundred characters", repeated("长", 200), true},
    {"two hundred ASCII characters", repeated("x", 200), true},
    {"only blanks are refused by the shop", "   ", false},
};

class FaultMatrixName : public FaultMatrix, public ::testing::WithParamInterface<NameCase> {};

// The name goes out as a main directory and as a sub-directory under it, so
// it must also be found again in the directory page and the batch-adding page.
TEST_P(FaultMatrixName, MadeByteForByteOrRefusedWithItsLine) {
  const NameCase& c = GetParam();
  const std::string sub = c.made ? c.name + " 子" : c.name;
  view.items = {
      {main_item("101", c.name), true}, {sub_item("201", sub, "101"), true}, {main_item("102", "后"), true}};
  shop.set_goods("201", {{"g1", "one"}});

  clone_and_dock_goods(view, state);

  const auto lines = view.log_lines();
  if (c.made) {
    EXPECT_EQ(made(), (Tree{{c.name, ""}, {sub, c.name}, {"后", ""}})) << listing();
    EXPECT_THAT(shop.goods_docked(id_of(sub)), ::testing::ElementsAre("g1"));
    EXPECT_THAT(lines, Contains(c.name + "主目录克隆成功"));
    EXPECT_THAT(lines, Contains(sub + "子目录克隆成功"));
  } else {
    EXPECT_EQ(made(), (Tree{{"后", ""}})) << listing();
    EXPECT_THAT(lines, Contains(c.name + "主目录克隆失败"));
    EXPECT_THAT(lines, Contains(sub + "子目录未克隆：上级目录ID未找到"));
  }
  expect_run_finished();
}

INSTANTIATE_TEST_SUITE_P(Names, FaultMatrixName, ::testing::ValuesIn(name_cases), test::NamedAfterNote());

}  // namespace
}  // namespace korvani
