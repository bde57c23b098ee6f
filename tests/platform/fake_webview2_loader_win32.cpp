// A WebView2Loader.dll that stands in for the real one beside a test program:
// it reports an installed runtime (or none), and fails the browser's start
// at the step the test names (fake_webview2_fail), as a runtime that is
// installed but broken does.
#include <WebView2.h>
#include <objbase.h>
#include <windows.h>

#include <atomic>
#include <cstring>
#include <string>

namespace {

enum class How { no_runtime, refuse, fail_now, fail_both, fail_later, window_fails };
How how = How::fail_now;
HRESULT failure = E_ACCESSDENIED;
ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* kept = nullptr;

LPWSTR co_text(const wchar_t* text) {
  const std::size_t bytes = (std::wcslen(text) + 1) * sizeof(wchar_t);
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  std::memcpy(copy, text, bytes);
  return copy;
}

// An environment whose browser window never comes.
class Environment final : public ICoreWebView2Environment {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ICoreWebView2Environment)) {
      *out = static_cast<ICoreWebView2Environment*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    handler->Invoke(failure, nullptr);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream*, int, LPCWSTR, LPCWSTR,
                                                      ICoreWebView2WebResourceResponse**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* out) override {
    *out = co_text(L"120.0.2210.91");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(
      ICoreWebView2NewBrowserVersionAvailableEventHandler*, EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(EventRegistrationToken) override {
    return E_NOTIMPL;
  }

 private:
  std::atomic<ULONG> refs_{1};
};

}  // namespace

extern "C" {

// What the next starts meet: "no-runtime", "refuse" (the call fails at once),
// "fail-now" (the handler is told of the failure at once), "fail-both" (told,
// and the call fails too), "fail-later" (when fake_webview2_answer is
// called), "window-fails" (the environment comes, its browser window does
// not); and the failure's code.
__declspec(dllexport) void fake_webview2_fail(const char* what, HRESULT code) {
  const std::string name = what;
  how = name == "no-runtime"     ? How::no_runtime
        : name == "refuse"       ? How::refuse
        : name == "fail-both"    ? How::fail_both
        : name == "fail-later"   ? How::fail_later
        : name == "window-fails" ? How::window_fails
                                 : How::fail_now;
  failure = code;
}

// Tells the handler kept by a "fail-later" start of its failure; false when
// none was kept.
__declspec(dllexport) bool fake_webview2_answer() {
  if (!kept) return false;
  ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler = kept;
  kept = nullptr;
  handler->Invoke(failure, nullptr);
  handler->Release();
  return true;
}

__declspec(dllexport) HRESULT STDAPICALLTYPE
    GetAvailableCoreWebView2BrowserVersionString(PCWSTR, LPWSTR* version) {
  if (how == How::no_runtime) {
    *version = nullptr;
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  }
  *version = co_text(L"120.0.2210.91");
  return S_OK;
}

__declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  switch (how) {
    case How::no_runtime:
    case How::refuse:
      return failure;
    case How::fail_later:
      handler->AddRef();
      kept = handler;
      return S_OK;
    case How::window_fails: {
      auto* environment = new Environment();
      handler->Invoke(S_OK, environment);
      environment->Release();
      return S_OK;
    }
    case How::fail_now:
    case How::fail_both:
      break;
  }
  handler->Invoke(failure, nullptr);
  return how == How::fail_both ? failure : S_OK;
}

}  // extern "C"
