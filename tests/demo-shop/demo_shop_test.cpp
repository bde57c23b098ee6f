// The demo shop as a client sees it: plain sockets, no libcurl, so that what
// is checked here is the shop and nothing of ours in between.
#include "demo_shop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "catalog/catalog.h"
#include "http_server.h"
#include "sockets.h"
#include "state/program_state.h"
#include "support/test_support.h"
#include "text/text.h"

namespace {

namespace net = demo_shop::net;

using demo_shop::BatchStyle;
using demo_shop::DemoShop;
using demo_shop::Fault;
using demo_shop::FaultRule;
using demo_shop::LoggedOutStyle;
using demo_shop::SaveStyle;
using ::testing::HasSubstr;
using ::testing::Not;

// One parsed HTTP answer as Client::read_answer leaves it. The flags let a test tell three cases
// apart: the connection was dropped before anything came (any_bytes false), an answer was cut
// short (complete false with a status), or an answer arrived whole.
struct Answer {
  bool complete = false;  // status line, head and the whole announced body arrived
  // Set as soon as any byte came back, even when the head never finished. A dropped request
  // therefore reads false here, while a stalled or cut-off one reads true.
  bool any_bytes = false;
  // Stays 0 unless a status line of at least twelve characters arrived, so 0 also means that no
  // head was read.
  int status = 0;
  std::string head;  // header lines, each with CR LF
  std::string body;

  // Finds the first header with this name, ignoring case, by lowercasing copies of both the head
  // and the name. It returns the empty string when the header is missing, so a missing header and
  // an empty value look the same to callers.
  std::string header(const std::string& name) const {
    std::string lower_head = head;
    for (char& c : lower_head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string key = "\r\n" + name + ":";
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The search runs over "\r\n" + lower_head, so the first header line can match like every
    // later one. Because the key starts with CR LF, "Length:" cannot match inside
    // "Content-Length:". Positions found here sit two bytes ahead of the same spot in head.
    std::size_t at = ("\r\n" + lower_head).find(key);
    if (at == std::string::npos) return {};
    // The two bytes subtracted undo the CR LF prefixed to the search text, so start indexes head
    // itself. For a head of "Content-Length: 7\r\n", the key "\r\ncontent-length:" is found at 0
    // and has 17 bytes, so start is 15, the space before "7".
    std::size_t start = at + key.size() - 2;
    // Every header line in head ends in CR LF, so this finds the end of the value. The original
    // head is cut here, which keeps the value's case as the server sent it.
    std::size_t end = head.find("\r\n", start);
    std::string value = head.substr(start, end - start);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    return value;
  }
};

// One keep-alive connection; every wait is bounded.
class Client {
 public:
  // Connects to the loopback address on the given port. A failed connect is not an error here: it
  // is kept in connected_, so a test can also check a port where nothing listens.
  explicit Client(int port) {
    fd_ = net::tcp_socket();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(net::as_socket(fd_), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Client() { net::close_socket(fd_); }
  bool connected() const { return connected_; }

  // send_some may write fewer bytes than it was asked to, so the loop goes on until all of raw is
  // out. Any result of zero or less ends the loop with false, and the bytes already sent stay
  // sent.
  bool send(const std::string& raw) {
    std::size_t done = 0;
    while (done < raw.size()) {
      const long n = net::send_some(fd_, raw.data() + done, raw.size() - done);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  // Reads one answer; stops at the announced length, at close or after timeout_ms of silence.
  Answer read_answer(int timeout_ms = 5000) {
    // Bytes carried over in buffer_ from an earlier read are used first. This is what lets
    // pipelined answers, or an interim 100 followed by the real answer, arrive in one recv and
    // still come back one per call.
    Answer a;
    std::size_t head_end;
    // Each fill waits up to timeout_ms, so the wait is bounded per chunk, not for the whole head.
    // A server that trickles bytes in time keeps the loop going.
    while ((head_end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill(timeout_ms)) {
        // The head never ended, because of silence, a close or an error. The status stays 0, and
        // any partial head is left in buffer_.
        a.any_bytes = !buffer_.empty();
        return a;
      }
    }
    a.any_bytes = true;
    std::string status_line = buffer_.substr(0, buffer_.find("\r\n"));
    // The status digits start after "HTTP/1.1 ", which is nine characters. Twelve is the shortest
    // line that holds three of them, and atoi reads "200 OK" as 200.
    if (status_line.size() >= 12) a.status = std::atoi(status_line.c_str() + 9);
    // Takes everything from after the status line's CR LF up to and including the last header's CR
    // LF. For "HTTP/1.1 200 OK\r\nA: b\r\n\r\n", the status line has 15 bytes and head_end is 21,
    // so head = substr(17, 6) = "A: b\r\n". With no headers, the length works out to 0.
    a.head = buffer_.substr(status_line.size() + 2, head_end + 2 - status_line.size() - 2);
    // Drops the head and its closing blank line, so buffer_ now starts at the body.
    buffer_.erase(0, head_end + 4);
    // The "0" in front gives stoull a number even when the header is missing: "0" reads as 0 and
    // "010" reads as 10. A 100 Continue carries no length, so its body is empty and the answer
    // that follows stays buffered for the next call.
    std::size_t length = std::stoull("0" + a.header("Content-Length"));
    // Keeps reading until the announced length is buffered or a fill fails. The loop has no body
    // of its own.
    while (buffer_.size() < length && fill(timeout_ms)) {
    }
    // The body is capped at the announced length, so bytes of a pipelined next answer stay in
    // buffer_ for the next call.
    a.body = buffer_.substr(0, std::min(length, buffer_.size()));
    buffer_.erase(0, a.body.size());
    // False when the peer closed or went quiet before length bytes came, as with a stalled, paced
    // or dropped answer.
    a.complete = a.body.size() == length;
    return a;
  }

  Answer exchange(const std::string& raw) {
    // When the send fails, the answer is a default one: status 0, with neither complete nor
    // any_bytes set.
    if (!send(raw)) return {};
    return read_answer();
  }

  // True when bytes wait to be read (within timeout_ms); reads none of them.
  bool has_bytes(int timeout_ms = 5000) { return net::wait_readable(fd_, timeout_ms) > 0; }
  // Closes the connection, with whatever the server sent still unread.
  void hang_up() {
    // Setting -1 keeps later calls and the destructor from acting on a descriptor number the
    // system may already have handed to another socket.
    net::close_socket(fd_);
    fd_ = -1;
  }

  // True when the server closed the connection (within timeout_ms).
  bool closed_by_server(int timeout_ms = 5000) {
    // Reads and throws away whatever the server still sends, until recv reports a close or an
    // error, which count as closed. Each wait has its own timeout_ms, and a timeout on any one of
    // them gives false.
    for (;;) {
      if (net::wait_readable(fd_, timeout_ms) <= 0) return false;
      char c[4096];
      const long n = net::recv_some(fd_, c, sizeof c);
      if (n <= 0) return true;
    }
  }

 private:
  // One bounded wait and one recv of up to 64 KiB. It returns false on silence, close or error,
  // and that ends the reading loops in read_answer.
  bool fill(int timeout_ms) {
    if (net::wait_readable(fd_, timeout_ms) <= 0) return false;
    char chunk[65536];
    const long n = net::recv_some(fd_, chunk, sizeof chunk);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
  // Bytes received but not yet returned as part of an answer. They carry over between read_answer
  // calls on this keep-alive connection.
  std::string buffer_;
};

// Builds one HTTP/1.1 request. The Cookie line is left out when cookie is empty, which is how
// tests send logged-out requests. extra is pasted in as raw header lines, each ending in CR LF.
// Only POST gets Content-Type and Content-Length, so the other methods are used here with an empty
// body.
std::string request_text(const std::string& method, const std::string& target, const std::string& body,
                         const std::string& cookie = "", const std::string& extra = "") {
  std::string r = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  if (!cookie.empty()) r += "Cookie: " + cookie + "\r\n";
  r += extra;
  if (method == "POST")
    r += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n";
  return r + "\r\n" + body;
}

Answer post(int port, const std::string& path, const std::string& body, const std::string& cookie = "",
            const std::string& extra = "") {
  // Each call opens a new connection, which closes when c goes out of scope after one exchange.
  // Session state therefore travels only in the cookie.
  Client c(port);
  return c.exchange(request_text("POST", path, body, cookie, extra));
}

Answer get(int port, const std::string& path, const std::string& cookie = "", const std::string& extra = "") {
  Client c(port);
  return c.exchange(request_text("GET", path, "", cookie, extra));
}

// "NAME=value" of a Set-Cookie header, as a browser would send it back.
std::string cookie_pair(const Answer& a) {
  // Cuts at the first ';', dropping attributes such as Path and HttpOnly. With no Set-Cookie the
  // result is empty, and request_text then sends no Cookie line at all.
  std::string set = a.header("Set-Cookie");
  return set.substr(0, set.find(';'));
}

// Collects every non-overlapping match, without regard to case. Each inner vector has the whole
// match at [0] and then each group, with groups that did not take part as empty strings. The
// alternation patterns below rely on this: which groups are empty tells which branch matched.
std::vector<std::vector<std::string>> all_matches(const std::string& text, const std::string& pattern) {
  std::regex re(pattern, std::regex::ECMAScript | std::regex::icase);
  std::vector<std::vector<std::string>> out;
  // In ECMAScript, '.' matches neither CR nor LF. So each lazy ".*?" in the patterns stays within
  // one line, and rows cannot run into each other.
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it) {
    std::vector<std::string> groups;
    for (std::size_t g = 0; g < it->size(); ++g) groups.push_back((*it)[g].str());
    out.push_back(groups);
  }
  return out;
}

// The patterns the tool scrapes these pages with.
const std::string kPlatformRow =
    "\r\n\t\t\t\t\t\t\t<td align=\"center\">.*?</td>\r\n\t\t\t\t\t\t\t<td align=\"center\">(.*?)</td>\r\n"
    "\t\t\t\t\t\t\t<td align=\"center\">.*?</td>\r\n\t\t\t\t\t\t\t<td "
    "align=\"center\">\r\n\t\t\t\t\t\t\t.*?\r\n"
    "\t\t\t\t\t\t\t</td>\r\n\t\t\t\t\t\t\t<td align=\"center\">\r\n\t\t\t\t\t\t\t\t<span "
    "class=\"a_blue_red\" "
    "style=\"cursor:hand;cursor:pointer;\" alt=\"(.*?)\" name=\"newGoods\">.*?</span>";
// Two branches. A main-directory heading fills groups 1 and 2 (id and name), and a sub-directory
// link fills groups 3 and 4. The "[^?]" refuses links whose text starts with '?'.
const std::string kCatalog =
    "<div  name=\"parentName\" id=\"parentId_(.*?)\" class=\"catalog-list\">\r\n\t\t\t\t<h3><font "
    "color=\".*?\" "
    "title=\"\">(.*?)</font>|id=\"(.*?)\">([^?].*?)</a>";
// A goods row fills group 1 with its id, and the batch link fills group 2 with its temp attribute,
// which is the session's batch key. Tests split the matches on whether group 1 is empty.
const std::string kGoods = "<a name=\"goodmessage\" id=\"(.*?)\"|temp=\"(.*?)\">批量对接</a>";

// The docking run's id lookup: last marker, nearest opening before it, 8 bytes.
std::string id_before_marker(const std::string& page, const std::string& marker, const std::string& opening) {
  // Takes the last occurrence of the marker, so when a name is repeated, the entry listed last
  // wins.
  std::size_t at = page.rfind(marker);
  if (at == std::string::npos) return {};
  // Searches back from the marker's start for the nearest opening, then returns the next 8 bytes.
  // In `<option value="ab12cd34" >Twin</option>`, the opening has 15 bytes, so the result is
  // substr(15, 8) = "ab12cd34". It is empty when either search fails.
  std::size_t open = page.rfind(opening, at);
  if (open == std::string::npos) return {};
  return page.substr(open + opening.size(), 8);
}

// Each test gets a fresh DemoShop with default options, started before the test body runs. The
// helpers log in and post over real connections, exactly as a client would.
class ShopTest : public ::testing::Test {
 protected:
  // An assertion in SetUp stops the test before its body runs when the shop cannot start.
  void SetUp() override { ASSERT_TRUE(shop.start()); }

  // Returns the "KSESSIONID=..." pair for use as a Cookie. It is empty if the log-in gave no
  // Set-Cookie, in which case later calls go out without a session.
  std::string log_in_backend() {
    Answer a =
        post(shop.backend_port(), "/admin/login.html",
             std::string("username=") + DemoShop::backend_user + "&password=" + DemoShop::backend_password);
    return cookie_pair(a);
  }
  std::string log_in_supplier() {
    Answer a = post(shop.supplier_port(), "/frontLogin.htm",
                    std::string("loginTimes=1&userName=") + DemoShop::supplier_user +
                        "&password=" + DemoShop::supplier_password);
    return cookie_pair(a);
  }
  Answer admin(const std::string& page, const std::string& body, const std::string& cookie) {
    return post(shop.backend_port(), "/admin/" + page, body, cookie);
  }
  // The batch docking key the goods page gives this session.
  std::string batch_key(const std::string& cookie) {
    // Concatenates group 2 of every match. Goods rows leave that group empty, so on a page with
    // one batch link the result is exactly that link's key.
    std::string key;
    for (const auto& m : all_matches(admin("platform/platFormDirGoodsDataQuery.html",
                                           "keyWord=&keyType=1&goodPlat=0&platFormId=" + shop.platform_id() +
                                               "&directoryId=100102&nowPage=1&everyPage=20",
                                           cookie)
                                         .body,
                                     kGoods))
      key += m[2];
    return key;
  }
  std::string save_body(const std::string& title, const std::string& parent) {
    // title and parent go into the body unencoded, so a test controls the exact bytes. An '&' in a
    // title ends the field, and "%xx" or '+' are left for the shop to decode.
    return "titleStyle=&title=" + title + "&isHot=0&parentId=" + parent +
           "&state=1&ispub=1&istojoin=1&introduction=";
  }

  DemoShop shop;
};

// ---- the server itself ---------------------------------------------------

TEST_F(ShopTest, RecordsEveryRequestExactlyAsReceivedInOrder) {
  // The record must keep what arrived byte for byte. Each request's side follows its path, so
  // /updates/ counts as "updates" even though it came in on the back-end port.
  Client c(shop.backend_port());
  // Headers with no space after the colon, padding around a value and an empty value. header_text
  // must come back unchanged: without the request line and without the closing blank line.
  const std::string odd_headers =
      "Host: 127.0.0.1\r\nzeta:1\r\nAccept:  */*  \r\nX-Empty:\r\nContent-Length: 7\r\n";
  ASSERT_TRUE(
      c.exchange("POST /admin/index.html?a=1&b=%41 HTTP/1.1\r\n" + odd_headers + "\r\nx=%41+&").complete);
  // Same connection: keep-alive, then a GET without body.
  ASSERT_TRUE(c.exchange("GET /updates/version.html HTTP/1.1\r\nHost: h\r\n\r\n").complete);
  ASSERT_TRUE(get(shop.supplier_port(), "/frontLogin.htm").complete);

  // Entries come in arrival order, and this test's shop has seen no other request.
  auto requests = shop.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].side, "backend");
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/admin/index.html?a=1&b=%41");
  EXPECT_EQ(requests[0].path, "/admin/index.html");
  EXPECT_EQ(requests[0].header_text, odd_headers);
  EXPECT_EQ(requests[0].body, "x=%41+&");
  EXPECT_EQ(requests[1].side, "updates");
  EXPECT_EQ(requests[1].header_text, "Host: h\r\n");
  EXPECT_EQ(requests[1].body, "");
  EXPECT_EQ(requests[2].side, "supplier");

  shop.clear_requests();
  EXPECT_TRUE(shop.requests().empty());
}

TEST_F(ShopTest, AnswersAnExpectedContinueAndPipelinedRequests) {
  // The POST announces a body but holds it back until the server sends its interim 100. The 100
  // has no Content-Length, so read_answer returns it with an empty body.
  Client c(shop.backend_port());
  ASSERT_TRUE(c.send(
      "POST /admin/index.html HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n"));
  Answer interim = c.read_answer();
  EXPECT_EQ(interim.status, 100);
  ASSERT_TRUE(c.send("abc"));
  EXPECT_EQ(c.read_answer().status, 200);

  // Both requests go out in one write. The two answers must come back in order, and buffer_ keeps
  // the second until the next read.
  ASSERT_TRUE(
      c.send("GET /admin/index.html HTTP/1.1\r\nHost: h\r\n\r\nGET /nothing HTTP/1.1\r\nHost: h\r\n\r\n"));
  EXPECT_EQ(c.read_answer().status, 200);
  EXPECT_EQ(c.read_answer().status, 404);
  EXPECT_EQ(shop.requests().back().body, "");
  // Entry 0 is the Expect POST. Its body is the "abc" sent after the interim answer, not anything
  // from the head.
  EXPECT_EQ(shop.requests()[0].body, "abc");
}

TEST(HttpServerTest, RefusesMalformedAndOversizedRequests) {
  // Runs the HTTP server on its own with small limits: 512 bytes of head and 100 of body.
  demo_shop::HttpServer server;
  demo_shop::HttpLimits limits;
  limits.max_header_bytes = 512;
  limits.max_body_bytes = 100;
  // Every case must be refused before the handler is reached, so handled has to end at 0.
  int handled = 0;
  // Port 0 lets the system pick a free port, which port() reports afterwards.
  ASSERT_TRUE(server.start(
      0,
      [&](const demo_shop::HttpRequestIn&) {
        ++handled;
        return demo_shop::HttpAnswer{};
      },
      limits));
  struct Case {
    const char* what;
    std::string raw;
    int status;
  } cases[] = {
      {"no version", "GET /\r\n\r\n", 400},
      {"header line without colon", "GET / HTTP/1.1\r\nbroken\r\n\r\n", 400},
      {"length not a number", "POST / HTTP/1.1\r\nContent-Length: 1x\r\n\r\n", 400},
      {"two different lengths", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", 400},
      {"chunked body", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 501},
      {"body too large", "POST / HTTP/1.1\r\nContent-Length: 101\r\n\r\n", 413},
      {"head too large", "GET / HTTP/1.1\r\nX: " + std::string(600, 'a') + "\r\n\r\n", 431},
  };
  // Each case gets its own connection, because every refusal must also close the connection.
  for (const Case& c : cases) {
    Client client(server.port());
    Answer a = client.exchange(c.raw);
    EXPECT_EQ(a.status, c.status) << c.what;
    EXPECT_TRUE(client.closed_by_server()) << c.what;
  }
  EXPECT_EQ(handled, 0);
  // The second stop must be harmless on a server that has already stopped.
  server.stop();
  server.stop();
}

TEST(HttpServerTest, StopEndsIdleAndWaitingConnections) {
  // Covers the connections stop() has to end: one idle after an answer, one stalled, one sleeping
  // in a delay, one waiting for the rest of a body, and two blocked on sending a large answer, one
  // of them to a peer that has gone.
  demo_shop::HttpServer server;
  ASSERT_TRUE(server.start(0, [](const demo_shop::HttpRequestIn& r) {
    demo_shop::HttpAnswer a;
    a.body = "0123456789";
    if (r.path == "/stall") a.mode = demo_shop::HttpAnswer::Mode::stall;  // until stopped
    if (r.path == "/delay") a.delay_ms = 600000;
    if (r.path == "/big") a.body.assign(64 * 1024 * 1024, 'b');  // more than the sockets hold
    return a;
  }));
  Client idle(server.port());
  ASSERT_TRUE(idle.exchange("GET / HTTP/1.1\r\nHost: h\r\n\r\n").complete);
  Client stalled(server.port());
  ASSERT_TRUE(stalled.send("GET /stall HTTP/1.1\r\nHost: h\r\n\r\n"));
  // A 200 ms read returns whatever the stall let through. The answer must not be complete.
  Answer part = stalled.read_answer(200);
  EXPECT_FALSE(part.complete);
  Client delayed(server.port());
  ASSERT_TRUE(delayed.send("GET /delay HTTP/1.1\r\nHost: h\r\n\r\n"));
  Client half_sent(server.port());
  // Announces 50 body bytes and sends only 3, so the server is left waiting for the rest.
  ASSERT_TRUE(half_sent.send("POST / HTTP/1.1\r\nContent-Length: 50\r\n\r\nabc"));
  // Each asks for an answer larger than the sockets hold and reads none of
  // it, so the server waits for room to send the rest; one then hangs up.
  Client not_reading(server.port());
  Client gone(server.port());
  for (Client* c : {&not_reading, &gone}) {
    ASSERT_TRUE(c->send("GET /big HTTP/1.1\r\nHost: h\r\n\r\n"));
    // Waits until the server has started sending the large answer before going on. Only then is it
    // blocked on sending.
    ASSERT_TRUE(c->has_bytes());
  }
  gone.hang_up();

  // stop() runs on another thread. Meanwhile this thread checks that every connection gets closed,
  // and the join below waits for stop to return.
  std::thread stopper([&] { server.stop(); });
  EXPECT_TRUE(not_reading.closed_by_server());
  EXPECT_TRUE(idle.closed_by_server());
  EXPECT_TRUE(stalled.closed_by_server());
  EXPECT_TRUE(delayed.closed_by_server());
  EXPECT_TRUE(half_sent.closed_by_server());
  stopper.join();
  // Once stopped, nothing listens on the port any more.
  EXPECT_FALSE(Client(server.port()).connected());
}

TEST(HttpServerTest, ListensOnlyOnOneOwnerOfAPort) {
  demo_shop::HttpServer first;
  // The first server takes a system-chosen port. The second must fail to listen on that same port,
  // not share it.
  ASSERT_TRUE(first.start(0, [](const demo_shop::HttpRequestIn&) { return demo_shop::HttpAnswer{}; }));
  demo_shop::HttpServer second;
  EXPECT_FALSE(
      second.start(first.port(), [](const demo_shop::HttpRequestIn&) { return demo_shop::HttpAnswer{}; }));
}

// ---- back-end sessions -----------------------------------------------------

TEST_F(ShopTest, LogInSetsAnHttpOnlySessionAndRedirectsToTheHome) {
  // A wrong password gets an ordinary page with a message and no cookie, not a redirect.
  Answer wrong = post(shop.backend_port(), "/admin/login.html", "username=admin&password=nope");
  EXPECT_EQ(wrong.status, 200);
  EXPECT_THAT(wrong.body, HasSubstr("用户名或密码错误"));
  EXPECT_EQ(wrong.header("Set-Cookie"), "");

  Answer right = post(shop.backend_port(), "/admin/login.html", "username=admin&password=demo123");
  EXPECT_EQ(right.status, 302);
  EXPECT_EQ(right.header("Location"), "main.html");
  // The session id must be 32 lowercase hex digits, scoped to /admin/ and marked HttpOnly, exactly
  // in this form.
  EXPECT_TRUE(std::regex_match(right.header("Set-Cookie"),
                               std::regex("KSESSIONID=[0-9a-f]{32}; Path=/admin/; HttpOnly")));

  Answer home = get(shop.backend_port(), "/admin/main.html", cookie_pair(right));
  EXPECT_EQ(home.status, 200);
  EXPECT_THAT(home.body, HasSubstr("Korvani数字产品销售系统"));
  EXPECT_THAT(home.body, HasSubstr("欢迎您"));
  // The home page must hold neither a log-in form nor a script.
  EXPECT_THAT(home.body, Not(HasSubstr("type=\"password\"")));
  EXPECT_THAT(home.body, Not(HasSubstr("<script")));

  // Without a cookie, the entry page is the log-in form, which posts to login.html.
  Answer entry = get(shop.backend_port(), "/admin/index.html");
  EXPECT_THAT(entry.body, HasSubstr("<title>Korvani数字产品销售系统"));
  EXPECT_THAT(entry.body, HasSubstr("<input type=\"password\" name=\"password\">"));
  EXPECT_THAT(entry.body, HasSubstr("action=\"login.html\""));
}

TEST_F(ShopTest, EachLoggedOutStyleAnswersEveryProtectedPage) {
  // Pages one directory below /admin/ name the log-in page with "../". must_hold and must_lack are
  // skipped when empty.
  struct Case {
    LoggedOutStyle style;
    std::string page;
    int status;
    std::string location;
    std::string must_hold;
    std::string must_lack;
  } cases[] = {
      {LoggedOutStyle::redirect, "main.html", 302, "index.html", "", ""},
      {LoggedOutStyle::redirect, "platform/platformserList.html", 302, "../index.html", "", ""},
      {LoggedOutStyle::login_form, "main.html", 200, "", "<input type=\"password\" name=\"password\">",
       "<script"},
      {LoggedOutStyle::login_form, "directory/initadd.html", 200, "", "action=\"../login.html\"", "<option"},
      {LoggedOutStyle::script_redirect, "main.html", 200, "",
       "<script>window.location.href='index.html';</script>", "<form"},
      {LoggedOutStyle::script_redirect, "directory/saveDirectory.html", 200, "",
       "<script>window.location.href='../index.html';</script>", "添加成功"},
  };
  for (const Case& c : cases) {
    shop.set_logged_out_style(c.style);
    // Each request is a well-formed save posted without a cookie, so a page that acted on it would
    // add a directory.
    Answer a = post(shop.backend_port(), "/admin/" + c.page, save_body("X", "0"));
    SCOPED_TRACE(c.page);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.header("Location"), c.location);
    if (!c.must_hold.empty()) {
      EXPECT_THAT(a.body, HasSubstr(c.must_hold));
    }
    if (!c.must_lack.empty()) {
      EXPECT_THAT(a.body, Not(HasSubstr(c.must_lack)));
    }
  }
  // The shop starts with two directories. After every style has answered, there must still be only
  // those two.
  EXPECT_EQ(shop.directories().size(), 2u);  // nothing was saved without a session
}

TEST_F(ShopTest, LogOutAndExpiryEndSessions) {
  // Two log-ins get two different sessions, and logging one out leaves the other working.
  std::string first = log_in_backend();
  std::string second = log_in_backend();
  EXPECT_NE(first, second);
  EXPECT_EQ(get(shop.backend_port(), "/admin/main.html", first).status, 200);

  Answer out = get(shop.backend_port(), "/admin/logout.html", first);
  EXPECT_EQ(out.status, 302);
  // The log-out answer clears the cookie with Max-Age=0. The server must also forget the session,
  // so the old cookie gets a redirect afterwards.
  EXPECT_THAT(out.header("Set-Cookie"), HasSubstr("Max-Age=0"));
  EXPECT_EQ(get(shop.backend_port(), "/admin/main.html", first).status, 302);
  EXPECT_EQ(get(shop.backend_port(), "/admin/main.html", second).status, 200);

  // Ends every back-end session at once. A made-up cookie value fares the same way.
  shop.expire_backend_sessions();
  EXPECT_EQ(get(shop.backend_port(), "/admin/main.html", second).status, 302);
  EXPECT_EQ(get(shop.backend_port(), "/admin/main.html", "KSESSIONID=forged").status, 302);
}

// Sessions idle longer than the limit end, by the shop's own clock; each
// request a session makes starts its count again. Both sides alike.
TEST_F(ShopTest, IdleSessionsEndAfterTheLimitByTheShopsClock) {
  // The test moves this clock forward while the shop reads it to answer requests, so it is atomic.
  // No real time passes.
  std::atomic<std::int64_t> now{0};
  shop.set_clock([&] { return now.load(); });
  shop.set_session_idle_limit_ms(10 * 60 * 1000);
  const std::string backend = log_in_backend();
  const std::string supplier = log_in_supplier();
  const auto backend_alive = [&] {
    return get(shop.backend_port(), "/admin/main.html", backend).status == 200;
  };
  const auto supplier_alive = [&] {
    // The catalog page holds "parentId_" only for a supplier with a live session, as the catalog
    // page test shows.
    return post(shop.supplier_port(), "/front/inter/dirList.htm", "topValue=", supplier)
               .body.find("parentId_") != std::string::npos;
  };
  struct Step {
    std::int64_t minutes;  // after the last request
    bool alive;
  };
  // Every five minutes keeps them; exactly ten is still in; a minute more ends them.
  for (const Step step : {Step{5, true}, Step{5, true}, Step{10, true}, Step{11, false}}) {
    now += step.minutes * 60 * 1000;
    EXPECT_EQ(backend_alive(), step.alive) << step.minutes;
    EXPECT_EQ(supplier_alive(), step.alive) << step.minutes;
  }
  // Ended for good: a new request at once does not bring it back.
  EXPECT_FALSE(backend_alive());
  EXPECT_FALSE(supplier_alive());
  // Without a limit nothing ends however long it idles.
  shop.set_session_idle_limit_ms(0);
  const std::string again = log_in_backend();
  now += 48LL * 60 * 60 * 1000;
  EXPECT_EQ(get(shop.backend_port(), "/admin/main.html", again).status, 200);
}

// ---- platform list --------------------------------------------------------

TEST_F(ShopTest, PlatformListHasOneRowPerPlatformInTheScrapedShape) {
  // The form field's value is arbitrary. The page's rows must match the pattern the tool scrapes
  // with.
  Answer a = admin("platform/platformserList.html", "validate_post_send=Tue+Feb+3+2016", log_in_backend());
  ASSERT_EQ(a.status, 200);
  auto rows = all_matches(a.body, kPlatformRow);
  // There are exactly two platforms: the reachable supplier and a second one whose host nothing
  // answers.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][1], shop.supplier_host());
  EXPECT_EQ(rows[0][2], shop.platform_id());
  EXPECT_EQ(rows[1][1], shop.unreachable_host());
  EXPECT_EQ(rows[1][2], shop.unreachable_platform_id());
  EXPECT_NE(shop.platform_id(), shop.unreachable_platform_id());

  EXPECT_THAT(a.body, HasSubstr("<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
                                "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">"));
  EXPECT_THAT(a.body, HasSubstr("jquery.min.js"));
  EXPECT_THAT(a.body, HasSubstr("jquery-1.7.2.min.js"));
  EXPECT_THAT(a.body, HasSubstr("window.location.href"));

  // The second platform stays on this machine and nothing answers there.
  EXPECT_EQ(shop.unreachable_host().rfind("127.0.0.1:", 0), 0u);
  EXPECT_FALSE(Client(std::stoi(shop.unreachable_host().substr(10))).connected());
}

// ---- directories ----------------------------------------------------------

TEST_F(ShopTest, SaveDirectoryFormDecodesTheTitleAndChecksTheParent) {
  const std::string cookie = log_in_backend();
  // The first directory serves as an existing parent for the "Sub" case.
  const std::string top = shop.directories()[0].id;
  // title goes into the body as written, so each case tests the shop's decoding. '+' becomes a
  // space. A '%' not followed by two hex digits stays. '&' ends the field, so "A&amp;B" keeps only
  // "A". A blank title counts as empty.
  struct Case {
    const char* what;
    std::string title;  // as put into the body
    std::string parent;
    bool created;
    std::string stored;   // the name the shop holds
    std::string message;  // part of a refusal
  } cases[] = {
      {"plain top level", "Games", "0", true, "Games", ""},
      {"raw UTF-8 with an emoji", "\xF0\x9F\x8E\xAE游戏", "0", true, "\xF0\x9F\x8E\xAE游戏", ""},
      {"percent escapes and plus", "%E8%AF%9D+A", "0", true, "话 A", ""},
      {"a lone percent stays", "100%好评", "0", true, "100%好评", ""},
      {"an ampersand ends the field", "A&amp;B", "0", true, "A", ""},
      {"under an existing parent", "Sub", top, true, "Sub", ""},
      {"empty title", "", "0", false, "", "标题不能为空"},
      {"blank title", "+", "0", false, "", "标题不能为空"},
      {"unknown parent", "Orphan", "zzzzzzzz", false, "", "上级目录不存在"},
      {"empty parent", "Orphan", "", false, "", "上级目录不存在"},
  };
  // Every case must answer 200 whether it saves or not. Success shows as a message and one more
  // directory.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::size_t before = shop.directories().size();
    Answer a = admin("directory/saveDirectory.html", save_body(c.title, c.parent), cookie);
    ASSERT_EQ(a.status, 200);
    auto dirs = shop.directories();
    if (c.created) {
      EXPECT_THAT(a.body, HasSubstr("添加成功"));
      ASSERT_EQ(dirs.size(), before + 1);
      EXPECT_EQ(dirs.back().name, c.stored);
      EXPECT_EQ(dirs.back().parent_id, c.parent);
      // New ids are 8 lowercase hex digits, the length id_before_marker takes.
      EXPECT_TRUE(std::regex_match(dirs.back().id, std::regex("[0-9a-f]{8}")));
    } else {
      EXPECT_THAT(a.body, Not(HasSubstr("添加成功")));
      EXPECT_THAT(a.body, HasSubstr(c.message));
      EXPECT_EQ(dirs.size(), before);
    }
  }
  auto dirs = shop.directories();
  // Checks every pair, so no two directories, old or new, share an id.
  for (std::size_t i = 0; i < dirs.size(); ++i) {
    for (std::size_t k = i + 1; k < dirs.size(); ++k) EXPECT_NE(dirs[i].id, dirs[k].id);
  }
}

TEST_F(ShopTest, DirectoryPagesListEveryDirectoryInTheLookedUpShape) {
  const std::string cookie = log_in_backend();
  // Adds a name needing escaping and "Twin" twice, once at top level and once under the first
  // directory. The name decides what gets looked up, not the parent.
  shop.add_directory("Tom & Jerry");
  shop.add_directory("Twin");
  shop.add_directory("Twin", shop.directories()[0].id);
  auto dirs = shop.directories();

  Answer add = admin("directory/initadd.html", "", cookie);
  Answer batch = admin("platform/batchAddGoods.html", "", cookie);
  for (const auto& d : dirs) {
    std::string escaped = d.name == "Tom & Jerry" ? "Tom &amp; Jerry" : d.name;
    // Each option line must match to the byte, with its CR LF. Both the directory page and the
    // batch page list every directory.
    EXPECT_THAT(add.body, HasSubstr("<option value=\"" + d.id + "\" >" + escaped + "</option>\r\n"));
    EXPECT_THAT(batch.body, HasSubstr("<input type=\"checkbox\" name=\"goodDirs\" value=\"" + d.id +
                                      "\" />----" + escaped + "<br/>\r\n"));
  }
  // Sub-directories get no "&nbsp;" indentation.
  EXPECT_THAT(add.body, Not(HasSubstr("&nbsp;")));
  // A repeated name: the last one listed wins, as the docking run reads it.
  EXPECT_EQ(id_before_marker(add.body, "\" >Twin</option>", "<option value=\""), dirs.back().id);
  EXPECT_EQ(id_before_marker(batch.body, "\" />----Twin<br/>", "value=\""), dirs.back().id);
  EXPECT_EQ(id_before_marker(add.body, "\" >Tom &amp; Jerry</option>", "<option value=\""), dirs[2].id);

  shop.remove_directory(dirs.back().id);
  EXPECT_EQ(shop.directories().size(), dirs.size() - 1);
}

// A back end that writes names raw: the same pages, "&" and "<" as stored;
// the goods page likewise.
TEST_F(ShopTest, WithoutEscapingNamesStandRawOnEveryPage) {
  // Escaping is turned off before the names are added and read. Turning it back on at the end
  // affects the very next page.
  const std::string cookie = log_in_backend();
  shop.set_html_escaping(false);
  const std::string id = shop.add_directory("Tom & <Jerry>");
  shop.set_goods("100102", {{"g1", "100% & more"}});
  Answer add = admin("directory/initadd.html", "", cookie);
  Answer batch = admin("platform/batchAddGoods.html", "", cookie);
  Answer goods = admin("platform/platFormDirGoodsDataQuery.html",
                       "keyWord=&keyType=1&goodPlat=0&platFormId=" + shop.platform_id() +
                           "&directoryId=100102&nowPage=1&everyPage=20",
                       cookie);
  // "&" and "<" stand as stored, on the option list, the check-box list and the goods page alike.
  EXPECT_THAT(add.body, HasSubstr("<option value=\"" + id + "\" >Tom & <Jerry></option>"));
  EXPECT_THAT(batch.body, HasSubstr("value=\"" + id + "\" />----Tom & <Jerry><br/>"));
  EXPECT_THAT(goods.body, HasSubstr("100% & more"));
  EXPECT_THAT(goods.body, Not(HasSubstr("&amp;")));

  shop.set_html_escaping(true);
  EXPECT_THAT(admin("directory/initadd.html", "", cookie).body,
              HasSubstr(">Tom &amp; &lt;Jerry&gt;</option>"));
}

// ---- goods ------------------------------------------------------------------

TEST_F(ShopTest, GoodsQueryPagesTwentyAtATimeWithTheSessionKey) {
  const std::string cookie = log_in_backend();
  // Queries one page of twenty goods of a directory on a platform, with the given session's
  // cookie.
  auto query = [&](const std::string& platform, const std::string& dir, int page, const std::string& c) {
    return admin("platform/platFormDirGoodsDataQuery.html",
                 "keyWord=&keyType=1&goodPlat=0&platFormId=" + platform + "&directoryId=" + dir +
                     "&nowPage=" + std::to_string(page) + "&everyPage=20",
                 c);
  };
  // Directory 100101 holds 25 goods, so page 1 has 20, page 2 has 5 starting at the 21st, and page
  // 3 has none. 100103 is not in the data, and its goods are generated. Another platform lists
  // nothing.
  struct Case {
    const char* what;
    std::string platform, dir;
    int page;
    std::size_t goods;
    std::string first_id;
  } cases[] = {
      {"first page of 25", shop.platform_id(), "100101", 1, 20, "10010101"},
      {"second page of 25", shop.platform_id(), "100101", 2, 5, "10010121"},
      {"past the end", shop.platform_id(), "100101", 3, 0, ""},
      {"a few from data", shop.platform_id(), "100102", 1, 3, "10010201"},
      {"declared without goods", shop.platform_id(), "100302", 1, 0, ""},
      {"not in the data: generated", shop.platform_id(), "100103", 1, 3, "10010301"},
      {"unknown directory", shop.platform_id(), "999", 1, 0, ""},
      {"another platform", shop.unreachable_platform_id(), "100101", 1, 0, ""},
  };
  std::string key;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto matches = all_matches(query(c.platform, c.dir, c.page, cookie).body, kGoods);
    std::vector<std::string> ids;
    std::vector<std::string> keys;
    // Splits the matches by branch. A filled group 1 is a goods id, and otherwise group 2 is the
    // key.
    for (const auto& m : matches) (m[1].empty() ? keys : ids).push_back(m[1].empty() ? m[2] : m[1]);
    EXPECT_EQ(ids.size(), c.goods);
    if (!ids.empty()) {
      EXPECT_EQ(ids[0], c.first_id);
    }
    // The key appears exactly once on every page, even on one without goods.
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_TRUE(std::regex_match(keys[0], std::regex("[0-9a-f]{32}")));
    // The first key seen is kept, and every later page of the same session must carry the same
    // key.
    if (key.empty()) key = keys[0];
    EXPECT_EQ(keys[0], key);  // one key per session
  }
  std::string other_key;
  // A second log-in is a new session and must get a different key.
  for (const auto& m : all_matches(query(shop.platform_id(), "100101", 1, log_in_backend()).body, kGoods)) {
    other_key += m[2];
  }
  EXPECT_NE(other_key, key);

  // set_goods replaces the list, so page 1 now gives one goods match and one key match. Only the
  // goods match fills group 1, so joining both group 1 values gives "G1".
  shop.set_goods("100101", {{"G1", "A&B"}});
  auto replaced = all_matches(query(shop.platform_id(), "100101", 1, cookie).body, kGoods);
  ASSERT_EQ(replaced.size(), 2u);
  EXPECT_EQ(replaced[0][1] + replaced[1][1], "G1");
}

// What the goods query pages show of one directory, page by page.
std::vector<std::vector<std::string>> goods_pages(DemoShop& shop, const std::string& cookie,
                                                  const std::string& dir) {
  // Stops at the first empty page, so a directory without goods gives no pages at all. At most ten
  // pages are read, which is 200 goods.
  std::vector<std::vector<std::string>> pages;
  for (int page = 1; page <= 10; ++page) {
    const Answer a = post(shop.backend_port(), "/admin/platform/platFormDirGoodsDataQuery.html",
                          "keyWord=&keyType=1&goodPlat=0&platFormId=" + shop.platform_id() +
                              "&directoryId=" + dir + "&nowPage=" + std::to_string(page) + "&everyPage=20",
                          cookie);
    std::vector<std::string> ids;
    for (const auto& m : all_matches(a.body, kGoods))
      if (!m[1].empty()) ids.push_back(m[1]);
    if (ids.empty()) break;
    pages.push_back(ids);
  }
  return pages;
}

// Joins the pages in order into the whole list of ids.
std::vector<std::string> flat(const std::vector<std::vector<std::string>>& pages) {
  std::vector<std::string> all;
  for (const auto& page : pages) all.insert(all.end(), page.begin(), page.end());
  return all;
}

TEST_F(ShopTest, NewGoodsLandWhereTheSupplierListsThemWithIdsNeverUsedBefore) {
  const std::string cookie = log_in_backend();
  // position unset means the end of the list. The start counts (3 in 100102, 25 in 100101, 3 in
  // 100402, 3 in 100401) give the page sizes: for example 18 put first in 100402 makes 21 goods,
  // so pages of 20 and 1.
  struct Case {
    const char* what;
    std::string dir;
    int count;
    std::optional<std::size_t> position;
    std::vector<std::size_t> page_sizes;  // after the new goods
    std::size_t new_at;                   // where the first new id stands in the whole list
  } cases[] = {
      {"a directory of one page: at its end", "100102", 2, std::nullopt, {5}, 3},
      {"a directory of two pages: on the second", "100101", 3, std::nullopt, {20, 8}, 25},
      {"a directory that had none", "100302", 1, std::nullopt, {1}, 0},
      {"generated goods stay in front", "100103", 1, std::nullopt, {4}, 3},
      {"newest first moves the older ones on", "100402", 18, std::size_t{0}, {20, 1}, 0},
      {"a position past the end is the end", "100401", 1, std::size_t{99}, {4}, 3},
  };
  // Every id in use at the start. Each id handed out in any case must be new to this set.
  std::set<std::string> every_id;
  for (const auto& [dir, ids] : shop.goods_by_directory()) every_id.insert(ids.begin(), ids.end());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::string> before = flat(goods_pages(shop, cookie, c.dir));
    const std::vector<std::string> added = shop.add_goods(c.dir, c.count, c.position);
    ASSERT_EQ(added.size(), static_cast<std::size_t>(c.count));
    for (const std::string& id : added) EXPECT_TRUE(every_id.insert(id).second) << id << " was used before";
    const auto pages = goods_pages(shop, cookie, c.dir);
    std::vector<std::size_t> sizes;
    for (const auto& page : pages) sizes.push_back(page.size());
    EXPECT_EQ(sizes, c.page_sizes);
    // The older goods keep their order around the new ones.
    std::vector<std::string> expected = before;
    // The expected list is the old one with the new ids spliced in at new_at. The page list and
    // goods_by_directory must both equal it.
    expected.insert(expected.begin() + static_cast<std::ptrdiff_t>(c.new_at), added.begin(), added.end());
    EXPECT_EQ(flat(pages), expected);
    EXPECT_EQ(shop.goods_by_directory()[c.dir], expected);
  }
  // An id the data gave to goods already is never handed out again.
  DemoShop other;
  other.set_goods("100201", {{"1002019001", "旧商品"}});
  const auto ids = other.add_goods("100201", 1);
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_NE(ids[0], "1002019001");
  EXPECT_EQ(other.goods_by_directory()["100201"], (std::vector<std::string>{"1002019001", ids[0]}));
}

TEST_F(ShopTest, TheGoodsPagePutsNewGoodsOnSaleByHand) {
  const std::string cookie = log_in_backend();
  // The goods page needs no session.
  const Answer page = get(shop.backend_port(), "/demo/goods");
  ASSERT_EQ(page.status, 200);
  EXPECT_THAT(page.body, HasSubstr("<form method=\"post\" action=\"/demo/goods\">"));
  // Every sub-directory of the catalog with its count of goods, and no main directory.
  EXPECT_THAT(page.body, HasSubstr("value=\"100101\" /></td><td>100101</td><td>腾讯游戏</td><td>25</td>"));
  EXPECT_THAT(page.body, HasSubstr("<td>100302</td><td>🎲桌游点数</td><td>0</td>"));
  EXPECT_THAT(page.body, Not(HasSubstr("name=\"directoryId\" value=\"1001\"")));

  // Each case posts to the goods page on its own. Counts outside 1 to 1000, a missing count, a
  // missing directory and a main directory are refused, and the count of 100102 stays as it was.
  struct Case {
    const char* what;
    std::string body;
    const char* says;
    std::size_t goods_after;  // of 100102
  } cases[] = {
      {"two at the end", "directoryId=100102&count=2&position=end", "已给子目录100102上架2个新商品：", 5},
      {"one first", "directoryId=100102&count=1&position=start", "上架1个新商品", 6},
      {"no count", "directoryId=100102&count=", "新商品个数要在1到1000之间", 6},
      {"a count that is no number", "directoryId=100102&count=-3", "新商品个数要在1到1000之间", 6},
      {"too many", "directoryId=100102&count=1001", "新商品个数要在1到1000之间", 6},
      {"no directory", "count=2", "请选一个子目录", 6},
      {"a main directory", "directoryId=1001&count=2", "请选一个子目录", 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Answer a = post(shop.backend_port(), "/demo/goods", c.body);
    EXPECT_EQ(a.status, 200);
    EXPECT_THAT(a.body, HasSubstr(c.says));
    EXPECT_EQ(shop.goods_by_directory()["100102"].size(), c.goods_after);
  }
  const auto pages = goods_pages(shop, cookie, "100102");
  ASSERT_EQ(pages.size(), 1u);
  ASSERT_EQ(pages[0].size(), 6u);
  // Index 1 holds the old first goods, so the one put at the start sits at index 0.
  EXPECT_EQ(pages[0][1], "10010201");  // the one put first stands before the old ones
  EXPECT_THAT(get(shop.backend_port(), "/demo/goods").body,
              HasSubstr("<td>100102</td><td>网易游戏</td><td>6</td>"));
}

TEST_F(ShopTest, GoodsTakenOffSaleLeaveTheListAndComeBackWithTheirIds) {
  // position unset takes from the end of the list. A position takes count goods starting there and
  // stops at the list's end. Counts of zero or less, positions past the end, empty and unknown
  // directories take nothing.
  struct Case {
    const char* what;
    std::string dir;
    int count;
    std::optional<std::size_t> position;
    std::vector<std::string> taken;
  } cases[] = {
      {"from the end", "100101", 2, std::nullopt, {"10010124", "10010125"}},
      {"from a position", "100102", 2, std::size_t{1}, {"10010202", "10010203"}},
      {"more than a position leaves", "100201", 5, std::size_t{1}, {"10020102"}},
      {"more than listed", "100401", 5, std::nullopt, {"10040101", "10040102", "10040103"}},
      {"generated goods", "100402", 1, std::nullopt, {"10040203"}},
      {"a position past the end", "100402", 1, std::size_t{7}, {}},
      {"none asked", "100301", 0, std::nullopt, {}},
      {"a negative count", "100301", -2, std::nullopt, {}},
      {"a directory without goods", "100302", 1, std::nullopt, {}},
      {"an unknown directory", "999", 3, std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto all_before = shop.goods_by_directory();
    const bool known = all_before.count(c.dir) > 0;
    std::vector<std::string> expected = known ? all_before.at(c.dir) : std::vector<std::string>{};
    // Each taken id must be in the old list, or find gives end().
    for (const std::string& id : c.taken) expected.erase(std::find(expected.begin(), expected.end(), id));
    EXPECT_EQ(shop.withdraw_goods(c.dir, c.count, c.position), c.taken);
    const auto all_after = shop.goods_by_directory();
    // An unknown directory does not become one with an empty list.
    ASSERT_EQ(all_after.count(c.dir), known ? 1u : 0u);
    if (known) {
      EXPECT_EQ(all_after.at(c.dir), expected);
    }
  }

  // Put on sale again: at the end, in the order asked, once.
  const std::vector<std::string> kept = shop.goods_by_directory()["100101"];
  // Only ids taken off this directory come back, in the order asked, each once. "nope" and the
  // repeated "10010125" are dropped, and the rest are put at the end of the list.
  EXPECT_EQ(shop.relist_goods("100101", {"10010125", "nope", "10010124", "10010125"}),
            (std::vector<std::string>{"10010125", "10010124"}));
  std::vector<std::string> relisted = kept;
  relisted.insert(relisted.end(), {"10010125", "10010124"});
  EXPECT_EQ(shop.goods_by_directory()["100101"], relisted);
  // Already listed again, so nothing more is relisted. The same goes for an id taken off a
  // different directory.
  EXPECT_TRUE(shop.relist_goods("100101", {"10010124"}).empty());
  EXPECT_TRUE(shop.relist_goods("100301", {"10020102"}).empty());  // taken off another directory
  EXPECT_EQ(shop.goods_by_directory()["100101"], relisted);
  // Listed again by set_goods: relisting does not list it twice.
  shop.set_goods("100102", {{"10010201", "网易一卡通10元"}, {"10010202", "网易一卡通30元"}});
  // set_goods listed 10010202 again, so relisting skips it and brings back only 10010203.
  EXPECT_EQ(shop.relist_goods("100102", {"10010202", "10010203"}), (std::vector<std::string>{"10010203"}));
  EXPECT_EQ(shop.goods_by_directory()["100102"],
            (std::vector<std::string>{"10010201", "10010202", "10010203"}));

  // The id of goods taken off sale still names them: new goods get another.
  DemoShop other;
  other.set_goods("100201", {{"1002019001", "旧商品"}});
  // The withdrawn id stays reserved, and add_goods must not hand it out again.
  ASSERT_EQ(other.withdraw_goods("100201", 1), (std::vector<std::string>{"1002019001"}));
  const auto ids = other.add_goods("100201", 1);
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_NE(ids[0], "1002019001");
}

TEST_F(ShopTest, GoodsPagesCloseUpAfterGoodsAreTakenOffSale) {
  const std::string cookie = log_in_backend();
  const std::vector<std::string> before = flat(goods_pages(shop, cookie, "100101"));
  ASSERT_EQ(before.size(), 25u);
  // Position 3 is the fourth goods, so two taken from there are the fourth and fifth ids.
  const auto taken = shop.withdraw_goods("100101", 2, std::size_t{3});
  ASSERT_EQ(taken, (std::vector<std::string>{"10010104", "10010105"}));
  auto pages = goods_pages(shop, cookie, "100101");
  ASSERT_EQ(pages.size(), 2u);
  ASSERT_EQ(pages[0].size(), 20u);
  EXPECT_EQ(pages[0][3], "10010106");   // the later goods moved up two places
  EXPECT_EQ(pages[0][19], "10010122");  // from the second page onto the first
  EXPECT_EQ(pages[1], (std::vector<std::string>{"10010123", "10010124", "10010125"}));

  // Relisted goods go to the end, so they follow 10010125 on the second page.
  ASSERT_EQ(shop.relist_goods("100101", taken), taken);
  pages = goods_pages(shop, cookie, "100101");
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[1], (std::vector<std::string>{"10010123", "10010124", "10010125", "10010104", "10010105"}));

  // Every goods taken off: the page of a directory without goods.
  ASSERT_EQ(shop.withdraw_goods("100101", 1000).size(), 25u);
  const Answer empty = post(shop.backend_port(), "/admin/platform/platFormDirGoodsDataQuery.html",
                            "keyWord=&keyType=1&goodPlat=0&platFormId=" + shop.platform_id() +
                                "&directoryId=100101&nowPage=1&everyPage=20",
                            cookie);
  // With nothing listed, the page shows the text used for no goods and a total of zero.
  EXPECT_THAT(empty.body, HasSubstr("暂无商品"));
  EXPECT_THAT(empty.body, HasSubstr("共0条"));
}

// The check-list items the program's own catalog reader makes of a page
// (UTF-8 here), and whether it takes the page for a whole one.
std::vector<std::string> catalog_items(const std::string& page) {
  // Runs the program's own catalog reader on the page, after turning the UTF-8 page into the
  // program's ANSI encoding. Failures of the EXPECTs here are reported against the calling test.
  EXPECT_TRUE(korvani::catalog_page_whole(page));
  // A directory of this call's own, given to the reader as its files directory.
  korvani::test::TempDir dir;
  korvani::ProgramState state;
  state.files_dir = dir.path().string();
  state.catalog_text = korvani::utf8_to_ansi(page);
  korvani::CatalogTable table;
  const korvani::CatalogReadResult result = korvani::read_catalog(state, table);
  // The reader must log nothing for the page. Its log is shown, turned back to UTF-8, when it
  // does.
  EXPECT_TRUE(result.log.empty()) << korvani::ansi_to_utf8(result.log);
  std::vector<std::string> items;
  for (std::string_view item : result.items) items.push_back(korvani::ansi_to_utf8(item));
  return items;
}

TEST_F(ShopTest, ADroppedDirectoryLeavesTheCatalogAndItsGoodsPagesAreEmpty) {
  const std::string cookie = log_in_backend();
  // 555 is known only through its goods. 100301 is left with an empty list that is still an entry,
  // so dropping it must remove that entry too.
  shop.set_goods("555", {{"55501", "只在商品里的目录"}});
  ASSERT_EQ(shop.withdraw_goods("100301", 1), (std::vector<std::string>{"10030101"}));
  struct Case {
    const char* what;
    std::string id;
    std::vector<std::string> gone;     // directories of the catalog it takes away
    std::vector<std::string> emptied;  // sub-directories whose goods pages it empties
  } cases[] = {
      {"a sub-directory", "100202", {"100202"}, {"100202"}},
      {"a main directory with its sub-directories",
       "1003",
       {"1003", "100301", "100302"},
       {"100301", "100302"}},
      {"a main directory without any", "1005", {"1005"}, {}},
      {"a directory known by its goods only", "555", {}, {"555"}},
      {"an unknown id", "7777", {}, {}},
      {"one dropped already", "100202", {}, {}},
  };
  // gone lists the catalog directories that must disappear. emptied lists the entries of
  // goods_by_directory that must go, each once.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto dirs_before = shop.catalog_directories();
    const auto goods_before = shop.goods_by_directory();
    const std::vector<std::string> items_before = catalog_items(shop.catalog_page());
    shop.drop_catalog_directory(c.id);

    std::vector<std::string> expected_ids;
    for (const auto& d : dirs_before)
      if (std::find(c.gone.begin(), c.gone.end(), d.id) == c.gone.end()) expected_ids.push_back(d.id);
    std::vector<std::string> ids;
    for (const auto& d : shop.catalog_directories()) ids.push_back(d.id);
    EXPECT_EQ(ids, expected_ids);

    // The program reads the page whole: the others' items stay, word for word.
    std::vector<std::string> expected_items;
    for (const std::string& item : items_before) {
      // An item belongs to a dropped directory when it holds "ID:<id>----". Every other item must
      // stay as it was.
      if (std::none_of(c.gone.begin(), c.gone.end(), [&](const std::string& id) {
            return item.find("ID:" + id + "----") != std::string::npos;
          }))
        expected_items.push_back(item);
    }
    EXPECT_EQ(catalog_items(shop.catalog_page()), expected_items);
    // The supplier's catalog page after the drop is the shop's catalog page.
    EXPECT_EQ(
        post(shop.supplier_port(), "/front/inter/dirList.htm", "validate_post_send=x", log_in_supplier())
            .body,
        shop.catalog_page());

    auto expected_goods = goods_before;
    for (const std::string& id : c.emptied) {
      // erase returning 1 checks that the entry existed before the drop.
      ASSERT_EQ(expected_goods.erase(id), 1u) << id;
      EXPECT_TRUE(goods_pages(shop, cookie, id).empty()) << id;
    }
    EXPECT_EQ(shop.goods_by_directory(), expected_goods);
  }
  // Dropped stays dropped: nothing is put on sale there again.
  EXPECT_TRUE(shop.add_goods("100301", 2).empty());
  EXPECT_TRUE(shop.withdraw_goods("100301", 1).empty());
  EXPECT_TRUE(shop.relist_goods("100301", {"10030101"}).empty());
  shop.set_goods("100301", {{"10030101", "Steam钱包100元"}});
  EXPECT_TRUE(goods_pages(shop, cookie, "100301").empty());
  EXPECT_EQ(shop.goods_by_directory().count("100301"), 0u);
}

TEST_F(ShopTest, TheGoodsPageTakesGoodsOffSaleAndDropsDirectoriesByHand) {
  const Answer page = get(shop.backend_port(), "/demo/goods");
  ASSERT_EQ(page.status, 200);
  // The page offers both actions through hidden "do" fields.
  EXPECT_THAT(page.body, HasSubstr("<input type=\"hidden\" name=\"do\" value=\"withdraw\" />"));
  EXPECT_THAT(page.body, HasSubstr("<input type=\"hidden\" name=\"do\" value=\"drop\" />"));
  // Names stand as the catalog page writes them, escaped once.
  EXPECT_THAT(page.body, HasSubstr("<option value=\"100202\">100202 联通&amp;电信（3个商品）</option>"));
  EXPECT_THAT(page.body, HasSubstr("<option value=\"1002\">主目录 1002 话费&amp;流量</option>"));
  EXPECT_THAT(page.body, HasSubstr("<option value=\"100302\">　子目录 100302 🎲桌游点数</option>"));
  EXPECT_THAT(page.body, Not(HasSubstr("&amp;amp;")));

  // "a&b<🎲" typed as a directory id.
  const std::string odd_id = "a%26b%3C%F0%9F%8E%B2";
  // Each case posts to the page on its own, in this order, so counts carry over. 100101 starts
  // with 25 goods and the catalog with 14 directories. Dropping 100202 leaves 13, and dropping
  // 1003 with its two sub-directories leaves 10.
  struct Case {
    const char* what;
    std::string body;
    const char* says;
    std::size_t goods_after;        // of 100101
    std::size_t directories_after;  // of the catalog
  } cases[] = {
      {"two off", "do=withdraw&directoryId=100101&count=2", "已从子目录100101下架2个商品：10010124, 10010125",
       23, 14},
      {"a count that is no number", "do=withdraw&directoryId=100101&count=abc", "下架个数要在1到1000之间", 23,
       14},
      {"a negative count", "do=withdraw&directoryId=100101&count=-1", "下架个数要在1到1000之间", 23, 14},
      {"a huge count", "do=withdraw&directoryId=100101&count=99999999999999999999", "下架个数要在1到1000之间",
       23, 14},
      {"no count", "do=withdraw&directoryId=100101", "下架个数要在1到1000之间", 23, 14},
      {"more than are listed", "do=withdraw&directoryId=100102&count=9", "已从子目录100102下架3个商品：", 23,
       14},
      {"nothing left to take", "do=withdraw&directoryId=100102&count=1", "子目录100102没有在售的商品", 23,
       14},
      {"no directory", "do=withdraw&count=1", "请选一个子目录", 23, 14},
      {"a main directory", "do=withdraw&directoryId=1001&count=1", "没有ID为1001的子目录", 23, 14},
      {"an odd unknown id", "do=withdraw&count=1&directoryId=" + odd_id, "没有ID为a&amp;b&lt;🎲的子目录", 23,
       14},
      {"a sub-directory dropped", "do=drop&directoryId=100202",
       "已删除子目录100202（联通&amp;电信），卡盟目录页不再列出", 23, 13},
      {"a main directory dropped", "do=drop&directoryId=1003", "已删除主目录1003（🎮游戏点卡）及其2个子目录",
       23, 10},
      {"dropped again", "do=drop&directoryId=100202", "没有ID为100202的目录（或已删除）", 23, 10},
      {"no directory to drop", "do=drop", "请选一个目录", 23, 10},
      {"an odd id to drop", "do=drop&directoryId=" + odd_id, "没有ID为a&amp;b&lt;🎲的目录", 23, 10},
      {"goods for a dropped directory", "directoryId=100301&count=1", "没有ID为100301的子目录（或已删除）",
       23, 10},
      {"an unknown action", "do=%3Cb%3E&directoryId=100101&count=1", "不认识的操作：&lt;b&gt;", 23, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Answer a = post(shop.backend_port(), "/demo/goods", c.body);
    EXPECT_EQ(a.status, 200);
    EXPECT_THAT(a.body, HasSubstr(c.says));
    // The odd id must come back escaped, never raw.
    EXPECT_THAT(a.body, Not(HasSubstr("a&b<")));
    // Every answer links back to the goods page.
    EXPECT_THAT(a.body, HasSubstr("<a href=\"/demo/goods\">"));
    EXPECT_EQ(shop.goods_by_directory()["100101"].size(), c.goods_after);
    EXPECT_EQ(shop.catalog_directories().size(), c.directories_after);
  }
  // Dropped directories are no longer offered. 100101 shows the 23 left after the two taken off.
  const std::string after = get(shop.backend_port(), "/demo/goods").body;
  EXPECT_THAT(after, Not(HasSubstr("value=\"100202\"")));
  EXPECT_THAT(after, Not(HasSubstr("value=\"1003\"")));
  EXPECT_THAT(after, HasSubstr("<td>100101</td><td>腾讯游戏</td><td>23</td>"));
}

TEST_F(ShopTest, BrokenPagingAnswersPageOneForEveryPage) {
  const std::string cookie = log_in_backend();
  // Ids of one page of 100101, which holds 25 goods.
  auto first_ids = [&](int page) {
    std::vector<std::string> ids;
    const Answer a = admin("platform/platFormDirGoodsDataQuery.html",
                           "keyWord=&keyType=1&goodPlat=0&platFormId=" + shop.platform_id() +
                               "&directoryId=100101&nowPage=" + std::to_string(page) + "&everyPage=20",
                           cookie);
    for (const auto& m : all_matches(a.body, kGoods))
      if (!m[1].empty()) ids.push_back(m[1]);
    return ids;
  };
  // With paging broken, every page number gets page 1's twenty goods. Turning it off restores the
  // real second page.
  shop.set_goods_paging_broken(true);
  for (int page : {2, 3, 7}) {
    const auto ids = first_ids(page);
    ASSERT_EQ(ids.size(), 20u) << page;
    EXPECT_EQ(ids[0], "10010101") << page;
  }
  shop.set_goods_paging_broken(false);
  const auto second = first_ids(2);
  ASSERT_EQ(second.size(), 5u);
  EXPECT_EQ(second[0], "10010121");
}

TEST_F(ShopTest, BatchSaveDocksGoodsOnlyWithTheIssuedKey) {
  const std::string cookie = log_in_backend();
  Answer page = admin("platform/platFormDirGoodsDataQuery.html",
                      "keyWord=&keyType=1&goodPlat=0&platFormId=" + shop.platform_id() +
                          "&directoryId=100102&nowPage=1&everyPage=20",
                      cookie);
  std::string key;
  // The key comes from the goods page of this session, before any batch save.
  for (const auto& m : all_matches(page.body, kGoods)) key += m[2];
  ASSERT_FALSE(key.empty());
  const std::string dir = shop.directories()[0].id;

  // Both a wrong key and an empty one are refused. With the right key, ids are docked once each,
  // so docking 10010202 twice still lists it once. An empty id list and an unknown directory get
  // their own replies.
  struct Case {
    const char* what;
    std::string body;
    bool key_ok;
    std::vector<std::string> ids;
    std::string reply;
  } cases[] = {
      {"wrong key", "signStr=nope&goodIds=10010201&goodDirs=" + dir, false, {"10010201"}, "秘钥错误"},
      {"no key yet", "signStr=&goodIds=10010201&goodDirs=" + dir, false, {"10010201"}, "秘钥错误"},
      {"right key",
       "signStr=" + key + "&goodIds=10010201,10010202&goodDirs=" + dir,
       true,
       {"10010201", "10010202"},
       "对接成功"},
      {"again, one more",
       "signStr=" + key + "&goodIds=10010202,10010203&goodDirs=" + dir,
       true,
       {"10010202", "10010203"},
       "对接成功"},
      {"no goods", "signStr=" + key + "&goodIds=&goodDirs=" + dir, true, {}, "请选择要对接的商品"},
      {"unknown directory",
       "signStr=" + key + "&goodIds=1&goodDirs=nothere1",
       true,
       {"1"},
       "请选择要对接的目录"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Answer a = admin("platform/batchSaveGoodAndDirectory.html", c.body, cookie);
    EXPECT_THAT(a.body, HasSubstr(c.reply));
    // A record is added for every batch save, refused or not, so size and the last entry can be
    // checked each time.
    const demo_shop::BatchSave s = shop.batch_saves().back();
    EXPECT_EQ(s.key_ok, c.key_ok);
    EXPECT_EQ(s.good_ids, c.ids);
    // A request takes effect exactly when its batch save was accepted.
    EXPECT_EQ(shop.requests().back().took_effect, s.accepted);
  }
  EXPECT_EQ(shop.batch_saves().size(), std::size(cases));
  // Docked goods accumulate in first-docked order.
  EXPECT_EQ(shop.goods_docked(dir), (std::vector<std::string>{"10010201", "10010202", "10010203"}));
  EXPECT_TRUE(shop.goods_docked("nothere1").empty());
}

// ---- answer styles ------------------------------------------------------------

TEST(AnswerStyleNamesTest, EveryStyleIsFoundByItsCommandLineName) {
  // Every style of each family must parse back from the name style_name gives it.
  for (LoggedOutStyle style : demo_shop::kLoggedOutStyles) {
    EXPECT_EQ(demo_shop::parse_logged_out_style(demo_shop::style_name(style)), style)
        << demo_shop::style_name(style);
  }
  for (SaveStyle style : demo_shop::kSaveStyles) {
    EXPECT_EQ(demo_shop::parse_save_style(demo_shop::style_name(style)), style)
        << demo_shop::style_name(style);
  }
  for (BatchStyle style : demo_shop::kBatchStyles) {
    EXPECT_EQ(demo_shop::parse_batch_style(demo_shop::style_name(style)), style)
        << demo_shop::style_name(style);
  }
  // The empty name, a name in different case, names with the underscores of the enumerators, and
  // one with a trailing space are refused by every family.
  for (const char* unknown : {"", "Page", "script_spaced", "login_form", "json "}) {
    EXPECT_FALSE(demo_shop::parse_save_style(unknown).has_value()) << unknown;
    EXPECT_FALSE(demo_shop::parse_batch_style(unknown).has_value()) << unknown;
    EXPECT_FALSE(demo_shop::parse_logged_out_style(unknown).has_value()) << unknown;
  }
}

TEST_F(ShopTest, EachSaveStyleAnswersInItsShapeAndSavesOnlyWhatItAccepts) {
  const std::string cookie = log_in_backend();
  const std::string html = "text/html;charset=UTF-8";
  const std::string json = "application/json;charset=UTF-8";
  // body_holds lists parts the body must contain. body_is is the whole body when the style fixes
  // it. flash is what the next directory page shows once, and it is empty for the styles that
  // answer the message themselves.
  struct Case {
    SaveStyle style;
    bool accepted;  // a title is given; otherwise it is empty and refused
    int status;
    std::string content_type;
    std::vector<std::string> body_holds;
    std::string body_is;  // the whole body, when it is fixed
    std::string flash;    // what the next directory page shows once
  } cases[] = {
      {SaveStyle::page, true, 200, html, {"<div class=\"tip\">添加成功</div>"}, "", ""},
      {SaveStyle::page, false, 200, html, {"<div class=\"tip error\">标题不能为空</div>"}, "", ""},
      {SaveStyle::script,
       true,
       200,
       html,
       {},
       "<script>alert('添加成功');window.location.href='initadd.html';</script>\r\n",
       ""},
      {SaveStyle::script,
       false,
       200,
       html,
       {},
       "<script>alert('标题不能为空');history.back();</script>\r\n",
       ""},
      {SaveStyle::script_spaced,
       true,
       200,
       html,
       {"alert(\"添加成功\");", "\tlocation.href = \"initadd.html\";"},
       "",
       ""},
      {SaveStyle::script_spaced, false, 200, html, {"alert(\"标题不能为空\");", "history.back();"}, "", ""},
      {SaveStyle::redirect, true, 302, html, {}, "", "<div class=\"tip\">添加成功</div>"},
      {SaveStyle::redirect, false, 302, html, {}, "", "<div class=\"tip error\">标题不能为空</div>"},
      {SaveStyle::json, true, 200, json, {}, "{\"code\":0,\"msg\":\"添加成功\"}", ""},
      {SaveStyle::json, false, 200, json, {}, "{\"code\":1,\"msg\":\"标题不能为空\"}", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(demo_shop::style_name(c.style)) + (c.accepted ? " accepted" : " refused"));
    shop.set_save_style(c.style);
    // An empty title is refused. Accepted titles carry the style name, so each case saves a new
    // name.
    const std::string title = c.accepted ? "新目录-" + std::string(demo_shop::style_name(c.style)) : "";
    const auto before = shop.directories();
    const Answer a = admin("directory/saveDirectory.html", save_body(title, "0"), cookie);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.header("Content-Type"), c.content_type);
    EXPECT_EQ(a.header("Location"), c.style == SaveStyle::redirect ? "initadd.html" : "");
    for (const std::string& part : c.body_holds) EXPECT_THAT(a.body, HasSubstr(part));
    if (!c.body_is.empty()) {
      EXPECT_EQ(a.body, c.body_is);
    }
    if (!c.accepted) {
      EXPECT_THAT(a.body, Not(HasSubstr("添加成功")));
    }

    const auto after = shop.directories();
    // Only accepted saves add a directory. They are added at the end and marked saved.
    ASSERT_EQ(after.size(), before.size() + (c.accepted ? 1 : 0));
    if (c.accepted) {
      EXPECT_EQ(after.back().name, title);
      EXPECT_EQ(after.back().parent_id, "0");
      EXPECT_TRUE(after.back().saved);
    }

    // The message waits for the next directory page of this session only, and
    // shows there once.
    const std::string next = admin("directory/initadd.html", "", cookie).body;
    const std::string again = admin("directory/initadd.html", "", cookie).body;
    EXPECT_THAT(next, HasSubstr("<option value=\"0\" >顶级目录</option>"));
    if (c.flash.empty()) {
      EXPECT_THAT(next, Not(HasSubstr("class=\"tip")));
    } else {
      EXPECT_THAT(next, HasSubstr(c.flash));
    }
    EXPECT_THAT(again, Not(HasSubstr("class=\"tip")));
  }
  // Only directories made through the save page are marked saved. The two the shop starts with are
  // not.
  for (const auto& d : shop.directories()) {
    EXPECT_EQ(d.saved, d.name.rfind("新目录-", 0) == 0) << d.name;
  }
}

// A back end that answers its batch save by post-redirect-get: a 302 to the
// batch-adding page, which shows the message once, the refusal's too.
TEST_F(ShopTest, TheRedirectedBatchSaveLeavesItsMessageForTheBatchAddingPage) {
  // Each round makes a new key request, and the refused round adds a rule that refuses the next
  // batch save once.
  shop.set_batch_style(BatchStyle::redirect);
  const std::string cookie = log_in_backend();
  const std::string dir = shop.add_directory("批量-redirect");
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "refused" : "accepted");
    if (refused)
      shop.add_fault({.path_suffix = "batchSaveGoodAndDirectory.html", .fault = Fault::refused, .times = 1});
    const std::string key = batch_key(cookie);
    // A batch save refused by the rule leaves no record, while an accepted one adds one.
    const std::size_t saves = shop.batch_saves().size();
    const Answer a = admin("platform/batchSaveGoodAndDirectory.html",
                           "signStr=" + key + "&goodIds=10010201&goodDirs=" + dir, cookie);
    EXPECT_EQ(a.status, 302);
    EXPECT_EQ(a.header("Location"), "batchAddGoods.html");
    EXPECT_EQ(shop.batch_saves().size(), saves + (refused ? 0 : 1));
    // Not the directory page's: that one's message is a save's.
    EXPECT_THAT(admin("directory/initadd.html", "", cookie).body, Not(HasSubstr("class=\"tip")));
    EXPECT_THAT(admin("platform/batchAddGoods.html", "", cookie).body,
                HasSubstr(refused ? "<div class=\"tip error\">系统繁忙，操作失败</div>"
                                  : "<div class=\"tip\">对接成功</div>"));
    EXPECT_THAT(admin("platform/batchAddGoods.html", "", cookie).body, Not(HasSubstr("class=\"tip")));
  }
}

TEST_F(ShopTest, TheRedirectedSaveMessageBelongsToItsOwnSession) {
  // The message is kept per session, and other pages of the same session leave it waiting for the
  // directory page.
  shop.set_save_style(SaveStyle::redirect);
  const std::string saver = log_in_backend();
  const std::string other = log_in_backend();
  ASSERT_EQ(admin("directory/saveDirectory.html", save_body("A", "0"), saver).status, 302);
  EXPECT_THAT(admin("directory/initadd.html", "", other).body, Not(HasSubstr("添加成功")));
  // Other pages leave it waiting.
  EXPECT_THAT(admin("platform/batchAddGoods.html", "", saver).body, Not(HasSubstr("添加成功")));
  EXPECT_THAT(admin("directory/initadd.html", "", saver).body, HasSubstr("添加成功"));
}

TEST_F(ShopTest, EachBatchStyleAnswersInItsShapeAndDocksOnlyWhatItAccepts) {
  const std::string cookie = log_in_backend();
  // A real key of this session. The wrong cases send "wrong" instead.
  const std::string key = batch_key(cookie);
  ASSERT_FALSE(key.empty());
  const std::string html = "text/html;charset=UTF-8";
  const std::string json = "application/json;charset=UTF-8";
  struct Case {
    BatchStyle style;
    bool accepted;  // the right key; otherwise a wrong one
    std::string content_type;
    std::string body_holds;
    std::string body_is;
  } cases[] = {
      {BatchStyle::page, true, html, "<div class=\"tip\">对接成功</div>", ""},
      {BatchStyle::page, false, html, "<div class=\"tip\">批量对接秘钥错误</div>", ""},
      {BatchStyle::json, true, json, "", "{\"code\":0,\"msg\":\"对接成功\"}"},
      {BatchStyle::json, false, json, "", "{\"code\":1,\"msg\":\"批量对接秘钥错误\"}"},
      {BatchStyle::script, true, html, "",
       "<script>alert('对接成功');window.location.href='batchAddGoods.html';</script>\r\n"},
      {BatchStyle::script, false, html, "", "<script>alert('批量对接秘钥错误');history.back();</script>\r\n"},
  };
  for (const Case& c : cases) {
    const std::string style(demo_shop::style_name(c.style));
    SCOPED_TRACE(style + (c.accepted ? " accepted" : " refused"));
    shop.set_batch_style(c.style);
    // A directory per case, so goods_docked counts only this case's goods: two when accepted, none
    // when refused.
    const std::string dir = shop.add_directory("批量-" + style + (c.accepted ? "-ok" : "-wrong"));
    const Answer a = admin(
        "platform/batchSaveGoodAndDirectory.html",
        "signStr=" + (c.accepted ? key : "wrong") + "&goodIds=10010201,10010202&goodDirs=" + dir, cookie);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.header("Content-Type"), c.content_type);
    if (!c.body_holds.empty()) {
      EXPECT_THAT(a.body, HasSubstr(c.body_holds));
    }
    if (!c.body_is.empty()) {
      EXPECT_EQ(a.body, c.body_is);
    }
    EXPECT_EQ(shop.batch_saves().back().accepted, c.accepted);
    EXPECT_EQ(shop.goods_docked(dir).size(), c.accepted ? 2u : 0u);
  }
}

TEST_F(ShopTest, EachLoggedOutStyleAnswersTheMainPageAndEveryRunRequest) {
  // The main page and every page a run posts to.
  const std::string pages[] = {"main.html",
                               "directory/saveDirectory.html",
                               "directory/initadd.html",
                               "platform/platFormDirGoodsDataQuery.html",
                               "platform/batchAddGoods.html",
                               "platform/batchSaveGoodAndDirectory.html"};
  // The cookie is kept after every session has ended, so each request carries a dead session.
  const std::string cookie = log_in_backend();
  shop.expire_backend_sessions();
  std::vector<LoggedOutStyle> styles(std::begin(demo_shop::kLoggedOutStyles),
                                     std::end(demo_shop::kLoggedOutStyles));
  // empty_page is not in kLoggedOutStyles, so it is added for this test.
  styles.push_back(LoggedOutStyle::empty_page);
  for (LoggedOutStyle style : styles) {
    shop.set_logged_out_style(style);
    for (const std::string& page : pages) {
      SCOPED_TRACE(std::string(demo_shop::style_name(style)) + " " + page);
      // main.html sits in /admin/ itself. The others are one level down and name "../index.html".
      const std::string login = (page == "main.html" ? "" : "../") + std::string("index.html");
      // The body carries both a save's and a batch's fields, so a page that acted would leave a
      // directory or a batch record.
      const Answer a = admin(page, save_body("X", "0") + "&signStr=k&goodIds=1&goodDirs=a1b2c3d4", cookie);
      EXPECT_EQ(a.status, style == LoggedOutStyle::redirect ? 302 : 200);
      EXPECT_EQ(a.header("Location"), style == LoggedOutStyle::redirect ? login : "");
      switch (style) {
        case LoggedOutStyle::redirect:
          break;
        case LoggedOutStyle::login_form:
          EXPECT_THAT(a.body, HasSubstr("<input type=\"password\" name=\"password\">"));
          // Cutting the ten characters of "index.html" leaves "" or "../" in front of login.html.
          EXPECT_THAT(a.body, HasSubstr("action=\"" + login.substr(0, login.size() - 10) + "login.html\""));
          break;
        case LoggedOutStyle::script_redirect:
          EXPECT_THAT(a.body, HasSubstr("<script>window.location.href='" + login + "';</script>"));
          break;
        case LoggedOutStyle::script_top:
          EXPECT_THAT(a.body, HasSubstr("top.location.href='" + login + "';"));
          break;
        case LoggedOutStyle::json:
          EXPECT_EQ(a.header("Content-Type"), "application/json;charset=UTF-8");
          EXPECT_EQ(a.body, "{\"code\":-1,\"msg\":\"请先登录\"}");
          break;
        case LoggedOutStyle::empty_page:
          EXPECT_EQ(a.body, "");
          break;
      }
      EXPECT_THAT(a.body, Not(HasSubstr("添加成功")));
      EXPECT_THAT(a.body, Not(HasSubstr("<option")));
    }
  }
  // No style saved a directory or docked goods.
  EXPECT_EQ(shop.directories().size(), 2u);
  EXPECT_TRUE(shop.batch_saves().empty());
}

TEST(AnswerStyleOptionsTest, OptionsChooseTheStylesAtStart) {
  // Styles set in Options apply from start, with no setter called. A log-in and a save are still
  // needed to see the save and batch styles.
  demo_shop::Options options;
  options.save_style = SaveStyle::json;
  options.batch_style = BatchStyle::script;
  options.logged_out_style = LoggedOutStyle::json;
  DemoShop shop(options);
  ASSERT_TRUE(shop.start());
  EXPECT_EQ(post(shop.backend_port(), "/admin/main.html", "").body, "{\"code\":-1,\"msg\":\"请先登录\"}");
  const std::string cookie =
      cookie_pair(post(shop.backend_port(), "/admin/login.html", "username=admin&password=demo123"));
  EXPECT_EQ(
      post(shop.backend_port(), "/admin/directory/saveDirectory.html", "title=A&parentId=0", cookie).body,
      "{\"code\":0,\"msg\":\"添加成功\"}");
  EXPECT_THAT(
      post(shop.backend_port(), "/admin/platform/batchSaveGoodAndDirectory.html", "signStr=x", cookie).body,
      HasSubstr("<script>alert('批量对接秘钥错误');"));
}

// ---- supplier front end -----------------------------------------------------

TEST_F(ShopTest, SupplierLogInFormDecodesAndOpensASession) {
  // This account's password holds '&' and '='. Typed raw, the form splits it: password becomes "a"
  // and "b=c" is a field of its own. Only the percent-coded form logs in.
  shop.set_supplier_account("u2", "a&b=c");
  struct Case {
    const char* what;
    std::string body;
    bool ok;
  } cases[] = {
      {"demo account", "loginTimes=1&userName=demo&password=demo123", true},
      {"wrong password", "loginTimes=1&userName=demo&password=demo12", false},
      {"unknown account", "loginTimes=1&userName=nobody&password=demo123", false},
      {"password typed raw splits the form", "loginTimes=1&userName=u2&password=a&b=c", false},
      {"password percent-coded", "loginTimes=1&userName=u2&password=a%26b%3Dc", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Answer a = post(shop.supplier_port(), "/frontLogin.htm", c.body);
    EXPECT_EQ(a.status, 200);
    if (c.ok) {
      EXPECT_THAT(a.body, HasSubstr("\"code\""));
      EXPECT_TRUE(
          std::regex_match(a.header("Set-Cookie"), std::regex("FRONTSID=[0-9a-f]{32}; Path=/; HttpOnly")));
    } else {
      EXPECT_THAT(a.body, HasSubstr("用户名或密码错误!"));
      EXPECT_THAT(a.body, Not(HasSubstr("code")));
      EXPECT_EQ(a.header("Set-Cookie"), "");
    }
  }
}

TEST_F(ShopTest, CatalogPageNeedsTheSupplierSessionAndHasTheScrapedShape) {
  const std::string body = "validate_post_send=Tue+Feb+3+2016&topValue=";
  // Without a session, the page answers 200 but holds no catalog.
  Answer without = post(shop.supplier_port(), "/front/inter/dirList.htm", body);
  EXPECT_EQ(without.status, 200);
  EXPECT_TRUE(all_matches(without.body, kCatalog).empty());

  const std::string cookie = log_in_supplier();
  Answer with = post(shop.supplier_port(), "/front/inter/dirList.htm", body, cookie);
  auto matches = all_matches(with.body, kCatalog);
  // Rows are built by branch: group 1 filled marks a main heading, and otherwise groups 3 and 4
  // give a sub-directory. Names appear as the page writes them, with escaped '&' and percent-codes
  // left as they are.
  std::vector<std::string> rows;  // "M id name" or "S id name", in page order
  for (const auto& m : matches)
    rows.push_back(m[1].empty() ? "S " + m[3] + " " + m[4] : "M " + m[1] + " " + m[2]);
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "M 1001 网络游戏", "S 100101 腾讯游戏", "S 100102 网易游戏",
                      "S 100103 %E7%9B%9B%E5%A4%A7%E6%B8%B8%E6%88%8F", "M 1002 话费&amp;流量",
                      "S 100201 移动话费", "S 100202 联通&amp;电信", "M 1003 \xF0\x9F\x8E\xAE游戏点卡",
                      "S 100301 Steam充值卡", "S 100302 \xF0\x9F\x8E\xB2桌游点数", "M 1004 视频会员",
                      "S 100401 爱奇艺VIP", "S 100402 腾讯视频VIP", "M 1005 暂无分类"}));
  EXPECT_THAT(with.body, HasSubstr("100%，"));
  EXPECT_EQ(with.body, shop.catalog_page());

  // The old cookie stops working, so the catalog is gone from its answer.
  shop.expire_supplier_sessions();
  EXPECT_TRUE(all_matches(post(shop.supplier_port(), "/front/inter/dirList.htm", body, cookie).body, kCatalog)
                  .empty());

  // The whole page is replaced, and the next session gets exactly the new text.
  shop.set_catalog_page("<p>changed</p>");
  EXPECT_EQ(post(shop.supplier_port(), "/front/inter/dirList.htm", body, log_in_supplier()).body,
            "<p>changed</p>");
}

TEST(GeneratedCatalogTest, HasEveryDirectoryInTheScrapedShape) {
  // 30 main directories with 3 sub-directories each give 30 × 4 = 120 matches, and index 119 is
  // the last sub-directory of the thirtieth. With no directories, the page has no match.
  std::string page = demo_shop::generate_catalog_page(30, 3);
  auto matches = all_matches(page, kCatalog);
  ASSERT_EQ(matches.size(), 30u * 4);
  EXPECT_EQ(matches[0][2], "目录1");
  EXPECT_EQ(matches[1][4], "子目录1-1");
  EXPECT_EQ(matches[119][4], "子目录30-3");
  EXPECT_TRUE(all_matches(demo_shop::generate_catalog_page(0), kCatalog).empty());

  demo_shop::Options options;
  // Five main directories with one sub-directory each give ten matches. The page is the same as
  // the one generate_catalog_page gives.
  options.generated_directories = 5;
  options.generated_subs_each = 1;
  DemoShop shop(options);
  ASSERT_TRUE(shop.start());
  EXPECT_EQ(all_matches(shop.catalog_page(), kCatalog).size(), 10u);
  EXPECT_EQ(shop.catalog_page(), demo_shop::generate_catalog_page(5, 1));
}

TEST(DemoShopStartTest, RefusesToStartWithoutItsData) {
  // A missing data directory, or a catalog file that does not exist, keeps start from succeeding.
  demo_shop::Options options;
  options.data_dir = "/nonexistent/demo-shop-data";
  DemoShop shop(options);
  EXPECT_FALSE(shop.start());

  demo_shop::Options bad_catalog;
  bad_catalog.catalog = "no-such-catalog.txt";
  EXPECT_FALSE(DemoShop(bad_catalog).start());
}

// ---- updates -----------------------------------------------------------------

TEST(DemoShopStartTest, OffersTheReleaseFileItIsGiven) {
  korvani::test::TempDir dir;
  const std::filesystem::path release = dir.path() / "korvani-dock";
  // The length 11 keeps the embedded NUL, so the download must carry binary content unchanged.
  korvani::test::write_file(release, std::string("new\0program", 11));
  struct Case {
    const char* note;
    bool signature_beside;
  };
  for (const Case c : {Case{"with its signature file", true}, Case{"without one", false}}) {
    // Removes the signature left by the first round, so the second starts without one.
    std::filesystem::remove(release.string() + ".sig");
    if (c.signature_beside) korvani::test::write_file(release.string() + ".sig", "signature text");
    demo_shop::Options options;
    options.release_file = release.string();
    DemoShop shop(options);
    ASSERT_TRUE(shop.start()) << c.note;
    EXPECT_EQ(get(shop.backend_port(), "/updates/korvani-dock").body, std::string("new\0program", 11))
        << c.note;
    // download_signed is true exactly when a .sig file stood beside the release, and only then is
    // the .sig served.
    EXPECT_EQ(shop.download_signed(), c.signature_beside) << c.note;
    const Answer signature = get(shop.backend_port(), "/updates/korvani-dock.sig");
    EXPECT_EQ(signature.status, c.signature_beside ? 200 : 404) << c.note;
    if (c.signature_beside) {
      EXPECT_EQ(signature.body, "signature text") << c.note;
    }
  }

  // A release that cannot be read is no release: the shop does not start
  // as if it offered one.
  demo_shop::Options missing;
  // A release path that cannot be read makes start fail.
  missing.release_file = (dir.path() / "no-such-release").string();
  EXPECT_FALSE(DemoShop(missing).start());
}

TEST_F(ShopTest, VersionPageNamesTheVersionFirstThenTheReleaseBlock) {
  auto check = [&](const std::string& version) {
    std::string page = get(shop.backend_port(), "/updates/version.html").body;
    // The brackets are three bytes each in UTF-8, hence the +3 that takes in the closing one.
    std::size_t open = page.find("【");
    ASSERT_NE(open, std::string::npos);
    EXPECT_EQ(page.substr(open, page.find("】") + 3 - open), "【" + version + "】");
    std::size_t div = page.find("<div>");
    std::size_t end = page.find("</DIV>");
    // The version must stand inside the block that opens with "<div>" and ends with "</DIV>".
    ASSERT_TRUE(div != std::string::npos && end != std::string::npos && div < open && open < end);
    std::string block = page.substr(div, end - div);
    // The download URL stands between the first two '|' of the block.
    std::size_t bar = block.find('|');
    EXPECT_EQ(block.substr(bar + 1, block.find('|', bar + 1) - bar - 1), shop.download_url());
  };
  check("1.13");
  shop.set_version("1.14");
  check("1.14");
  shop.set_version_page("plain");
  EXPECT_EQ(get(shop.backend_port(), "/updates/version.html").body, "plain");
}

TEST_F(ShopTest, DownloadHonoursRangeAndGzip) {
  const std::string path = "/updates/korvani-dock";
  // With no download set, the file is not there.
  EXPECT_EQ(get(shop.backend_port(), path).status, 404);

  std::string bytes;
  // 100000 bytes of varied values, zero among them, so a change made in transfer would show.
  for (int i = 0; i < 100000; ++i) bytes += static_cast<char>(i * 7 % 251);
  shop.set_download(bytes);
  Answer whole = get(shop.backend_port(), path);
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, bytes);
  EXPECT_EQ(whole.header("Content-Encoding"), "");

  // Written without a space after the colon, and still honoured. 99990- gives the last ten bytes,
  // 99990 to 99999.
  Answer tail = get(shop.backend_port(), path, "", "Range:bytes=99990-\r\n");
  EXPECT_EQ(tail.status, 206);
  EXPECT_EQ(tail.body, bytes.substr(99990));
  EXPECT_EQ(tail.header("Content-Range"), "bytes 99990-99999/100000");
  // A start equal to the size is past the end. A unit other than bytes is ignored, and the whole
  // file comes back.
  EXPECT_EQ(get(shop.backend_port(), path, "", "Range: bytes=100000-\r\n").status, 416);
  EXPECT_EQ(get(shop.backend_port(), path, "", "Range: lines=1-\r\n").body, bytes);

  shop.set_download(bytes, true);
  Answer packed = get(shop.backend_port(), path);
  EXPECT_EQ(packed.header("Content-Encoding"), "gzip");
  ASSERT_GT(packed.body.size(), 2u);
  EXPECT_EQ(packed.body.substr(0, 2), "\x1f\x8b");
  z_stream z{};
  // A window size of 15 plus 16 makes zlib read a gzip wrapper.
  ASSERT_EQ(inflateInit2(&z, 15 + 16), Z_OK);
  // Larger than the original, so one inflate with Z_FINISH can write it all. total_out then gives
  // the real length.
  std::string unpacked(bytes.size() + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(packed.body.data());
  z.avail_in = static_cast<uInt>(packed.body.size());
  z.next_out = reinterpret_cast<Bytef*>(unpacked.data());
  z.avail_out = static_cast<uInt>(unpacked.size());
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  unpacked.resize(z.total_out);
  inflateEnd(&z);
  EXPECT_EQ(unpacked, bytes);
}

// ---- faults ------------------------------------------------------------------

TEST_F(ShopTest, FaultsActOnTheMatchingPathOnly) {
  const std::string cookie = log_in_backend();
  const std::string page = "directory/saveDirectory.html";
  // A save made without any rule, kept as the full answer to compare against. It also counts among
  // the requests checked at the end.
  const std::string full = admin(page, save_body("probe", "0"), cookie).body;
  // saved tells whether the save went through despite the rule. A truncated answer must still be
  // complete, since it holds half of the full body as its whole body.
  struct Case {
    const char* what;
    Fault fault;
    bool saved;  // the request took effect
  } cases[] = {
      {"status 500", Fault::status_500, false},
      {"drop", Fault::drop, false},
      {"truncated", Fault::truncated, true},
      {"delay", Fault::delay, true},
      // Last: the session it ends is the one the cases share.
      {"expired session", Fault::expired_session, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Only one rule at a time. Each case starts from none.
    shop.clear_faults();
    shop.add_fault({page, c.fault, 50, 0, 0, -1});
    std::size_t before = shop.directories().size();
    Answer a = admin(page, save_body("X", "0"), cookie);
    EXPECT_EQ(shop.directories().size(), before + (c.saved ? 1 : 0));
    // The record says which fault the request met and whether it acted.
    const demo_shop::ReceivedRequest recorded = shop.requests().back();
    EXPECT_EQ(recorded.path, "/admin/" + page);
    EXPECT_EQ(recorded.fault, c.fault);
    EXPECT_EQ(recorded.took_effect, c.saved);
    switch (c.fault) {
      case Fault::status_500:
        EXPECT_EQ(a.status, 500);
        EXPECT_THAT(a.body, Not(HasSubstr("添加成功")));
        break;
      case Fault::drop:
        EXPECT_FALSE(a.any_bytes);
        break;
      case Fault::expired_session:
        EXPECT_EQ(a.status, 302);
        break;
      case Fault::truncated:
        EXPECT_TRUE(a.complete);
        EXPECT_EQ(a.body, full.substr(0, full.size() / 2));
        break;
      default:
        EXPECT_TRUE(a.complete);
        EXPECT_EQ(a.body, full);
    }
    // Other pages are untouched; an expired session stays expired for them.
    EXPECT_EQ(get(shop.backend_port(), "/admin/main.html", cookie).status,
              c.fault == Fault::expired_session ? 302 : 200);
  }
  // One log-in, the probe save, and for each case the faulted save and the main page check: 1 + 1
  // + 5 × 2 = 12.
  EXPECT_EQ(shop.requests().size(), 1u + 1u + std::size(cases) * 2);  // every one recorded, faulted or not
}

TEST_F(ShopTest, FaultsSkipAndCountTheirRequests) {
  // The expected statuses show the rule letting one matching request through and then acting on
  // two, after which requests pass again.
  shop.add_fault({"index.html", Fault::status_500, 0, 0, 1, 2});
  std::vector<int> statuses;
  for (int i = 0; i < 5; ++i) statuses.push_back(get(shop.backend_port(), "/admin/index.html").status);
  EXPECT_EQ(statuses, (std::vector<int>{200, 500, 500, 200, 200}));
}

TEST_F(ShopTest, StatusFaultsAnswerTheirStatusAndActOnlyWhenTheRuleSays) {
  const std::string cookie = log_in_backend();
  const std::string page = "directory/saveDirectory.html";
  // acted_first says whether the save is made before the status is answered. With an empty body,
  // the shop shows a page of its own for the status, so 500 and 502 show the same text.
  struct Case {
    const char* what;
    int status;
    std::string body;
    bool acted_first;
    const char* shown;  // in the page answered
  } cases[] = {
      {"a firewall's refusal", 403, "", false, "防火墙"},
      {"a rate limiter's refusal", 429, "", false, "访问过于频繁"},
      {"not found", 404, "", false, "页面不存在"},
      {"a reason page of the rule's own", 405, "<p>方法不允许</p>", false, "方法不允许"},
      {"an error after the save was made", 500, "", true, "服务器内部错误"},
      {"a gateway's error before the save", 502, "", false, "服务器内部错误"},
      {"a gateway's timeout after the save", 504, "<h1>504 Gateway Time-out</h1>", true, "504"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    shop.clear_faults();
    // times = 1 spends the rule on this save. The next save in the loop runs normally and adds a
    // directory.
    shop.add_fault({.path_suffix = page,
                    .fault = Fault::status,
                    .times = 1,
                    .body = c.body,
                    .status = c.status,
                    .acted_first = c.acted_first});
    const std::size_t before = shop.directories().size();
    const Answer a = admin(page, save_body("X", "0"), cookie);
    EXPECT_TRUE(a.complete);
    EXPECT_EQ(a.status, c.status);
    EXPECT_THAT(a.body, HasSubstr(c.shown));
    EXPECT_THAT(a.body, Not(HasSubstr("添加成功")));
    EXPECT_EQ(shop.directories().size(), before + (c.acted_first ? 1 : 0));
    // The session lives on, and the next save is no longer faulted.
    EXPECT_EQ(get(shop.backend_port(), "/admin/main.html", cookie).status, 200);
    EXPECT_EQ(admin(page, save_body("Y", "0"), cookie).status, 200);
    EXPECT_EQ(shop.directories().size(), before + (c.acted_first ? 2 : 1));
  }
}

// 302 -> 302 -> the log-in page, or 302 -> the root, which shows the log-in form.
TEST_F(ShopTest, RedirectChainsEndAtTheLogInFormAndEndTheSessionAsSet) {
  const std::string page = "directory/saveDirectory.html";
  // to_root gives one hop, to /admin/, and otherwise two hops ending at the log-in page. Either
  // way the save is never made.
  struct Case {
    const char* what;
    bool to_root;
    bool ends_session;
    const char* last_hop;  // the address of the log-in form
  } cases[] = {
      {"to the log-in page, session ended", false, true, "/admin/index.html"},
      {"to the root, session ended", true, true, "/admin/"},
      {"to the root, session alive", true, false, "/admin/"},
      {"to the log-in page, session alive", false, false, "/admin/index.html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new session per case, since some cases end theirs.
    const std::string cookie = log_in_backend();
    shop.clear_faults();
    shop.add_fault({.path_suffix = page,
                    .fault = Fault::redirect_chain,
                    .times = 1,
                    .to_root = c.to_root,
                    .ends_session = c.ends_session});
    const std::size_t before = shop.directories().size();
    const Answer first = admin(page, save_body("X", "0"), cookie);
    EXPECT_EQ(shop.directories().size(), before);
    ASSERT_EQ(first.status, 302);
    std::string at = first.header("Location");
    if (!c.to_root) {
      const Answer second = get(shop.backend_port(), at, cookie);
      ASSERT_EQ(second.status, 302);
      at = second.header("Location");
    }
    EXPECT_EQ(at, c.last_hop);
    const Answer last = get(shop.backend_port(), at, cookie);
    EXPECT_EQ(last.status, 200);
    EXPECT_THAT(last.body, HasSubstr("loginForm"));
    EXPECT_EQ(get(shop.backend_port(), "/admin/main.html", cookie).status, c.ends_session ? 302 : 200);
  }
}

TEST_F(ShopTest, StallSendsPartOfThePageThenCloses) {
  // Applies to the catalog page, for one request.
  shop.add_fault({"dirList.htm", Fault::stall, 0, 100, 0, 1});
  const std::string cookie = log_in_supplier();
  Client c(shop.supplier_port());
  // The head promises the full page, but only half arrives before the server closes. So the answer
  // has status 200, is not complete, and holds exactly the first half.
  Answer a = c.exchange(request_text("POST", "/front/inter/dirList.htm", "", cookie));
  EXPECT_EQ(a.status, 200);
  EXPECT_FALSE(a.complete);
  EXPECT_EQ(a.body, shop.catalog_page().substr(0, shop.catalog_page().size() / 2));
  EXPECT_TRUE(c.closed_by_server());
}

TEST(DemoShopStopTest, StopCutsAStallShort) {
  DemoShop shop;
  ASSERT_TRUE(shop.start());
  // An answer held until stop, so only stop can close the connection.
  shop.add_fault({"index.html", Fault::stall, 0, 0, 0, -1});  // 0: until the shop stops
  Client c(shop.backend_port());
  ASSERT_TRUE(c.send(request_text("GET", "/admin/index.html", "")));
  // A short read shows the answer is held, not finished.
  EXPECT_FALSE(c.read_answer(100).complete);
  shop.stop();
  EXPECT_TRUE(c.closed_by_server());
}

// ---- a far, full back end ---------------------------------------------------

TEST_F(ShopTest, LatencyHoldsEachBackEndAndSupplierRequestAndTheShopSaysSo) {
  // 30 ms for each request below. The back end and the supplier side get it, while the update
  // channel and the state page stay at 0.
  shop.set_latency_ms(30);
  const std::string cookie = log_in_backend();
  EXPECT_TRUE(admin("directory/saveDirectory.html", save_body("远", "0"), cookie).complete);
  EXPECT_TRUE(get(shop.supplier_port(), "/frontLogin.htm").complete);
  EXPECT_TRUE(get(shop.backend_port(), "/updates/version.html").complete);
  EXPECT_TRUE(get(shop.backend_port(), "/demo/state").complete);
  shop.set_latency_ms(0);
  EXPECT_TRUE(get(shop.backend_port(), "/admin/main.html", cookie).complete);

  const auto requests = shop.requests();
  // login, save, supplier log-in, version page, state page and the main page after latency goes
  // back to 0, in that order.
  ASSERT_EQ(requests.size(), 6u);
  for (std::size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(requests[i].path);
    // The update channel and the shop's state page stay near.
    const bool far = i < 3;
    if (far) {
      EXPECT_GE(requests[i].latency_ms, 30);
    } else {
      EXPECT_EQ(requests[i].latency_ms, 0);
    }
  }
  EXPECT_EQ(shop.directories().back().name, "远");
}

TEST_F(ShopTest, LatencySleepsSideBySideWithoutHoldingTheShop) {
  // Far longer than the test: the shop must record the second request and
  // answer the test's own calls while the first one sleeps, and stop() ends
  // both sleeps.
  shop.set_latency_ms(20000);
  // Polls every 10 ms for up to 1000 rounds, about ten seconds, until the shop has recorded count
  // requests.
  auto recorded = [&](std::size_t count) {
    for (int i = 0; i < 1000; ++i) {
      if (shop.requests().size() >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  };
  Client first(shop.backend_port());
  ASSERT_TRUE(first.send(request_text("GET", "/admin/index.html", "")));
  // The first request is recorded while it still sleeps. The second side must be served alongside
  // it.
  ASSERT_TRUE(recorded(1));
  Client second(shop.supplier_port());
  ASSERT_TRUE(second.send(request_text("GET", "/frontLogin.htm", "")));
  ASSERT_TRUE(recorded(2));
  // latency_ms stays 0 until a request's sleep has ended, so any other value means one was
  // answered.
  for (const auto& r : shop.requests()) EXPECT_EQ(r.latency_ms, 0) << r.path << " was answered already";
  // The shop's own calls answer while both requests sleep.
  EXPECT_EQ(shop.directories().size(), 2u);

  shop.stop();
  // Both sleeps end without an answer: not one byte arrives.
  EXPECT_FALSE(first.read_answer().any_bytes);
  EXPECT_FALSE(second.read_answer().any_bytes);
}

TEST(FarBackendTest, BandwidthCapStillSendsTheWholeAnswer) {
  demo_shop::Options options;
  // 1500 directories make the directory page larger than 64 KiB.
  options.existing_directories = 1500;  // a directory page of some 90 KB
  DemoShop shop(options);
  ASSERT_TRUE(shop.start());
  const std::string cookie =
      cookie_pair(post(shop.backend_port(), "/admin/login.html", "username=admin&password=demo123"));
  // An unpaced read first, kept as what the paced one must equal.
  const Answer fast = post(shop.backend_port(), "/admin/directory/initadd.html", "", cookie);
  ASSERT_TRUE(fast.complete);
  ASSERT_GT(fast.body.size(), 64u * 1024);

  // By the rate given below (8 for a thousand bytes a second), 4000 is 500000 bytes a second, so
  // the page takes a fraction of a second.
  shop.set_kbps(4000);
  Client c(shop.backend_port());
  const Answer slow = c.exchange(request_text("POST", "/admin/directory/initadd.html", "", cookie));
  EXPECT_TRUE(slow.complete);
  EXPECT_EQ(slow.body, fast.body);
  // The same connection goes on after a paced answer; a HEAD gets no body.
  const Answer small = c.exchange(request_text("GET", "/admin/main.html", "", cookie));
  EXPECT_TRUE(small.complete);
  EXPECT_THAT(small.body, HasSubstr("欢迎您"));
}

TEST(FarBackendTest, StopCutsAPacedAnswerShort) {
  DemoShop shop;
  ASSERT_TRUE(shop.start());
  // The page needs seconds at this rate, so a 300 ms read gets only part of it.
  shop.set_kbps(8);  // a thousand bytes a second: the page takes seconds
  Client c(shop.backend_port());
  ASSERT_TRUE(c.send(request_text("GET", "/admin/index.html", "")));
  const Answer part = c.read_answer(300);
  EXPECT_FALSE(part.complete);
  shop.stop();
  EXPECT_TRUE(c.closed_by_server());
}

TEST(FarBackendTest, ExistingDirectoriesAreListedInGroupsUnderTopLevelOnes) {
  demo_shop::Options options;
  options.existing_directories = 250;
  DemoShop shop(options);
  ASSERT_TRUE(shop.start());
  const auto dirs = shop.directories();
  // Two starting directories, then 250 more. Index 1 + i is the i-th of the new ones.
  ASSERT_EQ(dirs.size(), 2u + 250);
  std::set<std::string> ids;
  std::string group;
  for (int i = 1; i <= 250; ++i) {
    const demo_shop::Directory& d = dirs[static_cast<std::size_t>(1 + i)];
    SCOPED_TRACE(d.name);
    EXPECT_EQ(d.name, "已有目录" + std::to_string(i));
    EXPECT_FALSE(d.saved);
    EXPECT_TRUE(std::regex_match(d.id, std::regex("[0-9a-f]{8}")));
    ids.insert(d.id);
    // A new top-level directory opens each group of 100, at 1, 101 and 201. The others hang under
    // the latest one.
    if (i == 1 || i == 101 || i == 201) {
      EXPECT_EQ(d.parent_id, "0");
      group = d.id;
    } else {
      EXPECT_EQ(d.parent_id, group);
    }
  }
  EXPECT_EQ(ids.size(), 250u);

  const std::string cookie =
      cookie_pair(post(shop.backend_port(), "/admin/login.html", "username=admin&password=demo123"));
  const std::string page = post(shop.backend_port(), "/admin/directory/initadd.html", "", cookie).body;
  // One option for the top level, plus the two starting directories and the 250 new ones.
  EXPECT_EQ(all_matches(page, "<option value=\"[^\"]*\" >").size(), 1u + 2 + 250);  // with "顶级目录"
  EXPECT_EQ(id_before_marker(page, "\" >已有目录250</option>", "<option value=\""), dirs.back().id);
  const std::string batch = post(shop.backend_port(), "/admin/platform/batchAddGoods.html", "", cookie).body;
  // The batch page has one check box per directory, and none for the top level.
  EXPECT_EQ(all_matches(batch, "<input type=\"checkbox\" name=\"goodDirs\"").size(), 2u + 250);
}

// ---- state --------------------------------------------------------------------

TEST_F(ShopTest, StateIsServedAsJson) {
  const std::string cookie = log_in_backend();
  // A name with a quote is saved, and one with a byte that is not UTF-8 is added directly.
  admin("directory/saveDirectory.html", save_body("A\"B", "0"), cookie);
  shop.add_directory(std::string("bad\xFF", 4));
  std::string json = get(shop.backend_port(), "/demo/state").body;
  EXPECT_THAT(json, HasSubstr("\"name\": \"A\\\"B\""));
  EXPECT_THAT(json, HasSubstr("\"name\": \"bad\\ufffd\", \"name_hex\": \"626164ff\""));
  EXPECT_THAT(json, HasSubstr("\"path\": \"/admin/login.html\""));
  EXPECT_THAT(json, HasSubstr("\"header_text\": \"Host: 127.0.0.1\\r\\n"));
  EXPECT_EQ(json.front(), '{');
  // Only the first 40 characters are compared, so the served page and a later state_json() need
  // agree only in how they open.
  EXPECT_EQ(shop.state_json().substr(0, 40), json.substr(0, 40));
}

}  // namespace
