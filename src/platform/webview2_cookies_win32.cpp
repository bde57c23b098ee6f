#include <cmath>
#include <utility>

#include "platform/http.h"
#include "platform/webview2_com.h"
#include "platform/webview2_cookies.h"
#include "platform/win32_text.h"

namespace korvani::platform {

namespace {

// One of a cookie's texts; the browser hands it out for the caller to free.
template <class Getter>
bool read_text(Getter get, std::string& out) {
  LPWSTR text = nullptr;
  const HRESULT result = get(&text);
  const bool read = SUCCEEDED(result) && text;
  if (read) out = utf8_of_wide(text);
  if (text) CoTaskMemFree(text);
  return read;
}

// What the browser answers to GetCookies goes into the jar.
void put_into_jar(HRESULT result, ICoreWebView2CookieList* list, const std::function<void(int)>& done) {
  UINT32 count = 0;
  if (FAILED(result) || !list || FAILED(list->get_Count(&count))) {
    done(-1);
    return;
  }
  int handed_over = 0;
  for (UINT32 i = 0; i < count; ++i) {
    ICoreWebView2Cookie* cookie = nullptr;
    if (FAILED(list->GetValueAtIndex(i, &cookie)) || !cookie) continue;
    Cookie jar_cookie;
    if (webview2_jar_cookie(cookie, jar_cookie) && cookie_jar_put(jar_cookie)) ++handed_over;
    cookie->Release();
  }
  done(handed_over);
}

}  // namespace

bool webview2_jar_cookie(ICoreWebView2Cookie* cookie, Cookie& out) {
  if (!cookie) return false;
  if (!read_text([&](LPWSTR* text) { return cookie->get_Name(text); }, out.name)) return false;
  if (!read_text([&](LPWSTR* text) { return cookie->get_Value(text); }, out.value)) return false;
  if (!read_text([&](LPWSTR* text) { return cookie->get_Domain(text); }, out.domain)) return false;
  if (!read_text([&](LPWSTR* text) { return cookie->get_Path(text); }, out.path)) out.path = "/";
  if (out.path.empty()) out.path = "/";
  // Chromium names a domain cookie with a leading dot, a host-only one with
  // its bare host; the jar keeps the same distinction.
  out.host_only = out.domain.empty() || out.domain.front() != '.';
  BOOL flag = FALSE;
  out.secure = SUCCEEDED(cookie->get_IsSecure(&flag)) && flag;
  flag = FALSE;
  out.http_only = SUCCEEDED(cookie->get_IsHttpOnly(&flag)) && flag;
  flag = FALSE;
  double expires = -1;
  const bool session = SUCCEEDED(cookie->get_IsSession(&flag)) && flag;
  if (session || FAILED(cookie->get_Expires(&expires)) || !std::isfinite(expires) || expires <= 0) {
    out.expires = 0;
  } else {
    // Seconds since the epoch, with a fraction; a persistent cookie that
    // expires within its first second must not turn into a session one.
    out.expires = static_cast<std::int64_t>(std::ceil(expires));
  }
  return true;
}

bool webview2_hand_over_cookies(ICoreWebView2CookieManager* manager, const std::string& url,
                                std::function<void(int handed_over)> done) {
  if (!manager) return false;
  // The browser holds a reference until it has answered, so the handler
  // lives exactly as long as the request needs it.
  auto* handler = new WebView2Completed<ICoreWebView2GetCookiesCompletedHandler, ICoreWebView2CookieList*>(
      IID_ICoreWebView2GetCookiesCompletedHandler,
      [done = std::move(done)](HRESULT result, ICoreWebView2CookieList* list) {
        put_into_jar(result, list, done);
      });
  const HRESULT result = manager->GetCookies(wide_of_utf8(url).c_str(), handler);
  // The browser took its own reference if it accepted the request.
  handler->Release();
  return SUCCEEDED(result);
}

}  // namespace korvani::platform
