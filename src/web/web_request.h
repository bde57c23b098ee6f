#pragma once
// The one blocking HTTP routine. Every page the tool reads and every form it
// posts goes through here (the update download aside). Cookies are left to
// the process-wide jar, which the embedded browser shares.
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "text/text.h"

namespace korvani {

inline constexpr std::string_view default_user_agent =
    "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1; 125LA; .NET CLR 2.0.50727; "
    ".NET CLR 3.0.04506.648; .NET CLR 3.5.21022)";

// method: 0 GET, 1 POST. A POST without body sends an empty body.
// Answers the body as received whatever the status, or empty bytes when no
// connection could be made.
Bytes web_request(std::string_view url, int method = 0, std::optional<std::string_view> body = std::nullopt);

// What became of one request, for callers that log or must tell a cut-off
// page from a whole one. `body` is what web_request answers.
struct WebAnswer {
  Bytes body;
  bool connected = false;  // a server was reached
  bool complete = false;   // the whole answer arrived
  bool cancelled = false;  // ended because should_stop said so
  long status = 0;         // of the last answer, after redirects; 0 if none
  std::string final_url;   // where that answer came from
  // Where the first answer of a write sent it on by a redirect; empty when
  // it did not (or the request was no write).
  std::string redirected_to;
  std::string error;  // why not, in libcurl's words or ours; empty when complete
};
WebAnswer web_request_answer(std::string_view url, int method = 0,
                             std::optional<std::string_view> body = std::nullopt);

// What a request is, for its deadline and the most body it takes (the table
// in docs/reliability.md). A write goes out at most once per call: never on
// a kept-alive connection, which could make libcurl send it a second time.
enum class RequestKind {
  page,     // any page read: main page, platform list, directory and goods pages, log-ins
  catalog,  // the supplier's catalog page, which may be hundreds of MB
  write,    // a save: directory save, batch save
};

struct RequestLimits {
  long deadline_ms = 0;       // the whole request, redirects included
  std::int64_t max_body = 0;  // bytes; a longer answer ends the request, not complete
};
// The deadlines come from platform::http_timeouts(), which tests shorten.
RequestLimits request_limits(RequestKind kind);

struct RequestOptions {
  RequestKind kind = RequestKind::page;
  // Asked while the request runs, also while nothing arrives (about ten
  // times a second); true ends it, not complete, with `cancelled` set.
  std::function<bool()> should_stop = {};
  // Told the length the answer announces (-1 if none) before its first piece.
  std::function<void(std::int64_t content_length)> on_head = {};
  // Takes the body piece by piece instead of WebAnswer::body, so that a huge
  // page need not be held once as received and once more as the caller's
  // text. Answering false ends the request, with `cancelled` set.
  std::function<bool(std::string_view piece)> on_body = {};
};
WebAnswer web_request_answer(std::string_view url, int method, std::optional<std::string_view> body,
                             const RequestOptions& options);

// A test hook, for test programs that end their own process at a write's
// edges: called just before a write (RequestKind::write) goes out, and once
// its answer is in, before the caller sees it. Unset in the program, where it
// costs one load per write.
enum class WriteMoment { before_sending, answered };
using WriteTestHook = void (*)(WriteMoment moment, std::string_view url);
void set_write_test_hook(WriteTestHook hook);

// The header text every request carries, in this order, without a final line end.
std::string web_request_header_text(std::string_view url);

}  // namespace korvani
