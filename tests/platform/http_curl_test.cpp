// http_perform and the cookie jar against a bare socket server on
// 127.0.0.1 that records every request byte for byte, so the tests see
// exactly what went out on the wire.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/http.h"
#include "support/raw_http_server.h"
#include "support/silent_port.h"

namespace korvani::platform {
namespace {

using test::closed_port;
using test::http_reply;
using test::RawRequest;
using test::RawServer;
using test::Reply;
using ::testing::HasSubstr;
using ::testing::Not;

// The caller's header lines that every request built by request_to carries. The wire test expects
// them in exactly this order, right after Host and User-Agent, and the redirect test expects the
// Referer line on the second hop as well.
const std::vector<std::string> kFormHeaders = {"Referer: http://x/", "Accept: */*", "Accept-Language: zh-cn",
                                               "Content-Type: application/x-www-form-urlencoded"};

// Timeouts and the cookie jar are shared by every request in the process. SetUp saves the timeouts
// and empties the jar. TearDown restores the timeouts, drops any cookie source and empties the jar
// again, so a test that changes them leaves nothing behind for the next one.
class HttpCurlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = http_timeouts();
    cookie_jar_clear();
  }
  void TearDown() override {
    http_set_timeouts(saved_);
    cookie_jar_set_source({});
    cookie_jar_clear();
  }
  HttpTimeouts saved_;
};

// Builds a request with the four form header lines and user agent "UA/1". The body parameter is
// taken by value and moved into the request.
HttpRequest request_to(const std::string& url, const std::string& method = "GET", std::string body = {}) {
  HttpRequest r;
  r.method = method;
  r.url = url;
  r.headers = kFormHeaders;
  r.user_agent = "UA/1";
  r.body = std::move(body);
  return r;
}

// ---- what goes out ----------------------------------------------------------

struct WireCase {
  const char* name;
  std::string method;
  std::string body;
  // For GET this is only the blank line that ends the head. For POST it is Content-Length followed
  // by the blank line.
  std::string expected_tail;  // what follows the caller's header lines
};

TEST_F(HttpCurlTest, SendsExactlyTheGivenLinesBesidesHostAgentAndLength) {
  // 2 * 1024 * 1024 = 2097152, the Content-Length the fourth row expects. That row's head must
  // also carry no Expect line.
  const std::string big(2 * 1024 * 1024, 'b');  // past the size at which libcurl would ask to continue
  const std::vector<WireCase> cases = {
      {"get carries no length", "GET", "", "\r\n"},
      {"post with a body", "POST", "a=1&b=%D6%D0+\xD6\xD0", "Content-Length: 15\r\n\r\n"},
      {"post without a body", "POST", "", "Content-Length: 0\r\n\r\n"},
      {"big post, no Expect", "POST", big, "Content-Length: 2097152\r\n\r\n"},
  };
  RawServer server([](const RawRequest&, int) { return http_reply(200, "ok"); });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto response = http_perform(request_to(server.url("/p/q.html?x=1"), c.method, c.body));
    EXPECT_TRUE(response.complete) << response.error;
    EXPECT_EQ(response.body, "ok");
  }
  auto requests = server.requests();
  // Exactly one recorded request per case, so no request was sent twice or dropped.
  ASSERT_EQ(requests.size(), cases.size());
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n";
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    // Request line, Host with the server's port, User-Agent, then the caller's lines in their
    // given order, then the tail. Any header added without being asked for, such as Accept or
    // Expect, would break this equality.
    std::string expected = cases[i].method + " /p/q.html?x=1 HTTP/1.1\r\n" + host +
                           "User-Agent: UA/1\r\n"
                           "Referer: http://x/\r\n"
                           "Accept: */*\r\n"
                           "Accept-Language: zh-cn\r\n"
                           "Content-Type: application/x-www-form-urlencoded\r\n" +
                           cases[i].expected_tail;
    EXPECT_EQ(requests[i].head, expected);
    EXPECT_EQ(requests[i].body, cases[i].body);
  }
}

// The request sets no headers and no user agent. The expected head shows only Host and
// Content-Length: 1 for the one-byte body, with no User-Agent line.
TEST_F(HttpCurlTest, AddsNoAcceptOrContentTypeOfItsOwn) {
  RawServer server([](const RawRequest&, int) { return http_reply(200, ""); });
  HttpRequest r;
  r.method = "POST";
  r.url = server.url();
  r.body = "x";
  http_perform(r);
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].head, "POST / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                                  "\r\nContent-Length: 1\r\n\r\n");
}

// Each request carries a CR LF or a zero byte. Each must be turned down before any connection is
// made: not connected, no body, an error text, and nothing recorded by the server.
TEST_F(HttpCurlTest, RefusesLineBreaksAndZeroBytesAndSendsNothing) {
  RawServer server([](const RawRequest&, int) { return http_reply(200, "ok"); });
  auto header_break = request_to(server.url());
  // Sent as is, the CR LF would add a second header line, X-Injected, to the head.
  header_break.headers[0] = "Referer: http://x/\r\nX-Injected: 1";
  auto url_break = request_to(server.url("/a\r\nX-Injected: 1"));
  // Cut at the zero byte, the address would name a different page.
  auto url_zero = request_to(server.url() + std::string("a\0b", 3));
  for (const auto& r : {header_break, url_break, url_zero}) {
    auto response = http_perform(r);
    EXPECT_FALSE(response.connected);
    EXPECT_TRUE(response.body.empty());
    EXPECT_FALSE(response.error.empty());
  }
  EXPECT_TRUE(server.requests().empty());
}

// Requests one after another go over one kept connection, whichever thread
// makes them, also once the thread that opened it has ended; a request made
// from a callback of another, while that one is under way, takes handles and
// a connection of its own.
TEST_F(HttpCurlTest, KeepsConnectionsAcrossRequestsAndThreads) {
  RawServer server([](const RawRequest& r, int) {
    // The /outer answer is 300000 bytes long, so on_data is still being called while that transfer
    // is under way.
    if (r.head.find(" /outer ") != std::string::npos) return http_reply(200, std::string(300000, 'o'));
    return http_reply(200, "ok");
  });
  for (int i = 0; i < 3; ++i) EXPECT_EQ(http_perform(request_to(server.url())).body, "ok");
  // Three requests in sequence from this thread share one connection.
  EXPECT_EQ(server.connections(), 1);
  std::thread([&] {
    for (int i = 0; i < 2; ++i) EXPECT_EQ(http_perform(request_to(server.url())).body, "ok");
  }).join();
  EXPECT_EQ(http_perform(request_to(server.url())).body, "ok");
  EXPECT_EQ(server.connections(), 1);

  auto outer = request_to(server.url("/outer"));
  std::string inner;
  // The inner request runs only on the first call of on_data. After that, inner already holds
  // "ok".
  outer.on_data = [&](const char*, std::size_t) {
    if (inner.empty()) inner = http_perform(request_to(server.url("/inner"))).body;
    return true;
  };
  auto response = http_perform(outer);
  EXPECT_TRUE(response.complete) << response.error;
  EXPECT_EQ(inner, "ok");
  // 3 + 2 + 1 requests before, then outer and inner: 8 in all. The second connection belongs to
  // inner, because the first is busy carrying outer.
  EXPECT_EQ(server.requests().size(), 8u);
  EXPECT_EQ(server.connections(), 2);
}

// A burst of requests at once takes a set of handles each; afterwards only a
// few sets stay, with their connections, for the requests to come.
TEST_F(HttpCurlTest, KeepsOnlyAFewHandlesAfterABurstOfThreads) {
  constexpr int kBurst = 12;
  std::mutex mutex;
  std::condition_variable all_in;
  int arrived = 0;
  // Each request is held until the count of arrivals reaches a multiple of 12. This forces all
  // twelve requests of a burst to be in flight together, each on its own connection. wait_for caps
  // the wait at 30 s.
  RawServer server([&](const RawRequest&, int) {
    std::unique_lock lock(mutex);
    ++arrived;
    all_in.notify_all();
    // No answer before every request of the burst is under way.
    all_in.wait_for(lock, std::chrono::seconds(30), [&] { return arrived % kBurst == 0; });
    return http_reply(200, "ok");
  });
  auto burst = [&] {
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kBurst; ++t) {
      threads.emplace_back([&] {
        if (http_perform(request_to(server.url())).body == "ok") ++good;
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(good.load(), kBurst);
  };
  burst();
  // The first burst opens one connection per request.
  EXPECT_EQ(server.connections(), kBurst);
  burst();
  // Some sets were let go with their connections, the kept ones reused theirs.
  EXPECT_GT(server.connections(), kBurst);
  EXPECT_LT(server.connections(), 2 * kBurst);
}

// ---- what comes back --------------------------------------------------------

TEST_F(HttpCurlTest, AnswersTheBodyWhateverTheStatus) {
  // A 500 status still yields a connected, complete response that carries the page's body.
  RawServer server([](const RawRequest&, int) { return http_reply(500, "<h1>broken</h1>"); });
  auto response = http_perform(request_to(server.url()));
  EXPECT_TRUE(response.connected);
  EXPECT_TRUE(response.complete);
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(response.body, "<h1>broken</h1>");
}

TEST_F(HttpCurlTest, UnreachablePortGivesNothingAndSaysSo) {
  auto response = http_perform(request_to("http://127.0.0.1:" + std::to_string(closed_port()) + "/"));
  EXPECT_FALSE(response.connected);
  EXPECT_FALSE(response.complete);
  EXPECT_TRUE(response.body.empty());
  EXPECT_FALSE(response.error.empty());
}

TEST_F(HttpCurlTest, ACutOffAnswerKeepsItsBytesAndIsNotComplete) {
  RawServer server([](const RawRequest&, int) {
    // The head promises 100 bytes, but only the 11 bytes of "half a page" follow before the answer
    // ends.
    return Reply{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nhalf a page", false, true};
  });
  auto response = http_perform(request_to(server.url()));
  EXPECT_TRUE(response.connected);
  EXPECT_FALSE(response.complete);
  EXPECT_EQ(response.body, "half a page");
}

TEST_F(HttpCurlTest, AStalledServerEndsWithinTheStallTimeOut) {
  // Connect timeout 2000 ms, stall timeout 1000 ms, in the field order shown by the designated
  // initializer in the trickle test.
  http_set_timeouts({2000, 1000});
  struct StallCase {
    const char* name;
    std::string sent;
    std::string body;
    // The port takes no connection (as behind a firewall that drops
    // packets): the request never goes out, and only the connect time-out,
    // longer here than the stall time-out, may end it.
    bool never_accepted = false;
  };
  const std::vector<StallCase> cases = {
      {"nothing after the request", "", ""},
      {"head and part of the body", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nfirst", "first"},
      {"no connection yet is no stall", "", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer server([&](const RawRequest&, int) { return Reply{c.sent, true, false}; });
    // A port that never accepts a connection. Only the never_accepted row sends to it.
    test::SilentPort silent;
    ASSERT_NE(silent.port(), 0);
    const std::string url =
        c.never_accepted ? "http://127.0.0.1:" + std::to_string(silent.port()) + "/" : server.url();
    auto response = http_perform(request_to(url));
    EXPECT_FALSE(response.complete);
    // connected is true exactly in the rows where the server took the connection.
    EXPECT_EQ(response.connected, !c.never_accepted);
    EXPECT_EQ(response.body, c.body);
    EXPECT_FALSE(response.error.empty());
    if (c.never_accepted) {
      // The error must not be the stall message, which shows that the connect timeout, not the
      // stall timeout, ended this request.
      EXPECT_THAT(response.error, Not(HasSubstr("no byte arrived")));
    }
  }
}

TEST_F(HttpCurlTest, AStopAskedForEndsATransferThatReceivesNothing) {
  // A long stall time-out: only the stop can end this transfer soon.
  http_set_timeouts({2000, 60000});
  RawServer server([&](const RawRequest&, int) {
    return Reply{"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nfirst", true, false};
  });
  std::atomic<bool> stop{false};
  auto request = request_to(server.url());
  request.should_stop = [&] { return stop.load(); };
  std::thread stopper([&] {
    // The stop flag is raised after 300 ms, far sooner than the 60 s stall timeout could end the
    // transfer.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop = true;
  });
  auto response = http_perform(request);
  stopper.join();
  EXPECT_TRUE(response.cancelled);
  EXPECT_FALSE(response.complete);
  // The bytes received before the stop are kept in the response body.
  EXPECT_EQ(response.body, "first");
}

TEST_F(HttpCurlTest, ReadsAHundredMegabyteAnswerWhole) {
  // Pieces that differ, so that a lost or repeated piece shows.
  std::string page;
  page.reserve(100 * 1024 * 1024 + 64);
  // Lines "0\n", "1\n", "2\n" and so on, until the page reaches at least 100 MiB. The extra 64
  // bytes reserved cover the last line's overshoot.
  for (int i = 0; page.size() < 100u * 1024 * 1024; ++i) page += std::to_string(i) + "\n";
  const std::string reply = http_reply(200, page).bytes;
  RawServer server([&](const RawRequest&, int) { return Reply{reply, false, false}; });
  auto response = http_perform(request_to(server.url()));
  EXPECT_TRUE(response.complete) << response.error;
  EXPECT_EQ(response.body.size(), page.size());
  // The comparison uses == inside EXPECT_TRUE, so a failure does not print two 100 MB strings.
  EXPECT_TRUE(response.body == page);
}

TEST_F(HttpCurlTest, StreamsToOnDataAndTellsTheHeadFirst) {
  static const char gzip_bytes[] =
      "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\x4b\xaf\xca\x2c\x50\x48\xca\x4f\xa9\xd4\x51"
      "\x48\xc7\xc2\x04\x00\x77\x6c\x4f\x78\x1f\x00\x00\x00";
  // Subtracting one from sizeof drops the literal's terminating zero. The explicit length keeps
  // the zero bytes inside the gzip data.
  const std::string gzipped(gzip_bytes, sizeof gzip_bytes - 1);
  RawServer server([&](const RawRequest& r, int) {
    if (r.head.find("GET /gz") == 0) return http_reply(200, gzipped, "Content-Encoding: gzip\r\n");
    return http_reply(200, std::string(300000, 'z'));
  });

  std::vector<std::string> events;
  std::size_t received = 0;
  auto r = request_to(server.url("/big"));
  // on_head gets the status and the announced length, and must be called before the first call of
  // on_data.
  r.on_head = [&](long status, std::int64_t length) {
    events.push_back("head " + std::to_string(status) + " " + std::to_string(length));
  };
  r.on_data = [&](const char*, std::size_t size) {
    if (received == 0) events.push_back("data");
    received += size;
    return true;
  };
  auto response = http_perform(r);
  EXPECT_TRUE(response.complete);
  // When on_data takes the data, none of it is collected into the response body.
  EXPECT_TRUE(response.body.empty());
  EXPECT_EQ(received, 300000u);
  EXPECT_THAT(events, ::testing::ElementsAre("head 200 300000", "data"));

  // Cancelled from on_data: the transfer ends at once and says so.
  auto cancel = request_to(server.url("/big"));
  // Returning false from on_data cancels the transfer.
  cancel.on_data = [](const char*, std::size_t) { return false; };
  auto cancelled = http_perform(cancel);
  EXPECT_TRUE(cancelled.cancelled);
  EXPECT_FALSE(cancelled.complete);

  auto gz = request_to(server.url("/gz"));
  gz.decode_content = true;
  EXPECT_EQ(http_perform(gz).body, "gzip body, gzip body, gzip body");
  auto raw = request_to(server.url("/gz"));
  EXPECT_EQ(http_perform(raw).body, gzipped);
  auto requests = server.requests();
  // The last request is the raw one. Without decode_content it carries no Accept-Encoding line,
  // and its body comes back undecoded.
  EXPECT_THAT(requests.back().head, Not(HasSubstr("Accept-Encoding")));
}

// ---- redirects --------------------------------------------------------------

struct RedirectCase {
  int status;
  std::string then_method;
  bool keeps_body;
};

// A request that must go out at most once follows its redirects itself;
// what goes out is the same either way.
TEST_F(HttpCurlTest, FollowsRedirectsAsABrowserDoes) {
  // 301, 302 and 303 turn the POST into a GET without a body. 307 and 308 repeat the POST with its
  // body.
  const std::vector<RedirectCase> cases = {{301, "GET", false},
                                           {302, "GET", false},
                                           {303, "GET", false},
                                           {307, "POST", true},
                                           {308, "POST", true}};
  for (const bool at_most_once : {false, true})
    for (const auto& c : cases) {
      SCOPED_TRACE(std::to_string(c.status) + (at_most_once ? ", at most once" : ""));
      RawServer server([&](const RawRequest& r, int) {
        // The spaces around /start match the path within the request line only.
        if (r.head.find(" /start ") != std::string::npos)
          return http_reply(c.status, "moved", "Location: /end?x=1\r\n");
        return http_reply(200, "arrived");
      });
      auto request = request_to(server.url("/start"), "POST", "a=1");
      request.at_most_once = at_most_once;
      auto response = http_perform(request);
      EXPECT_EQ(response.body, "arrived");
      EXPECT_EQ(response.status, 200);
      auto requests = server.requests();
      ASSERT_EQ(requests.size(), 2u);
      // The method is the text before the first space of the second request's head.
      EXPECT_EQ(requests[1].head.substr(0, requests[1].head.find(' ')), c.then_method);
      EXPECT_EQ(requests[1].body, c.keeps_body ? "a=1" : "");
      EXPECT_THAT(requests[1].head, HasSubstr("\r\nReferer: http://x/\r\n"));
    }
}

TEST_F(HttpCurlTest, FollowsARedirectFromHttpToHttps) {
  // This server answers nothing. The test checks only that the redirect reached it and began with
  // a TLS handshake. Since no handshake can finish, the response is not complete.
  RawServer tls_side([](const RawRequest&, int) { return Reply{}; });
  RawServer server([&](const RawRequest&, int) {
    return http_reply(302, "",
                      "Location: https://127.0.0.1:" + std::to_string(tls_side.port()) + "/secure\r\n");
  });
  auto response = http_perform(request_to(server.url("/plain")));
  EXPECT_FALSE(response.complete);
  auto handshakes = tls_side.requests();
  ASSERT_EQ(handshakes.size(), 1u);
  EXPECT_TRUE(handshakes[0].tls);
}

TEST_F(HttpCurlTest, EndsARedirectLoop) {
  for (const bool at_most_once : {false, true}) {
    SCOPED_TRACE(at_most_once ? "at most once" : "any request");
    // Every answer sends the client back to /loop.
    RawServer server([](const RawRequest&, int) { return http_reply(307, "again", "Location: /loop\r\n"); });
    auto request = request_to(server.url("/loop"), "POST", "a=1");
    request.at_most_once = at_most_once;
    auto response = http_perform(request);
    EXPECT_FALSE(response.complete);
    EXPECT_FALSE(response.error.empty());
    // The first request plus 20 followed redirects, then the request ends with an error, whether
    // or not it is at_most_once.
    EXPECT_EQ(server.requests().size(), 21u);
  }
}

TEST_F(HttpCurlTest, LeavesARedirectAloneWhenAskedTo) {
  RawServer server(
      [](const RawRequest&, int) { return http_reply(302, "moved", "Location: /elsewhere\r\n"); });
  auto r = request_to(server.url("/here"));
  // With following turned off, the 302 and its own body come back after a single request.
  r.follow_redirects = false;
  auto response = http_perform(r);
  EXPECT_EQ(response.status, 302);
  EXPECT_EQ(response.body, "moved");
  EXPECT_EQ(server.requests().size(), 1u);
}

// ---- at most once -----------------------------------------------------------

// A kept-alive connection the server closes once it has the request (a save
// recorded, then the worker died): libcurl takes the connection for one that
// went stale while idle and sends the request again on a new one. A request
// that must go out at most once never rides a kept-alive connection, on any
// hop that repeats it.
struct OnceCase {
  const char* note;
  bool at_most_once;
  // Compared with the start of the request line, the text up to and including the space after the
  // path.
  const char* dying;  // the request line the server closes on, the first time
  int arrivals;       // of that request
};

TEST_F(HttpCurlTest, ARequestThatMustGoOutOnceNeverRidesAKeptAliveConnection) {
  const std::vector<OnceCase> cases = {
      {"a save on a reused connection is sent again", false, "POST /save ", 2},
      {"a save that must go out once is not", true, "POST /save ", 1},
      {"a save redirected with 307 is sent again on its second hop", false, "POST /saved ", 2},
      {"a save that must go out once is not, on its second hop either", true, "POST /saved ", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    std::atomic<int> arrivals{0};
    RawServer server([&](const RawRequest& r, int) {
      // When the dying request is /saved, /save is answered with a 307, so the connection drops on
      // the second hop instead of the first.
      if (r.head.find(" /save ") != std::string::npos && std::string(c.dying) != "POST /save ")
        return http_reply(307, "", "Location: /saved\r\n");
      // rfind with position 0 is a starts-with test. Only the first arrival of the dying request
      // gets the closing reply; a later arrival gets 200.
      if (r.head.rfind(c.dying, 0) == 0 && arrivals++ == 0) return Reply{"", false, true};
      return http_reply(200, "ok");
    });
    // A page read first leaves a kept-alive connection in the pool.
    ASSERT_TRUE(http_perform(request_to(server.url("/page"))).complete);
    auto save = request_to(server.url("/save"), "POST", "title=A1");
    save.at_most_once = c.at_most_once;
    auto response = http_perform(save);
    // Two arrivals mean the request was sent again on a new connection; one means it went out only
    // once.
    EXPECT_EQ(arrivals.load(), c.arrivals);
    if (c.at_most_once) {
      // What the server did with it is unknown: not complete, never "failed".
      EXPECT_TRUE(response.connected);
      EXPECT_FALSE(response.complete);
      EXPECT_FALSE(response.error.empty());
    }
  }
}

TEST_F(HttpCurlTest, ReadsAfterARequestThatWentOutOnceReuseItsConnection) {
  RawServer server([](const RawRequest&, int) { return http_reply(200, "ok"); });
  auto save = request_to(server.url("/save"), "POST", "title=A1");
  save.at_most_once = true;
  EXPECT_TRUE(http_perform(request_to(server.url("/page"))).complete);
  EXPECT_TRUE(http_perform(save).complete);
  EXPECT_TRUE(http_perform(request_to(server.url("/page"))).complete);
  EXPECT_TRUE(http_perform(request_to(server.url("/page"))).complete);
  EXPECT_EQ(server.requests().size(), 4u);
  // The save opened a connection of its own. The reads after it did not open a third.
  EXPECT_EQ(server.connections(), 2);
}

// ---- bounds -----------------------------------------------------------------

TEST_F(HttpCurlTest, ADeadlineEndsAnAnswerThatTricklesBytes) {
  // A byte every 0.9 s never lets the stall time-out run out (libcurl's own
  // low-speed check, in whole seconds, would fire on a stall time-out of
  // 2 s, so it is longer here).
  http_set_timeouts({.connect_ms = 2000, .stall_ms = 5000});
  RawServer server([](const RawRequest&, int) {
    Reply reply;
    reply.bytes = "HTTP/1.1 200 OK\r\nContent-Length: 60\r\n\r\n";
    // One byte every 900 ms means that, with a 3000 ms deadline, only about three of the 60 bytes
    // arrive before the request is ended.
    reply.trickle = std::string(60, 'x');
    reply.trickle_ms = 900;
    return reply;
  });
  auto request = request_to(server.url());
  request.deadline_ms = 3000;
  auto response = http_perform(request);
  EXPECT_TRUE(response.connected);
  EXPECT_FALSE(response.complete);
  EXPECT_TRUE(response.past_deadline);
  EXPECT_FALSE(response.cancelled);
  EXPECT_EQ(response.error, "no whole answer within 3000 ms");
  EXPECT_FALSE(response.body.empty());
  EXPECT_LT(response.body.size(), 60u);
}

struct CapCase {
  const char* note;
  Reply reply;
  bool complete;
  std::size_t body_at_most;
};

TEST_F(HttpCurlTest, ABodyPastItsCapEndsTheRequest) {
  // 1024 * 1024 = 1048576 bytes. whole has exactly that many bytes and over has one byte more.
  constexpr std::int64_t cap = 1024 * 1024;
  const std::string whole(cap, 'w');
  const std::string over(cap + 1, 'o');
  // With no Content-Length, only the closed connection marks the end, so the cap has to catch the
  // body as it arrives.
  Reply unmeasured{"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + over, false, true};
  // Announced as 10 GB, then silent: the head alone says it is too much.
  Reply announced{"HTTP/1.1 200 OK\r\nContent-Length: 10737418240\r\n\r\nfirst bytes", true, false};
  const std::vector<CapCase> cases = {
      {"a body of exactly the cap is whole", http_reply(200, whole), true, whole.size()},
      {"one byte more ends it", http_reply(200, over), false, whole.size()},
      {"without Content-Length too", unmeasured, false, whole.size()},
      {"a Content-Length past the cap ends it at once", announced, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    RawServer server([&](const RawRequest&, int) { return c.reply; });
    auto request = request_to(server.url());
    request.max_body = cap;
    auto response = http_perform(request);
    EXPECT_EQ(response.complete, c.complete) << response.error;
    EXPECT_EQ(response.too_large, !c.complete);
    EXPECT_LE(response.body.size(), c.body_at_most);
    if (c.complete) {
      EXPECT_EQ(response.body, whole);
    } else {
      // The error text names the 1048576-byte cap as "1 MB".
      EXPECT_EQ(response.error, "the answer is larger than 1 MB");
    }
  }
}

TEST_F(HttpCurlTest, AStopAskedBeforehandSendsNothing) {
  RawServer server([](const RawRequest&, int) { return http_reply(200, "ok"); });
  auto request = request_to(server.url(), "POST", "title=A1");
  // The stop is already asked for before the request starts, so no connection is made and the
  // server records nothing.
  request.should_stop = [] { return true; };
  auto response = http_perform(request);
  EXPECT_TRUE(response.cancelled);
  EXPECT_FALSE(response.connected);
  EXPECT_FALSE(response.complete);
  EXPECT_TRUE(server.requests().empty());
}

// ---- the cookie jar ---------------------------------------------------------

std::string cookie_line(const RawRequest& r) {
  // Returns the Cookie header line without its CR LF, or an empty string when there is none.
  // Searching for the line break first skips the request line. Example: "...\r\nCookie:
  // a=1\r\n\r\n" gives "Cookie: a=1".
  auto at = r.head.find("\r\nCookie: ");
  if (at == std::string::npos) return {};
  auto end = r.head.find("\r\n", at + 2);
  return r.head.substr(at + 2, end - at - 2);
}

TEST_F(HttpCurlTest, ACookieSetByOneAnswerGoesWithTheNextRequestFromAnotherThread) {
  RawServer server([](const RawRequest& r, int) {
    if (r.head.find(" /login ") != std::string::npos)
      return http_reply(200, "in", "Set-Cookie: SESSION=abc123; Path=/; HttpOnly\r\n");
    return http_reply(200, "page");
  });
  EXPECT_EQ(http_perform(request_to(server.url("/login"))).body, "in");
  // The cookie is set by an answer on this thread and sent by a request from another thread,
  // because the jar is shared.
  std::thread([&] { http_perform(request_to(server.url("/page"))); }).join();
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(cookie_line(requests[0]), "");
  EXPECT_EQ(cookie_line(requests[1]), "Cookie: SESSION=abc123");

  auto all = cookie_jar_all();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].name, "SESSION");
  EXPECT_EQ(all[0].value, "abc123");
  EXPECT_EQ(all[0].domain, "127.0.0.1");
  EXPECT_TRUE(all[0].http_only);
  EXPECT_TRUE(all[0].host_only);
}

TEST_F(HttpCurlTest, JarPutRemoveAndClear) {
  RawServer server([](const RawRequest&, int) { return http_reply(200, ""); });
  Cookie put;
  put.name = "JSESSIONID";
  put.value = "from-browser";
  put.domain = "127.0.0.1";
  put.http_only = true;
  EXPECT_TRUE(cookie_jar_put(put));
  Cookie other = put;
  other.name = "lang";
  other.value = "zh";
  other.http_only = false;
  EXPECT_TRUE(cookie_jar_put(other));
  Cookie elsewhere = put;
  elsewhere.domain = "example.invalid";
  // A third cookie for another domain is counted in the jar but never sent to 127.0.0.1.
  EXPECT_TRUE(cookie_jar_put(elsewhere));

  Cookie bad = put;
  bad.value = "a\tb";
  // Values holding a tab or a CR LF are refused and left out of the jar.
  EXPECT_FALSE(cookie_jar_put(bad));
  bad.value = "a\r\nSet-Cookie: x=y";
  EXPECT_FALSE(cookie_jar_put(bad));
  EXPECT_EQ(cookie_jar_all().size(), 3u);

  http_perform(request_to(server.url()));
  // A removal for a value the jar no longer holds leaves the cookie.
  cookie_jar_remove("127.0.0.1", "/", "JSESSIONID", "replaced-since");
  // A removal that gives no value takes out the lang cookie.
  cookie_jar_remove("127.0.0.1", "/", "lang");
  http_perform(request_to(server.url()));
  cookie_jar_clear();
  http_perform(request_to(server.url()));

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_THAT(cookie_line(requests[0]), HasSubstr("JSESSIONID=from-browser"));
  EXPECT_THAT(cookie_line(requests[0]), HasSubstr("lang=zh"));
  EXPECT_EQ(cookie_line(requests[1]), "Cookie: JSESSIONID=from-browser");
  EXPECT_EQ(cookie_line(requests[2]), "");
  EXPECT_TRUE(cookie_jar_all().empty());
}

TEST_F(HttpCurlTest, WatchersHearOfCookiesAnswersSetAndDelete) {
  RawServer server([](const RawRequest& r, int) {
    if (r.head.find(" /set ") != std::string::npos)
      return http_reply(200, "", "Set-Cookie: a=1; Path=/\r\nSet-Cookie: b=2; Path=/; HttpOnly\r\n");
    if (r.head.find(" /del ") != std::string::npos)
      return http_reply(200, "", "Set-Cookie: a=; Path=/; Expires=Thu, 01 Jan 1970 00:00:01 GMT\r\n");
    return http_reply(200, "");
  });
  std::vector<Cookie> heard;
  std::thread::id heard_on;
  // The returned handle is what cookie_jar_unwatch takes later. The callback runs on the thread
  // that made the request.
  int handle = cookie_jar_watch([&](const Cookie& c) {
    heard.push_back(c);
    heard_on = std::this_thread::get_id();
  });

  http_perform(request_to(server.url("/set")));
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard_on, std::this_thread::get_id());
  // The two cookies of one answer may be heard in either order.
  std::vector<std::string> names = {heard[0].name + "=" + heard[0].value,
                                    heard[1].name + "=" + heard[1].value};
  EXPECT_THAT(names, ::testing::UnorderedElementsAre("a=1", "b=2"));

  heard.clear();
  http_perform(request_to(server.url("/plain")));
  EXPECT_TRUE(heard.empty());

  http_perform(request_to(server.url("/del")));
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].name, "a");
  // The expiry date 01 Jan 1970 00:00:01 GMT is Unix second 1.
  EXPECT_EQ(heard[0].expires, 1);

  cookie_jar_unwatch(handle);
  heard.clear();
  http_perform(request_to(server.url("/set")));
  EXPECT_TRUE(heard.empty());
}

// A browser that keeps its cookies to itself hands them over when asked: the
// cookie it had when the request was made goes with that very request.
TEST_F(HttpCurlTest, TheCookieSourceIsAskedBeforeEachRequestWithItsAddress) {
  RawServer server([](const RawRequest&, int) { return http_reply(200, ""); });
  std::vector<std::string> asked;
  // Called with the request's own address before each request. The value it puts, login1 and then
  // login2, goes out with that same request.
  cookie_jar_set_source([&](const std::string& url) {
    asked.push_back(url);
    Cookie session;
    session.name = "PHPSESSID";
    session.value = "login" + std::to_string(asked.size());
    session.domain = "127.0.0.1";
    session.http_only = true;
    cookie_jar_put(session);
  });
  http_perform(request_to(server.url("/admin/main.html")));
  std::thread([&] { http_perform(request_to(server.url("/admin/save.php"))); }).join();
  cookie_jar_set_source({});
  http_perform(request_to(server.url("/after")));

  EXPECT_THAT(asked, ::testing::ElementsAre(server.url("/admin/main.html"), server.url("/admin/save.php")));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(cookie_line(requests[0]), "Cookie: PHPSESSID=login1");
  EXPECT_EQ(cookie_line(requests[1]), "Cookie: PHPSESSID=login2");
  // With the source cleared, the jar still holds the login2 cookie, which replaced login1 under
  // the same name.
  EXPECT_EQ(cookie_line(requests[2]), "Cookie: PHPSESSID=login2");
}

TEST_F(HttpCurlTest, ManyThreadsShareTheJarSafely) {
  std::atomic<int> served{0};
  RawServer server([&](const RawRequest& r, int) {
    ++served;
    // The character after the first "/t" in the head, which is the thread's number from the
    // request line.
    std::string who = r.head.substr(r.head.find("/t") + 2, 1);
    return http_reply(200, who, "Set-Cookie: t" + who + "=" + std::to_string(served.load()) + "; Path=/\r\n");
  });
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        if (http_perform(request_to(server.url("/t" + std::to_string(t)))).body == std::to_string(t)) ++good;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 100);
  // 4 threads × 25 requests = 100 answers. Each thread keeps replacing its own cookie tN, so the
  // jar ends with four cookies.
  EXPECT_EQ(cookie_jar_all().size(), 4u);
}

}  // namespace
}  // namespace korvani::platform
