#pragma once
// The embedded browser and the jar of web_request kept as one cookie store.
//
// The tool never copies a log-in cookie itself: the user logs into the back
// end inside the browser, and from then on the tool's own requests must run
// in that session. Chromium keeps its cookies to itself, so the bridge mirrors
// them: every cookie the browser's store reports (HttpOnly ones included) is
// put into the jar as soon as the store reports it, and every cookie an answer
// to web_request sets is pushed into the browser while the browser exists.
// Its browser (create_bridged_browser) is a web view on an off-the-record
// profile of its own; the profile, the page and the bridge go with the view,
// in the order the engine needs.
#include <QObject>
#include <QString>
#include <QUrl>
#include <deque>
#include <memory>
#include <string>

#include "platform/browser_qt.h"

class QNetworkCookie;
class QWebEngineCookieStore;
class QWidget;

namespace korvani::platform {

struct Cookie;

class BrowserCookieBridge : public QObject {
  Q_OBJECT
 public:
  // `store` must outlive the bridge; make the bridge a child of the profile
  // or delete it first.
  explicit BrowserCookieBridge(QWebEngineCookieStore* store, QObject* parent = nullptr);
  ~BrowserCookieBridge() override;

  // Conversions between the two cookie kinds, and the address a jar cookie
  // is set for in the browser.
  static Cookie to_jar_cookie(const QNetworkCookie& cookie);
  static QNetworkCookie to_browser_cookie(const Cookie& cookie);
  static QUrl origin_of(const Cookie& cookie);

 private:
  void browser_added(const QNetworkCookie& cookie);
  void browser_removed(const QNetworkCookie& cookie);
  void jar_set(const Cookie& cookie);

  // The store reports back every cookie the bridge sets in it, and the
  // cookie it replaced as removed, some time later. By then the jar may
  // hold a newer value (the next answer to a request, the next log-in):
  // such a report must not take it out or put the old one back. When the
  // push only renews a cookie (same value, later expiry, as a sliding
  // session does on every answer), the replaced one bears the very value
  // the jar holds: that removal is the first half of the push's own report
  // and must leave the jar alone. Cookies set and not yet reported back,
  // as keys; the oldest go first.
  struct Pushed {
    std::string key;
    bool removal_seen = false;  // the replaced cookie has been reported
  };
  static std::string echo_key(const Cookie& cookie);
  std::deque<Pushed> pushed_;

  struct Watch;
  QWebEngineCookieStore* store_;
  std::shared_ptr<Watch> watch_;
};

}  // namespace korvani::platform
