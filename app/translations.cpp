/*
 * Sets Chinese (China) as the default locale and installs Qt's Chinese translations on the running
 * application. When the translation file cannot be loaded or installed, it logs a warning, and
 * Qt's standard dialogs stay in English.
 */
#include "app/translations.h"

#include "base/log.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace glimora {

QString qtTranslationsFile() {
    return QDir(QLibraryInfo::path(QLibraryInfo::TranslationsPath)).filePath(QStringLiteral("qtbase_zh_CN.qm"));
}

bool installQtTranslations() {
    auto* app = QCoreApplication::instance();
    if (!app) return false;
    // Dates and numbers that Qt's dialogs show (the file dialog's columns) follow it too.
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    // The translator is parented to the application so it lives as long as Qt uses it. Each
    // failure path deletes it at once instead. The locale set above stays Chinese even then.
    auto* translator = new QTranslator(app);
    if (!translator->load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        qCWarning(lcGlimora) << "Qt's Chinese texts not found:" << qtTranslationsFile()
                             << "(package qt6-translations-l10n); standard dialogs stay English";
        delete translator;
        return false;
    }
    if (!QCoreApplication::installTranslator(translator)) {
        qCWarning(lcGlimora) << "Qt's Chinese texts could not be installed:" << qtTranslationsFile();
        delete translator;
        return false;
    }
    return true;
}

}  // namespace glimora
