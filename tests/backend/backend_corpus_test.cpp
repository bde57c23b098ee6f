// Every judgment the tool makes about a back end's page, over the answers of
// many back ends kept as files in tests/data/backend/ (cases.tsv says what
// each one means; its README the format).
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "backend/backend_answers.h"
#include "backend/backend_pages.h"
#include "backend/login_rule.h"
#include "support/test_support.h"

namespace korvani {
namespace {

struct Case {
  std::string file, page, expected, extra, note;
};

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  std::stringstream in(s);
  for (std::string part; std::getline(in, part, sep);) parts.push_back(part);
  if (!s.empty() && s.back() == sep) parts.emplace_back();
  return parts;
}

std::vector<Case> load_cases() {
  std::vector<Case> cases;
  std::stringstream lines(test::read_file(test::backend_answers_dir() / "cases.tsv"));
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    const auto f = split(line, '\t');
    if (f.size() != 5) {
      ADD_FAILURE() << "malformed line: " << line;
      continue;
    }
    cases.push_back({f[0], f[1], f[2], f[3], f[4]});
  }
  return cases;
}

// As a run reads every answer: percent-decoded into the code page.
Text decoded(const Case& c) { return percent_decode(test::read_file(test::backend_answers_dir() / c.file)); }

// The `extra` of a write's answer: "redirected" when the page is the one
// the write's own answer moved it on to, "status=N" for its status (200
// when none is given).
bool redirected(const Case& c) { return c.extra.starts_with("redirected"); }
long status_of(const Case& c) {
  const std::size_t at = c.extra.find("status=");
  return at == std::string::npos ? 200 : std::stol(c.extra.substr(at + 7));
}
// Where the write moved on to, and where the page came from: the same
// address, as when that page answered itself.
constexpr const char* kMovedOnTo = "http://shop.example/admin/platform/batchAddGoods.html";

BackendStep step_of(const std::string& page) {
  if (page == "save") return BackendStep::save;
  if (page == "directory") return BackendStep::directory_page;
  if (page == "goods") return BackendStep::goods_page;
  if (page == "batch_add") return BackendStep::batch_add_page;
  return BackendStep::batch_save;
}

TEST(BackendCorpus, EveryPageIsJudgedAsItsBackEndMeantIt) {
  const std::vector<Case> cases = load_cases();
  ASSERT_FALSE(cases.empty());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + ": " + c.note);
    ASSERT_TRUE(std::filesystem::exists(test::backend_answers_dir() / c.file));
    const Text page = decoded(c);
    if (redirected(c)) {
      // The page a write moved on to shows the write's message only when it
      // shows itself: the batch-adding page, the directory page. Whether it
      // shows one, read outside the names it lists, is the next test's.
      if (c.expected == "unknown") continue;
      EXPECT_TRUE(shows_write_message(page, kMovedOnTo, kMovedOnTo));
      if (c.page == "save") continue;
    }
    if (c.expected == "refused") {
      // Its status says it, not its page, and the page is no log-in page.
      EXPECT_FALSE(looks_like_login_page(page, ""));
      EXPECT_EQ(c.extra.rfind("status=", 0), 0u) << c.extra;
    } else if (c.page == "main") {
      EXPECT_EQ(backend_logged_in(page), c.expected == "logged_in");
    } else if (c.page == "batch_save") {
      // The answer has no sign of its own; only a log-in page or an answer
      // with nothing in it is a reason to ask the main page, and only a
      // refusal keeps the goods from counting as docked.
      EXPECT_EQ(looks_like_login_page(page, ""), c.expected == "login_page");
      EXPECT_EQ(answer_says_nothing(page, std::nullopt), c.expected == "nothing");
      if (c.expected != "login_page") {
        EXPECT_EQ(batch_save_refused(page), c.expected == "failure");
        EXPECT_EQ(batch_save_succeeded(page), c.expected == "success");
      }
    } else {
      // The step's sign: a lost session and a failure both lack it, and the
      // main page tells them apart.
      EXPECT_EQ(carries_success_sign(step_of(c.page), page), c.expected == "success");
      // Every answer of a lost session reads as a log-in page, which no
      // step's sign can outweigh.
      if (c.expected == "logged_out") {
        EXPECT_TRUE(looks_like_login_page(page, ""));
      }
    }
  }
}

// What a run makes of each answer before it asks anything more: an answer
// without its step's sign, a lost session's included, is told apart only by
// the main page; a batch save's answer settles itself unless it is a log-in
// page or says nothing, and one that says nothing is of unknown fate unless
// the main page says logged out.
TEST(BackendCorpus, EachAnswerReadsAsTheRunActsOnIt) {
  for (const Case& c : load_cases()) {
    SCOPED_TRACE(c.file + ": " + c.note);
    const Text page = decoded(c);
    if (c.page == "main") {
      // An empty main page is a server that misbehaves, unless the log-in
      // poll saw the same before the log-in.
      const bool blank = page.find_first_not_of(" \t\r\n\f\v") == Text::npos;
      EXPECT_EQ(judge_main_answer(page, true, 200), c.expected == "logged_in" ? SessionState::logged_in
                                                    : blank                   ? SessionState::unknown
                                                                              : SessionState::logged_out);
      if (blank) {
        EXPECT_EQ(judge_main_answer(page, true, 200, page), SessionState::logged_out);
      }
      // Cut off or a server error: the same page says nothing of the session.
      EXPECT_EQ(judge_main_answer(page, false, 200), SessionState::unknown);
      EXPECT_EQ(judge_main_answer(page, true, 500), SessionState::unknown);
      continue;
    }
    AnswerReading expected = AnswerReading::ask_main_page;
    if (c.expected == "success") expected = AnswerReading::done;
    if (c.page == "batch_save" && c.expected == "failure") expected = AnswerReading::failed;
    // A batch save's own answer that says nothing of it is of unknown fate,
    // whatever the main page says (no page before the log-in is given
    // here); the page a write moved on to leaves a lost session to the main
    // page, and the run then holds the write all the same.
    if (c.expected == "nothing" || c.expected == "unknown")
      expected = c.page == "batch_save" && !redirected(c) ? AnswerReading::ask_main_page_yet_unknown
                                                          : AnswerReading::ask_main_page_else_unknown;
    // A refusing status is never taken for the write's success, whatever
    // its page holds: only the main page can tell a lost session.
    const long status = status_of(c);
    if (redirected(c)) {
      EXPECT_EQ(read_answer(step_of(c.page), page, kMovedOnTo, {}, std::nullopt, status, kMovedOnTo),
                expected);
    } else {
      EXPECT_EQ(read_answer(step_of(c.page), page, "", {}, std::nullopt, status), expected);
    }
  }
}

TEST(BackendCorpus, TheIdsAndGoodsOfEachPageAreFound) {
  for (const Case& c : load_cases()) {
    if (c.extra.empty()) continue;
    SCOPED_TRACE(c.file + ": " + c.note);
    const Text page = decoded(c);
    if (c.page == "directory" || c.page == "batch_add") {
      for (const std::string& pair : split(c.extra, ';')) {
        const std::size_t eq = pair.rfind('=');
        ASSERT_NE(eq, std::string::npos) << pair;
        const Text name = utf8_to_ansi(pair.substr(0, eq));
        const Text id = pair.substr(eq + 1);
        const Text found = c.page == "directory" ? find_directory_option_id(page, name)
                                                 : find_batch_directory_id(page, name);
        EXPECT_EQ(found, id) << pair;
        // The page names the directory with this id: a run that knows the id
        // finds it again by it.
        if (c.page == "directory") {
          EXPECT_TRUE(directory_option_listed(page, id, name)) << pair;
        } else {
          EXPECT_TRUE(batch_directory_listed(page, id, name)) << pair;
          EXPECT_TRUE(carries_success_sign(BackendStep::batch_add_page, page, name)) << pair;
        }
      }
    } else if (c.page == "goods") {
      const std::size_t bar = c.extra.find("|key=");
      ASSERT_NE(bar, std::string::npos);
      const std::string ids = c.extra.substr(0, bar);
      const GoodsPage goods = read_goods_page(page);
      EXPECT_EQ(goods.good_ids, ids.empty() ? std::vector<Text>{} : split(ids, ','));
      EXPECT_TRUE(goods.has_key);
      EXPECT_EQ(goods.key, c.extra.substr(bar + 5));
      EXPECT_FALSE(goods.cut_short);
    }
  }
}

// A name that stands more than once is no identity: only the count says so.
TEST(BackendCorpus, ANameThatStandsTwiceIsCountedTwice) {
  for (const Case& c : load_cases()) {
    if (c.extra.find("Twin=") == std::string::npos) continue;
    SCOPED_TRACE(c.file);
    const Text page = decoded(c);
    if (c.page == "directory") {
      EXPECT_EQ(directory_options_named(page, "Twin"), 2);
    } else if (c.page == "batch_add") {
      EXPECT_EQ(batch_directories_named(page, "Twin"), 2);
    }
  }
}

}  // namespace
}  // namespace korvani
