#pragma once
// Controls of the catalog window's fixed layout, whose texts must fit the
// place the layout gives them whatever the system font.
#include <QFont>
#include <QFontInfo>
#include <QWidget>

namespace korvani {

// Drawn smaller rather than cut off when the system font is large.
inline void shrink_to_fit(QWidget* widget) {
  for (QFont font = widget->font();
       widget->sizeHint().width() > widget->width() || widget->sizeHint().height() > widget->height();) {
    const int pixels = QFontInfo(font).pixelSize();
    if (pixels <= 8) break;
    font.setPixelSize(pixels - 1);
    widget->setFont(font);
  }
}

}  // namespace korvani
