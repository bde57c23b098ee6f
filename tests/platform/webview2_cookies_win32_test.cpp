// The hand-over of WebView2's cookies into the jar, against a cookie manager
// that implements the SDK's own interfaces: what the browser reports must
// reach the tool's requests unchanged (HttpOnly ones above all), a failed or
// repeated answer must not, and the COM objects must live exactly as long as
// the browser holds them. The other way, a cookie an answer to the tool's
// own request sets must reach the browser, and the newest value wins,
// whichever side saw it.
#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <optional>
#include <string>
#include <vector>

#include "platform/http.h"
#include "platform/webview2_com.h"
#include "platform/webview2_cookies.h"
#include "platform/win32_text.h"
#include "support/raw_http_server.h"

namespace korvani::platform {
namespace {

using test::http_reply;
using test::RawRequest;
using test::RawServer;

// What a fake cookie reports; a null text makes its getter fail.
struct CookieFields {
  const wchar_t* name;
  const wchar_t* value;
  const wchar_t* domain;
  const wchar_t* path;
  bool secure = false;
  bool http_only = false;
  bool session = true;
  double expires = -1;
};

LPWSTR co_text(const wchar_t* text) {
  const std::size_t bytes = (std::wcslen(text) + 1) * sizeof(wchar_t);
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  std::memcpy(copy, text, bytes);
  return copy;
}

// The fakes answer no QueryInterface: the code under test asks for none.
template <class Interface>
class Unknown : public WebView2Counted<Interface> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
};

// A cookie as the browser keeps it; a getter of a field that is not there
// fails.
struct Kept {
  std::optional<std::wstring> name, value, domain, path;
  bool secure = false;
  bool http_only = false;
  bool session = true;
  double expires = -1;
};

Kept kept_of(const CookieFields& f) {
  auto text = [](const wchar_t* t) { return t ? std::optional<std::wstring>(t) : std::nullopt; };
  return {text(f.name), text(f.value), text(f.domain), text(f.path),
          f.secure,     f.http_only,   f.session,      f.expires};
}

class FakeCookie final : public Unknown<ICoreWebView2Cookie> {
 public:
  explicit FakeCookie(Kept fields) : fields_(std::move(fields)) {}
  HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* out) override { return give(fields_.name, out); }
  HRESULT STDMETHODCALLTYPE get_Value(LPWSTR* out) override { return give(fields_.value, out); }
  HRESULT STDMETHODCALLTYPE put_Value(LPCWSTR value) override {
    fields_.value = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Domain(LPWSTR* out) override { return give(fields_.domain, out); }
  HRESULT STDMETHODCALLTYPE get_Path(LPWSTR* out) override { return give(fields_.path, out); }
  HRESULT STDMETHODCALLTYPE get_Expires(double* out) override {
    *out = fields_.expires;
    return S_OK;
  }
  // As WebView2 has it: a cookie given an expiry is no session cookie.
  HRESULT STDMETHODCALLTYPE put_Expires(double expires) override {
    fields_.expires = expires;
    fields_.session = false;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsHttpOnly(BOOL* out) override {
    *out = fields_.http_only;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsHttpOnly(BOOL flag) override {
    fields_.http_only = flag;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_SameSite(COREWEBVIEW2_COOKIE_SAME_SITE_KIND* out) override {
    *out = COREWEBVIEW2_COOKIE_SAME_SITE_KIND_LAX;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_SameSite(COREWEBVIEW2_COOKIE_SAME_SITE_KIND) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_IsSecure(BOOL* out) override {
    *out = fields_.secure;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsSecure(BOOL flag) override {
    fields_.secure = flag;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsSession(BOOL* out) override {
    *out = fields_.session;
    return S_OK;
  }
  const Kept& fields() const { return fields_; }

 private:
  static HRESULT give(const std::optional<std::wstring>& text, LPWSTR* out) {
    if (!text) return E_FAIL;
    *out = co_text(text->c_str());
    return S_OK;
  }
  Kept fields_;
};

class FakeCookieList final : public Unknown<ICoreWebView2CookieList> {
 public:
  explicit FakeCookieList(std::vector<Kept> cookies) : cookies_(std::move(cookies)) {}
  HRESULT STDMETHODCALLTYPE get_Count(UINT32* out) override {
    *out = static_cast<UINT32>(cookies_.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetValueAtIndex(UINT32 index, ICoreWebView2Cookie** out) override {
    if (index >= cookies_.size()) return E_INVALIDARG;
    *out = new FakeCookie(cookies_[index]);
    return S_OK;
  }

 private:
  std::vector<Kept> cookies_;
};

// Keeps the handler as the browser does (a reference of its own) until the
// test makes it answer, and keeps the cookies it is given as a store.
class FakeCookieManager final : public Unknown<ICoreWebView2CookieManager> {
 public:
  HRESULT refuse_with = S_OK;          // GetCookies itself fails with this
  HRESULT refuse_cookies_with = S_OK;  // AddOrUpdateCookie and DeleteCookie fail with this
  std::wstring asked_uri;
  ICoreWebView2GetCookiesCompletedHandler* handler = nullptr;
  std::vector<Kept> store;

  HRESULT STDMETHODCALLTYPE GetCookies(LPCWSTR uri, ICoreWebView2GetCookiesCompletedHandler* h) override {
    if (FAILED(refuse_with)) return refuse_with;
    asked_uri = uri;
    handler = h;
    handler->AddRef();
    return S_OK;
  }
  // Answers, then lets go; what Release answers is the handler's last count.
  ULONG answer(HRESULT result, const std::vector<CookieFields>& cookies, int times = 1) {
    std::vector<Kept> kept;
    for (const CookieFields& c : cookies) kept.push_back(kept_of(c));
    return answer_with(result, kept, times);
  }
  // Answers with what the store holds now.
  ULONG answer_from_store() { return answer_with(S_OK, store, 1); }
  // The store's cookie of that name, as the browser keeps it.
  std::optional<Kept> stored(const std::wstring& name) const {
    for (const Kept& k : store)
      if (k.name == name) return k;
    return std::nullopt;
  }

  HRESULT STDMETHODCALLTYPE CreateCookie(LPCWSTR name, LPCWSTR value, LPCWSTR domain, LPCWSTR path,
                                         ICoreWebView2Cookie** out) override {
    *out = new FakeCookie(Kept{name, value, domain, path});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CopyCookie(ICoreWebView2Cookie*, ICoreWebView2Cookie**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE AddOrUpdateCookie(ICoreWebView2Cookie* cookie) override {
    if (FAILED(refuse_cookies_with)) return refuse_cookies_with;
    const Kept& k = static_cast<FakeCookie*>(cookie)->fields();
    remove(k);
    store.push_back(k);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DeleteCookie(ICoreWebView2Cookie* cookie) override {
    if (FAILED(refuse_cookies_with)) return refuse_cookies_with;
    remove(static_cast<FakeCookie*>(cookie)->fields());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DeleteCookies(LPCWSTR, LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DeleteCookiesWithDomainAndPath(LPCWSTR, LPCWSTR, LPCWSTR) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE DeleteAllCookies() override { return E_NOTIMPL; }

 private:
  ULONG answer_with(HRESULT result, const std::vector<Kept>& cookies, int times) {
    auto* list = new FakeCookieList(cookies);
    for (int i = 0; i < times; ++i) handler->Invoke(result, FAILED(result) ? nullptr : list);
    list->Release();
    const ULONG left = handler->Release();
    handler = nullptr;
    return left;
  }
  void remove(const Kept& k) {
    std::erase_if(
        store, [&](const Kept& s) { return s.name == k.name && s.domain == k.domain && s.path == k.path; });
  }
};

class WebView2CookiesTest : public ::testing::Test {
 protected:
  void SetUp() override { cookie_jar_clear(); }
  void TearDown() override {
    manager_->Release();
    cookie_jar_clear();
  }
  bool ask(const std::string& url) {
    return webview2_hand_over_cookies(manager_, url, [this](int n) { verdicts_.push_back(n); });
  }
  static std::optional<Cookie> in_jar(const std::string& name) {
    for (const Cookie& c : cookie_jar_all())
      if (c.name == name) return c;
    return std::nullopt;
  }

  FakeCookieManager* manager_ = new FakeCookieManager();
  std::vector<int> verdicts_;
};

TEST_F(WebView2CookiesTest, EveryKindOfCookieReachesTheJarAsTheBrowserKeepsIt) {
  struct Case {
    const char* what;
    CookieFields fields;
    Cookie want;
  };
  const Case cases[] = {
      {"an HttpOnly session cookie of the host (the back end's log-in)",
       {L"PHPSESSID", L"abc123", L"shop.test", L"/", false, true, true, -1},
       {"PHPSESSID", "abc123", "shop.test", "/", false, true, true, 0}},
      {"a secure domain cookie that expires, a second's fraction rounded up",
       {L"remember", L"1", L".shop.test", L"/admin", true, false, false, 1900000000.25},
       {"remember", "1", ".shop.test", "/admin", true, false, false, 1900000001}},
      {"a Chinese value and an empty path",
       {L"who", L"\u5361\u76df", L"shop.test", L"", false, false, true, -1},
       {"who", "\xe5\x8d\xa1\xe7\x9b\x9f", "shop.test", "/", false, false, true, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cookie_jar_clear();
    verdicts_.clear();
    ASSERT_TRUE(ask("http://shop.test/admin/main.html"));
    manager_->answer(S_OK, {c.fields});
    EXPECT_EQ(verdicts_, std::vector<int>{1});
    const std::optional<Cookie> got = in_jar(c.want.name);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->value, c.want.value);
    EXPECT_EQ(got->domain, c.want.domain);
    EXPECT_EQ(got->path, c.want.path);
    EXPECT_EQ(got->secure, c.want.secure);
    EXPECT_EQ(got->http_only, c.want.http_only);
    EXPECT_EQ(got->host_only, c.want.host_only);
    EXPECT_EQ(got->expires, c.want.expires);
  }
}

TEST_F(WebView2CookiesTest, TheBrowserIsAskedForTheVeryAddress) {
  ASSERT_TRUE(ask("http://\xe5\x8d\xa1\xe7\x9b\x9f.test:8080/admin/index.html?a=1&b=%20"));
  EXPECT_EQ(manager_->asked_uri, L"http://\u5361\u76df.test:8080/admin/index.html?a=1&b=%20");
  manager_->answer(S_OK, {});
  EXPECT_EQ(verdicts_, std::vector<int>{0});
}

TEST_F(WebView2CookiesTest, CookiesThatCannotBeReadAreLeftOutAndTheRestGoOn) {
  ASSERT_TRUE(ask("http://shop.test/"));
  manager_->answer(S_OK, {{nullptr, L"x", L"shop.test", L"/"},
                          {L"", L"x", L"shop.test", L"/"},
                          {L"nodomain", L"x", L"", L"/"},
                          {L"novalue", nullptr, L"shop.test", L"/"},
                          {L"tab", L"a\tb", L"shop.test", L"/"},
                          {L"good", L"1", L"shop.test", L"/"}});
  EXPECT_EQ(verdicts_, std::vector<int>{1});
  const std::vector<Cookie> jar = cookie_jar_all();
  ASSERT_EQ(jar.size(), 1u);
  EXPECT_EQ(jar[0].name, "good");
}

TEST_F(WebView2CookiesTest, AFailedAnswerTellsTheCallerAndPutsNothing) {
  ASSERT_TRUE(ask("http://shop.test/"));
  manager_->answer(E_FAIL, {{L"PHPSESSID", L"old", L"shop.test", L"/"}});
  EXPECT_EQ(verdicts_, std::vector<int>{-1});
  EXPECT_TRUE(cookie_jar_all().empty());
}

TEST_F(WebView2CookiesTest, ARequestTheBrowserRefusesIsNoAnswer) {
  manager_->refuse_with = E_INVALIDARG;
  EXPECT_FALSE(ask("not an address"));
  EXPECT_TRUE(verdicts_.empty());
  EXPECT_FALSE(
      webview2_hand_over_cookies(nullptr, "http://shop.test/", [this](int n) { verdicts_.push_back(n); }));
  EXPECT_TRUE(verdicts_.empty());
}

TEST_F(WebView2CookiesTest, TheAnswerMayComeLaterAndOnlyOnceCounts) {
  ASSERT_TRUE(ask("http://shop.test/"));
  EXPECT_TRUE(verdicts_.empty());
  // The browser's reference is the handler's last: it goes with it.
  EXPECT_EQ(manager_->answer(S_OK, {{L"a", L"1", L"shop.test", L"/"}}, 2), 0u);
  EXPECT_EQ(verdicts_, std::vector<int>{1});
}

// ---- the other way: what answers set goes into the browser ------------------

class WebView2CookieShareTest : public WebView2CookiesTest {
 protected:
  bool share_ask(const std::string& url) {
    return share_.hand_over(manager_, url, [this](int n) { verdicts_.push_back(n); });
  }
  static HttpRequest request_to(const std::string& url) {
    HttpRequest r;
    r.method = "GET";
    r.url = url;
    return r;
  }

  WebView2CookieShare share_;
};

TEST_F(WebView2CookieShareTest, AnAnswersCookieGoesIntoTheBrowserAsTheJarKeepsIt) {
  struct Case {
    const char* what;
    Cookie cookie;
    Kept want;
  };
  const Case cases[] = {
      {"an HttpOnly session cookie of the host",
       {"PHPSESSID", "new", "shop.test", "/", false, true, true, 0},
       {L"PHPSESSID", L"new", L"shop.test", L"/", false, true, true, -1}},
      {"a secure domain cookie that expires, its domain spelt without the dot",
       {"remember", "2", "shop.test", "/admin", true, false, false, 1900000000},
       {L"remember", L"2", L".shop.test", L"/admin", true, false, false, 1900000000}},
      {"a Chinese value",
       {"who", "\xe5\x8d\xa1\xe7\x9b\x9f", ".shop.test", "/", false, false, false, 0},
       {L"who", L"\u5361\u76df", L".shop.test", L"/", false, false, true, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    manager_->store.clear();
    EXPECT_TRUE(share_.push(manager_, c.cookie));
    ASSERT_EQ(manager_->store.size(), 1u);
    const Kept& got = manager_->store[0];
    EXPECT_EQ(got.name, c.want.name);
    EXPECT_EQ(got.value, c.want.value);
    EXPECT_EQ(got.domain, c.want.domain);
    EXPECT_EQ(got.path, c.want.path);
    EXPECT_EQ(got.secure, c.want.secure);
    EXPECT_EQ(got.http_only, c.want.http_only);
    EXPECT_EQ(got.session, c.want.session);
    EXPECT_EQ(got.expires, c.want.expires);
  }
  // An answer that deletes the cookie deletes it in the browser too.
  Cookie gone{"remember", "", "shop.test", "/admin", true, false, false, 1};
  EXPECT_TRUE(share_.push(manager_, gone));
  EXPECT_FALSE(manager_->stored(L"remember"));
}

// The back end renews its session cookie in its answer to the tool's own
// request (a log-in poll): the browser's older copy must not come back into
// the jar before the next request. Later the user logs in again inside the
// browser: its value is the newest then.
TEST_F(WebView2CookieShareTest, TheNewestValueWinsWhicheverSideSawIt) {
  RawServer server([](const RawRequest& r, int) {
    if (r.head.find(" /poll ") != std::string::npos)
      return http_reply(200, "renewed", "Set-Cookie: PHPSESSID=renewed; Path=/; HttpOnly\r\n");
    return http_reply(200, "page");
  });
  const std::string host = "127.0.0.1";
  manager_->store.push_back(kept_of({L"PHPSESSID", L"browser", L"127.0.0.1", L"/", false, true}));
  // The window thread's part, done at once: this test is that thread.
  share_.watch_answers([this](const Cookie& cookie) { share_.push(manager_, cookie); });
  auto request = [&](const std::string& path) {
    ASSERT_TRUE(share_ask(server.url(path)));
    manager_->answer_from_store();
    http_perform(request_to(server.url(path)));
  };

  request("/poll");
  EXPECT_EQ(in_jar("PHPSESSID")->value, "renewed");
  EXPECT_EQ(manager_->stored(L"PHPSESSID")->value, L"renewed");
  EXPECT_TRUE(manager_->stored(L"PHPSESSID")->http_only);
  request("/page");
  manager_->store[0].value = L"logged-in-again";
  request("/page");

  const std::vector<RawRequest> sent = server.requests();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_NE(sent[0].head.find("Cookie: PHPSESSID=browser\r\n"), std::string::npos) << sent[0].head;
  EXPECT_NE(sent[1].head.find("Cookie: PHPSESSID=renewed\r\n"), std::string::npos) << sent[1].head;
  EXPECT_NE(sent[2].head.find("Cookie: PHPSESSID=logged-in-again\r\n"), std::string::npos) << sent[2].head;
}

// The browser answers a hand-over asked before it was given the answer's
// value (another thread's request, the push still on its way): that answer
// holds the older copy and must leave the jar's cookie alone.
TEST_F(WebView2CookieShareTest, AHandOverAskedBeforeTheBrowserHadTheAnswersValueLeavesTheJarsValue) {
  const Cookie renewed{"PHPSESSID", "renewed", "shop.test", "/", false, true, true, 0};
  const std::vector<CookieFields> browser_has = {{L"PHPSESSID", L"old", L"shop.test", L"/", false, true},
                                                 {L"other", L"1", L"shop.test", L"/"}};
  struct Case {
    const char* what;
    bool note_before_asking;
    bool push_before_asking;
    const char* want;
  };
  const Case cases[] = {
      {"asked, then the answer came", false, false, "renewed"},
      {"the answer came, then asked before the push", true, false, "renewed"},
      {"pushed, then asked: the browser's word counts again", true, true, "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cookie_jar_clear();
    verdicts_.clear();
    WebView2CookieShare share;
    auto note = [&] {
      share.answer_set(renewed);
      cookie_jar_put(renewed);
    };
    if (c.note_before_asking) note();
    if (c.push_before_asking) share.push(manager_, renewed);
    ASSERT_TRUE(share.hand_over(manager_, "http://shop.test/", [this](int n) { verdicts_.push_back(n); }));
    if (!c.note_before_asking) note();
    manager_->answer(S_OK, browser_has);
    EXPECT_EQ(in_jar("PHPSESSID")->value, c.want);
    EXPECT_EQ(in_jar("other")->value, "1");
    EXPECT_EQ(verdicts_, std::vector<int>{std::string(c.want) == "old" ? 2 : 1});
  }
}

TEST_F(WebView2CookieShareTest, ACookieTheBrowserRefusesDoesNotHoldItsCopyBackForEver) {
  const Cookie renewed{"PHPSESSID", "renewed", "shop.test", "/", false, true, true, 0};
  share_.answer_set(renewed);
  cookie_jar_put(renewed);
  manager_->refuse_cookies_with = E_INVALIDARG;
  EXPECT_FALSE(share_.push(manager_, renewed));
  ASSERT_TRUE(share_ask("http://shop.test/"));
  manager_->answer(S_OK, {{L"PHPSESSID", L"browser", L"shop.test", L"/", false, true}});
  EXPECT_EQ(in_jar("PHPSESSID")->value, "browser");
}

// Answers while no browser exists (between the log-in and the re-login
// window) wait for the next browser, and only the newest of one place.
TEST_F(WebView2CookieShareTest, WhatAnswersSetWithoutABrowserWaitsForTheNext) {
  share_.answer_set({"PHPSESSID", "first", "shop.test", "/", false, true, true, 0});
  share_.answer_set({"PHPSESSID", "second", "shop.test", "/", false, true, true, 0});
  share_.answer_set({"lang", "zh", ".shop.test", "/", false, false, false, 0});
  std::vector<Cookie> waiting = share_.unpushed();
  ASSERT_EQ(waiting.size(), 2u);
  for (const Cookie& c : waiting) EXPECT_TRUE(share_.push(manager_, c));
  EXPECT_EQ(manager_->stored(L"PHPSESSID")->value, L"second");
  EXPECT_TRUE(share_.unpushed().empty());
  // A push of a value an answer has replaced since leaves the newer waiting.
  share_.answer_set({"lang", "en", ".shop.test", "/", false, false, false, 0});
  EXPECT_TRUE(share_.push(manager_, {"lang", "zh", ".shop.test", "/", false, false, false, 0}));
  waiting = share_.unpushed();
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_EQ(waiting[0].value, "en");
}

}  // namespace
}  // namespace korvani::platform
