// Judging the back end's answers by one rule, over small pages of each style.
#include "backend/backend_answers.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/test_support.h"

namespace korvani {
namespace {

// Every page and name in these tables is written in UTF-8 and goes through this conversion before
// the function under test sees it, so each expectation holds for the converted Text rather than
// for the UTF-8 bytes.
Text cp(std::string_view utf8) { return utf8_to_ansi(utf8); }

// One row of the success-sign table: the step the answer belongs to, the page as it was answered,
// and the result carries_success_sign must give for them.
struct SignCase {
  // Describes the case for a reader; it is never passed to the function under test.
  const char* note;
  BackendStep step;
  const char* page;  // UTF-8
  // Only the batch-adding step is given a non-empty name here: its page must list a directory of
  // this name. Every other row passes "".
  const char* name;
  // True when the page bears the step's own sign of success.
  bool sign;
};

// Parameterised over SignCase; each row of the table below becomes one instance of the test.
class SuccessSignTest : public ::testing::TestWithParam<SignCase> {};

TEST_P(SuccessSignTest, IsTheStepsOwn) {
  const SignCase& c = GetParam();
  // The step goes in unchanged, while the page and the name are both converted first.
  EXPECT_EQ(carries_success_sign(c.step, cp(c.page), cp(c.name)), c.sign);
}

// A save passes as a whole page, a script alert or JSON once it holds its message; a refusal or
// the log-in form fails. A directory page passes only if its list has closed, so a cut after the
// list is fine but a cut inside any list fails. A goods page that stops before its closing body
// tag fails even with the key. For a batch save, a failing message outweighs code 0, and a count
// of none docked fails, as do a column heading, a firewall or limiter page, and a listed name.
INSTANTIATE_TEST_SUITE_P(
    Answers, SuccessSignTest,
    ::testing::Values(
        SignCase{"a save answered with a whole page", BackendStep::save,
                 "<html><body><div class=\"tip\">添加成功</div></body></html>", "", true},
        SignCase{"a save answered by a script box that moves on", BackendStep::save,
                 "<script>alert('添加成功');window.location.href='initadd.html';</script>", "", true},
        SignCase{"a save answered with JSON", BackendStep::save, "{\"code\":0,\"msg\":\"添加成功\"}", "",
                 true},
        SignCase{"a refused save", BackendStep::save,
                 "<script>alert('标题不能为空');history.back();</script>", "", false},
        SignCase{"a save answered by the log-in form", BackendStep::save,
                 "<form><input type=\"password\" name=\"password\"/></form>", "", false},
        SignCase{"a directory page", BackendStep::directory_page,
                 "<select><option value=\"0\" >顶级目录</option></select>", "", true},
        SignCase{"a directory page in capitals", BackendStep::directory_page,
                 "<SELECT><OPTION VALUE=\"0\">x</OPTION></SELECT>", "", true},
        SignCase{"a directory page cut off after its list", BackendStep::directory_page,
                 "<select><option value=\"0\" >顶级目录</option></select><input type=\"ra", "", true},
        SignCase{"a directory page cut off inside its list", BackendStep::directory_page,
                 "<select><option value=\"0\" >顶级目录</option><option value=\"1a\" >A</option>", "", false},
        SignCase{"a directory page cut off inside an option", BackendStep::directory_page,
                 "<select><option value=\"0\" >顶级目录</option><option value=\"1a", "", false},
        SignCase{"a directory page cut off in a list after one that ends", BackendStep::directory_page,
                 "<select><option>是</option></select><select><option value=\"1a\" >A</option>", "", false},
        SignCase{"a log-in page for the directory page", BackendStep::directory_page,
                 "<form><input type=\"password\"/></form>", "", false},
        SignCase{"a goods page with goods", BackendStep::goods_page,
                 "<a name=\"goodmessage\" id=\"g1\">x</a></body>", "", true},
        SignCase{"a goods page with the key only", BackendStep::goods_page,
                 "<a href=\"#\" temp=\"KEY\">批量对接</a><tr><td>暂无商品</td></tr></BODY>", "", true},
        // Cut off before its end: the goods past the cut are unknown, and
        // the key alone would read as a directory without goods.
        SignCase{"a goods page cut off after its key", BackendStep::goods_page,
                 "<a href=\"#\" temp=\"KEY\">批量对接</a><table>", "", false},
        SignCase{"a goods page cut off in its list", BackendStep::goods_page,
                 "<a name=\"goodmessage\" id=\"g1\">x</a><tr><td><a name=\"good", "", false},
        SignCase{"a goods page answered with JSON", BackendStep::goods_page,
                 "{\"code\":-1,\"msg\":\"请先登录\"}", "", false},
        SignCase{"the batch-adding page listing the directory", BackendStep::batch_add_page,
                 "<input type=\"checkbox\" name=\"goodDirs\" value=\"0a1b2c3d\" />----A1<br/>", "A1", true},
        SignCase{"the batch-adding page without the directory", BackendStep::batch_add_page,
                 "<input type=\"checkbox\" name=\"goodDirs\" value=\"0a1b2c3d\" />----A2<br/>", "A1", false},
        SignCase{"a batch save answered with JSON that says it worked", BackendStep::batch_save,
                 "{\"code\":0,\"msg\":\"对接成功\"}", "", true},
        SignCase{"a batch save answered with JSON whose code alone says it worked", BackendStep::batch_save,
                 "{\"code\":200,\"data\":null}", "", true},
        SignCase{"a batch save answered with the count of goods docked", BackendStep::batch_save,
                 "<p>已对接商品 2 个</p>", "", true},
        SignCase{"a batch save answered with the count before the goods", BackendStep::batch_save,
                 "<p>本次已对接3个商品</p>", "", true},
        SignCase{"a batch save answered with JSON of code 0 that says it failed", BackendStep::batch_save,
                 "{\"code\":0,\"msg\":\"对接失败：秘钥错误\"}", "", false},
        SignCase{"a batch save answered with a count of none docked and some failed", BackendStep::batch_save,
                 "<p>已对接商品 0 个，失败 2 个</p>", "", false},
        SignCase{"a batch save answered with a list whose column says docked", BackendStep::batch_save,
                 "<table><tr><th>商品</th><th>已对接</th></tr></table>", "", false},
        SignCase{"a batch save answered with a firewall's page", BackendStep::batch_save,
                 "<h1>您的请求已被网站防火墙拦截</h1><p>拦截原因：疑似攻击请求</p>", "", false},
        SignCase{"a batch save answered with a rate limiter's page", BackendStep::batch_save,
                 "<p>请求过于频繁，请稍后再试</p>", "", false},
        SignCase{"a batch save answered with JSON of an error code", BackendStep::batch_save,
                 "{\"code\":1,\"msg\":\"对接失败\"}", "", false},
        SignCase{"a batch save answered with a page whose only success is a name it lists",
                 BackendStep::batch_save,
                 "<input type=\"checkbox\" name=\"goodDirs\" value=\"1\" />----成功案例<br/>", "", false}),
    test::NamedAfterNote());

// One row for looks_like_login_page: the page body, the address the request finally ended at, and
// whether the pair is judged a log-in page.
struct LoginPageCase {
  const char* note;
  const char* page;
  // The final address counts on its own: a plain page whose chain ended at index.html or at a
  // Login.jsp is judged a log-in page.
  const char* final_url;
  // Expected verdict of looks_like_login_page for this page and address.
  bool login;
};

class LoginPageTest : public ::testing::TestWithParam<LoginPageCase> {};

TEST_P(LoginPageTest, IsToldByItsPasswordFieldOrWhereItLeads) {
  const LoginPageCase& c = GetParam();
  // Only the page is converted; the final address is passed as the plain literal.
  EXPECT_EQ(looks_like_login_page(cp(c.page), c.final_url), c.login);
}

// Either the page or where it leads decides. A password input counts in any letter case or
// quoting. A script that sets top.location to index.html, or a meta refresh to login.html, counts
// even when the final address is the batch save. A link to logout.html on main.html does not
// count, so a mention of log-out is not read as a log-in.
INSTANTIATE_TEST_SUITE_P(
    Answers, LoginPageTest,
    ::testing::Values(
        LoginPageCase{"a JSON answer", "{\"code\":0,\"msg\":\"对接成功\"}",
                      "http://shop/admin/platform/batchSaveGoodAndDirectory.html", false},
        LoginPageCase{"a script box that moves on to another page",
                      "<script>alert('对接成功');location.href = \"batchAddGoods.html\";</script>",
                      "http://shop/admin/platform/batchSaveGoodAndDirectory.html", false},
        LoginPageCase{"the log-in form", "<form><INPUT TYPE='PASSWORD' name=pw></form>",
                      "http://shop/admin/platform/batchSaveGoodAndDirectory.html", true},
        LoginPageCase{"redirected to the entry page", "<html>x</html>", "http://shop/admin/index.html", true},
        LoginPageCase{"redirected to a log-in page", "<html>x</html>", "http://shop/admin/Login.jsp?from=x",
                      true},
        LoginPageCase{"sent to the entry page by script",
                      "<script>top.location.href='../index.html';</script>",
                      "http://shop/admin/platform/batchSaveGoodAndDirectory.html", true},
        LoginPageCase{"sent to a log-in page by a refresh",
                      "<meta http-equiv=\"refresh\" content=\"0; url=/admin/login.html\">",
                      "http://shop/admin/platform/batchSaveGoodAndDirectory.html", true},
        LoginPageCase{"a menu link to the log-out page is no log-in page", "<a href=\"logout.html\">退出</a>",
                      "http://shop/admin/main.html", false}),
    test::NamedAfterNote());

// One row for judge_main_page: the page, whether it was reached, and the session state it must
// yield.
struct MainPageCase {
  const char* note;
  const char* page;
  // False stands for a main page that did not arrive whole or at all; the test expects unknown
  // then, even when the partial page holds a password field.
  bool reached;
  SessionState state;
};

class MainPageTest : public ::testing::TestWithParam<MainPageCase> {};

TEST_P(MainPageTest, SaysLoggedOutOnlyOnEvidence) {
  const MainPageCase& c = GetParam();
  // No earlier page is passed here, so this table covers the two-argument form only.
  EXPECT_EQ(judge_main_page(cp(c.page), c.reached), c.state);
}

// logged_out needs evidence: a password field, a script sending the top window to index.html, or
// JSON asking for a log-in. A reached page that is only white space stays unknown rather than
// logged out, because nothing earlier is given to compare it with.
INSTANTIATE_TEST_SUITE_P(
    Answers, MainPageTest,
    ::testing::Values(
        MainPageCase{"the main page", "<html><h1>Korvani数字产品销售系统</h1><p>欢迎您</p></html>", true,
                     SessionState::logged_in},
        MainPageCase{"the log-in form", "<form><input type=\"password\"/></form>", true,
                     SessionState::logged_out},
        MainPageCase{"a script that sends the top window to the log-in page",
                     "<script>top.location.href='index.html';</script>", true, SessionState::logged_out},
        MainPageCase{"JSON asking for a log-in", "{\"code\":-1,\"msg\":\"请先登录\"}", true,
                     SessionState::logged_out},
        MainPageCase{"no answer", "", false, SessionState::unknown},
        MainPageCase{"a cut-off or failed answer says nothing", "<form><input type=\"password\"/>", false,
                     SessionState::unknown},
        MainPageCase{"a whole empty answer says nothing", " \r\n", true, SessionState::unknown}),
    test::NamedAfterNote());

// A back end that answers an empty main page without a session: the poll
// waited on that page, and a main page that reads as it did then is that of
// a lost session. A page that says nothing because it did not come whole
// still says nothing.
struct BeforeLogInCase {
  const char* note;
  const char* page;
  bool reached;
  // The page the log-in poll saw before logging in. nullopt means the poll kept none, which is not
  // the same as an empty string it did see.
  std::optional<std::string> before;
  // Session state expected once the page is weighed against before.
  SessionState state;
};

class MainPageBeforeLogInTest : public ::testing::TestWithParam<BeforeLogInCase> {};

TEST_P(MainPageBeforeLogInTest, ReadsAsLoggedOutWhenItReadsAsBeforeTheLogIn) {
  const BeforeLogInCase& c = GetParam();
  // The third argument passes before as it is stored in the row; only the page is converted.
  EXPECT_EQ(judge_main_page(cp(c.page), c.reached, c.before), c.state);
}

// A blank page matches an empty before once white space is set aside, and then reads logged out.
// Without a before, or when the page was not reached, it stays unknown. The main page itself reads
// logged in even with an empty before. An empty page against a non-empty before also stays
// unknown, so only a match with the earlier page turns an empty answer into evidence.
INSTANTIATE_TEST_SUITE_P(
    Answers, MainPageBeforeLogInTest,
    ::testing::Values(
        BeforeLogInCase{"an empty page as before the log-in", "", true, "", SessionState::logged_out},
        BeforeLogInCase{"white space around the same page", " \r\n", true, "", SessionState::logged_out},
        BeforeLogInCase{"an empty page the poll never saw", "", true, std::nullopt, SessionState::unknown},
        BeforeLogInCase{"an unreachable main page", "", false, "", SessionState::unknown},
        BeforeLogInCase{"the main page itself", "<p>欢迎您，admin</p>", true, "", SessionState::logged_in},
        BeforeLogInCase{"an empty page after another page before", "", true, "<p>请登录</p>",
                        SessionState::unknown}),
    test::NamedAfterNote());

TEST(MainPageUrl, IsBesideTheEntryPage) {
  // Given a root that ends in a slash, each address is that root plus a file name: main.html for
  // the main page.
  EXPECT_EQ(main_page_url("http://shop/admin/"), "http://shop/admin/main.html");
  // index.html for the entry page, beside the main page under the same root.
  EXPECT_EQ(entry_page_url("http://shop/admin/"), "http://shop/admin/index.html");
}

// A write answered by a redirect is judged by the page its chain ends at.
// A chain that ends at the log-in page ends where the session is gone,
// whatever page it passed: such a write is judged as one answered with the
// log-in page itself, and only the main page tells what comes next.
struct RedirectCase {
  const char* note;
  BackendStep step;
  const char* page;
  // The address the chain of redirects ended at, passed to read_answer as its third argument.
  const char* final_url;
  // Reading expected from read_answer for this step, page and final address.
  AnswerReading reading;
};

class WriteRedirectTest : public ::testing::TestWithParam<RedirectCase> {};

TEST_P(WriteRedirectTest, IsJudgedByTheEndOfItsChain) {
  const RedirectCase& c = GetParam();
  EXPECT_EQ(read_answer(c.step, cp(c.page), c.final_url), c.reading);
}

// Addresses and a page shared by the redirect and landing tables; every address lies under kRoot.
const char* const kList = "http://shop/admin/directory/initadd.html";
const char* const kBatchList = "http://shop/admin/platform/batchAddGoods.html";
const char* const kEntry = "http://shop/admin/index.html";
const char* const kRoot = "http://shop/admin/";
// The smallest log-in page: a form with a password input, which the log-in table accepts on its
// own.
const char* const kLogInForm = "<form><input type=\"password\"/></form>";

// A save that lands on the directory list is done only if the list shows its message; otherwise it
// asks the main page. Landing on the entry page or the root with the log-in form asks the main
// page. So does a list that shows success but sends the top window to index.html, because the
// log-in cue outweighs the message. A batch save ending at login.jsp asks even though its page
// says it worked.
INSTANTIATE_TEST_SUITE_P(
    Redirects, WriteRedirectTest,
    ::testing::Values(
        RedirectCase{"a save on to the list, which says the save failed", BackendStep::save,
                     "<div>标题不能为空</div>", kList, AnswerReading::ask_main_page},
        RedirectCase{"a save on to the list, which says it worked", BackendStep::save, "<div>添加成功</div>",
                     kList, AnswerReading::done},
        RedirectCase{"a save on to the entry page", BackendStep::save, kLogInForm, kEntry,
                     AnswerReading::ask_main_page},
        RedirectCase{"a save on to the root, which shows the log-in form", BackendStep::save, kLogInForm,
                     kRoot, AnswerReading::ask_main_page},
        RedirectCase{"a save on to the list, which sends the window to the log-in page", BackendStep::save,
                     "<div>添加成功</div><script>top.location.href='../index.html';</script>", kList,
                     AnswerReading::ask_main_page},
        RedirectCase{"a batch save on to the entry page", BackendStep::batch_save, kLogInForm, kEntry,
                     AnswerReading::ask_main_page},
        RedirectCase{"a batch save on to the root, which shows the log-in form", BackendStep::batch_save,
                     kLogInForm, kRoot, AnswerReading::ask_main_page},
        RedirectCase{"a batch save on to a page named for the log-in", BackendStep::batch_save,
                     "<html>对接成功</html>", "http://shop/admin/login.jsp", AnswerReading::ask_main_page},
        RedirectCase{"a batch save on to the batch-adding page, which says it worked",
                     BackendStep::batch_save, "<div>对接成功</div>", kBatchList, AnswerReading::done}),
    test::NamedAfterNote());

// A write's own answer that sent it on to an ordinary page of the back end:
// a back end that acted moves on so. The log-in page and the roots are
// where a request without a session is sent.
struct MovedOnCase {
  const char* note;
  // The address the write's own answer redirected to, or "" when it did not redirect.
  const char* redirected_to;
  bool moved_on;
};

class WriteMovedOnTest : public ::testing::TestWithParam<MovedOnCase> {};

TEST_P(WriteMovedOnTest, OnlyAnOrdinaryPageOfTheBackEnd) {
  EXPECT_EQ(write_moved_on(GetParam().redirected_to, "http://shop/admin/"), GetParam().moved_on);
}

// Only ordinary pages under the root count as moving on. The root itself does not, even with a
// capitalised scheme and host and no trailing slash. Neither do the site's root, the entry page or
// an address named for the log-in. The batch-adding page, the directory page and a session-check
// page under the root all do.
INSTANTIATE_TEST_SUITE_P(
    Redirects, WriteMovedOnTest,
    ::testing::Values(MovedOnCase{"no redirect", "", false}, MovedOnCase{"to the entry page", kEntry, false},
                      MovedOnCase{"to a page named for the log-in", "http://shop/admin/login.jsp?back=1",
                                  false},
                      MovedOnCase{"to the back end's root", kRoot, false},
                      MovedOnCase{"to the back end's root, written otherwise", "HTTP://SHOP/admin", false},
                      MovedOnCase{"to the site's root", "http://shop/", false},
                      MovedOnCase{"to the batch-adding page", kBatchList, true},
                      MovedOnCase{"to the directory page", kList, true},
                      MovedOnCase{"to a session check", "http://shop/admin/session-check.html", true}),
    test::NamedAfterNote());

// A write whose own answer moved it on to a page of the back end (as a back
// end does after it acted) is judged by that page only when the chain ended
// there and the page shows itself, whole: the batch-adding page with its
// directories, the directory page with its list. The write's message is on
// it, outside the names it lists. Any other end says nothing of the write.
struct LandingCase {
  const char* note;
  BackendStep step;
  const char* page;
  // Where the chain finally ended, which may differ from where the write's own answer first sent
  // it.
  const char* final_url;
  // Where the write's own answer moved it on to. Every row but the page read expects a verdict
  // from the page only when this equals final_url.
  const char* moved_on_to;
  // HTTP status of the final answer. Only the 200 rows reach a verdict drawn from the page.
  long status;
  AnswerReading reading;
};

class WriteLandingTest : public ::testing::TestWithParam<LandingCase> {};

TEST_P(WriteLandingTest, IsThePageItMovedOnToShowingItsMessage) {
  const LandingCase& c = GetParam();
  // Braces for the fourth argument and nullopt for the before page are needed only to reach the
  // status and moved-on address, which follow them in position.
  EXPECT_EQ(read_answer(c.step, cp(c.page), c.final_url, {}, std::nullopt, c.status, c.moved_on_to),
            c.reading);
}

// A batch-adding page with two directories. The second directory's name holds the batch's success
// word, which must not be read as the write's message.
constexpr const char* kBatchPage =
    "<form><input type=\"checkbox\" name=\"goodDirs\" value=\"a1\" />----点卡<br/>"
    "<input type=\"checkbox\" name=\"goodDirs\" value=\"a2\" />----成功案例<br/></form>";
// A directory page whose list names a directory after the save's success message. It closes both
// its list and its body, so it reads whole.
constexpr const char* kDirectoryPage =
    "<select name=\"parentId\"><option value=\"0\" >顶级目录</option>"
    "<option value=\"b1\" >添加成功案例</option></select></body></html>";
// The batch-adding page behind a success tip, so the message stands outside the names it lists.
const std::string kBatchOk = std::string("<div class=\"tip\">对接成功</div>") + kBatchPage;
// The same page behind an error tip.
const std::string kBatchRefused =
    std::string("<div class=\"tip error\">系统繁忙，操作失败</div>") + kBatchPage;
// The directory page behind the save's success tip.
const std::string kSaveOk = std::string("<div class=\"tip\">添加成功</div>") + kDirectoryPage;
// The directory page behind an error tip.
const std::string kSaveRefused =
    std::string("<div class=\"tip error\">系统繁忙，操作失败</div>") + kDirectoryPage;
// The success tip, then a list that stops inside its first option, so the page does not read
// whole.
const std::string kSaveOkCut =
    std::string("<div class=\"tip\">添加成功</div><select name=\"parentId\"><option value=\"0\" >顶级");
// An error tip with neither list, so it never shows itself as the batch-adding page or the
// directory page.
constexpr const char* kErrorTip =
    "<html><body><div class=\"tip error\">系统繁忙，操作失败</div></body></html>";
// A firewall's page, paired below with status 403.
constexpr const char* kFirewall = "<h1>您的请求已被拦截</h1>";
// The reading for a landing that says nothing of the write: the main page is asked, and the
// write's fate otherwise stays unknown.
constexpr AnswerReading kUnknown = AnswerReading::ask_main_page_else_unknown;

// The message decides only with status 200, a chain ending at the moved-on page, and that page
// whole: batch success is done, a batch error failed, and a save error asks the main page. A bare
// list, an error tip without its list, JSON, a 403, a chain that ended elsewhere, or a cut page
// all give kUnknown. A page read such as the batch-adding step is never taken for a landing, and
// it asks the main page.
INSTANTIATE_TEST_SUITE_P(
    Redirects, WriteLandingTest,
    ::testing::Values(
        LandingCase{"a batch save on to the batch-adding page, which says it worked", BackendStep::batch_save,
                    kBatchOk.c_str(), kBatchList, kBatchList, 200, AnswerReading::done},
        LandingCase{"a batch save on to the batch-adding page, which says it failed", BackendStep::batch_save,
                    kBatchRefused.c_str(), kBatchList, kBatchList, 200, AnswerReading::failed},
        LandingCase{"a batch save on to the batch-adding page, which says nothing but a name",
                    BackendStep::batch_save, kBatchPage, kBatchList, kBatchList, 200, kUnknown},
        LandingCase{"a batch save on to the batch-adding page, which answered an error tip of its own",
                    BackendStep::batch_save, kErrorTip, kBatchList, kBatchList, 200, kUnknown},
        LandingCase{"a batch save on to the batch-adding page, which answered JSON of an error code",
                    BackendStep::batch_save, "{\"code\":1,\"msg\":\"系统繁忙\"}", kBatchList, kBatchList, 200,
                    kUnknown},
        LandingCase{"a batch save on to the batch-adding page, which a firewall refused",
                    BackendStep::batch_save, kFirewall, kBatchList, kBatchList, 403, kUnknown},
        LandingCase{"a batch save on to the batch-adding page, refused with the page itself",
                    BackendStep::batch_save, kBatchRefused.c_str(), kBatchList, kBatchList, 403, kUnknown},
        LandingCase{"a batch save on to the batch-adding page, which went on to the directory page",
                    BackendStep::batch_save, kSaveRefused.c_str(), kList, kBatchList, 200, kUnknown},
        LandingCase{"a batch save on to the batch-adding page, which went on to the log-in form",
                    BackendStep::batch_save, kLogInForm, kEntry, kBatchList, 200, kUnknown},
        LandingCase{"a batch save on to the batch-adding page, which went on to the root's log-in form",
                    BackendStep::batch_save, kLogInForm, kRoot, kBatchList, 200, kUnknown},
        LandingCase{"a save on to the directory page, which says it worked", BackendStep::save,
                    kSaveOk.c_str(), kList, kList, 200, AnswerReading::done},
        LandingCase{"a save on to the directory page, which says it failed", BackendStep::save,
                    kSaveRefused.c_str(), kList, kList, 200, AnswerReading::ask_main_page},
        LandingCase{"a save on to the directory page, whose only success is a directory's name",
                    BackendStep::save, kDirectoryPage, kList, kList, 200, AnswerReading::ask_main_page},
        LandingCase{"a save on to the directory page, which answered an error tip of its own",
                    BackendStep::save, kErrorTip, kList, kList, 200, kUnknown},
        LandingCase{"a save on to the directory page, cut off in its list", BackendStep::save,
                    kSaveOkCut.c_str(), kList, kList, 200, kUnknown},
        LandingCase{"a save on to the directory page, which a firewall refused", BackendStep::save, kFirewall,
                    kList, kList, 403, kUnknown},
        LandingCase{"a save on to the directory page, which went on to the log-in form", BackendStep::save,
                    kLogInForm, kEntry, kList, 200, kUnknown},
        LandingCase{"a page read is never judged as a write's landing", BackendStep::batch_add_page,
                    kErrorTip, kBatchList, kBatchList, 200, AnswerReading::ask_main_page}),
    test::NamedAfterNote());

// A status that refuses the request is no sign it was taken, whatever the
// page holds; a server error is judged by its page, as the run judges any
// answer that may have come after the back end acted.
struct StatusCase {
  const char* note;
  BackendStep step;
  const char* page;
  // HTTP status of the answer; the final address is left empty for every row.
  long status;
  AnswerReading reading;
};

class RefusingStatusTest : public ::testing::TestWithParam<StatusCase> {};

TEST_P(RefusingStatusTest, CarriesNoSign) {
  const StatusCase& c = GetParam();
  // With no final address and no before page, only the status and the page decide.
  EXPECT_EQ(read_answer(c.step, cp(c.page), "", {}, std::nullopt, c.status), c.reading);
}

// The statuses 401, 403, 404, 413 and 429 all ask the main page, even when the page shows success
// or goods. With 200, the same firewall page for a batch save asks with its fate yet unknown. A
// save answered 500 with its message is done, so a server error falls back to reading the page.
INSTANTIATE_TEST_SUITE_P(
    Answers, RefusingStatusTest,
    ::testing::Values(StatusCase{"a batch save refused by a firewall", BackendStep::batch_save,
                                 "<h1>您的请求已被拦截</h1>", 403, AnswerReading::ask_main_page},
                      StatusCase{"a batch save refused by a rate limiter", BackendStep::batch_save,
                                 "<h1>429</h1>", 429, AnswerReading::ask_main_page},
                      StatusCase{"a batch save answered not found with success in its page",
                                 BackendStep::batch_save, "<p>对接成功</p>", 404,
                                 AnswerReading::ask_main_page},
                      StatusCase{"a batch save answered 413, empty", BackendStep::batch_save, "", 413,
                                 AnswerReading::ask_main_page},
                      StatusCase{"a save refused with success in its page", BackendStep::save,
                                 "<p>添加成功</p>", 403, AnswerReading::ask_main_page},
                      StatusCase{"a save answered 401", BackendStep::save, "{\"code\":401}", 401,
                                 AnswerReading::ask_main_page},
                      StatusCase{"a goods page refused with goods in it", BackendStep::goods_page,
                                 "<a name=\"goodmessage\" id=\"g1\">x</a>", 429,
                                 AnswerReading::ask_main_page},
                      StatusCase{"the same batch save page answered 200", BackendStep::batch_save,
                                 "<h1>您的请求已被拦截</h1>", 200, AnswerReading::ask_main_page_yet_unknown},
                      StatusCase{"a save answered 500 after it took effect", BackendStep::save,
                                 "<p>添加成功</p>", 500, AnswerReading::done}),
    test::NamedAfterNote());

// A rate limiter's page in place of the main page says nothing of the
// session: neither logged in (a log-in poll would end on it) nor out.
TEST(MainPageStatus, ARateLimiterSaysNothingOfTheSession) {
  // The same 429 page under status 429 says nothing of the session.
  EXPECT_EQ(judge_main_answer(cp("<h1>429 Too Many Requests</h1>"), true, 429), SessionState::unknown);
  // Under 200 it reads logged in, as does any reached main page without log-in evidence.
  EXPECT_EQ(judge_main_answer(cp("<h1>429 Too Many Requests</h1>"), true, 200), SessionState::logged_in);
}

// A batch save's answer that says nothing (blank, or the page the log-in
// poll saw before the log-in) is no sign it took effect: only the main page
// can tell, and else its fate is unknown. A save's is judged as any answer
// without its sign.
struct NothingCase {
  const char* note;
  BackendStep step;
  const char* page;
  // The page the log-in poll saw before the log-in, or nullopt when none was kept.
  std::optional<std::string> before;
  AnswerReading reading;
};

class NothingAnswerTest : public ::testing::TestWithParam<NothingCase> {};

TEST_P(NothingAnswerTest, IsNoSignABatchSaveTookEffect) {
  const NothingCase& c = GetParam();
  // before is converted only when present, so an absent one stays nullopt rather than becoming an
  // empty Text.
  const std::optional<Text> before = c.before ? std::optional<Text>(cp(*c.before)) : std::nullopt;
  // The final address is empty and the status is left to its default, so the page and before alone
  // decide.
  EXPECT_EQ(read_answer(c.step, cp(c.page), "", {}, before), c.reading);
}

// For a batch save, a blank answer is yet unknown when it does not match before, and else unknown
// when it matches before once white space is set aside. A log-in page identical to before is also
// else unknown. An answer different from before that shows success is done. A save's empty answer
// asks the main page, with no distinction drawn on before.
INSTANTIATE_TEST_SUITE_P(
    Answers, NothingAnswerTest,
    ::testing::Values(
        NothingCase{"an empty batch save answer", BackendStep::batch_save, "", std::nullopt,
                    AnswerReading::ask_main_page_yet_unknown},
        NothingCase{"an empty batch save answer where the page before the log-in was empty",
                    BackendStep::batch_save, "", "", AnswerReading::ask_main_page_else_unknown},
        NothingCase{"blank lines", BackendStep::batch_save, "\r\n \n", "<p>x</p>",
                    AnswerReading::ask_main_page_yet_unknown},
        NothingCase{"the page before the log-in", BackendStep::batch_save, " <p>请稍候</p>\n",
                    "<p>请稍候</p>", AnswerReading::ask_main_page_else_unknown},
        NothingCase{"another page than before the log-in", BackendStep::batch_save, "<p>对接成功</p>",
                    "<p>请稍候</p>", AnswerReading::done},
        NothingCase{"a log-in page as before the log-in", BackendStep::batch_save,
                    "<form><input type=\"password\"/></form>", "<form><input type=\"password\"/></form>",
                    AnswerReading::ask_main_page_else_unknown},
        NothingCase{"an empty save answer", BackendStep::save, "", "", AnswerReading::ask_main_page}),
    test::NamedAfterNote());

}  // namespace
}  // namespace korvani
