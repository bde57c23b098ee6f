#pragma once
// The WebView2 browser's cookies for the tool's own requests (Windows).
//
// WebView2 keeps its cookies in the browser process and tells nobody when
// they change, so they are fetched: every cookie the browser would send to
// an address, HttpOnly ones included, is put into the process-wide jar
// (platform/http.h) before a request to that address goes out.
#include <functional>
#include <string>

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

}  // namespace korvani::platform
