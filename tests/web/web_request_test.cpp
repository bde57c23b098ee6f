// web_request against the demo shop, in-process on 127.0.0.1: what the
// server received byte for byte, and what comes back in each situation.
#include "web/web_request.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "demo_shop.h"
#include "platform/http.h"
#include "support/raw_http_server.h"
#include "support/regex_matchers.h"

namespace korvani {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The User-Agent line the server should receive, built from default_user_agent with its CRLF, for
// byte-exact header comparisons.
std::string user_agent_line() { return "User-Agent: " + std::string(default_user_agent) + "\r\n"; }

// Each test gets a fresh demo shop. backend_ addresses it by numeric host and port, supplier_ by
// supplier_host. Timeouts and the cookie jar are process-wide, so SetUp saves the one and empties
// the other, and TearDown restores both.
class WebRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = platform::http_timeouts();
    // Cookies left by an earlier test would otherwise appear in the headers compared byte for byte
    // below.
    platform::cookie_jar_clear();
    ASSERT_TRUE(shop_.start());
    backend_ = "http://127.0.0.1:" + std::to_string(shop_.backend_port());
    supplier_ = "http://" + shop_.supplier_host();
  }
  void TearDown() override {
    shop_.clear_faults();
    shop_.stop();
    platform::http_set_timeouts(saved_);
    platform::cookie_jar_clear();
  }

  // A snapshot of every request the shop has recorded since start or the last clear_requests.
  std::vector<demo_shop::ReceivedRequest> received() { return shop_.requests(); }
  std::string host_line(int port) { return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"; }

  demo_shop::DemoShop shop_;
  std::string backend_;
  std::string supplier_;
  platform::HttpTimeouts saved_;
};

// The four caller lines joined by CRLF, with none after the last; the Referer repeats the
// request's own address.
TEST_F(WebRequestTest, HeaderTextIsExactlyTheFourLinesInOrder) {
  EXPECT_EQ(web_request_header_text("http://h/x?a=1"),
            "Referer: http://h/x?a=1\r\nAccept: */*\r\nAccept-Language: zh-cn\r\n"
            "Content-Type: application/x-www-form-urlencoded");
}

struct SentCase {
  const char* note;
  std::string path;  // after the back end's scheme and host
  // The number passed to web_request: the cases use 0 for GET and 1 for POST.
  int method;
  std::optional<std::string> body;
  std::string method_name;
  // The whole Content-Length line expected after the caller's lines, empty when none should be
  // sent.
  std::string length_line;
  std::string body_received;
};

TEST_F(WebRequestTest, TheServerReceivesTheRequestByteForByte) {
  // Form text as the callers build it: raw UTF-8 names, %-coded time, "&" inside a value coded.
  const std::string form = "userName=\xE4\xB8\xAD\xE6\x96\x87 100%25 A%26B \xF0\x9F\x98\x80&password=x";
  // GET sends no Content-Length and drops any body. POST always sends one, and it reads
  // Content-Length: 0 whether the body is left out or empty.
  const std::vector<SentCase> cases = {
      {"GET, left out method", "/admin/index.html", 0, std::nullopt, "GET", "", ""},
      {"GET ignores a body", "/admin/index.html?from=Menu", 0, std::string("x=1"), "GET", "", ""},
      {"POST with a form", "/admin/login.html", 1, form, "POST",
       "Content-Length: " + std::to_string(form.size()) + "\r\n", form},
      {"POST without body", "/admin/login.html", 1, std::nullopt, "POST", "Content-Length: 0\r\n", ""},
      {"POST with an empty body", "/admin/login.html", 1, std::string(), "POST", "Content-Length: 0\r\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    shop_.clear_requests();
    const std::string url = backend_ + c.path;
    // With no body the call takes the overload without one, so "POST without body" tests that
    // default rather than an empty string.
    Bytes answer = c.body ? web_request(url, c.method, *c.body) : web_request(url, c.method);
    EXPECT_FALSE(answer.empty());
    auto requests = received();
    // Exactly one request per case: nothing here redirects or is retried.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, c.method_name);
    EXPECT_EQ(requests[0].target, c.path);
    // Expected order: Host, User-Agent, the four caller lines, then Content-Length for POST only.
    // The added CRLF ends the Content-Type line, which web_request_header_text leaves open.
    EXPECT_EQ(requests[0].header_text, host_line(shop_.backend_port()) + user_agent_line() +
                                           web_request_header_text(url) + "\r\n" + c.length_line);
    EXPECT_EQ(requests[0].body, c.body_received);
  }
}

TEST_F(WebRequestTest, GoesWhereTheUrlRoutinesSay) {
  // Capital scheme and host: the request line keeps the path's own case, the
  // Referer the address as given.
  const std::string url = "HTTP://127.0.0.1:" + std::to_string(shop_.supplier_port()) + "/Front/Index.HTM?Q=A";
  // The answer is ignored; only what the server received matters here.
  web_request(url);
  auto requests = received();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/Front/Index.HTM?Q=A");
  EXPECT_EQ(requests[0].header_text,
            host_line(shop_.supplier_port()) + user_agent_line() + web_request_header_text(url) + "\r\n");
}

// Every blank in the path and query, including a trailing one, goes as %20: "a b.htm?x=1 2 "
// arrives as "a%20b.htm?x=1%202%20", while the Referer keeps the address exactly as given.
TEST_F(WebRequestTest, BlanksInThePathGoAsPercentTwenty) {
  const std::string url = supplier_ + "/front/a b.htm?x=1 2 ";
  EXPECT_FALSE(web_request(url).empty());
  auto requests = received();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/front/a%20b.htm?x=1%202%20");
  EXPECT_THAT(requests[0].header_text, HasSubstr("Referer: " + url + "\r\n"));
}

// The jar is shared by the whole process: the session cookie from a log-in on this thread goes
// with a request made on a new thread. The log-in itself carries no cookie, since SetUp emptied
// the jar.
TEST_F(WebRequestTest, ALogInCookieGoesWithTheNextRequestFromAnotherThread) {
  Bytes verdict = web_request(supplier_ + "/frontLogin.htm", 1, "userName=demo&password=demo123");
  EXPECT_THAT(verdict, HasSubstr("code"));

  Bytes catalog;
  std::thread([&] { catalog = web_request(supplier_ + "/front/inter/dirList.htm", 1); }).join();
  EXPECT_EQ(catalog, shop_.catalog_page());

  auto requests = received();
  ASSERT_EQ(requests.size(), 2u);
  // The first request is the log-in, sent before the jar held a session.
  EXPECT_THAT(requests[0].header_text, Not(HasSubstr("Cookie")));
  // libcurl puts the jar's line after the user agent; the caller's four lines follow unbroken.
  const std::string url = supplier_ + "/front/inter/dirList.htm";
  // A POST with no body, so the header block ends in Content-Length: 0.
  EXPECT_THAT(requests[1].header_text,
              test::MatchesRegex(host_line(shop_.supplier_port()) + "User-Agent: [^\r]+\r\n" +
                                      "Cookie: FRONTSID=[0-9a-f]+\r\nReferer: [^\r]+\r\n"
                                      "Accept: [^\r]+\r\nAccept-Language: zh-cn\r\n"
                                      "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 0\r\n"));
  EXPECT_THAT(requests[1].header_text, HasSubstr(web_request_header_text(url)));
}

// Docking threads log in and read pages while the window thread copies
// cookies in and out of the same jar: no request may go without a cookie the
// jar held all along, and no answer may come back other than whole.
TEST_F(WebRequestTest, ThreadsRequestingWhileAnotherChangesTheJarLoseNoCookie) {
  platform::Cookie probe;
  probe.name = "probe";
  probe.value = "0";
  probe.domain = "127.0.0.1";
  ASSERT_TRUE(platform::cookie_jar_put(probe));

  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  // Over and over, until done: sets the probe to the next value, adds and then removes a scratch
  // cookie, and checks that the probe is still listed and that any FRONTSID has its full 32
  // characters. A failed put, a missing probe or a short session value each count as torn.
  std::thread jar([&] {
    platform::Cookie scratch = probe;
    scratch.name = "scratch";
    for (int i = 1; i < 100000; ++i) {
      probe.value = std::to_string(i);
      if (!platform::cookie_jar_put(probe)) ++torn;
      scratch.value = probe.value;
      platform::cookie_jar_put(scratch);
      bool probe_seen = false;
      for (const auto& c : platform::cookie_jar_all()) {
        if (c.name == "probe") probe_seen = true;
        if (c.name == "FRONTSID" && c.value.size() != 32) ++torn;
      }
      if (!probe_seen) ++torn;
      // Scratch is removed before the done check, so no scratch cookie remains once the loop
      // stops.
      platform::cookie_jar_remove("127.0.0.1", "/", "scratch");
      if (done) break;
    }
  });

  const std::string catalog_url = supplier_ + "/front/inter/dirList.htm";
  std::atomic<int> whole{0};
  std::vector<std::thread> workers;
  // Four threads of eight rounds, each round a log-in and a catalog read: 4 * 8 * 2 = 64 answers
  // expected whole.
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&] {
      for (int i = 0; i < 8; ++i) {
        // Every log-in replaces the session cookie; any of them is a valid session.
        if (web_request(supplier_ + "/frontLogin.htm", 1, "userName=demo&password=demo123").find("code") !=
            std::string::npos)
          ++whole;
        if (web_request(catalog_url, 1) == shop_.catalog_page()) ++whole;
      }
    });
  }
  for (auto& w : workers) w.join();
  done = true;
  jar.join();

  EXPECT_EQ(whole.load(), 4 * 8 * 2);
  EXPECT_EQ(torn.load(), 0);
  // The probe's value changes all through the run, so only its presence is checked on each
  // recorded request.
  for (const auto& r : received()) {
    SCOPED_TRACE(r.target);
    EXPECT_THAT(r.header_text, test::ContainsRegex("Cookie: [^\r]*probe=[0-9]+"));
  }
  // The jar thread's last word is what the next request carries.
  shop_.clear_requests();
  // After jar.join the probe's value is fixed, and the next request must carry exactly that value.
  web_request(catalog_url, 1);
  ASSERT_EQ(received().size(), 1u);
  EXPECT_THAT(received()[0].header_text, HasSubstr("probe=" + probe.value));
  EXPECT_THAT(received()[0].header_text, Not(HasSubstr("scratch=")));
}

TEST_F(WebRequestTest, AnAnswerThatRedirectsIsFollowed) {
  struct RedirectCase {
    const char* note;
    std::string path;
    int method;
    std::string body;
    std::vector<std::string> seen;  // method and target of each request the shop got
    std::string answer_holds;
  };
  // In the second case the POST comes back as a GET of the page the 302 names, and the session
  // cookie set on the 302 goes with that GET.
  const std::vector<RedirectCase> cases = {
      {"logged out main page leads to the log-in form", "/admin/main.html", 0, "",
       {"GET /admin/main.html", "GET /admin/index.html"}, "password"},
      // The session cookie arrives on the 302 itself and must go with the GET that follows.
      {"a posted log-in becomes a GET of the home page, logged in", "/admin/login.html", 1,
       "username=admin&password=demo123",
       {"POST /admin/login.html", "GET /admin/main.html"}, "admin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    shop_.clear_requests();
    Bytes answer = web_request(backend_ + c.path, c.method, c.body);
    std::vector<std::string> seen;
    for (const auto& r : received()) seen.push_back(r.method + " " + r.target);
    // Methods and targets in order, showing exactly one followed request per redirect.
    EXPECT_EQ(seen, c.seen);
    EXPECT_THAT(answer, HasSubstr(c.answer_holds));
  }
  // Logged in by now: the home page answers at once.
  shop_.clear_requests();
  web_request(backend_ + "/admin/main.html");
  EXPECT_EQ(received().size(), 1u);
}

// A save answered 500 may still have been made: the caller sees the status.
TEST_F(WebRequestTest, AnErrorPageIsAnsweredLikeAnyOther) {
  // Faults match by path suffix, so both the read and the write are answered 500.
  shop_.add_fault({"index.html", demo_shop::Fault::status_500});
  shop_.add_fault({"saveDirectory.html", demo_shop::Fault::status_500});
  for (const WebAnswer& answer : {web_request_answer(backend_ + "/admin/index.html"),
                                  web_request_answer(backend_ + "/admin/directory/saveDirectory.html", 1,
                                                     "title=A", {.kind = RequestKind::write})}) {
    // A 500 answer still arrives whole, with its body, so a caller can see the status of a save
    // that may have been made.
    EXPECT_EQ(answer.status, 500);
    EXPECT_TRUE(answer.complete);
    EXPECT_THAT(answer.body, HasSubstr("java.lang.NullPointerException"));
  }
}

// Each address fails before anything reaches the shop: an empty body, connected false, an error
// text, and empty Bytes from the plain web_request as well.
TEST_F(WebRequestTest, NoConnectionGivesEmptyBytes) {
  struct NoCase {
    const char* note;
    std::string url;
  };
  const std::vector<NoCase> cases = {
      {"nothing listens", "http://" + shop_.unreachable_host() + "/admin/index.html"},
      {"a port past 65535", "http://127.0.0.1:70000/"},
      {"a host with a user in it", "http://admin@127.0.0.1:" + std::to_string(shop_.backend_port()) + "/admin/"},
      {"no host at all", "http:///admin/"},
      {"a line break that would add a header line",
       backend_ + "/admin/index.html\r\nX-Injected: 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    WebAnswer answer = web_request_answer(c.url, 1, "a=1");
    EXPECT_TRUE(answer.body.empty());
    EXPECT_FALSE(answer.connected);
    EXPECT_FALSE(answer.error.empty());
    EXPECT_TRUE(web_request(c.url).empty());
  }
  // Not even the address carrying a line break produced a request at the shop.
  EXPECT_TRUE(received().empty());
}

TEST_F(WebRequestTest, AnHttpsAddressInCapitalsIsSentOverTls) {
  // The shop speaks plain HTTP, so a TLS hello gets no page back; it waits
  // for more of a request, and the handshake runs into the connect time-out.
  platform::http_set_timeouts({500, 1000});
  WebAnswer answer = web_request_answer("HTTPS://127.0.0.1:" + std::to_string(shop_.backend_port()) + "/admin/");
  EXPECT_TRUE(answer.body.empty());
  EXPECT_FALSE(answer.complete);
  EXPECT_THAT(answer.error, test::ContainsRegex("SSL|TLS"));
  // The TLS bytes are no HTTP request, so the shop never records the path /admin/.
  for (const auto& r : received()) EXPECT_NE(r.target, "/admin/");
}

TEST_F(WebRequestTest, AStalledServerEndsWithinTheStallTimeOut) {
  // The second limit, 1000 ms, is the one the error names once the shop goes quiet after half the
  // page.
  platform::http_set_timeouts({2000, 1000});
  demo_shop::FaultRule rule;
  rule.path_suffix = "index.html";
  rule.fault = demo_shop::Fault::stall;
  rule.stall_ms = 20000;
  shop_.add_fault(rule);
  WebAnswer answer = web_request_answer(backend_ + "/admin/index.html");
  EXPECT_FALSE(answer.complete);
  EXPECT_TRUE(answer.connected);
  EXPECT_FALSE(answer.body.empty());  // half the page came before the stall
  EXPECT_THAT(answer.error, HasSubstr("1000 ms"));
}

// 100 MB is past the page cap of 64 MB but inside the catalog cap of 512 MB, so the request is
// made as a catalog.
TEST_F(WebRequestTest, AHundredMegabyteCatalogIsReadWhole) {
  std::string bytes;
  // The last line appended can overshoot 100 MB slightly; the spare bytes keep the reserve from
  // being outgrown.
  bytes.reserve(100 * 1024 * 1024 + 64);
  // Consecutive numbers, one per line, so any dropped, doubled or shifted bytes change the
  // content.
  for (int i = 0; bytes.size() < 100u * 1024 * 1024; ++i) bytes += std::to_string(i) + "\n";
  shop_.set_download(bytes);
  WebAnswer answer =
      web_request_answer(shop_.download_url(), 0, std::nullopt, {.kind = RequestKind::catalog});
  EXPECT_TRUE(answer.complete) << answer.error;
  EXPECT_EQ(answer.body.size(), bytes.size());
  // EXPECT_TRUE on == rather than EXPECT_EQ, so a mismatch does not print both 100 MB strings.
  EXPECT_TRUE(answer.body == bytes);
}

// ---- what each kind of request may take ------------------------------------

const char* kind_name(RequestKind kind) {
  // Names a kind for SCOPED_TRACE labels; a value outside the three enumerators gets "?".
  switch (kind) {
    case RequestKind::page:
      return "page";
    case RequestKind::catalog:
      return "catalog";
    case RequestKind::write:
      return "write";
  }
  return "?";
}

// The three kinds, in the order the per-kind tests loop over them.
const std::vector<RequestKind> kKinds = {RequestKind::page, RequestKind::catalog, RequestKind::write};

// The server takes the save, then its kept-alive connection dies before it
// answers. libcurl would send the request again on a new connection; a
// write must reach the server at most once, a read may go again.
TEST_F(WebRequestTest, AWriteReachesTheServerAtMostOnce) {
  for (RequestKind kind : kKinds) {
    SCOPED_TRACE(kind_name(kind));
    std::atomic<int> saves{0};
    // saves++ == 0 is true only for the first POST to the save page, which alone gets the empty
    // reply; saves counts every save that arrives.
    test::RawServer server([&](const test::RawRequest& r, int) {
      if (r.head.rfind("POST /admin/directory/saveDirectory.html ", 0) == 0 && saves++ == 0)
        return test::Reply{"", false, true};
      return test::http_reply(200, "<script>alert('添加成功');</script>");
    });
    // The first request opens the connection that is kept alive, so the save goes over a reused
    // connection.
    ASSERT_TRUE(web_request_answer(server.url("/admin/main.html")).complete);
    const WebAnswer answer = web_request_answer(server.url("/admin/directory/saveDirectory.html"), 1,
                                                "title=A1&parentId=0", {.kind = kind});
    // A read is sent again on a new connection and completes; a write is not resent and reports
    // connected but not complete.
    EXPECT_EQ(saves.load(), kind == RequestKind::write ? 1 : 2);
    EXPECT_TRUE(answer.connected);
    EXPECT_EQ(answer.complete, kind != RequestKind::write);
  }
}

TEST_F(WebRequestTest, EachKindEndsAtItsOwnDeadlineThoughBytesKeepComing) {
  // The stall limit is longer than every deadline, so with bytes still arriving each kind's own
  // deadline, 2000, 3000 or 2500 ms, ends its request first.
  platform::http_set_timeouts({.connect_ms = 2000,
                               .stall_ms = 5000,
                               .page_deadline_ms = 2000,
                               .catalog_deadline_ms = 3000,
                               .write_deadline_ms = 2500});
  test::RawServer server([](const test::RawRequest&, int) {
    test::Reply reply{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n"};
    reply.trickle = std::string(100, 'x');
    reply.trickle_ms = 900;
    return reply;
  });
  for (RequestKind kind : kKinds) {
    SCOPED_TRACE(kind_name(kind));
    const WebAnswer answer =
        web_request_answer(server.url("/front/inter/dirList.htm"), 1, "a=1", {.kind = kind});
    EXPECT_TRUE(answer.connected);
    EXPECT_FALSE(answer.complete);
    // cancelled stays false: the deadline ended the request, not should_stop.
    EXPECT_FALSE(answer.cancelled);
    EXPECT_EQ(answer.error,
              "no whole answer within " + std::to_string(request_limits(kind).deadline_ms) + " ms");
    // The server announced 100 bytes, and fewer of them arrived before the deadline.
    EXPECT_LT(answer.body.size(), 100u);
  }
}

TEST_F(WebRequestTest, EachKindTakesABodyUpToItsCap) {
  constexpr std::int64_t mb = 1024 * 1024;
  // Caps per kind: a save answer 16 MB, a page 64 MB, a catalog 512 MB.
  EXPECT_EQ(request_limits(RequestKind::page).max_body, 64 * mb);
  EXPECT_EQ(request_limits(RequestKind::catalog).max_body, 512 * mb);
  EXPECT_EQ(request_limits(RequestKind::write).max_body, 16 * mb);
  struct CapCase {
    const char* note;
    RequestKind kind;
    std::int64_t body;       // bytes sent
    std::int64_t announced;  // Content-Length, when more than is sent
    bool complete;
  };
  // Exactly the cap is accepted and one byte more is refused. A catalog announcing 600 MB is
  // refused though only 1000 bytes are sent, so the announced length alone is enough to refuse.
  const std::vector<CapCase> cases = {
      {"a save answer of exactly its cap", RequestKind::write, 16 * mb, 0, true},
      {"a save answer past its cap", RequestKind::write, 16 * mb + 1, 0, false},
      {"a page past its cap", RequestKind::page, 64 * mb + 1, 0, false},
      {"a catalog announced past its cap", RequestKind::catalog, 1000, 600 * mb, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(c.announced ? c.announced : c.body) +
        "\r\n\r\n";
    const test::Reply reply{head + std::string(static_cast<std::size_t>(c.body), 'b'), c.announced != 0,
                            false};
    test::RawServer server([&](const test::RawRequest&, int) { return reply; });
    WebAnswer answer = web_request_answer(server.url("/p"), 1, "a=1", {.kind = c.kind});
    const std::int64_t cap = request_limits(c.kind).max_body;
    EXPECT_EQ(answer.complete, c.complete) << answer.error;
    // Even a refused answer never keeps more than the cap.
    EXPECT_LE(static_cast<std::int64_t>(answer.body.size()), cap);
    if (!c.complete) {
      // The cap is given in whole MB, for example 16 * 1048576 / 1048576 = 16.
      EXPECT_EQ(answer.error, "the answer is larger than " + std::to_string(cap / mb) + " MB");
    }
  }
}

// The shop holds the save for 60 s while another thread raises the stop flag after 300 ms;
// should_stop must be consulted while the request waits for it to end that early.
TEST_F(WebRequestTest, AStopEndsTheRequestInFlight) {
  demo_shop::FaultRule rule;
  rule.path_suffix = "saveDirectory.html";
  rule.fault = demo_shop::Fault::stall;
  rule.stall_ms = 60000;
  shop_.add_fault(rule);
  std::atomic<bool> stop{false};
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop = true;
  });
  const WebAnswer answer =
      web_request_answer(backend_ + "/admin/directory/saveDirectory.html", 1, "title=A",
                         {.kind = RequestKind::write, .should_stop = [&] { return stop.load(); }});
  // A std::thread must be joined before it is destroyed, or std::terminate is called.
  stopper.join();
  EXPECT_TRUE(answer.cancelled);
  EXPECT_FALSE(answer.complete);
  EXPECT_EQ(answer.error, "cancelled");
}

}  // namespace
}  // namespace korvani
