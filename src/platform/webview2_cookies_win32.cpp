#include <cmath>
#include <cstdint>
#include <ctime>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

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

// One cookie's place: a later cookie of the same place replaces it. The jar
// may spell a domain cookie with or without its leading dot.
std::string place_of(const Cookie& cookie) {
  std::string domain = cookie.domain;
  while (!domain.empty() && domain.front() == '.') domain.erase(domain.begin());
  return std::string(cookie.host_only ? "h\t" : "d\t") + domain + '\t' + cookie.path + '\t' + cookie.name;
}

// An answer deletes a cookie by setting it expired.
bool expired(const Cookie& cookie) { return cookie.expires > 0 && cookie.expires <= std::time(nullptr); }

}  // namespace

// What the share knows of the cookies answers set. One clock orders the
// notes, the pushes and the hand-overs asked.
struct WebView2CookieShare::Notes {
  struct Place {
    Cookie cookie;             // as the newest answer set it
    std::uint64_t pushed = 0;  // when the browser was given it; 0: not yet
  };
  std::mutex mutex;
  std::uint64_t clock = 0;
  std::map<std::string, Place> places;

  void note(const Cookie& cookie) {
    std::lock_guard lock(mutex);
    places[place_of(cookie)] = {cookie, 0};
    ++clock;
  }
  // After a push of `cookie`: from now on the browser has the newest value,
  // unless an answer has replaced it since.
  void pushed(const Cookie& cookie) {
    std::lock_guard lock(mutex);
    const auto found = places.find(place_of(cookie));
    if (found != places.end() && found->second.cookie.value == cookie.value &&
        found->second.cookie.expires == cookie.expires)
      found->second.pushed = ++clock;
  }
  std::vector<Cookie> unpushed() {
    std::lock_guard lock(mutex);
    std::vector<Cookie> out;
    for (const auto& [key, place] : places)
      if (place.pushed == 0) out.push_back(place.cookie);
    return out;
  }

  // Whether a browser answer to a hand-over asked at `asked` may replace the
  // jar's cookie at `place`: only when the browser had the answer's value by
  // then.
  bool browser_may_set(const std::string& place, std::uint64_t asked) {
    std::lock_guard lock(mutex);
    const auto found = places.find(place);
    return found == places.end() || (found->second.pushed != 0 && found->second.pushed < asked);
  }
};

namespace {

// What the browser answers to GetCookies goes into the jar.
void put_into_jar(HRESULT result, ICoreWebView2CookieList* list, const std::function<void(int)>& done,
                  const std::shared_ptr<WebView2CookieShare::Notes>& notes, std::uint64_t asked) {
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
    if (webview2_jar_cookie(cookie, jar_cookie) &&
        (!notes || notes->browser_may_set(place_of(jar_cookie), asked)) && cookie_jar_put(jar_cookie))
      ++handed_over;
    cookie->Release();
  }
  done(handed_over);
}

bool ask_browser(ICoreWebView2CookieManager* manager, const std::string& url, std::function<void(int)> done,
                 std::shared_ptr<WebView2CookieShare::Notes> notes) {
  if (!manager) return false;
  std::uint64_t asked = 0;
  if (notes) {
    std::lock_guard lock(notes->mutex);
    asked = ++notes->clock;
  }
  // The browser holds a reference until it has answered, so the handler
  // lives exactly as long as the request needs it.
  auto* handler = new WebView2Completed<ICoreWebView2GetCookiesCompletedHandler, ICoreWebView2CookieList*>(
      IID_ICoreWebView2GetCookiesCompletedHandler,
      [done = std::move(done), notes = std::move(notes), asked](
          HRESULT result, ICoreWebView2CookieList* list) { put_into_jar(result, list, done, notes, asked); });
  const HRESULT result = manager->GetCookies(wide_of_utf8(url).c_str(), handler);
  // The browser took its own reference if it accepted the request.
  handler->Release();
  return SUCCEEDED(result);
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
  return ask_browser(manager, url, std::move(done), nullptr);
}

WebView2CookieShare::WebView2CookieShare() : notes_(std::make_shared<Notes>()) {}

WebView2CookieShare::~WebView2CookieShare() {
  if (watch_) cookie_jar_unwatch(watch_);
}

void WebView2CookieShare::watch_answers(std::function<void(const Cookie&)> push_later) {
  if (watch_) cookie_jar_unwatch(watch_);
  // Noted on the thread of the request, before its caller can make the next
  // one: a hand-over asked from then on must not bring the older copy back.
  watch_ = cookie_jar_watch([notes = notes_, push_later = std::move(push_later)](const Cookie& cookie) {
    notes->note(cookie);
    push_later(cookie);
  });
}

void WebView2CookieShare::answer_set(const Cookie& cookie) { notes_->note(cookie); }

std::vector<Cookie> WebView2CookieShare::unpushed() const { return notes_->unpushed(); }

bool WebView2CookieShare::push(ICoreWebView2CookieManager* manager, const Cookie& cookie) {
  bool pushed = false;
  ICoreWebView2Cookie* made = nullptr;
  std::string domain = cookie.domain;
  while (!domain.empty() && domain.front() == '.') domain.erase(domain.begin());
  // The browser names a domain cookie with a leading dot, a host-only one
  // with its bare host, as it reports them.
  if (!cookie.host_only) domain.insert(domain.begin(), '.');
  const bool gone = expired(cookie);
  if (manager && !cookie.name.empty() && domain.size() > 1 &&
      SUCCEEDED(manager->CreateCookie(
          wide_of_utf8(cookie.name).c_str(), wide_of_utf8(cookie.value).c_str(), wide_of_utf8(domain).c_str(),
          wide_of_utf8(cookie.path.empty() ? "/" : cookie.path).c_str(), &made)) &&
      made) {
    if (gone) {
      pushed = SUCCEEDED(manager->DeleteCookie(made));
    } else {
      made->put_IsHttpOnly(cookie.http_only ? TRUE : FALSE);
      made->put_IsSecure(cookie.secure ? TRUE : FALSE);
      if (cookie.expires > 0) made->put_Expires(static_cast<double>(cookie.expires));
      pushed = SUCCEEDED(manager->AddOrUpdateCookie(made));
    }
  }
  if (made) made->Release();
  // A cookie the browser refused is not held back from it for ever: its
  // own copy counts again.
  notes_->pushed(cookie);
  return pushed;
}

bool WebView2CookieShare::hand_over(ICoreWebView2CookieManager* manager, const std::string& url,
                                    std::function<void(int handed_over)> done) {
  return ask_browser(manager, url, std::move(done), notes_);
}

}  // namespace korvani::platform
