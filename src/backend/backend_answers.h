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
//      only when the answer looks like a log-in page, or says nothing at all
//      (empty, or the page the back end showed before the log-in). Such an
//      answer is no sign the write took effect: unless the main page says
//      logged out, its fate is unknown.
//   4. A write answered by a redirect is judged by the page at the end of
//      the chain, like any answer of its step. A chain that ends at the
//      log-in page ends where the session is gone: the write is judged as
//      one answered with the log-in page itself, never as taken. Only a
//      write that was first sent on to an ordinary page of the back end
//      (as a back end moves on after it acted) may have been taken.
//   5. An answer whose status refuses the request (4xx: a firewall, a rate
//      limiter, a page not found, or a back end's way of saying logged out)
//      carries no sign, whatever its page holds: the main page tells a lost
//      session, and else the step failed.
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
// or a failure and of no success, the names of the directories it lists
// aside (the page a redirect led to may list them in options, beside boxes
// to tick, in a JSON list: a name is no answer). Anything else took effect.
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

// Whether an answer's status refuses the request (4xx): the request was
// turned away, by the back end or by what stands in front of it.
constexpr bool status_refuses(long status) { return status >= 400 && status < 500; }

// What an answer says by itself, by the first, third and fifth point of the
// rule: it went well, it failed, or only the main page can tell a failure
// from a lost session; or, for a write that was answered with nothing,
// only the main page can tell a lost session, and else its fate is unknown.
// `status` is the answer's, after redirects.
enum class AnswerReading { done, failed, ask_main_page, ask_main_page_else_unknown };
AnswerReading read_answer(BackendStep step, std::string_view page, std::string_view final_url,
                          std::string_view name = {}, const std::optional<Text>& before_login = {},
                          long status = 200);

// Whether a whole answer says nothing at all: blank, or the main page as the
// log-in poll read it before the log-in (`before_login`), which is how the
// back end answers without a session.
bool answer_says_nothing(std::string_view page, const std::optional<Text>& before_login);

// The main page as a request brought it: `complete` and `status` as the
// request ended. Judged as judge_main_page does, reached when the answer
// came whole and was no server error nor a rate limiter's (429).
SessionState judge_main_answer(std::string_view page, bool complete, long status,
                               const std::optional<Text>& before_login = {});

// Whether a write's own answer sent it on (`redirected_to`; empty when it
// did not) to an ordinary page of the back end: neither the log-in page nor
// the back end's root (`backend_root`) or the site's, where back ends send
// a request without a session. A back end that acted on the write moves on
// so; when the chain then ends at the log-in page, the write may have been
// taken before the session went.
bool write_moved_on(std::string_view redirected_to, std::string_view backend_root);

}  // namespace korvani
