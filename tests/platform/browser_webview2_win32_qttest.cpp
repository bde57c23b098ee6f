// The log-in browser on Windows when its runtime does not start, against a
// WebView2Loader.dll of the test's own beside the program: a loader that
// reports an installed runtime and then fails the browser's start. The
// browser's place must name what failed and what to do, the log must keep
// it, and a runtime that is not there must say that the log-in needs it.
#include <QLabel>
#include <QStringList>
#include <QtTest>
#include <memory>
#include <string>
// After Qt's headers: windows.h's min and max would upset them.
#include <windows.h>

#include "platform/browser_qt.h"

namespace {

using FailFn = void (*)(const char*, HRESULT);
using AnswerFn = bool (*)();

QStringList* seen_log = nullptr;

void keep_log(QtMsgType, const QMessageLogContext&, const QString& message) {
  if (seen_log) seen_log->append(message);
}

// The loader the browser takes from beside the program.
HMODULE fake_loader() {
  wchar_t path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring dir(path, length);
  dir.erase(dir.find_last_of(L"\\/") + 1);
  return LoadLibraryW((dir + L"WebView2Loader.dll").c_str());
}

}  // namespace

class WebView2BrowserTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    loader_ = fake_loader();
    QVERIFY2(loader_, "no WebView2Loader.dll beside the test program");
    fail_ = reinterpret_cast<FailFn>(reinterpret_cast<void*>(GetProcAddress(loader_, "fake_webview2_fail")));
    answer_ =
        reinterpret_cast<AnswerFn>(reinterpret_cast<void*>(GetProcAddress(loader_, "fake_webview2_answer")));
    QVERIFY2(fail_ && answer_, "the WebView2Loader.dll beside the test program is not the test's own");
    previous_handler_ = qInstallMessageHandler(keep_log);
    seen_log = &log_;
  }
  void cleanupTestCase() {
    seen_log = nullptr;
    qInstallMessageHandler(previous_handler_);
  }
  void init() { log_.clear(); }

  void a_runtime_that_fails_to_start_is_named_in_the_browsers_place_data() {
    QTest::addColumn<QByteArray>("how");
    QTest::addColumn<qint64>("code");
    QTest::addColumn<QString>("step");
    QTest::addColumn<QString>("call");
    QTest::newRow("the environment's creation refused at once")
        << QByteArray("refuse") << qint64(0x80070002) << QStringLiteral("创建浏览器环境失败")
        << QStringLiteral("CreateCoreWebView2EnvironmentWithOptions");
    QTest::newRow("the environment's creation fails in its answer")
        << QByteArray("fail-now") << qint64(0x80070005) << QStringLiteral("创建浏览器环境失败")
        << QStringLiteral("CreateCoreWebView2EnvironmentWithOptions");
    QTest::newRow("the environment's creation fails in its answer and in the call")
        << QByteArray("fail-both") << qint64(0x80070005) << QStringLiteral("创建浏览器环境失败")
        << QStringLiteral("CreateCoreWebView2EnvironmentWithOptions");
    QTest::newRow("the environment's creation fails later, the widget shown")
        << QByteArray("fail-later") << qint64(0x8007000e) << QStringLiteral("创建浏览器环境失败")
        << QStringLiteral("CreateCoreWebView2EnvironmentWithOptions");
    QTest::newRow("the environment comes, its browser window does not")
        << QByteArray("window-fails") << qint64(0x80004005) << QStringLiteral("创建浏览器窗口失败")
        << QStringLiteral("CreateCoreWebView2Controller");
  }
  void a_runtime_that_fails_to_start_is_named_in_the_browsers_place() {
    QFETCH(QByteArray, how);
    QFETCH(qint64, code);
    QFETCH(QString, step);
    QFETCH(QString, call);
    fail_(how.constData(), static_cast<HRESULT>(code));
    QWidget window;
    window.resize(760, 400);
    QWidget* browser = korvani::platform::create_bridged_browser(&window);
    browser->setGeometry(0, 0, 760, 400);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    if (how == "fail-later") {
      QVERIFY(browser->findChild<QLabel*>() == nullptr);
      QVERIFY(answer_());
    }
    auto* box = browser->findChild<QLabel*>(QStringLiteral("浏览器启动失败提示"));
    QVERIFY2(box, "the browser's place says nothing");
    QTRY_VERIFY(box->isVisible());
    const QString text = box->text();
    const QString hex = QStringLiteral("0x%1").arg(static_cast<quint32>(code), 8, 16, QLatin1Char('0'));
    // What failed: the runtime (with its version), the step, the code.
    for (const QString& part :
         {QStringLiteral("WebView2 运行时"), QStringLiteral("120.0.2210.91"), step, hex})
      QVERIFY2(text.contains(part), qPrintable(part + QStringLiteral(" missing from: ") + text));
    // What to do, and what cannot be done until then.
    for (const QString& part :
         {QStringLiteral("修复"), QStringLiteral("重新安装"), QStringLiteral("无法登录")})
      QVERIFY2(text.contains(part), qPrintable(part + QStringLiteral(" missing from: ") + text));
    QVERIFY2(box->geometry().width() > 300, "the text does not fill the browser's place");
    // The log keeps which call failed, with what.
    const QString log = log_.join(QLatin1Char('\n'));
    QVERIFY2(log.contains(call) && log.contains(hex), qPrintable(log));
    // One word per failure, whatever the browser says afterwards.
    QCOMPARE(browser->findChildren<QLabel*>().size(), 1);
  }

  void a_missing_runtime_says_the_log_in_needs_it() {
    fail_("no-runtime", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    std::unique_ptr<QWidget> browser(korvani::platform::create_bridged_browser(nullptr));
    auto* box = browser->findChild<QLabel*>(QStringLiteral("浏览器缺失提示"));
    QVERIFY(box);
    QVERIFY2(box->text().contains(QStringLiteral("无法登录")), qPrintable(box->text()));
    QVERIFY2(!box->text().contains(QStringLiteral("不受影响")), qPrintable(box->text()));
    QVERIFY(browser->findChild<QLabel*>(QStringLiteral("浏览器启动失败提示")) == nullptr);
  }

 private:
  HMODULE loader_ = nullptr;
  FailFn fail_ = nullptr;
  AnswerFn answer_ = nullptr;
  QtMessageHandler previous_handler_ = nullptr;
  QStringList log_;
};

QTEST_MAIN(WebView2BrowserTest)
#include "browser_webview2_win32_qttest.moc"
