/*
 * A small HTTP/1.1 server on the loopback address: start binds a listening socket, opens a waker
 * and starts an accept thread, which gives each accepted connection its own thread that reads
 * requests, calls the handler and writes its answer, keeping the connection open between requests
 * when the peer allows. The answer's fields can delay it, drop the connection, stall, truncate or
 * pace the body. The accept and connection threads share connections_ and stopping_ under mutex_.
 * Each connection thread marks itself done and the accept loop joins it. stop sets stopping_,
 * wakes every wait through the waker and the condition variable, and joins all threads.
 */
#include "http_server.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace demo_shop {
namespace {

// Folds only ASCII letters; other bytes, UTF-8 included, must match exactly.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Plain scan of every offset; an empty needle matches any haystack.
bool icontains(std::string_view haystack, std::string_view needle) {
  if (needle.size() > haystack.size()) return false;
  for (std::size_t i = 0; i + needle.size() <= haystack.size(); ++i) {
    if (iequals(haystack.substr(i, needle.size()), needle)) return true;
  }
  return false;
}

// Strips spaces and tabs at both ends and a CR at the end, which a header line may still carry.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Sends everything over a non-blocking socket; each wait for room ends at
// `timeout_ms`, and at once when `wake_fd` turns readable (the server stops).
// A blocking send would not do: under Wine neither the send time-out nor
// shutting the socket down ends a send to a peer that stopped reading, and
// the server's stop waited on such a connection for ever.
bool send_all(int fd, int wake_fd, int timeout_ms, const char* data, std::size_t size) {
  // A partial send advances the data and loops; only a failed wait for room, an error or the
  // waker's signal gives false.
  while (size > 0) {
    const long n = net::send_some(fd, data, size);
    if (n < 0) {
      if (net::interrupted()) continue;
      if (net::would_block() && net::wait_writable(fd, wake_fd, timeout_ms)) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Waits up to timeout_ms for bytes and appends what arrives. 0: the peer
// closed, -1: error or time-out, otherwise the count read.
// The server's waker (`wake_fd`) ends the wait too: a shut-down socket does
// not wake a wait on it everywhere (Winsock under Wine does not).
long read_some(int fd, int wake_fd, std::string& into, int timeout_ms) {
  std::vector<bool> ready;
  // Gives -1 also when only the waker turned readable (ready[0] false), so a stopping server reads
  // nothing more.
  if (net::wait_readable({fd, wake_fd}, timeout_ms, &ready) <= 0 || !ready[0]) return -1;
  char buffer[65536];
  for (;;) {
    // One receive of at most 64 KiB; the loop only retries an interrupted call.
    const long n = net::recv_some(fd, buffer, sizeof buffer);
    if (n < 0 && net::interrupted()) continue;
    if (n > 0) into.append(buffer, static_cast<std::size_t>(n));
    return n;
  }
}

// Content-Length is always written from content_length, so callers' headers must not carry their
// own. Example: 404 with an empty reason starts "HTTP/1.1 404 Not Found\r\n".
std::string head_text(int status, const std::string& reason,
                      const std::vector<std::pair<std::string, std::string>>& headers,
                      std::size_t content_length, bool close) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " +
                     (reason.empty() ? status_reason(status) : reason) + "\r\n";
  for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
  head += "Content-Length: " + std::to_string(content_length) + "\r\n";
  if (close) head += "Connection: close\r\n";
  head += "\r\n";
  return head;
}

// Always closes the connection. Example: 503 gives the body "503 Service Unavailable\r\n".
std::string plain_error(int status) {
  std::string body = std::to_string(status) + " " + status_reason(status) + "\r\n";
  std::string head = head_text(status, "", {{"Content-Type", "text/plain; charset=utf-8"}},
                               body.size(), true);
  return head + body;
}

}  // namespace

// Each wait for room is bounded by read_timeout_ms and ended early by the waker.
bool HttpServer::send_all(int fd, std::string_view bytes) {
  return demo_shop::send_all(fd, waker_.fd(), limits_.read_timeout_ms, bytes.data(), bytes.size());
}

// First match, case-insensitive; an absent header and an empty one both give an empty string.
std::string HttpRequestIn::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (iequals(n, name)) return v;
  }
  return {};
}

// Codes not listed give "Unknown".
std::string status_reason(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 416: return "Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Unknown";
  }
}

HttpServer::~HttpServer() { stop(); }

// Refuses a second start while running; port 0 lets the system choose, and getsockname reads the
// chosen port back into port_.
bool HttpServer::start(int port, Handler handler, HttpLimits limits) {
  if (running_) return false;
  handler_ = std::move(handler);
  limits_ = limits;
  // Reset so that a server stopped and started again serves.
  stopping_ = false;

  int fd = net::tcp_socket();
  if (fd < 0) return false;
#ifndef _WIN32
  // Winsock's SO_REUSEADDR would let another program take the port too.
  net::set_int_option(fd, SOL_SOCKET, SO_REUSEADDR, 1);
#endif
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 128) != 0) {
    net::close_socket(fd);
    return false;
  }
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);

  // The waker is opened after the bind; if it fails the listening socket is closed and nothing
  // runs.
  if (!waker_.open()) {
    net::close_socket(fd);
    return false;
  }
  listen_fd_ = fd;
  running_ = true;
  // Started last, once listen_fd_ and running_ are set, since accept_loop reads them.
  accept_thread_ = std::thread([this] { accept_loop(); });
  return true;
}

void HttpServer::stop() {
  if (!running_) return;
  {
    // Set under mutex_ so a thread in wait_ms or wait_until cannot check the predicate, miss the
    // notify and sleep its full time.
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  stopped_cv_.notify_all();
  // Ends the accept loop's wait and every read or send wait of the connections.
  waker_.wake();
  if (accept_thread_.joinable()) accept_thread_.join();
  net::close_socket(listen_fd_);
  listen_fd_ = -1;

  // Connections are moved out under the lock and joined outside it: each thread's finish takes
  // mutex_, so joining while holding it would block for ever.
  std::list<std::unique_ptr<Connection>> connections;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& c : connections_) {
      // The fd check relies on finish setting -1 under the same mutex, so a closed descriptor is
      // never shut down.
      if (c->fd >= 0) net::shutdown_both(c->fd);
    }
    connections.swap(connections_);
  }
  for (auto& c : connections) {
    if (c->thread.joinable()) c->thread.join();
  }
  // Closed only after every thread is joined, since they all wait on its descriptor.
  waker_.close();
  running_ = false;
}

// A delay beyond max_wait_ms is cut to it; false means the server began stopping during the wait.
bool HttpServer::wait_ms(int ms) {
  ms = std::clamp(ms, 0, limits_.max_wait_ms);
  std::unique_lock<std::mutex> lock(mutex_);
  stopped_cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_.load(); });
  return !stopping_;
}

bool HttpServer::wait_until(std::chrono::steady_clock::time_point when) {
  std::unique_lock<std::mutex> lock(mutex_);
  stopped_cv_.wait_until(lock, when, [this] { return stopping_.load(); });
  return !stopping_;
}

// Pieces of a fiftieth of a second's worth, each sent at the moment a line of
// that rate would have delivered its last byte, so that the peer sees a slow
// line rather than bursts, and the whole body no sooner than size / rate.
bool HttpServer::send_paced(int fd, const std::string& body, int kbps) {
  // Kilobits to bytes: 64 kbps gives 8000 bytes/s and a piece of max(512, 160) = 512 bytes; 8000
  // kbps gives 1,000,000 bytes/s and pieces of 20000.
  const double bytes_per_second = static_cast<double>(kbps) * 1000.0 / 8.0;
  const std::size_t piece = std::max<std::size_t>(512, static_cast<std::size_t>(bytes_per_second / 50));
  const auto start = std::chrono::steady_clock::now();
  std::size_t sent = 0;
  while (sent < body.size()) {
    const std::size_t n = std::min(piece, body.size() - sent);
    // Each piece is due when its last byte would arrive at the rate: at 64 kbps the first 512
    // bytes go out at 64 ms, the next at 128 ms.
    const auto due =
        start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                    std::chrono::duration<double>(static_cast<double>(sent + n) / bytes_per_second));
    if (!wait_until(due)) return false;
    if (!send_all(fd, std::string_view(body).substr(sent, n))) return false;
    sent += n;
  }
  return true;
}

// Done connections are taken out under the lock and joined outside it; done is set just before the
// thread returns, so the join waits only briefly.
void HttpServer::reap_finished() {
  std::list<std::unique_ptr<Connection>> finished;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      if ((*it)->done) {
        finished.push_back(std::move(*it));
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& c : finished) c->thread.join();
}

void HttpServer::accept_loop() {
  const std::vector<int> fds = {listen_fd_, waker_.fd()};
  std::vector<bool> ready;
  while (!stopping_) {
    // The one-second time-out lets finished connections be reaped even when no new ones arrive.
    const int r = net::wait_readable(fds, 1000, &ready);
    reap_finished();
    if (r < 0) break;
    if (stopping_ || ready[1]) break;
    if (r == 0 || !ready[0]) continue;
    int fd = net::accept_socket(listen_fd_);
    if (fd < 0) continue;
    // Without it a small keep-alive answer waits for the peer's delayed ACK.
    net::set_int_option(fd, IPPROTO_TCP, TCP_NODELAY, 1);
    // Non-blocking because send_all and read_some wait through wait_writable and wait_readable and
    // expect would_block.
    net::set_non_blocking(fd);

    std::lock_guard<std::mutex> lock(mutex_);
    // At the connection limit, or once stopping, the peer gets a 503 and a closed socket.
    if (stopping_ || static_cast<int>(connections_.size()) >= limits_.max_connections) {
      send_all(fd, plain_error(503));
      net::close_socket(fd);
      continue;
    }
    auto connection = std::make_unique<Connection>();
    connection->fd = fd;
    Connection* raw = connection.get();
    connections_.push_back(std::move(connection));
    // The thread is assigned while mutex_ is held, so its finish cannot mark it done, and
    // reap_finished cannot join it, before the thread object exists; the list node keeps raw
    // valid.
    raw->thread = std::thread([this, raw] { serve(raw); });
  }
}

void HttpServer::serve(Connection* connection) {
  const int fd = connection->fd;
  // Kept across requests of the connection, so bytes of a pipelined next request are not lost.
  std::string buffer;  // bytes read but not yet used (a pipelined next request)

  // Closing and marking done under mutex_ keeps stop from shutting down a closed or reused
  // descriptor.
  auto finish = [&] {
    std::lock_guard<std::mutex> lock(mutex_);
    net::close_socket(connection->fd);
    connection->fd = -1;
    connection->done = true;
  };

  while (!stopping_) {
    // The head: request line, header lines, an empty line. LF alone is
    // accepted as a line end, as most servers do.
    std::size_t line_start = 0;
    std::size_t request_line_end = std::string::npos;  // index after its LF
    std::size_t header_end = std::string::npos;        // index of the empty line
    std::size_t body_start = 0;
    bool first_wait = true;
    for (;;) {
      std::size_t nl;
      // line_start resumes where the last scan stopped, so bytes already scanned are not searched
      // again after a read.
      while ((nl = buffer.find('\n', line_start)) != std::string::npos) {
        std::string_view line(buffer.data() + line_start, nl - line_start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (request_line_end == std::string::npos) {
          if (line.empty()) {  // stray line ends before a request are skipped
            // Erasing shifts the buffer, hence line_start returns to 0.
            buffer.erase(0, nl + 1);
            line_start = 0;
            continue;
          }
          request_line_end = nl + 1;
        } else if (line.empty()) {
          // Example: "GET / HTTP/1.1\r\nHost: a\r\n\r\n" gives request_line_end 16, header_end 25
          // and body_start 27.
          header_end = line_start;
          body_start = nl + 1;
          break;
        }
        line_start = nl + 1;
      }
      if (header_end != std::string::npos) break;
      // Checked before each read, so a head that never ends cannot grow past max_header_bytes.
      if (buffer.size() > limits_.max_header_bytes) {
        send_all(fd, plain_error(431));
        finish();
        return;
      }
      // Only the first wait of a request with nothing buffered uses idle_timeout_ms, the
      // keep-alive wait between requests; a request partly read uses read_timeout_ms.
      bool idle = first_wait && buffer.empty();
      const long n = read_some(fd, waker_.fd(), buffer, idle ? limits_.idle_timeout_ms : limits_.read_timeout_ms);
      first_wait = false;
      if (n <= 0 || stopping_) {
        finish();
        return;
      }
    }
    // A head that ended within one read can still exceed the limit.
    if (header_end > limits_.max_header_bytes) {
      send_all(fd, plain_error(431));
      finish();
      return;
    }

    HttpRequestIn request;
    request.port = port_;
    {
      // request_line_end - 1 is the LF's index; a CR before it is stripped next.
      std::string_view line(buffer.data(), request_line_end - 1);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      std::size_t sp1 = line.find(' ');
      std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
      // Exactly two spaces are required: "GET /a b HTTP/1.1" gives 400.
      if (sp1 == std::string_view::npos || sp2 == std::string_view::npos ||
          line.find(' ', sp2 + 1) != std::string_view::npos) {
        send_all(fd, plain_error(400));
        finish();
        return;
      }
      request.method = std::string(line.substr(0, sp1));
      request.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
      request.version = std::string(line.substr(sp2 + 1));
      if (request.target.empty() || request.version.rfind("HTTP/1.", 0) != 0) {
        send_all(fd, plain_error(400));
        finish();
        return;
      }
      // No percent-decoding: path is everything before the first '?', query everything after it.
      std::size_t q = request.target.find('?');
      request.path = request.target.substr(0, q);
      if (q != std::string::npos) request.query = request.target.substr(q + 1);
    }
    request.header_text = buffer.substr(request_line_end, header_end - request_line_end);

    bool bad = false;
    long long content_length = 0;
    bool has_length = false;
    std::size_t pos = 0;
    std::string_view headers(request.header_text);
    // header_text ends right after a LF, so each line found here has one.
    while (pos < headers.size()) {
      std::size_t nl = headers.find('\n', pos);
      std::string_view line = headers.substr(pos, nl - pos);
      pos = nl + 1;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      std::size_t colon = line.find(':');
      // An empty name, a missing colon or a folded continuation line (leading space or tab) gives
      // 400.
      if (colon == 0 || colon == std::string_view::npos || line.front() == ' ' || line.front() == '\t') {
        bad = true;
        break;
      }
      std::string name(line.substr(0, colon));
      std::string value(trim(line.substr(colon + 1)));
      if (iequals(name, "Content-Length")) {
        // At most 18 digits keeps stoll from overflowing; a repeated Content-Length must carry the
        // same value.
        if (value.empty() || value.size() > 18 ||
            !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
          bad = true;
          break;
        }
        long long n = std::stoll(value);
        if (has_length && n != content_length) {
          bad = true;
          break;
        }
        content_length = n;
        has_length = true;
      }
      request.headers.emplace_back(std::move(name), std::move(value));
    }
    if (bad) {
      send_all(fd, plain_error(400));
      finish();
      return;
    }
    // Any Transfer-Encoding, chunked included, gives 501, since the body is read by Content-Length
    // alone.
    if (!request.header("Transfer-Encoding").empty()) {
      send_all(fd, plain_error(501));
      finish();
      return;
    }
    if (static_cast<unsigned long long>(content_length) > limits_.max_body_bytes) {
      send_all(fd, plain_error(413));
      finish();
      return;
    }

    buffer.erase(0, body_start);
    const std::size_t wanted = static_cast<std::size_t>(content_length);
    // 100 Continue goes out only when the body is not already buffered.
    if (buffer.size() < wanted && icontains(request.header("Expect"), "100-continue")) {
      send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n");
    }
    // Bytes beyond the body stay in buffer for the next request.
    while (buffer.size() < wanted) {
      const long n = read_some(fd, waker_.fd(), buffer, limits_.read_timeout_ms);
      if (n <= 0 || stopping_) {
        finish();
        return;
      }
    }
    request.body = buffer.substr(0, wanted);
    buffer.erase(0, wanted);

    // HTTP/1.1 stays open unless Connection names close; HTTP/1.0 only when it names keep-alive.
    bool keep_alive = request.version == "HTTP/1.1"
                          ? !icontains(request.header("Connection"), "close")
                          : icontains(request.header("Connection"), "keep-alive");

    HttpAnswer answer;
    // A handler that throws gives a plain 500, and the connection goes on.
    try {
      answer = handler_(request);
    } catch (...) {
      answer = HttpAnswer{};
      answer.status = 500;
      answer.body = "500 Internal Server Error\r\n";
      answer.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
    }
    // The delay comes before anything is sent; a stop during it closes the connection unanswered.
    if (answer.delay_ms > 0 && !wait_ms(answer.delay_ms)) break;
    if (answer.mode == HttpAnswer::Mode::drop) break;
    if (answer.close) keep_alive = false;

    const bool head_only = request.method == "HEAD";
    // Content-Length is taken from the halved body, so the page arrives cut but well framed: 1001
    // bytes become 500.
    if (answer.mode == HttpAnswer::Mode::truncate) answer.body.resize(answer.body.size() / 2);
    // The head announces the whole body, half is sent, then nothing until stall_ms (max_wait_ms
    // when 0) or a stop, and the connection closes.
    if (answer.mode == HttpAnswer::Mode::stall) {
      std::string head = head_text(answer.status, answer.reason, answer.headers, answer.body.size(), true);
      if (send_all(fd, head) && !head_only) {
        send_all(fd, std::string_view(answer.body).substr(0, answer.body.size() / 2));
      }
      wait_ms(answer.stall_ms > 0 ? answer.stall_ms : limits_.max_wait_ms);
      break;
    }
    std::string head = head_text(answer.status, answer.reason, answer.headers, answer.body.size(), !keep_alive);
    bool sent;
    // HEAD gets the head with the body's length and no body.
    if (head_only) {
      sent = send_all(fd, head);
    } else if (answer.kbps > 0) {
      sent = send_all(fd, head) && send_paced(fd, answer.body, answer.kbps);
    } else if (answer.body.size() <= 64 * 1024) {
      // Head and body joined into one send: at 64 KiB a copy costs less than a second segment.
      sent = send_all(fd, head + answer.body);  // one segment for a small answer
    } else {
      sent = send_all(fd, head) && send_all(fd, answer.body);
    }
    // A failed send or a closing answer ends the loop; finish then closes the socket.
    if (!sent || !keep_alive) break;
  }
  finish();
}

}  // namespace demo_shop
