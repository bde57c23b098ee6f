#pragma once
// The WebView2 browser's cookies and the tool's own requests (Windows).
//
// WebView2 keeps its cookies in the browser process and tells nobody when
// they change, so they are fetched: every cookie the browser would send to
// an address, HttpOnly ones included, is put into the process-wide jar
// (platform/http.h) before a request to that address goes out. The other
// way, a cookie that an answer to the tool's own request sets (a back end
// that renews its session cookie on a poll) is put into the browser, or the
// browser's older copy would come back into the jar before the next request.
// Whichever side saw a value last, that value wins.
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct ICoreWebView2Cookie;
struct ICoreWebView2CookieManager;

namespace korvani::platform {

struct Cookie;

// The jar's form of a browser cookie; false when the cookie could not be read.
bool webview2_jar_cookie(ICoreWebView2Cookie* cookie, Cookie& out);

// Asks `manager` for every cookie of `url` and puts each into the jar. `done`
// is told how many cookies went into the jar, or -1 when the browser refused
// or failed the request; it is called once, on the thread that the browser
// answers on (the window thread), possibly before this returns. Answers false
// when the request could not be made at all (and `done` is not called).
bool webview2_hand_over_cookies(ICoreWebView2CookieManager* manager, const std::string& url,
                                std::function<void(int handed_over)> done);

// Both ways between one browser profile and the jar, while a browser of it
// exists. The browser's calls (push, hand_over) are made on the browser's
// own thread; answer_set may come from any thread.
class WebView2CookieShare {
 public:
  WebView2CookieShare();
  ~WebView2CookieShare();  // stops watching the jar
  WebView2CookieShare(const WebView2CookieShare&) = delete;
  WebView2CookieShare& operator=(const WebView2CookieShare&) = delete;

  // Watches the jar: every cookie an answer sets is noted at once (answer_set)
  // and handed to `push_later`, which must bring it to push() on the
  // browser's thread, in the order given.
  void watch_answers(std::function<void(const Cookie&)> push_later);
  // A cookie an answer has set (or deleted: expired), from now on newer than
  // the browser's copy until push() has put it there.
  void answer_set(const Cookie& cookie);
  // The cookies answers set that no browser has been given yet (while none
  // existed), for a browser that starts.
  std::vector<Cookie> unpushed() const;
  // Puts an answer's cookie into the browser, or deletes it there when it has
  // expired. False when the browser refused it: the browser's own copy then
  // counts again.
  bool push(ICoreWebView2CookieManager* manager, const Cookie& cookie);
  // As webview2_hand_over_cookies, except for a cookie an answer set that
  // the browser had not yet been given when it was asked: the jar keeps the
  // answer's value, and `done` does not count it.
  bool hand_over(ICoreWebView2CookieManager* manager, const std::string& url,
                 std::function<void(int handed_over)> done);

  struct Notes;

 private:
  std::shared_ptr<Notes> notes_;
  int watch_ = 0;
};

}  // namespace korvani::platform
