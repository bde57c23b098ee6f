#pragma once
// The embedded browser in which the user logs into the back end by hand:
// Qt WebEngine on Linux (browser_cookie_bridge_posix_qt.cpp), Microsoft Edge
// WebView2 on Windows (browser_webview2_win32_qt.cpp). Either way the page is
// shown inside the window that made the browser, sized with it, and the
// tool's own requests run in the browser's session: every cookie of the back
// end's host, HttpOnly ones included, reaches the jar of web_request before
// a request goes out.
class QString;
class QWidget;

namespace korvani::platform {

// The browser as a child widget of `parent`, to be placed like any other.
// Where the system has no browser engine, the widget says so in plain words
// and names what to install; the window around it works as ever.
QWidget* create_bridged_browser(QWidget* parent);
// Shows the page at the address the user typed (ignored when it is none).
void browser_set_url(QWidget* browser, const QString& url);

}  // namespace korvani::platform
