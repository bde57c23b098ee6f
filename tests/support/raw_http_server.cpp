/*
 * A small HTTP server for tests on the loopback interface, which records each request and answers
 * with whatever the given responder returns. The constructor binds a port chosen by the system and
 * starts an accepting thread. Each accepted connection gets its own thread that parses requests
 * one after another, records them under a mutex and sends the reply's bytes. A reply can then add
 * bytes sent slowly one at a time, hold the connection open or close it. A TLS handshake is
 * recorded and the connection is closed. Every wait polls the stop flag every 20 ms, so the
 * destructor can join all the threads.
 */
#include "support/raw_http_server.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>

#include "sockets.h"

namespace korvani::test {

namespace net = demo_shop::net;

namespace {

std::string lower(std::string s) {
  // Used to find the Content-Length header whatever its letter case.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

Reply http_reply(int status, const std::string& body, const std::string& extra_headers) {
  Reply reply;
  // For example http_reply(200, "ok", "") gives "HTTP/1.1 200 X\r\nContent-Length: 2\r\n\r\nok";
  // each extra header must end with its own CRLF.
  reply.bytes = "HTTP/1.1 " + std::to_string(status) +
                " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra_headers + "\r\n" +
                body;
  return reply;
}

RawServer::RawServer(Responder responder) : responder_(std::move(responder)) {
  listener_ = net::tcp_socket();
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port, which getsockname reads back below.
  addr.sin_port = 0;
  if (bind(net::as_socket(listener_), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(net::as_socket(listener_), 64) != 0) {
    ADD_FAILURE() << "cannot listen on 127.0.0.1";
    return;
  }
  socklen_t len = sizeof addr;
  getsockname(net::as_socket(listener_), reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

RawServer::~RawServer() {
  // Set first so every wait loop ends within about 20 ms; the acceptor is joined before
  // connections_ because accept_loop appends to that list without a lock.
  stop_ = true;
  if (acceptor_.joinable()) acceptor_.join();
  for (auto& t : connections_) t.join();
  net::close_socket(listener_);
}

std::string RawServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<RawRequest> RawServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool RawServer::wait_readable(int fd) {
  // A timeout only retries; the wait ends on readiness, on an error or once the server stops.
  while (!stop_) {
    const int r = net::wait_readable(fd, 20);
    if (r > 0) return true;
    if (r < 0) return false;
  }
  return false;
}

bool RawServer::wait_writable(int fd) {
  while (!stop_) {
    if (net::wait_writable(fd, 20)) return true;
  }
  return false;
}

void RawServer::accept_loop() {
  while (wait_readable(listener_)) {
    int fd = net::accept_socket(listener_);
    if (fd < 0) continue;
    ++accepted_;
    net::set_non_blocking(fd);
    connections_.emplace_back([this, fd] { serve(fd); });
  }
}

// The sockets are non-blocking: under Wine a blocking send to a client that
// hung up is not always ended, and the server's end would wait on it.
bool RawServer::send_all(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const long n = net::send_some(fd, bytes.data() + sent, bytes.size() - sent);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n == 0 || !net::would_block() || !wait_writable(fd)) {
      return false;
    }
  }
  return true;
}

// False once the client has gone or the server stops.
bool RawServer::send_trickle(int fd, const Reply& reply) {
  for (char byte : reply.trickle) {
    const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(reply.trickle_ms);
    while (std::chrono::steady_clock::now() < due) {
      if (stop_) return false;
      char probe;
      // While waiting out each byte's delay, a readable socket whose peek gives 0 or less means
      // the client hung up.
      if (net::wait_readable(fd, 10) > 0 && net::recv_some(fd, &probe, 1, MSG_PEEK) <= 0) return false;
    }
    if (!send_all(fd, std::string(1, byte))) return false;
  }
  return true;
}

void RawServer::serve(int fd) {
  std::string buffer;
  char chunk[65536];
  while (true) {
    // One request: the head, then as many body bytes as Content-Length says.
    std::size_t head_end;
    while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
      // A first byte of 0x16 is a TLS handshake record, which never carries the blank line, so
      // waiting for a head stops here.
      if (!buffer.empty() && static_cast<unsigned char>(buffer[0]) == 0x16) break;
      if (!wait_readable(fd)) return (void)net::close_socket(fd);
      const long n = net::recv_some(fd, chunk, sizeof chunk);
      if (n <= 0) return (void)net::close_socket(fd);
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
    RawRequest request;
    if (static_cast<unsigned char>(buffer[0]) == 0x16) {
      request.tls = true;
      request.head = buffer;
      record(request);
      return (void)net::close_socket(fd);
    }
    request.head = buffer.substr(0, head_end + 4);
    buffer.erase(0, head_end + 4);
    std::size_t length = 0;
    auto at = lower(request.head).find("\r\ncontent-length:");
    // 17 is the length of "\r\ncontent-length:"; stoul skips the space after it, so
    // "Content-Length: 12" gives 12.
    if (at != std::string::npos) length = std::stoul(request.head.substr(at + 17));
    while (buffer.size() < length) {
      if (!wait_readable(fd)) return (void)net::close_socket(fd);
      const long n = net::recv_some(fd, chunk, sizeof chunk);
      if (n <= 0) return (void)net::close_socket(fd);
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
    request.body = buffer.substr(0, length);
    // Bytes beyond this body stay in the buffer as the start of the next request on the same
    // connection.
    buffer.erase(0, length);
    int index = record(request);
    Reply reply = responder_(request, index);
    if (!send_all(fd, reply.bytes) || !send_trickle(fd, reply)) return (void)net::close_socket(fd);
    if (reply.stall) {
      // A stalling reply keeps the connection open, reading and discarding, until the client hangs
      // up or the server stops.
      while (!stop_) {
        if (net::wait_readable(fd, 20) > 0 && net::recv_some(fd, chunk, sizeof chunk) <= 0) break;
      }
      return (void)net::close_socket(fd);
    }
    if (reply.close) return (void)net::close_socket(fd);
  }
}

int RawServer::record(const RawRequest& request) {
  std::lock_guard lock(mutex_);
  requests_.push_back(request);
  return static_cast<int>(requests_.size()) - 1;
}

int closed_port() {
  int fd = net::tcp_socket();
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is bound only to learn a number the system gave out, and is freed again before it is
  // returned.
  bind(net::as_socket(fd), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(net::as_socket(fd), reinterpret_cast<sockaddr*>(&addr), &len);
  net::close_socket(fd);
  return ntohs(addr.sin_port);
}

}  // namespace korvani::test
