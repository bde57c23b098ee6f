#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QResizeEvent>
#include <QString>
#include <QThread>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/browser_qt.h"
#include "platform/environment.h"
#include "platform/http.h"
#include "platform/ui_bridge_qt.h"
#include "platform/webview2_com.h"
#include "platform/webview2_cookies.h"
#include "platform/win32_text.h"

namespace korvani::platform {

namespace {

// WebView2Loader.dll finds the installed runtime and starts it. It is taken
// from beside the program only (the installer puts it there), never from
// wherever the search path would find a DLL of that name.
using CreateEnvironmentFn =
    HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
using RuntimeVersionFn = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);

struct Loader {
  CreateEnvironmentFn create = nullptr;
  RuntimeVersionFn runtime_version = nullptr;
};

const Loader& loader() {
  static const Loader found = [] {
    Loader out;
    std::wstring path(32768, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0 || length >= path.size()) return out;
    path.resize(length);
    path.erase(path.find_last_of(L"\\/") + 1);
    path += L"WebView2Loader.dll";
    HMODULE dll = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!dll) return out;
    out.create = reinterpret_cast<CreateEnvironmentFn>(
        reinterpret_cast<void*>(GetProcAddress(dll, "CreateCoreWebView2EnvironmentWithOptions")));
    out.runtime_version = reinterpret_cast<RuntimeVersionFn>(
        reinterpret_cast<void*>(GetProcAddress(dll, "GetAvailableCoreWebView2BrowserVersionString")));
    return out;
  }();
  return found;
}

enum class Missing { nothing, loader, runtime };

Missing what_is_missing() {
  const Loader& l = loader();
  if (!l.create || !l.runtime_version) return Missing::loader;
  LPWSTR version = nullptr;
  const HRESULT result = l.runtime_version(nullptr, &version);
  const bool found = SUCCEEDED(result) && version && *version;
  if (version) CoTaskMemFree(version);
  return found ? Missing::nothing : Missing::runtime;
}

QString missing_text(Missing missing) {
  if (missing == Missing::loader)
    return QStringLiteral(
        "这里本应显示后台的网页，但程序文件夹里缺少 WebView2Loader.dll。\n"
        "请重新运行本程序的安装程序，再打开本程序。");
  return QStringLiteral(
      "这里本应显示后台的网页，但这台电脑没有安装 Microsoft Edge WebView2 运行时。\n"
      "请到微软网站搜索“WebView2 运行时”，下载并安装“常青版（Evergreen）”，\n"
      "装好后重新打开本程序。其他功能不受影响。");
}

class WebView2Browser;

// The live browsers, newest last; touched on the window thread only.
std::vector<WebView2Browser*>& live_browsers() {
  static std::vector<WebView2Browser*> browsers;
  return browsers;
}

void hand_over_before_request(const std::string& url);

class WebView2Browser final : public QWidget {
 public:
  explicit WebView2Browser(QWidget* parent) : QWidget(parent) {
    const Missing missing = what_is_missing();
    if (missing != Missing::nothing) {
      auto* layout = new QVBoxLayout(this);
      auto* box = new QLabel(missing_text(missing), this);
      box->setObjectName(QStringLiteral("浏览器缺失提示"));
      box->setWordWrap(true);
      box->setAlignment(Qt::AlignCenter);
      box->setFrameShape(QFrame::StyledPanel);
      box->setMargin(16);
      layout->addWidget(box);
      return;
    }
    // The page lives in a window of the browser's own, a child of this one.
    setAttribute(Qt::WA_NativeWindow);
    setAttribute(Qt::WA_DontCreateNativeAncestors);
    start();
  }

  ~WebView2Browser() override {
    auto& browsers = live_browsers();
    browsers.erase(std::remove(browsers.begin(), browsers.end(), this), browsers.end());
    if (browsers.empty()) cookie_jar_set_source({});
    if (cookies_) cookies_->Release();
    if (view_) view_->Release();
    if (controller_) {
      controller_->Close();
      controller_->Release();
    }
  }

  void navigate(const QString& url) {
    pending_url_ = url;
    if (view_ && !url.isEmpty()) view_->Navigate(reinterpret_cast<LPCWSTR>(url.utf16()));
  }

  // Asks the browser for the cookies of `url`; `done` is called once, on
  // this thread, also when the browser cannot answer.
  void hand_over(const std::string& url, const std::function<void()>& done) {
    if (!cookies_ || !webview2_hand_over_cookies(cookies_, url, [done](int) { done(); })) done();
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    fit();
  }
  void moveEvent(QMoveEvent* event) override {
    QWidget::moveEvent(event);
    if (controller_) controller_->NotifyParentWindowPositionChanged();
  }
  bool event(QEvent* event) override {
    // Moved to a screen of another scale: the page's rectangle is in the
    // screen's own pixels.
    if (event->type() == QEvent::ScreenChangeInternal || event->type() == QEvent::Show) fit();
    return QWidget::event(event);
  }

 private:
  void start() {
    const std::string base = user_data_dir();
    const std::wstring profile = base.empty() ? std::wstring() : wide_of_utf8(base + "\\WebView2");
    QPointer<WebView2Browser> self(this);
    using EnvironmentDone = WebView2Completed<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                              ICoreWebView2Environment*>;
    auto* handler = new EnvironmentDone(IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                        [self](HRESULT result, ICoreWebView2Environment* environment) {
                                          if (!self || FAILED(result) || !environment) return;
                                          self->environment_ready(environment);
                                        });
    // The profile (cookies, cache) goes under the user's own folder: the
    // program's folder may be read-only.
    loader().create(nullptr, profile.empty() ? nullptr : profile.c_str(), nullptr, handler);
    handler->Release();
  }

  void environment_ready(ICoreWebView2Environment* environment) {
    QPointer<WebView2Browser> self(this);
    using ControllerDone = WebView2Completed<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                             ICoreWebView2Controller*>;
    auto* handler = new ControllerDone(IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                       [self](HRESULT result, ICoreWebView2Controller* controller) {
                                         if (!self || FAILED(result) || !controller) return;
                                         self->controller_ready(controller);
                                       });
    environment->CreateCoreWebView2Controller(reinterpret_cast<HWND>(winId()), handler);
    handler->Release();
  }

  void controller_ready(ICoreWebView2Controller* controller) {
    controller_ = controller;
    controller_->AddRef();
    if (FAILED(controller_->get_CoreWebView2(&view_))) view_ = nullptr;
    ICoreWebView2_2* view2 = nullptr;
    if (view_ && SUCCEEDED(view_->QueryInterface(IID_ICoreWebView2_2, reinterpret_cast<void**>(&view2)))) {
      if (FAILED(view2->get_CookieManager(&cookies_))) cookies_ = nullptr;
      view2->Release();
    }
    live_browsers().push_back(this);
    cookie_jar_set_source(hand_over_before_request);
    fit();
    controller_->put_IsVisible(TRUE);
    navigate(pending_url_);
  }

  void fit() {
    if (!controller_) return;
    const qreal scale = devicePixelRatioF();
    RECT bounds{0, 0, static_cast<LONG>(std::lround(width() * scale)),
                static_cast<LONG>(std::lround(height() * scale))};
    controller_->put_Bounds(bounds);
  }

  QString pending_url_;
  ICoreWebView2Controller* controller_ = nullptr;
  ICoreWebView2* view_ = nullptr;
  ICoreWebView2CookieManager* cookies_ = nullptr;
};

// Every request waits at most this long for the browser's cookies; a browser
// that does not answer leaves the jar as it was, never the request hanging.
constexpr auto hand_over_bound = std::chrono::milliseconds(3000);

void hand_over_before_request(const std::string& url) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  struct Shared {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
  };
  auto shared = std::make_shared<Shared>();
  auto ask = [shared, url] {
    auto finish = [shared] {
      std::lock_guard lock(shared->mutex);
      shared->done = true;
      shared->cv.notify_all();
    };
    auto& browsers = live_browsers();
    if (browsers.empty()) return finish();
    browsers.back()->hand_over(url, finish);
  };
  if (app->thread() == QThread::currentThread()) {
    // The answer comes through this thread's events, so they keep going.
    ask();
    wait_processing_events(static_cast<int>(hand_over_bound.count()), [shared] {
      std::lock_guard lock(shared->mutex);
      return !shared->done;
    });
    return;
  }
  // Not a blocking call onto the window thread: a window thread that waits
  // for this worker must not hold both for ever.
  QMetaObject::invokeMethod(app, ask, Qt::QueuedConnection);
  std::unique_lock lock(shared->mutex);
  shared->cv.wait_for(lock, hand_over_bound, [&] { return shared->done; });
}

}  // namespace

QWidget* create_bridged_browser(QWidget* parent) { return new WebView2Browser(parent); }

void browser_set_url(QWidget* browser, const QString& url) {
  if (auto* view = dynamic_cast<WebView2Browser*>(browser)) view->navigate(url);
}

}  // namespace korvani::platform
