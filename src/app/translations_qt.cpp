#include "app/translations_qt.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace korvani {

int install_qt_translations(QCoreApplication& app, const QString& dir) {
#ifdef KORVANI_QT_TRANSLATIONS_DIR
  // Built into the program: a statically linked Qt has no folder of its own
  // on the user's machine.
  const QString system_folder = QStringLiteral(KORVANI_QT_TRANSLATIONS_DIR);
#else
  const QString system_folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
#endif
  const QString folder = dir.isEmpty() ? system_folder : dir;
  int installed = 0;
  // qtbase carries the standard buttons; qtwebengine the browser's menu.
  for (const QString& name : {QStringLiteral("qtbase_zh_CN"), QStringLiteral("qtwebengine_zh_CN")}) {
    auto* translator = new QTranslator(&app);
    if (translator->load(name, folder) && QCoreApplication::installTranslator(translator)) {
      ++installed;
    } else {
      delete translator;
    }
  }
  return installed;
}

}  // namespace korvani
