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
      "装好后重新打开本程序。登录后台要用到它：装好之前无法登录，也就用不了本程序的其他功能。");
}

// The step of the browser's start that failed, in the user's words.
enum class StartStep { environment, window };

QString system_words(HRESULT result) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(result), 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  QString words =
      length && text ? QString::fromWCharArray(text, static_cast<int>(length)).trimmed() : QString();
  if (text) LocalFree(text);
  return words;
}

QString failure_text(StartStep step, HRESULT result, const QString& version) {
  const QString code = QStringLiteral("0x%1").arg(static_cast<quint32>(result), 8, 16, QLatin1Char('0'));
  const QString words = system_words(result);
  const QString what =
      step == StartStep::environment ? QStringLiteral("创建浏览器环境") : QStringLiteral("创建浏览器窗口");
  return QStringLiteral(
             "这里本应显示后台的网页，但 Microsoft Edge WebView2 运行时%1没有启动：%2失败（错误 %3%4）。\n"
             "请在 Windows 的“设置 → 应用”里找到“Microsoft Edge WebView2 Runtime”，点“修改”修复它；"
             "修复不了时，到微软网站下载“常青版（Evergreen）”运行时重新安装。然后重新打开本程序。\n"
             "登录后台要用到它：它能启动之前无法登录。")
      .arg(version.isEmpty() ? QString() : QStringLiteral("（%1）").arg(version), what, code,
           words.isEmpty() ? QString() : QStringLiteral("：") + words);
}

QString runtime_version() {
  const Loader& l = loader();
  if (!l.runtime_version) return {};
  LPWSTR version = nullptr;
  QString out;
  if (SUCCEEDED(l.runtime_version(nullptr, &version)) && version) out = QString::fromWCharArray(version);
  if (version) CoTaskMemFree(version);
  return out;
}

class WebView2Browser;

// The live browsers, newest last; touched on the window thread only.
std::vector<WebView2Browser*>& live_browsers() {
  static std::vector<WebView2Browser*> browsers;
  return browsers;
}

void hand_over_before_request(const std::string& url);

// Both ways between the browsers' profile and the jar. It lives from the
// first browser on: what answers set while no browser exists goes into the
// next one before that one's cookies may come into the jar.
void push_to_newest_browser(const Cookie& cookie);

WebView2CookieShare* cookie_share() {
  static WebView2CookieShare* share = [] {
    auto* made = new WebView2CookieShare();
    made->watch_answers([](const Cookie& cookie) {
      QCoreApplication* app = QCoreApplication::instance();
      if (!app) return;
      // In order with this thread's next request, whose hand-over is asked
      // on the window thread too.
      if (app->thread() == QThread::currentThread()) return push_to_newest_browser(cookie);
      QMetaObject::invokeMethod(
          app, [cookie] { push_to_newest_browser(cookie); }, Qt::QueuedConnection);
    });
    return made;
  }();
  return share;
}

class WebView2Browser final : public QWidget {
 public:
  explicit WebView2Browser(QWidget* parent) : QWidget(parent) {
    const Missing missing = what_is_missing();
    if (missing != Missing::nothing) {
      say_in_place(missing_text(missing), QStringLiteral("浏览器缺失提示"));
      return;
    }
    // Answers from now on are noted, even before the browser is ready.
    cookie_share();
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
    if (!cookies_ || !cookie_share()->hand_over(cookies_, url, [done](int) { done(); })) done();
  }
  void push(const Cookie& cookie) {
    if (cookies_) cookie_share()->push(cookies_, cookie);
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
                                          if (!self) return;
                                          if (FAILED(result) || !environment)
                                            return self->failed(StartStep::environment, result);
                                          self->environment_ready(environment);
                                        });
    // The profile (cookies, cache) goes under the user's own folder: the
    // program's folder may be read-only.
    const HRESULT result =
        loader().create(nullptr, profile.empty() ? nullptr : profile.c_str(), nullptr, handler);
    handler->Release();
    // Refused at once, the handler is never called.
    if (FAILED(result) && self) failed(StartStep::environment, result);
  }

  void environment_ready(ICoreWebView2Environment* environment) {
    QPointer<WebView2Browser> self(this);
    using ControllerDone = WebView2Completed<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                             ICoreWebView2Controller*>;
    auto* handler = new ControllerDone(IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                       [self](HRESULT result, ICoreWebView2Controller* controller) {
                                         if (!self) return;
                                         if (FAILED(result) || !controller)
                                           return self->failed(StartStep::window, result);
                                         self->controller_ready(controller);
                                       });
    const HRESULT result =
        environment->CreateCoreWebView2Controller(reinterpret_cast<HWND>(winId()), handler);
    handler->Release();
    if (FAILED(result) && self) failed(StartStep::window, result);
  }

  // A runtime that is there but does not start: the browser's place says
  // what failed and what to do, and the log keeps the code.
  void failed(StartStep step, HRESULT result) {
    if (failure_shown_) return;
    failure_shown_ = true;
    // A handler that reports success without an object is a failure too.
    if (SUCCEEDED(result)) result = E_UNEXPECTED;
    const QString text = failure_text(step, result, runtime_version());
    qWarning("korvani: the WebView2 browser did not start: %s",
             (step == StartStep::environment ? "CreateCoreWebView2EnvironmentWithOptions"
                                             : "CreateCoreWebView2Controller"));
    qWarning("korvani: %s", qUtf8Printable(text));
    say_in_place(text, QStringLiteral("浏览器启动失败提示"));
  }

  void say_in_place(const QString& text, const QString& name) {
    auto* layout = new QVBoxLayout(this);
    auto* box = new QLabel(text, this);
    box->setObjectName(name);
    box->setWordWrap(true);
    box->setAlignment(Qt::AlignCenter);
    box->setFrameShape(QFrame::StyledPanel);
    box->setMargin(16);
    // (Added to a widget already shown, the layout shows it.)
    layout->addWidget(box);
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
    for (const Cookie& cookie : cookie_share()->unpushed()) push(cookie);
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
  bool failure_shown_ = false;
  ICoreWebView2Controller* controller_ = nullptr;
  ICoreWebView2* view_ = nullptr;
  ICoreWebView2CookieManager* cookies_ = nullptr;
};

void push_to_newest_browser(const Cookie& cookie) {
  auto& browsers = live_browsers();
  if (!browsers.empty()) browsers.back()->push(cookie);
}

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
