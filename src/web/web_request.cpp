/*
 * Builds one blocking HTTP call from an address and hands it to the platform's client. The scheme,
 * host, port and path are taken apart, checked and put back together. The request then gets fixed
 * headers and the deadline and body cap that request_limits gives its kind. The platform's
 * response is copied field by field into a WebAnswer. Only writes are marked at-most-once, and
 * only writes are reported to a test hook when one is set. web_request keeps just the body of that
 * answer.
 */
#include "web/web_request.h"

#include <atomic>

#include "platform/http.h"
#include "web/url.h"

namespace korvani {

namespace {

// Atomic so that set_write_test_hook may store a hook while another thread's write loads it.
std::atomic<WriteTestHook> write_test_hook{nullptr};

bool secure_scheme(std::string_view url) {
  if (url.size() < 5) return false;
  static constexpr std::string_view https = "https";
  for (std::size_t i = 0; i < 5; ++i) {
    char c = url[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != https[i]) return false;
  }
  return true;
}

// The host goes into the address libcurl parses again; anything beyond a
// plain name or number could make it read a different host, port or path.
bool plain_host(std::string_view host) {
  if (host.empty()) return false;
  for (char c : host) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// libcurl refuses an address with a blank in it, where a browser sends %20
// (a typed address may well end in a blank).
std::string blanks_coded(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    if (c == ' ') {
      out += "%20";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string web_request_header_text(std::string_view url) {
  std::string text = "Referer: ";
  text += url;
  // The same four header lines the request itself sends, joined by CRLF.
  text += "\r\nAccept: */*\r\nAccept-Language: zh-cn\r\nContent-Type: application/x-www-form-urlencoded";
  return text;
}

RequestLimits request_limits(RequestKind kind) {
  constexpr std::int64_t mb = 1024 * 1024;
  const platform::HttpTimeouts timeouts = platform::http_timeouts();
  switch (kind) {
    case RequestKind::catalog:
      return {timeouts.catalog_deadline_ms, 512 * mb};
    case RequestKind::write:
      return {timeouts.write_deadline_ms, 16 * mb};
    case RequestKind::page:
      // Falls out to the page limits below, as does any kind value the switch does not name.
      break;
  }
  return {timeouts.page_deadline_ms, 64 * mb};
}

WebAnswer web_request_answer(std::string_view url, int method, std::optional<std::string_view> body) {
  return web_request_answer(url, method, body, RequestOptions{});
}

WebAnswer web_request_answer(std::string_view url, int method, std::optional<std::string_view> body,
                             const RequestOptions& options) {
  WebAnswer answer;
  const bool secure = secure_scheme(url);
  const Text host = url_host(url);
  int port = url_port(url);
  // A colon without digits names no port: the scheme's own, as the
  // platform's client takes a port of 0.
  if (port == 0) port = secure ? 443 : 80;
  if (!plain_host(host)) {
    answer.error = "the address names no usable host";
    return answer;
  }
  if (port > 65535) {
    answer.error = "the address names no usable port";
    return answer;
  }

  platform::HttpRequest request;
  request.method = method == 1 ? "POST" : "GET";
  // The rebuilt address always carries an explicit port, even when the typed one had none,
  // followed by the path with blanks coded as %20.
  request.url =
      (secure ? "https://" : "http://") + host + ":" + std::to_string(port) + blanks_coded(url_path(url));
  request.user_agent = std::string(default_user_agent);
  request.headers = {"Referer: " + std::string(url), "Accept: */*", "Accept-Language: zh-cn",
                     "Content-Type: application/x-www-form-urlencoded"};
  // A GET sends no body even when one is given; a POST with nullopt keeps the request's default
  // body.
  if (method == 1 && body) request.body = std::string(*body);
  const RequestLimits limits = request_limits(options.kind);
  request.deadline_ms = limits.deadline_ms;
  request.max_body = limits.max_body;
  request.at_most_once = options.kind == RequestKind::write;
  request.should_stop = options.should_stop;
  if (options.on_head) {
    // The status argument is dropped: on_head is told only the announced length.
    request.on_head = [&options](long, std::int64_t content_length) { options.on_head(content_length); };
  }
  if (options.on_body) {
    request.on_data = [&options](const char* data, std::size_t size) {
      return options.on_body(std::string_view(data, size));
    };
  }

  // Pages and catalogs never load the hook, so a set hook sees only writes.
  const WriteTestHook hook = request.at_most_once ? write_test_hook.load() : nullptr;
  if (hook) hook(WriteMoment::before_sending, url);
  platform::HttpResponse response = platform::http_perform(request);
  if (hook) hook(WriteMoment::answered, url);
  answer.body = std::move(response.body);
  answer.connected = response.connected;
  answer.complete = response.complete;
  answer.cancelled = response.cancelled;
  answer.status = response.status;
  answer.final_url = std::move(response.final_url);
  answer.redirected_to = std::move(response.redirected_to);
  answer.error = std::move(response.error);
  return answer;
}

void set_write_test_hook(WriteTestHook hook) { write_test_hook = hook; }

Bytes web_request(std::string_view url, int method, std::optional<std::string_view> body) {
  // Keeps only the body: any status, error or cut-off state is lost here.
  return web_request_answer(url, method, body).body;
}

}  // namespace korvani
