/*
 * Sets the application-wide font family to the platform's named UI face, keeping Qt's default when
 * none is named.
 */
#include "app/ui_font_qt.h"

#include <QApplication>
#include <QFont>
#include <string>

#include "platform/environment.h"

namespace korvani {

void install_ui_font() {
  const std::string family = platform::ui_font_family();
  if (family.empty()) return;
  // Only the family changes; the size and other settings stay as Qt chose them.
  QFont font = QApplication::font();
  font.setFamily(QString::fromStdString(family));
  QApplication::setFont(font);
}

}  // namespace korvani
