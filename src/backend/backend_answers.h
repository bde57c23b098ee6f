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
//   3. A batch save's sign is a message of success, or a count of goods
//      docked, beside no refusal. A whole answer with neither that sign nor
//      a refusal (empty, the page the back end showed before the log-in, a
//      firewall's or a rate limiter's page served as an ordinary one, a
//      page without a message) is no sign the write took effect: its fate
//      is unknown, unless it reads as the page the back end showed before
//      the log-in and the main page says logged out.
//   4. A write whose own answer sent it on to an ordinary page of the back
//      end (as a back end moves on after it acted) is judged by the page it
//      moved on to only when the chain ended there and that page shows
//      itself (the batch-adding page with its directories, the directory
//      page with its whole list): the write's message is on it, outside
//      the names it lists. Any other end of the chain (an error tip, a
//      status, the log-in form) says nothing of the write: unless the main
//      page says logged out, its fate is unknown. A write first sent on to
//      the log-in page or the root is judged by the page at the end, as one
//      answered with the log-in page itself, never as taken.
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
// (of any directory when `name` is empty); batch_save_succeeded for a batch
// save. An answer that looks like a log-in page (`final_url` as for
// looks_like_login_page) carries no sign, whatever it holds; a JSON answer
// is read with its string escapes decoded.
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

// Whether a batch save's whole answer says it worked: no refusal, and a
// message of success ("成功"), a JSON code of success (0 or 200), or a count
// of goods docked ("已对接商品 2 个", "已对接2个商品"), the names of the
// directories it lists aside.
bool batch_save_succeeded(std::string_view page);

// Whether `page`, the end of a write's redirects, is the page the write's
// own answer moved on to (`moved_on_to`; `final_url` the same address: that
// page answered itself) and shows itself as a page a back end moves on to
// after a write, there to show the write's message: the batch-adding page
// with its directories, or the directory page with its whole list.
bool shows_write_message(std::string_view page, std::string_view final_url, std::string_view moved_on_to);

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

// What an answer says by itself, by the rule above: it went well, it
// failed, or only the main page can tell a failure from a lost session; or,
// for a write whose answer says nothing of it, only the main page can tell
// a lost session, and else its fate is unknown. `status` is the answer's,
// after redirects; `moved_on_to` where a write's own answer sent it on, when
// that was an ordinary page of the back end (write_moved_on), else empty.
// ask_main_page_yet_unknown: a batch save's answer that says nothing of it
// and is not how the back end answers without a session (the page the log-in
// poll saw before the log-in, a log-in page): the main page is asked, and a
// lost session pauses the run, yet the write's fate is unknown either way,
// since the session may have gone after the back end acted.
enum class AnswerReading {
  done,
  failed,
  ask_main_page,
  ask_main_page_else_unknown,
  ask_main_page_yet_unknown
};
AnswerReading read_answer(BackendStep step, std::string_view page, std::string_view final_url,
                          std::string_view name = {}, const std::optional<Text>& before_login = {},
                          long status = 200, std::string_view moved_on_to = {});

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
