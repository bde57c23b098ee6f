/*
 * Builds the supplier log-in window, fetches the back end's platform list and hands over after a
 * successful log-in. The constructor only lays out widgets. open shows the window and then runs
 * the creation steps, which fetch the page, parse it with the program's shared regex object and
 * fill both the host box and an out-of-sight platform table. log_in posts the account and password
 * to the chosen host's front end and judges the answer. Only on success does it store the
 * credentials in the program state, call the next window and delete this one.
 */
#include "supplier/supplier_login_window.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <utility>

#include "platform/ui_bridge_qt.h"
#include "text/qt_text_qt.h"
#include "web/web_request.h"

namespace korvani {

namespace {

QLabel* transparent_label(QWidget* parent, const QString& name, const QString& text, const QRect& geometry) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(name);
  label->setAutoFillBackground(false);
  label->setAttribute(Qt::WA_TranslucentBackground);
  label->setGeometry(geometry);
  return label;
}

}  // namespace

// preset depends on the host box holding the fetched hosts, so call it only after open has
// returned.
SupplierLoginWindow* SupplierLoginWindow::open(ProgramState& state, NextWindow next) {
  auto* window = new SupplierLoginWindow(state, std::move(next));
  window->show();
  window->run_creation_steps();
  return window;
}

SupplierLoginWindow::SupplierLoginWindow(ProgramState& state, NextWindow next, QWidget* parent)
    : QWidget(parent), state_(state), next_(std::move(next)) {
  // Closing the window deletes it.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QStringLiteral("对接卡盟前台账号"));
  setFixedSize(319, 233);
  move(50, 50);

  host_box_ = new QComboBox(this);
  host_box_->setObjectName(QStringLiteral("组合框1"));
  host_box_->addItem(QStringLiteral("请选择对接的卡盟"));
  host_box_->setGeometry(48, 48, 208, 20);

  transparent_label(this, QStringLiteral("透明标签1"), QStringLiteral("账号"), QRect(8, 88, 32, 24));

  account_edit_ = new QLineEdit(this);
  account_edit_->setObjectName(QStringLiteral("编辑框_账号"));
  account_edit_->setGeometry(48, 88, 208, 24);

  transparent_label(this, QStringLiteral("透明标签2"), QStringLiteral("密码"), QRect(8, 117, 40, 32));

  password_edit_ = new QLineEdit(this);
  password_edit_->setObjectName(QStringLiteral("编辑框_密码"));
  password_edit_->setEchoMode(QLineEdit::Password);
  password_edit_->setGeometry(48, 120, 208, 24);

  login_button_ = new QPushButton(QStringLiteral("登录"), this);
  login_button_->setObjectName(QStringLiteral("按钮1"));
  login_button_->setGeometry(96, 160, 104, 32);
  connect(login_button_, &QPushButton::clicked, this, &SupplierLoginWindow::log_in);

  // The platform table lies below the window's bottom edge: a work table the
  // user never sees.
  platform_view_ = new QTreeWidget(this);
  platform_view_->setObjectName(QStringLiteral("超级列表框1"));
  platform_view_->setRootIsDecorated(false);
  platform_view_->setHeaderLabels({QStringLiteral("序号"), QStringLiteral("网址"), QStringLiteral("ID")});
  platform_view_->header()->setStretchLastSection(false);
  // Fifty pixels a column whatever the font: the header's own least width
  // follows the font's height and would win over them with a large font.
  platform_view_->header()->setMinimumSectionSize(10);
  for (int column = 0; column < 3; ++column) platform_view_->setColumnWidth(column, 50);
  platform_view_->setGeometry(32, 256, 248, 72);
}

void SupplierLoginWindow::run_creation_steps() {
  // From here on backend_url names the platform list, for the rest of the run.
  state_.backend_url = platform_list_url(state_.backend_url);
  // The platform list is fetched with the date stamp field as the request body, and the answer is
  // percent-decoded before any pattern runs over it.
  const Text page = percent_decode(web_request(state_.backend_url, 1, date_stamp_field(local_time_now())));

  // The regex object is created once and shared. Each create replaces its previous matches, so the
  // rows are copied into platform_table_ before offered_hosts runs. offered_hosts needs those
  // rows, because it lists their hosts and scans the page only when there are none.
  if (!state_.shared_regex) state_.shared_regex = std::make_unique<RegexObject>();
  RegexObject& regex = *state_.shared_regex;
  platform_table_ = platform_rows(regex, page);
  // Hosts follow the prompt item, which stays at index 0.
  for (const Text& host : offered_hosts(regex, page, platform_table_)) {
    host_box_->addItem(to_qstring(host));
  }
  for (const PlatformRow& row : platform_table_) {
    auto* item = new QTreeWidgetItem(platform_view_);
    item->setText(0, to_qstring(row.number));
    item->setText(1, to_qstring(row.host));
    item->setText(2, to_qstring(row.id));
  }
}

void SupplierLoginWindow::preset(const Text& host, const Text& account) {
  // An exact text match is needed. A host that is not offered leaves the current choice unchanged.
  if (const int index = host_box_->findText(to_qstring(host)); index >= 0) host_box_->setCurrentIndex(index);
  account_edit_->setText(to_qstring(account));
}

void SupplierLoginWindow::log_in() {
  // Both values are set anew by every press, whatever comes of it.
  const int selected = host_box_->currentIndex();
  // The box always holds the prompt item. While the prompt is still chosen, its text becomes the
  // host, and no platform row matches it.
  state_.supplier_host = selected >= 0 ? to_text(host_box_->itemText(selected)) : Text();
  // When no row's host matches, the supplier ID is left as the last row's ID. An empty table
  // leaves the ID as it was.
  look_up_supplier_id(platform_table_, state_.supplier_host, state_.supplier_id);

  const Text account = to_text(account_edit_->text());
  const Text password = to_text(password_edit_->text());
  const Text body = supplier_login_body(account, password);
  const Text answer = percent_decode(web_request(supplier_login_url(state_.supplier_host), 1, body));

  // The wrong-password text is checked first. An answer that lacks it but contains "code" counts
  // as a log-in.
  switch (judge_login_answer(answer)) {
    case LoginVerdict::wrong_password:
      platform::show_message_box(this, QStringLiteral("用户名或密码错误!"));
      return;
    case LoginVerdict::failed:
      platform::show_message_box(this, QStringLiteral("失败"));
      return;
    case LoginVerdict::logged_in:
      // The account and password are kept only after a successful log-in.
      state_.supplier_account = account;
      state_.supplier_password = password;
      hide();
      if (next_) next_(state_);
      // next_ has already run while the window still exists. The window is deleted only once
      // control returns to the event loop, not inside this slot.
      deleteLater();
      return;
  }
}

}  // namespace korvani
