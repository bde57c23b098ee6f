#pragma once
// The user's hands on the demo back end's log-in page in an embedded browser.
#include <QPointer>
#include <QTimer>
#include <QWebEngineView>
#include <QtTest>
#include <memory>

#include "support/qt_test_support.h"

namespace korvani::test {

// Fills in the demo account and submits, as often as it takes the page to be
// there; true once the form went, within `timeout_ms`.
inline bool submit_backend_log_in(QWebEngineView* browser, int timeout_ms = 20000) {
  auto submitted = std::make_shared<bool>(false);
  QTimer filler;
  QObject::connect(&filler, &QTimer::timeout, browser, [view = QPointer<QWebEngineView>(browser), submitted] {
    if (!view || *submitted) return;
    view->page()->runJavaScript(backend_log_in_script(), [submitted](const QVariant& done) {
      *submitted = *submitted || done.toBool();
    });
  });
  filler.start(200);
  return QTest::qWaitFor([submitted] { return *submitted; }, timeout_ms);
}

}  // namespace korvani::test
