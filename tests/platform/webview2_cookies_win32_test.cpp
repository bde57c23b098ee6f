// The hand-over of WebView2's cookies into the jar, against a cookie manager
// that implements the SDK's own interfaces: what the browser reports must
// reach the tool's requests unchanged (HttpOnly ones above all), a failed or
// repeated answer must not, and the COM objects must live exactly as long as
// the browser holds them.
#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <optional>
#include <string>
#include <vector>

#include "platform/http.h"
#include "platform/webview2_com.h"
#include "platform/webview2_cookies.h"
namespace korvani::platform {
namespace {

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

class FakeCookie final : public Unknown<ICoreWebView2Cookie> {
 public:
  explicit FakeCookie(const CookieFields& fields) : fields_(fields) {}
  HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* out) override { return give(fields_.name, out); }
  HRESULT STDMETHODCALLTYPE get_Value(LPWSTR* out) override { return give(fields_.value, out); }
  HRESULT STDMETHODCALLTYPE put_Value(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Domain(LPWSTR* out) override { return give(fields_.domain, out); }
  HRESULT STDMETHODCALLTYPE get_Path(LPWSTR* out) override { return give(fields_.path, out); }
  HRESULT STDMETHODCALLTYPE get_Expires(double* out) override {
    *out = fields_.expires;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Expires(double) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_IsHttpOnly(BOOL* out) override {
    *out = fields_.http_only;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsHttpOnly(BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_SameSite(COREWEBVIEW2_COOKIE_SAME_SITE_KIND* out) override {
    *out = COREWEBVIEW2_COOKIE_SAME_SITE_KIND_LAX;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_SameSite(COREWEBVIEW2_COOKIE_SAME_SITE_KIND) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_IsSecure(BOOL* out) override {
    *out = fields_.secure;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsSecure(BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_IsSession(BOOL* out) override {
    *out = fields_.session;
    return S_OK;
  }

 private:
  static HRESULT give(const wchar_t* text, LPWSTR* out) {
    if (!text) return E_FAIL;
    *out = co_text(text);
    return S_OK;
  }
  CookieFields fields_;
};

class FakeCookieList final : public Unknown<ICoreWebView2CookieList> {
 public:
  explicit FakeCookieList(std::vector<CookieFields> cookies) : cookies_(std::move(cookies)) {}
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
  std::vector<CookieFields> cookies_;
};

// Keeps the handler as the browser does (a reference of its own) until the
// test makes it answer.
class FakeCookieManager final : public Unknown<ICoreWebView2CookieManager> {
 public:
  HRESULT refuse_with = S_OK;  // GetCookies itself fails with this
  std::wstring asked_uri;
  ICoreWebView2GetCookiesCompletedHandler* handler = nullptr;

  HRESULT STDMETHODCALLTYPE GetCookies(LPCWSTR uri, ICoreWebView2GetCookiesCompletedHandler* h) override {
    if (FAILED(refuse_with)) return refuse_with;
    asked_uri = uri;
    handler = h;
    handler->AddRef();
    return S_OK;
  }
  // Answers, then lets go; what Release answers is the handler's last count.
  ULONG answer(HRESULT result, const std::vector<CookieFields>& cookies, int times = 1) {
    auto* list = new FakeCookieList(cookies);
    for (int i = 0; i < times; ++i) handler->Invoke(result, FAILED(result) ? nullptr : list);
    list->Release();
    const ULONG left = handler->Release();
    handler = nullptr;
    return left;
  }

  HRESULT STDMETHODCALLTYPE CreateCookie(LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, ICoreWebView2Cookie**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CopyCookie(ICoreWebView2Cookie*, ICoreWebView2Cookie**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE AddOrUpdateCookie(ICoreWebView2Cookie*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DeleteCookie(ICoreWebView2Cookie*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DeleteCookies(LPCWSTR, LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DeleteCookiesWithDomainAndPath(LPCWSTR, LPCWSTR, LPCWSTR) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE DeleteAllCookies() override { return E_NOTIMPL; }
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

}  // namespace
}  // namespace korvani::platform
