// The run's requests and what their answers came to; a lost session pauses
// the run until the user has logged in again.
#include "docking/docking.h"
#include "docking/run_steps.h"
#include "docking/run_words.h"
#include "web/web_request.h"

namespace korvani::docking_detail {

// One request, unless the window went or the user stopped before it. A
// closing window ends the request in flight; the stop button ends a page
// read in flight, but lets a write finish, since a save cut off leaves the
// back end's state unknown.
std::optional<Reply> RunSteps::send(std::string_view path, const std::optional<std::string>& body,
                                    const Where& where, bool stoppable, RequestKind kind) {
  if (report_.closed()) return std::nullopt;
  if (stoppable && report_.stop_requested()) {
    end_at(where);
    return std::nullopt;
  }
  if (!quiet_after_batch()) return std::nullopt;
  RequestOptions options;
  options.kind = kind;
  const bool cancel_on_stop = stoppable && kind != RequestKind::write;
  options.should_stop = [this, cancel_on_stop] {
    return report_.closed() || (cancel_on_stop && report_.stop_requested());
  };
  Reply reply = post(root_ + Text(path), body, options);
  if (reply.cancelled && !report_.closed()) end_at(where);
  return reply;
}

// The one rule: an answer with its step's sign went well; one without it
// is a lost session only when the back end's main page says so.
RunSteps::Outcome RunSteps::judge(BackendStep step, const Reply& reply, std::string_view name) {
  // A chain of redirects that ends at the log-in page is judged as that
  // page: where it ends, the session is gone, and nothing says the write
  // was taken. A write that moved on to a page of the back end's is judged
  // by that page only when it shows the write's message.
  const std::string_view moved_on_to =
      write_moved_on(reply.redirected_to, root_) ? std::string_view(reply.redirected_to) : std::string_view();
  const AnswerReading reading = read_answer(step, reply.page, reply.final_url, name,
                                            state_.backend_page_before_login, reply.status, moved_on_to);
  if (reading == AnswerReading::done) return Outcome::done;
  if (reading == AnswerReading::failed) return Outcome::failed;
  const Outcome otherwise = reading == AnswerReading::ask_main_page ? Outcome::failed : Outcome::unknown;
  // The session may have gone after the back end acted on such an answer:
  // the next request meets the lost session, and the write is not sent again.
  const bool lost_says_not_taken = reading != AnswerReading::ask_main_page_yet_unknown;
  // Nobody answered: no page to ask either.
  if (!reply.connected || report_.closed()) return otherwise;
  if (!quiet_after_batch()) return otherwise;
  RequestOptions options;
  options.should_stop = [this] { return report_.closed(); };
  const WebAnswer main = web_request_answer(main_page_url(root_), 0, {}, options);
  const SessionState session = judge_main_answer(percent_decode(main.body), main.complete, main.status,
                                                 state_.backend_page_before_login);
  return session == SessionState::logged_out && lost_says_not_taken ? Outcome::logged_out : otherwise;
}

// The line of a write turned away by its status. A status at the end of a
// chain the write moved on along is the later page's, and says nothing of
// the write.
void RunSteps::log_refused_status(const Text& what, const Reply& reply, Outcome outcome) {
  if (outcome != Outcome::logged_out && status_refuses(reply.status) &&
      !write_moved_on(reply.redirected_to, root_))
    log(refused_status_line(what, reply.status));
}

// The quiet second a batch save is owed before the back end hears from the
// run again, whatever its answer was and whatever request comes next (the
// main page that settles its answer too). False when the window went.
bool RunSteps::quiet_after_batch() {
  if (!batch_quiet_due_) return true;
  batch_quiet_due_ = false;
  return report_.wait_ms(kDockedDirectoryPauseMs);
}

// Pauses the run until the user has logged in again; false when the run
// has to end instead.
bool RunSteps::log_in_again(const Where& where) {
  if (!log(words().session_expired)) return false;
  // A window that went takes the run with it without a line.
  if (!report_.wait_for_backend_login()) return report_.closed() ? false : end_at(where);
  ++session_;
  return true;
}

// A page the run reads (the directory page, a goods page, the batch-adding
// page): asked again once after a new log-in. False when the run has to
// end.
bool RunSteps::read(BackendStep step, std::string_view path, const std::optional<std::string>& body,
                    Text& page, const Where& where, bool stoppable, Read& result, std::string_view name) {
  for (int attempt = 0;; ++attempt) {
    std::optional<Reply> reply = send(path, body, where, stoppable);
    if (!reply || reply->cancelled) return false;
    const Outcome outcome = judge(step, *reply, name);
    page = std::move(reply->page);
    if (outcome != Outcome::logged_out) {
      result = {outcome == Outcome::done, reply->whole};
      return true;
    }
    // Logged in again, and the back end still answers as logged out: a
    // third try would only repeat that.
    if (attempt > 0) return end_at(where, words().still_logged_out);
    if (!log_in_again(where)) return false;
  }
}

// The directory page, which also serves as the newest picture of what the
// back end holds: when it lists directories at all. A failed request or an
// error page says nothing of what the back end holds.
bool RunSteps::read_directory_page(const Where& where, bool stoppable, bool* listed) {
  Read result;
  if (!read(BackendStep::directory_page, kDirectoryPage, std::nullopt, page_, where, stoppable, result))
    return false;
  if (listed) *listed = result.ok;
  if (result.ok) decisions_->set_holdings(page_);
  return true;
}

}  // namespace korvani::docking_detail
