#pragma once
// A bare socket server on 127.0.0.1 that records every request byte for byte
// and answers with exactly the bytes a test gives, for the tests that must
// see what went out on the wire or need an answer no real server would give
// (a connection closed after the request, a body trickled a byte at a time).
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace korvani::test {

struct RawRequest {
  std::string head;  // request line and header lines, through the blank line
  std::string body;
  bool tls = false;  // the client opened with a TLS handshake instead
};

struct Reply {
  Reply(std::string bytes = {}, bool stall = false, bool close = false)
      : bytes(std::move(bytes)), stall(stall), close(close) {}
  std::string bytes;    // written as they are
  bool stall = false;   // then send nothing more and keep the connection open
  bool close = false;   // then close the connection
  std::string trickle;  // after `bytes`, sent one byte every trickle_ms
  int trickle_ms = 0;
};

// A whole answer with its Content-Length.
Reply http_reply(int status, const std::string& body, const std::string& extra_headers = "");

class RawServer {
 public:
  // Called for each request, with its number from 0 in the order received.
  using Responder = std::function<Reply(const RawRequest&, int index)>;

  explicit RawServer(Responder responder);
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path = "/") const;
  std::vector<RawRequest> requests() const;
  int connections() const { return accepted_.load(); }

 private:
  bool wait_readable(int fd);
  bool wait_writable(int fd);  // false once the server stops
  void accept_loop();
  bool send_all(int fd, const std::string& bytes);
  bool send_trickle(int fd, const Reply& reply);
  void serve(int fd);
  int record(const RawRequest& request);

  Responder responder_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::thread acceptor_;
  std::vector<std::thread> connections_;  // touched by the acceptor thread only, until the join
  mutable std::mutex mutex_;
  std::vector<RawRequest> requests_;
};

// A port nothing listens on: bound, then closed again.
int closed_port();

}  // namespace korvani::test
