#pragma once
// HTTP on libcurl. Easy handles kept between requests, one share handle for
// the whole process (cookies, DNS, TLS sessions), so a cookie set by any
// answer goes with every later matching request from any thread.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace korvani::platform {

struct HttpRequest {
  std::string method;  // "GET" or "POST"
  std::string url;     // scheme://host:port/path, as the caller built it
  // Complete header lines, in order, without line ends. Besides these only
  // Host, User-Agent (when set), Content-Length (POST) and the jar's Cookie
  // line go out: libcurl adds no Accept, Content-Type or Expect of its own.
  // A line holding CR or LF is refused and nothing is sent.
  std::vector<std::string> headers;
  std::string user_agent;
  std::string body;              // sent as is for POST (may be empty)
  bool follow_redirects = true;  // up to 20; POST becomes GET after 301/302/303
  // Called with each piece of the body as it arrives; when set, the body is
  // not gathered in the response. Answer false to cancel the transfer.
  std::function<bool(const char* data, std::size_t size)> on_data;
  // Called once the head has been read (status and Content-Length, -1 if none).
  std::function<void(long status, std::int64_t content_length)> on_head;
  bool decode_content = false;  // let libcurl undo gzip/deflate
  // Asked while the transfer runs, also while no byte arrives (about ten
  // times a second); answering true cancels it, so a user who quits does not
  // wait for a silent server's stall time-out.
  std::function<bool()> should_stop;
  // The whole request, connection and redirects included, ends by then
  // however slowly bytes keep coming; 0: no deadline.
  long deadline_ms = 0;
  // A body beyond this many bytes ends the transfer, not complete; 0: no cap.
  std::int64_t max_body = 0;
  // The request must reach the server at most once per call (a save). It
  // never goes out on a kept-alive connection: should such a connection
  // turn out dead, libcurl would silently send the request again.
  bool at_most_once = false;
};

struct HttpResponse {
  bool connected = false;  // false: no connection could be made
  bool complete = false;   // the transfer ended without error (whole body)
  bool cancelled = false;
  bool no_handle = false;      // the HTTP client itself could not be set up
  bool too_large = false;      // ended at max_body
  bool past_deadline = false;  // ended at deadline_ms
  long status = 0;
  std::int64_t content_length = -1;
  std::string final_url;  // where the answer came from, after redirects
  // Where the first answer sent the request on, when it was a redirect that
  // was followed by hand (a request sent at most once); empty otherwise.
  std::string redirected_to;
  std::string body;
  std::string error;  // libcurl's words, for logs
};

HttpResponse http_perform(const HttpRequest& request);

// Process-wide time-outs; tests shorten them. The connect and stall time-outs
// hold for every request. The deadlines are web_request's, one for each kind
// of request (RequestKind in web/web_request.h), and bound a server that
// trickles bytes slowly enough never to stall.
struct HttpTimeouts {
  long connect_ms = 15000;  // to set up a connection
  long stall_ms = 60000;    // with no byte arriving (counted in whole seconds)
  long page_deadline_ms = 120000;
  long catalog_deadline_ms = 900000;
  long write_deadline_ms = 120000;
};
void http_set_timeouts(const HttpTimeouts& timeouts);
HttpTimeouts http_timeouts();

struct Cookie {
  std::string name;
  std::string value;
  std::string domain;  // host, or ".host" for a domain cookie
  std::string path = "/";
  bool secure = false;
  bool http_only = false;
  bool host_only = true;
  std::int64_t expires = 0;  // seconds since the epoch; 0 for a session cookie
};

// The process-wide cookie jar. A cookie whose fields hold a tab or a line
// break, or without name or domain, is refused (false).
bool cookie_jar_put(const Cookie& cookie);
void cookie_jar_remove(const std::string& domain, const std::string& path, const std::string& name);
// The same, only while the cookie still holds `value`: a removal reported for
// a value the jar has replaced since must not take the newer one.
void cookie_jar_remove(const std::string& domain, const std::string& path, const std::string& name,
                       const std::string& value);
std::vector<Cookie> cookie_jar_all();
void cookie_jar_clear();
// Told of every cookie an answer sets or changes (on the thread that made the
// request, after the transfer); a cookie an answer deletes is told with
// expires 1. Returns a handle for removal.
int cookie_jar_watch(std::function<void(const Cookie&)> observer);
void cookie_jar_unwatch(int handle);

// Asked with the address before each request goes out, on the thread that
// makes it, to bring cookies that live elsewhere into the jar: a browser that
// keeps its cookies to itself and tells nobody of a change (WebView2). It
// must return within a bound of its own. An empty function removes it.
void cookie_jar_set_source(std::function<void(const std::string& url)> source);

}  // namespace korvani::platform
