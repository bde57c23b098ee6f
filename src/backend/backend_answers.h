#pragma once
// How a docking run tells a back end's answer that went well from one that
// failed, and a failure from a lost session. One rule for every request:
//
//   1. An answer that carries its step's own sign of success went well, and
//      is never a log-out, however it is dressed (a whole page, a script box
//      that moves on, JSON).
//   2. An answer without its sign is settled by the back end's main page,
//      the page the log-in poll asks, judged by the log-in poll's rule: only
//      a main page that reads as logged out makes the answer a lost session.
//      Anything else is the step's ordinary failure.
//   3. A batch save's answer has no sign of its own: the main page is asked
//      only when the answer looks like a log-in page.
//
// Guessing a log-out from the answer alone took a short "添加成功" box that
// moves on by script for an expired session, and the same save was sent
// again and again.
#include <optional>
#include <string_view>

#include "text/text.h"

namespace korvani {

enum class BackendStep {
  save,            // directory/saveDirectory.html
  directory_page,  // directory/initadd.html
  goods_page,      // platform/platFormDirGoodsDataQuery.html
  batch_add_page,  // platform/batchAddGoods.html
  batch_save,      // platform/batchSaveGoodAndDirectory.html
};

// The page of each step, under the back end's base (ending in "/").
constexpr std::string_view backend_page_path(BackendStep step) {
  switch (step) {
    case BackendStep::save:
      return "directory/saveDirectory.html";
    case BackendStep::directory_page:
      return "directory/initadd.html";
    case BackendStep::goods_page:
      return "platform/platFormDirGoodsDataQuery.html";
    case BackendStep::batch_add_page:
      return "platform/batchAddGoods.html";
    case BackendStep::batch_save:
      return "platform/batchSaveGoodAndDirectory.html";
  }
  return {};
}

// Whether the decoded answer carries the step's own sign of success: "添加成功"
// for a save; option entries for the directory page; goods or the batch key
// for the goods page; the input of directory `name` for the batch-adding page
// (of any directory when `name` is empty). A batch save has none. An answer
// that looks like a log-in page (`final_url` as for looks_like_login_page)
// carries no sign, whatever it holds; a JSON answer is read with its string
// escapes decoded.
bool carries_success_sign(BackendStep step, std::string_view page, std::string_view name = {},
                          std::string_view final_url = {});

// `page` with the string escapes of JSON decoded ("\u6dfb" to its character
// in the code page, "\/" to "/"); an escape that names no character stays as
// it is.
Text json_unescaped(std::string_view page);

// Whether an answer looks like the back end's log-in page: it holds a
// password field, or it was redirected to the log-in page (`final_url`, the
// address it came from after redirects), or it sends the browser there by
// script or refresh, or it is JSON that speaks of the log-in (a back end that
// answers with JSON has no page to send). The log-in page is the entry page
// the user typed ("index.html") or one whose name says log-in.
bool looks_like_login_page(std::string_view page, std::string_view final_url);

// Whether a batch save's whole answer (not a log-in page) says the back end
// turned it away: JSON with an error code, or a page that speaks of an error
// or a failure and of no success. Anything else took effect.
bool batch_save_refused(std::string_view page);

// What the main page says of the session.
enum class SessionState { logged_in, logged_out, unknown };

// The main page as fetched: `reached` false when no whole answer came (the
// server could not be reached, the answer was cut off) or it was a server
// error; such a page says nothing of the session. `before_login`: the main
// page as the log-in poll read it before the log-in, when it did; a whole
// answer that reads the same is logged out, even an empty one.
SessionState judge_main_page(std::string_view page, bool reached,
                             const std::optional<Text>& before_login = {});

// The address of the main page under the back end's base (ending in "/").
Text main_page_url(std::string_view backend_root);
// The address of the entry page, where the user logs in.
Text entry_page_url(std::string_view backend_root);

// What an answer says by itself, by the first and the third point of the
// rule: it went well, it failed, or only the main page can tell a failure
// from a lost session.
enum class AnswerReading { done, failed, ask_main_page };
AnswerReading read_answer(BackendStep step, std::string_view page, std::string_view final_url,
                          std::string_view name = {});

// The main page as a request brought it: `complete` and `status` as the
// request ended. Judged as judge_main_page does, reached when the answer
// came whole and was no server error.
SessionState judge_main_answer(std::string_view page, bool complete, long status,
                               const std::optional<Text>& before_login = {});

// Whether a write was answered by a redirect (`redirected_to`, where its own
// answer sent it on; empty when nowhere) to an ordinary page: the back end
// took it, whatever the page it leads to says, since that page may turn the
// request away for a session lost meanwhile.
bool write_redirected_to_ordinary_page(std::string_view redirected_to);

}  // namespace korvani
